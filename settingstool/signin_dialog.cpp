/*
 * Drives the sign-in window: the person picks a way, may look up another server's issuer, and
 * starts the flow. Look-up and sign-in each run on a BackgroundTask whose messages come back
 * through OnMessage, which matches them by task id and calls LookedUp, ShowProgress or Ended on
 * the window's thread. An empty ways_ means another server, whose addresses are typed or found;
 * otherwise the addresses come from ways_. request_ keeps the settings as given apart from the
 * chosen flow, and each Start works on a copy of it. lookupTask_ and task_ double as the flags for
 * work under way.
 */
#include "signin_dialog.h"

#include "line_filter.h"
#include "resource.h"
#include "settings_form.h"
#include "text.h"
#include "token_client.h"
#include "wiped_text.h"

#include <cstring>

namespace kestrova {

namespace {

const wchar_t* WayName(SignInFlow flow) {
    return flow == SignInFlow::Browser ? L"The browser on this computer" : L"A code entered on any device (device code)";
}

}  // namespace

// Takes its arguments by value and moves them into the members, so the window depends on nothing
// of the caller's while it is open.
CSignInDlg::CSignInDlg(UserSignInRequest request, bool secretTyped, std::vector<SignInWay> ways, std::wstring issuer)
    : CModalDialog(IDD_SIGNIN_DIALOG),
      request_(std::move(request)),
      secretTyped_(secretTyped),
      ways_(std::move(ways)),
      issuer_(std::move(issuer)) {}

// Covers a window that goes away with work under way; after OnCancel, LookedUp or Ended the
// pointers are already empty.
CSignInDlg::~CSignInDlg() {
    if (task_) task_->Cancel();
    if (lookupTask_) lookupTask_->Cancel();
}

BOOL CSignInDlg::OnInitDialog() {
    HWND way = GetDlgItem(IDC_SIGNIN_FLOW);
    if (ways_.empty()) {
        // The place in listed_ is also the index in the combo box: ChosenFlow turns one into the
        // other. The box must therefore keep the order of insertion; a sorted one would return the
        // wrong way.
        listed_ = {SignInFlow::Browser, SignInFlow::DeviceCode};
    } else {
        for (const SignInWay& offered : ways_) listed_.push_back(offered.flow);
    }
    for (size_t i = 0; i < listed_.size(); ++i) {
        SendMessageW(way, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WayName(listed_[i])));
        if (listed_[i] == request_.flow) SendMessageW(way, CB_SETCURSEL, i, 0);
    }
    // Another server: the browser, the list's first, until the person chooses.
    if (ways_.empty() || SendMessageW(way, CB_GETCURSEL, 0, 0) == CB_ERR) SendMessageW(way, CB_SETCURSEL, 0, 0);
    // A provider we know has its own addresses; the issuer is for another server's.
    SendMessageW(GetDlgItem(IDC_SIGNIN_ADDRESS), EM_SETREADONLY, !ways_.empty(), 0);
    if (ways_.empty()) {
        SetItemText(IDC_SIGNIN_ADDRESS, request_.signInUrl);
        SetItemText(IDC_SIGNIN_ISSUER, issuer_);
        ShowWayFields(ChosenFlow());
    } else {
        ShowWayAddress();
    }
    SetItemText(IDC_SIGNIN_TOKEN, request_.tokenUrl);
    SetItemText(IDC_SIGNIN_STATUS, std::wstring(!ways_.empty() ? L"Press Start to sign in with the mailbox."
                                                               : L"Type the provider's issuer and press Look up, or choose "
                                                                 L"the way and type the provider's sign-in address; then "
                                                                 L"press Start.") +
                                       L" The token address and the client ID are those of the page Sign-in.");
    EnableChoice(true);
    // Where the person starts: the issuer when the addresses are theirs to find, otherwise Start.
    SendMessageW(hwnd_, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(GetDlgItem(ways_.empty() ? IDC_SIGNIN_ISSUER : IDC_SIGNIN_START)), TRUE);
    // FALSE tells Windows that the focus was set here; TRUE would move it to the dialog's default
    // control.
    return FALSE;
}

