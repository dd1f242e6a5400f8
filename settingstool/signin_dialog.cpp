/*
 * Drives the sign-in window, which is idle while task_ is empty and running while it is set. Start
 * makes a new attempt and hands it to StartSignIn; the task's messages come back through
 * OnMessage, which leads to ShowProgress while the flow runs and to Ended when it is over. Ended
 * either closes the window with IDOK, leaving the account and the written settings' names in
 * members, or makes it idle again for another try. Cancelling lets go of task and attempt without
 * waiting for them.
 */
#include "signin_dialog.h"

#include "line_filter.h"
#include "resource.h"

#include <cstring>

namespace kestrova {

namespace {

// The order is a rule: OnInitDialog and Start take index 0 as the device code and index 1 as the
// browser.
constexpr const wchar_t* kWayNames[] = {L"A code entered on any device (device code)", L"The browser on this computer"};

}  // namespace

CSignInDlg::CSignInDlg(UserSignInRequest request, bool secretTyped, bool fixedWay)
    : CModalDialog(IDD_SIGNIN_DIALOG), request_(std::move(request)), secretTyped_(secretTyped), fixedWay_(fixedWay) {}

// Covers a window destroyed while a flow runs; after OnCancel or Ended task_ is already empty.
CSignInDlg::~CSignInDlg() {
    if (task_) task_->Cancel();
}

BOOL CSignInDlg::OnInitDialog() {
    HWND way = GetDlgItem(IDC_SIGNIN_FLOW);
    for (const wchar_t* name : kWayNames) SendMessageW(way, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendMessageW(way, CB_SETCURSEL, request_.flow == SignInFlow::DeviceCode ? 0 : 1, 0);
    SetItemText(IDC_SIGNIN_ADDRESS, request_.signInUrl);
    SetItemText(IDC_SIGNIN_TOKEN, request_.tokenUrl);
    SetItemText(IDC_SIGNIN_STATUS, fixedWay_ ? L"Press Start to sign in with the mailbox."
                                             : L"Choose the way and type the provider's sign-in address, then press Start.");
    EnableChoice(true);
    // Where the person starts: the address when it is theirs to type, otherwise Start.
    SendMessageW(hwnd_, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(GetDlgItem(fixedWay_ ? IDC_SIGNIN_START : IDC_SIGNIN_FLOW)), TRUE);
    // FALSE tells the dialog manager that the focus is already set, so it does not move it to its
    // own default.
    return FALSE;
}

// With a fixed way the list and the address stay disabled whatever is asked; only Start follows
// enable.
void CSignInDlg::EnableChoice(bool enable) {
    EnableWindow(GetDlgItem(IDC_SIGNIN_FLOW), enable && !fixedWay_);
    EnableWindow(GetDlgItem(IDC_SIGNIN_ADDRESS), enable && !fixedWay_);
    EnableWindow(GetDlgItem(IDC_SIGNIN_START), enable);
}

void CSignInDlg::OnOK() {
    // The Start button comes through here as well, and the test on task_ keeps a second flow from
    // starting beside a running one.
    if (!task_ && IsWindowEnabled(GetDlgItem(IDC_SIGNIN_START))) Start();
}

void CSignInDlg::OnCancel() {
    // The flow stops at once where it waits, and within a second in a request; it stores nothing
    // and tells nobody.
    if (task_) task_->Cancel();
    // With task_ empty, OnMessage drops whatever the cancelled task still had in the queue.
    task_.reset();
    attempt_.reset();
    EndDialog(IDCANCEL);
}

bool CSignInDlg::OnCommand(WORD id, WORD code, HWND control) {
    if (code == BN_CLICKED) {
        switch (id) {
        case IDC_SIGNIN_START: OnOK(); return true;
        case IDC_SIGNIN_COPY: CopyCode(); return true;
        case IDC_SIGNIN_OPEN: OpenAddress(); return true;
        }
    }
    return CModalDialog::OnCommand(id, code, control);
}

void CSignInDlg::OpenAddress() {
    const std::wstring address = GetItemText(IDC_SIGNIN_URL);
    if (!address.empty() && !OpenInBrowser(address)) {
        SetItemText(IDC_SIGNIN_STATUS, FilterLineText(L"The browser could not be opened (error " +
                                                      std::to_wstring(GetLastError()) + L"): open " + address +
                                                      L" by hand."));
    }
}

void CSignInDlg::Start() {
    if (!fixedWay_) {
        // Anything but index 1, also CB_ERR when nothing is selected, means the device code.
        request_.flow = SendMessageW(GetDlgItem(IDC_SIGNIN_FLOW), CB_GETCURSEL, 0, 0) == 1 ? SignInFlow::Browser
                                                                                          : SignInFlow::DeviceCode;
        request_.signInUrl = GetItemText(IDC_SIGNIN_ADDRESS);
    }
    // A new attempt for each try, so no problem text or code from an earlier one shows up.
    // request_ is copied, not moved, because a retry needs it again.
    auto attempt = std::make_shared<SignInAttempt>();
    attempt->request = request_;
    attempt->secretTyped = secretTyped_;
    SetItemText(IDC_SIGNIN_CODE, L"");
    SetItemText(IDC_SIGNIN_URL, L"");
    EnableWindow(GetDlgItem(IDC_SIGNIN_COPY), FALSE);
    EnableWindow(GetDlgItem(IDC_SIGNIN_OPEN), FALSE);
    task_ = StartSignIn(hwnd_, attempt);
    // Nothing else has changed yet: attempt_ is unset and Start still enabled, so the person can
    // simply press it again.
    if (!task_) {
        SetItemText(IDC_SIGNIN_STATUS, L"The sign-in could not be started (error " + std::to_wstring(GetLastError()) + L").");
        return;
    }
    attempt_ = attempt;
    // The focus leaves Start before EnableChoice disables it; a disabled control that keeps the
    // focus would leave the keyboard dead.
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDCANCEL)), TRUE);
    EnableChoice(false);
    SetItemText(IDC_SIGNIN_STATUS, L"Starting the sign-in...");
}

