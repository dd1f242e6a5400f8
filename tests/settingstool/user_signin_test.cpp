// The sign-in as a user, through the real settings window and its "/signin" console form, against
// a stand-in of the provider's endpoints over HTTPS (smtp_with_server.sh: a CA made for the run).
// The test plays the person, and for the browser sign-in also the browser: a recorder registered
// as the program that opens https addresses hands over the address the tool opens. After each
// sign-in KestrovaSendEmail sends a job with exactly what the sign-in stored, to the mail server
// that takes only the tokens the stand-in issued.
#include "../mailsender/mail_send_fixture.h"
#include "browser_stand_in.h"
#include "socket_handles.h"
#include "window_driver.h"

#include "refresh_lock.h"

#include "../../settingstool/resource.h"

#include <regex>
#include <thread>

namespace kestrova::test {
namespace {

constexpr const wchar_t* kCaption = L"Kestrova Fax settings";
constexpr const wchar_t* kSignInCaption = L"Sign in as a user";
// The ways of the sign-in window's list.
enum class Way { Browser, DeviceCode };

// Turns one part of a query string back into plain bytes: "%41" gives "A" and "+" gives a blank.
// std::stoi throws when what follows a "%" does not begin with a hex digit.
std::string QueryDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the "%"; in "a%4" the test is 1 + 2 < 3, which is
        // false, so the "%" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The fields after the first "?", decoded. An address without a "?" gives an empty map, a part
// without "=" is left out, and of a repeated name the last value stays.
std::map<std::string, std::string> QueryOf(const std::string& url) {
    std::map<std::string, std::string> fields;
    const size_t question = url.find('?');
    if (question == std::string::npos) return fields;
    std::string query = url.substr(question + 1);
    // The text is cut at "&" and "=" before it is decoded, so an encoded "%26" stays inside its
    // value. After the last part "at" becomes size + 1, which ends the loop.
    for (size_t at = 0; at <= query.size();) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) fields[QueryDecode(pair.substr(0, equals))] = QueryDecode(pair.substr(equals + 1));
        at = end + 1;
    }
    return fields;
}