SignInFlow CSignInDlg::ChosenFlow() const {
    const LRESULT chosen = SendMessageW(GetDlgItem(IDC_SIGNIN_FLOW), CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected; that falls back to the
    // first way. front() needs a filled list, so call this only after OnInitDialog has built
    // listed_.
    return chosen >= 0 && static_cast<size_t>(chosen) < listed_.size() ? listed_[chosen] : listed_.front();
}

// For another server without a looked-up configuration the address field is left alone, so a typed
// address survives a change of way. With a configuration the field is overwritten, and becomes
// empty if the provider has no address for that way.
void CSignInDlg::ShowWayAddress() {
    const SignInFlow flow = ChosenFlow();
    ShowWayFields(flow);
    if (!ways_.empty()) {
        for (const SignInWay& offered : ways_) {
            if (offered.flow == flow) SetItemText(IDC_SIGNIN_ADDRESS, offered.address);
        }
    } else if (configuration_) {
        SetItemText(IDC_SIGNIN_ADDRESS,
                    flow == SignInFlow::DeviceCode ? configuration_->deviceUrl : configuration_->authorizationUrl);
    }
}

void CSignInDlg::EnableChoice(bool enable) {
    const bool other = ways_.empty();
    // A running look-up overrides enable. LookUp therefore passes true once lookupTask_ is set and
    // everything goes grey, and LookedUp passes true after emptying it and the controls come back.
    const bool lookingUp = lookupTask_ != nullptr;
    EnableWindow(GetDlgItem(IDC_SIGNIN_ISSUER), enable && other && !lookingUp);
    EnableWindow(GetDlgItem(IDC_SIGNIN_LOOKUP), enable && other && !lookingUp);
    // With a single way there is nothing to choose, so the list stays disabled.
    EnableWindow(GetDlgItem(IDC_SIGNIN_FLOW), enable && listed_.size() > 1 && !lookingUp);
    EnableWindow(GetDlgItem(IDC_SIGNIN_ADDRESS), enable && !lookingUp);
    EnableWindow(GetDlgItem(IDC_SIGNIN_START), enable && !lookingUp);
}

void CSignInDlg::OnOK() {
    // Enter in the issuer looks it up; elsewhere it starts the sign-in.
    if (GetFocus() == GetDlgItem(IDC_SIGNIN_ISSUER)) {
        // Enter does not go through the button, so its enabled state is tested here; otherwise
        // Enter could begin a look-up that the greyed button forbids.
        if (!lookupTask_ && IsWindowEnabled(GetDlgItem(IDC_SIGNIN_LOOKUP))) LookUp();
        return;
    }
    if (!task_ && IsWindowEnabled(GetDlgItem(IDC_SIGNIN_START))) Start();
}

void CSignInDlg::OnCancel() {
    // Read while the controls still exist, so the typed issuer is kept in the member after the
    // window closes.
    issuer_ = GetItemText(IDC_SIGNIN_ISSUER);
    // The flow stops at once where it waits, and within a second in a request; it stores nothing
    // and tells nobody.
    if (task_) task_->Cancel();
    if (lookupTask_) lookupTask_->Cancel();
    task_.reset();
    lookupTask_.reset();
    // An attempt can hold a refresh token by now, so it is wiped before this pointer to it is
    // dropped. Messages that still arrive from the cancelled task find task_ empty and are ignored
    // in OnMessage.
    if (attempt_) Wipe(attempt_->result.refreshToken);
    attempt_.reset();
    EndDialog(IDCANCEL);
}

bool CSignInDlg::OnCommand(WORD id, WORD code, HWND control) {
    if (code == BN_CLICKED) {
        switch (id) {
        // Goes through OnOK, so a click and Enter meet the same test against a second sign-in.
        case IDC_SIGNIN_START: OnOK(); return true;
        case IDC_SIGNIN_COPY: CopyCode(); return true;
        case IDC_SIGNIN_OPEN: OpenAddress(); return true;
        case IDC_SIGNIN_LOOKUP: LookUp(); return true;
        }
    }
    if (id == IDC_SIGNIN_FLOW && code == CBN_SELCHANGE) {
        ShowWayAddress();
        return true;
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

void CSignInDlg::LookUp() {
    const std::wstring issuer = GetItemText(IDC_SIGNIN_ISSUER);
    if (issuer.empty()) {
        SetItemText(IDC_SIGNIN_STATUS, L"Issuer: type the provider's issuer address (https://...) first.");
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_ISSUER)), TRUE);
        return;
    }
    // The task gets copies of its input and a shared result, and touches no member of the dialog.
    // It can therefore finish even after the window has let go of it.
    auto result = std::make_shared<Discovery>();
    const std::string caFile = Utf8FromWide(request_.caFile);
    const ProxySetting proxy = request_.proxy;
    const std::vector<std::wstring> secrets = {request_.clientSecret};
    lookupTask_ = BackgroundTask::Start(hwnd_, [result, issuer, caFile, proxy, secrets](BackgroundTask& task) {
        TransferSession transfer(proxy, caFile, &task.Cancelled());
        *result = DiscoverProvider(transfer, issuer, secrets);
    });
    if (!lookupTask_) {
        SetItemText(IDC_SIGNIN_STATUS, L"The look-up could not be started (error " + std::to_wstring(GetLastError()) + L").");
        return;
    }
    // Set only once the task runs, so a failed start leaves the previous look-up's issuer and
    // configuration together.
    lookup_ = result;
    lookedUpIssuer_ = issuer;
    // The focus moves to Cancel before EnableChoice disables the issuer and Look up; a disabled
    // control that kept the focus would leave the keyboard without a target.
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDCANCEL)), TRUE);
    EnableChoice(true);
    SetItemText(IDC_SIGNIN_STATUS, L"Looking up the provider's configuration (up to " +
                                       std::to_wstring(kTokenTimeoutSeconds) + L" s)...");
}

