// The whole uninstall sequence on the real registry and real files, with the service commands
// recorded and the spooler scripted; the dialog side records what it was asked to show.
#include "fake_spooler.h"
#include "installation_dir_forms.h"
#include "process.h"
#include "registry_fixture.h"
#include "temp_folder.h"
#include "run_command.h"
#include "settings.h"
#include "uninstall_printers.h"
#include "uninstall_sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;
using Call = FakeSpooler::Call;

namespace {

// One log for the commands and the dialog side, so their order shows.
using Log = std::vector<std::wstring>;

// Starts nothing: each call is written to the shared log and answered with ERROR_SUCCESS, so the
// sequence goes on as if the command had worked. The log is held by reference and has to outlive
// this object.
class RecordingCommands : public CommandRunner {
public:
    explicit RecordingCommands(Log& log) : log_(log) {}
    DWORD Run(bool elevate, const std::wstring& file, const std::wstring& parameters) override {
        // The text is joined without adding quotes, so the quotes around the service program's
        // path in the expected logs come from the sequence itself, while the path of "net" arrives
        // without any.
        log_.push_back(std::wstring(elevate ? L"run elevated " : L"run ") + file + L" " + parameters);
        return ERROR_SUCCESS;
    }

private:
    Log& log_;
};

// Stands in for the dialog. Pauses are logged and return at once, so a run with many half-second
// pauses costs no waiting time.
class RecordingHost : public UninstallHost {
public:
    explicit RecordingHost(Log& log) : log_(log) {}
    void SetProgress(int position) override {
        log_.push_back(L"progress " + std::to_wstring(position));
        // The hook runs after the entry is written and before the sequence continues, so a test
        // can look at the state at exactly this position, or set ended there.
        if (onProgress) onProgress(position);
    }
    void Pause(DWORD ms) override { log_.push_back(L"pause " + std::to_wstring(ms)); }
    void Finish() override { log_.push_back(L"finish"); }
    bool Ended() const override { return ended; }

    std::function<void(int)> onProgress;
    bool ended = false;

private:
    Log& log_;
};

// Combines a real settings key and real files with a scripted spooler. The log collects entries
// from both recorders and is not emptied between runs, so a test that runs the sequence twice has
// to clear it.
class UninstallSequence : public SettingsAndFolderTest {
protected:
    void SetUp() override {
        SettingsAndFolderTest::SetUp();
        CreateDirectoryW(print_.c_str(), nullptr);
        for (const wchar_t* name : {L"job1.tiff", L"job.pdf"}) WriteFileBytes(print_ + name, "page");
    }

    // Returns what the sequence printed. The capture is in-process, so lines end in a bare "\n"
    // here.
    std::string Run() {
        RecordingCommands commands(log_);
        testing::internal::CaptureStdout();
        RunUninstallSequence(commands, spooler_, host_);
        return testing::internal::GetCapturedStdout();
    }

    std::wstring NetStop() const { return L"run elevated " + SystemNetPath() + L" stop KestrovaService"; }

    const std::wstring print_ = dir_ + L"\\print\\";
    FakeSpooler spooler_;
    Log log_;
    // Declared after log_, since members are destroyed in reverse order and the host keeps a
    // reference to the log.
    RecordingHost host_{log_};
};

TEST_F(UninstallSequence, RunsTheStepsInOrderAndEndsTheDialog) {
    SetOutside(L"installation_dir", dir_);
    SetOutside(L"IsWin64", L"1");
    unique_hkey sub;
    // A nested key below the settings key, so the last step has to delete a tree and not just one
    // key.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kestrova\\jobs\\last", 0, nullptr, 0,
                    KEY_ALL_ACCESS | kSettingsView, nullptr, sub.put(), nullptr);
    // Closed before the run so that the test holds no handle inside the tree being deleted.
    sub.reset();
    // Registered for the environment that IsWin64 = 1 selects, so the first delete call succeeds
    // and no retry pause shows up in the expected log.
    spooler_.AddDriverNamed(kFaxDriverName, L"Windows x64");
    spooler_.AddPrinterNamed(L"Kestrova Fax", PRINTER_ATTRIBUTE_LOCAL, kFaxDriverName);
    spooler_.AddPrinterNamed(L"Kestrova Fax (Copy 1)", PRINTER_ATTRIBUTE_LOCAL, kFaxDriverName);
    spooler_.AddPrinterNamed(L"Laser");
    // What each step has done by the time the next progress position shows.
    host_.onProgress = [&](int position) {
        SCOPED_TRACE(position);
        // Holds from position 10 on: the print folder is emptied before the first progress is
        // shown.
        EXPECT_FALSE(FileExists(print_ + L"job1.tiff"));
        EXPECT_EQ(spooler_.CountCalls(Call::ListPrinters), position >= 40 ? 1 : 0);
        // Three printers at position 10; from 40 on only "Laser" is left.
        EXPECT_EQ(spooler_.PrinterNames().size(), position >= 40 ? 1u : 3u);
        EXPECT_EQ(spooler_.drivers.empty(), position >= 80);
        EXPECT_EQ(SettingsKeyExists(), position < 100);
    };