// A connection to a port on 127.0.0.1 that sends nothing.
unique_socket OpenIdleConnection(int port) {
    unique_socket connection(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    // A failed connect is recorded as a test failure, but the socket is returned all the same and
    // the test goes on.
    EXPECT_EQ(connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return connection;
}

// A value of the settings as text, whatever its registry type. An absent value comes back as
// "(missing)", so a comparison tells it from one that is stored but empty.
std::wstring StoredText(const wchar_t* name) {
    auto raw = ReadRaw(name);
    if (!raw) return L"(missing)";
    // The raw bytes are taken as UTF-16, two to a character. Terminating zeros count as characters
    // here and are taken off below, so a value compares equal with or without one.
    std::wstring text(reinterpret_cast<const wchar_t*>(raw->bytes.data()), raw->bytes.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

class UserSignIn : public MailSend {
protected:
    void SetUp() override {
        MailSend::SetUp();
        if (IsSkipped()) return;
        DeleteFileW(PollsPath().c_str());
        browser_.Register(OpenedPath());
    }
    void TearDown() override {
        program_.reset();
        browser_.Restore();
        MailSend::TearDown();
    }

    std::wstring Endpoint(const std::wstring& path) const {
        return L"https://localhost:" + SmtpServer::Get().Port(L"token") + path;
    }
    std::wstring PollsPath() const { return SmtpServer::Get().dir + L"\\polls.log"; }
    std::wstring OpenedPath() const { return dir_ + L"\\opened.txt"; }
    // Read from the file at each call, so after a second sign-in it gives the token written last.
    static std::wstring IssuedRefreshToken() {
        return WideFromUtf8(ReadFileBytes(SmtpServer::Get().dir + L"\\refresh_token"));
    }

    // The address the tool opened in the "browser", once it has.
    std::string OpenedAddress() { return browser_.OpenedAddress(); }

    // The job's mail settings to the loopback OAuth listener, with the client and scope the sign-in
    // takes; no user, no refresh token, no sign-in yet.
    void StoreBeforeSignIn(bool withSecret, const std::wstring& scope) {
        // "auth" starts at "0", so the "1" that ExpectStored wants can only come from the sign-in.
        // Without a secret the value is left unset, and ExpectStored then expects it to be
        // missing.
        StoreJob({{L"port", SmtpServer::Get().Port(L"oauth")},
                  {L"auth", L"0"},
                  {L"user", std::nullopt},
                  {L"password", std::nullopt},
                  {L"oauth_token_url", Endpoint(L"/token")},
                  {L"oauth_client_id", clientId_},
                  {L"oauth_client_secret", withSecret ? std::optional<std::wstring>(clientSecret_) : std::nullopt},
                  {L"oauth_scope", scope}});
    }

    // The polls the stand-in saw: seconds and answer.
    std::vector<std::pair<double, std::string>> Polls() const {
        // A line such as "12.5 slow_down" becomes the pair 12.5 and "slow_down", cut at the first
        // blank. Lines without a blank are passed over. The order is that of the log, so the
        // difference of two neighbours is the time between two polls.
        std::vector<std::pair<double, std::string>> polls;
        for (const std::string& line : EventLines(ReadFileBytes(PollsPath()))) {
            const size_t blank = line.find(' ');
            if (blank != std::string::npos) polls.emplace_back(std::stod(line.substr(0, blank)), line.substr(blank + 1));
        }
        return polls;
    }

    // Opens the settings (unless open), chooses "OAuth as a user" and presses "Sign in..."; the
    // sign-in window.
    HWND OpenSignInWindow() {
        if (!program_ || !IsWindow(main_)) {
            program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(ProgramPath(L"KestrovaSettings")));
            main_ = program_->WaitForDialog(kCaption);
            if (!main_) return nullptr;
        }
        SelectComboItem(FindControl(main_, IDC_SIGNIN), 3);
        HWND button = FindControl(main_, IDC_SIGNIN_BUTTON);
        EXPECT_TRUE(WaitUntil([&] { return IsEnabled(button); }, 5000));
        Click(button);
        return WaitForPopup(main_, kSignInCaption);
    }

    // For another server the way list has the browser first, then the device code.
    static int WayIndex(Way flow) { return flow == Way::Browser ? 0 : 1; }

    // The sign-in window with the way and the address typed, and Start pressed.
    HWND OpenSignIn(Way way, const std::wstring& address) {
        HWND signIn = OpenSignInWindow();
        if (!signIn) return nullptr;
        SelectComboItem(FindControl(signIn, IDC_SIGNIN_FLOW), WayIndex(way));
        SetText(FindControl(signIn, IDC_SIGNIN_ADDRESS), address);
        EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_TOKEN)), Endpoint(L"/token"));
        Click(FindControl(signIn, IDC_SIGNIN_START));
        return signIn;
    }

    std::wstring Status(HWND signIn) const { return WindowText(FindControl(signIn, IDC_SIGNIN_STATUS)); }

    // What a sign-in leaves in the store, exactly, and that nothing of it is in a window.
    void ExpectStored(const std::wstring& scope, const std::wstring& secret) {
        // With an empty token the window check below would mean nothing, since an empty text is
        // found at position 0 of every string. An ASSERT here leaves this method only, and the
        // calling test goes on.
        const std::wstring issued = IssuedRefreshToken();
        ASSERT_FALSE(issued.empty());
        auto refresh = ReadRaw(L"oauth_refresh_token");
        ASSERT_TRUE(refresh.has_value());
        EXPECT_EQ(refresh->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(refresh->bytes, Utf16Bytes(issued)) << "the issued token's exact bytes";
        EXPECT_EQ(StoredText(L"oauth_token_url"), Endpoint(L"/token"));
        EXPECT_EQ(StoredText(L"oauth_client_id"), clientId_);
        EXPECT_EQ(StoredText(L"oauth_scope"), scope);
        EXPECT_EQ(StoredText(L"oauth_client_secret"), secret.empty() ? L"(missing)" : secret);
        EXPECT_EQ(StoredText(L"auth"), L"1");
        // The console tests start no window and leave program_ null. The window tests call this
        // while the settings window is still open, or there would be no text to look through.
        if (program_) {
            for (const std::wstring& text : EveryText(*program_)) {
                EXPECT_EQ(text.find(issued), std::wstring::npos) << AnsiFromWide(text);
                EXPECT_EQ(text.find(L"ya29."), std::wstring::npos) << AnsiFromWide(text);
            }
        }
    }

    // KestrovaSendEmail with what the sign-in stored: the refresh grant, then XOAUTH2 for the user.
    void ExpectJobSent() {
        // Clears the server's events, so that the refresh grant and the XOAUTH2 line found below
        // belong to this job. What a test wants to know of the sign-in's own events it must check
        // before it calls this.
        SmtpServer::Get().Forget();
        WriteFileBytes(logPath_, "an earlier line\r\n");
        Run run = RunSender();
        Received mail = ExpectSent(run);
        EXPECT_EQ(mail["listener"], "oauth");
        EXPECT_EQ(mail["auth_user"], Utf8FromWide(SmtpServer::Get().user));
        EXPECT_NE(SmtpServer::Get().Events().find("token /token refresh_token"), std::string::npos);
        EXPECT_NE(SmtpServer::Get().Events().find("oauth AUTH XOAUTH2"), std::string::npos);
    }

    std::wstring clientId_ = SmtpServer::Get().oauthClientId, clientSecret_ = SmtpServer::Get().oauthClientSecret;
    RecordingBrowser browser_;
    std::unique_ptr<DrivenProgram> program_;
    HWND main_ = nullptr;
};

// Microsoft's way (a public client, no secret): two "pending", one "slow_down", then the tokens.
// The poll interval grows by 5 s at the slow_down; the user is set to the account the id_token names.
TEST_F(UserSignIn, DeviceCodeSignsInAfterPendingAndSlowDownAndTheJobIsSent) {
    const std::wstring scope = L"https://outlook.office.com/SMTP.Send offline_access openid email";
    StoreBeforeSignIn(false, scope);
    HWND signIn = OpenSignIn(Way::DeviceCode, Endpoint(L"/device/ok/devicecode"));
    ASSERT_NE(signIn, nullptr);
    HWND code = FindControl(signIn, IDC_SIGNIN_CODE);
    ASSERT_TRUE(WaitUntil([&] { return !WindowText(code).empty(); }, 30000));
    EXPECT_TRUE(std::regex_match(AnsiFromWide(WindowText(code)), std::regex("KF[0-9A-F]{6}")));
    EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_URL)), Endpoint(L"/device"));
    EXPECT_TRUE(IsEnabled(FindControl(signIn, IDC_SIGNIN_COPY)));
    EXPECT_EQ(Status(signIn).rfind(L"Waiting for the sign-in at " + Endpoint(L"/device"), 0), 0u)
        << AnsiFromWide(Status(signIn));
    ASSERT_TRUE(WaitForWindowGone(signIn, 60000)) << AnsiFromWide(Status(signIn));
    EXPECT_EQ(WindowText(FindControl(main_, IDC_TEST_RESULT)),
              L"Signed in as " + SmtpServer::Get().user +
                  L". The refresh token is stored; send the test mail to check the sign-in.");
    EXPECT_EQ(FocusedControl(main_), FindControl(main_, IDC_SEND_TEST));
    EXPECT_EQ(WindowText(FindControl(main_, IDC_REFRESH_STATE)), L"Stored");

    const auto polls = Polls();
    ASSERT_EQ(polls.size(), 4u);
    EXPECT_EQ(polls[2].second, "slow_down");
    const double before = polls[2].first - polls[1].first, after = polls[3].first - polls[2].first;
    EXPECT_GE(before, 0.9);
    EXPECT_GE(after - before, 4.8) << "interval before slow_down " << before << " s, after " << after << " s";
    EXPECT_LT(after - before, 7.0) << "interval before slow_down " << before << " s, after " << after << " s";

    ExpectStored(scope, L"");
    EXPECT_EQ(StoredText(L"user"), SmtpServer::Get().user);
    // Save changes nothing more: the window knows the values as stored.
    PressKey(main_, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
    ExpectJobSent();
}