void CSignInDlg::LookedUp() {
    // Moving both pointers out empties the members first: EnableChoice then sees no look-up under
    // way, and a new one can be started.
    std::shared_ptr<Discovery> result = std::move(lookup_);
    std::shared_ptr<BackgroundTask> task = std::move(lookupTask_);
    // Wait for the thread to finish before reading the result it wrote.
    task->Join();
    EnableChoice(true);
    if (result->kind != Discovery::Found) {
        // An earlier configuration must not outlive a failed look-up, or Start could still apply
        // it.
        configuration_.reset();
        SetItemText(IDC_SIGNIN_STATUS,
                    FilterLineText((result->kind == Discovery::Refused ? L"Not used: " : L"Not found: ") + result->problem) +
                        L"\r\nwhat to do: check the issuer's address, or type the sign-in address and the token "
                        L"address in the settings");
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_ISSUER)), TRUE);
        return;
    }
    configuration_ = result->configuration;
    // The way the provider offers, when it offers only one.
    const bool device = !configuration_->deviceUrl.empty(), browser = !configuration_->authorizationUrl.empty();
    if (device != browser) {
        for (size_t i = 0; i < listed_.size(); ++i) {
            // With only a device address, device is true and the DeviceCode entry matches; with
            // only a browser address it is false and the Browser entry matches. When both or
            // neither are given, the person's choice stands.
            if ((listed_[i] == SignInFlow::DeviceCode) == device) {
                SendMessageW(GetDlgItem(IDC_SIGNIN_FLOW), CB_SETCURSEL, i, 0);
            }
        }
    }
    ShowWayAddress();
    SetItemText(IDC_SIGNIN_TOKEN, configuration_->tokenUrl);
    std::wstring status = L"Found the provider's configuration: the addresses are filled in.";
    // A trial on a copy: UseConfiguration changes the scope, the addresses and perhaps the secret,
    // and request_ must keep the stored values for Start, which applies the configuration anew.
    UserSignInRequest check = request_;
    check.flow = ChosenFlow();
    const bool secretLeftOut = UseConfiguration(*configuration_, check, secretTyped_);
    // The scope the sign-in asks for and stores with the refresh token, said before Start.
    if (!check.scope.empty()) {
        status += L" Scope: " + check.scope + (check.askForAccount ? L" (and openid email, so that the provider names "
                                                                     L"the account)." : L".");
    }
    if (secretLeftOut) {
        status += L" The stored client secret goes only to the token address it was stored for: this sign-in goes "
                  L"without it (type it in the settings first if the app has one).";
    }
    SetItemText(IDC_SIGNIN_STATUS, FilterLineText(status) + L" Press Start.");
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_START)), TRUE);
}

void CSignInDlg::Start() {
    issuer_ = GetItemText(IDC_SIGNIN_ISSUER);
    request_.flow = ChosenFlow();
    UserSignInRequest request = request_;
    // A configuration counts only for the issuer it was looked up for. If the issuer was edited
    // since, the request keeps the token address and scope from the settings.
    if (configuration_ && GetItemText(IDC_SIGNIN_ISSUER) == lookedUpIssuer_) {
        UseConfiguration(*configuration_, request, secretTyped_);
    }
    // Set after UseConfiguration, so the address on show wins over the configuration's, including
    // one the person changed by hand.
    request.signInUrl = GetItemText(IDC_SIGNIN_ADDRESS);
    auto attempt = std::make_shared<SignInAttempt>();
    attempt->request = request;
    attempt->secretTyped = secretTyped_;
    SetItemText(IDC_SIGNIN_CODE, L"");
    // ShowProgress takes an address as news only when it differs from this field. Without the
    // clearing, a second attempt with the same device address would not show its new code.
    SetItemText(IDC_SIGNIN_URL, L"");
    EnableWindow(GetDlgItem(IDC_SIGNIN_COPY), FALSE);
    EnableWindow(GetDlgItem(IDC_SIGNIN_OPEN), FALSE);
    task_ = StartSignIn(hwnd_, attempt);
    if (!task_) {
        SetItemText(IDC_SIGNIN_STATUS, L"The sign-in could not be started (error " + std::to_wstring(GetLastError()) + L").");
        return;
    }
    attempt_ = attempt;
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDCANCEL)), TRUE);
    EnableChoice(false);
    SetItemText(IDC_SIGNIN_STATUS, L"Starting the sign-in...");
}

