// Drives the real windows of a program under test from another process, the way a person would:
// find the dialog, type into its controls, press its buttons and keys, answer its message boxes.
//
//   auto program = DrivenProgram::Start(ProgramPath(L"KestrovaErrorDlg"));
//   HWND dialog = program.WaitForDialog(L"KestrovaErrorDlg");
//   PressKey(dialog, VK_RETURN);                 // to the focused control, through the dialog manager
//   ASSERT_TRUE(program.WaitForExit());
//
// Clicks and keys are posted, never sent: a handler that opens a message box would otherwise block
// the test. Wait for their effect with WaitForPopup, WaitForExit or WaitUntil. Windows are found by
// polling with a time limit; a failed wait returns nullptr / false rather than hanging.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "handles.h"

namespace kestrova::test {

inline constexpr DWORD kWaitMs = 15000;

// Polls condition every few milliseconds until it holds or timeoutMs has passed.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWaitMs);

// A program started for a test. Ended from outside when the object goes away while it still runs,
// so a failing test leaves no window behind.
class DrivenProgram {
public:
    static DrivenProgram Start(const std::wstring& exe, const std::wstring& args = L"");
    DrivenProgram(DrivenProgram&&) = default;
    DrivenProgram& operator=(DrivenProgram&&) = default;
    ~DrivenProgram();

    bool Started() const { return static_cast<bool>(process_); }
    DWORD Pid() const { return pid_; }
    HANDLE Process() const { return process_.get(); }

    // A visible top-level dialog of this program with exactly this caption (any caption when empty).
    HWND WaitForDialog(const std::wstring& caption = L"", DWORD timeoutMs = kWaitMs) const;
    // All visible top-level windows of this program.
    std::vector<HWND> TopLevelWindows() const;
    // True when the program ended within timeoutMs.
    bool WaitForExit(DWORD timeoutMs = kWaitMs) const;
    bool Running() const;
    DWORD ExitCode() const;
    // Ends the program from outside, as the task manager would, and waits for the end.
    void Kill();

private:
    DrivenProgram() = default;
    unique_handle process_;
    DWORD pid_ = 0;
};

// A dialog that owner opened (message box, About box): visible, owned by owner, enabled.
HWND WaitForPopup(HWND owner, DWORD timeoutMs = kWaitMs);
HWND WaitForPopup(HWND owner, const std::wstring& caption, DWORD timeoutMs = kWaitMs);
// True once window no longer exists.
bool WaitForWindowGone(HWND window, DWORD timeoutMs = kWaitMs);

// The control with this id anywhere below root, child dialogs (pages) included; nullptr if none.
// With several matches the visible one wins.
HWND FindControl(HWND root, int id);
std::wstring WindowText(HWND window);
// The direct child of parent whose text is exactly text (a label, say); nullptr if none.
HWND FindChildWithText(HWND parent, const std::wstring& text);
std::wstring ClassName(HWND window);
// WM_SETTEXT, as typing over the whole text would leave it (edits send EN_CHANGE to their parent).
void SetText(HWND control, const std::wstring& text);
bool IsChecked(HWND button);
// Clicks a check box or radio button until it shows the wanted state.
void SetChecked(HWND button, bool checked);
// A click on a button, posted (BM_CLICK): the parent gets BN_CLICKED.
void Click(HWND button);
bool IsEnabled(HWND window);
bool IsVisible(HWND window);

// Drop-down lists: chooses the entry as the keyboard would; the parent gets CBN_SELCHANGE.
void SelectComboItem(HWND combo, int index);

// List views. SelectListItem sets the item selected and focused (the parent gets LVN_ITEMCHANGED);
// ClickListItem and DoubleClickListItem press the mouse on the item (NM_CLICK / NM_DBLCLK as well).
int ListItemCount(HWND list);
std::wstring ListItemText(HWND list, int item, int subItem = 0);
int SelectedListItem(HWND list);  // -1 when none
void SelectListItem(HWND list, int item);
void ClickListItem(HWND list, int item);
void DoubleClickListItem(HWND list, int item);

// Tab controls: a mouse click on the tab, so the parent gets TCN_SELCHANGING and TCN_SELCHANGE.
int TabCount(HWND tab);
int CurrentTab(HWND tab);
void SelectTab(HWND tab, int index);

// The control that has the keyboard focus in window's thread (nullptr when none).
HWND FocusedControl(HWND window);
// A key press (WM_KEYDOWN, WM_CHAR where the key has one, WM_KEYUP) posted to the focused control
// of dialog's thread, or to dialog when nothing has the focus. Enter and Esc thereby go through the
// dialog manager exactly as from the keyboard.
void PressKey(HWND dialog, UINT virtualKey);

// Opens the system menu from the keyboard (Alt+Space) and chooses its last item, where the frame
// puts "About ...".
void ChooseLastSystemMenuItem(HWND dialog);
// What the title bar's close button and Close in the system menu send.
void CloseFromTitleBar(HWND dialog);

enum class BoxIcon { None, Stop, Warning, Information, Question, Unknown };
const char* BoxIconName(BoxIcon icon);

struct MessageBoxContent {
    std::wstring caption;
    std::wstring text;
    BoxIcon icon = BoxIcon::None;
    std::vector<int> buttons;  // ids of the buttons, in window order
};
// Reads a message box: caption, text, which of the system's icons it shows (recognised by its
// pixels on the screen) and its buttons.
MessageBoxContent ReadMessageBox(HWND box);
// Presses the button with this id (IDOK, IDCANCEL...) on a message box or dialog.
void AnswerDialog(HWND box, int buttonId = IDOK);

// The text of every window the program shows and of each of their children, combo lists included
// (to look for what must never be shown).
std::vector<std::wstring> EveryText(const DrivenProgram& program);

}  // namespace kestrova::test