// The provider's refusals end the wait with its words and what to do; the window stays for another
// try and nothing is stored. So does a sign-in whose account the provider does not name (no address
// in its ID token, no userinfo address known) while User is empty: the window asks for it first.
TEST_F(UserSignIn, DeviceCodeDeclinedOrExpiredStoresNothing) {
    struct Case {
        const wchar_t* kind;
        const wchar_t* status;
    } cases[] = {
        {L"denied",
         L"Not signed in: The sign-in was declined at the provider: access_denied: AADSTS70000: The user declined the "
         L"sign-in. (HTTP 400)\r\nwhat to do: sign in again and accept the request; where the provider asks for an "
         L"administrator's consent, an administrator must allow the app first"},
        {L"expired",
         L"Not signed in: The sign-in code expired before the sign-in was finished.\r\nwhat to do: press \"Sign "
         L"in...\" again and enter the new code within 15 minutes"},
        {L"noemail",
         L"The provider did not name the account that signed in, and User is empty; nothing was stored.\r\nwhat to "
         L"do: close this window, enter the mailbox's address under User, then sign in again."},
    };
    StoreBeforeSignIn(false, L"mail openid");
    SetOutside(L"oauth_refresh_token", L"1//0e-the-old-one");
    SetOutside(L"auth", L"1");
    for (const Case& c : cases) {
        SCOPED_TRACE(AnsiFromWide(c.kind));
        HWND signIn = OpenSignIn(Way::DeviceCode, Endpoint(std::wstring(L"/device/") + c.kind + L"/devicecode"));
        ASSERT_NE(signIn, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return Status(signIn) == c.status; }, 30000)) << AnsiFromWide(Status(signIn));
        EXPECT_TRUE(IsEnabled(FindControl(signIn, IDC_SIGNIN_START)));
        EXPECT_EQ(FocusedControl(signIn), FindControl(signIn, IDC_SIGNIN_START));
        PressKey(signIn, VK_ESCAPE);
        ASSERT_TRUE(WaitForWindowGone(signIn));
        PressKey(main_, VK_ESCAPE);
        ASSERT_TRUE(program_->WaitForExit());
        EXPECT_EQ(StoredText(L"oauth_refresh_token"), L"1//0e-the-old-one");
        EXPECT_EQ(StoredText(L"oauth_scope"), L"mail openid");
        EXPECT_EQ(StoredText(L"user"), L"(missing)");
    }
}

// Cancel while the sign-in is pending: the window closes at once and no request follows.
TEST_F(UserSignIn, CancelWhilePollingStopsThePolling) {
    StoreBeforeSignIn(false, L"mail");
    HWND signIn = OpenSignIn(Way::DeviceCode, Endpoint(L"/device/wait/devicecode"));
    ASSERT_NE(signIn, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Polls().size() >= 2; }, 30000));
    Click(FindControl(signIn, IDCANCEL));
    ASSERT_TRUE(WaitForWindowGone(signIn, 5000));
    const size_t polls = Polls().size();
    Sleep(4000);  // four intervals
    EXPECT_LE(Polls().size(), polls + 1) << "at most the request already under way";
    const size_t settled = Polls().size();
    Sleep(2500);
    EXPECT_EQ(Polls().size(), settled);
    EXPECT_EQ(StoredText(L"oauth_refresh_token"), L"(missing)");
    EXPECT_EQ(StoredText(L"auth"), L"0");
    PressKey(main_, VK_ESCAPE);
    AnswerDialog(WaitForPopup(main_, L"KestrovaSettings"), IDYES);  // "OAuth as a user" chosen, not stored
    ASSERT_TRUE(program_->WaitForExit());
}

// Google's way: the browser with PKCE and the loopback redirect. The "browser" first knocks at
// another path and brings an answer with a wrong state; both are refused and the wait goes on.
TEST_F(UserSignIn, BrowserSignInWithPkceOverTheLoopbackRedirectAndTheJobIsSent) {
    const std::wstring scope = L"https://mail.google.com/";
    StoreBeforeSignIn(true, scope);
    // The scope names no account: the mailbox comes from user.
    SetOutside(L"user", SmtpServer::Get().user);
    HWND signIn = OpenSignIn(Way::Browser, Endpoint(L"/authorize"));
    ASSERT_NE(signIn, nullptr);
    const std::string opened = OpenedAddress();
    ASSERT_EQ(opened.rfind(Utf8FromWide(Endpoint(L"/authorize")) + "?", 0), 0u) << opened;
    auto query = QueryOf(opened);
    EXPECT_EQ(query["response_type"], "code");
    EXPECT_EQ(query["client_id"], Utf8FromWide(clientId_));
    EXPECT_EQ(query["scope"], Utf8FromWide(scope));
    EXPECT_EQ(query["access_type"], "offline");
    EXPECT_EQ(query["prompt"], "consent");
    EXPECT_EQ(query["code_challenge_method"], "S256");
    EXPECT_TRUE(std::regex_match(query["code_challenge"], std::regex("[A-Za-z0-9_-]{43}"))) << query["code_challenge"];
    EXPECT_GE(query["state"].size(), 16u);
    std::smatch port;
    const std::string redirect = query["redirect_uri"];
    ASSERT_TRUE(std::regex_match(redirect, port, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) << redirect;
    EXPECT_EQ(opened.find(Utf8FromWide(clientSecret_)), std::string::npos);
    EXPECT_EQ(Status(signIn), L"Waiting for the sign-in in the browser (up to 5 minutes)...");
    // The address stays on show, to copy or open again; the code's field does not apply.
    EXPECT_TRUE(WaitUntil([&] { return WindowText(FindControl(signIn, IDC_SIGNIN_URL)) == WideFromUtf8(opened); }, 5000))
        << AnsiFromWide(WindowText(FindControl(signIn, IDC_SIGNIN_URL)));
    EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_COPY)), L"&Copy link");
    EXPECT_TRUE(IsEnabled(FindControl(signIn, IDC_SIGNIN_COPY)));
    EXPECT_TRUE(IsEnabled(FindControl(signIn, IDC_SIGNIN_OPEN)));
    EXPECT_FALSE(IsVisible(FindControl(signIn, IDC_SIGNIN_CODE)));

    EXPECT_EQ(Get(redirect + "favicon.ico").status, 404);
    EXPECT_EQ(Get(redirect + "signin?code=x&state=" + query["state"]).status, 404);
    EXPECT_EQ(Get(redirect + "?code=stolen&state=not-the-state").status, 400);
    EXPECT_TRUE(IsVisible(signIn)) << "the wait goes on";

    // Local connections that never send a request (20 of them, each allowed 10 s) do not hold up the
    // browser's: the listener serves them side by side.
    std::vector<unique_socket> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(OpenIdleConnection(std::stoi(port[1])));

    const HttpAnswer consent = Get(opened, SmtpServer::Get().dir + L"\\ca.pem");
    ASSERT_EQ(consent.status, 302);
    ASSERT_EQ(consent.location.rfind(redirect + "?", 0), 0u) << consent.location;
    const HttpAnswer back = Get(consent.location);
    EXPECT_EQ(back.status, 200);
    EXPECT_NE(back.page.find("You can close this window."), std::string::npos) << back.page;
    ASSERT_TRUE(WaitForWindowGone(signIn, 60000)) << AnsiFromWide(Status(signIn));
    EXPECT_NE(SmtpServer::Get().Events().find("token pkce S256 verified"), std::string::npos)
        << SmtpServer::Get().Events();
    EXPECT_EQ(Get(redirect).status, 0) << "the listener is closed";
    EXPECT_EQ(WindowText(FindControl(main_, IDC_TEST_RESULT)),
              L"Signed in (the provider did not name the account). The refresh token is stored; send the test mail "
              L"to check the sign-in.");
    ExpectStored(scope, clientSecret_);
    PressKey(main_, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
    ExpectJobSent();
}