// Copies the three texts under the lock and touches the controls only after releasing it, so the
// task is not held up by the window.
void CSignInDlg::ShowProgress() {
    std::wstring status, code, address;
    {
        std::lock_guard<std::mutex> hold(attempt_->lock);
        status = attempt_->status;
        code = attempt_->userCode;
        address = attempt_->address;
    }
    SetItemText(IDC_SIGNIN_STATUS, FilterLineText(status));
    // Later progress with the same code changes only the status, so the focus is not pulled back
    // to Copy each time.
    if (!code.empty() && GetItemText(IDC_SIGNIN_CODE) != code) {
        SetItemText(IDC_SIGNIN_CODE, code);
        SetItemText(IDC_SIGNIN_URL, address);
        EnableWindow(GetDlgItem(IDC_SIGNIN_COPY), TRUE);
        EnableWindow(GetDlgItem(IDC_SIGNIN_OPEN), TRUE);
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_COPY)), TRUE);
    }
}

void CSignInDlg::Ended() {
    // Moving both out first makes the window idle, which lets OnOK start another try.
    std::shared_ptr<SignInAttempt> attempt = std::move(attempt_);
    std::shared_ptr<BackgroundTask> task = std::move(task_);
    // The result has no lock of its own; once the task has been joined, nothing writes to it any
    // more.
    task->Join();
    if (attempt->result.signedIn && attempt->storeProblem.empty()) {
        account_ = attempt->result.account;
        written_ = attempt->written;
        EndDialog(IDOK);
        return;
    }
    std::wstring text =
        FilterLineText(attempt->storeProblem.empty() ? L"Not signed in: " + attempt->result.problem : attempt->storeProblem);
    if (attempt->storeProblem.empty() && !attempt->result.whatToDo.empty()) {
        // Each part is filtered by itself and joined afterwards, so the line break never goes
        // through the filter.
        text += L"\r\n" + FilterLineText(attempt->result.whatToDo);
    }
    SetItemText(IDC_SIGNIN_STATUS, text);
    EnableWindow(GetDlgItem(IDC_SIGNIN_COPY), FALSE);
    EnableWindow(GetDlgItem(IDC_SIGNIN_OPEN), FALSE);
    // Must come before the focus moves to Start, which is still disabled until here.
    EnableChoice(true);
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_START)), TRUE);
}

void CSignInDlg::CopyCode() {
    const std::wstring code = GetItemText(IDC_SIGNIN_CODE);
    if (code.empty() || !OpenClipboard(hwnd_)) return;
    EmptyClipboard();
    // In bytes, with the terminating null that CF_UNICODETEXT requires: a code of 9 characters
    // takes 10 * 2 = 20.
    const size_t bytes = (code.size() + 1) * sizeof(wchar_t);
    // The clipboard accepts only movable memory, hence the lock and unlock around the copy.
    unique_hglobal memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (void* target = memory ? GlobalLock(memory.get()) : nullptr) {
        std::memcpy(target, code.c_str(), bytes);
        GlobalUnlock(memory.get());
        // The clipboard owns the memory once it took it.
        if (SetClipboardData(CF_UNICODETEXT, memory.get())) memory.release();
    }
    CloseClipboard();
    const std::wstring copied = L"The code is on the clipboard. ";
    const std::wstring status = GetItemText(IDC_SIGNIN_STATUS);
    // Finding the text at position 0 means it is already in front, so pressing Copy twice does not
    // stack it.
    if (status.rfind(copied, 0) != 0) SetItemText(IDC_SIGNIN_STATUS, copied + status);
}

bool CSignInDlg::OnMessage(UINT msg, WPARAM, LPARAM lParam, INT_PTR& result) {
    if (msg != WM_TASK_PROGRESS && msg != WM_TASK_ENDED) return false;
    result = TRUE;
    // A message whose ID is not the current task's comes from an earlier try; it counts as handled
    // but changes nothing.
    if (!task_ || task_->Id() != lParam) return true;
    if (msg == WM_TASK_PROGRESS) {
        ShowProgress();
    } else {
        Ended();
    }
    return true;
}

}  // namespace kestrova
