// The installation steps: against Wine's own spooler where it answers as Windows does, against
// the scripted spooler for repeated adds, unknown ports and drivers, and the default printer.
#include <gtest/gtest.h>

#include <winspool.h>

#include <vector>

#include "fake_spooler.h"
#include "install_steps.h"
#include "process.h"
#include "registry_fixture.h"
#include "spooler_cleanup.h"
#include "text.h"

namespace kestrova::test {
namespace {

using Call = FakeSpooler::Call;

struct Message {
    std::wstring text;
    UINT icon;
    std::wstring caption;
    bool operator==(const Message& o) const { return text == o.text && icon == o.icon && caption == o.caption; }
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << "{" << Utf8FromWide(m.text) << ", icon " << m.icon << ", caption '" << Utf8FromWide(m.caption) << "'}";
}

class RecordingUi : public InstallerUi {
public:
    void ShowMessage(const std::wstring& text, UINT icon, const std::wstring& caption) override {
        messages.push_back({text, icon, caption});
    }
    void Print(const std::string& text) override { output += text; }
    std::vector<Message> messages;
    std::string output;
};

struct CommandCall {
    bool elevate;
    std::wstring file;
    std::wstring parameters;
};

class RecordingRunner : public CommandRunner {
public:
    DWORD Run(bool elevate, const std::wstring& file, const std::wstring& parameters) override {
        calls.push_back({elevate, file, parameters});
        return 0;
    }
    std::vector<CommandCall> calls;
};

const Message kWarning(const wchar_t* text) { return {text, MB_ICONWARNING, L""}; }

// The steps over the scripted spooler, with the driver "Kestrova Fax" registered and the
// settings key in place.
class FakeSpoolerSteps : public SettingsKeyTest {
protected:
    void SetUp() override {
        SettingsKeyTest::SetUp();
        spooler.AddDriverNamed(L"Kestrova Fax", L"Windows x64");
    }
    InstallSteps Steps() { return InstallSteps(spooler, runner, ui, state); }