// Cancel while the browser is out: the listener's port is closed.
TEST_F(UserSignIn, CancelWhileWaitingForTheBrowserClosesTheListener) {
    StoreBeforeSignIn(true, L"mail");
    HWND signIn = OpenSignIn(Way::Browser, Endpoint(L"/authorize"));
    ASSERT_NE(signIn, nullptr);
    const std::string redirect = QueryOf(OpenedAddress())["redirect_uri"];
    ASSERT_EQ(Get(redirect + "favicon.ico").status, 404);
    Click(FindControl(signIn, IDCANCEL));
    ASSERT_TRUE(WaitForWindowGone(signIn, 5000));
    EXPECT_TRUE(WaitUntil([&] { return Get(redirect + "favicon.ico").status == 0; }, 5000)) << "the port is closed";
    PressKey(main_, VK_ESCAPE);
    AnswerDialog(WaitForPopup(main_, L"KestrovaSettings"), IDYES);  // "OAuth as a user" chosen, not stored
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(StoredText(L"oauth_refresh_token"), L"(missing)");
}

// "/signin device|browser ADDRESS": what the console says, the exit code, what is stored.
TEST_F(UserSignIn, ConsoleFormsSignInOrSayWhyNot) {
    const std::wstring exe = ProgramPath(L"KestrovaSettings");
    StoreBeforeSignIn(false, L"mail openid email");
    DeleteValue(L"user");
    ProcessResult device = RunProgram(exe, L"/signin device " + Endpoint(L"/device/ok/devicecode"), 120000);
    EXPECT_EQ(device.exitCode, 0u) << device.output;
    const std::string port = Utf8FromWide(SmtpServer::Get().Port(L"token"));
    EXPECT_TRUE(std::regex_match(
        device.output,
        std::regex("Asking the provider for a sign-in code \\(up to 30 s\\)\\.\\.\\.\r\n"
                   "To sign in, open https://localhost:" + port + "/device in a browser on any device and enter the "
                   "code KF[0-9A-F]{6}\\.\r\n"
                   "Waiting for the sign-in at https://localhost:" + port + "/device with the code KF[0-9A-F]{6} "
                   "\\(the code is valid for 15 minutes\\)\\.\\.\\.\r\n"
                   "Signed in as fax@kestrova\\.test\\.\r\n"
                   "The refresh token is stored; KestrovaSettings /test ADDRESS sends a test mail with it\\.\r\n")))
        << device.output;
    ExpectStored(L"mail openid email", L"");
    EXPECT_EQ(StoredText(L"user"), SmtpServer::Get().user);
    ExpectJobSent();

    const std::string at = "https://localhost:" + port;
    struct Refusal {
        const wchar_t* arguments;
        std::string lastLines;
    } refusals[] = {
        // The provider left the mail scope out of the consent.
        {L"/signin device /device/narrow/devicecode",
         "Not signed in: The provider did not grant the scope mail (it granted: openid email offline_access); "
         "nothing was stored.\r\nwhat to do: sign in again and allow every permission the app asks for; where an "
         "administrator must allow the app, ask for mail\r\n"},
        // Signed in as another mailbox than the one set.
        {L"/signin device /device/other/devicecode",
         "Not stored: the provider signed in as other@kestrova.test, but the mailbox set in user is "
         "fax@kestrova.test.\r\nwhat to do: sign in again as fax@kestrova.test, or set user to other@kestrova.test "
         "first (KestrovaSettings)\r\n"},
        // An issuer whose published configuration names another issuer.
        {L"/signin device /liar",
         "Not signed in: The provider's configuration names the issuer \"" + at + "/oidc\", not " + at +
             "/liar; it was not used.\r\nwhat to do: check the issuer's address, or give the provider's device "
             "authorization address itself\r\n"},
        {L"/signin device /device/denied/devicecode",
         "Not signed in: The sign-in was declined at the provider: access_denied: AADSTS70000: The user declined the "
         "sign-in. (HTTP 400)\r\nwhat to do: sign in again and accept the request; where the provider asks for an "
         "administrator's consent, an administrator must allow the app first\r\n"},
        {L"/signin device /device/short/devicecode",
         "Not signed in: The sign-in code expired before the sign-in was finished.\r\nwhat to do: press \"Sign "
         "in...\" again and enter the new code within 3 s\r\n"},
        {L"/signin device /device/careless/devicecode",
         "Not signed in: The sign-in was declined at the provider: the server's reply repeated part of a secret and "
         "is not shown (HTTP 400)\r\nwhat to do: sign in again and accept the request; where the provider asks for "
         "an administrator's consent, an administrator must allow the app first\r\n"},
        {L"/signin device /device/file/devicecode",
         "Not signed in: The provider's answer named no https:// address to sign in at.\r\nwhat to do: check the "
         "client ID, the client secret, the scope and the addresses against the app's registration at the "
         "provider\r\n"},
        {L"/signin device http://localhost/devicecode",
         "Not signed in: The sign-in address must be an https:// address.\r\nwhat to do: check the sign-in address\r\n"},
    };
    const std::wstring stored = StoredText(L"oauth_refresh_token");
    for (const Refusal& r : refusals) {
        std::wstring arguments = r.arguments;
        const size_t path = arguments.find(L" /", 1);
        if (path != std::wstring::npos) arguments = arguments.substr(0, path + 1) + Endpoint(arguments.substr(path + 1));
        SCOPED_TRACE(AnsiFromWide(arguments));
        ProcessResult refused = RunProgram(exe, arguments, 120000);
        EXPECT_EQ(refused.exitCode, 1u);
        const std::string tail = r.lastLines;
        ASSERT_GE(refused.output.size(), tail.size()) << refused.output;
        EXPECT_EQ(refused.output.substr(refused.output.size() - tail.size()), tail) << refused.output;
        EXPECT_EQ(StoredText(L"oauth_refresh_token"), stored);
        EXPECT_EQ(StoredText(L"user"), SmtpServer::Get().user);
    }
    // Hostile answers: nothing stored from a refresh token with control characters, an expiry of
    // 10^18 s clamped to the longest wait, a description of 10 KB cut; no control character shown.
    struct Hostile {
        const wchar_t* kind;
        const char* shows;
    } hostile[] = {
        {L"ctrlrefresh", "Not signed in: The provider issued a refresh token the settings cannot hold.\r\n"},
        {L"huge", "(the code is valid for 30 minutes)...\r\n"},
        {L"longdesc", "Not signed in: The sign-in was declined at the provider: access_denied: AADSTS70000: xxxxxxxx"},
    };
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(AnsiFromWide(h.kind));
        ProcessResult refused =
            RunProgram(exe, L"/signin device " + Endpoint(std::wstring(L"/device/") + h.kind + L"/devicecode"), 120000);
        EXPECT_EQ(refused.exitCode, 1u) << refused.output;
        EXPECT_NE(refused.output.find(h.shows), std::string::npos) << refused.output;
        EXPECT_EQ(refused.output.find('\x1b'), std::string::npos);
        for (const std::string& line : EventLines(refused.output)) EXPECT_LE(line.size(), 2100u) << line.substr(0, 80);
        EXPECT_EQ(StoredText(L"oauth_refresh_token"), stored);
    }
    ProcessResult usage = RunProgram(exe, L"/signin", 60000);
    EXPECT_EQ(usage.exitCode, 1u);
    EXPECT_EQ(usage.output.rfind("Usage: KestrovaSettings /signin device DEVICE-ADDRESS", 0), 0u) << usage.output;

    // The browser form, with the test as the browser while the program waits.
    CreateSettingsKey();
    StoreBeforeSignIn(true, L"https://mail.google.com/");
    SetOutside(L"user", SmtpServer::Get().user);
    ProcessResult browser;
    std::thread run([&] { browser = RunProgram(exe, L"/signin browser " + Endpoint(L"/authorize"), 120000); });
    const std::string opened = OpenedAddress();
    const HttpAnswer consent = Get(opened, SmtpServer::Get().dir + L"\\ca.pem");
    EXPECT_EQ(consent.status, 302);
    EXPECT_EQ(Get(consent.location).status, 200);
    run.join();
    EXPECT_EQ(browser.exitCode, 0u) << browser.output;
    EXPECT_EQ(browser.output,
              "Opening the browser...\r\n"
              "The browser was opened at the provider's sign-in page: sign in there with the mailbox.\r\n"
              "Waiting for the sign-in in the browser (up to 5 minutes)...\r\n"
              "Getting the refresh token from the token address (up to 30 s)...\r\n"
              "Signed in (the provider did not name the account).\r\n"
              "The refresh token is stored; KestrovaSettings /test ADDRESS sends a test mail with it.\r\n");
    ExpectStored(L"https://mail.google.com/", clientSecret_);
    ExpectJobSent();
}

