#include "dialog_frame.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <ole2.h>

#include "text.h"
#include "text_error.h"

namespace kestrova {

namespace {

// The dialog RunMainDialog is showing; its window owns every message box.
CFrameDialog* g_mainDialog = nullptr;

// The modal dialogs shown on this thread, the innermost last, and the message filter that lets
// them see their keys before the dialog manager does; the filter is in place while any is shown.
thread_local std::vector<CModalDialog*> t_modalDialogs;
thread_local HHOOK t_messageFilter = nullptr;

// Inside a catch block: what the frame does with an error a handler left behind.
void ReportCaughtError() {
    try {
        throw;
    } catch (const TextError& error) {
        ReportUncaughtError(error.Text());
    } catch (const std::exception& error) {
        ReportUncaughtError(WideFromAnsi(error.what()));
    } catch (...) {
        ReportUncaughtError(L"An unexpected error occurred.");
    }
}

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

}  // namespace

int FrameMessageBox(const std::wstring& text, UINT icon) {
    return MessageBoxW(FrameMainWindow(), text.c_str(), ProgramBaseName().c_str(), MB_OK | icon);
}

bool FrameAsk(const std::wstring& question, bool yesByDefault) {
    return MessageBoxW(FrameMainWindow(), question.c_str(), ProgramBaseName().c_str(),
                       MB_YESNO | MB_ICONQUESTION | (yesByDefault ? MB_DEFBUTTON1 : MB_DEFBUTTON2)) == IDYES;
}

void ReportUncaughtError(const std::wstring& text) { FrameMessageBox(text, MB_ICONSTOP); }

HWND FrameMainWindow() {
    HWND window = g_mainDialog ? g_mainDialog->GetSafeHwnd() : nullptr;
    return window && IsWindow(window) ? window : nullptr;
}

POINT MinimisedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    return POINT{(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

int ScaledForDpi(HWND window, int pixelsAt96Dpi) {
    int dpi = 0;
    if (HDC dc = GetDC(window)) {
        dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(window, dc);
    }
    return dpi > 0 ? MulDiv(pixelsAt96Dpi, dpi, 96) : pixelsAt96Dpi;
}

// A control parent that is itself a tab stop: a tab control with its pages on it. The dialog
// manager would walk past it into the pages, as it does with a page.
static bool IsTabStopWithControls(HWND window) {
    if (!window || !(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_CONTROLPARENT)) return false;
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    return (style & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) == (WS_TABSTOP | WS_VISIBLE);
}

// A visible push button of a page (a grandchild of the dialog or deeper) that has the default look
// and is not `keep` gets the plain look.
struct PageDefaultLookWalk {
    HWND dialog, keep;
};

static BOOL CALLBACK DropDefaultLookOf(HWND child, LPARAM lParam) {
    const auto& walk = *reinterpret_cast<const PageDefaultLookWalk*>(lParam);
    if (child != walk.keep && GetParent(child) != walk.dialog && IsWindowVisible(child) &&
        (SendMessageW(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON))
        SendMessageW(child, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    return TRUE;
}

static void DropPageDefaultLook(HWND dialog, HWND keep) {
    PageDefaultLookWalk walk{dialog, keep};
    EnumChildWindows(dialog, DropDefaultLookOf, reinterpret_cast<LPARAM>(&walk));
}

HWND NextTabStop(HWND dialog, HWND focus, bool backwards) {
    HWND next = GetNextDlgTabItem(dialog, focus, backwards);
    // The dialog's own child that holds a window (or is it).
    auto outermost = [dialog](HWND window) {
        while (window && GetParent(window) && GetParent(window) != dialog) window = GetParent(window);
        return window && GetParent(window) == dialog ? window : nullptr;
    };
    HWND from = outermost(focus), to = outermost(next);
    if (!backwards) {
        // On such a control Tab goes on into it; from outside, it is the first stop of its own.
        if (focus == from && IsTabStopWithControls(from)) {
            if (HWND inside = GetNextDlgTabItem(from, nullptr, FALSE); inside && IsChild(from, inside)) return inside;
        } else if (to && to != from && IsTabStopWithControls(to)) {
            return to;
        }
    } else if (from && focus != from && to != from && IsTabStopWithControls(from)) {
        // Shift+Tab from its first control comes back to it.
        return from;
    }
    return next;
}

void AddTabHeaders(HWND tab, std::initializer_list<const wchar_t*> titles) {
    TCITEMW header{};
    header.mask = TCIF_TEXT;
    int index = 0;
    for (const wchar_t* title : titles) {
        header.pszText = const_cast<wchar_t*>(title);
        TabCtrl_InsertItem(tab, index++, &header);
    }
}

// --- CFrameDialog ---

CFrameDialog::~CFrameDialog() {
    Unbind();
    if (g_mainDialog == this) g_mainDialog = nullptr;
}

void CFrameDialog::Unbind() {
    if (hwnd_ && IsWindow(hwnd_)) SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
}

CModalDialog::~CModalDialog() {
    auto& shown = t_modalDialogs;
    for (auto it = shown.begin(); it != shown.end();) it = *it == this ? shown.erase(it) : it + 1;
}

INT_PTR CModalDialog::DoModal(HWND owner) {
    if (t_modalDialogs.empty())
        t_messageFilter = SetWindowsHookExW(WH_MSGFILTER, MessageFilter, nullptr, GetCurrentThreadId());
    t_modalDialogs.push_back(this);
    INT_PTR result = DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(TemplateId()), owner, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    t_modalDialogs.pop_back();
    if (t_modalDialogs.empty() && t_messageFilter) {
        UnhookWindowsHookEx(t_messageFilter);
        t_messageFilter = nullptr;
    }
    return result;
}

// The dialog manager asks the filter first about every message of a dialog's loop (MSGF_DIALOGBOX);
// the innermost of our dialogs that holds the message's window gets it.
LRESULT CALLBACK CModalDialog::MessageFilter(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX && lParam) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
        for (auto it = t_modalDialogs.rbegin(); it != t_modalDialogs.rend(); ++it) {
            HWND window = (*it)->hwnd_;
            if (!window || (msg.hwnd != window && !IsChild(window, msg.hwnd))) continue;
            bool handled = false;
            try {
                handled = (*it)->PreTranslateMessage(msg);
            } catch (...) {
                ReportCaughtError();
                handled = true;
            }
            if (handled) return 1;
            break;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A drop-down list that is open, of the combo box `window` is or whose field it is. Such a list
// asks for Esc (and Enter) to close itself, and must get them.
static bool IsOpenDropDownList(HWND window) {
    for (int level = 0; window && level < 2; ++level, window = GetParent(window)) {
        wchar_t name[16] = {};
        if (GetClassNameW(window, name, 16) && _wcsicmp(name, WC_COMBOBOXW) == 0)
            return SendMessageW(window, CB_GETDROPPEDSTATE, 0, 0) != 0;
    }
    return false;
}

bool CModalDialog::PreTranslateMessage(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || (msg.wParam != VK_TAB && msg.wParam != VK_ESCAPE)) return false;
    if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
    if (msg.wParam == VK_ESCAPE && IsOpenDropDownList(msg.hwnd)) return false;
    const LRESULT wants =
        SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(const_cast<MSG*>(&msg)));
    if (!(wants & DLGC_WANTMESSAGE)) return false;
    if (msg.wParam == VK_TAB)
        SendMessageW(hwnd_, WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
    else
        SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(IDCANCEL)));
    return true;
}

void CModalDialog::EndDialog(INT_PTR result) {
    if (hwnd_) ::EndDialog(hwnd_, result);
}

CChildDialog::~CChildDialog() {
    // A page still on the screen must not call into an object that is going away.
    if (hwnd_ && IsWindow(hwnd_)) {
        HWND window = hwnd_;
        Unbind();
        DestroyWindow(window);
    }
}

bool CChildDialog::Create(HWND parent) {
    return CreateDialogParamW(ProgramInstance(), MAKEINTRESOURCEW(TemplateId()), parent, DialogProc,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

// How far down the page's visible controls reach: to the lowest bottom when that is inside
// `visible`; otherwise with the highest top as a margin below it, so the page scrolls that far.
static int ContentHeight(HWND page, int visible) {
    int top = -1, bottom = 0;
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!(GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE)) continue;
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(HWND_DESKTOP, page, reinterpret_cast<POINT*>(&rect), 2);
        top = top < 0 ? rect.top : std::min<int>(top, rect.top);
        bottom = std::max<int>(bottom, rect.bottom);
    }
    return bottom <= visible ? bottom : bottom + std::max(top, 0);
}

void CChildDialog::Place(const RECT& area) {
    ScrollTo(0);
    ShowScrollBar(hwnd_, SB_VERT, FALSE);
    MoveWindow(hwnd_, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    visibleHeight_ = area.bottom - area.top;
    contentHeight_ = ContentHeight(hwnd_, visibleHeight_);
    if (!Scrolls()) return;
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMax = contentHeight_ - 1;
    info.nPage = static_cast<UINT>(visibleHeight_);
    ShowScrollBar(hwnd_, SB_VERT, TRUE);
    SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
}

void CChildDialog::ScrollTo(int position) {
    position = std::max(0, std::min(position, contentHeight_ - visibleHeight_));
    if (position == scrolled_) return;
    ScrollWindowEx(hwnd_, 0, scrolled_ - position, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scrolled_ = position;
    SetScrollPos(hwnd_, SB_VERT, position, TRUE);
}

void CChildDialog::KeepInView(HWND control) {
    if (!Scrolls() || !control || !IsChild(hwnd_, control)) return;
    // The page's own child that holds the control: a combo box's field scrolls with its box.
    while (GetParent(control) != hwnd_) control = GetParent(control);
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&rect), 2);
    // A little room above and below, so the field does not sit on the page's edge.
    const int margin = std::min(ScaledForDpi(hwnd_, 8), visibleHeight_ / 4);
    if (rect.top < margin) {
        ScrollTo(scrolled_ + rect.top - margin);
    } else if (rect.bottom > visibleHeight_ - margin) {
        ScrollTo(scrolled_ + rect.bottom - (visibleHeight_ - margin));
    }
}

bool CChildDialog::HandledByKind(UINT msg, WPARAM wParam, LPARAM, INT_PTR& result) {
    if (!Scrolls()) return false;
    if (msg == WM_COMMAND || msg == WM_NOTIFY) {
        // A control of the page that got the focus says so; the page follows it, and the handlers
        // still get the message.
        KeepInView(GetFocus());
        return false;
    }
    const int line = ScaledForDpi(hwnd_, 24);
    if (msg == WM_MOUSEWHEEL) {
        ScrollTo(scrolled_ - GET_WHEEL_DELTA_WPARAM(wParam) * 3 * line / WHEEL_DELTA);
        result = TRUE;
        return true;
    }
    if (msg != WM_VSCROLL) return false;
    switch (LOWORD(wParam)) {
    case SB_LINEUP: ScrollTo(scrolled_ - line); break;
    case SB_LINEDOWN: ScrollTo(scrolled_ + line); break;
    case SB_PAGEUP: ScrollTo(scrolled_ - visibleHeight_); break;
    case SB_PAGEDOWN: ScrollTo(scrolled_ + visibleHeight_); break;
    case SB_TOP: ScrollTo(0); break;
    case SB_BOTTOM: ScrollTo(contentHeight_); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        SCROLLINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(hwnd_, SB_VERT, &info);
        ScrollTo(info.nTrackPos);
        break;
    }
    default: break;
    }
    result = TRUE;
    return true;
}

// --- CTabPages ---

bool CTabPages::Create(HWND tab, std::initializer_list<std::pair<CChildDialog*, const wchar_t*>> pages) {
    tab_ = tab;
    TCITEMW header{};
    header.mask = TCIF_TEXT;
    for (const auto& [page, title] : pages) {
        header.pszText = const_cast<wchar_t*>(title);
        TabCtrl_InsertItem(tab, static_cast<int>(pages_.size()), &header);
        if (!page->Create(tab)) return false;
        pages_.push_back(page);
    }
    Layout();
    current_ = 0;
    for (size_t i = 0; i < pages_.size(); ++i) ShowWindow(pages_[i]->GetSafeHwnd(), i == 0 ? SW_SHOW : SW_HIDE);
    return true;
}

void CTabPages::Layout() {
    RECT area;
    GetClientRect(tab_, &area);
    area.top += ScaledForDpi(tab_, 20);
    for (CChildDialog* page : pages_) page->Place(area);
}

bool CTabPages::OnNotify(const NMHDR& header) {
    if (header.hwndFrom != tab_ || header.code != TCN_SELCHANGE) return false;
    ShowChosen();
    return true;
}

void CTabPages::ShowChosen() {
    const int chosen = TabCtrl_GetCurSel(tab_);
    if (chosen < 0 || chosen >= static_cast<int>(pages_.size()) || chosen == current_) return;
    ShowWindow(pages_[current_]->GetSafeHwnd(), SW_HIDE);
    current_ = chosen;
    ShowWindow(pages_[current_]->GetSafeHwnd(), SW_SHOW);
}

// The dialog manager has no notion of pages: it would take Ctrl+Tab for Tab.
bool CTabPages::PreTranslateMessage(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || GetKeyState(VK_CONTROL) >= 0 || GetKeyState(VK_MENU) < 0) return false;
    switch (msg.wParam) {
    case VK_TAB: Switch(GetKeyState(VK_SHIFT) < 0 ? -1 : 1); return true;
    case VK_NEXT: Switch(1); return true;
    case VK_PRIOR: Switch(-1); return true;
    default: return false;
    }
}

void CTabPages::Switch(int step) {
    const int count = static_cast<int>(pages_.size());
    if (count == 0) return;
    HWND dialog = GetAncestor(tab_, GA_ROOT);
    const bool focusInPage = IsChild(pages_[current_]->GetSafeHwnd(), GetFocus());
    // Without the button style, moving the tab control's focus selects the header and notifies as
    // a click does: TCN_SELCHANGING, then TCN_SELCHANGE, which shows the page.
    TabCtrl_SetCurFocus(tab_, ((TabCtrl_GetCurSel(tab_) + step) % count + count) % count);
    if (focusInPage) {
        HWND first = GetNextDlgTabItem(pages_[current_]->GetSafeHwnd(), nullptr, FALSE);
        if (first) SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    }
}

CChildDialog* CTabPages::PageOf(HWND control) const {
    for (CChildDialog* page : pages_) {
        if (control && IsChild(page->GetSafeHwnd(), control)) return page;
    }
    return nullptr;
}

void CTabPages::ShowPageOf(HWND control) {
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (!control || !IsChild(pages_[i]->GetSafeHwnd(), control)) continue;
        if (static_cast<int>(i) != current_) {
            TabCtrl_SetCurSel(tab_, static_cast<int>(i));
            ShowChosen();
        }
        pages_[i]->KeepInView(control);
        return;
    }
}

