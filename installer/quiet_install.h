// KestrovaInstall's quiet mode, for installation packages and scripts: the same installation as
// the dialog's OK, with the address and the fax number from the command line and no window.
//
//   KestrovaInstall.exe /quiet ADDRESS FAXNUMBER
//
// Unlike the dialog, it checks both entries before it stores either, and it leaves nothing half
// done: a step that fails ends it after what it changed is undone. It keeps an installation it
// finds (an upgrade or a repair runs it again): a printer "Kestrova Fax" that is there already is
// kept rather than joined by a numbered copy, and with both entries empty the stored address and
// fax number stay. Each step writes what it did or why it failed to standard output.
#pragma once

#include <functional>
#include <string>

#include "install_steps.h"

namespace kestrova {

// The quiet mode's exit codes.
enum QuietInstallExit : int {
    kQuietInstalled = 0,
    // A step failed; what the run had changed is undone.
    kQuietStepFailed = 1,
    // The address or the fax number is refused, or there is no installation directory to work
    // in: nothing was changed.
    kQuietRefused = 2,
};

using PrintFunction = std::function<void(const std::string& text)>;

// Why the entries cannot be taken, as one line for the installation's log; empty when they can.
// The dialog's rules: an address with an "@" and a "." and a fax number of exactly 11 characters.
std::wstring QuietEntriesRefusal(const std::wstring& email, const std::wstring& fax);

// The check of the entries the quiet mode makes before it changes anything, also made by the
// installation package before it installs anything: empty when they can be taken. Both empty means
// the stored address and fax number, and is refused when either is missing.
std::wstring CheckQuietEntries(const std::wstring& email, const std::wstring& fax);

// The whole quiet installation; returns its exit code. runner answers each command with the
// program's exit code (ProcessCommandRunner). isWindows64 as for InstallSteps.
int RunQuietInstall(Spooler& spooler, CommandRunner& runner, const std::wstring& email, const std::wstring& fax,
                    const std::wstring& programDir, const PrintFunction& print,
                    std::function<bool()> isWindows64 = IsWindows64);

}  // namespace kestrova
