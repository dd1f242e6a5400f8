// The settings window's page Proxy against the system's real proxy settings (the machine's WinHTTP
// proxy, the user's Internet Options): it says what the system gives now, and the field of "This
// proxy:" shows only what the choice uses.
#include <gtest/gtest.h>

#include "loopback_smtp.h"
#include "process.h"
#include "registry_fixture.h"
#include "system_proxy.h"
#include "temp_folder.h"
#include "text.h"
#include "window_driver.h"

#include "../../settingstool/resource.h"
#include "../mailsender/secret_check.h"

#include <cstdlib>

using namespace kestrova;
using namespace kestrova::test;

namespace {

constexpr const wchar_t* kCaption = L"Kestrova Fax settings";
constexpr int kProxyPage = 3;

class ProxyPageTest : public SettingsAndFolderTest {
protected:
    void SetUp() override {
        SettingsAndFolderTest::SetUp();
        SetMachineProxy(L"");
        SetUserProxy("", "", "");
        SetOutside(L"sender", L"fax@kestrova.test");
        SetOutside(L"log", dir_ + L"\\mail.log");
    }
    void TearDown() override {
        program_.reset();
        SetMachineProxy(L"");
        SetUserProxy("", "", "");
        SettingsAndFolderTest::TearDown();
    }

    // The window, on its page Proxy.
    HWND OpenOnProxyPage() {
        program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(ProgramPath(L"KestrovaSettings")));
        HWND dialog = program_->WaitForDialog(kCaption);
        if (!dialog) return nullptr;
        SelectTab(FindControl(dialog, IDC_PAGES), kProxyPage);
        // The page is shown first, then its line is read.
        EXPECT_TRUE(WaitUntil([&] {
            return IsVisible(FindControl(dialog, IDC_PROXY_SYSTEM_NOW)) && !SystemNow(dialog).empty();
        }));
        return dialog;
    }

    static std::wstring SystemNow(HWND dialog) { return WindowText(FindControl(dialog, IDC_PROXY_SYSTEM_NOW)); }

    void Close(HWND dialog) {
        Click(FindControl(dialog, IDCANCEL));
        if (HWND box = WaitForPopup(dialog, 3000)) AnswerDialog(box, IDYES);
        EXPECT_TRUE(program_->WaitForExit());
    }

    std::unique_ptr<DrivenProgram> program_;
};

