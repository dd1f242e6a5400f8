// The installation steps: against Wine's own spooler where it answers as Windows does, against
// the spooler stand-in for repeated adds, unknown ports and drivers, the default printer, and the
// driver directory of a 32-bit installer on 64-bit Windows.
#include <gtest/gtest.h>

#include <winspool.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "fake_spooler.h"
#include "handles.h"
#include "install_steps.h"
#include "quiet_install.h"
#include "installation_dir_forms.h"
#include "process.h"
#include "registry_fixture.h"
#include "text.h"
#include "uninstall_printers.h"
#include "wine_spooler.h"

namespace kestrova::test {
namespace {

using Call = FakeSpooler::Call;

// One message box as the steps asked for it. Tests compare whole vectors of these, so text, icon,
// caption, number and order all have to match.
struct Message {
    std::wstring text;
    UINT icon;
    std::wstring caption;
    bool operator==(const Message& o) const { return text == o.text && icon == o.icon && caption == o.caption; }
};

// GoogleTest picks this up to print a Message when a comparison fails; without it the failure
// would show raw bytes. The wide strings become UTF-8 because the stream is narrow.
std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << "{" << Utf8FromWide(m.text) << ", icon " << m.icon << ", caption '" << Utf8FromWide(m.caption) << "'}";
}

// Stands in for the installer's windows and console. Messages stay separate entries in the order
// shown, while printed text runs together in one string, so a test that prints twice has to clear
// output in between.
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

// Notes the commands without starting anything. The answer 0 counts as success, so StartService
// goes on from registering the service to starting it.
class RecordingRunner : public CommandRunner {
public:
    DWORD Run(bool elevate, const std::wstring& file, const std::wstring& parameters) override {
        calls.push_back({elevate, file, parameters});
        return 0;
    }
    std::vector<CommandCall> calls;
};

// The form most of the steps' messages take: warning icon and empty caption. Expected lists are
// built with it, and a message with another icon or caption does not compare equal.
const Message kWarning(const wchar_t* text) { return {text, MB_ICONWARNING, L""}; }

// A set-up folder as shipped: the folders "x86" and "x64" with the eight driver files each, every
// file holding its folder's and its own name. Removed with the object.
class SetupFolder {
public:
    // Each folder has to exist before files are written into it. Both architectures get the same
    // file names, so a wrong choice of folder shows up in the content and not as a missing file.
    SetupFolder() : dir_(MakeTempDir(L"setup")) {
        for (const wchar_t* folder : {L"x86", L"x64"}) {
            std::wstring source = dir_ + L"\\" + folder + L"\\";
            CreateDirectoryW(source.c_str(), nullptr);
            for (const wchar_t* name : kDriverFiles) WriteFileBytes(source + name, Content(folder, name));
        }
    }
    ~SetupFolder() { RemoveTree(dir_); }
    // As the installer's own folder: with its final backslash.
    std::wstring ProgramDir() const { return dir_ + L"\\"; }
    // For example "x64 Kestrova.gpd". Reading a copied file back therefore tells which
    // architecture folder it came from as well as which file it is.
    static std::string Content(const wchar_t* folder, const wchar_t* name) {
        return Utf8FromWide(folder) + " " + Utf8FromWide(name);
    }

private:
    std::wstring dir_;
};

// The steps over the spooler stand-in (64-bit Windows), with the settings key in place. The
// installer counts as running on 64-bit Windows unless a test says otherwise.
class FakeSpoolerSteps : public SettingsKeyTest {
protected:
    // The base class goes first because it puts the settings key in place. The program folder goes
    // into the shared state, where each later Steps() call finds it.
    void SetUp() override {
        SettingsKeyTest::SetUp();
        state.programDir = setup.ProgramDir();
    }
    // Makes a new object per call. What one step leaves behind is carried by state and the
    // spooler, which is why a test may call Steps().CopyDriverFiles() and then
    // Steps().InstallPrinterDriver(). The lambda replaces the question to the system, so a 32-bit
    // and a 64-bit test build take the same path.
    InstallSteps Steps() { return InstallSteps(spooler, runner, ui, state, [] { return true; }); }

