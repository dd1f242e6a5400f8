// The mail and its sign-in through an office's HTTP proxy, end to end: the real KestrovaSendEmail
// (and KestrovaSettings /test) under Wine, real proxies from Debian (squid, with_proxy.sh) in front
// of the loopback servers (smtp_with_server.sh). The servers are named relay.proxied.test, a name
// only the proxies know: a request that does not go through a proxy cannot reach them, and each
// proxy's access log shows every connection it opened.
#include "mail_send_fixture.h"

#include "browser_stand_in.h"

#include <winhttp.h>

#include <cstdlib>
#include <thread>

using namespace kestrova;
using namespace kestrova::test;

namespace {

const wchar_t* const kHost = L"relay.proxied.test";

std::wstring ProxyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? WideFromUtf8(value) : std::wstring();
}

// The machine's WinHTTP proxy, as `netsh winhttp set proxy` writes it; an empty proxy: none.
void SetMachineProxy(const std::wstring& proxy, const std::wstring& bypass = L"") {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    std::wstring p = proxy, b = bypass;
    info.lpszProxy = proxy.empty() ? nullptr : p.data();
    info.lpszProxyBypass = bypass.empty() ? nullptr : b.data();
    ASSERT_TRUE(WinHttpSetDefaultProxyConfiguration(&info)) << GetLastError();
}

// The environment's proxy variables, which must never decide: set for the programs started from now
// on, or removed.
void SetEnvironmentProxies(const std::wstring& proxy) {
    for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"HTTPS_PROXY", L"all_proxy", L"ALL_PROXY"}) {
        SetEnvironmentVariableW(name, proxy.empty() ? nullptr : proxy.c_str());
    }
}

// The signed-in user's Internet Options, as their connection settings hold them: a proxy with its
// bypass list, or an automatic configuration script's address; all empty: none.
void SetUserProxy(const std::string& proxy, const std::string& bypass, const std::string& script) {
    std::string blob;
    auto number = [&](DWORD value) { blob.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
    auto text = [&](const std::string& value) {
        number(static_cast<DWORD>(value.size()));
        blob += value;
    };
    number(0x46);  // the settings' version
    number(1);     // their change counter
    number(1 | (proxy.empty() ? 0 : 2) | (script.empty() ? 0 : 4));  // direct, + proxy, + script
    text(proxy);
    text(bypass);
    text(script);
    blob.append(32, '\0');
    unique_hkey key;
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    key.reset(opened);
    ASSERT_EQ(RegSetValueExW(key.get(), L"DefaultConnectionSettings", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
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
        MailSend::TearDown();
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

    std::wstring open_ = ProxyEnv("KESTROVA_PROXY_OPEN"), auth_ = ProxyEnv("KESTROVA_PROXY_AUTH");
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
    EXPECT_NE(result.output.find("Sent through the proxy http://" + Utf8FromWide(open_) + "."), std::string::npos)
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
    ExpectFailure(refused, 0, "set proxy_user and proxy_password");
    const std::string refusedBy = "the proxy http://" + Utf8FromWide(auth_) + " (the system's WinHTTP proxy)";
    EXPECT_NE(refused.Description().find("token endpoint could not be reached: " + refusedBy), std::string::npos)
        << refused.Description();
    EXPECT_TRUE(Shows(NewLogLines("auth"), token, "/407 "));
    ExpectNoSecrets(refused);
}

}  // namespace
