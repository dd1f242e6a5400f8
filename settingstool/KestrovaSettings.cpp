#include "KestrovaSettings.h"

#include "assistive_names.h"
#include "curl_handles.h"
#include "failure_words.h"
#include "handles.h"
#include "last_fax.h"
#include "line_filter.h"
#include "proxy.h"
#include "resource.h"
#include "settings.h"
#include "settings_values.h"
#include "settings_file.h"
#include "signin_dialog.h"
#include "token_source.h"
#include "text.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace kestrova {

namespace {

// Combo box entries, in the order of the enums they stand for.
constexpr const wchar_t* kProviderNames[] = {L"Microsoft 365", L"Google", L"Another server"};
constexpr const wchar_t* kConnectionNames[] = {L"Plain SMTP, no TLS", L"STARTTLS, TLS required",
                                               L"TLS from the first byte (SMTPS)"};
constexpr const wchar_t* kSignInNames[] = {L"None", L"Password", L"OAuth, app-only (client ID and secret)",
                                           L"OAuth as a user (refresh token)"};
constexpr const wchar_t* kProxyNames[] = {L"The system's proxy", L"None (direct)", L"This proxy:"};

const wchar_t* MailWayName(MailWay way) {
    switch (way) {
    case MailWay::Smtp: return L"SMTP (the mail server above)";
    case MailWay::Graph: return L"Microsoft Graph";
    case MailWay::Gmail: return L"Gmail API";
    case MailWay::Unknown: break;
    }
    return L"";
}

int FieldControl(Field field) {
    switch (field) {
    case Field::Tenant: return IDC_TENANT;
    case Field::Server: return IDC_SERVER;
    case Field::Port: return IDC_PORT;
    case Field::MailWay: return IDC_MAIL_WAY;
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
    case Field::Proxy: return IDC_PROXY_ADDRESS;
    case Field::ProxyUser: return IDC_PROXY_USER;
    case Field::ProxyPassword: return IDC_PROXY_PASSWORD;
    case Field::Connection: return IDC_CONNECTION;
    }
    return IDC_SERVER;
}

// Emptied first, because ShowForm fills the connection list again on each call and the entries
// would otherwise pile up. The entries' indexes are used as enum values, which holds only while
// the list keeps them in the order they were added.
void FillCombo(HWND combo, std::initializer_list<const wchar_t*> names) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const wchar_t* name : names) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
}

// Posted at start when nothing can be stored, so that the message comes over the window, not before it.
constexpr UINT WM_STORE_PROBLEM = WM_APP + 20;

// What the mail layer and the log say to do after an ended sign-in names this program; inside it,
// the words name the button that does it.
constexpr const wchar_t* kSignInAgainElsewhere = L"sign in again in KestrovaSettings";
constexpr const wchar_t* kSignInAgainHere = L"sign in again with \"Sign in...\" on the page Sign-in";

bool PointAtSignInButton(std::wstring& text) {
    bool pointed = false;
    for (size_t at = text.find(kSignInAgainElsewhere); at != std::wstring::npos;
         at = text.find(kSignInAgainElsewhere, at + std::wcslen(kSignInAgainHere))) {
        text.replace(at, std::wcslen(kSignInAgainElsewhere), kSignInAgainHere);
        pointed = true;
    }
    return pointed;
}