    SetupFolder setup;
    FakeSpooler spooler;
    RecordingRunner runner;
    RecordingUi ui;
    InstallerState state;
};

// With the driver "Kestrova Fax" registered, for the printer steps.
class FakeSpoolerPrinterSteps : public FakeSpoolerSteps {
protected:
    void SetUp() override {
        FakeSpoolerSteps::SetUp();
        spooler.AddDriverNamed(L"Kestrova Fax", kEnvironmentX64);
    }
};

// --- Port and printer (spooler stand-in) --------------------------------------------------

TEST_F(FakeSpoolerPrinterSteps, UnknownPortIsCreatedAndTheSecondAddSucceeds) {
    // The port has to be missing at the start, or the first add would succeed and the path under
    // test (refusal for an unknown port, creating the port, adding again) would not run.
    ASSERT_FALSE(spooler.HasPort(L"KestrovaPort"));
    EXPECT_TRUE(Steps().AddFaxPrinter());

    EXPECT_TRUE(spooler.HasPort(L"KestrovaPort"));
    const auto* printer = spooler.FindPrinter(L"Kestrova Fax");
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->port, L"KestrovaPort");
    EXPECT_EQ(printer->driver, L"Kestrova Fax");
    EXPECT_EQ(printer->shareName, L"Kestrova Fax");
    EXPECT_EQ(printer->printProcessor, L"winprint");
    EXPECT_EQ(printer->attributes, 0x204u);
    EXPECT_EQ(printer->priority, 1u);
    EXPECT_EQ(spooler.defaultPrinter, L"Kestrova Fax");
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(FakeSpoolerPrinterSteps, RepeatedInstallationsAddNumberedCopies) {
    // A count of 0 selects make-default mode. With a count above 0 the former default would be
    // restored after each add, and the check of defaultPrinter in the loop would fail.
    state.installedPrinterCount = 0;
    // Each pass is one more installation over the same spooler. The first finds the plain name
    // free; the second and third find it taken and move on to the next free number. Only the
    // printer's name is numbered: share name, driver and port stay the same.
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

// The count in the state decides what happens to the default printer after the add: above 0 the
// default read beforehand is set again, at 0 the printer just added becomes the default.
TEST_F(FakeSpoolerPrinterSteps, DefaultPrinterModes) {
    struct Case {
        const char* what;
        // Handed to the step through InstallerState, not counted from the spooler. The row with a
        // numbered copy shows this: the spooler already holds three printers while the count stays
        // 2.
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
        fresh.AddDriverNamed(L"Kestrova Fax", kEnvironmentX64);
        // The port is there already, so these cases are about the default printer alone and not
        // about creating a port.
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
        // The change of default has to be the last spooler call of the step, after the add: in
        // make-default mode the printer it names does not exist any earlier.
        EXPECT_EQ(fresh.calls.back().text, c.handedToSetDefault) << c.what;
        // Only the restore mode asks for the default before adding.
        EXPECT_EQ(fresh.CountCalls(Call::DefaultPrinter), c.installedCount > 0 ? 1 : 0) << c.what;
    }
}

TEST_F(FakeSpoolerPrinterSteps, FailuresOfTheAdd) {
    struct Case {
        const char* what;
        std::vector<DWORD> errors;  // scripted answers of the adds
        bool driverKnown;
        std::vector<Message> messages;
    };
    // In the second case the first unknown port leads to creating the port and a second try, and
    // the same answer again ends the step with a message. In the last case "already exists" leads
    // to the name of a copy, and the access error on that copy ends it. Access errors give no
    // message here, just the result false.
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
        if (c.driverKnown) fresh.AddDriverNamed(L"Kestrova Fax", kEnvironmentX64);
        // The port really exists in each case, so an unknown port can come only from the scripted
        // errors.
        fresh.ports.push_back(L"KestrovaPort");
        for (DWORD e : c.errors) fresh.FailNext(Call::CreatePrinter, e);
        RecordingUi seen;
        InstallerState s;
        InstallSteps steps(fresh, runner, seen, s);
        EXPECT_FALSE(steps.AddFaxPrinter()) << c.what;
        EXPECT_EQ(seen.messages, c.messages) << c.what;
        // A failed add leaves no printer behind, under the plain name or a copy's, and does not
        // touch the default printer.
        EXPECT_TRUE(fresh.printers.empty()) << c.what;
        EXPECT_EQ(fresh.CountCalls(Call::ChangeDefaultPrinter), 0) << c.what;
    }
}

// The printer's attributes, not the form of its name, decide between "local" and "network" in the
// listing.
TEST_F(FakeSpoolerPrinterSteps, PrinterListing) {
    spooler.AddPrinterNamed(L"Office", PRINTER_ATTRIBUTE_LOCAL);
    spooler.AddPrinterNamed(L"\\\\server\\Lab", PRINTER_ATTRIBUTE_NETWORK);
    EXPECT_EQ(Steps().ListInstalledPrinters(), 2);
    EXPECT_EQ(ui.output,
              "Number of installed printers on this pc = 2 \n"
              " local printer: Office\n"
              " network printer: \\\\server\\Lab\n");

    // RecordingUi appends, so the text of the previous listing has to go before the next
    // whole-string comparison.
    ui.output.clear();
    spooler.printers.clear();
    EXPECT_EQ(Steps().ListInstalledPrinters(), 0);
    EXPECT_EQ(ui.output, "Number of installed printers on this pc = 0 \n");

    ui.output.clear();
    // A failed listing returns 0 just as an empty one does. The two differ in the output: an empty
    // list still prints its header line, a failure prints nothing.
    spooler.FailNext(Call::ListPrinters, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Steps().ListInstalledPrinters(), 0);
    EXPECT_EQ(ui.output, "");
}

// --- Driver (spooler stand-in) ------------------------------------------------------------

TEST_F(FakeSpoolerSteps, DriverRecord) {
    Steps().CopyDriverFiles();
    ASSERT_TRUE(Steps().InstallPrinterDriver());
    const auto* d = spooler.FindDriver(L"Kestrova Fax", kEnvironmentX64);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->version, 3u);
    EXPECT_EQ(d->driverPath, L"unidrv.dll");
    EXPECT_EQ(d->dataFile, L"Kestrova.GPD");
    EXPECT_EQ(d->configFile, L"unidrvui.dll");
    EXPECT_EQ(d->helpFile, L"unidrv.hlp");
    // Seven of the eight driver files; the eighth, Kestrova.GPD, is named as the data file
    // instead. The comparison depends on order and upper or lower case, although Windows itself
    // finds the files in either case.
    EXPECT_EQ(d->dependentFiles, (std::vector<std::wstring>{L"unidrvui.dll", L"unires.dll", L"unidrv.hlp", L"unidrv.dll",
                                                            L"STDNAMES.GPD", L"KestrovaImg.dll", L"Kestrova-manifest.ini"}));
    // The two halves of one FILETIME, compared separately because the structure has no comparison
    // operator.
    EXPECT_EQ(d->date.dwHighDateTime, 0x01C9ED4Cu);
    EXPECT_EQ(d->date.dwLowDateTime, 0x39D00000u);
    EXPECT_EQ(d->driverVersion, 0x0005000000000006ull);
    EXPECT_EQ(d->mfgName, L"Kestrova");
    EXPECT_EQ(d->provider, L"Kestrova");
    EXPECT_EQ(d->hardwareId, L"");
    EXPECT_FALSE(d->oemUrl.empty());
    EXPECT_EQ(d->copyFlags, static_cast<DWORD>(APD_COPY_NEW_FILES));
}