    FakeSpooler spooler;
    RecordingRunner runner;
    RecordingUi ui;
    InstallerState state;
};

// --- Port and printer (scripted spooler) ---------------------------------------------------

TEST_F(FakeSpoolerSteps, UnknownPortIsCreatedAndTheSecondAddSucceeds) {
    ASSERT_FALSE(spooler.HasPort(L"KestrovaPort"));
    EXPECT_TRUE(Steps().AddFaxPrinter());

    std::vector<std::pair<Call, std::wstring>> expected = {
        {Call::CreatePrinter, L"Kestrova Fax"}, {Call::Open, L",XcvMonitor Local Port"},
        {Call::Xcv, L"AddPort KestrovaPort"},   {Call::Close, L",XcvMonitor Local Port"},
        {Call::CreatePrinter, L"Kestrova Fax"}, {Call::ChangeDefaultPrinter, L"Kestrova Fax"},
    };
    ASSERT_EQ(spooler.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(spooler.calls[i].call, expected[i].first) << i;
        EXPECT_EQ(spooler.calls[i].text, expected[i].second) << i;
    }
    EXPECT_EQ(spooler.calls[0].result, static_cast<DWORD>(ERROR_UNKNOWN_PORT));

    const auto* printer = spooler.FindPrinter(L"Kestrova Fax");
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->port, L"KestrovaPort");
    EXPECT_EQ(printer->driver, L"Kestrova Fax");
    EXPECT_EQ(printer->shareName, L"Kestrova Fax");
    EXPECT_EQ(printer->printProcessor, L"winprint");
    EXPECT_EQ(printer->attributes, 0x204u);
    EXPECT_EQ(printer->priority, 1u);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(FakeSpoolerSteps, RepeatedInstallationsAddNumberedCopies) {
    state.installedPrinterCount = 0;
    for (const wchar_t* name : {L"Kestrova Fax", L"Kestrova Fax (Copy 1)", L"Kestrova Fax (Copy 2)"}) {
        EXPECT_TRUE(Steps().AddFaxPrinter());
        const auto* printer = spooler.FindPrinter(name);
        ASSERT_TRUE(printer) << Utf8FromWide(name);
        EXPECT_EQ(printer->shareName, L"Kestrova Fax");
        EXPECT_EQ(printer->driver, L"Kestrova Fax");
        EXPECT_EQ(printer->port, L"KestrovaPort");
        // Make-default mode: the printer just added, copy or not, is the default.
        EXPECT_EQ(spooler.defaultPrinter, name);
    }
    EXPECT_EQ(spooler.printers.size(), 3u);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(FakeSpoolerSteps, DefaultPrinterModes) {
    struct Case {
        const char* what;
        int installedCount;
        bool hadPrinters;
        std::wstring defaultBefore;
        bool existingFax;
        std::wstring defaultAfter;
        std::wstring handedToSetDefault;
    };
    const Case cases[] = {
        {"restore: the former default again", 2, true, L"Office", false, L"Office", L"Office"},
        {"restore after a numbered copy", 2, true, L"Office", true, L"Office", L"Office"},
        {"restore without a default: an empty name", 2, true, L"", false, L"Office", L""},
        {"make default: the new printer", 0, false, L"", false, L"Kestrova Fax", L"Kestrova Fax"},
        {"make default: the copy", 0, false, L"", true, L"Kestrova Fax (Copy 1)", L"Kestrova Fax (Copy 1)"},
    };
    for (const auto& c : cases) {
        FakeSpooler fresh;
        fresh.AddDriverNamed(L"Kestrova Fax", L"Windows x64");
        fresh.ports.push_back(L"KestrovaPort");
        if (c.hadPrinters) {
            fresh.AddPrinterNamed(L"Office");
            fresh.AddPrinterNamed(L"Lab");
        }
        if (c.existingFax) fresh.AddPrinterNamed(L"Kestrova Fax", PRINTER_ATTRIBUTE_LOCAL, L"Kestrova Fax", L"KestrovaPort");
        fresh.defaultPrinter = c.defaultBefore;
        InstallerState s;
        s.installedPrinterCount = c.installedCount;
        InstallSteps steps(fresh, runner, ui, s);
        EXPECT_TRUE(steps.AddFaxPrinter()) << c.what;
        EXPECT_EQ(fresh.defaultPrinter, c.defaultAfter) << c.what;
        ASSERT_EQ(fresh.CountCalls(Call::ChangeDefaultPrinter), 1) << c.what;
        EXPECT_EQ(fresh.calls.back().text, c.handedToSetDefault) << c.what;
        // Only the restore mode asks for the default before adding.
        EXPECT_EQ(fresh.CountCalls(Call::QueryDefaultPrinter), c.installedCount > 0 ? 1 : 0) << c.what;
    }
}

TEST_F(FakeSpoolerSteps, FailuresOfTheAdd) {
    struct Case {
        const char* what;
        std::vector<DWORD> errors;  // scripted answers of the adds
        bool driverKnown;
        std::vector<Message> messages;
    };
    const Case cases[] = {
        {"driver unknown", {}, false, {{L"Printer driver unknown.", MB_ICONERROR, L"Setup"}}},
        {"port still unknown after creating it",
         {ERROR_UNKNOWN_PORT, ERROR_UNKNOWN_PORT},
         true,
         {{L"Unkown PORT. Installation failed!!", 0, L""}}},
        {"access denied", {ERROR_ACCESS_DENIED}, true, {}},
        {"copy fails otherwise", {ERROR_PRINTER_ALREADY_EXISTS, ERROR_ACCESS_DENIED}, true, {}},
    };
    for (const auto& c : cases) {
        FakeSpooler fresh;
        if (c.driverKnown) fresh.AddDriverNamed(L"Kestrova Fax", L"Windows x64");
        fresh.ports.push_back(L"KestrovaPort");
        for (DWORD e : c.errors) fresh.FailNext(Call::CreatePrinter, e);
        RecordingUi seen;
        InstallerState s;
        InstallSteps steps(fresh, runner, seen, s);
        EXPECT_FALSE(steps.AddFaxPrinter()) << c.what;
        EXPECT_EQ(seen.messages, c.messages) << c.what;
        EXPECT_TRUE(fresh.printers.empty()) << c.what;
        EXPECT_EQ(fresh.CountCalls(Call::ChangeDefaultPrinter), 0) << c.what;
    }
}

TEST_F(FakeSpoolerSteps, AddLocalPortResults) {
    EXPECT_EQ(Steps().AddLocalPort(L"KestrovaPort"), 0);
    EXPECT_TRUE(spooler.HasPort(L"KestrovaPort"));
    spooler.FailNext(Call::Open, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Steps().AddLocalPort(L"OtherPort"), -1);
    spooler.FailNext(Call::Xcv, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Steps().AddLocalPort(L"OtherPort"), ERROR_INVALID_PARAMETER);
    // A failed close is what is reported, even after a good command.
    spooler.FailNext(Call::Close, ERROR_INVALID_HANDLE);
    EXPECT_EQ(Steps().AddLocalPort(L"ThirdPort"), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(spooler.HasPort(L"ThirdPort"));
}

TEST_F(FakeSpoolerSteps, PrinterListing) {
    spooler.AddPrinterNamed(L"Office", PRINTER_ATTRIBUTE_LOCAL);
    spooler.AddPrinterNamed(L"\\\\server\\Lab", PRINTER_ATTRIBUTE_NETWORK);
    EXPECT_EQ(Steps().ListInstalledPrinters(), 2);
    EXPECT_EQ(ui.output,
              "Number of installed printers on this pc = 2 \n"
              " local printer: Office\n"
              " network printer: \\\\server\\Lab\n");

    ui.output.clear();
    spooler.printers.clear();
    EXPECT_EQ(Steps().ListInstalledPrinters(), 0);
    EXPECT_EQ(ui.output, "Number of installed printers on this pc = 0 \n");

    ui.output.clear();
    spooler.FailNext(Call::ListPrinters, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Steps().ListInstalledPrinters(), 0);
    EXPECT_EQ(ui.output, "");
}

// --- Driver (scripted spooler) -------------------------------------------------------------

TEST_F(FakeSpoolerSteps, DriverRecord) {
    ASSERT_TRUE(Steps().InstallPrinterDriver());
    const auto& d = spooler.drivers.back();
    EXPECT_EQ(d.name, L"Kestrova Fax");
    EXPECT_EQ(d.version, 3u);
    // A 64-bit process is on 64-bit Windows, whose driver environment is named.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(d.environment, L"Windows x64");
    }
    EXPECT_EQ(d.driverPath, L"unidrv.dll");
    EXPECT_EQ(d.dataFile, L"Kestrova.GPD");
    EXPECT_EQ(d.configFile, L"unidrvui.dll");
    EXPECT_EQ(d.helpFile, L"unidrv.hlp");
    EXPECT_EQ(d.dependentFiles, (std::vector<std::wstring>{L"unidrvui.dll", L"unires.dll", L"unidrv.hlp", L"unidrv.dll",
                                                           L"STDNAMES.GPD", L"KestrovaImg.dll", L"Kestrova-manifest.ini"}));
    EXPECT_EQ(d.date.dwHighDateTime, 0x01C9ED4Cu);
    EXPECT_EQ(d.date.dwLowDateTime, 0x39D00000u);
    EXPECT_EQ(d.driverVersion, 0x0005000000000006ull);
    EXPECT_EQ(d.mfgName, L"Kestrova");
    EXPECT_EQ(d.provider, L"Kestrova");
    EXPECT_EQ(d.hardwareId, L"");
    EXPECT_FALSE(d.oemUrl.empty());
    EXPECT_EQ(d.copyFlags, static_cast<DWORD>(APD_COPY_NEW_FILES));
}

TEST_F(FakeSpoolerSteps, DriverDirectoryFailures) {
    // A probe failing otherwise than "buffer too small": nothing copied, the message, and the
    // registration is still attempted by the sequence.
    state.programDir = L"C:\\nowhere\\";
    spooler.FailNext(Call::QueryDriverDirectory, ERROR_ACCESS_DENIED);
    SetOutside(L"installation_dir", L"C:\\Fax");
    Steps().RunInstallation();
    EXPECT_EQ(ui.output, "");
    ASSERT_GE(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], kWarning(L"Failed to get Printer driver directory."));
    EXPECT_EQ(spooler.CountCalls(Call::AddDriver), 1);

    // The second query failing after the size line.
    RecordingUi second;
    spooler.FailNext(Call::QueryDriverDirectory, ERROR_INSUFFICIENT_BUFFER);
    spooler.FailNext(Call::QueryDriverDirectory, ERROR_ACCESS_DENIED);
    InstallSteps(spooler, runner, second, state).CopyDriverFiles();
    EXPECT_EQ(second.output.rfind("Allocating a buffer of size ", 0), 0u) << second.output;
    EXPECT_EQ(second.messages, std::vector<Message>{kWarning(L"Failed to get Printer driver directory.")});
}

// --- The sequence after OK (scripted spooler) ----------------------------------------------

TEST_F(FakeSpoolerSteps, FailedDriverRegistrationSkipsThePrinterButNotTheService) {
    SetOutside(L"installation_dir", L"C:\\Fax");
    spooler.FailNext(Call::AddDriver, ERROR_ACCESS_DENIED);
    Steps().RunInstallation();
    EXPECT_EQ(ui.messages.back(), kWarning(L"error code is 5"));
    EXPECT_EQ(spooler.CountCalls(Call::CreatePrinter), 0);
    for (const auto& m : ui.messages) EXPECT_NE(m.text, L"Installation - done!!");
    EXPECT_EQ(runner.calls.size(), 2u);
}

TEST_F(FakeSpoolerSteps, CompleteInstallationSaysDoneThenStartsTheService) {
    SetOutside(L"installation_dir", L"C:\\Fax");
    state.programDir = L"C:\\nowhere\\";
    Steps().RunInstallation();
    EXPECT_EQ(ui.messages, std::vector<Message>{kWarning(L"Installation - done!!")});
    EXPECT_TRUE(spooler.FindPrinter(L"Kestrova Fax"));
    EXPECT_EQ(runner.calls.size(), 2u);
}

// --- Service commands ----------------------------------------------------------------------

TEST_F(FakeSpoolerSteps, ServiceIsInstalledThenStartedElevatedThroughTheSystemsNet) {
    SetOutside(L"installation_dir", L"C:\\Fax");
    Steps().StartService();
    ASSERT_EQ(runner.calls.size(), 2u);
    EXPECT_FALSE(runner.calls[0].elevate);
    EXPECT_EQ(runner.calls[0].file, L"\"C:\\Fax\\KestrovaService.exe\"");
    EXPECT_EQ(runner.calls[0].parameters, L"-install");
    EXPECT_TRUE(runner.calls[1].elevate);
    EXPECT_EQ(runner.calls[1].file, SystemNetPath());
    EXPECT_EQ(runner.calls[1].parameters, L"start KestrovaService");
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(FakeSpoolerSteps, UnknownOrUnusableInstallationDirRunsNoCommand) {
    struct Case {
        const char* what;
        bool keyPresent;
        std::optional<std::wstring> dir;
    };
    const Case cases[] = {
        {"value missing", true, std::nullopt},
        {"key missing", false, std::nullopt},
        {"too long for the service program path", true, L"C:\\" + std::wstring(235, L'a')},
    };
    for (const auto& c : cases) {
        CreateSettingsKey();
        if (c.dir) SetOutside(L"installation_dir", *c.dir);
        if (!c.keyPresent) DeleteSettingsKey();
        RecordingUi seen;
        RecordingRunner commands;
        InstallSteps(spooler, commands, seen, state).StartService();
        EXPECT_TRUE(commands.calls.empty()) << c.what;
        EXPECT_EQ(seen.messages, std::vector<Message>{kWarning(L"Failed to start KestrovaService!!")}) << c.what;
    }
}

// The installer runs with an administrator's rights: installation_dir counts only as a full path, never
// resolved against the current folder or drive.
TEST_F(FakeSpoolerSteps, InstallationDirIsTakenOnlyAsAFullPath) {
    const struct Case {
        const char* what;
        std::wstring dir;
        bool runs;
    } cases[] = {
        {"empty", L"", false},
        {"relative", L"Fax", false},
        {"the current folder", L".", false},
        {"drive-relative", L"C:Fax", false},
        {"rooted, without a drive", L"\\Fax", false},
        {"absolute", L"C:\\Fax", true},
        {"UNC", L"\\\\faxserver\\kestrova", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetOutside(L"installation_dir", c.dir);
        RecordingUi seen;
        RecordingRunner commands;
        InstallSteps(spooler, commands, seen, state).StartService();
        if (c.runs) {
            ASSERT_EQ(commands.calls.size(), 2u);
            EXPECT_EQ(commands.calls[0].file, L"\"" + c.dir + L"\\KestrovaService.exe\"");
            EXPECT_TRUE(seen.messages.empty());
        } else {
            EXPECT_TRUE(commands.calls.empty());
            EXPECT_EQ(seen.messages, std::vector<Message>{kWarning(L"Failed to start KestrovaService!!")});
        }
    }
}

// --- Against Wine's spooler ----------------------------------------------------------------

std::wstring SystemDriverDirectory() {
    wchar_t dir[MAX_PATH] = {};
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(dir), sizeof(dir), &needed);
    return dir;
}

class WineSpoolerSteps : public ::testing::Test {
protected:
    void SetUp() override { RemoveFaxPrintersAndDriver(); }
    void TearDown() override { RemoveFaxPrintersAndDriver(); }
    InstallSteps Steps() { return InstallSteps(spooler, runner, ui, state); }
    WindowsSpooler spooler;
    RecordingRunner runner;
    RecordingUi ui;
    InstallerState state;
};

TEST_F(WineSpoolerSteps, DriverDirectoryProbeAndSizeLine) {
    ASSERT_TRUE(Steps().GetDriverDirectory());
    std::wstring expected = SystemDriverDirectory();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(state.driverDirectory, expected);
    EXPECT_EQ(ui.output, "Allocating a buffer of size " + std::to_string((expected.size() + 1) * 2));
}

TEST_F(WineSpoolerSteps, DriverFilesAreCopiedToBothFoldersAndTheDriverRegistered) {
    std::wstring setup = MakeTempDir(L"setup");
    std::wstring source = setup + (IsWindows64() ? L"\\x64\\" : L"\\x86\\");
    CreateDirectoryW(source.c_str(), nullptr);
    for (const wchar_t* name : kDriverFiles) WriteFileBytes(source + name, "placeholder " + Utf8FromWide(name));

    std::wstring driverDir = SystemDriverDirectory();
    CreateDirectoryW((driverDir + L"\\3").c_str(), nullptr);
    // Files of an earlier installation are overwritten.
    WriteFileBytes(driverDir + L"\\Kestrova.gpd", "old");
    WriteFileBytes(driverDir + L"\\3\\Unidrv.dll", "old");

    state.programDir = setup + L"\\";
    Steps().CopyDriverFiles();
    EXPECT_TRUE(ui.messages.empty());
    for (const wchar_t* name : kDriverFiles) {
        std::string content = "placeholder " + Utf8FromWide(name);
        EXPECT_EQ(ReadFileBytes(driverDir + L"\\" + name), content) << Utf8FromWide(name);
        EXPECT_EQ(ReadFileBytes(driverDir + L"\\3\\" + name), content) << Utf8FromWide(name);
    }

    EXPECT_TRUE(Steps().InstallPrinterDriver());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(DriverRegistered(L"Kestrova Fax"));
    RemoveTree(setup);
}

bool PortExists(const std::wstring& name) {
    DWORD needed = 0, returned = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    if (!EnumPortsW(nullptr, 1, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &returned)) return false;
    const auto* info = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        if (name == info[i].pName) return true;
    }
    return false;
}

TEST_F(WineSpoolerSteps, PortIsAddedThroughTheLocalPortMonitor) {
    // Ports outlive a test run's printers: a name of this process's own.
    std::wstring port = L"KestrovaTestPort" + std::to_wstring(GetCurrentProcessId());
    ASSERT_FALSE(PortExists(port));
    EXPECT_EQ(Steps().AddLocalPort(port), 0);
    EXPECT_TRUE(PortExists(port));
}

TEST_F(WineSpoolerSteps, PrinterListingHasAHeaderAndOneLinePerPrinter) {
    int count = Steps().ListInstalledPrinters();
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()),
                  needed, &needed, &returned);
    EXPECT_EQ(count, static_cast<int>(returned));
    std::string expected = "Number of installed printers on this pc = " + std::to_string(returned) + " \n";
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        expected += (info[i].Attributes & PRINTER_ATTRIBUTE_NETWORK ? " network printer: " : " local printer: ") +
                    AnsiFromWide(info[i].pPrinterName) + "\n";
    }
    EXPECT_EQ(ui.output, expected);
}

}  // namespace
}  // namespace kestrova::test