// Gives CB_ERR (-1) when nothing is chosen, so the result needs a range check before it is cast to
// an enum.
int ComboChoice(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
void SetComboChoice(HWND combo, int index) { SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

}  // namespace

CKestrovaSettingsDlg::CKestrovaSettingsDlg()
    : CFrameMainDialog(IDD_KESTROVASETTINGS_DIALOG),
      serverPage_(IDD_SETTINGS_SERVER_PAGE, *this),
      signInPage_(IDD_SETTINGS_SIGNIN_PAGE, *this),
      filesPage_(IDD_SETTINGS_FILES_PAGE, *this),
      proxyPage_(IDD_SETTINGS_PROXY_PAGE, *this) {}

// OnOK and OnCancel cancel the task but keep the pointer, so Cancel can come a second time here
// and must bear that.
CKestrovaSettingsDlg::~CKestrovaSettingsDlg() {
    if (testMail_) testMail_->Cancel();
}

bool CSettingsPage::OnCommand(WORD id, WORD code, HWND control) { return window_.OnCommand(id, code, control); }

HWND CKestrovaSettingsDlg::Control(int id) const {
    if (HWND own = GetDlgItem(id)) return own;
    for (const CSettingsPage* page : {&serverPage_, &signInPage_, &filesPage_, &proxyPage_}) {
        if (HWND control = page->GetDlgItem(id)) return control;
    }
    return nullptr;
}

std::wstring CKestrovaSettingsDlg::FieldText(int id) const { return WindowText(Control(id)); }
void CKestrovaSettingsDlg::SetFieldText(int id, const std::wstring& text) { SetWindowTextW(Control(id), text.c_str()); }
bool CKestrovaSettingsDlg::IsTicked(int id) const { return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
void CKestrovaSettingsDlg::Tick(int id, bool ticked) {
    SendMessageW(Control(id), BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
}

BOOL CKestrovaSettingsDlg::OnInitDialog() {
    CFrameMainDialog::OnInitDialog();
    HWND tab = Control(IDC_PAGES);
    pages_.Create(tab, {{&serverPage_, L"Mail server"}, {&signInPage_, L"Sign-in"}, {&filesPage_, L"Mail and files"},
                        {&proxyPage_, L"Proxy"}});
    // On a screen too small for it (a small work area, a large scale) the window is as tall as the
    // work area, and the pages scroll: the test mail and the buttons stay in view.
    if (FitHeightToWorkArea(hwnd_, tab)) pages_.Layout();

    // Assistive tools would call a combo box by its current choice, and the three "Clear" boxes and
    // the three "Browse..." buttons each by the same word.
    for (int combo : {IDC_PROVIDER, IDC_CONNECTION, IDC_MAIL_WAY, IDC_SIGNIN, IDC_PROXY}) {
        NameForAssistiveTools(Control(combo), LabelBefore(Control(combo)));
    }
    NameForAssistiveTools(Control(IDC_PASSWORD_CLEAR), L"Clear the stored password");
    NameForAssistiveTools(Control(IDC_SECRET_CLEAR), L"Clear the stored client secret");
    NameForAssistiveTools(Control(IDC_REFRESH_CLEAR), L"Clear the stored refresh token");
    NameForAssistiveTools(Control(IDC_PROXY_PASSWORD_CLEAR), L"Clear the stored proxy password");
    NameForAssistiveTools(Control(IDC_PROXY_ADDRESS), L"Proxy address");
    NameForAssistiveTools(Control(IDC_CAFILE_BROWSE), L"Browse for the CA file");
    NameForAssistiveTools(Control(IDC_CSV_BROWSE), L"Browse for the address book");
    NameForAssistiveTools(Control(IDC_LOG_BROWSE), L"Browse for the mail log");
    MakeAnnouncedText(Control(IDC_TEST_RESULT), L"Test mail result");

    FillCombo(Control(IDC_PROVIDER), {kProviderNames[0], kProviderNames[1], kProviderNames[2]});
    FillCombo(Control(IDC_SIGNIN), {kSignInNames[0], kSignInNames[1], kSignInNames[2], kSignInNames[3]});
    FillCombo(Control(IDC_PROXY), {kProxyNames[0], kProxyNames[1], kProxyNames[2]});
    loaded_ = LoadFormInForce();
    ShowForm(loaded_);
    ShowTestAddress(loaded_.sender);
    // Said at once: a stored API address that is not the API's own (the mail and the token go there),
    // the fields an administrator's policy sets (shown, never changed here), and that a desktop whose
    // settings came from another (KestrovaSettings /import) signs in once itself.
    std::wstring openingNote;
    auto addNote = [&openingNote](const std::wstring& line) {
        if (!line.empty()) openingNote += (openingNote.empty() ? L"" : L"\r\n") + line;
    };
    addNote(ApiAddressNote(loaded_));
    addNote(PolicyNote(loaded_));
    if (loaded_.signIn == SignInKind::OAuthUser && !loaded_.refreshToken.stored) {
        addNote(L"Sign in once: this computer signs in to the mail as a user and has no refresh token yet. Press "
                L"\"Sign in...\" on the page Sign-in.");
    }
    if (!openingNote.empty()) ShowResult(openingNote);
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
        EnableWindow(Control(IDOK), FALSE);
        EnableWindow(Control(IDC_APPLY), FALSE);
        SetFieldText(IDCANCEL, L"Close");
        ShowResult(storeProblem_);
        PostMessageW(hwnd_, WM_STORE_PROBLEM, 0, 0);
    } else if (!loaded_.log.empty()) {
        // Whoever opens the window after a "Mail not sent!!" reads first why, and what to do.
        if (const auto fax = ReadLastFailedFax(loaded_.log)) {
            std::wstring text = openingNote;
            for (const std::wstring& line : LastFailedFaxLines(*fax)) text += (text.empty() ? L"" : L"\r\n") + line;
            // The focus goes where the note points (the dialog manager leaves it there: FALSE).
            if (PointAtSignInButton(text) && FocusSignInButton()) {
                ShowResult(text);
                return FALSE;
            }
            ShowResult(text);
        }
    }
    return TRUE;
}

bool CKestrovaSettingsDlg::FocusSignInButton() {
    HWND button = Control(IDC_SIGNIN_BUTTON);
    if (!IsWindowEnabled(button)) return false;
    pages_.ShowPageOf(button);
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
    return true;
}

void CKestrovaSettingsDlg::ShowTestAddress(const std::wstring& address) {
    filling_ = true;
    SetFieldText(IDC_TEST_TO, address);
    filling_ = false;
}

void CKestrovaSettingsDlg::ShowSecretStates() {
    const SettingsForm form = ReadForm();
    SetFieldText(IDC_PASSWORD_STATE, SecretStateText(form.password));
    // The publisher's own Google client has its secret built in, never stored.
    const bool builtIn = form.clientSecret.typed.empty() && !form.clientSecret.stored &&
                         !ClientSecretFor(form.tokenUrl, form.clientId, L"").empty();
    SetFieldText(IDC_SECRET_STATE, builtIn ? L"Built in" : SecretStateText(form.clientSecret));
    SetFieldText(IDC_REFRESH_STATE, SecretStateText(form.refreshToken));
    SetFieldText(IDC_PROXY_PASSWORD_STATE, SecretStateText(form.proxyPassword));
}

void CKestrovaSettingsDlg::ShowForm(const SettingsForm& form) {
    filling_ = true;
    shownProvider_ = form.provider;
    shownSignIn_ = form.signIn;
    SetComboChoice(Control(IDC_PROVIDER), static_cast<int>(form.provider));
    SetFieldText(IDC_TENANT, form.tenant);
    SetFieldText(IDC_SERVER, form.server);
    SetFieldText(IDC_PORT, form.port);
    HWND connection = Control(IDC_CONNECTION);
    FillCombo(connection, {kConnectionNames[0], kConnectionNames[1], kConnectionNames[2]});
    if (form.connection == Connection::AsStored) {
        // A stored form the window has no choice for: shown as it is, kept unless another is chosen.
        const std::wstring asStored = L"As stored: \"" + FilterLineText(form.connectionAsStored) + L"\"";
        SendMessageW(connection, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(asStored.c_str()));
    }
    SetComboChoice(connection, static_cast<int>(form.connection));
    ShowMailWays(form);
    SetFieldText(IDC_API_URL, form.mailApiUrl);
    SetFieldText(IDC_CAFILE, form.caFile);
    SetComboChoice(Control(IDC_SIGNIN), static_cast<int>(form.signIn));
    SetFieldText(IDC_USER, form.user);
    SetFieldText(IDC_TOKENURL, form.tokenUrl);
    SetFieldText(IDC_CLIENTID, form.clientId);
    SetFieldText(IDC_SCOPE, form.scope);
    ShowSecretFields(form);
    SetFieldText(IDC_SENDER, form.sender);
    SetFieldText(IDC_CSV, form.csv);
    SetFieldText(IDC_LOG, form.log);
    SetComboChoice(Control(IDC_PROXY), static_cast<int>(form.proxy));
    SetFieldText(IDC_PROXY_ADDRESS, form.proxyAddress);
    SetFieldText(IDC_PROXY_USER, form.proxyUser);
    SetFieldText(IDC_PROXY_PASSWORD, form.proxyPassword.typed);
    Tick(IDC_PROXY_PASSWORD_CLEAR, form.proxyPassword.clear);
    filling_ = false;
    if (IsWindowVisible(proxyPage_.GetSafeHwnd())) ShowProxyChoice();
    ShowSecretStates();
    EnableFields();
    ShowWhetherChanged();
}

// The provider's ways, and a stored one the window does not offer for it as it is, kept unless
// another is chosen.
void CKestrovaSettingsDlg::ShowMailWays(const SettingsForm& form) {
    HWND list = Control(IDC_MAIL_WAY);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    shownMailWays_ = MailWayChoices(form);
    shownMailApi_ = form.mailApi;
    int chosen = -1;
    for (size_t i = 0; i < shownMailWays_.size(); ++i) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(MailWayName(shownMailWays_[i])));
        if (MailWayIsAChoice(form) && form.mailApi.way() == shownMailWays_[i]) chosen = static_cast<int>(i);
    }
    if (chosen < 0) {
        const std::wstring asStored = L"As stored: \"" + FilterLineText(form.mailApi.text()) + L"\"";
        chosen = static_cast<int>(SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(asStored.c_str())));
    }
    SetComboChoice(list, chosen);
}