// The spooler takes the files a driver record names from the driver directory of the record's
// environment. Wine's spooler registers a driver without looking at its files and answers a
// 32-bit caller's AddPrinterW for the caller's environment, so this is the stand-in's to show.
TEST_F(FakeSpoolerSteps, DriverFilesGoToTheDirectoryOfTheEnvironmentThatIsRegistered) {
    struct Case {
        const char* what;
        // Whether Windows is 64-bit and whether the calling process is. They differ for a 32-bit
        // installer on 64-bit Windows, where the caller's own environment is not the one the
        // driver is registered for.
        bool windows64, caller64;
        const wchar_t* environment;  // the one the driver ends up registered for
        const wchar_t* folder;       // the architecture folder of the set-up
    } cases[] = {
        {"32-bit installer on 64-bit Windows", true, false, kEnvironmentX64, L"x64"},
        {"32-bit installer on 32-bit Windows", false, false, kEnvironmentX86, L"x86"},
        {"64-bit test build", true, true, kEnvironmentX64, L"x64"},
    };
    // RunInstallation ends with the service step. Without this value it would add its own warning,
    // and the single "done" message expected below would no longer match.
    SetOutside(L"installation_dir", L"C:\\Fax");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSpooler fresh;
        fresh.windows64 = c.windows64;
        fresh.caller64 = c.caller64;
        RecordingUi seen;
        InstallerState s;
        s.programDir = setup.ProgramDir();

        InstallSteps(fresh, runner, seen, s, [&] { return c.windows64; }).RunInstallation();

        const std::wstring dir = fresh.DirectoryOf(c.environment);
        EXPECT_EQ(s.driverDirectory, dir);
        for (const wchar_t* name : kDriverFiles) {
            EXPECT_EQ(ReadFileBytes(dir + L"\\" + name), SetupFolder::Content(c.folder, name)) << Utf8FromWide(name);
            // The copies in the subfolder "3" belong to the version 3 that the driver record
            // carries. Both places are compared by content, so files from the wrong architecture
            // folder fail even though their names are right.
            EXPECT_EQ(ReadFileBytes(dir + L"\\3\\" + name), SetupFolder::Content(c.folder, name)) << Utf8FromWide(name);
        }
        EXPECT_TRUE(fresh.FindDriver(L"Kestrova Fax", c.environment));
        EXPECT_TRUE(fresh.FindPrinter(L"Kestrova Fax"));
        // One message in all: a failing driver, printer or service step would have added a warning
        // or taken the place of this text.
        EXPECT_EQ(seen.messages, std::vector<Message>{kWarning(L"Installation - done!!")});
    }
}

