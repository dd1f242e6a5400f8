// The installation that follows a confirmed registration: driver files and driver, port and
// printer, and the job service's two commands. Plain code over the dialog's data, so that the
// dialog stays a thin shell and the steps can be run against a scripted spooler.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "run_command.h"
#include "spooler.h"

namespace kestrova {

// Where the steps report: message boxes for the person, lines on standard output.
class InstallerUi {
public:
    virtual ~InstallerUi() = default;
    // A modal box with an OK button. icon is one of the MB_ICON... flags, or 0 for none; an
    // empty caption means the program's own name.
    virtual void ShowMessage(const std::wstring& text, UINT icon, const std::wstring& caption = L"") = 0;
    // Text for standard output, written as it comes (no line end added).
    virtual void Print(const std::string& text) = 0;
};

// What the registration dialog holds for the steps. The printer and port names are fixed: no
// control changes them.
struct InstallerState {
    std::wstring printerName = L"Kestrova Fax";
    std::wstring portName = L"KestrovaPort";
    // Printers listed when the dialog started; 0 also when the listing failed.
    int installedPrinterCount = 0;
    std::wstring driverDirectory;
    // The folder of the installer's own program file, with its final backslash.
    std::wstring programDir;
};

// The folder of the running program's file, with its final backslash.
std::wstring OwnProgramDir();

// True on 64-bit Windows: a 64-bit process always is; a 32-bit one asks IsWow64Process, looked up
// at run time, and counts as 32-bit when it is missing, fails or says no.
bool IsWindows64();

// installation_dir from the settings store; empty optional when the key or value is missing.
std::optional<std::wstring> ReadInstallationDir();

// The driver files, in the order they are copied.
inline constexpr const wchar_t* kDriverFiles[] = {
    L"Kestrova-manifest.ini", L"Kestrova.gpd", L"KestrovaImg.dll", L"STDNAMES.GPD",
    L"Unidrv.dll",            L"unidrv.hlp",   L"Unires.dll",      L"Unidrvui.dll",
};

class InstallSteps {
public:
    // isWindows64 answers the architecture question afresh each time a step asks it.
    InstallSteps(Spooler& spooler, CommandRunner& runner, InstallerUi& ui, InstallerState& state,
                 std::function<bool()> isWindows64 = IsWindows64)
        : spooler_(spooler), runner_(runner), ui_(ui), state_(state), isWindows64_(std::move(isWindows64)) {}

    // The spooler's printer-driver directory for the driver's environment into
    // state.driverDirectory: the folder from which the spooler takes the files that the driver
    // record names.
    bool GetDriverDirectory();
    // The eight files of this architecture's folder into the driver directory and its "3".
    void CopyDriverFiles();
    // Registers the driver under the printer name; on failure the error code has been shown.
    bool InstallPrinterDriver();

    // Writes the printer listing; returns the number of printers, 0 on failure.
    int ListInstalledPrinters();
    // 0 on success, -1 when the port monitor cannot be opened, else a system error code.
    long AddLocalPort(const std::wstring& portName);
    bool AddFaxPrinter();

    // Registers and starts the job service; "Failed to start KestrovaService!!" when the
    // installation directory is unknown.
    void StartService();

    // Everything after the entries were stored, each step whatever the one before gave.
    void RunInstallation();

private:
    void MakeDefault(bool restoreMode, const std::wstring& remembered, const std::wstring& added);

    Spooler& spooler_;
    CommandRunner& runner_;
    InstallerUi& ui_;
    InstallerState& state_;
    std::function<bool()> isWindows64_;
};

// The rule of the e-mail field: not empty, with an "@" and a "." anywhere in it.
bool IsAcceptedEmailAddress(const std::wstring& email);

// Steps 1 to 8 of OK: checks the two entries and stores sender, user and fax, each as soon as it
// passes. True when all of them were stored and the installation may run.
bool CheckAndStoreEntries(const std::wstring& email, const std::wstring& fax, InstallerUi& ui);

}  // namespace kestrova