SettingsForm CKestrovaSettingsDlg::ReadForm() const {
    // What the window does not hold (whether a secret is stored, a kept SSL_starttls) comes from
    // the form it was filled with.
    SettingsForm form = loaded_;
    const int provider = ComboChoice(Control(IDC_PROVIDER));
    form.provider = provider >= 0 && provider <= 2 ? static_cast<Provider>(provider) : Provider::Other;
    form.tenant = FieldText(IDC_TENANT);
    form.server = FieldText(IDC_SERVER);
    form.port = FieldText(IDC_PORT);
    const int connection = ComboChoice(Control(IDC_CONNECTION));
    form.connection = connection >= 0 && connection <= 3 ? static_cast<Connection>(connection) : loaded_.connection;
    // A way of the list, or the stored value the list shows as it is.
    const int way = ComboChoice(Control(IDC_MAIL_WAY));
    if (way >= 0 && static_cast<size_t>(way) < shownMailWays_.size()) form.mailApi = MailApiFor(shownMailWays_[way], loaded_);
    form.mailApiUrl = FieldText(IDC_API_URL);
    form.caFile = FieldText(IDC_CAFILE);
    const int signIn = ComboChoice(Control(IDC_SIGNIN));
    form.signIn = signIn >= 0 && signIn <= 3 ? static_cast<SignInKind>(signIn) : loaded_.signIn;
    // Addresses are often pasted with a blank or a line end around them.
    form.user = TrimmedText(FieldText(IDC_USER));
    form.password.typed = FieldText(IDC_PASSWORD);
    form.password.clear = IsTicked(IDC_PASSWORD_CLEAR);
    form.tokenUrl = FieldText(IDC_TOKENURL);
    form.clientId = FieldText(IDC_CLIENTID);
    form.clientSecret.typed = FieldText(IDC_SECRET);
    form.clientSecret.clear = IsTicked(IDC_SECRET_CLEAR);
    form.scope = FieldText(IDC_SCOPE);
    form.refreshToken.typed = FieldText(IDC_REFRESH);
    form.refreshToken.clear = IsTicked(IDC_REFRESH_CLEAR);
    form.sender = TrimmedText(FieldText(IDC_SENDER));
    form.csv = FieldText(IDC_CSV);
    form.log = FieldText(IDC_LOG);
    const int proxy = ComboChoice(Control(IDC_PROXY));
    form.proxy = proxy >= 0 && proxy <= 2 ? static_cast<ProxyKind>(proxy) : loaded_.proxy;
    form.proxyAddress = TrimmedText(FieldText(IDC_PROXY_ADDRESS));
    form.proxyUser = TrimmedText(FieldText(IDC_PROXY_USER));
    form.proxyPassword.typed = FieldText(IDC_PROXY_PASSWORD);
    form.proxyPassword.clear = IsTicked(IDC_PROXY_PASSWORD_CLEAR);
    return form;
}

