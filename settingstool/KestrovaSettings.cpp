#include "KestrovaSettings.h"

#include "curl_handles.h"
#include "handles.h"
#include "line_filter.h"
#include "resource.h"
#include "settings.h"
#include "settings_values.h"
#include "signin_dialog.h"
#include "text.h"

#include <shellapi.h>

#include <cwctype>

namespace kestrova {

namespace {

// Combo box entries, in the order of the enums they stand for.
constexpr const wchar_t* kProviderNames[] = {L"Microsoft 365", L"Google", L"Another server"};
constexpr const wchar_t* kConnectionNames[] = {L"Plain SMTP, no TLS", L"STARTTLS, TLS required",
                                               L"TLS from the first byte (SMTPS)"};
constexpr const wchar_t* kSignInNames[] = {L"None", L"Password", L"OAuth, app-only (client ID and secret)",
                                           L"OAuth as a user (refresh token)"};

int FieldControl(Field field) {
    switch (field) {
    case Field::Tenant: return IDC_TENANT;
    case Field::Server: return IDC_SERVER;
    case Field::Port: return IDC_PORT;
    case Field::CaFile: return IDC_CAFILE;
    case Field::User: return IDC_USER;
    case Field::Password: return IDC_PASSWORD;
    case Field::TokenUrl: return IDC_TOKENURL;
    case Field::ClientId: return IDC_CLIENTID;
    case Field::ClientSecret: return IDC_SECRET;
    case Field::RefreshToken: return IDC_REFRESH;
    case Field::Sender: return IDC_SENDER;
    case Field::Csv: return IDC_CSV;
    case Field::Log: return IDC_LOG;
    case Field::TestAddress: return IDC_TEST_TO;
    }
    return IDC_SERVER;
}

void FillCombo(HWND combo, std::initializer_list<const wchar_t*> names) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const wchar_t* name : names) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
}

// Posted at start when nothing can be stored, so that the message comes over the window, not before it.
constexpr UINT WM_STORE_PROBLEM = WM_APP + 20;

