// The settings made once and rolled out: "KestrovaSettings /export FILE [/secrets]" on a desktop
// that sends, "/import FILE" on a fresh one (the settings key as the installation leaves it), and
// the test mail there; what the file holds of the secrets; files that are none, or broken.
#include "oauth_send_fixture.h"

#include "settings.h"
#include "settings_values.h"
#include "window_driver.h"
#include "withhold_secrets.h"

#include "../../settingstool/resource.h"

namespace kestrova::test {
namespace {

// Runs the real KestrovaSettings program and judges it by its exit code, its output, the file it
// writes and the registry values it leaves. Both desktops are this one machine with its one
// settings key: a test stores values and exports them, FreshDesktop then makes the key anew, and
// the import fills it again. What is to be compared must therefore be read before FreshDesktop
// runs. The loopback mail server outlives a single case, so it has to forget its mails before a
// case counts them.
class SettingsFile : public OAuthSend {
protected:
    // The arguments go on as one command line, so a caller puts quotes round a path itself.
    static ProcessResult Settings(const std::wstring& args) {
        return RunProgram(ProgramPath(L"KestrovaSettings"), args, 240000);
    }

    // Another desktop: the key as the installation leaves it, with this desktop's own files.
    void FreshDesktop() {
        // The key comes first, since the two values are written into it. The import refuses
        // installation_dir in a file, so no settings file could bring it and it is set here by
        // hand.
        CreateSettingsKey();
        SetOutside(L"installation_dir", dir_);
        SetOutside(L"log", logPath_);
    }

    // Every exported value's text in force now.
    static std::map<std::wstring, std::optional<std::wstring>> ExportedValues() {
        // An unset value goes into the map as nullopt, apart from an empty text. Comparing two
        // maps thus also fails when the import drops a value or adds one the exporting desktop did
        // not have.
        std::map<std::wstring, std::optional<std::wstring>> values;
        for (size_t i = 0; i < kSettingValueCount; ++i) {
            if (kSettingValues[i].exported()) values[kSettingValues[i].name] = ReadSetting(kSettingValues[i].name);
        }
        return values;
    }

    std::wstring File(const wchar_t* name) const { return dir_ + L"\\" + name; }
};

TEST_F(SettingsFile, ImportedOnAnotherDesktopTheTestMailSendsWithTheSameSettings) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        Changes changes;
    } cases[] = {
        {"the password sign-in", {}},
        {"the app-only sign-in (client credentials)",
         {{L"port", server.Port(L"oauth")},
          {L"oauth_token_url", TokenUrl(L"/token")},
          {L"oauth_client_id", clientId_},
          {L"oauth_client_secret", clientSecret_},
          {L"oauth_scope", L"https://outlook.office365.com/.default"},
          {L"proxy", L"direct"}}},
    };
    // Each case gets its own file, office1.txt and then office2.txt. An export with /secrets
    // refuses a file that already exists, so with one shared name the second case would end with
    // exit code 1.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring file = File((L"office" + std::to_wstring(++n) + L".txt").c_str());
        CreateSettingsKey();
        StoreJob(c.changes);
        // Taken before FreshDesktop, which makes the key these values are read from anew.
        const auto exported = ExportedValues();
        // The test mail below has to sign in with the imported values, so the secrets must travel
        // in the file. A plain export leaves them out.
        const ProcessResult exporting = Settings(L"/export \"" + file + L"\" /secrets");
        EXPECT_EQ(exporting.exitCode, 0u) << exporting.output;
        EXPECT_NE(exporting.output.find("whoever can read a copy of it"), std::string::npos) << exporting.output;

        FreshDesktop();
        const ProcessResult importing = Settings(L"/import \"" + file + L"\"");
        EXPECT_EQ(importing.exitCode, 0u) << importing.output;
        // rfind from position 0 matches only at the very start, so the output must open with this
        // word and no warning may come before it.
        EXPECT_EQ(importing.output.rfind("Imported ", 0), 0u) << importing.output;
        EXPECT_EQ(ExportedValues(), exported) << "the values differ from the exporting desktop's";

        // Drops the mails of the case before, so that the count of one below stands for this test
        // mail alone.
        server.Forget();
        const ProcessResult test = Settings(L"/test " + server.user);
        EXPECT_EQ(test.exitCode, 0u) << test.output;
        EXPECT_NE(test.output.find("\r\nSent."), std::string::npos) << test.output;
        EXPECT_EQ(server.Mails().size(), 1u);
    }
}

