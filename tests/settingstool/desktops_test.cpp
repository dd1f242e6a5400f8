// The settings made once and rolled out, across desktops that share nothing: each desktop is a Wine
// prefix with a server of its own (no registry, files, or token locks in common), and
// desktops_test.sh runs each part of this program on its own desktop, in this order:
//   Desktops.Exporting*  the desktop set up by hand: each sign-in sends its test mail, then
//                        "/export FILE" and "/export FILE /secrets" into the folder all desktops see
//                        (KESTROVA_DESKTOPS_FILES);
//   Desktops.Importing*  a fresh desktop with the installation's set-up only: "/import FILE", and
//                        the test mail sends with the same settings; the user sign-in is asked for;
//                        a file with a broken line changes nothing;
//   Desktops.Installed*  a fresh desktop: the package with a broken SETTINGS file installs nothing;
//                        with SETTINGS=FILE, then the test mail (the i686 build's package, whose
//                        printer Wine refuses: the failed installation leaves none of the file's
//                        settings).
#include "../mailsender/oauth_send_fixture.h"

#include "handles.h"
#include "settings.h"
#include "settings_values.h"
#include "window_driver.h"
#include "withhold_secrets.h"

#include "../../settingstool/resource.h"

#include <algorithm>

namespace kestrova::test {
namespace {

using Changes = std::map<std::wstring, std::optional<std::wstring>>;  // as StoreJob takes them

struct SignIn {
    const wchar_t* name;  // the files' names: NAME.txt, NAME-secrets.txt, NAME.values
    bool asUser;          // a user's sign-in, whose refresh token stays on the desktop that signed in
    Changes changes;
};

std::vector<SignIn> SignIns() {
    const LoopbackSmtp& server = LoopbackSmtp::Get();
    const std::wstring tokenUrl = L"https://localhost:" + server.Port(L"token") + L"/token";
    const Changes oauth = {{L"port", server.Port(L"oauth")},
                           {L"oauth_token_url", tokenUrl},
                           {L"oauth_client_id", server.oauthClientId},
                           {L"oauth_client_secret", server.oauthClientSecret},
                           {L"proxy", L"direct"}};
    auto with = [&oauth](const wchar_t* scope) {
        Changes changes = oauth;
        changes[L"oauth_scope"] = scope;
        return changes;
    };
    return {{L"password", false, {}},
            {L"app-only", false, with(L"https://outlook.office365.com/.default")},
            {L"user", true, with(L"https://outlook.office.com/SMTP.Send offline_access")}};
}

// A key the exporting desktop makes and no other may see: the desktops share no registry.
constexpr const wchar_t* kExportingDesktopMark = L"SOFTWARE\\Kestrova tests\\the exporting desktop";

bool MarkSeen() {
    unique_hkey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kExportingDesktopMark, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) == ERROR_SUCCESS;
}

class Desktops : public OAuthSend {
protected:
    void SetUp() override {
        OAuthSend::SetUp();
        if (IsSkipped()) return;
        files_ = Env(L"KESTROVA_DESKTOPS_FILES");
        if (files_.empty()) GTEST_SKIP() << "run by desktops_test.sh, which gives each part a desktop of its own";
    }

    static ProcessResult Settings(const std::wstring& args, const std::wstring& exe = ProgramPath(L"KestrovaSettings")) {
        return RunProgram(exe, args, 240000);
    }

    std::wstring File(const std::wstring& name) const { return files_ + L"\\" + name; }

    // What the package (or an administrator's script) puts in place before anything else runs.
    void InstallationSetUp() {
        CreateSettingsKey();
        SetOutside(L"installation_dir", dir_);
        SetOutside(L"IsWin64", L"1");
        SetOutside(L"csv", dir_ + L"\\book.csv");
        SetOutside(L"log", logPath_);
        WriteFileBytes(dir_ + L"\\book.csv", "");
    }

    // Every exported value in force, one "name=text" (or "name" when missing) a line, to compare
    // one desktop's with another's.
    static std::string ExportedValues() {
        std::string lines;
        for (size_t i = 0; i < kSettingValueCount; ++i) {
            if (!kSettingValues[i].exported()) continue;
            const auto text = ReadSetting(kSettingValues[i].name);
            lines += Utf8FromWide(kSettingValues[i].name) + (text ? "=" + Utf8FromWide(*text) : "") + "\n";
        }
        return lines;
    }

