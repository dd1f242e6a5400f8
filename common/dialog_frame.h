// The dialog application frame: a thin layer over plain Win32 dialogs that all our programs with a
// window share. An application object starts the program and shows one main dialog modally; dialogs
// get their messages through virtual handlers; the main dialog carries the About item, the icon and
// the minimised-icon painting; messages reach the user through one message box.
//
// How a program uses it:
//
//   // resource.rc: #define the FRAME_* texts and #include "frame_resources.rc" (see that file),
//   // then the program's own templates.
//
//   class CMyDlg : public kestrova::CFrameMainDialog {
//   public:
//       CMyDlg() : CFrameMainDialog(IDD_MY_DIALOG) {}
//   protected:
//       BOOL OnInitDialog() override {
//           CFrameMainDialog::OnInitDialog();   // the frame's start-up steps come first
//           ...
//           return TRUE;                         // focus left to the dialog manager
//       }
//       void OnOK() override { ...; CFrameMainDialog::OnOK(); }
//       bool OnCommand(WORD id, WORD code, HWND control) override;   // other buttons, edits...
//       bool OnNotify(int id, NMHDR* header) override;               // list views, tabs...
//       bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override; // WM_APP+n...
//   };
//
//   using CMyApp = kestrova::CDialogApp<CMyDlg>;
//   int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return CMyApp().Run(); }
//
//   CMakeLists.txt: add_executable(X WIN32 ... resource.rc), link kestrova_common, -municode.
//
// Pages (child dialogs on a tab control) derive from CChildDialog, use a template with WS_CHILD and
// DS_CONTROL and are created and switched by a CTabPages; the window they sit on (the tab control)
// carries WS_EX_CONTROLPARENT, so that Tab walks from the dialog's own controls into the visible
// page and out again. Handlers may leave a TextError (text_error.h; the address
// book's file error is one) to the frame: the dialog procedure catches it, shows its text with the
// stop icon, skips the rest of the handler, and the program goes on. Nothing thrown ever crosses
// into the system.
//
// The class library's shell manager, visual manager and its per-user registry root have no
// counterpart here: plain dialogs need none of them.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "frame_resource.h"

namespace kestrova {

// The frame's message box: OK button, modal to the main dialog, warning icon unless the caller names
// another (MB_ICONSTOP, MB_ICONINFORMATION...), caption the program's file name without extension,
// taken when the box is shown (a renamed program shows its new name). Returns MessageBoxW's result.
int FrameMessageBox(const std::wstring& text, UINT icon = MB_ICONWARNING);
// A question in the frame's box: Yes and No, the question icon, No the default (what the person
// answers with Enter must never be the step that cannot be undone), or Yes where Yes only makes
// what is missing (yesByDefault). True for Yes.
bool FrameAsk(const std::wstring& question, bool yesByDefault = false);

// What the frame does with an error no handler caught: the stop icon and the error's own text.
void ReportUncaughtError(const std::wstring& text);

// The main dialog while it is shown (owner of every message box), otherwise nullptr.
HWND FrameMainWindow();

// Where the minimised dialog's icon goes: centred, the divisions rounding towards zero.
POINT MinimisedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

// Gives a tab control one header per title, left to right.
void AddTabHeaders(HWND tab, std::initializer_list<const wchar_t*> titles);

// Where a dialog that is no page opens: centred on its owner, or on the work area of its monitor
// when it has none (or the owner is hidden or minimised), and moved inside that work area; a window
// larger than the work area keeps its title bar on it. The frame does it once the dialog is set up.
void PlaceOnScreen(HWND window);

// A dialog taller than the work area of its monitor becomes as tall as the work area: `stretch` (a
// tab control whose pages scroll) gives up the height, and the controls below it move up by as much,
// so the buttons at the bottom stay on the screen. True when the dialog was made smaller.
bool FitHeightToWorkArea(HWND dialog, HWND stretch);

// A length in pixels given for 96 DPI, for the DPI the window is drawn at (the programs are DPI
// aware: the system does not scale them). Exact at 96 DPI; otherwise rounded to the nearest pixel.
int ScaledForDpi(HWND window, int pixelsAt96Dpi);

// The control Tab (or Shift+Tab, backwards) moves to from `focus`, in the dialog manager's order
// with one addition: a control parent that is a tab stop itself (a tab control that carries its
// pages) is a stop before the controls inside it. Tab from there enters it; Shift+Tab from its first
// control comes back to it.
HWND NextTabStop(HWND dialog, HWND focus, bool backwards);

// A dialog from a template. One static dialog procedure binds the object at WM_INITDIALOG
// (DWLP_USER) and forwards to the virtual handlers below. The two kinds differ only in how they come
// up and how they end: CModalDialog and CChildDialog.
class CFrameDialog {
public:
    virtual ~CFrameDialog();
    CFrameDialog(const CFrameDialog&) = delete;
    CFrameDialog& operator=(const CFrameDialog&) = delete;