// Fields that mean nothing for the chosen provider and sign-in are greyed, never emptied. Their
// labels go grey with them, which also turns off the labels' access keys (the dialog manager would
// otherwise carry the key on to the next field that takes input); a secret's "Clear" is usable
// wherever something is stored, also beside a grey field.
void CKestrovaSettingsDlg::EnableFields() {
    const int provider = ComboChoice(Control(IDC_PROVIDER));
    const int signIn = ComboChoice(Control(IDC_SIGNIN));
    const bool any = signIn > static_cast<int>(SignInKind::None);
    const bool password = signIn == static_cast<int>(SignInKind::Password);
    const bool oauth = signIn >= static_cast<int>(SignInKind::OAuthAppOnly);
    const bool user = signIn == static_cast<int>(SignInKind::OAuthUser);
    // Through an API the mail server is not used.
    const SettingsForm form = ReadForm();
    const MailWay way = form.mailApi.way();
    const bool smtp = way == MailWay::Unknown || way == MailWay::Smtp;
    const struct {
        int field, label;
        bool enabled;
        int clear;
        bool stored;
    } fields[] = {
        {IDC_TENANT, IDC_TENANT_LABEL, provider == static_cast<int>(Provider::Microsoft365), 0, false},
        {IDC_SERVER, IDC_SERVER_LABEL, smtp, 0, false},
        {IDC_PORT, IDC_PORT_LABEL, smtp, 0, false},
        {IDC_CONNECTION, IDC_CONNECTION_LABEL, smtp, 0, false},
        {IDC_API_URL, IDC_API_URL_LABEL, !smtp, 0, false},
        {IDC_USER, IDC_USER_LABEL, any, 0, false},
        {IDC_PASSWORD, IDC_PASSWORD_LABEL, password, IDC_PASSWORD_CLEAR, loaded_.password.stored},
        {IDC_TOKENURL, IDC_TOKENURL_LABEL, oauth, 0, false},
        {IDC_CLIENTID, IDC_CLIENTID_LABEL, oauth, 0, false},
        {IDC_SECRET, IDC_SECRET_LABEL, oauth, IDC_SECRET_CLEAR, loaded_.clientSecret.stored},
        {IDC_SCOPE, IDC_SCOPE_LABEL, oauth, 0, false},
        {IDC_REFRESH, IDC_REFRESH_LABEL, user, IDC_REFRESH_CLEAR, loaded_.refreshToken.stored},
        // The system's proxy may ask for a sign-in too; without a proxy there is none.
        {IDC_PROXY_ADDRESS, 0, form.proxy == ProxyKind::ThisOne, 0, false},
        {IDC_PROXY_USER, IDC_PROXY_USER_LABEL, form.proxy != ProxyKind::Direct, 0, false},
        {IDC_PROXY_PASSWORD, IDC_PROXY_PASSWORD_LABEL, form.proxy != ProxyKind::Direct, IDC_PROXY_PASSWORD_CLEAR,
         loaded_.proxyPassword.stored},
    };
    for (const auto& f : fields) {
        EnableWindow(Control(f.field), f.enabled);
        if (f.label) EnableWindow(Control(f.label), f.enabled);
        // A stored secret can be cleared whatever the sign-in: one that nothing uses any more should
        // not have to stay readable in the store.
        if (f.clear) EnableWindow(Control(f.clear), f.stored);
    }
    EnableWindow(Control(IDC_SIGNIN_BUTTON), user);
    ShowPolicyFields();
}

// A field a policy sets shows the policy's value and cannot be changed: a text stays read-only
// (Tab still reaches it, so it can be read and copied), a list is greyed. The provider's list goes
// grey too when a value it would fill in is set by policy.
void CKestrovaSettingsDlg::ShowPolicyFields() {
    static const struct {
        const wchar_t* name;
        int fields[2];
    } kFieldsOf[] = {
        {setting::kServerAddress, {IDC_SERVER, 0}},  {setting::kPort, {IDC_PORT, 0}},
        {setting::kSslStartTls, {IDC_CONNECTION, 0}}, {setting::kAuth, {IDC_SIGNIN, 0}},
        {setting::kSender, {IDC_SENDER, 0}},          {setting::kUser, {IDC_USER, 0}},
        {setting::kMailApi, {IDC_MAIL_WAY, 0}},       {setting::kMailApiUrl, {IDC_API_URL, 0}},
        {setting::kOAuthTokenUrl, {IDC_TOKENURL, IDC_TENANT}}, {setting::kOAuthClientId, {IDC_CLIENTID, 0}},
        {setting::kOAuthScope, {IDC_SCOPE, 0}},       {setting::kProxy, {IDC_PROXY, IDC_PROXY_ADDRESS}},
        {setting::kProxyUser, {IDC_PROXY_USER, 0}},
    };
    const std::vector<std::wstring>& byPolicy = loaded_.byPolicy;
    auto set = [&](const wchar_t* name) { return std::find(byPolicy.begin(), byPolicy.end(), name) != byPolicy.end(); };
    for (const auto& entry : kFieldsOf) {
        if (!set(entry.name)) continue;
        for (int id : entry.fields) {
            if (!id) continue;
            HWND field = Control(id);
            wchar_t kind[16] = L"";
            GetClassNameW(field, kind, 16);
            if (lstrcmpiW(kind, L"Edit") == 0) {
                SendMessageW(field, EM_SETREADONLY, TRUE, 0);
            } else {
                EnableWindow(field, FALSE);
            }
        }
    }
    for (const wchar_t* name : {setting::kServerAddress, setting::kOAuthTokenUrl, setting::kOAuthClientId,
                                setting::kOAuthScope, setting::kMailApi, setting::kMailApiUrl, setting::kSslStartTls,
                                setting::kPort}) {
        if (set(name)) EnableWindow(Control(IDC_PROVIDER), FALSE);
    }
}

