// A value stored in an odd form (blanks, a line end, another letter case) reads the same for the
// fax job, the test mail ("KestrovaSettings /test") and the settings window, since all three read it
// through its one definition; and the window's OK leaves it as stored when nobody changed it.
#include "mail_send_fixture.h"

#include "window_driver.h"

#include "../../settingstool/resource.h"

namespace kestrova::test {
namespace {

class StoredForms : public MailSend {};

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

}  // namespace
}  // namespace kestrova::test
