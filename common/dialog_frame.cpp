#include "dialog_frame.h"

#include <exception>
#include <vector>

#include <ole2.h>

#include "text.h"
#include "text_error.h"

namespace kestrova {

namespace {

// The dialog RunMainDialog is showing; its window owns every message box.
CFrameDialog* g_mainDialog = nullptr;

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

}  // namespace

int FrameMessageBox(const std::wstring& text, UINT icon) {
    return MessageBoxW(FrameMainWindow(), text.c_str(), ProgramBaseName().c_str(), MB_OK | icon);
}

void ReportUncaughtError(const std::wstring& text) { FrameMessageBox(text, MB_ICONSTOP); }

HWND FrameMainWindow() {
    HWND window = g_mainDialog ? g_mainDialog->GetSafeHwnd() : nullptr;
    return window && IsWindow(window) ? window : nullptr;
}

POINT MinimisedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    return POINT{(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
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

INT_PTR CModalDialog::DoModal(HWND owner) {
    return DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(TemplateId()), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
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
    } catch (const TextError& error) {
        ReportUncaughtError(error.Text());
        result = TRUE;
    } catch (const std::exception& error) {
        ReportUncaughtError(WideFromAnsi(error.what()));
        result = TRUE;
    } catch (...) {
        ReportUncaughtError(L"An unexpected error occurred.");
        result = TRUE;
    }

    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        self->hwnd_ = nullptr;
    }
    return result;
}

INT_PTR CFrameDialog::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    INT_PTR result = TRUE;
    if (OnMessage(msg, wParam, lParam, result)) return result;
    switch (msg) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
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
