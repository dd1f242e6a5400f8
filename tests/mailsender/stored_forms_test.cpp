// A value stored in an odd form (blanks, a line end, another letter case) reads the same for the
// fax job, the test mail ("KestrovaSettings /test") and the settings window, since all three read it
// through its one definition; and the window's OK leaves it as stored when nobody changed it. A value
// an administrator's policy sets comes before the stored one for all three, and the window shows it
// read-only and leaves both alone.
#include "mail_send_fixture.h"

#include "window_driver.h"

#include "../../settingstool/resource.h"

namespace kestrova::test {
namespace {

class StoredForms : public MailSend {
protected:
    void TearDown() override {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPolicies, KEY_WOW64_64KEY, 0);
        MailSend::TearDown();
    }

    // A policy's value as Group Policy's registry extension writes it: REG_SZ with its terminating
    // NUL, in the native (64-bit) view of HKLM\SOFTWARE\Policies\Kestrova.
    static void SetPolicy(const wchar_t* name, const std::wstring& text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicies, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    static std::optional<std::wstring> Policy(const wchar_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicies, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        wchar_t text[256] = L"";
        DWORD bytes = sizeof(text) - sizeof(wchar_t);
        const LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return std::nullopt;
        return std::wstring(text);
    }

    static constexpr const wchar_t* kPolicies = L"SOFTWARE\\Policies\\Kestrova";
};

TEST_F(StoredForms, JobTestMailAndWindowReadAnOddValueAlike) {
    const SmtpServer& server = SmtpServer::Get();
    ASSERT_FALSE(server.Port(L"api").empty()) << "the server has no API stand-in";
    // The Graph case: Microsoft 365's server (the window then offers Graph, and the API way leaves it
    // unused), the app-only sign-in at the loopback token endpoint, the stand-in's Graph address.
    const Changes graph = {
        {L"server_address", L"smtp.office365.com"},
        {L"mail_api_url", L"https://localhost:" + server.Port(L"api") + L"/ok/v1.0"},
        {L"oauth_token_url", TokenUrl(L"/token")},
        {L"oauth_client_id", server.oauthClientId},
        {L"oauth_client_secret", server.oauthClientSecret},
        {L"oauth_scope", L"https://graph.microsoft.com/.default"},
    };
    struct Case {
        const wchar_t* name;
        std::wstring stored;
        Changes also;     // what the way needs beside it
        int control;      // the window's field for it
        std::wstring shown;  // what that field shows
    };
    const Case cases[] = {
        {L"proxy", L"direct\r\n", {}, IDC_PROXY, L"None (direct)"},
        {L"mail_api", L" Graph ", graph, IDC_MAIL_WAY, L"Microsoft Graph"},
        {L"port", L" " + server.Port(L"starttls"), {}, IDC_PORT, server.Port(L"starttls")},
        {L"auth", L"1 ", {}, IDC_SIGNIN, L"Password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Changes values = c.also;
        values[c.name] = c.stored;

        // The job: sent, so it took the value as the one the way needs (no proxy, Graph, the port,
        // a log-in the server asks for).
        const Received mail = ExpectSent(RunFreshJob(values));
        EXPECT_FALSE(mail["raw.eml"].empty());

        // The test mail, with the same stored values.
        server.Forget();
        const ProcessResult test =
            RunProgram(ProgramPath(L"KestrovaSettings"), L"/test " + server.user, 240000);
        EXPECT_EQ(test.exitCode, 0u) << test.output;
        EXPECT_NE(test.output.find("\r\nSent."), std::string::npos) << test.output;
        EXPECT_EQ(server.Mails().size(), 1u);

        // The window shows the same reading, and OK after another change leaves the value's bytes.
        const std::optional<RawValue> before = ReadRaw(c.name);
        ASSERT_TRUE(before.has_value());
        DrivenProgram window = DrivenProgram::Start(ProgramPath(L"KestrovaSettings"));
        const HWND dialog = window.WaitForDialog(L"Kestrova Fax settings");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(WindowText(FindControl(dialog, c.control)), c.shown);
        SetText(FindControl(dialog, IDC_SENDER), L"office@example.org");
        Click(FindControl(dialog, IDOK));
        EXPECT_TRUE(window.WaitForExit()) << "OK did not close the window";
        EXPECT_EQ(ReadRaw(L"sender")->bytes, Utf16Bytes(L"office@example.org"));
        const std::optional<RawValue> after = ReadRaw(c.name);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->type, before->type);
        EXPECT_EQ(after->bytes, before->bytes) << "the odd value was rewritten";
    }
}

TEST_F(StoredForms, PolicyValuesComeBeforeStoredOnesAndTheWindowLeavesThem) {
    const SmtpServer& server = SmtpServer::Get();
    // Stored: values no mail gets through with; the policies name the loopback server.
    const Changes stored = {
        {L"server_address", L"mail.invalid"},
        {L"port", L"1"},
        {L"proxy", L"http://127.0.0.1:9"},
    };
    SetPolicy(L"server_address", L"localhost");
    SetPolicy(L"port", server.Port(L"starttls"));
    SetPolicy(L"proxy", L"direct");
    // A secret is never taken from a policy, whatever the key holds.
    SetPolicy(L"password", L"not-the-password");

    ExpectSent(RunFreshJob(stored));

    server.Forget();
    const ProcessResult test = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test " + server.user, 240000);
    EXPECT_EQ(test.exitCode, 0u) << test.output;
    EXPECT_NE(test.output.find("\r\nSent."), std::string::npos) << test.output;
    EXPECT_EQ(server.Mails().size(), 1u);

    std::map<std::wstring, std::optional<RawValue>> before;
    for (const auto& [name, value] : stored) before[name] = ReadRaw(name.c_str());
    DrivenProgram window = DrivenProgram::Start(ProgramPath(L"KestrovaSettings"));
    const HWND dialog = window.WaitForDialog(L"Kestrova Fax settings");
    ASSERT_NE(dialog, nullptr);
    auto readOnly = [&](int id) { return (GetWindowLongW(FindControl(dialog, id), GWL_STYLE) & ES_READONLY) != 0; };
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SERVER)), L"localhost");
    EXPECT_TRUE(readOnly(IDC_SERVER));
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_PORT)), server.Port(L"starttls"));
    EXPECT_TRUE(readOnly(IDC_PORT));
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_PROXY)), L"None (direct)");
    EXPECT_FALSE(IsEnabled(FindControl(dialog, IDC_PROXY)));
    EXPECT_FALSE(IsEnabled(FindControl(dialog, IDC_PROVIDER))) << "a provider would fill in the server";
    EXPECT_FALSE(readOnly(IDC_USER)) << "a value no policy sets stays editable";
    EXPECT_NE(WindowText(FindControl(dialog, IDC_TEST_RESULT))
                  .find(L"Set by your organization's policy: Server, Port and Proxy."),
              std::wstring::npos)
        << WindowText(FindControl(dialog, IDC_TEST_RESULT));
    // Typing into a read-only field changes nothing; another field is stored, the policies' are not.
    SetText(FindControl(dialog, IDC_SENDER), L"office@example.org");
    Click(FindControl(dialog, IDOK));
    EXPECT_TRUE(window.WaitForExit()) << "OK did not close the window";
    EXPECT_EQ(ReadRaw(L"sender")->bytes, Utf16Bytes(L"office@example.org"));
    for (const auto& [name, value] : before) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(ReadRaw(name.c_str())->bytes, value->bytes) << "a value set by policy was stored";
    }
    EXPECT_EQ(Policy(L"port"), server.Port(L"starttls"));
    EXPECT_EQ(Policy(L"proxy"), L"direct");
}

}  // namespace
}  // namespace kestrova::test