int ComboChoice(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
void SetComboChoice(HWND combo, int index) { SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

}  // namespace

CKestrovaSettingsDlg::CKestrovaSettingsDlg() : CFrameMainDialog(IDD_KESTROVASETTINGS_DIALOG) {}

CKestrovaSettingsDlg::~CKestrovaSettingsDlg() {
    if (testMail_) testMail_->Cancel();
}

BOOL CKestrovaSettingsDlg::OnInitDialog() {
    CFrameMainDialog::OnInitDialog();
    FillCombo(GetDlgItem(IDC_PROVIDER), {kProviderNames[0], kProviderNames[1], kProviderNames[2]});
    FillCombo(GetDlgItem(IDC_SIGNIN), {kSignInNames[0], kSignInNames[1], kSignInNames[2], kSignInNames[3]});
    loaded_ = LoadForm(ReadSetting);
    ShowForm(loaded_);
    ShowTestAddress(loaded_.sender);
    const LSTATUS writable = SettingsKeyWritable();
    if (writable != ERROR_SUCCESS) {
        // Said at once, not after the person typed everything: nothing here could be stored.
        storeProblem_ = writable == ERROR_FILE_NOT_FOUND
                            ? L"The settings of Kestrova Fax are missing on this computer: run the installation of "
                              L"Kestrova Fax first, then start KestrovaSettings again. Nothing can be stored until then."
                            : L"KestrovaSettings may not change the settings of Kestrova Fax (error " +
                                  std::to_wstring(writable) +
                                  L"): start it as administrator (right-click it, then \"Run as administrator\"). "
                                  L"Nothing can be stored until then.";
        EnableWindow(GetDlgItem(IDOK), FALSE);
        EnableWindow(GetDlgItem(IDC_APPLY), FALSE);
        SetItemText(IDCANCEL, L"Close");
        ShowResult(storeProblem_);
        PostMessageW(hwnd_, WM_STORE_PROBLEM, 0, 0);
    }
    return TRUE;
}

void CKestrovaSettingsDlg::ShowTestAddress(const std::wstring& address) {
    filling_ = true;
    SetItemText(IDC_TEST_TO, address);
    filling_ = false;
}

void CKestrovaSettingsDlg::ShowSecretStates() {
    const SettingsForm form = ReadForm();
    SetItemText(IDC_PASSWORD_STATE, SecretStateText(form.password));
    SetItemText(IDC_SECRET_STATE, SecretStateText(form.clientSecret));
    SetItemText(IDC_REFRESH_STATE, SecretStateText(form.refreshToken));
}

void CKestrovaSettingsDlg::ShowForm(const SettingsForm& form) {
    filling_ = true;
    shownProvider_ = form.provider;
    SetComboChoice(GetDlgItem(IDC_PROVIDER), static_cast<int>(form.provider));
    SetItemText(IDC_TENANT, form.tenant);
    SetItemText(IDC_SERVER, form.server);
    SetItemText(IDC_PORT, form.port);
    HWND connection = GetDlgItem(IDC_CONNECTION);
    FillCombo(connection, {kConnectionNames[0], kConnectionNames[1], kConnectionNames[2]});
    if (form.connection == Connection::AsStored) {
        // A stored form the window has no choice for: shown as it is, kept unless another is chosen.
        const std::wstring asStored = L"As stored: \"" + FilterLineText(form.connectionAsStored) + L"\"";
        SendMessageW(connection, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(asStored.c_str()));
    }
    SetComboChoice(connection, static_cast<int>(form.connection));
    SetItemText(IDC_CAFILE, form.caFile);
    SetComboChoice(GetDlgItem(IDC_SIGNIN), static_cast<int>(form.signIn));
    SetItemText(IDC_USER, form.user);
    SetItemText(IDC_TOKENURL, form.tokenUrl);
    SetItemText(IDC_CLIENTID, form.clientId);
    SetItemText(IDC_SCOPE, form.scope);
    // Secret fields hold only what the person types; the stored value never comes here.
    SetItemText(IDC_PASSWORD, form.password.typed);
    SetItemText(IDC_SECRET, form.clientSecret.typed);
    SetItemText(IDC_REFRESH, form.refreshToken.typed);
    CheckItem(IDC_PASSWORD_CLEAR, form.password.clear);
    CheckItem(IDC_SECRET_CLEAR, form.clientSecret.clear);
    CheckItem(IDC_REFRESH_CLEAR, form.refreshToken.clear);
    SetItemText(IDC_SENDER, form.sender);
    SetItemText(IDC_CSV, form.csv);
    SetItemText(IDC_LOG, form.log);
    filling_ = false;
    ShowSecretStates();
    EnableFields();
    ShowWhetherChanged();
}

SettingsForm CKestrovaSettingsDlg::ReadForm() const {
    // What the window does not hold (whether a secret is stored, a kept SSL_starttls) comes from
    // the form it was filled with.
    SettingsForm form = loaded_;
    const int provider = ComboChoice(GetDlgItem(IDC_PROVIDER));
    form.provider = provider >= 0 && provider <= 2 ? static_cast<Provider>(provider) : Provider::Other;
    form.tenant = GetItemText(IDC_TENANT);
    form.server = GetItemText(IDC_SERVER);
    form.port = GetItemText(IDC_PORT);
    const int connection = ComboChoice(GetDlgItem(IDC_CONNECTION));
    form.connection = connection >= 0 && connection <= 3 ? static_cast<Connection>(connection) : loaded_.connection;
    form.caFile = GetItemText(IDC_CAFILE);
    const int signIn = ComboChoice(GetDlgItem(IDC_SIGNIN));
    form.signIn = signIn >= 0 && signIn <= 3 ? static_cast<SignInKind>(signIn) : loaded_.signIn;
    form.user = GetItemText(IDC_USER);
    form.password.typed = GetItemText(IDC_PASSWORD);
    form.password.clear = IsItemChecked(IDC_PASSWORD_CLEAR);
    form.tokenUrl = GetItemText(IDC_TOKENURL);
    form.clientId = GetItemText(IDC_CLIENTID);
    form.clientSecret.typed = GetItemText(IDC_SECRET);
    form.clientSecret.clear = IsItemChecked(IDC_SECRET_CLEAR);
    form.scope = GetItemText(IDC_SCOPE);
    form.refreshToken.typed = GetItemText(IDC_REFRESH);
    form.refreshToken.clear = IsItemChecked(IDC_REFRESH_CLEAR);
    form.sender = GetItemText(IDC_SENDER);
    form.csv = GetItemText(IDC_CSV);
    form.log = GetItemText(IDC_LOG);
    return form;
}

// Fields that mean nothing for the chosen provider and sign-in are greyed, never emptied. Their
// labels go grey with them, which also turns off the labels' access keys (the dialog manager would
// otherwise carry the key on to the next field that takes input); a secret's "Clear" goes grey with
// its field, and is usable only where something is stored.
void CKestrovaSettingsDlg::EnableFields() {
    const int provider = ComboChoice(GetDlgItem(IDC_PROVIDER));
    const int signIn = ComboChoice(GetDlgItem(IDC_SIGNIN));
    const bool any = signIn > static_cast<int>(SignInKind::None);
    const bool password = signIn == static_cast<int>(SignInKind::Password);
    const bool oauth = signIn >= static_cast<int>(SignInKind::OAuthAppOnly);
    const bool user = signIn == static_cast<int>(SignInKind::OAuthUser);
    const struct {
        int field, label;
        bool enabled;
        int clear;
        bool stored;
    } fields[] = {
        {IDC_TENANT, IDC_TENANT_LABEL, provider == static_cast<int>(Provider::Microsoft365), 0, false},
        {IDC_USER, IDC_USER_LABEL, any, 0, false},
        {IDC_PASSWORD, IDC_PASSWORD_LABEL, password, IDC_PASSWORD_CLEAR, loaded_.password.stored},
        {IDC_TOKENURL, IDC_TOKENURL_LABEL, oauth, 0, false},
        {IDC_CLIENTID, IDC_CLIENTID_LABEL, oauth, 0, false},
        {IDC_SECRET, IDC_SECRET_LABEL, oauth, IDC_SECRET_CLEAR, loaded_.clientSecret.stored},
        {IDC_SCOPE, IDC_SCOPE_LABEL, oauth, 0, false},
        {IDC_REFRESH, IDC_REFRESH_LABEL, user, IDC_REFRESH_CLEAR, loaded_.refreshToken.stored},
    };
    for (const auto& f : fields) {
        EnableWindow(GetDlgItem(f.field), f.enabled);
        EnableWindow(GetDlgItem(f.label), f.enabled);
        if (f.clear) EnableWindow(GetDlgItem(f.clear), f.enabled && f.stored);
    }
    EnableWindow(GetDlgItem(IDC_SIGNIN_BUTTON), user);
}

bool CKestrovaSettingsDlg::OnCommand(WORD id, WORD code, HWND control) {
    if (filling_) return false;
    const bool handled = OnFormCommand(id, code, control);
    const bool clearBox = id == IDC_PASSWORD_CLEAR || id == IDC_SECRET_CLEAR || id == IDC_REFRESH_CLEAR;
    const bool secret = id == IDC_PASSWORD || id == IDC_SECRET || id == IDC_REFRESH;
    if ((code == EN_CHANGE && secret) || (code == BN_CLICKED && clearBox)) ShowSecretStates();
    if (code == EN_CHANGE || code == CBN_SELCHANGE || (code == BN_CLICKED && clearBox)) ShowWhetherChanged();
    return handled;
}

bool CKestrovaSettingsDlg::OnFormCommand(WORD id, WORD code, HWND control) {
    if (id == IDC_PROVIDER && code == CBN_SELCHANGE) {
        SettingsForm form = ReadForm();
        const Provider chosen = form.provider;
        form.provider = shownProvider_;
        const std::wstring emptied = ApplyProvider(form, chosen);
        ShowForm(form);
        if (!emptied.empty()) ShowResult(emptied);
        return true;
    }
    if (id == IDC_SIGNIN && code == CBN_SELCHANGE) {
        SettingsForm form = ReadForm();
        ApplySignIn(form, form.signIn);
        filling_ = true;
        SetItemText(IDC_SCOPE, form.scope);
        filling_ = false;
        EnableFields();
        return true;
    }
    if (id == IDC_TENANT && code == EN_CHANGE) {
        if (ComboChoice(GetDlgItem(IDC_PROVIDER)) == static_cast<int>(Provider::Microsoft365)) {
            filling_ = true;
            SetItemText(IDC_TOKENURL, TokenUrlFor(ReadForm()));
            filling_ = false;
        }
        return true;
    }
    if ((id == IDC_PASSWORD || id == IDC_SECRET || id == IDC_REFRESH) && code == EN_CHANGE) {
        // Typing replaces the stored value: a "Clear" ticked before (a provider change ticks it) no
        // longer holds, or the typed secret would be thrown away.
        const int clear = id == IDC_PASSWORD ? IDC_PASSWORD_CLEAR : id == IDC_SECRET ? IDC_SECRET_CLEAR : IDC_REFRESH_CLEAR;
        if (!GetItemText(id).empty()) CheckItem(clear, false);
        return true;
    }
    if (id == IDC_SENDER && code == EN_CHANGE) {
        // The test mail goes to the sender's own mailbox until the person names another address.
        if (!testAddressTyped_) ShowTestAddress(GetItemText(IDC_SENDER));
        return true;
    }
    if (id == IDC_TEST_TO && code == EN_CHANGE) {
        testAddressTyped_ = true;
        return true;
    }
    if (id == IDC_TEST_TO && (code == EN_SETFOCUS || code == EN_KILLFOCUS)) {
        // The default button follows the focus: Enter in the address sends the test mail.
        SendMessageW(hwnd_, DM_SETDEFID, code == EN_SETFOCUS ? IDC_SEND_TEST : IDOK, 0);
        return true;
    }
    if (code == BN_CLICKED) {
        switch (id) {
        case IDC_APPLY: Apply(); return true;
        case IDC_SEND_TEST: SendTestMail(); return true;
        case IDC_STOP_TEST: StopTestMail(); return true;
        case IDC_SIGNIN_BUTTON: SignInAsUser(); return true;
        }
    }
    return CFrameMainDialog::OnCommand(id, code, control);
}

void CKestrovaSettingsDlg::FocusField(Field field) {
    HWND control = GetDlgItem(FieldControl(field));
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

bool CKestrovaSettingsDlg::HasChanges() const { return !ChangedValues(loaded_, ReadForm()).empty(); }

void CKestrovaSettingsDlg::ShowWhetherChanged() {
    const bool changed = storeProblem_.empty() && HasChanges();
    HWND apply = GetDlgItem(IDC_APPLY);
    // A button that goes grey under the focus would leave the keyboard nowhere.
    if (!changed && GetFocus() == apply) SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDOK)), TRUE);
    EnableWindow(apply, changed);
}