    const std::string output = Run();

    // Each position is followed by its own 500 ms pause, and both commands come before the first
    // position.
    const Log expected = {
        NetStop(),
        L"run \"" + dir_ + L"\\KestrovaService.exe\" -remove",
        L"progress 10", L"pause 500",
        L"progress 40", L"pause 500",
        L"progress 80", L"pause 500",
        L"progress 100", L"pause 500",
        L"finish",
    };
    EXPECT_EQ(log_, expected);
    EXPECT_EQ(output, "");
    EXPECT_EQ(spooler_.PrinterNames(), std::vector<std::wstring>{L"Laser"});
    EXPECT_EQ(spooler_.CountCalls(Call::DeleteDriver), 1);
    // Only the files go; the print folder itself stays.
    EXPECT_TRUE(FileExists(print_));
    EXPECT_FALSE(SettingsKeyExists());
}

TEST_F(UninstallSequence, EmptyInstallationDirSkipsTheServiceProgramAndThePrintFolder) {
    SetOutside(L"installation_dir", L"");
    Run();
    // at() throws if the log is too short, so a run that stops early fails the test instead of
    // reading past the end.
    EXPECT_EQ(log_.at(0), NetStop());
    EXPECT_EQ(log_.at(1), L"progress 10");
    EXPECT_TRUE(FileExists(print_ + L"job1.tiff"));
    EXPECT_EQ(log_.back(), L"finish");
    EXPECT_FALSE(SettingsKeyExists());
}

// installation_dir is taken only as a full path. Every other form names, here, a real folder with a
// job file in its print folder, found through the current folder: the uninstaller runs no program
// from it and deletes nothing in it, says so, and goes on with the rest.
TEST_F(UninstallSequence, InstallationDirThatIsNotAFullPathRunsNothingAndTouchesNoFolder) {
    const std::wstring current = MakeTempDir(L"current");
    CreateDirectoryW((current + L"\\print").c_str(), nullptr);
    CreateDirectoryW((current + L"\\Fax").c_str(), nullptr);
    CreateDirectoryW((current + L"\\Fax\\print").c_str(), nullptr);
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
    const std::string skipped =
        "Installation directory is not a full path: the service program is not run.\n"
        "Installation directory is not a full path: the print folder is left alone.\n";
    for (const auto& c : InstallationDirForms(dir_, current)) {
        SCOPED_TRACE(c.what);
        // Laid out again for each form, because a round may delete the job file and always has to
        // delete the settings key.
        for (const wchar_t* folder : {L"\\print\\", L"\\Fax\\print\\"})
            WriteFileBytes(current + folder + L"job.pdf", "page");
        WriteFileBytes(print_ + L"job.pdf", "page");
        CreateSettingsKey();
        SetOutside(L"installation_dir", c.dir);
        log_.clear();

        const std::string output = Run();

        ASSERT_GE(log_.size(), 2u);
        EXPECT_EQ(log_[0], NetStop());
        if (c.fullPath) {
            EXPECT_EQ(log_[1], L"run \"" + c.dir + L"\\KestrovaService.exe\" -remove");
        } else {
            // With no service command logged, the first progress entry directly follows the "net"
            // command.
            EXPECT_EQ(log_[1], L"progress 10");
        }
        // An empty directory is skipped silently; only a non-empty form that is no full path
        // brings the two messages.
        EXPECT_EQ(output, c.fullPath || c.dir.empty() ? "" : skipped);
        // The fixture's own job file goes only when the form is exactly dir_; another full path
        // leaves it there.
        EXPECT_EQ(FileExists(print_ + L"job.pdf"), c.dir != dir_);
        EXPECT_TRUE(FileExists(current + L"\\print\\job.pdf"));
        EXPECT_TRUE(FileExists(current + L"\\Fax\\print\\job.pdf"));
        EXPECT_EQ(log_.back(), L"finish");
        EXPECT_FALSE(SettingsKeyExists());
    }
    // Has to come before the removal, since Windows does not remove a folder that is a process's
    // current directory.
    SetCurrentDirectoryW(before);
    RemoveTree(current);
}