    HWND GetSafeHwnd() const { return hwnd_; }
    UINT TemplateId() const { return templateId_; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(hwnd_, id); }
    std::wstring GetItemText(int id) const;
    void SetItemText(int id, const std::wstring& text);
    bool IsItemChecked(int id) const;
    void CheckItem(int id, bool checked);

    static std::wstring WindowText(HWND window);

protected:
    explicit CFrameDialog(UINT templateId) : templateId_(templateId) {}

    // WM_INITDIALOG. TRUE leaves the focus to the dialog manager (the first tab stop or the default
    // button); FALSE when the handler set the focus itself.
    virtual BOOL OnInitDialog() { return TRUE; }
    // Command 1 (Enter, the default button) and command 2 (Esc, Cancel, Close).
    virtual void OnOK() = 0;
    virtual void OnCancel() = 0;
    // WM_COMMAND. The base sends clicks of commands 1 and 2 to OnOK / OnCancel. True when handled.
    // A command the dialog manager sends for a control of a page (Enter on a page's button goes
    // to the dialog at the top) is handed to the page, the control's own parent, before this.
    virtual bool OnCommand(WORD id, WORD code, HWND control);
    // WM_NOTIFY. Answer with SetMsgResult when the notification wants a value. True when handled.
    virtual bool OnNotify(int id, NMHDR* header) {
        (void)id, (void)header;
        return false;
    }
    // Any message, before the handlers above and the frame's own. Return true to stop there; result
    // is what the dialog procedure returns (TRUE for most messages; the value itself for the few
    // such as WM_CTLCOLOR* and WM_QUERYDRAGICON; others answer through SetMsgResult).
    virtual bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
        (void)msg, (void)wParam, (void)lParam, (void)result;
        return false;
    }
    // The frame's handlers of WM_SYSCOMMAND, WM_PAINT and WM_QUERYDRAGICON; false lets the system's
    // dialog handling do the work. CFrameMainDialog fills them in.
    virtual bool OnSysCommand(WPARAM command, LPARAM lParam) {
        (void)command, (void)lParam;
        return false;
    }
    virtual bool OnPaint() { return false; }
    virtual HICON OnQueryDragIcon() { return nullptr; }
    // What a kind of dialog does with a message before its handlers see it (a page's scrolling);
    // true when that was all.
    virtual bool HandledByKind(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
        (void)msg, (void)wParam, (void)lParam, (void)result;
        return false;
    }

    // The answer to the message being handled (WM_NOTIFY and friends), kept in DWLP_MSGRESULT.
    void SetMsgResult(LRESULT value) { SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, value); }

    static INT_PTR CALLBACK DialogProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    // Stops messages from reaching this object; for a destructor that still has a window to end.
    void Unbind();

    HWND hwnd_ = nullptr;

private:
    INT_PTR Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
};

// A dialog shown modally: DoModal returns when a handler ends it. OK ends it with IDOK, Cancel with
// IDCANCEL.
class CModalDialog : public CFrameDialog {
public:
    ~CModalDialog() override;
    // Returns the result the dialog ended with; -1 when the template cannot be loaded or the window
    // cannot be created.
    INT_PTR DoModal(HWND owner = nullptr);
    void EndDialog(INT_PTR result);

protected:
    using CFrameDialog::CFrameDialog;
    void OnOK() override { EndDialog(IDOK); }
    void OnCancel() override { EndDialog(IDCANCEL); }

    // Every message the dialog manager is about to handle for this dialog or one of its controls
    // (keys above all), before it does; true when the dialog has handled it itself. The base gives
    // the dialog Tab, Shift+Tab and Esc back from a control that asks for every key (a multi-line
    // edit would keep Tab as a character and Esc to itself, and inside a page it would move only
    // among the page's own controls). An open drop-down list keeps Esc: it closes only the list.
    virtual bool PreTranslateMessage(const MSG& msg);

private:
    static LRESULT CALLBACK MessageFilter(int code, WPARAM wParam, LPARAM lParam);
};

