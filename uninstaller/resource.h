// Resource ids of Uninstall beyond the frame's own (frame_resource.h).
#pragma once

#define IDD_UNINSTALL_DIALOG 102
#define IDC_PROGRESS 1000
