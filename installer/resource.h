// Resource ids of KestrovaInstall beyond the frame's own (frame_resource.h).
#pragma once

#define IDD_DORVIKINSTALL_DIALOG 102
#define IDC_EMAIL 1002
#define IDC_FAX 1003
#define IDC_PROMPT 1004
#define IDC_EMAIL_LABEL 1005
#define IDC_EMAIL_NOTE 1006
#define IDC_FAX_LABEL 1007