// A provider that takes a confidential client's secret only as HTTP Basic (the one way RFC 6749 has
// every server take) and wants the client's proof at its device address too: the sign-in gives it
// there once the identity alone is refused, then at the token address, and the job's refresh after;
// the way is stored with the sign-in, so the job's refresh is refused no more.
TEST_F(UserSignIn, ClientOfAProviderThatTakesOnlyBasicSignsInAndSends) {
    StoreBeforeSignIn(true, L"mail openid email");
    SetOutside(L"oauth_token_url", Endpoint(L"/basic/token"));
    ProcessResult run =
        RunProgram(ProgramPath(L"KestrovaSettings"), L"/signin device " + Endpoint(L"/basic/device/ok/devicecode"), 120000);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("Signed in as fax@kestrova.test.\r\n"), std::string::npos) << run.output;
    const std::string events = SmtpServer::Get().Events();
    EXPECT_NE(events.find("token /device/ok/devicecode refused the client: no basic"), std::string::npos) << events;
    EXPECT_NE(events.find("token client authenticated by basic"), std::string::npos) << events;
    EXPECT_EQ(StoredText(L"oauth_refresh_token"), IssuedRefreshToken());
    EXPECT_EQ(StoredText(L"oauth_client_secret"), clientSecret_);
    EXPECT_EQ(run.output.find(Utf8FromWide(clientSecret_)), std::string::npos);
    // The way learned at the token address is stored with the sign-in: the first job asks once.
    EXPECT_EQ(StoredText(L"oauth_client_auth"), L"basic " + Endpoint(L"/basic/token") + L" " + clientId_);
    ExpectJobSent();
    EXPECT_EQ(SmtpServer::Get().Events().find("refused the client"), std::string::npos) << SmtpServer::Get().Events();
}

// A device address, or an issuer, on another host than the stored token address (as a phishing mail
// would have it pasted; here 127.0.0.2, which refuses the client and whose document names the stored
// token address and a device address of its own): it gets the client's identity alone, never the
// secret in any form, and the console says why the sign-in ended. The same sign-ins at the token
// address's own host (Basic at the device address, the issuer's document) are the tests above and below.
TEST_F(UserSignIn, ClientSecretGoesOnlyToTheOriginOfTheStoredTokenAddress) {
    const std::wstring exe = ProgramPath(L"KestrovaSettings");
    const std::wstring hostile = L"https://127.0.0.2:" + SmtpServer::Get().Port(L"hostile");
    const std::wstring requestsPath = SmtpServer::Get().dir + L"\\hostile.log";
    const std::wstring rawPath = SmtpServer::Get().dir + L"\\hostile.raw";
    StoreBeforeSignIn(true, L"mail openid email");
    const std::string secret = Utf8FromWide(clientSecret_);
    const std::string tail =
        "Not signed in: The device sign-in address " + Utf8FromWide(hostile) +
        " refused the client without its secret (invalid_client: Client authentication failed.), and the client "
        "secret was not sent to it: the secret goes only to the origin of the token address it was stored with "
        "(https://localhost:" + Utf8FromWide(SmtpServer::Get().Port(L"token")) + "), and this address is on "
        "another.\r\nwhat to do: use the device sign-in address of the provider whose token address is stored; "
        "should the provider really have moved, store its token address with the client secret in KestrovaSettings, "
        "then sign in again\r\n";
    for (const wchar_t* path : {L"/devicecode", L""}) {
        SCOPED_TRACE(AnsiFromWide(hostile + path));
        DeleteFileW(requestsPath.c_str());
        DeleteFileW(rawPath.c_str());
        ProcessResult run = RunProgram(exe, L"/signin device " + hostile + path, 120000);
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        ASSERT_GE(run.output.size(), tail.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail) << run.output;
        const std::vector<std::string> requests = EventLines(ReadFileBytes(requestsPath));
        EXPECT_NE(std::find(requests.begin(), requests.end(),
                            "hostile POST /devicecode basic=no secret=no client_id=" + Utf8FromWide(clientId_)),
                  requests.end())
            << testing::PrintToString(requests);
        for (const std::string& request : requests) {
            EXPECT_NE(request.find(" basic=no secret=no "), std::string::npos) << request;
        }
        EXPECT_FALSE(ShowsSecret(ReadFileBytes(rawPath), secret)) << "the secret reached the other host";
        EXPECT_FALSE(ShowsSecret(run.output, secret)) << run.output;
        EXPECT_EQ(StoredText(L"oauth_refresh_token"), L"(missing)");
        EXPECT_EQ(StoredText(L"oauth_client_secret"), clientSecret_);
    }
}