bool CKestrovaSettingsDlg::Apply() {
    const SettingsForm now = ReadForm();
    const std::vector<Problem> problems = CheckForm(loaded_, now, SystemFileFacts());
    if (!problems.empty()) {
        std::wstring text;
        for (const Problem& problem : problems) text += (text.empty() ? L"" : L"\r\n") + problem.message;
        FrameMessageBox(text);
        FocusField(problems.front().field);
        return false;
    }
    const auto changes = ChangedValues(loaded_, now);
    if (changes.empty()) return true;
    for (const auto& [name, value] : changes) {
        if (!WriteSetting(name.c_str(), value)) {
            const DWORD error = GetLastError();
            // What did get stored counts as loaded; the rest stays in the window as typed.
            loaded_ = LoadForm(ReadSetting);
            FrameMessageBox(L"The setting " + name + L" could not be stored (error " + std::to_wstring(error) +
                            L"). KestrovaSettings needs administrator rights, and the settings key must exist.");
            ShowWhetherChanged();
            return false;
        }
    }
    // The window now shows what is stored, as if it had just been opened on it: typed secrets
    // become "Stored", and the next change is measured against this.
    loaded_ = LoadForm(ReadSetting);
    ShowForm(loaded_);
    ShowWhetherChanged();
    return true;
}

