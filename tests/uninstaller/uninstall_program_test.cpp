// Uninstall.exe driven through its real window under Wine, on the real registry and real files.
// The job service's program is played by service_standin.exe; "net" is the system's own.
#include "file_links.h"
#include "process.h"
#include "registry_fixture.h"
#include "temp_folder.h"
#include "settings.h"
#include "spooler.h"
#include "text.h"
#include "window_driver.h"
#include "wine_spooler.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;

namespace {

constexpr int kProgressId = 1000;

class UninstallProgram : public SettingsAndFolderTest {
protected:
    void SetUp() override {
        SettingsAndFolderTest::SetUp();
        ASSERT_TRUE(CopyFileW(ProgramPath(L"service_standin").c_str(), (dir_ + L"\\KestrovaService.exe").c_str(),
                              FALSE));
        CreateDirectoryW(print_.c_str(), nullptr);
        CreateDirectoryW((print_ + L"kept").c_str(), nullptr);
        for (const wchar_t* name : {L"fax1.tiff", L"fax.pdf"}) WriteFileBytes(print_ + name, "page");
        WriteFileBytes(print_ + L"kept\\old.pdf", "old");

        SetOutside(L"installation_dir", dir_);
        SetOutside(L"IsWin64", L"0");
        for (const wchar_t* sub : {L"\\a\\a1\\a1x", L"\\a\\a2", L"\\b\\b1\\b1x", L"\\b\\b1\\b1y", L"\\c"}) {
            unique_hkey key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kSettingsKeyPath) + sub).c_str(), 0, nullptr,
                                      0, KEY_ALL_ACCESS | kSettingsView, nullptr, key.put(), nullptr),
                      ERROR_SUCCESS);
        }
    }
    void TearDown() override {
        DeleteFileW((dir_ + L"\\hold").c_str());
        program_.reset();
        // The service stand-in may still be running from a test that stopped early.
        WaitUntil([&] { return DeleteFileW((dir_ + L"\\KestrovaService.exe").c_str()) != FALSE; }, 5000);
        SettingsAndFolderTest::TearDown();
    }

    HWND Start() {
        program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(ProgramPath(L"Uninstall")));
        EXPECT_TRUE(program_->Started());
        return program_->WaitForDialog(L"Uninstall");
    }

    std::string ServiceLog() const { return ReadFileBytes(dir_ + L"\\service.log"); }

    // A run on an installation directory that is no full path: it ends by itself, says that it runs
    // no service program from there and leaves the print folder alone, and does so; the settings key
    // is gone all the same.
    void ExpectNoFullPathRun(const ProcessResult& run) {
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.output,
                  "Installation directory is not a full path: the service program is not run.\r\n"
                  "Installation directory is not a full path: the print folder is left alone.\r\n");
        EXPECT_EQ(ServiceLog(), "");
        EXPECT_TRUE(FileExists(print_ + L"fax1.tiff"));
        EXPECT_FALSE(SettingsKeyExists());
    }

    const std::wstring print_ = dir_ + L"\\print\\";
    std::unique_ptr<DrivenProgram> program_;
};