    // Every value under the settings key, known to the values' table or not, byte for byte.
    static std::map<std::wstring, RawValue> WholeKey() {
        std::map<std::wstring, RawValue> values;
        unique_hkey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_READ | KEY_WOW64_32KEY, key.put()) != ERROR_SUCCESS) {
            return values;
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameLength = 256, type = 0, size = 0;
            if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
            RawValue value{type, std::vector<BYTE>(size)};
            nameLength = 256;
            RegEnumValueW(key.get(), i, name, &nameLength, nullptr, &type, value.bytes.data(), &size);
            values[std::wstring(name, nameLength)] = value;
        }
        return values;
    }

    // The test mail from the settings in force, to the server's account: sent, and received.
    void ExpectTestMailSent(const std::wstring& exe = ProgramPath(L"KestrovaSettings")) {
        const LoopbackSmtp& server = LoopbackSmtp::Get();
        server.Forget();
        const ProcessResult test = Settings(L"/test " + server.user, exe);
        EXPECT_EQ(test.exitCode, 0u) << test.output;
        EXPECT_NE(test.output.find("\r\nSent."), std::string::npos) << test.output;
        EXPECT_EQ(server.Mails().size(), 1u);
    }

    std::wstring files_;
};

TEST_F(Desktops, ExportingDesktopSendsAndExportsNoRefreshTokenAndNoSecretUnlessAsked) {
    const LoopbackSmtp& server = LoopbackSmtp::Get();
    unique_hkey mark;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kExportingDesktopMark, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              mark.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_TRUE(MarkSeen());
    for (const SignIn& signIn : SignIns()) {
        SCOPED_TRACE(Utf8FromWide(signIn.name));
        CreateSettingsKey();
        StoreJob(signIn.changes);
        if (signIn.asUser) SetOutside(L"oauth_refresh_token", CurrentRefreshToken());
        ExpectTestMailSent();
        // The token the sign-in left here (the endpoint rotates it with every refresh).
        const std::string refreshToken = Utf8FromWide(ReadSetting(L"oauth_refresh_token").value_or(L""));
        EXPECT_EQ(refreshToken.empty(), !signIn.asUser);

        const std::wstring plain = File(std::wstring(signIn.name) + L".txt");
        const std::wstring withSecrets = File(std::wstring(signIn.name) + L"-secrets.txt");
        const ProcessResult exported = Settings(L"/export \"" + plain + L"\"");
        ASSERT_EQ(exported.exitCode, 0u) << exported.output;
        ASSERT_EQ(Settings(L"/export \"" + withSecrets + L"\" /secrets").exitCode, 0u);
        WriteFileBytes(File(std::wstring(signIn.name) + L".values"), ExportedValues());

        std::vector<std::string> secrets = SignInStrings(Utf8FromWide(server.user), Utf8FromWide(server.password), "");
        for (const std::wstring& secret : {server.password, server.oauthClientSecret}) secrets.push_back(Utf8FromWide(secret));
        if (!refreshToken.empty()) secrets.push_back(refreshToken);
        const std::string plainText = ReadFileBytes(plain), secretText = ReadFileBytes(withSecrets);
        EXPECT_NE(plainText.find("server_address=localhost"), std::string::npos) << plainText;
        EXPECT_FALSE(HoldsSecret(plainText, secrets)) << plainText;
        if (signIn.asUser) {
            EXPECT_FALSE(HoldsSecret(secretText, {refreshToken})) << secretText;
            EXPECT_NE(exported.output.find("signs in once itself"), std::string::npos) << exported.output;
        }
    }
}