// A page: a modeless child of another window (a tab control), from a template with WS_CHILD and
// DS_CONTROL. It lives as long as the object. A page never ends itself: the hidden OK and Cancel a
// page template may carry do nothing, and Enter and Esc inside it reach the dialog that holds it,
// which alone ends the job. A move to the next or previous control asked of the page goes to that
// dialog too, so that it walks all the dialog's controls and not only the page's.
//
// A page given less height than its controls need scrolls: it gets a vertical scroll bar, and a
// control of it that gets the focus is scrolled into view. Edits and combo boxes say when they get
// the focus; a button says so only with BS_NOTIFY, which buttons on a page that may scroll carry.
class CChildDialog : public CFrameDialog {
public:
    ~CChildDialog() override;
    // False when the window cannot be created.
    bool Create(HWND parent);
    // The page's place in its parent, in the parent's client pixels (the page scrolls when its
    // controls reach below it).
    void Place(const RECT& area);
    bool Scrolls() const { return contentHeight_ > visibleHeight_; }
    // Scrolls the page so that `control` (one of its own, or inside one) is in view.
    void KeepInView(HWND control);

protected:
    using CFrameDialog::CFrameDialog;
    void OnOK() override {}
    void OnCancel() override {}
    bool HandledByKind(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) final;

private:
    void ScrollTo(int position);

    int contentHeight_ = 0;  // from the page's top to its lowest control's bottom, plus the top margin
    int visibleHeight_ = 0;
    int scrolled_ = 0;       // pixels scrolled down
};

// Pages on a tab control, as property windows have them: one header per page, the pages laid over
// the control below its headers (their templates' sizes play no part), one shown at a time.
// Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp switch pages as a click on a header does, round
// the end; the focus follows into the page when it was in the page left. The dialog hands its
// WM_NOTIFY and its keys (PreTranslateMessage) to the pages first.
class CTabPages {
public:
    // Creates each page on the tab control, with a header of its title; the first is shown. False
    // when a page cannot be created.
    bool Create(HWND tab, std::initializer_list<std::pair<CChildDialog*, const wchar_t*>> pages);
    // Lays the pages over the tab control below its headers, again after the control changed size.
    // The headers are 20 pixels high at 96 DPI and grow with the font, which grows with the DPI.
    void Layout();
    // TCN_SELCHANGE of the tab control shows the page chosen; true when the notification was its.
    bool OnNotify(const NMHDR& header);
    // Ctrl+Tab and its kin; true when the key was one of them.
    bool PreTranslateMessage(const MSG& msg);
    // The page that holds `control` is shown (as if its header had been clicked), or nothing changes.
    void ShowPageOf(HWND control);
    // The page that holds `control`, or nullptr.
    CChildDialog* PageOf(HWND control) const;
    int Current() const { return current_; }
    HWND Tab() const { return tab_; }

private:
    void Switch(int step);
    void ShowChosen();

    HWND tab_ = nullptr;
    std::vector<CChildDialog*> pages_;
    int current_ = 0;
};

// The About box: template 100 with the program's about name, version line and icon. It closes with
// OK, Esc or its close button and changes nothing.
class CAboutDlg : public CModalDialog {
public:
    CAboutDlg() : CModalDialog(IDD_ABOUTBOX) {}
};

// The base of every program's main dialog: the application icon (loaded at construction), the About
// item in the system menu, the minimised-icon painting and the drag icon.
class CFrameMainDialog : public CModalDialog {
public:
    explicit CFrameMainDialog(UINT templateId);

protected:
    // The frame's start-up steps: the About item (a separator, then command 16 with string 101, when
    // the dialog has a system menu and the string is not empty) and the big and small icon.
    BOOL OnInitDialog() override;
    bool OnSysCommand(WPARAM command, LPARAM lParam) override;
    bool OnPaint() override;
    HICON OnQueryDragIcon() override { return m_hIcon; }

    HICON m_hIcon;
};

// What every dialog program starts before its main dialog and undoes when it ends: the common
// controls of the Windows 95 set, registration with the restart manager (restart only), and COM for
// the dialogs' controls.
class FrameStartup {
public:
    FrameStartup();
    ~FrameStartup();
    FrameStartup(const FrameStartup&) = delete;
    FrameStartup& operator=(const FrameStartup&) = delete;

private:
    bool comStarted_ = false;
};

// Shows the main dialog modally as the program's main window (the owner of every message box);
// returns DoModal's result.
INT_PTR RunMainDialog(CModalDialog& dialog);

// The application of a program whose whole life is one modal main dialog: Run starts the framework,
// shows the main dialog and ends the program when it has closed. How it closed is not examined, and
// the frame sets no exit code of its own.
template <class MainDialog>
class CDialogApp {
public:
    int Run() {
        FrameStartup framework;
        MainDialog dialog;
        RunMainDialog(dialog);
        return 0;
    }
};

}  // namespace kestrova