// The directory asked for without an environment while the record names "Windows x64": the
// 32-bit installer on 64-bit Windows then gets the x86 directory.
class DirectoryWithoutEnvironment final : public Spooler {
public:
    explicit DirectoryWithoutEnvironment(Spooler& spooler) : spooler_(spooler) {}
    // Drops the environment it is given; this is the one call that behaves differently. The others
    // are passed on unchanged, so a different outcome of the installation comes from the directory
    // alone.
    DriverDirectoryAnswer DriverDirectory(const std::wstring&) override { return spooler_.DriverDirectory(L""); }
    DWORD AddDriver(const DriverRecord& d, DWORD flags) override { return spooler_.AddDriver(d, flags); }
    DWORD DeleteDriver(const std::wstring& e, const std::wstring& n) override { return spooler_.DeleteDriver(e, n); }
    DWORD ListPrinters(DWORD f, std::vector<PrinterEntry>* p) override { return spooler_.ListPrinters(f, p); }
    DWORD CreatePrinter(const PrinterRecord& p) override { return spooler_.CreatePrinter(p); }
    long AddLocalPort(const std::wstring& p) override { return spooler_.AddLocalPort(p); }
    long DeleteLocalPort(const std::wstring& p) override { return spooler_.DeleteLocalPort(p); }
    DWORD PurgeAndDeletePrinter(const std::wstring& n) override { return spooler_.PurgeAndDeletePrinter(n); }
    std::wstring DefaultPrinter() override { return spooler_.DefaultPrinter(); }
    DWORD ChangeDefaultPrinter(const std::wstring& n) override { return spooler_.ChangeDefaultPrinter(n); }

private:
    // Held by reference: the wrapped spooler has to outlive this object, and its drivers, printers
    // and call log can be checked directly afterwards.
    Spooler& spooler_;
};

// The files are copied to the x86 directory, but the record names the x64 environment. The spooler
// looks in the x64 directory, finds nothing there and answers 2, so no driver is registered and
// the printer is not tried.
TEST_F(FakeSpoolerSteps, DirectoryWithoutEnvironmentFailsForThe32BitInstallerOn64BitWindows) {
    SetOutside(L"installation_dir", L"C:\\Fax");
    spooler.caller64 = false;
    DirectoryWithoutEnvironment oldWay(spooler);

    InstallSteps(oldWay, runner, ui, state, [] { return true; }).RunInstallation();

    const std::wstring x86 = spooler.DirectoryOf(kEnvironmentX86);
    EXPECT_EQ(state.driverDirectory, x86);
    // The content is that of the x64 folder: the source follows the Windows architecture and not
    // the directory the spooler returned, so 64-bit files end up in the x86 directory.
    EXPECT_EQ(ReadFileBytes(x86 + L"\\Kestrova.gpd"), SetupFolder::Content(L"x64", L"Kestrova.gpd"));
    EXPECT_EQ(ui.messages, std::vector<Message>{kWarning(L"error code is 2")});  // ERROR_FILE_NOT_FOUND
    EXPECT_TRUE(spooler.drivers.empty());
    EXPECT_TRUE(spooler.printers.empty());
}

