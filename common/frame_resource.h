// Resource ids that every program with a window shares; readable by C++ and by the resource compiler.
#pragma once

#define IDD_ABOUTBOX 100    // the About box template
#define IDS_ABOUTBOX 101    // text of the About item in the system menu
#define IDR_MAINFRAME 128   // the application icon
#define IDM_ABOUTBOX 0x0010 // command of the About item (low four bits are the system's own)
