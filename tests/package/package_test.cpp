// The installation package as an office's deployment runs it: msiexec /i ... /qn with SENDER and FAX
// on the slot's fresh prefix, then a fax job, a repair, an upgrade by a newer package and the
// removal; and properties the installer refuses. The x86_64 build's package holds the x86_64 twins,
// whose printer Wine can add; the i686 build's is the one that ships, whose printer Wine's WOW64
// spooler refuses (1797), so there the installation must fail whole and leave nothing behind.
#include <gtest/gtest.h>

#include <winspool.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "handles.h"
#include "loopback_smtp.h"
#include "process.h"
#include "registry_fixture.h"
#include "settings.h"
#include "spooler.h"
#include "text.h"
#include "window_driver.h"
#include "wine_spooler.h"

namespace kestrova::test {
namespace {

// Installs, repairs, upgrades and removes the package through a silent msiexec, then looks at the
// machine itself: program files, settings key, printer, driver, port and service, beside the exit
// code and the verbose log. The pointer size of this test program tells which build it belongs to.
// The 64-bit one runs the tests that need a working printer, the 32-bit one the test where adding
// it fails, and both run the refused properties. The blocks of the long test share one
// installation, so each builds on the one before and their order matters. The fixture clears only
// the settings key, so a test that installs also has to remove.
constexpr bool kTwins = sizeof(void*) == 8;
// ERROR_INSTALL_FAILURE, the code msiexec ends with when an installation fails as a whole. It does
// not tell the reason, so the tests look for that in the log.
constexpr DWORD kInstallFailure = 1603;
using ServiceHandle = UniqueHandle<ClosedBy<SC_HANDLE, &CloseServiceHandle>>;

std::wstring Package(const wchar_t* name) { return BinDir() + L"\\" + name; }

// The (x86) variable exists on 64-bit Windows only, hence the second try. On success the call
// returns the length without the closing NUL, so "C:\Program Files (x86)" gives 22 and the text is
// built from exactly that many characters.
std::wstring ProgramFiles32() {
    wchar_t dir[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ProgramFiles(x86)", dir, MAX_PATH);
    if (n == 0) n = GetEnvironmentVariableW(L"ProgramFiles", dir, MAX_PATH);
    return std::wstring(dir, n);
}
// The 32-bit program folder in both builds: the x86_64 twins are expected in the same place as the
// programs that ship.
const std::wstring kFolder = ProgramFiles32() + L"\\Kestrova";
// One list serves the checks that the programs are there and the checks that they are gone, so a
// program added to the package belongs here too.
const std::wstring kPrograms[] = {L"KestrovaInstall",  L"KestrovaPopupDlg", L"KestrovaSendEmail", L"KestrovaErrorDlg",
                                  L"Uninstall",        L"KestrovaSettings", L"KestrovaService"};

std::wstring DataFolder() {
    wchar_t dir[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"ProgramData", dir, MAX_PATH);
    return std::wstring(dir, n) + L"\\Kestrova";
}

struct Msiexec {
    DWORD exitCode = 0;
    std::string log;  // the /l*v log, as text
};

// msiexec with the arguments and a verbose log of its own.
Msiexec RunMsiexec(const std::wstring& args) {
    // Counts over the whole test program, so each run has a log name of its own (run1.log,
    // run2.log) and no run reads the log of another.
    static int runs = 0;
    const std::wstring log = MakeTempDir(L"msilog") + L"\\run" + std::to_wstring(++runs) + L".log";
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    ProcessResult run = RunProgram(std::wstring(system) + L"\\msiexec.exe", args + L" /l*v \"" + log + L"\"", 180000);
    EXPECT_FALSE(run.timedOut) << Utf8FromWide(args);
    std::string bytes = ReadFileBytes(log);
    // Windows writes the log as UTF-16, Wine as 8-bit text: the ASCII of either reads alike.
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
    return {run.exitCode, bytes};
}

// Reads the stored bytes as UTF-16 up to the first NUL. A value "1" stored with its NUL (4 bytes)
// and one stored without (2 bytes) both give "1"; without a NUL, find returns npos and substr
// keeps everything. Where the exact stored form matters, the tests compare the bytes of ReadRaw
// instead.
std::optional<std::wstring> Text(const wchar_t* name) {
    auto raw = ReadRaw(name);
    if (!raw) return std::nullopt;
    std::wstring text(reinterpret_cast<const wchar_t*>(raw->bytes.data()), raw->bytes.size() / 2);
    return text.substr(0, text.find(L'\0'));
}

// The strings of the returned structure are pointers into the buffer. That is why the caller
// supplies it, and must keep it unchanged for as long as it uses the result.
std::optional<PRINTER_INFO_2W> Printer(const std::wstring& name, std::vector<ULONG_PTR>& buffer) {
    DWORD needed = 0, count = 0;
    // The first call has no room and only reports the bytes needed; the second fills the buffer.
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    // ULONG_PTR elements give the alignment the structures need. The extra element covers the
    // remainder of the division and keeps the buffer from being empty: 20 bytes with 8-byte
    // elements make 2 + 1 = 3 elements, or 24 bytes.
    buffer.assign(needed / sizeof(ULONG_PTR) + 1, 0);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &count))
        return std::nullopt;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (name == info[i].pPrinterName) return info[i];
    }
    return std::nullopt;
}