bool CKestrovaSettingsDlg::OnCommand(WORD id, WORD code, HWND control) {
    if (filling_) return false;
    const bool handled = OnFormCommand(id, code, control);
    const bool clearBox = id == IDC_PASSWORD_CLEAR || id == IDC_SECRET_CLEAR || id == IDC_REFRESH_CLEAR ||
                          id == IDC_PROXY_PASSWORD_CLEAR;
    const bool secret = id == IDC_PASSWORD || id == IDC_SECRET || id == IDC_REFRESH || id == IDC_PROXY_PASSWORD;
    if ((code == EN_CHANGE && secret) || (code == BN_CLICKED && clearBox)) ShowSecretStates();
    if (code == EN_CHANGE || code == CBN_SELCHANGE || (code == BN_CLICKED && clearBox)) ShowWhetherChanged();
    return handled;
}

bool CKestrovaSettingsDlg::OnFormCommand(WORD id, WORD code, HWND control) {
    if (id == IDC_PROVIDER && code == CBN_SELCHANGE) {
        SettingsForm form = ReadForm();
        const Provider chosen = form.provider;
        form.provider = shownProvider_;
        const SignInKind left = shownSignIn_;
        const std::wstring emptied = ApplyProvider(form, chosen);
        ShowForm(form);
        if (!emptied.empty()) ShowResult(emptied);
        OfferToClearSecretsLeft(left);
        return true;
    }
    if ((id == IDC_SIGNIN || id == IDC_MAIL_WAY) && code == CBN_SELCHANGE) {
        // The scope of the table follows both the sign-in and the way the mail leaves; the API's
        // address belongs to the way it was given for.
        SettingsForm form = ReadForm();
        const std::wstring chosen = form.mailApi.text();
        form.mailApi = shownMailApi_;
        const std::wstring emptied = ApplyMailWay(form, chosen);
        shownMailApi_ = form.mailApi;
        filling_ = true;
        SetFieldText(IDC_SCOPE, form.scope);
        SetFieldText(IDC_API_URL, form.mailApiUrl);
        filling_ = false;
        EnableFields();
        if (!emptied.empty()) {
            ShowResult(emptied);
        } else if (const std::wstring note = ApiAddressNote(form); id == IDC_MAIL_WAY && !note.empty()) {
            ShowResult(note);
        }
        if (id == IDC_SIGNIN) OfferToClearSecretsLeft(shownSignIn_);
        return true;
    }
    if (id == IDC_TENANT && code == EN_CHANGE) {
        if (ComboChoice(Control(IDC_PROVIDER)) == static_cast<int>(Provider::Microsoft365)) {
            filling_ = true;
            SetFieldText(IDC_TOKENURL, TokenUrlFor(ReadForm()));
            filling_ = false;
        }
        return true;
    }
    const bool secretField = id == IDC_PASSWORD || id == IDC_SECRET || id == IDC_REFRESH || id == IDC_PROXY_PASSWORD;
    if (secretField && code == EN_CHANGE) {
        // Typing replaces the stored value: a "Clear" ticked before (a provider change ticks it) no
        // longer holds, or the typed secret would be thrown away.
        const int clear = id == IDC_PASSWORD   ? IDC_PASSWORD_CLEAR
                          : id == IDC_SECRET   ? IDC_SECRET_CLEAR
                          : id == IDC_REFRESH  ? IDC_REFRESH_CLEAR
                                               : IDC_PROXY_PASSWORD_CLEAR;
        if (!FieldText(id).empty()) Tick(clear, false);
        return true;
    }
    if (id == IDC_PROXY && code == CBN_SELCHANGE) {
        ShowProxyChoice();
        EnableFields();
        return true;
    }
    if (id == IDC_SENDER && code == EN_CHANGE) {
        // The test mail goes to the sender's own mailbox until the person names another address.
        if (!testAddressTyped_) ShowTestAddress(FieldText(IDC_SENDER));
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
        case IDC_CAFILE_BROWSE: Browse(IDC_CAFILE); return true;
        case IDC_CSV_BROWSE: Browse(IDC_CSV); return true;
        case IDC_LOG_BROWSE: Browse(IDC_LOG); return true;
        }
    }
    return CFrameMainDialog::OnCommand(id, code, control);
}

// Secret fields hold only what the person types and whether "Clear" is ticked; the stored value never
// comes here.
void CKestrovaSettingsDlg::ShowSecretFields(const SettingsForm& form) {
    SetFieldText(IDC_PASSWORD, form.password.typed);
    SetFieldText(IDC_SECRET, form.clientSecret.typed);
    SetFieldText(IDC_REFRESH, form.refreshToken.typed);
    Tick(IDC_PASSWORD_CLEAR, form.password.clear);
    Tick(IDC_SECRET_CLEAR, form.clientSecret.clear);
    Tick(IDC_REFRESH_CLEAR, form.refreshToken.clear);
}