void CSignInDlg::ShowProgress() {
    std::wstring status, code, address;
    {
        // Copies under the lock and fills the controls after it, so the task is not held up by the
        // window's drawing.
        std::lock_guard<std::mutex> hold(attempt_->lock);
        status = attempt_->status;
        code = attempt_->userCode;
        address = attempt_->address;
    }
    SetItemText(IDC_SIGNIN_STATUS, FilterLineText(status));
    // The device code: the code to enter and where. The browser: its address, to copy or open again.
    const bool device = attempt_->request.flow == SignInFlow::DeviceCode;
    // Acts once for each new address, so later progress does not pull the focus back to Copy. In
    // the device flow it also waits for the code, since an address alone is of no use there.
    if (!address.empty() && GetItemText(IDC_SIGNIN_URL) != address && (!device || !code.empty())) {
        if (device) SetItemText(IDC_SIGNIN_CODE, code);
        SetItemText(IDC_SIGNIN_URL, address);
        EnableWindow(GetDlgItem(IDC_SIGNIN_COPY), TRUE);
        EnableWindow(GetDlgItem(IDC_SIGNIN_OPEN), TRUE);
        if (device) SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_COPY)), TRUE);
    }
}

// Besides the look, this sets what Copy does: CopyCode tells code from link by whether the code
// field is visible.
void CSignInDlg::ShowWayFields(SignInFlow flow) {
    // The code applies to the device code only; the copy button copies the code or the link.
    const int show = flow == SignInFlow::DeviceCode ? SW_SHOW : SW_HIDE;
    ShowWindow(GetDlgItem(IDC_SIGNIN_CODE_LABEL), show);
    ShowWindow(GetDlgItem(IDC_SIGNIN_CODE), show);
    SetItemText(IDC_SIGNIN_COPY, flow == SignInFlow::DeviceCode ? L"&Copy code" : L"&Copy link");
}

void CSignInDlg::Ended() {
    // The members are emptied before anything else, so a new Start is possible and a late message
    // no longer matches.
    std::shared_ptr<SignInAttempt> attempt = std::move(attempt_);
    std::shared_ptr<BackgroundTask> task = std::move(task_);
    task->Join();
    // Comes first, because here signedIn is set and storeProblem is empty although nothing was
    // stored; the test below would take that for success.
    if (attempt->otherAccount) {
        AskAboutTheAccount(attempt);
        return;
    }
    if (attempt->result.signedIn && attempt->storeProblem.empty()) {
        account_ = attempt->result.account;
        written_ = attempt->written;
        EndDialog(IDOK);
        return;
    }
    // A sign-in that left the account unknown is worded here, naming the field by its label.
    const std::wstring problem = attempt->storeProblem == kNoAccountProblem
                                     ? L"The provider did not name the account that signed in, and User is empty; "
                                       L"nothing was stored."
                                     : attempt->storeProblem;
    // An empty problem at this point means that the sign-in itself failed; otherwise the provider
    // accepted and the store did not.
    std::wstring text = FilterLineText(problem.empty() ? L"Not signed in: " + attempt->result.problem : problem);
    if (attempt->storeProblem.empty() && !attempt->result.whatToDo.empty()) {
        text += L"\r\n" + FilterLineText(attempt->result.whatToDo);
    }
    if (attempt->storeProblem == kNoAccountProblem) {
        text += L"\r\nwhat to do: close this window, enter the mailbox's address under User, then sign in again.";
    }
    const std::wstring& consent = attempt->result.adminConsentUrl;
    if (!consent.empty()) text += L"\r\nAdmin consent address: " + consent;
    SetItemText(IDC_SIGNIN_STATUS, text);
    // The controls are enabled before the focus moves to one of them, as a disabled control cannot
    // take it.
    EnableChoice(true);
    if (!consent.empty()) {
        // The address to hand to the administrator: in the link's field, to copy or open here.
        ShowWayFields(SignInFlow::Browser);
        SetItemText(IDC_SIGNIN_CODE, L"");
        SetItemText(IDC_SIGNIN_URL, consent);
        EnableWindow(GetDlgItem(IDC_SIGNIN_COPY), TRUE);
        EnableWindow(GetDlgItem(IDC_SIGNIN_OPEN), TRUE);
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_COPY)), TRUE);
        return;
    }
    EnableWindow(GetDlgItem(IDC_SIGNIN_COPY), FALSE);
    EnableWindow(GetDlgItem(IDC_SIGNIN_OPEN), FALSE);
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_START)), TRUE);
}