bool FitHeightToWorkArea(HWND dialog, HWND stretch) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor)) return false;
    RECT window, stretched;
    GetWindowRect(dialog, &window);
    GetWindowRect(stretch, &stretched);
    const LONG excess = (window.bottom - window.top) - (monitor.rcWork.bottom - monitor.rcWork.top);
    // The stretched control keeps at least a quarter of its height.
    const LONG given = std::min(excess, (stretched.bottom - stretched.top) * 3 / 4);
    if (given <= 0) return false;
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&stretched), 2);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
        if (child == stretch) {
            SetWindowPos(child, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top - given,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (rect.top >= stretched.bottom) {
            SetWindowPos(child, nullptr, rect.left, rect.top - given, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left, window.bottom - window.top - given,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

std::wstring CFrameDialog::WindowText(HWND window) {
    if (!window) return {};
    int length = GetWindowTextLengthW(window);
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
    int got = GetWindowTextW(window, buffer.data(), length + 1);
    return std::wstring(buffer.data(), static_cast<size_t>(got > 0 ? got : 0));
}

std::wstring CFrameDialog::GetItemText(int id) const { return WindowText(GetDlgItem(id)); }

void CFrameDialog::SetItemText(int id, const std::wstring& text) { SetDlgItemTextW(hwnd_, id, text.c_str()); }

bool CFrameDialog::IsItemChecked(int id) const { return IsDlgButtonChecked(hwnd_, id) == BST_CHECKED; }

void CFrameDialog::CheckItem(int id, bool checked) {
    CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool CFrameDialog::OnCommand(WORD id, WORD code, HWND control) {
    (void)control;
    if (code != BN_CLICKED) return false;
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

INT_PTR CALLBACK CFrameDialog::DialogProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    CFrameDialog* self;
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<CFrameDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->hwnd_ = window;
    } else {
        self = reinterpret_cast<CFrameDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    if (!self) return FALSE;  // messages before WM_INITDIALOG (WM_SETFONT) and after unbinding

    INT_PTR result = FALSE;
    // Nothing thrown in a handler crosses into the system: the frame reports it and the program goes
    // on, the rest of the handler skipped.
    try {
        result = self->Dispatch(msg, wParam, lParam);
    } catch (...) {
        ReportCaughtError();
        result = TRUE;
    }

    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->hwnd_ = nullptr;
    }
    return result;
}

void PlaceOnScreen(HWND window) {
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner && (!IsWindowVisible(owner) || IsIconic(owner))) owner = nullptr;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(owner ? owner : window, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    const RECT work = monitor.rcWork;
    RECT around = work, rect;
    if (owner) GetWindowRect(owner, &around);
    GetWindowRect(window, &rect);
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    LONG left = around.left + (around.right - around.left - width) / 2;
    LONG top = around.top + (around.bottom - around.top - height) / 2;
    // Inside the work area; where the window is larger, its top left corner (title bar) stays on it.
    left = std::max(work.left, std::min(left, work.right - width));
    top = std::max(work.top, std::min(top, work.bottom - height));
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CFrameDialog::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    INT_PTR result = TRUE;
    if (HandledByKind(msg, wParam, lParam, result)) return result;
    if (OnMessage(msg, wParam, lParam, result)) return result;
    switch (msg) {
    case WM_INITDIALOG: {
        const BOOL focusLeft = OnInitDialog();
        if (!(GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CHILD)) PlaceOnScreen(hwnd_);
        return focusLeft;
    }
    case WM_NEXTDLGCTL:
        // A page asked (a field of its own that keeps Tab to itself asks the window it sits in):
        // the walk goes over the whole dialog, not only the page.
        if (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CHILD) {
            HWND holder = GetAncestor(hwnd_, GA_ROOT);
            if (!holder || holder == hwnd_) return FALSE;
            SendMessageW(holder, WM_NEXTDLGCTL, wParam, lParam);
            return TRUE;
        }
        // A given control: the system moves the focus there and gives the default look to it, when
        // it is a push button, or else back to the default button. It takes the look back only
        // from the dialog's own children, so a page's button gives it up here.
        if (LOWORD(lParam)) {
            DropPageDefaultLook(hwnd_, reinterpret_cast<HWND>(wParam));
            return FALSE;
        }
        // Tab and Shift+Tab: to the next stop as NextTabStop sees it.
        if (HWND next = NextTabStop(hwnd_, GetFocus(), wParam != 0))
            SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
        return TRUE;
    case WM_COMMAND:
        if (HWND control = reinterpret_cast<HWND>(lParam)) {
            HWND owner = GetParent(control);
            if (owner && owner != hwnd_ && IsChild(hwnd_, control)) {
                SendMessageW(owner, WM_COMMAND, wParam, lParam);
                return TRUE;
            }
        }
        return OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)) ? TRUE : FALSE;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        return OnNotify(static_cast<int>(header->idFrom), header) ? TRUE : FALSE;
    }
    case WM_SYSCOMMAND:
        return OnSysCommand(wParam, lParam) ? TRUE : FALSE;
    case WM_PAINT:
        return OnPaint() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    default:
        return FALSE;
    }
}

// --- CFrameMainDialog ---

CFrameMainDialog::CFrameMainDialog(UINT templateId)
    : CModalDialog(templateId), m_hIcon(LoadIconW(ProgramInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

BOOL CFrameMainDialog::OnInitDialog() {
    CFrameDialog::OnInitDialog();

    HMENU systemMenu = (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_SYSMENU) ? GetSystemMenu(hwnd_, FALSE) : nullptr;
    if (systemMenu) {
        const wchar_t* text = nullptr;
        int length = LoadStringW(ProgramInstance(), IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&text), 0);
        if (length > 0 && text) {
            std::wstring item(text, static_cast<size_t>(length));
            AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, item.c_str());
        }
    }

    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    return TRUE;
}

bool CFrameMainDialog::OnSysCommand(WPARAM command, LPARAM) {
    if ((command & 0xFFF0) != IDM_ABOUTBOX) return false;
    CAboutDlg about;
    about.DoModal(hwnd_);
    return true;
}

bool CFrameMainDialog::OnPaint() {
    if (!IsIconic(hwnd_)) return false;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd_, &paint);
    SendMessageW(hwnd_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(hwnd_, &client);
    POINT origin = MinimisedIconOrigin(client.right - client.left, client.bottom - client.top,
                                       GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    DrawIcon(dc, origin.x, origin.y, m_hIcon);
    EndPaint(hwnd_, &paint);
    return true;
}

// --- Program start ---

FrameStartup::FrameStartup() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // Restart only: after an update or a hang the system may start the program again; no recovery.
    RegisterApplicationRestart(nullptr, 0);
    comStarted_ = SUCCEEDED(OleInitialize(nullptr));
}

FrameStartup::~FrameStartup() {
    if (comStarted_) OleUninitialize();
}

INT_PTR RunMainDialog(CModalDialog& dialog) {
    g_mainDialog = &dialog;
    INT_PTR result = dialog.DoModal(nullptr);
    g_mainDialog = nullptr;
    return result;
}

}  // namespace kestrova