TEST_F(Desktops, ImportingDesktopSendsWithTheSameSettingsAndAsksTheUserToSignIn) {
    EXPECT_FALSE(MarkSeen()) << "this desktop sees the exporting desktop's registry";
    for (const SignIn& signIn : SignIns()) {
        SCOPED_TRACE(Utf8FromWide(signIn.name));
        InstallationSetUp();
        const ProcessResult imported = Settings(L"/import \"" + File(std::wstring(signIn.name) + L"-secrets.txt") + L"\"");
        EXPECT_EQ(imported.exitCode, 0u) << imported.output;
        EXPECT_EQ(imported.output.rfind("Imported ", 0), 0u) << imported.output;
        EXPECT_EQ(ExportedValues(), ReadFileBytes(File(std::wstring(signIn.name) + L".values")));
        if (!signIn.asUser) {
            ExpectTestMailSent();
            continue;
        }
        EXPECT_NE(imported.output.find("press \"Sign in...\""), std::string::npos) << imported.output;
        EXPECT_FALSE(ReadSetting(L"oauth_refresh_token").has_value());
        DrivenProgram window = DrivenProgram::Start(ProgramPath(L"KestrovaSettings"));
        const HWND dialog = window.WaitForDialog(L"Kestrova Fax settings");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(WindowText(FindControl(dialog, IDC_SIGNIN)), L"OAuth as a user (refresh token)");
        const std::wstring note = WindowText(FindControl(dialog, IDC_TEST_RESULT));
        EXPECT_NE(note.find(L"Sign in once"), std::wstring::npos) << Utf8FromWide(note);
        window.Kill();
    }
}

TEST_F(Desktops, ImportingDesktopKeepsEverythingWhenALineIsBroken) {
    InstallationSetUp();
    ASSERT_EQ(Settings(L"/import \"" + File(L"user-secrets.txt") + L"\"").exitCode, 0u);
    const auto before = WholeKey();
    // The password sign-in's file differs from what this desktop has (port, scope, token address...),
    // so any of its lines stored before the broken one shows.
    const std::string exported = ReadFileBytes(File(L"password.txt"));
    const size_t lines = std::count(exported.begin(), exported.end(), '\n');
    ASSERT_GT(lines, 4u);
    struct Case {
        const char* what;
        const char* line;
        const char* said;
    } cases[] = {
        {"a value of a newer version", "mail_retry=3", "\"mail_retry\" is no value this KestrovaSettings knows"},
        {"a backslash that stands for nothing", "password=pass\\qword", "the value of password has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The broken line in the middle: valid lines before it and after it.
        const size_t number = lines / 2 + 1;
        size_t at = 0;
        for (size_t n = 1; n < number; ++n) at = exported.find('\n', at) + 1;
        const std::wstring file = File(L"broken.txt");
        WriteFileBytes(file, exported.substr(0, at) + c.line + "\r\n" + exported.substr(at));
        const ProcessResult imported = Settings(L"/import \"" + file + L"\"");
        EXPECT_EQ(imported.exitCode, 1u);
        EXPECT_NE(imported.output.find("broken.txt, line " + std::to_string(number) + ": " + c.said), std::string::npos)
            << imported.output;
        EXPECT_NE(imported.output.find("Nothing was changed."), std::string::npos) << imported.output;
        const auto after = WholeKey();
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [name, value] : before) {
            const auto now = after.find(name);
            ASSERT_NE(now, after.end()) << Utf8FromWide(name) << " is gone";
            EXPECT_EQ(now->second.type, value.type) << Utf8FromWide(name);
            EXPECT_EQ(now->second.bytes, value.bytes) << Utf8FromWide(name);
        }
    }
}

std::wstring ProgramFiles32() {
    wchar_t dir[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ProgramFiles(x86)", dir, MAX_PATH);
    if (n == 0) n = GetEnvironmentVariableW(L"ProgramFiles", dir, MAX_PATH);
    return std::wstring(dir, n);
}

// msiexec /i with the package of this build, SENDER, FAX and the settings file; its log as text.
ProcessResult InstallPackage(const std::wstring& settings, const std::wstring& log, std::string& logText) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    ProcessResult installed = RunProgram(std::wstring(system) + L"\\msiexec.exe",
                                         L"/i \"" + BinDir() + L"\\KestrovaFax.msi\" /qn SENDER=" + LoopbackSmtp::Get().user +
                                             L" FAX=49304444444 SETTINGS=\"" + settings + L"\" /l*v \"" + log + L"\"",
                                         180000);
    logText = ReadFileBytes(log);
    logText.erase(std::remove(logText.begin(), logText.end(), '\0'), logText.end());
    return installed;
}