void CKestrovaSettingsDlg::OfferToClearSecretsLeft(SignInKind left) {
    SettingsForm form = ReadForm();
    shownSignIn_ = form.signIn;
    const std::vector<Field> secrets = SecretsLeftBehind(form, left);
    if (secrets.empty() || !FrameAsk(ClearSecretsQuestion(secrets))) return;
    ClearSecrets(form, secrets);
    filling_ = true;
    ShowSecretFields(form);
    filling_ = false;
    ShowSecretStates();
    EnableFields();
    ShowWhetherChanged();
}

void CKestrovaSettingsDlg::FocusField(Field field) {
    HWND control = Control(FieldControl(field));
    pages_.ShowPageOf(control);
    if (IsWindowVisible(proxyPage_.GetSafeHwnd())) ShowProxyChoice();
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

// The file dialogs start in the folder of the field's value, with its file name. The CA file must
// exist; an address book may be a new one; the mail log is a file to write.
void CKestrovaSettingsDlg::Browse(int field) {
    struct Kind {
        int field;
        const wchar_t* title;
        const wchar_t* filter;  // pairs of a name and its patterns, each NUL-terminated
        const wchar_t* extension;
        bool save;
        DWORD flags;
    };
    static const Kind kKinds[] = {
        {IDC_CAFILE, L"CA file", L"Certificates (*.pem, *.crt, *.cer)\0*.pem;*.crt;*.cer\0All files\0*.*\0", L"pem",
         false, OFN_FILEMUSTEXIST},
        {IDC_CSV, L"Address book", L"Address books (*.csv)\0*.csv\0All files\0*.*\0", L"csv", false, 0},
        {IDC_LOG, L"Mail log", L"Logs (*.log, *.txt)\0*.log;*.txt\0All files\0*.*\0", L"log", true, 0},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds) {
        if (k.field == field) kind = &k;
    }
    if (!kind) return;
    const std::wstring current = FieldText(field);
    const size_t slash = current.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : current.substr(0, slash);
    const std::wstring name = slash == std::wstring::npos ? current : current.substr(slash + 1);
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // "C:" alone is the drive's current folder
    const DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(folder.c_str());
    const bool folderExists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    std::vector<wchar_t> file(32768, L'\0');
    if (folderExists && name.size() < file.size()) std::copy(name.begin(), name.end(), file.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFilter = kind->filter;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = folderExists ? folder.c_str() : nullptr;
    dialog.lpstrTitle = kind->title;
    dialog.lpstrDefExt = kind->extension;
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | kind->flags;
    const BOOL chosen = kind->save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (chosen) SetFieldText(field, file.data());
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(field)), TRUE);
}

bool CKestrovaSettingsDlg::OnNotify(int, NMHDR* header) {
    if (!pages_.OnNotify(*header)) return false;
    if (IsWindowVisible(proxyPage_.GetSafeHwnd())) ShowProxyChoice();
    SetMsgResult(0);
    return true;
}

void CKestrovaSettingsDlg::ShowProxyChoice() {
    const int choice = ComboChoice(Control(IDC_PROXY));
    const bool named = choice == static_cast<int>(ProxyKind::ThisOne);
    filling_ = true;
    if (!named && !FieldText(IDC_PROXY_ADDRESS).empty()) {
        hiddenProxyAddress_ = FieldText(IDC_PROXY_ADDRESS);
        SetFieldText(IDC_PROXY_ADDRESS, L"");
    } else if (named && FieldText(IDC_PROXY_ADDRESS).empty()) {
        SetFieldText(IDC_PROXY_ADDRESS, hiddenProxyAddress_);
    }
    filling_ = false;
    std::wstring line;
    if (choice == static_cast<int>(ProxyKind::System)) {
        line = L"The system's proxy now: " + FilterLineText(WideFromUtf8(SystemProxyNow())) +
               L".\r\nA proxy user and password go only to a proxy named under \"This proxy:\".";
    } else if (named) {
        line = L"Every request goes through this proxy; its user and password go to it alone.";
    } else {
        line = L"Every request goes directly, without a proxy.";
    }
    SetFieldText(IDC_PROXY_SYSTEM_NOW, line);
}

bool CKestrovaSettingsDlg::PreTranslateMessage(const MSG& msg) {
    return pages_.PreTranslateMessage(msg) || CFrameMainDialog::PreTranslateMessage(msg);
}

bool CKestrovaSettingsDlg::HasChanges() const { return !ChangedValues(loaded_, ReadForm()).empty(); }

void CKestrovaSettingsDlg::ShowWhetherChanged() {
    const bool changed = storeProblem_.empty() && HasChanges();
    HWND apply = Control(IDC_APPLY);
    // A button that goes grey under the focus would leave the keyboard nowhere.
    if (!changed && GetFocus() == apply) SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(IDOK)), TRUE);
    EnableWindow(apply, changed);
}