int FaxPrinterCount() {
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &count);
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    int ours = 0;
    // Counts by the start of the name, so a second printer with something added to the name counts
    // as well. A count of 1 after the repair and the upgrade thus shows that no further one was
    // made.
    for (DWORD i = 0; i < count; ++i) ours += std::wstring(info[i].pPrinterName).rfind(L"Kestrova Fax", 0) == 0;
    return ours;
}

// Asks for the size first and then for the data, as Printer does. Only the whole name counts as a
// match.
bool PortExists(const std::wstring& port) {
    DWORD needed = 0, count = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    if (!EnumPortsW(nullptr, 1, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &count)) return false;
    const auto* info = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (port == info[i].pName) return true;
    }
    return false;
}

// The service's state, or 0 when it is not registered.
DWORD ServiceState() {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return 0;
    ServiceHandle service(OpenServiceW(manager.get(), L"KestrovaService", SERVICE_QUERY_STATUS));
    if (!service) return 0;
    // Service states start at 1 (SERVICE_STOPPED), so 0 is free to mean that there is no service
    // to ask.
    SERVICE_STATUS status = {};
    return QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
}

// Uses EXPECT throughout, so one run lists everything left behind and not just the first find. The
// text passed in says after which step.
void ExpectNothingInstalled(const std::string& when) {
    for (const auto& p : kPrograms) EXPECT_FALSE(FileExists(kFolder + L"\\" + p + L".exe")) << Utf8FromWide(p) << " " << when;
    EXPECT_FALSE(SettingsKeyExists()) << when;
    EXPECT_EQ(FaxPrinterCount(), 0) << when;
    EXPECT_FALSE(DriverRegistered(L"Kestrova Fax", kEnvironmentX64)) << when;
    EXPECT_FALSE(PortExists(L"KestrovaPort")) << when;
    EXPECT_EQ(ServiceState(), 0u) << when;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FileExists(Package(L"KestrovaFax.msi"))) << "build the test_packages target (wixl)";
        // An installation has to start without the key, and the tests of a failed one expect it to
        // be absent afterwards. A key left from earlier would break both.
        DeleteSettingsKey();
    }
};