// Called from Ended after Join, with attempt_ already empty: the parameter is what keeps the token
// until the answer. It ends with the token wiped, by StoreWithAccount on Yes and here on No.
void CSignInDlg::AskAboutTheAccount(const std::shared_ptr<SignInAttempt>& attempt) {
    const std::wstring signedIn = attempt->result.account, set = attempt->request.user;
    const std::wstring question =
        FilterLineText(L"The provider signed in as " + signedIn + L", but the mailbox set in the settings is " + set +
                       L".") +
        L"\r\n\r\n" +
        FilterLineText(L"Use " + signedIn + L" for the fax mail? The settings' user becomes " + signedIn +
                       L". No stores nothing.");
    const int answer =
        MessageBoxW(hwnd_, question.c_str(), ProgramBaseName().c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    // Anything but Yes counts as No, including the 0 that MessageBoxW returns when it cannot show
    // the box.
    if (answer == IDYES) {
        const std::wstring problem = StoreWithAccount(*attempt);
        if (problem.empty()) {
            account_ = signedIn;
            written_ = attempt->written;
            EndDialog(IDOK);
            return;
        }
        SetItemText(IDC_SIGNIN_STATUS, FilterLineText(problem));
    } else {
        Wipe(attempt->result.refreshToken);
        SetItemText(IDC_SIGNIN_STATUS, FilterLineText(L"Not stored: the provider signed in as " + signedIn + L", not " +
                                                      set + L".") +
                                           L"\r\n" + FilterLineText(L"what to do: press Start and sign in as " + set));
    }
    EnableChoice(true);
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SIGNIN_START)), TRUE);
}

void CSignInDlg::CopyCode() {
    const bool link = !IsWindowVisible(GetDlgItem(IDC_SIGNIN_CODE));
    const std::wstring code = GetItemText(link ? IDC_SIGNIN_URL : IDC_SIGNIN_CODE);
    // Nothing to copy, or the clipboard held by another program: leave without a change to
    // clipboard or status.
    if (code.empty() || !OpenClipboard(hwnd_)) return;
    EmptyClipboard();
    // The clipboard's text needs its closing null, hence the 1: a code of 9 characters takes 10 *
    // 2 = 20 bytes.
    const size_t bytes = (code.size() + 1) * sizeof(wchar_t);
    // SetClipboardData wants movable memory. The wrapper frees it on each path where the clipboard
    // did not take it.
    unique_hglobal memory(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (void* target = memory ? GlobalLock(memory.get()) : nullptr) {
        std::memcpy(target, code.c_str(), bytes);
        GlobalUnlock(memory.get());
        // The clipboard owns the memory once it took it.
        if (SetClipboardData(CF_UNICODETEXT, memory.get())) memory.release();
    }
    CloseClipboard();
    const std::wstring copied = link ? L"The link is on the clipboard. " : L"The code is on the clipboard. ";
    const std::wstring status = GetItemText(IDC_SIGNIN_STATUS);
    // rfind from position 0 tests the start of the text only, so pressing Copy twice does not put
    // the sentence there twice.
    if (status.rfind(copied, 0) != 0) SetItemText(IDC_SIGNIN_STATUS, copied + status);
}

bool CSignInDlg::OnMessage(UINT msg, WPARAM, LPARAM lParam, INT_PTR& result) {
    if (msg != WM_TASK_PROGRESS && msg != WM_TASK_ENDED) return false;
    result = TRUE;
    // A look-up's progress messages are swallowed; only its end matters.
    if (lookupTask_ && lookupTask_->Id() == lParam) {
        if (msg == WM_TASK_ENDED) LookedUp();
        return true;
    }
    // A message from a task that was cancelled or replaced matches no id. It counts as handled and
    // changes nothing, so an old attempt cannot touch a newer one.
    if (!task_ || task_->Id() != lParam) return true;
    if (msg == WM_TASK_PROGRESS) {
        ShowProgress();
    } else {
        Ended();
    }
    return true;
}

}  // namespace kestrova