// A device answer whose address to open repeats the client secret, or whose user code is the device
// code: neither is shown, on the console or anywhere, and the sign-in ends saying why.
TEST_F(UserSignIn, DeviceAnswerThatRepeatsASecretIsNotShown) {
    const std::wstring exe = ProgramPath(L"KestrovaSettings");
    StoreBeforeSignIn(true, L"mail");
    const std::string tail =
        "Not signed in: The provider's answer repeated part of a secret in the sign-in code or in the address to open; "
        "neither is shown.\r\nwhat to do: check the client ID, the client secret, the scope and the addresses against "
        "the app's registration at the provider\r\n";
    for (const wchar_t* kind : {L"echosecret", L"echocode"}) {
        SCOPED_TRACE(AnsiFromWide(kind));
        ProcessResult run = RunProgram(exe, L"/signin device " + Endpoint(std::wstring(L"/device/") + kind + L"/devicecode"), 120000);
        EXPECT_EQ(run.exitCode, 1u) << run.output;
        EXPECT_EQ(run.output, "Asking the provider for a sign-in code (up to 30 s)...\r\n" + tail);
        EXPECT_FALSE(ShowsSecret(run.output, Utf8FromWide(clientSecret_))) << run.output;
        EXPECT_EQ(run.output.find("DC-"), std::string::npos) << "the device code: " << run.output;
        EXPECT_EQ(StoredText(L"oauth_refresh_token"), L"(missing)");
    }
}

// "/signin device|browser ISSUER": the provider's published configuration (OpenID Connect's, else
// RFC 8414's) gives the addresses; an ID token without an address leaves the account to userinfo;
// a provider that announces its issuer in the redirect has a redirect with another refused.
TEST_F(UserSignIn, ConsoleWithAnIssuerUsesItsPublishedAddresses) {
    const std::wstring exe = ProgramPath(L"KestrovaSettings");
    const std::string at = "https://localhost:" + Utf8FromWide(SmtpServer::Get().Port(L"token"));
    // The device code at the issuer's published addresses: the output's first line names them.
    // A provider whose configuration lists offline_access gets it added to the scope stored.
    auto signInAt = [&](const wchar_t* issuer, const std::string& deviceAddress, const wchar_t* scope) {
        ProcessResult run = RunProgram(exe, L"/signin device " + Endpoint(issuer), 120000);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(run.output.rfind("The provider's configuration at " + at + Utf8FromWide(issuer) +
                                       " gives the token address " + at + "/token and the sign-in address " + at +
                                       deviceAddress + ".\r\n",
                                   0),
                  0u)
            << run.output;
        ExpectStored(scope, clientSecret_);
        return run.output;
    };
    StoreBeforeSignIn(true, L"mail");
    const std::string oidc = signInAt(L"/oidc", "/device/noemail/devicecode", L"mail offline_access");
    EXPECT_NE(oidc.find("Signed in as fax@kestrova.test.\r\n"), std::string::npos) << oidc;
    EXPECT_NE(SmtpServer::Get().Events().find("token GET /userinfo"), std::string::npos) << "the account from userinfo";
    EXPECT_EQ(StoredText(L"user"), SmtpServer::Get().user);
    // RFC 8414's address, a provider that is no OpenID provider (no account asked for, no userinfo):
    // with user empty the sign-in cannot learn the mailbox, so nothing is stored and the console
    // names user; with user set the same sign-in stands.
    DeleteValue(L"user");
    const std::wstring before = StoredText(L"oauth_refresh_token");
    const ProcessResult unnamed = RunProgram(exe, L"/signin device " + Endpoint(L"/as8414"), 120000);
    EXPECT_EQ(unnamed.exitCode, 1u) << unnamed.output;
    const std::string said =
        "Not stored: The provider did not name the account that signed in, and the setting user is empty; nothing was "
        "stored.\r\nwhat to do: set user to the mailbox's address first (KestrovaSettings), or give the provider's "
        "issuer in place of the sign-in address, so that its userinfo address names the account; then sign in "
        "again\r\n";
    ASSERT_GE(unnamed.output.size(), said.size()) << unnamed.output;
    EXPECT_EQ(unnamed.output.substr(unnamed.output.size() - said.size()), said) << unnamed.output;
    EXPECT_EQ(StoredText(L"oauth_refresh_token"), before);
    EXPECT_EQ(StoredText(L"user"), L"(missing)");
    SetOutside(L"user", SmtpServer::Get().user);
    signInAt(L"/as8414", "/device/ok/devicecode", L"mail offline_access");  // as the first stored it

    // The browser, with the issuer in the redirect: its own is taken, another is refused.
    struct Case {
        const wchar_t* issuer;
        long browserStatus;
        DWORD exitCode;
        std::string lastLines;
    } cases[] = {
        {L"/oidc", 200, 0, "The refresh token is stored; KestrovaSettings /test ADDRESS sends a test mail with it.\r\n"},
        {L"/mixup", 400, 1,
         "Not signed in: The browser's answer did not come from the provider asked (it named the issuer "
         "\"https://attacker.example\", not " + at + "/mixup); nothing was used.\r\nwhat to do: sign in again; if this "
         "repeats, another site is answering for the provider: check the browser's extensions and the provider's "
         "address\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(AnsiFromWide(c.issuer));
        DeleteFileW(OpenedPath().c_str());
        const std::wstring before = StoredText(L"oauth_refresh_token");
        ProcessResult browser;
        std::thread run([&] { browser = RunProgram(exe, L"/signin browser " + Endpoint(c.issuer), 120000); });
        const std::string opened = OpenedAddress();
        EXPECT_EQ(opened.rfind(at + Utf8FromWide(c.issuer) + "/authorize?", 0), 0u) << opened;
        const HttpAnswer consent = Get(opened, SmtpServer::Get().dir + L"\\ca.pem");
        EXPECT_EQ(consent.status, 302);
        EXPECT_EQ(Get(consent.location).status, c.browserStatus);
        run.join();
        EXPECT_EQ(browser.exitCode, c.exitCode) << browser.output;
        ASSERT_GE(browser.output.size(), c.lastLines.size()) << browser.output;
        EXPECT_EQ(browser.output.substr(browser.output.size() - c.lastLines.size()), c.lastLines) << browser.output;
        if (c.exitCode != 0) {
            EXPECT_EQ(StoredText(L"oauth_refresh_token"), before);
        }
    }
}

// Another program holds the store lock through a whole sign-in: nothing the sign-in brought is
// stored (neither the token address it found at the issuer nor the token), and the console says
// that the store was busy, not that rights are missing.
TEST_F(UserSignIn, StoreLockHeldDuringTheSignInStoresNothingAndSaysTheStoreWasBusy) {
    StoreBeforeSignIn(false, L"mail openid email");
    SetOutside(L"oauth_token_url", Endpoint(L"/old/token"));
    SetOutside(L"oauth_refresh_token", L"1//0e-the-old-grant");
    DeleteValue(L"user");
    const wchar_t* const names[] = {L"oauth_token_url", L"oauth_client_id", L"oauth_scope", L"oauth_client_secret",
                                    L"oauth_refresh_token", L"oauth_client_auth", L"auth", L"user"};
    std::vector<std::wstring> before;
    for (const wchar_t* name : names) before.push_back(StoredText(name));
    const RefreshLock held(LockUse::Store, 0, kStoreLockName);
    ASSERT_TRUE(held.Held());
    const ProcessResult run = RunProgram(ProgramPath(L"KestrovaSettings"), L"/signin device " + Endpoint(L"/oidc"), 120000);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(run.output.find("gives the token address https://localhost:" +
                              Utf8FromWide(SmtpServer::Get().Port(L"token")) + "/token"),
              std::string::npos)
        << "the sign-in found another token address: " << run.output;
    const std::string said =
        "Not stored: The sign-in worked, but nothing was stored: another program is storing the sign-in; try again.\r\n";
    ASSERT_GE(run.output.size(), said.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - said.size()), said) << run.output;
    EXPECT_EQ(run.output.find("administrator"), std::string::npos) << run.output;
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(StoredText(names[i]), before[i]) << AnsiFromWide(names[i]);
    }
}