void CKestrovaSettingsDlg::OnOK() {
    if (!storeProblem_.empty() || !Apply()) return;
    if (testMail_) testMail_->Cancel();
    CFrameMainDialog::OnOK();
}

void CKestrovaSettingsDlg::OnCancel() {
    // Cancel, Esc and the close box alike: typed changes are thrown away only when the person says so.
    if (storeProblem_.empty() && HasChanges() &&
        !FrameAsk(L"Your changes are not saved. Close the window and discard them?")) {
        return;
    }
    if (testMail_) testMail_->Cancel();
    CFrameMainDialog::OnCancel();
}

void CKestrovaSettingsDlg::SignInAsUser() {
    const SettingsForm form = ReadForm();
    if (form.provider == Provider::Microsoft365 && form.tenant.empty()) {
        FrameMessageBox(L"Tenant ID: enter the directory (tenant) ID first.");
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_TENANT)), TRUE);
        return;
    }
    if (form.clientId.empty()) {
        FrameMessageBox(L"Client ID: enter the application (client) ID first.");
        FocusField(Field::ClientId);
        return;
    }
    const bool secretTyped = !form.clientSecret.typed.empty() && !form.clientSecret.clear;
    CSignInDlg dialog(SignInRequestFor(form, ReadSetting), secretTyped, SignInWaysFor(form));
    if (dialog.DoModal(hwnd_) != IDOK) return;
    // The sign-in stored its values: the fields it wrote are read back from the store, so the window
    // shows them as stored and Save leaves them be.
    SettingsForm now = ReadForm();
    TakeStoredValues(dialog.Written(), LoadForm(ReadSetting), loaded_, now);
    ShowForm(now);
    const std::wstring& account = dialog.Account();
    ShowResult((account.empty() ? std::wstring(L"Signed in (the provider did not name the account).")
                                : L"Signed in as " + account + L".") +
               L" The refresh token is stored; send the test mail to check the sign-in.");
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SEND_TEST)), TRUE);
}