TEST_F(UninstallProgram, ShowsTheProgressToTheEndRemovesEverythingAndClosesByItself) {
    // The printer and a numbered copy as the installer adds them, on the driver of this program's
    // own environment (IsWin64 is 0), which is where Wine's spooler finds it for either build.
    WindowsSpooler spooler;
    ASSERT_EQ(RegisterFaxDriverRecord(spooler, L""), static_cast<DWORD>(ERROR_SUCCESS));
    spooler.AddLocalPort(L"KestrovaPort");
    for (const wchar_t* name : {L"Kestrova Fax", L"Kestrova Fax (Copy 1)"}) {
        PrinterRecord printer;
        printer.name = name;
        printer.portName = L"KestrovaPort";
        printer.driverName = L"Kestrova Fax";
        printer.printProcessor = L"winprint";
        printer.datatype = L"RAW";
        ASSERT_EQ(spooler.CreatePrinter(printer), static_cast<DWORD>(ERROR_SUCCESS)) << Utf8FromWide(name);
    }

    HWND dialog = Start();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(GetWindowLongPtrW(dialog, GWL_STYLE) & WS_SYSMENU);
    EXPECT_TRUE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(IsVisible(FindControl(dialog, IDOK)));
    EXPECT_FALSE(IsVisible(FindControl(dialog, IDCANCEL)));
    HWND progress = FindControl(dialog, kProgressId);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(ClassName(progress), L"msctls_progress32");
    EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, FALSE, 0), 100);
    EXPECT_NE(FindChildWithText(dialog, L"Uninstalling . . ."), nullptr);

    // Every position is held for half a second, so polling sees each of them.
    std::vector<LRESULT> positions;
    for (;;) {
        LRESULT position = SendMessageW(progress, PBM_GETPOS, 0, 0);
        if (!IsWindow(progress)) break;
        if (positions.empty() || positions.back() != position) positions.push_back(position);
        Sleep(20);
    }
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(program_->ExitCode(), 0u);
    // The bar may already stand at 10 when first seen.
    if (!positions.empty() && positions.front() == 0) positions.erase(positions.begin());
    EXPECT_EQ(positions, (std::vector<LRESULT>{10, 40, 80, 100}));

    EXPECT_EQ(ServiceLog(), "-remove\n");
    EXPECT_FALSE(FileExists(print_ + L"fax1.tiff"));
    EXPECT_FALSE(FileExists(print_ + L"fax.pdf"));
    EXPECT_EQ(ReadFileBytes(print_ + L"kept\\old.pdf"), "old");
    EXPECT_TRUE(FileExists(dir_ + L"\\KestrovaService.exe"));
    EXPECT_FALSE(SettingsKeyExists());
    EXPECT_FALSE(SettingsKeyExistsIn64BitView());
    EXPECT_EQ(ListedPrinterPort(L"Kestrova Fax"), L"");
    EXPECT_EQ(ListedPrinterPort(L"Kestrova Fax (Copy 1)"), L"");
    EXPECT_FALSE(DriverRegistered(L"Kestrova Fax", sizeof(void*) == 8 ? kEnvironmentX64 : kEnvironmentX86));
}

TEST_F(UninstallProgram, SecondRunAfterACompleteUninstallReportsTheMissingKeyAndCloses) {
    DeleteSettingsKey();
    ProcessResult run = RunProgram(ProgramPath(L"Uninstall"), L"", 60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    // Standard output is a text stream: the line ends in CR LF.
    EXPECT_EQ(run.output, "Key not found.\r\n");
    EXPECT_EQ(ServiceLog(), "");  // no installation directory: the service program is not run
    EXPECT_TRUE(FileExists(print_ + L"fax1.tiff"));
    EXPECT_FALSE(SettingsKeyExists());
}

// A settings store that a user has tampered with: links below it to a key outside and to no key at
// all, and an installation directory that names the current folder. The uninstaller runs nothing
// from that folder, deletes nothing in it or outside its key, and ends by itself.
TEST_F(UninstallProgram, TamperedSettingsStoreCostsNothingOutsideAndTheRunEnds) {
    const std::wstring outside = L"SOFTWARE\\KestrovaOutside";
    DeleteKeyAndBelow(outside);
    {
        unique_hkey inner;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (outside + L"\\inner").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | kSettingsView, nullptr, inner.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(inner.get(), L"kept", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"yes"), 8),
                  ERROR_SUCCESS);
    }
    const std::wstring root = kSettingsKeyPath;
    CreateLink(root + L"\\a\\link", L"\\Registry\\Machine\\Software\\Wow6432Node\\KestrovaOutside");
    CreateLink(root + L"\\dangling", L"\\Registry\\Machine\\Software\\NoSuchKey");
    SetOutside(L"installation_dir", L".");
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));  // "." is the folder with the service program

    ProcessResult run = RunProgram(ProgramPath(L"Uninstall"), L"", 60000);
    SetCurrentDirectoryW(before);

    EXPECT_EQ(run.exitCode, 0u);
    ExpectNoFullPathRun(run);
    unique_hkey inner;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, (outside + L"\\inner").c_str(), 0, KEY_READ | kSettingsView, inner.put()),
        ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(inner.get(), L"kept", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    inner.reset();
    DeleteKeyAndBelow(outside);
}