// A provider that gives a refresh token only for offline_access and lists it in its configuration:
// without it the sign-in ends with the hint to add it; "Look up" adds it to the scope, which the
// sign-in stores with the refresh token; the issuer typed is there again at the next "Sign in...".
TEST_F(UserSignIn, LookUpAddsOfflineAccessWhereTheProviderListsIt) {
    StoreBeforeSignIn(false, L"mail");
    SetOutside(L"oauth_token_url", Endpoint(L"/offline/token"));
    const ProcessResult without = RunProgram(ProgramPath(L"KestrovaSettings"),
                                             L"/signin device " + Endpoint(L"/offline/device/now/devicecode"), 120000);
    EXPECT_EQ(without.exitCode, 1u);
    EXPECT_NE(without.output.find("Not signed in: The provider signed in but issued no refresh token.\r\nwhat to do: "
                                  "the sign-in must ask for offline access: add offline_access to Scope"),
              std::string::npos)
        << without.output;

    SetOutside(L"oauth_token_url", Endpoint(L"/token"));
    HWND signIn = OpenSignInWindow();
    ASSERT_NE(signIn, nullptr);
    SetText(FindControl(signIn, IDC_SIGNIN_ISSUER), Endpoint(L"/offline"));
    Click(FindControl(signIn, IDC_SIGNIN_LOOKUP));
    ASSERT_TRUE(WaitUntil([&] { return Status(signIn).rfind(L"Found", 0) == 0; }, 30000)) << AnsiFromWide(Status(signIn));
    EXPECT_NE(Status(signIn).find(L" Scope: mail offline_access (and openid email"), std::wstring::npos)
        << AnsiFromWide(Status(signIn));
    SelectComboItem(FindControl(signIn, IDC_SIGNIN_FLOW), WayIndex(Way::DeviceCode));
    EXPECT_TRUE(WaitUntil(
        [&] { return WindowText(FindControl(signIn, IDC_SIGNIN_ADDRESS)) == Endpoint(L"/offline/device/now/devicecode"); },
        5000));
    Click(FindControl(signIn, IDC_SIGNIN_START));
    ASSERT_TRUE(WaitForWindowGone(signIn, 60000)) << AnsiFromWide(Status(signIn));
    EXPECT_EQ(StoredText(L"oauth_scope"), L"mail offline_access");
    EXPECT_EQ(WindowText(FindControl(main_, IDC_SCOPE)), L"mail offline_access");
    EXPECT_EQ(StoredText(L"oauth_refresh_token"), IssuedRefreshToken());
    EXPECT_EQ(StoredText(L"oauth_token_url"), Endpoint(L"/offline/token"));

    Click(FindControl(main_, IDC_SIGNIN_BUTTON));
    signIn = WaitForPopup(main_, kSignInCaption);
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_ISSUER)), Endpoint(L"/offline"));
    PressKey(signIn, VK_ESCAPE);
    ASSERT_TRUE(WaitForWindowGone(signIn));
}