bool CKestrovaSettingsDlg::MakeMissingFiles(const std::vector<Problem>& problems) {
    for (const Problem& problem : problems) {
        if (problem.folderToMake.empty() && problem.bookToMake.empty()) continue;
        // Yes only makes an empty folder or book, which the person asked for by naming it: Enter makes it.
        if (!FrameAsk(problem.message + L" Make it now?", true)) {
            if (problem.asStored) continue;
            FocusField(problem.field);
            return false;
        }
        DWORD made = ERROR_SUCCESS;
        if (!problem.folderToMake.empty()) {
            made = static_cast<DWORD>(SHCreateDirectoryExW(hwnd_, problem.folderToMake.c_str(), nullptr));
            if (made == ERROR_ALREADY_EXISTS) made = ERROR_SUCCESS;
        }
        if (made == ERROR_SUCCESS && !problem.bookToMake.empty()) {
            // An empty book: the fax prompt shows no entries and saves the first one into it.
            unique_hfile book(CreateFileW(problem.bookToMake.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!book && GetLastError() != ERROR_FILE_EXISTS) made = GetLastError();
        }
        if (made != ERROR_SUCCESS) {
            FrameMessageBox(problem.message + L" It could not be made (error " + std::to_wstring(made) + L").");
            FocusField(problem.field);
            return false;
        }
    }
    return true;
}

bool CKestrovaSettingsDlg::Apply() {
    const SettingsForm now = ReadForm();
    std::vector<Problem> problems = CheckForm(loaded_, now, SystemFileFacts());
    // A folder or an address book the person agrees to have made is no problem, nor a stored one
    // they chose to leave missing; everything else is said at once.
    const auto makeable = [](const Problem& problem) { return !problem.folderToMake.empty() || !problem.bookToMake.empty(); };
    if (!problems.empty() && std::all_of(problems.begin(), problems.end(), makeable)) {
        if (!MakeMissingFiles(problems)) return false;
        problems = CheckForm(loaded_, now, SystemFileFacts());
        problems.erase(std::remove_if(problems.begin(), problems.end(),
                                      [&](const Problem& problem) { return makeable(problem) && problem.asStored; }),
                       problems.end());
    }
    if (!problems.empty()) {
        std::wstring text;
        for (const Problem& problem : problems) text += (text.empty() ? L"" : L"\r\n") + problem.message;
        FrameMessageBox(text);
        FocusField(problems.front().field);
        return false;
    }
    const auto changes = ChangedValues(loaded_, now);
    if (changes.empty()) return true;
    // A refresh token typed here goes with the rest of the changes, together under the store lock
    // or not at all: a job refreshing now then leaves it be rather than storing the old grant's
    // rotated token over it, and no token stands beside another grant's token address.
    const bool signInChanged = std::any_of(changes.begin(), changes.end(), [](const auto& change) {
        return change.first == setting::kOAuthRefreshToken;
    });
    if (signInChanged) {
        SettingValues values;
        for (const auto& [name, value] : changes) values.emplace_back(name.c_str(), value);
        const wchar_t* refused = nullptr;
        if (!StoreTogether(values, {}, &refused)) {
            const DWORD error = GetLastError();
            const std::wstring lockReason = StoreLockReason(error);
            FrameMessageBox(!lockReason.empty()
                                ? L"Nothing was stored: " + lockReason + L"."
                                : L"The setting " + std::wstring(refused ? refused : L"") + L" could not be stored (error " +
                                      std::to_wstring(error) +
                                      L"), so nothing was stored. KestrovaSettings needs administrator rights, and the "
                                      L"settings key must exist.");
            return false;
        }
    } else {
        const SettingWriter write = ThroughTokenSource(WriteSetting);
        for (const auto& [name, value] : changes) {
            if (!write(name.c_str(), value)) {
                const DWORD error = GetLastError();
                // What did get stored counts as loaded; the rest stays in the window as typed.
                loaded_ = LoadFormInForce();
                FrameMessageBox(L"The setting " + name + L" could not be stored (error " + std::to_wstring(error) +
                                L"). KestrovaSettings needs administrator rights, and the settings key must exist.");
                ShowWhetherChanged();
                return false;
            }
        }
    }
    // The window now shows what is stored, as if it had just been opened on it: typed secrets
    // become "Stored", and the next change is measured against this. "OAuth as a user" without a
    // refresh token reads back as app-only until "Sign in..." stores one: the window keeps the choice.
    const bool awaitingSignIn = now.signIn == SignInKind::OAuthUser &&
                                (now.refreshToken.clear || (!now.refreshToken.stored && now.refreshToken.typed.empty()));
    loaded_ = LoadFormInForce();
    if (awaitingSignIn) loaded_.signIn = SignInKind::OAuthUser;
    ShowForm(loaded_);
    ShowWhetherChanged();
    // What the area said before (an old failure, a note on emptied values) spoke of what is now stored.
    ShowResult(SavedNote(loaded_));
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
        FocusField(Field::Tenant);
        return;
    }
    if (form.clientId.empty()) {
        FrameMessageBox(L"Client ID: enter the application (client) ID first.");
        FocusField(Field::ClientId);
        return;
    }
    const bool secretTyped = !form.clientSecret.typed.empty() && !form.clientSecret.clear;
    // The sign-in's requests take the proxy the window shows, read as the job reads it.
    if (const ProxyWay way = FormsProxyWay(form, ReadSettingInForce); way.kind == ProxyWayKind::Refused) {
        FrameMessageBox(ProxyRefusalWords(way.refusal));
        FocusField(Field::Proxy);
        return;
    }
    CSignInDlg dialog(SignInRequestFor(form, ReadSettingInForce), secretTyped, SignInWaysFor(form), signInIssuer_);
    const INT_PTR ended = dialog.DoModal(hwnd_);
    // The issuer typed is there again at the next "Sign in...", whatever became of this one.
    signInIssuer_ = dialog.Issuer();
    if (ended != IDOK) return;
    // The sign-in stored its values: the fields it wrote are read back from the store, so the window
    // shows them as stored and Save leaves them be.
    SettingsForm now = ReadForm();
    TakeStoredValues(dialog.Written(), LoadFormInForce(), loaded_, now);
    ShowForm(now);
    const std::wstring& account = dialog.Account();
    ShowResult((account.empty() ? std::wstring(L"Signed in (the provider did not name the account).")
                                : L"Signed in as " + account + L".") +
               L" The refresh token is stored; send the test mail to check the sign-in.");
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(IDC_SEND_TEST)), TRUE);
}