TEST_F(UninstallSequence, SecondRunAfterACompleteUninstallStillEndsTheDialog) {
    DeleteSettingsKey();
    const std::string output = Run();
    // No driver is registered, so all six delete calls fail. Six pauses follow position 40: one
    // for the position and five between the calls.
    const Log expected = {
        NetStop(),
        L"progress 10", L"pause 500",
        L"progress 40", L"pause 500",
        L"pause 500", L"pause 500", L"pause 500", L"pause 500", L"pause 500",  // five retries of the driver
        L"progress 80", L"pause 500",
        L"progress 100", L"pause 500",
        L"finish",
    };
    EXPECT_EQ(log_, expected);
    EXPECT_EQ(spooler_.CountCalls(Call::DeleteDriver), 6);
    EXPECT_EQ(output, "Key not found.\n");
}

TEST_F(UninstallSequence, NothingMoreHappensOnceTheDialogHasEnded) {
    SetOutside(L"installation_dir", dir_);
    spooler_.AddDriverNamed(kFaxDriverName);
    // False at position 10 and true at 40, so the dialog ends after the printer step and before
    // the driver step.
    host_.onProgress = [&](int position) { host_.ended = position == 40; };

    Run();

    ASSERT_GE(log_.size(), 2u);
    // Exactly one more entry may follow position 40, so neither position 80 nor a driver retry was
    // reached.
    EXPECT_EQ(log_[log_.size() - 2], L"progress 40");
    EXPECT_EQ(spooler_.CountCalls(Call::DeleteDriver), 0);
    EXPECT_TRUE(SettingsKeyExists());
}

}  // namespace

namespace {

// The quiet mode of the package's removal: the same steps, no dialog, and the port goes too.
TEST_F(UninstallSequence, QuietModeRemovesThePortTooAndSaysWhatStayed) {
    SetOutside(L"installation_dir", dir_);
    SetOutside(L"IsWin64", L"1");
    spooler_.AddDriverNamed(kFaxDriverName, L"Windows x64");
    spooler_.ports.push_back(kFaxPortName);
    // A printer that cannot be opened stays, and the removal says so.
    spooler_.AddPrinterNamed(L"Kestrova Fax", PRINTER_ATTRIBUTE_LOCAL, kFaxDriverName, kFaxPortName);
    // One scripted refusal is enough, as only one printer is listed.
    spooler_.FailNext(Call::PurgeAndDeletePrinter, ERROR_INVALID_PRINTER_NAME);

    RecordingCommands commands(log_);
    testing::internal::CaptureStdout();
    // The result is 0 even though a printer stayed; only the output tells of it.
    EXPECT_EQ(RunQuietUninstall(commands, spooler_), 0);
    const std::string output = testing::internal::GetCapturedStdout();

    // The log holds the two commands alone: no progress, pause or finish entries, as no host is
    // passed in.
    EXPECT_EQ(log_, (Log{NetStop(), L"run \"" + dir_ + L"\\KestrovaService.exe\" -remove"}));
    EXPECT_FALSE(FileExists(print_ + L"job1.tiff"));
    // The port goes even though the printer that stayed was set up on it.
    EXPECT_FALSE(spooler_.HasPort(kFaxPortName));
    EXPECT_FALSE(SettingsKeyExists());
    EXPECT_EQ(output, "Deleted the port KestrovaPort.\nThe printer Kestrova Fax stayed.\nUninstall - done.\n");
}

}  // namespace
