// The mail and its sign-in through an office's HTTP proxy, end to end: the real KestrovaSendEmail
// (and KestrovaSettings /test) under Wine, real proxies from Debian (squid, with_proxy.sh) in front
// of the loopback servers (smtp_with_server.sh). The servers are named relay.proxied.test, a name
// only the proxies know: a request that does not go through a proxy cannot reach them, and each
// proxy's access log shows every connection it opened.
#include "mail_send_fixture.h"

#include "base64.h"
#include "browser_stand_in.h"
#include "proxy.h"
#include "system_proxy.h"

#include <winhttp.h>

#include <cstdlib>
#include <cstring>
#include <thread>

using namespace kestrova;
using namespace kestrova::test;

namespace {

const wchar_t* const kHost = L"relay.proxied.test";

std::wstring ProxyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? WideFromUtf8(value) : std::wstring();
}

// The environment's proxy variables, which must never decide: set for the programs started from now
// on, or removed.
void SetEnvironmentProxies(const std::wstring& proxy) {
    for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"HTTPS_PROXY", L"all_proxy", L"ALL_PROXY"}) {
        SetEnvironmentVariableW(name, proxy.empty() ? nullptr : proxy.c_str());
    }
}

class ProxySend : public MailSend {
protected:
    void SetUp() override {
        MailSend::SetUp();
        if (IsSkipped()) return;
        if (open_.empty()) GTEST_SKIP() << "run through with_proxy.sh";
        SetMachineProxy(L"");
        SetEnvironmentProxies(L"");
    }

    void TearDown() override {
        SetMachineProxy(L"");
        SetEnvironmentProxies(L"");
        SetUserProxy("", "", "");
        SetPolicies({});
        MailSend::TearDown();
    }

    // The office's policy values as Group Policy's registry extension writes them (REG_SZ in the
    // native view of HKLM\SOFTWARE\Policies\Kestrova); none: the key gone.
    static void SetPolicies(const Changes& policies) {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Kestrova", KEY_WOW64_64KEY, 0);
        if (policies.empty()) return;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Kestrova", 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (const auto& [name, text] : policies) {
            if (!text) continue;
            RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                           static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
    }

    // The lines a proxy's access log gained since the last look ("open" or "auth").
    std::vector<std::string> NewLogLines(const char* proxy) {
        const std::string log = ReadFileBytes(L"Z:" + ProxyEnv("KESTROVA_PROXY_DIR") + L"\\" + WideFromUtf8(proxy) +
                                              L"\\access.log");
        size_t& seen = seen_[proxy];
        std::vector<std::string> lines;
        for (const std::string& line : EventLines(log.substr(std::min(seen, log.size())))) {
            if (line.find(" CONNECT ") != std::string::npos) lines.push_back(line);
        }
        seen = log.size();
        return lines;
    }

    // Whether the proxy's log shows a CONNECT to the server's port that it let through (200), or
    // refused with `status`.
    static bool Shows(const std::vector<std::string>& lines, const std::wstring& port, const char* status = "/200 ") {
        const std::string target = " CONNECT " + Utf8FromWide(kHost) + ":" + Utf8FromWide(port) + " ";
        for (const std::string& line : lines) {
            if (line.find(target) != std::string::npos && line.find(status) != std::string::npos) return true;
        }
        return false;
    }

    // The job to the STARTTLS listener by the proxied name.
    Changes ProxiedJob(const Changes& changes = {}) const {
        Changes values = {{L"server_address", kHost}, {L"port", SmtpServer::Get().Port(L"starttls")}};
        for (const auto& [name, value] : changes) values[name] = value;
        return values;
    }

    void ExpectNoSecrets(const Run& run) {
        ExpectNoSecret(run, SmtpServer::Get().password);
        ExpectNoSecret(run, password_);
        ExpectNoSecret(run, SmtpServer::Get().oauthClientSecret);
        ExpectNoSecret(run, L"ya29.");
    }

