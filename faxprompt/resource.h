// Resource ids of KestrovaPopupDlg (the frame's own, 100, 101 and 128, are in frame_resource.h).
#pragma once

#define IDD_DORVIKPOPUPDLG_DIALOG 102  // the fax job dialog
#define IDD_PAGE1 103                  // "General": the recipient
#define IDD_PAGE2 104                  // "Cover": subject and body

#define IDC_TAB 1000
#define IDC_NAME 1001
#define IDC_FAXNUMBER 1002
#define IDC_SAVETOBOOK 1003
#define IDC_NAME_LABEL 1005
#define IDC_FAXNUMBER_LABEL 1006
#define IDC_CONFIRMATION_NOTE 1007
#define IDC_TRANSMISSION_NOTE 1008
#define IDC_ADDRESSLIST 1009
#define IDC_SUBJECT 1010
#define IDC_BODY 1011
#define IDC_BODY_LABEL 1012
#define IDC_SUBJECT_LABEL 1013
#define IDC_DELETE 1014
#define IDC_SAVECOVER 1015
