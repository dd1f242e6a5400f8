// Resource ids of KestrovaErrorDlg beyond the frame's own (frame_resource.h).
#pragma once

#define IDD_KESTROVAERRORDLG_DIALOG 102
#define IDC_MESSAGE 1000