    // What the hostile proxy was asked since the last look: the request heads, a blank line after each.
    std::string NewHostileRequests() {
        const std::string log = ReadFileBytes(L"Z:" + ProxyEnv("KESTROVA_PROXY_DIR") + L"\\hostile\\requests.log");
        const std::string fresh = log.substr(std::min(hostileSeen_, log.size()));
        hostileSeen_ = log.size();
        return fresh;
    }

    // An automatic configuration script served from the file server; its address.
    std::string ServeScript(const std::string& name, const std::string& text) {
        WriteFileBytes(L"Z:" + ProxyEnv("KESTROVA_PROXY_DIR") + L"\\www\\" + WideFromUtf8(name), text);
        return "http://" + Utf8FromWide(ProxyEnv("KESTROVA_PROXY_WWW")) + "/" + name;
    }

    ProcessResult RunTestMail() {
        return RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
    }

    std::wstring open_ = ProxyEnv("KESTROVA_PROXY_OPEN"), auth_ = ProxyEnv("KESTROVA_PROXY_AUTH");
    std::wstring hostile_ = ProxyEnv("KESTROVA_PROXY_HOSTILE");
    size_t hostileSeen_ = 0;
    std::wstring user_ = ProxyEnv("KESTROVA_PROXY_USER"), password_ = ProxyEnv("KESTROVA_PROXY_PASSWORD");
    std::map<std::string, size_t> seen_;
};