void CKestrovaSettingsDlg::SendTestMail() {
    if (testMail_) return;
    const SettingsForm form = ReadForm();
    std::wstring to = GetItemText(IDC_TEST_TO);
    if (to.empty()) to = form.sender;
    if (!LooksLikeAddress(to)) {
        FrameMessageBox(L"Test mail to: enter an e-mail address with \"@\" and \".\".");
        FocusField(Field::TestAddress);
        return;
    }
    if (IsFaxGatewayAddress(to) &&
        !FrameAsk(L"This address is at the fax gateway: the test mail goes out as a fax, which costs a fax. "
                  L"Send it all the same?")) {
        return;
    }
    auto outcome = std::make_shared<SendOutcome>();
    testMail_ = BackgroundTask::Start(hwnd_, [outcome, job = MakeTestMail(form, to, ReadSetting)](BackgroundTask&) {
        *outcome = kestrova::SendTestMail(job);
    });
    if (!testMail_) {
        ShowResult(L"Not sent: the test could not be started (error " + std::to_wstring(GetLastError()) + L").");
        return;
    }
    testOutcome_ = outcome;
    testTo_ = to;
    ShowResult(L"Sending the test mail to " + to + L"...");
    EnableWindow(GetDlgItem(IDC_STOP_TEST), TRUE);
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_STOP_TEST)), TRUE);
    EnableWindow(GetDlgItem(IDC_SEND_TEST), FALSE);
}