// The properties the dialog would refuse: the installation fails with the installer's standard
// code before anything is installed, and the package's log says why.
TEST_F(PackageTest, RefusedPropertiesFailTheInstallationAndInstallNothing) {
    // A valid number has 11 characters: 123 has 3 and 493044444444 has 12, so both sides of the
    // limit are tried. With one property missing the complaint is about that one; with both
    // missing there is a line of its own. The last case has a valid sender and number, so only the
    // settings file can be the cause.
    struct Case {
        std::wstring properties;
        std::string line;
    } cases[] = {
        {L"SENDER=fax@example.test FAX=123", "The fax number \"123\" is refused: it must have exactly 11 characters."},
        {L"SENDER=fax@example.test FAX=493044444444", "The fax number \"493044444444\" is refused"},
        {L"SENDER=fax-example FAX=49304444444", "The e-mail address \"fax-example\" is refused: it needs an \"@\" and a \".\"."},
        {L"FAX=49304444444", "The e-mail address \"\" is refused"},
        {L"", "An e-mail address and a fax number are needed (the properties SENDER and FAX)."},
        {L"SENDER=fax@example.test FAX=49304444444 SETTINGS=C:\\nowhere\\office.txt",
         "The settings file \"C:\\nowhere\\office.txt\" (SETTINGS) cannot be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.properties));
        // With /qn no dialog appears, so the log is the only place where the reason can be read.
        Msiexec run = RunMsiexec(L"/i \"" + Package(L"KestrovaFax.msi") + L"\" /qn " + c.properties);
        EXPECT_EQ(run.exitCode, kInstallFailure);
        EXPECT_NE(run.log.find("Kestrova Fax: " + c.line), std::string::npos) << run.log.substr(0, 4000);
        ExpectNothingInstalled("after a refused property");
    }
}

// The shipped package under Wine's WOW64 spooler, which refuses a 32-bit caller's printer: the
// printer is looked up after the add, so the installation fails, and it leaves nothing behind.
TEST_F(PackageTest, APrinterThatCannotBeAddedFailsTheInstallation) {
    if (kTwins) GTEST_SKIP() << "the x86_64 twins' printer is added; the i686 suite shows this";
    Msiexec run = RunMsiexec(L"/i \"" + Package(L"KestrovaFax.msi") + L"\" /qn SENDER=fax@example.test FAX=49304444444");
    EXPECT_EQ(run.exitCode, kInstallFailure);
    EXPECT_NE(run.log.find("Kestrova Fax: The printer \"Kestrova Fax\" could not be added."), std::string::npos)
        << run.log.substr(0, 4000);
    EXPECT_NE(run.log.find("Kestrova Fax: Undoing this installation's changes."), std::string::npos);
    ExpectNothingInstalled("after the failed printer");
    // Comes after the check, so that it cannot hide anything the failed installation left behind.
    RemoveFaxPrintersAndDriver();
}

// Fills the fax job dialog as a person would and presses OK.
void AnswerFaxPrompt() {
    HWND dialog = nullptr;
    // The window must be visible as well as found, since a dialog can exist before it is shown. An
    // ASSERT that fails in here ends only this function; the caller goes on to its own wait.
    WaitUntil([&] { return (dialog = FindWindowW(nullptr, L"Kestrova Fax")) != nullptr && IsWindowVisible(dialog); },
              60000);
    ASSERT_NE(dialog, nullptr) << "the fax job dialog did not appear";
    SetText(FindControl(dialog, 1001), L"Carol");
    SetText(FindControl(dialog, 1002), L"55512345678");
    Click(FindControl(dialog, IDOK));
    ASSERT_TRUE(WaitForWindowGone(dialog));
}

// The whole life of an installation, in the order an office meets it.
TEST_F(PackageTest, InstallFaxRepairUpgradeAndRemove) {
    if (!kTwins) GTEST_SKIP() << "Wine's WOW64 spooler adds no printer for the shipped 32-bit programs";
    const LoopbackSmtp& server = LoopbackSmtp::Get();
    ASSERT_FALSE(server.dir.empty()) << "run through smtp_with_server.sh";

    {
        SCOPED_TRACE("install");
        Msiexec run = RunMsiexec(L"/i \"" + Package(L"KestrovaFax.msi") + L"\" /qn SENDER=fax@example.test FAX=49304444444");
        // ASSERT, because every later block needs this installation; a failure here ends the whole
        // test.
        ASSERT_EQ(run.exitCode, 0u) << run.log;
        EXPECT_NE(run.log.find("Kestrova Fax: Installation - done!!"), std::string::npos);
        for (const auto& p : kPrograms) EXPECT_TRUE(FileExists(kFolder + L"\\" + p + L".exe")) << Utf8FromWide(p);
        EXPECT_TRUE(FileExists(kFolder + L"\\x64\\Kestrova.gpd"));
        // The set-up's values, and the installer's in their own exact form.
        EXPECT_EQ(Text(L"installation_dir"), kFolder);
        EXPECT_EQ(Text(L"IsWin64"), L"1");
        EXPECT_EQ(Text(L"csv"), DataFolder() + L"\\book.csv");
        EXPECT_EQ(Text(L"log"), DataFolder() + L"\\mail.log");
        EXPECT_TRUE(FileExists(DataFolder() + L"\\book.csv"));
        EXPECT_EQ(ReadFileBytes(DataFolder() + L"\\book.csv"), "");
        EXPECT_EQ(ReadRaw(L"sender")->bytes, Utf16Bytes(L"fax@example.test"));
        // SENDER is stored twice, as the sender and as the user name for the mail server.
        EXPECT_EQ(ReadRaw(L"user")->bytes, Utf16Bytes(L"fax@example.test"));
        EXPECT_EQ(ReadRaw(L"fax")->bytes, Utf16Bytes(L"49304444444"));
        // Must live as long as printer is used: the port and driver names compared below lie in
        // it.
        std::vector<ULONG_PTR> buffer;
        auto printer = Printer(L"Kestrova Fax", buffer);
        ASSERT_TRUE(printer.has_value());
        EXPECT_STREQ(printer->pPortName, L"KestrovaPort");
        EXPECT_STREQ(printer->pDriverName, L"Kestrova Fax");
        EXPECT_TRUE(DriverRegistered(L"Kestrova Fax", kEnvironmentX64));
        EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
        // The whole file is compared, so a second call of the service program or one more line
        // would fail.
        EXPECT_EQ(ReadFileBytes(kFolder + L"\\kestrovaservice.log"), "-install\r\nrunning\r\n");
    }
    {
        SCOPED_TRACE("a fax job through the job service's stand-in");
        // Points the installed settings at the loopback server's plain port. The user has to be
        // replaced too, because the installation put the sender's address there.
        SetOutside(L"server_address", L"localhost");
        SetOutside(L"port", server.Port(L"plain"));
        SetOutside(L"SSL_starttls", L"0");
        SetOutside(L"auth", L"1");
        SetOutside(L"user", server.user);
        SetOutside(L"password", server.password);
        server.Forget();
        // The copy is deleted again at the end of this block, so that the repair and the removal
        // meet only the folder as the package made it.
        ASSERT_TRUE(CopyFileW(ProgramPath(L"jobservice_standin").c_str(), (kFolder + L"\\jobservice_standin.exe").c_str(), FALSE));
        const std::wstring pages = MakeTempDir(L"pages");
        // The pages are mere stubs: this block checks the number of mails, the recipient and the
        // log, not what is attached.
        WriteFileBytes(pages + L"\\pages.tiff", "II*\0 pages");
        WriteFileBytes(pages + L"\\pages.pdf", "%PDF-1.4\n%%EOF\n");
        // Started without waiting for its end, because the dialog has to be answered while it
        // runs. Only then does the test wait for the exit.
        auto service = DrivenProgram::Start(kFolder + L"\\jobservice_standin.exe",
                                            L"\"" + pages + L"\\pages.tiff\" \"" + pages + L"\\pages.pdf\"");
        ASSERT_TRUE(service.Started());
        AnswerFaxPrompt();
        ASSERT_TRUE(service.WaitForExit(120000));
        EXPECT_EQ(service.ExitCode(), 0u);
        auto mails = server.Mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(ReceivedMail{mails[0]}["rcpt_tos"], "55512345678@fax.kestrova.net");
        // This line in the log is looked for again after the removal, to show that the log was
        // kept.
        EXPECT_NE(ReadFileBytes(DataFolder() + L"\\mail.log").find("Email - Sent Successfully."), std::string::npos);
        DeleteFileW((kFolder + L"\\jobservice_standin.exe").c_str());
    }
    {
        SCOPED_TRACE("repair");
        // ASSERT makes sure the program is really gone, so that finding it later proves the repair
        // put it back. The "o" in REINSTALLMODE is what has missing files installed again.
        ASSERT_TRUE(DeleteFileW((kFolder + L"\\KestrovaSendEmail.exe").c_str()));
        Msiexec run = RunMsiexec(L"/i \"" + Package(L"KestrovaFax.msi") + L"\" /qn REINSTALL=ALL REINSTALLMODE=omus");
        EXPECT_EQ(run.exitCode, 0u) << run.log;
        EXPECT_TRUE(FileExists(kFolder + L"\\KestrovaSendEmail.exe"));
        EXPECT_EQ(FaxPrinterCount(), 1);
    }
    {
        SCOPED_TRACE("upgrade");
        // Values changed after the installation, as an office would. The upgrade must keep them,
        // and not return to what was first installed.
        SetOutside(L"server_address", L"smtp.example.test");
        SetOutside(L"oauth_refresh_token", L"refresh-token-of-this-desktop");
        // No SENDER or FAX here, though a first installation is refused without them. The upgrade
        // has to manage with the values already stored, which are checked below.
        Msiexec run = RunMsiexec(L"/i \"" + Package(L"KestrovaFax-next.msi") + L"\" /qn");
        ASSERT_EQ(run.exitCode, 0u) << run.log;
        EXPECT_EQ(Text(L"server_address"), L"smtp.example.test");
        EXPECT_EQ(Text(L"oauth_refresh_token"), L"refresh-token-of-this-desktop");
        EXPECT_EQ(ReadRaw(L"sender")->bytes, Utf16Bytes(L"fax@example.test"));
        EXPECT_EQ(ReadRaw(L"fax")->bytes, Utf16Bytes(L"49304444444"));
        EXPECT_EQ(Text(L"installation_dir"), kFolder);
        for (const auto& p : kPrograms) EXPECT_TRUE(FileExists(kFolder + L"\\" + p + L".exe")) << Utf8FromWide(p);
        EXPECT_EQ(FaxPrinterCount(), 1);
        EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
    }
    {
        SCOPED_TRACE("remove");
        // Names the newer package, since that is the one installed after the upgrade.
        Msiexec run = RunMsiexec(L"/x \"" + Package(L"KestrovaFax-next.msi") + L"\" /qn");
        ASSERT_EQ(run.exitCode, 0u) << run.log;
        for (const auto& p : kPrograms) EXPECT_FALSE(FileExists(kFolder + L"\\" + p + L".exe")) << Utf8FromWide(p);
        EXPECT_FALSE(SettingsKeyExists());
        EXPECT_FALSE(DriverRegistered(L"Kestrova Fax", kEnvironmentX64));
        EXPECT_FALSE(PortExists(L"KestrovaPort"));
        EXPECT_EQ(ServiceState(), 0u);
        EXPECT_EQ(FaxPrinterCount(), 0) << run.log;
        // No line of the log may report that something stayed behind.
        EXPECT_EQ(run.log.find("stayed."), std::string::npos) << run.log;
        // The mail log is the office's record: it stays.
        EXPECT_NE(ReadFileBytes(DataFolder() + L"\\mail.log").find("Email - Sent Successfully."), std::string::npos);
    }
}

// SETTINGS=FILE: the settings made once on another desktop (KestrovaSettings /export) are stored by
// KestrovaSettings /import before the installer's steps, so SENDER stands over the file's sender
// (here the exporting desktop had none, which the file says and the import removes).
TEST_F(PackageTest, SettingsFileIsStoredAndSenderAndFaxStandOverIt) {
    if (!kTwins) GTEST_SKIP() << "Wine's WOW64 spooler adds no printer for the shipped 32-bit programs";
    // This machine plays the exporting desktop first. The sender is left unset on purpose.
    CreateSettingsKey();
    SetOutside(L"server_address", L"smtp.office.test");
    SetOutside(L"port", L"587");
    const std::wstring file = MakeTempDir(L"settings") + L"\\office.txt";
    ProcessResult exported = RunProgram(ProgramPath(L"KestrovaSettings"), L"/export \"" + file + L"\"");
    ASSERT_EQ(exported.exitCode, 0u) << exported.output;
    // Without the key, the server address and port found after the installation can only have come
    // from the file.
    DeleteSettingsKey();

    Msiexec run = RunMsiexec(L"/i \"" + Package(L"KestrovaFax.msi") + L"\" /qn SENDER=fax@example.test FAX=49304444444 SETTINGS=\"" +
                             file + L"\"");
    ASSERT_EQ(run.exitCode, 0u) << run.log;
    // The log shows the command line of the import, so the values are known to have come through
    // KestrovaSettings.
    EXPECT_NE(run.log.find("KestrovaSettings.exe\" /import"), std::string::npos);
    EXPECT_EQ(Text(L"server_address"), L"smtp.office.test");
    EXPECT_EQ(Text(L"port"), L"587");
    EXPECT_EQ(ReadRaw(L"sender")->bytes, Utf16Bytes(L"fax@example.test"));

    Msiexec removed = RunMsiexec(L"/x \"" + Package(L"KestrovaFax.msi") + L"\" /qn");
    EXPECT_EQ(removed.exitCode, 0u) << removed.log;
    // Leaves no fax printer or driver for the other tests, which expect to find none after a
    // failed installation.
    RemoveFaxPrintersAndDriver();
}

}  // namespace
}  // namespace kestrova::test