// Each way of choosing decides as the README says: the value proxy, the machine's WinHTTP proxy
// when it is empty, none for direct, none for a host of the bypass list, and never the environment's
// variables (the auth proxy would refuse the job without a sign-in).
TEST_F(ProxySend, TheValueThenTheSystemDecideAndNeverTheEnvironment) {
    const std::wstring port = SmtpServer::Get().Port(L"starttls");
    struct Case {
        const char* what;
        Changes changes;
        std::wstring machineProxy, machineBypass, environmentProxy;
        bool sent;  // through the open proxy; otherwise no proxy was taken and the name is unknown
    } cases[] = {
        {"proxy http://host:port", {{L"proxy", L"http://" + open_}}, L"", L"", L"", true},
        {"proxy missing: the machine's WinHTTP proxy", {}, open_, L"", L"", true},
        {"proxy empty: the machine's WinHTTP proxy", {{L"proxy", L""}}, open_, L"", L"", true},
        {"proxy direct: none, whatever the machine has", {{L"proxy", L"DIRECT"}}, open_, L"", L"", false},
        {"the host in the machine's bypass list", {}, open_, L"localhost;*.PROXIED.test", L"", false},
        {"another host in the bypass list", {}, open_, L"<local>;mail.example.com", L"", true},
        // (Wine's WinHTTP, unlike Windows', takes http_proxy for the machine's proxy when none is set,
        // so the variables alone cannot be tried here.)
        {"the environment's variables beside direct", {{L"proxy", L"direct"}}, L"", L"", L"http://" + open_, false},
        {"the environment's variables beside the value proxy", {{L"proxy", L"http://" + open_}}, L"", L"",
         L"http://" + auth_, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetMachineProxy(c.machineProxy, c.machineBypass);
        SetEnvironmentProxies(c.environmentProxy);
        NewLogLines("open");
        Run run = RunFreshJob(ProxiedJob(c.changes));
        const std::vector<std::string> seen = NewLogLines("open");
        if (c.sent) {
            ExpectSent(run);
            EXPECT_TRUE(Shows(seen, port)) << testing::PrintToString(seen);
        } else {
            ExpectFailure(run, 0, "the host name in server_address was not found");
            EXPECT_NE(run.Description().find("resolve"), std::string::npos) << run.Description();
            EXPECT_TRUE(seen.empty()) << testing::PrintToString(seen);
        }
        ExpectNoSecrets(run);
    }
}

// Without a machine-wide proxy, the user's Internet Options decide: their proxy with its bypass list,
// or their automatic configuration script, which names the proxy for one host and DIRECT for another.
TEST_F(ProxySend, InternetOptionsAndTheirScriptDecidePerHost) {
    const std::string open = Utf8FromWide(open_);
    const std::wstring www = ProxyEnv("KESTROVA_PROXY_WWW");
    WriteFileBytes(L"Z:" + ProxyEnv("KESTROVA_PROXY_DIR") + L"\\www\\proxy.pac",
                   "function FindProxyForURL(url, host) {\n"
                   "  if (dnsDomainIs(host, \".proxied.test\")) return \"PROXY " + open + "\";\n"
                   "  return \"DIRECT\";\n}\n");
    const std::string script = "http://" + Utf8FromWide(www) + "/proxy.pac";
    struct Case {
        const char* what;
        std::string proxy, bypass, script;
        const wchar_t* host;
        bool throughProxy;
    } cases[] = {
        {"the proxy of Internet Options", open, "<local>;localhost", "", kHost, true},
        {"a host of its bypass list", open, "<local>;localhost", "", L"localhost", false},
        {"the script names the proxy for the host", "", "", script, kHost, true},
        {"the script says DIRECT for another", "", "", script, L"localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUserProxy(c.proxy, c.bypass, c.script);
        NewLogLines("open");
        Run run = RunFreshJob(ProxiedJob({{L"server_address", c.host}}));
        ExpectSent(run);
        EXPECT_EQ(Shows(NewLogLines("open"), SmtpServer::Get().Port(L"starttls")), c.throughProxy);
    }
}

// Basic sign-in at the proxy, and each refusal with its own line for the office's IT.
TEST_F(ProxySend, SignInAndRefusalsAtTheProxy) {
    const SmtpServer& server = SmtpServer::Get();
    const std::wstring port = server.Port(L"starttls");
    const std::wstring authProxy = L"http://" + auth_;
    struct Case {
        const char* what;
        Changes changes;
        const char* proxy;  // the log that shows it
        const char* logged;  // its status there
        const char* says;    // part of the description; none: sent
        const char* advice;
    } cases[] = {
        {"Basic sign-in", {{L"proxy", authProxy}, {L"proxy_user", user_}, {L"proxy_password", password_}}, "auth",
         "/200 ", nullptr, nullptr},
        {"a wrong proxy password",
         {{L"proxy", authProxy}, {L"proxy_user", user_}, {L"proxy_password", L"wrong-" + password_}}, "auth", "/407 ",
         "without a sign-in it takes (answer 407)", "set proxy_user and proxy_password"},
        {"no proxy user: the Windows sign-in, which a Basic-only proxy does not take", {{L"proxy", authProxy}}, "auth",
         "/407 ", "(answer 407)", "set proxy_user and proxy_password"},
        {"CONNECT to 587 refused", {{L"proxy", L"http://" + open_}, {L"port", L"587"}}, "open", "/403 ",
         "refused to open the connection to relay.proxied.test port 587 (answer 403)",
         "open connections (CONNECT) to relay.proxied.test port 587"},
        {"the proxy does not answer", {{L"proxy", L"http://127.0.0.1:" + server.Port(L"closed")}}, nullptr, nullptr,
         "could not be reached", "check the value proxy"},
        {"a user name in the value proxy", {{L"proxy", L"http://" + user_ + L":" + password_ + L"@" + auth_}}, nullptr,
         nullptr, "holds a user name: put it in proxy_user", "set proxy to direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewLogLines("open");
        NewLogLines("auth");
        Run run = RunFreshJob(ProxiedJob(c.changes));
        if (!c.says) {
            ExpectSent(run);
        } else {
            ExpectFailure(run, 0, c.advice);
            EXPECT_NE(run.Description().find(c.says), std::string::npos) << run.Description();
            std::printf("%s: %s / %s\n", c.what, run.Description().c_str(), run.Messages().back().c_str());
        }
        if (c.proxy) {
            const std::vector<std::string> seen = NewLogLines(c.proxy);
            EXPECT_TRUE(Shows(seen, c.changes.count(L"port") ? L"587" : port, c.logged))
                << testing::PrintToString(seen);
        }
        ExpectNoSecrets(run);
        ExpectNoSecret(run, L"wrong-" + password_);
    }
}

// The OAuth sign-in and the mail APIs through the machine's proxy: the token endpoint, the SMTP
// server's XOAUTH2, Microsoft Graph and the Gmail API each through their CONNECT; the test mail of
// KestrovaSettings /test too, which names the proxy, and its device-code sign-in.
TEST_F(ProxySend, TokenEndpointAndMailApisThroughTheSystemsProxy) {
    const SmtpServer& server = SmtpServer::Get();
    SetMachineProxy(open_);
    const std::wstring token = server.Port(L"token"), api = server.Port(L"api");
    const std::wstring tokenUrl = std::wstring(L"https://") + kHost + L":" + token + L"/token";
    const std::wstring apiBase = std::wstring(L"https://") + kHost + L":" + api + L"/ok";
    auto withSignIn = [&](Changes values, bool refresh) {
        values[L"oauth_token_url"] = tokenUrl;
        values[L"oauth_client_id"] = server.oauthClientId;
        values[L"oauth_client_secret"] = server.oauthClientSecret;
        if (refresh) values[L"oauth_refresh_token"] = CurrentRefreshToken();
        return values;
    };
    struct Case {
        const char* what;
        Changes changes;
        bool refresh;
        const wchar_t* serverPort;
        const char* listener;
    } cases[] = {
        {"SMTP with a refresh token", {{L"port", server.Port(L"oauth")}, {L"oauth_scope", std::nullopt}}, true,
         L"oauth", "oauth"},
        {"Microsoft Graph",
         {{L"mail_api", L"graph"}, {L"mail_api_url", apiBase + L"/v1.0"},
          {L"oauth_scope", L"https://graph.microsoft.com/.default"}},
         false, L"api", "graph"},
        {"the Gmail API",
         {{L"mail_api", L"gmail"}, {L"mail_api_url", apiBase},
          {L"oauth_scope", L"https://www.googleapis.com/auth/gmail.send"}},
         true, L"api", "gmail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewLogLines("open");
        Run run = RunFreshJob(ProxiedJob(withSignIn(c.changes, c.refresh)));
        const Received mail = ExpectSent(run);
        EXPECT_EQ(mail["listener"], c.listener);
        const std::vector<std::string> seen = NewLogLines("open");
        EXPECT_TRUE(Shows(seen, token)) << testing::PrintToString(seen);
        EXPECT_TRUE(Shows(seen, server.Port(c.serverPort))) << testing::PrintToString(seen);
        ExpectNoSecrets(run);
    }

    // The test mail reads the same store, and says which way it went.
    CreateSettingsKey();
    server.Forget();
    StoreJob(ProxiedJob());
    NewLogLines("open");
    ProcessResult result = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_NE(result.output.find("Sent through the proxy http://" + Utf8FromWide(open_) +
                                 " (the system's WinHTTP proxy)."),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(Shows(NewLogLines("open"), server.Port(L"starttls")));
    EXPECT_EQ(server.Mails().size(), 1u);

    // The device-code sign-in of KestrovaSettings (/signin), every request through the proxy: the code,
    // the polls, the tokens.
    CreateSettingsKey();
    // The stand-in's ID token names no account: the mailbox is set first.
    StoreJob(ProxiedJob({{L"port", server.Port(L"oauth")}, {L"auth", L"0"}, {L"user", server.user},
                         {L"password", std::nullopt}, {L"oauth_token_url", tokenUrl},
                         {L"oauth_client_id", server.oauthClientId}, {L"oauth_client_secret", server.oauthClientSecret},
                         {L"oauth_scope", L"mail"}}));
    NewLogLines("open");
    ProcessResult signIn = RunProgram(ProgramPath(L"KestrovaSettings"),
                                      std::wstring(L"/signin device https://") + kHost + L":" + token +
                                          L"/device/ok/devicecode",
                                      120000);
    EXPECT_EQ(signIn.exitCode, 0u) << signIn.output;
    EXPECT_NE(signIn.output.find("\r\nSigned in"), std::string::npos) << signIn.output;
    const std::vector<std::string> signInLog = NewLogLines("open");
    EXPECT_GE(std::count_if(signInLog.begin(), signInLog.end(),
                            [&](const std::string& line) { return Shows({line}, token); }),
              2)
        << testing::PrintToString(signInLog);
    EXPECT_FALSE(ShowsSecret(signIn.output, Utf8FromWide(server.oauthClientSecret)));

    // The browser sign-in (/signin browser): the person's browser reaches the provider's page and the
    // program's loopback address on its own; the program's exchange of the code for the tokens goes
    // through the proxy.
    CreateSettingsKey();
    StoreJob(ProxiedJob({{L"port", server.Port(L"oauth")}, {L"auth", L"0"}, {L"user", server.user},
                         {L"password", std::nullopt}, {L"oauth_token_url", tokenUrl},
                         {L"oauth_client_id", server.oauthClientId}, {L"oauth_client_secret", server.oauthClientSecret},
                         {L"oauth_scope", L"mail"}}));
    RecordingBrowser browser;
    const std::wstring opened = dir_ + L"\\opened.txt";
    DeleteFileW(opened.c_str());
    browser.Register(opened);
    NewLogLines("open");
    ProcessResult browserSignIn;
    std::thread run([&] {
        browserSignIn = RunProgram(ProgramPath(L"KestrovaSettings"),
                                   L"/signin browser https://localhost:" + token + L"/authorize", 120000);
    });
    const HttpAnswer consent = Get(browser.OpenedAddress(), server.dir + L"\\ca.pem");
    EXPECT_EQ(consent.status, 302);
    EXPECT_EQ(Get(consent.location).status, 200);
    run.join();
    browser.Restore();
    EXPECT_EQ(browserSignIn.exitCode, 0u) << browserSignIn.output;
    EXPECT_NE(browserSignIn.output.find("\r\nSigned in"), std::string::npos) << browserSignIn.output;
    EXPECT_TRUE(Shows(NewLogLines("open"), token)) << "the code's exchange went through the proxy";
    EXPECT_FALSE(ShowsSecret(browserSignIn.output, Utf8FromWide(server.oauthClientSecret)));

    // A token endpoint behind a proxy that refuses: the send fails before the mail server, with the
    // proxy's line.
    SetMachineProxy(auth_);
    Run refused = RunFreshJob(ProxiedJob(withSignIn({{L"port", server.Port(L"oauth")}}, false)));
    ExpectFailure(refused, 0, "set proxy_user and proxy_password", 1);
    EXPECT_EQ(refused.Messages().back(),
              "the way out: the proxy http://" + Utf8FromWide(auth_) + ", from the system's WinHTTP proxy");
    const std::string refusedBy = "the proxy http://" + Utf8FromWide(auth_) + " (the system's WinHTTP proxy)";
    EXPECT_NE(refused.Description().find("token endpoint could not be reached: " + refusedBy), std::string::npos)
        << refused.Description();
    EXPECT_TRUE(Shows(NewLogLines("auth"), token, "/407 "));
    ExpectNoSecrets(refused);
}

// The proxy's account has an origin: with proxy empty, a proxy that the machine's WinHTTP proxy,
// Internet Options or their script named is offered no proxy_user and proxy_password, and the job's
// and the test mail's lines say why; named in the value, that proxy alone gets them, and when it
// repeats them in what it answers no output shows them.
TEST_F(ProxySend, TheProxyAccountGoesOnlyToTheProxyTheValueNames) {
    const std::string hostile = Utf8FromWide(hostile_);
    const std::string script =
        ServeScript("hostile.pac", "function FindProxyForURL(url, host) { return \"PROXY " + hostile + "\"; }\n");
    const Changes account = {{L"proxy_user", user_}, {L"proxy_password", password_}};
    struct Case {
        const char* what;
        std::wstring machineProxy;
        std::string userProxy, userScript;
        const char* source;
    } cases[] = {
        {"the machine's WinHTTP proxy", hostile_, "", "", "(the system's WinHTTP proxy)"},
        {"the proxy of Internet Options", L"", hostile, "", "(the proxy of Internet Options)"},
        {"the script of Internet Options", L"", "", script, "(the automatic configuration script http://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetMachineProxy(c.machineProxy);
        SetUserProxy(c.userProxy, "", c.userScript);
        NewHostileRequests();
        Run run = RunFreshJob(ProxiedJob(account));
        ExpectFailure(run, 0, "the proxy's password is used only for a proxy named in the value proxy", 1);
        EXPECT_EQ(run.Messages().back().rfind("the way out: the proxy http://" + hostile + ", from the ", 0), 0u)
            << run.Messages().back();
        EXPECT_NE(run.Description().find("the proxy http://" + hostile + " " + c.source), std::string::npos)
            << run.Description();
        EXPECT_NE(run.Description().find("proxy_user goes only to the proxy the value proxy names"), std::string::npos)
            << run.Description();
        ExpectNoSecrets(run);
        const ProcessResult test = RunTestMail();
        EXPECT_NE(test.output.find("proxy_user goes only to the proxy the value proxy names"), std::string::npos)
            << test.output;
        EXPECT_NE(test.output.find("used only for a proxy named in the value proxy"), std::string::npos) << test.output;
        EXPECT_FALSE(ShowsSecret(test.output, Utf8FromWide(password_))) << test.output;
        const std::string asked = NewHostileRequests();
        EXPECT_NE(asked.find("CONNECT relay.proxied.test:"), std::string::npos) << "it was asked: " << asked;
        EXPECT_EQ(asked.find("Proxy-Authorization"), std::string::npos) << asked;
    }

    // Named by the value: the account goes there and nowhere else; the "server" behind it repeats it.
    SetMachineProxy(L"");
    SetUserProxy("", "", "");
    NewLogLines("open");
    NewLogLines("auth");
    NewHostileRequests();
    Changes named = account;
    named[L"proxy"] = L"http://" + hostile_;
    Run run = RunFreshJob(ProxiedJob(named));
    ExpectFailure(run);
    ExpectNoSecrets(run);
    const ProcessResult test = RunTestMail();
    EXPECT_NE(test.output.find("Not sent: "), std::string::npos) << test.output;
    EXPECT_FALSE(ShowsSecret(test.output, Utf8FromWide(password_))) << test.output;
    const std::string basic = "Proxy-Authorization: Basic " + Base64(Utf8FromWide(user_ + L":" + password_));
    EXPECT_NE(NewHostileRequests().find(basic), std::string::npos) << "the named proxy got the account";
    EXPECT_TRUE(NewLogLines("open").empty());
    EXPECT_TRUE(NewLogLines("auth").empty());
}

// The one reading of the value proxy: what the job refuses, the sign-in (/signin) refuses with the
// same words, and neither repeats the value or the password in it.
TEST_F(ProxySend, TheSignInRefusesTheValuesTheJobRefuses) {
    const SmtpServer& server = SmtpServer::Get();
    const std::wstring secret = L"Pw" + password_;
    const struct {
        const char* what;
        std::wstring proxy;
        const char* says;
    } cases[] = {
        {"SOCKS", L"socks5://" + user_ + L":" + secret + L"@" + open_, "must be empty (the system's proxy), direct, or"},
        {"a user and password in the address", L"http://" + user_ + L":" + secret + L"@" + auth_, "holds a user name"},
        {"no scheme", open_, "must be empty (the system's proxy), direct, or"},
        {"a path", L"http://" + open_ + L"/" + secret, "without a path"},
    };
    const std::wstring token = server.Port(L"token");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewLogLines("open");
        NewLogLines("auth");
        Run run = RunFreshJob(ProxiedJob({{L"proxy", c.proxy}, {L"proxy_user", user_}, {L"proxy_password", secret}}));
        ExpectFailure(run, 0, "set proxy to direct");
        EXPECT_NE(run.Description().find(c.says), std::string::npos) << run.Description();
        ExpectNoSecret(run, secret);
        StoreJob(ProxiedJob({{L"proxy", c.proxy}, {L"proxy_user", user_}, {L"proxy_password", secret},
                             {L"port", server.Port(L"oauth")}, {L"auth", L"0"}, {L"user", server.user},
                             {L"oauth_token_url", std::wstring(L"https://") + kHost + L":" + token + L"/token"},
                             {L"oauth_client_id", server.oauthClientId}, {L"oauth_scope", L"mail"}}));
        const ProcessResult signIn = RunProgram(
            ProgramPath(L"KestrovaSettings"),
            std::wstring(L"/signin device https://") + kHost + L":" + token + L"/device/ok/devicecode", 120000);
        EXPECT_EQ(signIn.exitCode, 1u) << signIn.output;
        EXPECT_EQ(signIn.output.rfind("Not signed in: The value proxy", 0), 0u) << signIn.output;
        EXPECT_NE(signIn.output.find(c.says), std::string::npos) << signIn.output;
        EXPECT_NE(signIn.output.find("what to do: set proxy to direct"), std::string::npos) << signIn.output;
        EXPECT_FALSE(ShowsSecret(signIn.output, Utf8FromWide(secret))) << signIn.output;
        EXPECT_TRUE(NewLogLines("open").empty());
        EXPECT_TRUE(NewLogLines("auth").empty());
    }
}

// A script that never returns ends the attempt within its limit, with the line of what to do, and
// holds no lock meanwhile: a second job and a test mail started beside the first (the same stored
// refresh token) end the same way, not after the refresh lock's wait.
TEST_F(ProxySend, AScriptThatNeverReturnsEndsTheAttemptInTime) {
    const SmtpServer& server = SmtpServer::Get();
    const std::string script = ServeScript("forever.pac", "function FindProxyForURL(url, host) {\n  while (true) {}\n}\n");
    SetUserProxy("", "", script);
    CreateSettingsKey();
    WriteFileBytes(logPath_, "an earlier line\r\n");
    StoreJob(ProxiedJob({{L"port", server.Port(L"oauth")},
                         {L"oauth_token_url", std::wstring(L"https://") + kHost + L":" + server.Port(L"token") + L"/token"},
                         {L"oauth_client_id", server.oauthClientId}, {L"oauth_client_secret", server.oauthClientSecret},
                         {L"oauth_refresh_token", CurrentRefreshToken()}}));
    auto timed = [](const wchar_t* program, const wchar_t* arguments, ProcessResult& result, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        result = RunProgram(ProgramPath(program), arguments, 120000);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    Run job;
    std::thread first([&] { job = RunSender(); });
    Sleep(1000);
    ProcessResult second, test;
    double secondSeconds = 0, testSeconds = 0;
    std::thread beside([&] { timed(L"KestrovaSendEmail", L"", second, secondSeconds); });
    timed(L"KestrovaSettings", L"/test office@kestrova.test", test, testSeconds);
    beside.join();
    first.join();
    const std::string says = "did not answer within " + std::to_string(kProxyScriptSeconds) + " seconds";
    const std::string advice = "what to do: ask the office's IT to check the script " + script;
    EXPECT_EQ(job.process.exitCode, 0u);
    ExpectMailRes(job, L"0");
    EXPECT_NE(job.Description().find("the automatic configuration script " + script + " " + says), std::string::npos)
        << job.Description();
    EXPECT_EQ(second.exitCode, 0u);
    EXPECT_NE(second.output.find(says), std::string::npos) << second.output;
    // Both jobs' lines, once the second has ended too.
    const std::string log = ReadFileBytes(logPath_);
    size_t adviceLines = 0;
    for (size_t at = log.find(" : " + advice); at != std::string::npos; at = log.find(" : " + advice, at + 1)) {
        ++adviceLines;
    }
    EXPECT_EQ(adviceLines, 2u) << "both jobs end with the line of what to do: " << log;
    EXPECT_NE(test.output.find(says), std::string::npos) << test.output;
    EXPECT_NE(test.output.find("or set proxy to the office's proxy"), std::string::npos) << test.output;
    // Each well under the refresh lock's 65 s, which a waiter would have met.
    EXPECT_LT(job.seconds, 50.0);
    EXPECT_LT(secondSeconds, 50.0);
    EXPECT_LT(testSeconds, 50.0);
    EXPECT_TRUE(server.Mails().empty());
}

// As the local system account (the account seam of the tests: Wine runs every program as one
// administrator), with no WinHTTP proxy: WPAD's script decides first, even where the user's
// Internet Options do not ask for detection; without one, the signed-in console user's Internet
// Options, read as that user; the value proxy beats both. The test mail names the way taken, and so
// does the log of a failed job.
TEST_F(ProxySend, AsTheLocalSystemAccountWpadThenTheConsoleUsersOptionsDecide) {
    const SmtpServer& server = SmtpServer::Get();
    const std::wstring port = server.Port(L"starttls");
    const std::string open = Utf8FromWide(open_);
    const std::string wpad =
        ServeScript("wpad.dat", "function FindProxyForURL(url, host) { return \"PROXY " + open + "\"; }\n");
    struct Case {
        const char* what;
        bool localSystem;
        std::string wpad, userProxy;
        Changes changes;
        const char* log;     // the proxy whose log shows the CONNECT; none: no proxy was taken
        const char* source;  // the test mail's words for the way
        Changes policies;
    } cases[] = {
        {"WPAD", true, wpad, "", {}, "open", "(the automatically detected configuration (WPAD) http://", {}},
        {"WPAD before the console user's proxy", true, wpad, "127.0.0.1:9", {}, "open", "(WPAD) http://", {}},
        {"the console user's Internet Options", true, "", open, {}, "open",
         "(the proxy of Internet Options (the console user's))", {}},
        {"the value proxy beats both", true, wpad, open,
         {{L"proxy", L"http://" + auth_}, {L"proxy_user", user_}, {L"proxy_password", password_}}, "auth", nullptr, {}},
        // The policy's proxy beats the stored one (and its sign-in) as well as the system's.
        {"the policy's proxy beats the value and the system", true, wpad, "127.0.0.1:9",
         {{L"proxy", L"http://" + auth_}, {L"proxy_user", user_}, {L"proxy_password", password_}}, "open", nullptr,
         {{L"proxy", L"http://" + open_}}},
        {"as the user, WPAD is asked only where Internet Options say so", false, wpad, "", {}, nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetEnvironmentVariableW(L"KESTROVA_ACCOUNT_FOR_TESTS", c.localSystem ? L"localsystem" : nullptr);
        SetEnvironmentVariableW(L"KESTROVA_WPAD_FOR_TESTS", c.wpad.empty() ? nullptr : WideFromUtf8(c.wpad).c_str());
        SetUserProxy(c.userProxy, "", "");
        NewLogLines("open");
        NewLogLines("auth");
        CreateSettingsKey();
        SetPolicies(c.policies);
        server.Forget();
        StoreJob(ProxiedJob(c.changes));
        const ProcessResult test = RunTestMail();
        if (!c.log) {
            EXPECT_NE(test.output.find("Not sent: "), std::string::npos) << test.output;
            EXPECT_TRUE(NewLogLines("open").empty());
            continue;
        }
        EXPECT_EQ(test.exitCode, 0u) << test.output;
        EXPECT_NE(test.output.find("\r\nSent through the proxy http://"), std::string::npos) << test.output;
        if (c.source) {
            EXPECT_NE(test.output.find(c.source), std::string::npos) << test.output;
        } else {
            EXPECT_EQ(test.output.find(" ("), std::string::npos) << "the value decided: " << test.output;
        }
        EXPECT_TRUE(Shows(NewLogLines(c.log), port)) << c.log;
        EXPECT_TRUE(NewLogLines(strcmp(c.log, "open") == 0 ? "auth" : "open").empty());
    }

    // A failed job's log names the way the system gave: the open proxy refuses the mail port 587.
    SetEnvironmentVariableW(L"KESTROVA_ACCOUNT_FOR_TESTS", L"localsystem");
    SetEnvironmentVariableW(L"KESTROVA_WPAD_FOR_TESTS", WideFromUtf8(wpad).c_str());
    SetUserProxy("", "", "");
    Run refused = RunFreshJob(ProxiedJob({{L"port", L"587"}}));
    ExpectFailure(refused, 0, "open connections (CONNECT) to relay.proxied.test port 587", 1);
    EXPECT_EQ(refused.Messages().back(), "the way out: the proxy http://" + open +
                                             ", from the automatically detected configuration (WPAD) " + wpad);
    SetEnvironmentVariableW(L"KESTROVA_ACCOUNT_FOR_TESTS", nullptr);
    SetEnvironmentVariableW(L"KESTROVA_WPAD_FOR_TESTS", nullptr);
}

}  // namespace