// The window lets go of the attempt at once; the attempt itself ends within the mail layer's limits
// in the background and nobody reads its outcome.
void CKestrovaSettingsDlg::StopTestMail() {
    if (!testMail_) return;
    testMail_->Cancel();
    testMail_.reset();
    testOutcome_.reset();
    ShowResult(L"Stopped: the test mail was not sent.");
    EnableWindow(GetDlgItem(IDC_SEND_TEST), TRUE);
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SEND_TEST)), TRUE);
    EnableWindow(GetDlgItem(IDC_STOP_TEST), FALSE);
}

void CKestrovaSettingsDlg::ShowResult(const std::wstring& lines) {
    // Each line passes the one line filter; the result's own line breaks stay.
    std::wstring shown;
    size_t start = 0;
    for (;;) {
        const size_t end = lines.find(L"\r\n", start);
        shown += FilterLineText(lines.substr(start, end - start));
        if (end == std::wstring::npos) break;
        shown += L"\r\n";
        start = end + 2;
    }
    SetItemText(IDC_TEST_RESULT, shown);
}

void CKestrovaSettingsDlg::TestMailEnded() {
    std::shared_ptr<BackgroundTask> task = std::move(testMail_);
    std::shared_ptr<SendOutcome> outcome = std::move(testOutcome_);
    task->Join();
    std::wstring text;
    for (const std::wstring& line : WindowOutcomeLines(*outcome, testTo_)) text += (text.empty() ? L"" : L"\r\n") + line;
    ShowResult(text);
    if (outcome->newRefreshToken) {
        // Stored by the attempt: the one typed here, if any, may already be retired.
        loaded_.refreshToken.stored = true;
        filling_ = true;
        SetItemText(IDC_REFRESH, L"");
        filling_ = false;
        ShowSecretStates();
        EnableFields();
    }
    EnableWindow(GetDlgItem(IDC_SEND_TEST), TRUE);
    if (GetFocus() == GetDlgItem(IDC_STOP_TEST)) {
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_SEND_TEST)), TRUE);
    }
    EnableWindow(GetDlgItem(IDC_STOP_TEST), FALSE);
}

bool CKestrovaSettingsDlg::OnMessage(UINT msg, WPARAM, LPARAM lParam, INT_PTR& result) {
    if (msg == WM_STORE_PROBLEM) {
        FrameMessageBox(storeProblem_);
        result = TRUE;
        return true;
    }
    if (msg != WM_TASK_ENDED) return false;
    if (testMail_ && testMail_->Id() == lParam) TestMailEnded();
    result = TRUE;
    return true;
}

}  // namespace kestrova

namespace {

// "/test ADDRESS" and "/signin device|browser ADDRESS" (or with "-"), the command-line forms.
bool IsSwitch(const wchar_t* argument, const wchar_t* name) {
    return (argument[0] == L'/' || argument[0] == L'-') && _wcsicmp(argument + 1, name) == 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        // Before any thread: the test mail and the sign-in may use libcurl at once.
        const kestrova::CurlProgramSetup curl;
        int count = 0;
        const kestrova::unique_hlocal argumentsMemory(CommandLineToArgvW(GetCommandLineW(), &count));
        wchar_t** arguments = static_cast<wchar_t**>(argumentsMemory.get());
        if (arguments && count >= 2 && IsSwitch(arguments[1], L"test")) {
            return kestrova::RunTestFromConsole(count >= 3 ? arguments[2] : L"");
        }
        if (arguments && count >= 2 && IsSwitch(arguments[1], L"signin")) {
            return kestrova::RunSignInFromConsole(count >= 3 ? arguments[2] : L"", count == 4 ? arguments[3] : L"");
        }
        return kestrova::CKestrovaSettingsApp().Run();
    } catch (...) {
        return 1;
    }
}