// A user who may write into the installation folder turns the print folder into a link to another
// folder: the uninstaller, with its administrator's rights, deletes nothing there, says so, and does
// the rest of its work.
TEST_F(UninstallProgram, PrintFolderThatIsALinkKeepsEveryFileItLeadsTo) {
    const std::wstring elsewhere = dir_ + L"\\elsewhere";
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    CreateDirectoryW((elsewhere + L"\\sub").c_str(), nullptr);
    const std::pair<const wchar_t*, const char*> files[] = {
        {L"keep1.txt", "keep one"}, {L"report.docx", "PK\x03\x04 report"}, {L"sub\\inner.txt", "inner"}};
    for (const auto& [name, bytes] : files) WriteFileBytes(elsewhere + L"\\" + name, bytes);
    for (LinkKind kind : {LinkKind::junction, LinkKind::folderSymbolicLink}) {
        RemoveTree(dir_ + L"\\print");
        FileLink print(dir_ + L"\\print", elsewhere, kind);
        ASSERT_TRUE(print.Made());
        SCOPED_TRACE(print.How());
        CreateSettingsKey();
        SetOutside(L"installation_dir", dir_);
        DeleteFileW((dir_ + L"\\service.log").c_str());

        ProcessResult run = RunProgram(ProgramPath(L"Uninstall"), L"", 60000);

        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.output, "Print folder is a junction or a symbolic link: nothing is deleted through it.\r\n");
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(ReadFileBytes(elsewhere + L"\\" + name), bytes) << testing::PrintToString(std::wstring(name));
        EXPECT_EQ(FilesIn(elsewhere).size(), 3u);
        EXPECT_EQ(ServiceLog(), "-remove\n");
        EXPECT_FALSE(SettingsKeyExists());
    }
}

// A quote in installation_dir would end the quoted service program path early, and the rest would
// start another program with the uninstaller's rights: such a directory is no full path.
TEST_F(UninstallProgram, QuoteInTheInstallationDirStartsNoOtherProgram) {
    ASSERT_TRUE(CopyFileW(ProgramPath(L"service_standin").c_str(), (dir_ + L"\\other.exe").c_str(), FALSE));
    SetOutside(L"installation_dir", dir_ + L"\\other.exe\" \"");

    ProcessResult run = RunProgram(ProgramPath(L"Uninstall"), L"", 60000);

    ExpectNoFullPathRun(run);
    WaitUntil([&] { return DeleteFileW((dir_ + L"\\other.exe").c_str()) != FALSE; }, 5000);
}

struct KeyCase {
    UINT key;
    const char* name;
};

class UninstallEndedByKey : public UninstallProgram, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(UninstallEndedByKey, EndsTheProgramAtOnceAndLeavesTheRestUndone) {
    WriteFileBytes(dir_ + L"\\hold", "");
    HWND dialog = Start();
    ASSERT_NE(dialog, nullptr);
    // The worker now waits for the service program of step 2.
    ASSERT_TRUE(WaitUntil([&] { return ServiceLog() == "-remove\n"; }));

    PressKey(dialog, GetParam().key);

    ASSERT_TRUE(program_->WaitForExit(5000));
    EXPECT_EQ(program_->ExitCode(), 0u);
    EXPECT_TRUE(SettingsKeyExists());
    EXPECT_EQ(ReadSetting(L"installation_dir").value_or(L""), dir_);
    EXPECT_TRUE(FileExists(print_ + L"fax1.tiff"));
}

INSTANTIATE_TEST_SUITE_P(Keys, UninstallEndedByKey,
                         ::testing::Values(KeyCase{VK_ESCAPE, "Esc"}, KeyCase{VK_RETURN, "Enter"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