TEST_F(FakeSpoolerSteps, DriverDirectoryFailures) {
    SetOutside(L"installation_dir", L"C:\\Fax");
    // The size is in bytes: characters plus the terminating null, times two for UTF-16. A path of
    // 40 characters would give (40 + 1) * 2 = 82.
    const std::string sizeLine = "Allocating a buffer of size " +
                                 std::to_string((spooler.DirectoryOf(kEnvironmentX64).size() + 1) * 2);
    struct Case {
        const char* what;
        // The directory is asked for twice, first for the size and then for the path itself. The
        // size line is printed between the two, so it is missing when the first call fails and
        // present when the second does.
        Call call;  // which of the spooler's two calls fails
        DWORD error;
        std::string output;
    } cases[] = {
        {"size query fails", Call::DriverDirectory, ERROR_ACCESS_DENIED, ""},
        {"second call fails", Call::DriverDirectoryFetch, ERROR_ACCESS_DENIED, sizeLine},
        {"no memory for the buffer", Call::DriverDirectoryFetch, ERROR_NOT_ENOUGH_MEMORY,
         sizeLine + "Can't get memory for new data buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scripted error serves one call and is used up by this case's run, so the next case
        // can share the same spooler.
        spooler.FailNext(c.call, c.error);
        RecordingUi seen;

        InstallSteps(spooler, runner, seen, state, [] { return true; }).RunInstallation();

        EXPECT_EQ(seen.output, c.output);
        // Nothing is copied; the registration is still attempted and finds no files.
        EXPECT_FALSE(FileExists(spooler.DirectoryOf(kEnvironmentX64) + L"\\Kestrova.gpd"));
        // Two messages in this order: the directory step reports its failure, then the
        // registration reports that the files are not there. No printer is added and no "done"
        // message follows.
        EXPECT_EQ(seen.messages, (std::vector<Message>{kWarning(L"Failed to get Printer driver directory."),
                                                      kWarning(L"error code is 2")}));
    }
}

// --- The sequence after OK (spooler stand-in) ---------------------------------------------

TEST_F(FakeSpoolerSteps, FailedDriverRegistrationSkipsThePrinterButNotTheService) {
    SetOutside(L"installation_dir", L"C:\\Fax");
    spooler.FailNext(Call::AddDriver, ERROR_ACCESS_DENIED);
    Steps().RunInstallation();
    // 5 is ERROR_ACCESS_DENIED, the scripted error: the registration puts the spooler's code into
    // its message as a decimal number.
    EXPECT_EQ(ui.messages, std::vector<Message>{kWarning(L"error code is 5")});
    EXPECT_TRUE(spooler.printers.empty());
    // Registering and starting the service: both commands run although there is neither driver nor
    // printer.
    EXPECT_EQ(runner.calls.size(), 2u);
}

TEST_F(FakeSpoolerSteps, CompleteInstallationSaysDoneThenStartsTheService) {
    SetOutside(L"installation_dir", L"C:\\Fax");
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
    // The path is in quotes because an installation folder may contain spaces, and without them
    // the command would be cut at the first one.
    EXPECT_EQ(runner.calls[0].file, L"\"C:\\Fax\\KestrovaService.exe\"");
    EXPECT_EQ(runner.calls[0].parameters, L"-install");
    EXPECT_TRUE(runner.calls[1].elevate);
    // The full path of the system's net program, so the search path has no say in which program
    // runs elevated.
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
    // In the last case the folder has 3 + 235 = 238 characters. "\KestrovaService.exe" adds 20 and
    // the two quotes 2, which makes 260, the value of MAX_PATH, before any terminating null.
    const Case cases[] = {
        {"value missing", true, std::nullopt},
        {"key missing", false, std::nullopt},
        {"too long for the service program path", true, L"C:\\" + std::wstring(235, L'a')},
    };
    for (const auto& c : cases) {
        // Repeated for each case because the "key missing" case deletes the key, and the case
        // after it needs the key again to store its value. The "value missing" case stands first,
        // before any installation_dir has been stored.
        CreateSettingsKey();
        if (c.dir) SetOutside(L"installation_dir", *c.dir);
        if (!c.keyPresent) DeleteSettingsKey();
        RecordingUi seen;
        RecordingRunner commands;
        InstallSteps(spooler, commands, seen, state).StartService();
        EXPECT_TRUE(commands.calls.empty()) << c.what;
        // The same single warning for each cause; the message does not tell a missing value from
        // an unusable one.
        EXPECT_EQ(seen.messages, std::vector<Message>{kWarning(L"Failed to start KestrovaService!!")}) << c.what;
    }
}

// The installer runs with an administrator's rights: installation_dir counts only as a full path, never
// resolved against the current folder or drive.
TEST_F(FakeSpoolerSteps, InstallationDirIsTakenOnlyAsAFullPath) {
    // Here no folder is at hand: the drive-relative and rooted forms are taken on drive C:.
    for (const auto& c : InstallationDirForms(L"C:\\Fax", L"C:")) {
        SCOPED_TRACE(c.what);
        SetOutside(L"installation_dir", c.dir);
        RecordingUi seen;
        RecordingRunner commands;
        InstallSteps(spooler, commands, seen, state).StartService();
        // An accepted folder goes into the command exactly as stored, with nothing resolved or
        // tidied. A refused one stops the whole step, so "net start" is not run for a service that
        // was not registered.
        if (c.fullPath) {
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

class WineSpoolerSteps : public ::testing::Test {
protected:
    // Wine's spooler keeps printers and drivers from one test to the next and from one run to the
    // next. Cleaning up beforehand as well covers a run that broke off before its TearDown.
    void SetUp() override { RemoveFaxPrintersAndDriver(); }
    void TearDown() override { RemoveFaxPrintersAndDriver(); }
    InstallSteps Steps() { return InstallSteps(spooler, runner, ui, state); }
    WindowsSpooler spooler;
    RecordingRunner runner;
    RecordingUi ui;
    InstallerState state;
};

// Wine is 64-bit Windows here: the 64-bit build knows it by being 64-bit, the 32-bit one (a WOW64
// process, as the shipped installer on 64-bit Windows) by IsWow64Process. Either way the files go
// to the x64 driver directory, not to the one the spooler gives a 32-bit caller by default.
TEST_F(WineSpoolerSteps, DriverDirectoryIsTheX64OneAndItsSizeLineTheSpoolersSize) {
    ASSERT_TRUE(IsWindows64());
    ASSERT_TRUE(Steps().GetDriverDirectory());
    std::wstring expected = SystemDriverDirectory(kEnvironmentX64);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(state.driverDirectory, expected);
    EXPECT_EQ(state.driverDirectory.substr(state.driverDirectory.size() - 4), L"\\x64");
    // Only for the 32-bit build: for a 64-bit caller the spooler's default already is the x64
    // directory, and the comparison would fail.
    if (sizeof(void*) == 4) {
        EXPECT_NE(SystemDriverDirectory(nullptr), expected);
    }
    EXPECT_EQ(ui.output, "Allocating a buffer of size " + std::to_string((expected.size() + 1) * 2));
}

TEST_F(WineSpoolerSteps, X64FilesAreCopiedToBothFoldersAndTheDriverRegisteredForWindowsX64) {
    SetupFolder setup;
    std::wstring driverDir = SystemDriverDirectory(kEnvironmentX64);
    // The result is not looked at because the folder may well be there already, and that is just
    // as good.
    CreateDirectoryW((driverDir + L"\\3").c_str(), nullptr);
    // Files of an earlier installation are overwritten.
    WriteFileBytes(driverDir + L"\\Kestrova.gpd", "old");
    WriteFileBytes(driverDir + L"\\3\\Unidrv.dll", "old");

    state.programDir = setup.ProgramDir();
    Steps().CopyDriverFiles();
    EXPECT_TRUE(ui.messages.empty());
    for (const wchar_t* name : kDriverFiles) {
        std::string content = SetupFolder::Content(L"x64", name);
        EXPECT_EQ(ReadFileBytes(driverDir + L"\\" + name), content) << Utf8FromWide(name);
        EXPECT_EQ(ReadFileBytes(driverDir + L"\\3\\" + name), content) << Utf8FromWide(name);
    }

    EXPECT_TRUE(Steps().InstallPrinterDriver());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(DriverRegistered(L"Kestrova Fax", kEnvironmentX64));
    EXPECT_FALSE(DriverRegistered(L"Kestrova Fax", kEnvironmentX86));
}

// Asks twice: the first call, without a buffer, yields the size needed, the second fills the
// buffer. An enumeration that fails counts as "no such port". The comparison is exact, including
// upper and lower case.
bool PortExists(const std::wstring& name) {
    DWORD needed = 0, returned = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
    // Elements of pointer size give the alignment PORT_INFO_1W needs. The division rounds down and
    // the added element makes up for it: 20 bytes with 8-byte elements give 20 / 8 + 1 = 3
    // elements, or 24 bytes. It also keeps the buffer from being empty when nothing is needed.
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    if (!EnumPortsW(nullptr, 1, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &returned)) return false;
    // The names the entries point to lie in the same buffer, behind the array, so they are valid
    // only as long as the buffer is.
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
    // Counts local printers and connections together. The expected text is built from the
    // spooler's own list, because a machine running the tests may have printers of its own.
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()),
                  needed, &needed, &returned);
    EXPECT_EQ(count, static_cast<int>(returned));
    std::string expected = "Number of installed printers on this pc = " + std::to_string(returned) + " \n";
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        // The name is compared in the ANSI code page, in which the listing prints it, and not in
        // the UTF-8 used for this file's failure messages.
        expected += (info[i].Attributes & PRINTER_ATTRIBUTE_NETWORK ? " network printer: " : " local printer: ") +
                    AnsiFromWide(info[i].pPrinterName) + "\n";
    }
    EXPECT_EQ(ui.output, expected);
}

// The installer's printer is one the uninstaller's step can open with full access and delete, and
// the add hands back its handle. The driver is registered for this program's own environment, the
// one Wine's spooler looks in (for a 32-bit caller it has no "Windows x64" driver).
TEST_F(WineSpoolerSteps, AddedPrinterIsOpenedAndDeletedByTheUninstallersStep) {
    ASSERT_EQ(RegisterFaxDriverRecord(spooler, L""), static_cast<DWORD>(ERROR_SUCCESS));
    // Wine's AddPrinterW does not look for the port: it is added first, as on a machine that has it.
    Steps().AddLocalPort(state.portName);

    ASSERT_TRUE(Steps().AddFaxPrinter()) << GetLastError();
    EXPECT_TRUE(ui.messages.empty());
    std::vector<PrinterEntry> printers;
    ASSERT_EQ(spooler.ListPrinters(PRINTER_ENUM_LOCAL, &printers), static_cast<DWORD>(ERROR_SUCCESS));
    auto ours = std::find_if(printers.begin(), printers.end(), [](const PrinterEntry& p) { return p.name == L"Kestrova Fax"; });
    ASSERT_NE(ours, printers.end());
    EXPECT_EQ(ours->portName, L"KestrovaPort");
    EXPECT_EQ(ours->driverName, L"Kestrova Fax");
    // Full access is asked for because deleting a printer needs more than the right to print that
    // a plain open gives.
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    unique_hprinter opened;
    EXPECT_TRUE(OpenPrinterW(const_cast<wchar_t*>(L"Kestrova Fax"), opened.put(), &defaults)) << GetLastError();
    // Closed before the deletion, so that the test's own handle is not open on the printer while
    // the uninstaller's step removes it.
    opened.reset();

    DeleteFaxPrinters(spooler);

    ASSERT_EQ(spooler.ListPrinters(PRINTER_ENUM_LOCAL, &printers), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(std::none_of(printers.begin(), printers.end(), [](const PrinterEntry& p) { return IsFaxPrinterName(p.name); }));
}

// --- Quiet mode (KestrovaInstall /quiet, for packages) --------------------------------------

// Answers each command with the exit code a test gives its parameters (0 for the others).
class AnsweringRunner : public CommandRunner {
public:
    // The answer is looked up by the whole parameter string alone; file and elevation play no
    // part. The call is noted first, so a command that is made to fail still counts in calls.
    DWORD Run(bool elevate, const std::wstring& file, const std::wstring& parameters) override {
        calls.push_back({elevate, file, parameters});
        auto answer = answers.find(parameters);
        return answer == answers.end() ? 0 : answer->second;
    }
    std::map<std::wstring, DWORD> answers;
    std::vector<CommandCall> calls;
};

class QuietInstall : public FakeSpoolerSteps {
protected:
    void SetUp() override {
        FakeSpoolerSteps::SetUp();
        SetOutside(L"installation_dir", L"C:\\Fax");
    }
    // Clears the text first, so a test that runs several times checks just the latest run.
    // Commands go to quietRunner and not to the runner of the base class, whose list stays empty
    // here.
    int Run(const std::wstring& email, const std::wstring& fax) {
        output.clear();
        return RunQuietInstall(spooler, quietRunner, email, fax, setup.ProgramDir(),
                               [this](const std::string& text) { output += text; }, [] { return true; });
    }
    // Holds only for tests that stored none of the three values and added no printer, driver or
    // port themselves: it checks that they are absent, not that they are unchanged.
    void ExpectNothingChanged() {
        EXPECT_FALSE(ReadRaw(L"sender").has_value());
        EXPECT_FALSE(ReadRaw(L"user").has_value());
        EXPECT_FALSE(ReadRaw(L"fax").has_value());
        EXPECT_TRUE(spooler.printers.empty());
        EXPECT_TRUE(spooler.drivers.empty());
        EXPECT_FALSE(spooler.HasPort(L"KestrovaPort"));
    }
    AnsweringRunner quietRunner;
    std::string output;
};

TEST_F(QuietInstall, InstallsWithoutAWindowAndSaysEachStep) {
    EXPECT_EQ(Run(L"fax@example.test", L"49304444444"), kQuietInstalled) << output;

    // The e-mail address is stored twice, as "sender" and as "user"; the fax number goes into a
    // value of its own.
    EXPECT_EQ(ReadRaw(L"sender")->bytes, Utf16Bytes(L"fax@example.test"));
    EXPECT_EQ(ReadRaw(L"user")->bytes, Utf16Bytes(L"fax@example.test"));
    EXPECT_EQ(ReadRaw(L"fax")->bytes, Utf16Bytes(L"49304444444"));
    const auto* printer = spooler.FindPrinter(L"Kestrova Fax");
    ASSERT_TRUE(printer);
    EXPECT_EQ(printer->port, L"KestrovaPort");
    ASSERT_EQ(quietRunner.calls.size(), 2u);
    EXPECT_EQ(quietRunner.calls[0].file, L"\"C:\\Fax\\KestrovaService.exe\"");
    EXPECT_EQ(quietRunner.calls[0].parameters, L"-install");
    EXPECT_EQ(quietRunner.calls[1].file, SystemNetPath());
    EXPECT_EQ(quietRunner.calls[1].parameters, L"start KestrovaService");
    EXPECT_NE(output.find("The printer \"Kestrova Fax\" is on the port \"KestrovaPort\" with the driver \"Kestrova Fax\".\n"),
              std::string::npos) << output;
    EXPECT_NE(output.find("Installation - done!!\n"), std::string::npos);
    EXPECT_TRUE(ui.messages.empty());
}

// Both entries are checked before either is stored: nothing is half done.
TEST_F(QuietInstall, RefusedEntriesChangeNothing) {
    // The line is the start of the expected output, not necessarily all of it. "123" has 3
    // characters where 11 are needed, and "fax@example" has the "@" but no ".". One empty entry is
    // refused by name, while two empty ones, with nothing stored, give the general line.
    struct Case {
        std::wstring email, fax;
        std::string line;
    } cases[] = {
        {L"fax@example.test", L"123", "The fax number \"123\" is refused: it must have exactly 11 characters."},
        {L"fax@example", L"49304444444", "The e-mail address \"fax@example\" is refused: it needs an \"@\" and a \".\"."},
        {L"", L"49304444444", "The e-mail address \"\" is refused"},
        {L"fax@example.test", L"", "The fax number \"\" is refused"},
        {L"", L"", "An e-mail address and a fax number are needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.email + L" / " + c.fax));
        EXPECT_EQ(Run(c.email, c.fax), kQuietRefused);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the output begins with the line.
        EXPECT_EQ(output.rfind(c.line, 0), 0u) << output;
        ExpectNothingChanged();
        EXPECT_TRUE(quietRunner.calls.empty());
    }
}

// An upgrade or a second run: the stored entries stay, and the printer is not joined by a copy.
TEST_F(QuietInstall, AnInstallationThatIsThereIsKept) {
    SetOutside(L"sender", L"old@example.test");
    SetOutside(L"fax", L"11111111111");
    spooler.AddDriverNamed(L"Kestrova Fax", kEnvironmentX64);
    spooler.AddPrinterNamed(L"Kestrova Fax", PRINTER_ATTRIBUTE_LOCAL, L"Kestrova Fax", L"KestrovaPort");

    // Two empty entries are accepted here because values are already stored; the same call with
    // nothing stored is refused in the test above.
    EXPECT_EQ(Run(L"", L""), kQuietInstalled) << output;

    EXPECT_EQ(ReadRaw(L"sender")->bytes, Utf16Bytes(L"old@example.test"));
    EXPECT_EQ(ReadRaw(L"fax")->bytes, Utf16Bytes(L"11111111111"));
    EXPECT_EQ(spooler.PrinterNames(), std::vector<std::wstring>{L"Kestrova Fax"});
    // The existing printer is recognised before any add. An attempt would have met the taken name
    // and led to "Kestrova Fax (Copy 1)".
    EXPECT_EQ(spooler.CountCalls(Call::CreatePrinter), 0);
}

// A step that fails ends the run, and what the run changed goes back: the values as they were, the
// printer, driver and port it added, the service it registered.
TEST_F(QuietInstall, AFailedStepIsUndone) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string line;
        // All commands of the run, those of the undoing included. A driver or printer failure
        // comes before the service step: 0. A failed -install leaves no service to remove: 1. A
        // failed start follows a successful -install and is followed by -remove: 3.
        size_t commands;
    } cases[] = {
        {"driver refused", [this] { spooler.FailNext(Call::AddDriver, ERROR_ACCESS_DENIED); },
         "The printer driver could not be registered.\n", 0},
        {"printer not added", [this] { spooler.FailNext(Call::CreatePrinter, ERROR_UNKNOWN_PRINTER_DRIVER); },
         "The printer \"Kestrova Fax\" could not be added.\n", 0},
        {"service program fails", [this] { quietRunner.answers[L"-install"] = 3; },
         "-install failed (3).\n", 1},
        {"service does not start", [this] { quietRunner.answers[L"start KestrovaService"] = 2; },
         "net start KestrovaService failed (2).\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spooler.drivers.clear();
        spooler.printers.clear();
        // The port of the fax printer is left out, so the run has to create it and the undoing has
        // to take it away again.
        spooler.ports = {L"LPT1:"};
        quietRunner = AnsweringRunner();
        // The two ways a value can go back: "sender" does not exist and has to be deleted again,
        // while "fax" holds an older number that has to be restored.
        DeleteValue(L"sender");
        SetOutside(L"fax", L"22222222222");
        // Comes after the resets: replacing quietRunner also empties its answers, so an exit code
        // arranged earlier would be lost.
        c.arrange();

        EXPECT_EQ(Run(L"fax@example.test", L"49304444444"), kQuietStepFailed);

        EXPECT_NE(output.find(c.line), std::string::npos) << output;
        EXPECT_NE(output.find("Undoing this installation's changes.\n"), std::string::npos);
        EXPECT_FALSE(ReadRaw(L"sender").has_value());
        EXPECT_FALSE(ReadRaw(L"user").has_value());
        EXPECT_EQ(ReadRaw(L"fax")->bytes, Utf16Bytes(L"22222222222"));
        EXPECT_TRUE(spooler.printers.empty());
        EXPECT_TRUE(spooler.drivers.empty());
        EXPECT_FALSE(spooler.HasPort(L"KestrovaPort"));
        // Stops the test on a wrong number, so that the third command is not read from a list that
        // is too short.
        ASSERT_EQ(quietRunner.calls.size(), c.commands);
        if (c.commands == 3) {
            EXPECT_EQ(quietRunner.calls[2].parameters, L"-remove");
        }
    }
}

}  // namespace
}  // namespace kestrova::test