void CKestrovaSettingsDlg::SendTestMail() {
    if (testMail_) return;
    const SettingsForm form = ReadForm();
    std::wstring to = TrimmedText(FieldText(IDC_TEST_TO));
    if (to.empty()) to = form.sender;
    if (!LooksLikeAddress(to) || !InvisibleCharacterProblem(to).empty() || !AddressLengthProblem(to).empty()) {
        FrameMessageBox(L"Test mail to: " + (!LooksLikeAddress(to) ? L"enter an e-mail address with \"@\" and \".\"."
                                             : !InvisibleCharacterProblem(to).empty() ? InvisibleCharacterProblem(to)
                                                                                      : AddressLengthProblem(to)));
        FocusField(Field::TestAddress);
        return;
    }
    // The test mail goes out from Sender as typed: an invisible character there would go out in
    // MAIL FROM.
    if (!InvisibleCharacterProblem(form.sender).empty()) {
        FrameMessageBox(L"Sender: " + InvisibleCharacterProblem(form.sender));
        FocusField(Field::Sender);
        return;
    }
    if (IsFaxGatewayAddress(to) &&
        !FrameAsk(L"This address is at the fax gateway: the test mail goes out as a fax, which costs a fax. "
                  L"Send it all the same?")) {
        return;
    }
    auto outcome = std::make_shared<SendOutcome>();
    testMail_ = BackgroundTask::Start(hwnd_, [outcome, job = MakeTestMail(form, to, ReadSettingInForce)](BackgroundTask& task) {
        *outcome = kestrova::SendTestMail(job, &task.Cancelled());
    });
    if (!testMail_) {
        ShowResult(L"Not sent: the test could not be started (error " + std::to_wstring(GetLastError()) + L").");
        return;
    }
    testOutcome_ = outcome;
    testTo_ = to;
    ShowResult(L"Sending the test mail to " + to + L"...");
    EnableWindow(Control(IDC_STOP_TEST), TRUE);
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(IDC_STOP_TEST)), TRUE);
    EnableWindow(Control(IDC_SEND_TEST), FALSE);
}

// The window lets go of the attempt at once, and nobody reads its outcome. The attempt is told to
// stop: whichever way it goes, its request or its wait for a busy API ends within two seconds.
void CKestrovaSettingsDlg::StopTestMail() {
    if (!testMail_) return;
    testMail_->Cancel();
    testMail_.reset();
    testOutcome_.reset();
    ShowResult(L"Stopped: the test mail was not sent.");
    EnableWindow(Control(IDC_SEND_TEST), TRUE);
    SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(IDC_SEND_TEST)), TRUE);
    EnableWindow(Control(IDC_STOP_TEST), FALSE);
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
    SetFieldText(IDC_TEST_RESULT, shown);
    AnnounceChange(Control(IDC_TEST_RESULT));
}

void CKestrovaSettingsDlg::TestMailEnded() {
    std::shared_ptr<BackgroundTask> task = std::move(testMail_);
    std::shared_ptr<SendOutcome> outcome = std::move(testOutcome_);
    task->Join();
    std::wstring text;
    for (const std::wstring& line : WindowOutcomeLines(*outcome, testTo_)) text += (text.empty() ? L"" : L"\r\n") + line;
    const bool signInAgain = PointAtSignInButton(text);
    ShowResult(text);
    if (outcome->newRefreshToken && outcome->newRefreshTokenNotKept == 0 && !outcome->newerRefreshTokenStays) {
        // Stored by the attempt: the one typed here, if any, may already be retired.
        loaded_.refreshToken.stored = true;
        filling_ = true;
        SetFieldText(IDC_REFRESH, L"");
        filling_ = false;
        ShowSecretStates();
        EnableFields();
    }
    EnableWindow(Control(IDC_SEND_TEST), TRUE);
    if (GetFocus() == Control(IDC_STOP_TEST) && !(signInAgain && FocusSignInButton())) {
        SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(IDC_SEND_TEST)), TRUE);
    }
    EnableWindow(Control(IDC_STOP_TEST), FALSE);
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
    // Letter case does not matter, so "-TEST" matches "test". For an empty argument the first
    // comparison fails and nothing past its terminator is read.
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
        // The settings made once and rolled out; the package runs "/import FILE" for SETTINGS=FILE.
        if (arguments && count >= 2 && IsSwitch(arguments[1], L"export")) {
            const bool secrets = count == 4 && IsSwitch(arguments[3], L"secrets");
            return kestrova::RunExportFromConsole(count == 3 || secrets ? arguments[2] : L"", secrets);
        }
        if (arguments && count >= 2 && IsSwitch(arguments[1], L"import")) {
            return kestrova::RunImportFromConsole(count == 3 ? arguments[2] : L"");
        }
        if (arguments && count >= 2 && IsSwitch(arguments[1], L"signin")) {
            return kestrova::RunSignInFromConsole(count >= 3 ? arguments[2] : L"", count == 4 ? arguments[3] : L"");
        }
        return kestrova::CKestrovaSettingsApp().Run();
    } catch (...) {
        return 1;
    }
}