// The window's "Look up" for another server: a configuration for another issuer is not used; the
// right one fills the addresses for the way chosen; the account comes from userinfo.
// Then a sign-in as another account than the one set: No stores nothing, Yes stores it as the user.
TEST_F(UserSignIn, WindowLooksUpTheIssuerAndAsksAboutAnotherAccount) {
    StoreBeforeSignIn(false, L"mail openid email");  // so that a typed address names the account too
    HWND signIn = OpenSignInWindow();
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(FocusedControl(signIn), FindControl(signIn, IDC_SIGNIN_ISSUER));
    HWND address = FindControl(signIn, IDC_SIGNIN_ADDRESS);
    SetText(FindControl(signIn, IDC_SIGNIN_ISSUER), Endpoint(L"/liar"));
    Click(FindControl(signIn, IDC_SIGNIN_LOOKUP));
    ASSERT_TRUE(WaitUntil([&] { return Status(signIn).rfind(L"Not used: ", 0) == 0; }, 30000)) << AnsiFromWide(Status(signIn));
    EXPECT_EQ(Status(signIn), L"Not used: The provider's configuration names the issuer \"" + Endpoint(L"/oidc") +
                                  L"\", not " + Endpoint(L"/liar") + L"; it was not used.\r\nwhat to do: check the "
                                  L"issuer's address, or type the sign-in address and the token address in the settings");
    EXPECT_EQ(WindowText(address), L"");

    SetText(FindControl(signIn, IDC_SIGNIN_ISSUER), Endpoint(L"/oidc"));
    PressKey(signIn, VK_RETURN);  // Enter in the issuer looks it up
    ASSERT_TRUE(WaitUntil([&] { return Status(signIn).rfind(L"Found", 0) == 0; }, 30000)) << AnsiFromWide(Status(signIn));
    EXPECT_EQ(WindowText(address), Endpoint(L"/oidc/authorize")) << "the browser, the way chosen";
    EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_TOKEN)), Endpoint(L"/token"));
    EXPECT_EQ(FocusedControl(signIn), FindControl(signIn, IDC_SIGNIN_START));
    SelectComboItem(FindControl(signIn, IDC_SIGNIN_FLOW), WayIndex(Way::DeviceCode));
    EXPECT_TRUE(WaitUntil([&] { return WindowText(address) == Endpoint(L"/device/noemail/devicecode"); }, 5000))
        << AnsiFromWide(WindowText(address));
    Click(FindControl(signIn, IDC_SIGNIN_START));
    ASSERT_TRUE(WaitForWindowGone(signIn, 60000)) << AnsiFromWide(Status(signIn));
    EXPECT_EQ(WindowText(FindControl(main_, IDC_TEST_RESULT)),
              L"Signed in as " + SmtpServer::Get().user +
                  L". The refresh token is stored; send the test mail to check the sign-in.");
    EXPECT_EQ(StoredText(L"user"), SmtpServer::Get().user);
    EXPECT_EQ(WindowText(FindControl(main_, IDC_USER)), SmtpServer::Get().user);

    const std::wstring stored = StoredText(L"oauth_refresh_token");
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "yes" : "no");
        if (answer == IDYES) {
            Click(FindControl(signIn, IDC_SIGNIN_START));
        } else {
            signIn = OpenSignIn(Way::DeviceCode, Endpoint(L"/device/other/devicecode"));
        }
        ASSERT_NE(signIn, nullptr);
        HWND box = WaitForPopup(signIn, 60000);
        if (!box) {
            std::wstring every;
            for (const std::wstring& text : EveryText(*program_)) every += text + L" | ";
            FAIL() << AnsiFromWide(every);
        }
        const MessageBoxContent question = ReadMessageBox(box);
        EXPECT_EQ(question.text, L"The provider signed in as other@kestrova.test, but the mailbox set in the settings is " +
                                     SmtpServer::Get().user + L".\r\n\r\nUse other@kestrova.test for the fax mail? The "
                                     L"settings' user becomes other@kestrova.test. No stores nothing.");
        EXPECT_EQ(question.buttons, (std::vector<int>{IDYES, IDNO}));
        EXPECT_EQ(StoredText(L"oauth_refresh_token"), stored) << "nothing stored before the answer";
        AnswerDialog(box, answer);
        if (answer == IDNO) {
            ASSERT_TRUE(WaitUntil([&] { return Status(signIn).rfind(L"Not stored", 0) == 0; }, 5000));
            EXPECT_EQ(Status(signIn), L"Not stored: the provider signed in as other@kestrova.test, not " +
                                          SmtpServer::Get().user + L".\r\nwhat to do: press Start and sign in as " +
                                          SmtpServer::Get().user);
            EXPECT_EQ(StoredText(L"oauth_refresh_token"), stored);
            EXPECT_EQ(StoredText(L"user"), SmtpServer::Get().user);
        } else {
            ASSERT_TRUE(WaitForWindowGone(signIn, 10000)) << AnsiFromWide(Status(signIn));
            EXPECT_EQ(StoredText(L"user"), L"other@kestrova.test");
            EXPECT_EQ(StoredText(L"oauth_refresh_token"), IssuedRefreshToken());
            EXPECT_EQ(WindowText(FindControl(main_, IDC_USER)), L"other@kestrova.test");
        }
    }
    PressKey(main_, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

// Microsoft 365 offers the browser first (a public client, PKCE, the loopback redirect Microsoft
// allows desktop apps), and the device code beside it.
TEST_F(UserSignIn, MicrosoftOffersTheBrowserFirstWithPkceAndALoopbackRedirect) {
    StoreBeforeSignIn(false, L"");
    program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(ProgramPath(L"KestrovaSettings")));
    main_ = program_->WaitForDialog(kCaption);
    ASSERT_NE(main_, nullptr);
    SelectComboItem(FindControl(main_, IDC_PROVIDER), 0);
    SetText(FindControl(main_, IDC_TENANT), L"contoso.onmicrosoft.com");
    SetText(FindControl(main_, IDC_CLIENTID), L"11111111-2222-3333-4444-555555555555");
    HWND signIn = OpenSignInWindow();
    ASSERT_NE(signIn, nullptr);
    const std::wstring login = L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/";
    HWND way = FindControl(signIn, IDC_SIGNIN_FLOW);
    EXPECT_EQ(SendMessageW(way, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(WindowText(way), L"The browser on this computer");
    EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_ADDRESS)), login + L"authorize");
    EXPECT_EQ(WindowText(FindControl(signIn, IDC_SIGNIN_TOKEN)), login + L"token");
    EXPECT_FALSE(IsEnabled(FindControl(signIn, IDC_SIGNIN_ISSUER)));
    EXPECT_EQ(FocusedControl(signIn), FindControl(signIn, IDC_SIGNIN_START));
    PressKey(signIn, VK_RETURN);
    const std::string opened = OpenedAddress();
    ASSERT_EQ(opened.rfind(Utf8FromWide(login) + "authorize?", 0), 0u) << opened;
    auto query = QueryOf(opened);
    EXPECT_EQ(query["response_type"], "code");
    EXPECT_EQ(query["client_id"], "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(query["scope"], "https://outlook.office.com/SMTP.Send offline_access openid email");
    EXPECT_EQ(query["code_challenge_method"], "S256");
    EXPECT_TRUE(std::regex_match(query["code_challenge"], std::regex("[A-Za-z0-9_-]{43}"))) << query["code_challenge"];
    EXPECT_GE(query["state"].size(), 16u);
    EXPECT_TRUE(std::regex_match(query["redirect_uri"], std::regex("http://127\\.0\\.0\\.1:[0-9]+/"))) << query["redirect_uri"];
    EXPECT_EQ(query["prompt"], "select_account");
    EXPECT_EQ(query.count("access_type"), 0u);
    EXPECT_EQ(query.count("client_secret"), 0u);
    EXPECT_EQ(Status(signIn), L"Waiting for the sign-in in the browser (up to 5 minutes)...");
    Click(FindControl(signIn, IDCANCEL));
    ASSERT_TRUE(WaitForWindowGone(signIn, 5000));

    // The device code is the other way, at its own address.
    signIn = OpenSignInWindow();
    ASSERT_NE(signIn, nullptr);
    SelectComboItem(FindControl(signIn, IDC_SIGNIN_FLOW), 1);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(FindControl(signIn, IDC_SIGNIN_ADDRESS)) == login + L"devicecode"; },
                          5000));
    Click(FindControl(signIn, IDCANCEL));
    ASSERT_TRUE(WaitForWindowGone(signIn, 5000));
    program_->Kill();
}

}  // namespace
}  // namespace kestrova::test
