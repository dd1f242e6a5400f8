// Ids of the frame probe's own templates and controls.
#pragma once

#define IDD_PROBE 102
#define IDD_PROBE_LIST_PAGE 103
#define IDD_PROBE_TEXT_PAGE 104

#define IDC_STATUS 1000
#define IDC_MESSAGE 1001
#define IDC_THROW 1002
#define IDC_INFORMATION 1003
#define IDC_REPORT 1004
#define IDC_LOCK_TABS 1006
#define IDC_TABS 1010
#define IDC_LIST 1020
#define IDC_PAGE_THROW 1021
#define IDC_PAGE_EDIT 1030
