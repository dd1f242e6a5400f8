// The presets with the publisher's own app registrations (what the build options
// KESTROVA_MICROSOFT_CLIENT_ID, KESTROVA_GOOGLE_CLIENT_ID and KESTROVA_GOOGLE_CLIENT_SECRET give a
// build; here given to the preset code as values): the presets fill the client in, and the sign-in
// then works with the mailbox alone against the stand-in provider; without them the presets are as
// before. Where the provider answers that an administrator must allow the app first, the sign-in,
// the window and "/signin" give the admin consent address for the tenant and the client.
#include "../mailsender/mail_send_fixture.h"
#include "browser_stand_in.h"
#include "curl_handles.h"
#include "settings_form.h"
#include "settings_values.h"
#include "window_driver.h"

#include "../../settingstool/resource.h"

#include <cstdio>
#include <thread>

namespace kestrova::test {
namespace {

const PublisherClients kNone{};

SettingReader EmptyStore() {
    return [](const wchar_t*) -> std::optional<std::wstring> { return std::nullopt; };
}

// The presets with and without the publisher's clients: the client ID (and for Microsoft the tenant
// of any work or school account) only with them; Google's secret is never a value to store, and goes
// only with its client to Google's token address.
TEST(PublisherClients, PresetsFillThemInAndWithoutThemStayAsBefore) {
    const PublisherClients clients{L"5e5a1d9c-0000-4000-8000-00000000a11c", L"123-kestrova.apps.googleusercontent.com",
                                   L"GOCSPX-built-in-secret"};
    const wchar_t* microsoftToken = L"https://login.microsoftonline.com/organizations/oauth2/v2.0/token";
    const struct {
        Provider provider;
        const PublisherClients& given;
        std::wstring clientId, tenant, tokenUrl;
    } cases[] = {
        {Provider::Microsoft365, clients, clients.microsoftClientId, L"organizations", microsoftToken},
        {Provider::Microsoft365, kNone, L"", L"", L""},
        {Provider::Google, clients, clients.googleClientId, L"", L"https://oauth2.googleapis.com/token"},
        {Provider::Google, kNone, L"", L"", L"https://oauth2.googleapis.com/token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.provider) * 10 + (c.given.microsoftClientId.empty() ? 0 : 1));
        SettingsForm form = LoadForm(EmptyStore());
        ApplyProvider(form, c.provider, c.given);
        EXPECT_EQ(form.clientId, c.clientId);
        EXPECT_EQ(form.tenant, c.tenant);
        EXPECT_EQ(form.tokenUrl, c.tokenUrl);
        EXPECT_EQ(form.signIn, SignInKind::OAuthUser);
        const auto values = FormValues(form);
        EXPECT_EQ(values.count(setting::kOAuthClientSecret), 0u) << "no client secret to store";
        const UserSignInRequest request = SignInRequestFor(form, EmptyStore(), c.given);
        EXPECT_EQ(request.clientId, c.clientId);
        const bool googleWithSecret = c.provider == Provider::Google && !c.given.googleClientSecret.empty();
        EXPECT_EQ(request.clientSecret, googleWithSecret ? clients.googleClientSecret : L"");
        EXPECT_EQ(request.publicClient, c.provider == Provider::Microsoft365);
    }
    // The built-in secret goes with the publisher's Google client to Google's token address only.
    const std::wstring google = L"https://oauth2.googleapis.com/token";
    EXPECT_EQ(ClientSecretFor(google, clients.googleClientId, L"", clients), clients.googleClientSecret);
    EXPECT_EQ(ClientSecretFor(google, clients.googleClientId, L"the office's", clients), L"the office's");
    EXPECT_EQ(ClientSecretFor(google, L"the office's own client", L"", clients), L"");
    EXPECT_EQ(ClientSecretFor(L"https://oauth2.example.org/token", clients.googleClientId, L"", clients), L"");
    EXPECT_EQ(ClientSecretFor(google, L"", L"", kNone), L"");
    // What this build carries (nothing without the build options: the presets as before) is what the
    // window's presets fill in.
    const PublisherClients& built = BuiltInClients();
    SettingsForm microsoft = LoadForm(EmptyStore());
    ApplyProvider(microsoft, Provider::Microsoft365);
    EXPECT_EQ(microsoft.clientId, built.microsoftClientId);
    EXPECT_EQ(microsoft.tenant, built.microsoftClientId.empty() ? L"" : L"organizations");
    SettingsForm googleForm = LoadForm(EmptyStore());
    ApplyProvider(googleForm, Provider::Google);
    EXPECT_EQ(googleForm.clientId, built.googleClientId);
    EXPECT_EQ(SignInRequestFor(googleForm, EmptyStore()).clientSecret,
              built.googleClientId.empty() ? std::wstring() : built.googleClientSecret);
    std::printf("this build's publisher clients: Microsoft %s, Google %s (secret %s)\n",
                built.microsoftClientId.empty() ? "none" : Utf8FromWide(built.microsoftClientId).c_str(),
                built.googleClientId.empty() ? "none" : Utf8FromWide(built.googleClientId).c_str(),
                built.googleClientSecret.empty() ? "none" : "built in");
}

// What the sign-in shows the person: nothing but the steps; the browser is the test.
class BrowserObserver : public SignInObserver {
public:
    explicit BrowserObserver(std::wstring caFile) : caFile_(std::move(caFile)) {}
    ~BrowserObserver() override {
        if (browser_.joinable()) browser_.join();
    }
    void Waiting(const std::wstring&) override {}
    void ShowCode(const std::wstring&, const std::wstring&) override {}
    // The browser follows the provider's redirect to the loopback listener, beside the flow.
    bool OpenBrowser(const std::wstring& address) override {
        browser_ = std::thread([this, url = Utf8FromWide(address)] {
            const HttpAnswer provider = Get(url, caFile_);
            if (provider.status == 302) Get(provider.location);
        });
        return true;
    }

private:
    std::wstring caFile_;
    std::thread browser_;
};

class PublisherSignIn : public MailSend {
protected:
    std::wstring CaFile() const { return SmtpServer::Get().dir + L"\\ca.pem"; }
    static std::wstring Mailbox() { return SmtpServer::Get().user; }

    // The preset's request for the mailbox alone, its provider's addresses then put on the stand-in.
    UserSignInRequest PresetRequest(Provider provider, SignInFlow flow, const std::wstring& signInPath) const {
        const PublisherClients clients{SmtpServer::Get().oauthClientId, SmtpServer::Get().oauthClientId,
                                       SmtpServer::Get().oauthClientSecret};
        SettingsForm form = LoadForm(EmptyStore());
        ApplyProvider(form, provider, clients);
        form.user = Mailbox();
        UserSignInRequest request = SignInRequestFor(form, EmptyStore(), clients);
        request.flow = flow;
        request.signInUrl = TokenUrl(signInPath.c_str());
        request.tokenUrl = TokenUrl(L"/token");
        request.userInfoUrl.clear();
        request.caFile = CaFile();
        return request;
    }

    UserSignInResult SignIn(const UserSignInRequest& request) const {
        BrowserObserver observer(CaFile());
        const CancelSignal never;
        return RunUserSignIn(request, observer, never);
    }

    const CurlProgramSetup curl_;
};

// Against the stand-in: Microsoft's device code and browser sign-ins as a public client, Google's
// browser sign-in with the built-in secret, each with the mailbox and nothing typed; what is
// stored is the preset's client and the issued refresh token, and never the built-in secret.
TEST_F(PublisherSignIn, DeviceCodeAndBrowserSignInWithTheMailboxAlone) {
    const struct {
        const char* what;
        Provider provider;
        SignInFlow flow;
        const wchar_t* path;
    } cases[] = {
        {"Microsoft 365, device code", Provider::Microsoft365, SignInFlow::DeviceCode, L"/device/now/devicecode"},
        {"Microsoft 365, browser", Provider::Microsoft365, SignInFlow::Browser, L"/public/authorize"},
        {"Google, browser", Provider::Google, SignInFlow::Browser, L"/authorize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UserSignInRequest request = PresetRequest(c.provider, c.flow, c.path);
        EXPECT_EQ(request.clientId, SmtpServer::Get().oauthClientId);
        const UserSignInResult result = SignIn(request);
        ASSERT_TRUE(result.signedIn) << AnsiFromWide(result.problem) << " / " << AnsiFromWide(result.whatToDo);
        EXPECT_EQ(result.account, Mailbox());
        std::map<std::wstring, std::wstring> store;
        const SettingReader read = [&](const wchar_t* name) -> std::optional<std::wstring> {
            auto value = store.find(name);
            if (value == store.end()) return std::nullopt;
            return value->second;
        };
        const SettingWriter write = [&](const wchar_t* name, const std::wstring& value) {
            store[name] = value;
            return true;
        };
        EXPECT_EQ(StoreUserSignIn(request, false, result, read, write), L"");
        EXPECT_EQ(store[setting::kOAuthClientId], SmtpServer::Get().oauthClientId);
        EXPECT_EQ(store[setting::kOAuthRefreshToken], CurrentRefreshToken());
        EXPECT_EQ(store.count(setting::kOAuthClientSecret), 0u) << "the built-in secret is never stored";
        EXPECT_EQ(store[setting::kUser], Mailbox());
        // The token endpoint got the secret only where the client has one.
        const bool publicClient = c.provider == Provider::Microsoft365;
        EXPECT_EQ(result.problem.find(SmtpServer::Get().oauthClientSecret), std::wstring::npos);
        EXPECT_EQ(request.clientSecret.empty(), publicClient);
    }
}

// The built-in Google secret is withheld like any client secret: a provider's refusal that repeats
// the request's form (and so the secret) is not shown.
TEST_F(PublisherSignIn, BuiltInSecretIsWithheldFromWhatIsShown) {
    UserSignInRequest request = PresetRequest(Provider::Google, SignInFlow::DeviceCode, L"/device/denied/devicecode");
    ASSERT_EQ(request.clientSecret, SmtpServer::Get().oauthClientSecret);
    request.tokenUrl = TokenUrl(L"/careless/token");
    const UserSignInResult result = SignIn(request);
    EXPECT_FALSE(result.signedIn);
    EXPECT_NE(result.problem.find(L"repeated part of a secret and is not shown"), std::wstring::npos)
        << AnsiFromWide(result.problem);
    EXPECT_EQ(result.problem.find(SmtpServer::Get().oauthClientSecret), std::wstring::npos) << AnsiFromWide(result.problem);
}

// "Consent required" (the device code's token answer) and "needs admin approval" (the browser's
// redirect): the admin consent address names the mailbox's organisation, as the preset's tenant
// names none, and the client.
TEST_F(PublisherSignIn, ConsentRequiredGivesTheAdminConsentAddress) {
    const std::wstring domain = Mailbox().substr(Mailbox().find(L'@') + 1);
    const std::wstring expected = L"https://login.microsoftonline.com/" + domain + L"/adminconsent?client_id=" +
                                  SmtpServer::Get().oauthClientId;
    for (const auto& [flow, path] : {std::pair{SignInFlow::DeviceCode, L"/device/consent/devicecode"},
                                     std::pair{SignInFlow::Browser, L"/consent/authorize"}}) {
        SCOPED_TRACE(AnsiFromWide(path));
        const UserSignInResult result = SignIn(PresetRequest(Provider::Microsoft365, flow, path));
        EXPECT_FALSE(result.signedIn);
        EXPECT_EQ(result.adminConsentUrl, expected) << AnsiFromWide(result.problem);
        EXPECT_EQ(result.whatToDo.rfind(L"what to do: an administrator of the organisation allows the app", 0), 0u)
            << AnsiFromWide(result.whatToDo);
    }
    // A tenant of the office's own names itself.
    EXPECT_EQ(AdminConsentAddress(L"0b5c7f3e-1111-4a2b-9c3d-25e6f7a8b9c0", L"fax@contoso.com", L"id-1"),
              L"https://login.microsoftonline.com/0b5c7f3e-1111-4a2b-9c3d-25e6f7a8b9c0/adminconsent?client_id=id-1");
    EXPECT_EQ(AdminConsentAddress(L"common", L"", L"id-1"),
              L"https://login.microsoftonline.com/organizations/adminconsent?client_id=id-1");
    EXPECT_EQ(AdminConsentAddress(L"organizations", L"fax@contoso.com", L"id&x=1"), L"");
}

// The window and "/signin" give the address: in the sign-in window's status and in its link's
// field, to copy or open; on the console as a line of its own.
TEST_F(PublisherSignIn, WindowAndConsoleGiveTheAdminConsentAddress) {
    StoreJob({{L"port", SmtpServer::Get().Port(L"oauth")},
              {L"auth", L"0"},
              {L"user", Mailbox()},
              {L"password", std::nullopt},
              {L"oauth_token_url", TokenUrl(L"/token")},
              {L"oauth_client_id", SmtpServer::Get().oauthClientId},
              {L"oauth_client_secret", std::nullopt},
              {L"oauth_scope", L"mail"}});
    const std::wstring domain = Mailbox().substr(Mailbox().find(L'@') + 1);
    const std::wstring expected = L"https://login.microsoftonline.com/" + domain + L"/adminconsent?client_id=" +
                                  SmtpServer::Get().oauthClientId;

    const ProcessResult console =
        RunProgram(ProgramPath(L"KestrovaSettings"), L"/signin device " + TokenUrl(L"/device/consent/devicecode"), 120000);
    EXPECT_EQ(console.exitCode, 1u);
    EXPECT_NE(console.output.find("\r\nAdmin consent address: " + Utf8FromWide(expected) + "\r\n"), std::string::npos)
        << console.output;

    DrivenProgram program = DrivenProgram::Start(ProgramPath(L"KestrovaSettings"));
    HWND main = program.WaitForDialog(L"Kestrova Fax settings");
    ASSERT_NE(main, nullptr);
    SelectComboItem(FindControl(main, IDC_SIGNIN), 3);
    HWND button = FindControl(main, IDC_SIGNIN_BUTTON);
    ASSERT_TRUE(WaitUntil([&] { return IsEnabled(button); }, 5000));
    Click(button);
    HWND signIn = WaitForPopup(main, L"Sign in as a user");
    ASSERT_NE(signIn, nullptr);
    SelectComboItem(FindControl(signIn, IDC_SIGNIN_FLOW), 1);  // the device code
    SetText(FindControl(signIn, IDC_SIGNIN_ADDRESS), TokenUrl(L"/device/consent/devicecode"));
    Click(FindControl(signIn, IDC_SIGNIN_START));
    HWND status = FindControl(signIn, IDC_SIGNIN_STATUS);
    ASSERT_TRUE(WaitUntil([&] { return WindowText(status).rfind(L"Not signed in: ", 0) == 0; }, 60000))
        << AnsiFromWide(WindowText(status));
    EXPECT_NE(WindowText(status).find(L"\r\nAdmin consent address: " + expected), std::wstring::npos)
        << AnsiFromWide(WindowText(status));
    EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_URL)), expected);
    EXPECT_TRUE(IsEnabled(FindControl(signIn, IDC_SIGNIN_COPY)));
    EXPECT_TRUE(IsEnabled(FindControl(signIn, IDC_SIGNIN_OPEN)));
    EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_COPY)), L"&Copy link");
    PressKey(signIn, VK_ESCAPE);
    ASSERT_TRUE(WaitForWindowGone(signIn));
    PressKey(main, VK_ESCAPE);
    HWND box = WaitForPopup(main);
    if (box) AnswerDialog(box, IDYES);
    EXPECT_TRUE(program.WaitForExit());
}

}  // namespace
}  // namespace kestrova::test