// With "The system's proxy" the page names what the system gives, read when the page is shown.
TEST_F(ProxyPageTest, SaysWhatTheSystemGivesNow) {
    const struct {
        const char* what;
        std::wstring machine;
        std::string userProxy, userScript;
        const wchar_t* says;
    } cases[] = {
        {"the machine's WinHTTP proxy", L"127.0.0.1:3128", "", "",
         L"The system's proxy now: the machine's WinHTTP proxy http://127.0.0.1:3128."},
        {"a script of Internet Options", L"", "", "http://127.0.0.1:9/proxy.pac",
         L"The system's proxy now: the automatic configuration script http://127.0.0.1:9/proxy.pac of Internet "
         L"Options (it names the proxy for each server)."},
        {"the proxy of Internet Options", L"", "127.0.0.1:8080", "",
         L"The system's proxy now: the proxy http://127.0.0.1:8080 of Internet Options."},
        {"none", L"", "", "", L"The system's proxy now: none: direct."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetMachineProxy(c.machine);
        SetUserProxy(c.userProxy, "", c.userScript);
        HWND dialog = OpenOnProxyPage();
        ASSERT_NE(dialog, nullptr);
        const std::wstring now = SystemNow(dialog);
        EXPECT_EQ(now.substr(0, now.find(L"\r\n")), c.says) << Utf8FromWide(now);
        EXPECT_NE(now.find(L"A proxy user and password go only to a proxy named under \"This proxy:\"."),
                  std::wstring::npos);
        HWND address = FindControl(dialog, IDC_PROXY_ADDRESS);
        EXPECT_TRUE(WaitUntil([&] { return WindowText(address).empty() && !IsEnabled(address); }));
        Close(dialog);
    }

    // Shown again when the page is shown again: the system changed meanwhile.
    HWND dialog = OpenOnProxyPage();
    ASSERT_NE(dialog, nullptr);
    SetMachineProxy(L"127.0.0.1:3128");
    SelectTab(FindControl(dialog, IDC_PAGES), 0);
    SelectTab(FindControl(dialog, IDC_PAGES), kProxyPage);
    EXPECT_TRUE(WaitUntil([&] { return SystemNow(dialog).find(L"http://127.0.0.1:3128") != std::wstring::npos; }))
        << Utf8FromWide(SystemNow(dialog));
    Close(dialog);
}

// The address field shows the typed proxy only while "This proxy:" is chosen, and keeps it for when
// it is chosen again.
TEST_F(ProxyPageTest, TheAddressFieldShowsOnlyWhatTheChoiceUses) {
    SetOutside(L"proxy", L"http://proxy.office:8080");
    HWND dialog = OpenOnProxyPage();
    ASSERT_NE(dialog, nullptr);
    HWND address = FindControl(dialog, IDC_PROXY_ADDRESS);
    HWND choice = FindControl(dialog, IDC_PROXY);
    EXPECT_EQ(WindowText(address), L"http://proxy.office:8080");
    EXPECT_TRUE(IsEnabled(address));
    EXPECT_EQ(SystemNow(dialog), L"Every request goes through this proxy; its user and password go to it alone.");
    const struct {
        int choice;
        const wchar_t* shown;
        bool enabled;
        const wchar_t* says;  // the line's start
    } steps[] = {
        {0, L"", false, L"The system's proxy now: "},
        {1, L"", false, L"Every request goes directly"},
        {2, L"http://proxy.office:8080", true, L"Every request goes through this proxy"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.choice);
        SelectComboItem(choice, step.choice);
        // The field, its state and the line follow the choice together.
        EXPECT_TRUE(WaitUntil([&] {
            return WindowText(address) == step.shown && IsEnabled(address) == step.enabled &&
                   SystemNow(dialog).rfind(step.says, 0) == 0;
        })) << Utf8FromWide(WindowText(address)) << " / " << Utf8FromWide(SystemNow(dialog));
    }
    Close(dialog);
}

// The proxy the value names gets the proxy's account; when it repeats it (as the "mail server"
// behind its tunnel), the window's result shows none of it, nor does /test.
TEST_F(ProxyPageTest, AProxyThatRepeatsTheAccountHasItWithheldInTheWindow) {
    const char* hostile = std::getenv("KESTROVA_PROXY_HOSTILE");
    const LoopbackSmtp& server = LoopbackSmtp::Get();
    if (!hostile || server.ports.empty()) GTEST_SKIP() << "run through with_proxy.sh";
    const std::wstring password = L"Px-window-" + WideFromUtf8(std::getenv("KESTROVA_PROXY_PASSWORD"));
    SetOutside(L"server_address", L"relay.proxied.test");
    SetOutside(L"port", server.Port(L"starttls"));
    SetOutside(L"SSL_starttls", L"1");
    SetOutside(L"auth", L"0");
    SetOutside(L"proxy", L"http://" + WideFromUtf8(hostile));
    SetOutside(L"proxy_user", L"faxproxy");
    SetOutside(L"proxy_password", password);
    HWND dialog = OpenOnProxyPage();
    ASSERT_NE(dialog, nullptr);
    HWND result = FindControl(dialog, IDC_TEST_RESULT);
    Click(FindControl(dialog, IDC_SEND_TEST));
    EXPECT_TRUE(WaitUntil([&] { return WindowText(result).find(L"Not sent: ") != std::wstring::npos; }, 60000))
        << Utf8FromWide(WindowText(result));
    const std::string shown = Utf8FromWide(WindowText(result));
    EXPECT_NE(shown.find("repeated part of a secret"), std::string::npos) << shown;
    EXPECT_FALSE(ShowsSecret(shown, Utf8FromWide(password))) << shown;
    Close(dialog);
    const ProcessResult test = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
    EXPECT_NE(test.output.find("Not sent: "), std::string::npos) << test.output;
    EXPECT_FALSE(ShowsSecret(test.output, Utf8FromWide(password))) << test.output;
}

// "Sign in..." reads the value proxy as the job does: one the job refuses is refused before any
// request, with the job's words and without the value (nor the password in it); the focus goes to it.
TEST_F(ProxyPageTest, SignInRefusesAProxyTheJobRefuses) {
    SetOutside(L"server_address", L"smtp.example.test");
    SetOutside(L"auth", L"1");
    SetOutside(L"user", L"fax@kestrova.test");
    SetOutside(L"oauth_token_url", L"https://127.0.0.1:9/token");
    SetOutside(L"oauth_client_id", L"kestrova-public");
    SetOutside(L"proxy", L"socks5://faxproxy:Pw-in-the-address@127.0.0.1:1080");
    HWND dialog = OpenOnProxyPage();
    ASSERT_NE(dialog, nullptr);
    SelectComboItem(FindControl(dialog, IDC_SIGNIN), 3);
    ASSERT_TRUE(WaitUntil([&] { return IsEnabled(FindControl(dialog, IDC_SIGNIN_BUTTON)); }));
    Click(FindControl(dialog, IDC_SIGNIN_BUTTON));
    HWND box = WaitForPopup(dialog);
    ASSERT_NE(box, nullptr);
    const MessageBoxContent content = ReadMessageBox(box);
    EXPECT_EQ(content.text, L"Proxy must be empty (the system's proxy), direct, or an address http://host:port.");
    AnswerDialog(box);
    ASSERT_TRUE(WaitForWindowGone(box));
    EXPECT_TRUE(WaitUntil([&] { return FocusedControl(dialog) == FindControl(dialog, IDC_PROXY_ADDRESS); }));
    Close(dialog);
}

}  // namespace
