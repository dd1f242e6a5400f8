// The uninstall sequence that the worker thread runs while the dialog shows its progress.
#pragma once

#include <windows.h>

#include "run_command.h"
#include "spooler.h"

namespace kestrova {

// What the sequence needs from the dialog side.
class UninstallHost {
public:
    virtual ~UninstallHost() = default;
    // Moves the progress bar and returns once the dialog has shown the new position.
    virtual void SetProgress(int position) = 0;
    virtual void Pause(DWORD milliseconds) = 0;
    // Ends the dialog as its OK command does.
    virtual void Finish() = 0;
    // True once the dialog has ended by other means (Enter, Esc): the rest is not to be done.
    virtual bool Ended() const = 0;
};

// Stops and removes the job service, empties the print folder, deletes our printers, the driver
// and the settings store, showing progress between the steps, and ends the dialog. Every step runs
// whatever became of the ones before; the sequence stops early only when the dialog has ended.
void RunUninstallSequence(CommandRunner& commands, Spooler& spooler, UninstallHost& host);

// Uninstall's quiet mode ("Uninstall.exe /quiet"), for installation packages: the same sequence
// without a window, then the port "KestrovaPort" too, which the package set up with the printer.
// Every step runs whatever the one before gave, as in the dialog; at the end it says on standard
// output what stayed behind. Returns the exit code: 0, also when something stayed (a removal that
// cannot finish would leave the package installed for good), which the lines then name.
int RunQuietUninstall(CommandRunner& commands, Spooler& spooler);

}  // namespace kestrova