// A settings file with a broken line ends the installation before anything of it stays (in both
// builds: the import comes before the printer).
TEST_F(Desktops, InstalledWithABrokenSettingsFileInstallsNothing) {
    EXPECT_FALSE(MarkSeen()) << "this desktop sees the exporting desktop's registry";
    DeleteSettingsKey();
    const std::string exported = ReadFileBytes(File(L"app-only-secrets.txt"));
    const size_t lines = std::count(exported.begin(), exported.end(), '\n');
    const std::wstring file = File(L"broken-for-the-package.txt");
    WriteFileBytes(file, exported + "mail_retry=3\r\n");
    std::string log;
    const ProcessResult installed = InstallPackage(file, dir_ + L"\\broken.log", log);
    EXPECT_EQ(installed.exitCode, 1603u);
    EXPECT_NE(log.find("broken-for-the-package.txt, line " + std::to_string(lines + 1) +
                       ": \"mail_retry\" is no value this KestrovaSettings knows"),
              std::string::npos)
        << log.substr(0, 6000);
    EXPECT_FALSE(SettingsKeyExists());
    EXPECT_FALSE(FileExists(ProgramFiles32() + L"\\Kestrova\\KestrovaSettings.exe"));
}

// The package installed silently with the app-only sign-in's file (secrets and all), as an office
// rolls it out; the installation's own KestrovaSettings then sends the test mail.
TEST_F(Desktops, InstalledWithTheSettingsFile) {
    if (sizeof(void*) == 4) GTEST_SKIP() << "Wine's WOW64 spooler adds no printer for the shipped 32-bit programs";
    EXPECT_FALSE(MarkSeen()) << "this desktop sees the exporting desktop's registry";
    DeleteSettingsKey();
    std::string log;
    const ProcessResult installed = InstallPackage(File(L"app-only-secrets.txt"), dir_ + L"\\install.log", log);
    ASSERT_EQ(installed.exitCode, 0u) << log.substr(0, 6000);
    EXPECT_EQ(ExportedValues(), ReadFileBytes(File(L"app-only.values")));
    ExpectTestMailSent(ProgramFiles32() + L"\\Kestrova\\KestrovaSettings.exe");
}

// The shipped package's printer fails under Wine's WOW64 spooler, after the import: the installation
// fails whole, and where the desktop had no settings key before, the file's values (and secrets)
// go with it; a set-up that was there before stays.
TEST_F(Desktops, InstalledWithTheSettingsFileAndFailedLeavesNoSettingsBehind) {
    if (sizeof(void*) == 8) GTEST_SKIP() << "the x86_64 twins' printer is added; the i686 suite shows this";
    EXPECT_FALSE(MarkSeen()) << "this desktop sees the exporting desktop's registry";
    for (const bool setUpBefore : {false, true}) {
        SCOPED_TRACE(setUpBefore ? "a set-up before" : "no settings key before");
        DeleteSettingsKey();
        if (setUpBefore) {
            InstallationSetUp();
            SetOutside(L"subject", L"a value of this desktop's own");
        }
        std::string log;
        const ProcessResult installed =
            InstallPackage(File(L"app-only-secrets.txt"), dir_ + L"\\install" + std::to_wstring(setUpBefore) + L".log", log);
        EXPECT_EQ(installed.exitCode, 1603u);
        EXPECT_NE(log.find("KestrovaSettings.exe\" /import"), std::string::npos) << log.substr(0, 6000);
        EXPECT_NE(log.find("Kestrova Fax: The printer \"Kestrova Fax\" could not be added."), std::string::npos);
        EXPECT_EQ(SettingsKeyExists(), setUpBefore);
        if (setUpBefore) {
            EXPECT_EQ(ReadSetting(L"subject"), L"a value of this desktop's own");
        } else {
            EXPECT_NE(log.find("Kestrova Fax: the settings the file brought were removed with the installation."),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kestrova::test