TEST_F(SettingsFile, NoSecretUnlessAskedNeverTheRefreshTokenAndTheImportedDesktopAsksToSignIn) {
    const SmtpServer& server = SmtpServer::Get();
    const std::wstring refreshToken = L"1//refresh-token-of-this-desktop-0123456789";
    StoreJob({{L"port", server.Port(L"oauth")},
              {L"oauth_token_url", TokenUrl(L"/token")},
              {L"oauth_client_id", clientId_},
              {L"oauth_client_secret", clientSecret_},
              {L"oauth_scope", L"https://outlook.office.com/SMTP.Send offline_access"},
              {L"oauth_refresh_token", refreshToken},
              {L"proxy_user", L"faxer"},
              {L"proxy_password", L"proxy-password-0123"}});
    // As UTF-8, because they are looked for in the bytes of the file, which is UTF-8 text.
    const std::vector<std::string> secrets = {Utf8FromWide(server.password), Utf8FromWide(clientSecret_),
                                              Utf8FromWide(refreshToken), "proxy-password-0123"};

    const std::wstring plain = File(L"plain.txt"), withSecrets = File(L"secrets.txt");
    const ProcessResult exporting = Settings(L"/export \"" + plain + L"\"");
    EXPECT_EQ(exporting.exitCode, 0u) << exporting.output;
    EXPECT_NE(exporting.output.find("No secret is in the file"), std::string::npos) << exporting.output;
    EXPECT_NE(exporting.output.find("signs in once itself"), std::string::npos) << exporting.output;
    const std::string plainText = ReadFileBytes(plain);
    // Shows that the export wrote real values. Without this an empty file would pass the check for
    // secrets that follows.
    EXPECT_NE(plainText.find("oauth_client_id="), std::string::npos) << plainText;
    EXPECT_FALSE(HoldsSecret(plainText, secrets)) << plainText;

    ASSERT_EQ(Settings(L"/export \"" + withSecrets + L"\" /secrets").exitCode, 0u);
    const std::string secretText = ReadFileBytes(withSecrets);
    EXPECT_NE(secretText.find(Utf8FromWide(clientSecret_)), std::string::npos) << "asked for, the secrets are in it";
    EXPECT_FALSE(HoldsSecret(secretText, {Utf8FromWide(refreshToken)})) << secretText;
    // A file with secrets is always made new, never written over an old one's protection.
    EXPECT_EQ(Settings(L"/export \"" + withSecrets + L"\" /secrets").exitCode, 1u);

    FreshDesktop();
    const ProcessResult importing = Settings(L"/import \"" + withSecrets + L"\"");
    EXPECT_EQ(importing.exitCode, 0u) << importing.output;
    // The file brings the client and the scope but no refresh token, so the import has to tell the
    // user that a sign-in is still to be done.
    EXPECT_NE(importing.output.find("press \"Sign in...\""), std::string::npos) << importing.output;
    EXPECT_FALSE(ReadSetting(L"oauth_refresh_token").has_value());

    DrivenProgram window = DrivenProgram::Start(ProgramPath(L"KestrovaSettings"));
    const HWND dialog = window.WaitForDialog(L"Kestrova Fax settings");
    ASSERT_NE(dialog, nullptr);
    // The sign-in way is still recognised as the one with a refresh token although that token is
    // missing; the result field then asks for it.
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SIGNIN)), L"OAuth as a user (refresh token)");
    EXPECT_NE(WindowText(FindControl(dialog, IDC_TEST_RESULT)).find(L"Sign in once"), std::wstring::npos)
        << WindowText(FindControl(dialog, IDC_TEST_RESULT));
    window.Kill();

    // A desktop without the settings key exports nothing, rather than a file that removes every value.
    DeleteSettingsKey();
    const std::wstring none = File(L"none.txt");
    EXPECT_EQ(Settings(L"/export \"" + none + L"\"").exitCode, 1u);
    // GetFileAttributesW gives this value when there is no such file: the refused export must not
    // leave even an empty one.
    EXPECT_EQ(GetFileAttributesW(none.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SettingsFile, AFileThatIsNoneOrBrokenChangesNothingAndNamesTheLine) {
    StoreJob({{L"oauth_client_secret", L"a-secret-of-this-desktop"}});
    std::map<std::wstring, std::optional<RawValue>> before;
    // Takes all known values, not just the exported ones, and their raw bytes, so that a rewrite
    // which reads the same would still show.
    for (size_t i = 0; i < kSettingValueCount; ++i) before[kSettingValues[i].name] = ReadRaw(kSettingValues[i].name);
    struct Case {
        const char* what;
        std::string text;
        const char* said;  // the line and why
    } cases[] = {
        {"not a settings file", "[Settings]\r\nserver_address=x\r\n", "line 1: this is not a file of Kestrova Fax settings"},
        {"a newer version", "Kestrova Fax settings 2\r\nserver_address=x\r\n", "line 1: the file is of version 2"},
        {"a value a newer version knows", "Kestrova Fax settings 1\r\nserver_address=x\r\n\r\nmail_retry=3\r\n",
         "line 4: \"mail_retry\" is no value this KestrovaSettings knows"},
        {"a value a file may not bring", "Kestrova Fax settings 1\r\nport=25\r\ninstallation_dir=C:\\x\r\n",
         "line 3: \"installation_dir\" is not one of the settings a file may bring"},
        {"a refresh token", "Kestrova Fax settings 1\nport=25\noauth_refresh_token=1//x\n",
         "line 3: oauth_refresh_token is never imported"},
        {"a broken escape", "Kestrova Fax settings 1\r\nserver_address=a\\qb\r\n", "line 2: the value of server_address"},
        {"a value twice", "Kestrova Fax settings 1\r\nport=25\r\n# comment\r\nport=587\r\n", "line 4: \"port\" stands twice"},
        {"not UTF-8", "Kestrova Fax settings 1\r\nserver_address=\xFF\xFE\r\n", "line 2: the line is not UTF-8 text"},
        {"empty", "", "line 1: this is not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring file = File(L"broken.txt");
        WriteFileBytes(file, c.text);
        const ProcessResult importing = Settings(L"/import \"" + file + L"\"");
        EXPECT_EQ(importing.exitCode, 1u);
        EXPECT_NE(importing.output.find(c.said), std::string::npos) << importing.output;
        EXPECT_NE(importing.output.find("Nothing was changed."), std::string::npos) << importing.output;
        for (const auto& [name, value] : before) {
            const auto now = ReadRaw(name.c_str());
            // Compared first, so that a value the import added or removed is noticed; the bytes
            // can only be compared when both sides have some.
            EXPECT_EQ(now.has_value(), value.has_value()) << name;
            if (now && value) {
                EXPECT_EQ(now->bytes, value->bytes) << name;
            }
        }
    }
}

}  // namespace
}  // namespace kestrova::test
