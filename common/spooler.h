// The few print spooler calls the installer and the uninstaller make, behind one small interface
// that speaks in values: WindowsSpooler does the buffer work of the system's spooler once; tests
// put in a stand-in where Wine's spooler does not answer as Windows does (repeated adds, the
// default printer, the environment a 32-bit caller gets).
//
// Calls return the system error code of their failure, or ERROR_SUCCESS (0). An environment is a
// spooler environment name ("Windows x64", "Windows NT x86"); an empty one names none, which the
// spooler takes as the calling program's own. The method names differ from the system's because
// winspool.h makes those names macros.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

namespace kestrova {

inline constexpr const wchar_t* kEnvironmentX64 = L"Windows x64";
inline constexpr const wchar_t* kEnvironmentX86 = L"Windows NT x86";

// The environment the fax driver is registered for: "Windows x64" on 64-bit Windows, none (empty)
// on 32-bit Windows, where the spooler takes its own.
inline std::wstring FaxDriverEnvironment(bool windows64) { return windows64 ? kEnvironmentX64 : L""; }

// What GetPrinterDriverDirectoryW answered: first the size it asked for, then the directory.
struct DriverDirectoryAnswer {
    // 0 on success; else the error of the size query (then neededBytes is 0), of the second call,
    // or ERROR_NOT_ENOUGH_MEMORY when no buffer of that size could be had.
    DWORD error = ERROR_SUCCESS;
    // The size in bytes the spooler reported for the directory, terminator included.
    DWORD neededBytes = 0;
    std::wstring directory;
};

// A printer driver as registered at level 6 (DRIVER_INFO_6W).
struct DriverRecord {
    std::wstring name;
    std::wstring environment;
    DWORD version = 0;
    std::wstring driverPath, dataFile, configFile, helpFile;
    std::vector<std::wstring> dependentFiles;
    FILETIME date = {};
    DWORDLONG driverVersion = 0;
    std::wstring mfgName, oemUrl, hardwareId, provider;
};

// A printer as added at level 2 (PRINTER_INFO_2W); every field not named here is empty or 0.
struct PrinterRecord {
    std::wstring name, shareName, portName, driverName, printProcessor;
    std::wstring datatype;  // the data type its jobs are spooled in ("RAW"); empty: the spooler's choice
    DWORD attributes = 0;
    DWORD priority = 0;
};

// One printer of an enumeration at level 2, as far as our programs look at it.
struct PrinterEntry {
    std::wstring name;  // the printer's full name
    DWORD attributes = 0;
    std::wstring portName, driverName;
};

class Spooler {
public:
    virtual ~Spooler() = default;

    // GetPrinterDriverDirectoryW for the local machine, level 1: a size query, then the directory.
    virtual DriverDirectoryAnswer DriverDirectory(const std::wstring& environment) = 0;

    // AddPrinterDriverExW for the local machine, level 6. The spooler takes each named file from
    // the driver directory of the record's environment.
    virtual DWORD AddDriver(const DriverRecord& driver, DWORD copyFlags) = 0;
    // DeletePrinterDriverW for the local machine.
    virtual DWORD DeleteDriver(const std::wstring& environment, const std::wstring& driverName) = 0;

    // EnumPrintersW at level 2 with flags (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS...), no
    // name. On failure printers is left empty.
    virtual DWORD ListPrinters(DWORD flags, std::vector<PrinterEntry>* printers) = 0;

    // AddPrinterW for the local machine, level 2. The new printer's handle is not kept.
    virtual DWORD CreatePrinter(const PrinterRecord& printer) = 0;

    // The command "AddPort" with the port's name to the local port monitor (",XcvMonitor Local
    // Port", opened for server administration). 0 on success, -1 when the monitor cannot be
    // opened, else the system error code of the command or, when only closing the monitor
    // failed, of the close.
    virtual long AddLocalPort(const std::wstring& port) = 0;
    // The command "DeletePort" with the port's name to the same monitor; the same answers.
    virtual long DeleteLocalPort(const std::wstring& port) = 0;

    // Opens the printer with full access, drops its queued jobs (SetPrinterW, PRINTER_CONTROL_PURGE)
    // and deletes it. Fails only when the printer cannot be opened; what the purge and the deletion
    // answer is not examined.
    virtual DWORD PurgeAndDeletePrinter(const std::wstring& name) = 0;

    // GetDefaultPrinterW into MAX_PATH characters: empty when there is no default printer or its
    // name does not fit.
    virtual std::wstring DefaultPrinter() = 0;
    // SetDefaultPrinterW. An empty name keeps the current default, or, when there is none, makes
    // the first printer of the local enumeration the default.
    virtual DWORD ChangeDefaultPrinter(const std::wstring& name) = 0;
};

// The system's print spooler.
class WindowsSpooler final : public Spooler {
public:
    DriverDirectoryAnswer DriverDirectory(const std::wstring& environment) override;
    DWORD AddDriver(const DriverRecord& driver, DWORD copyFlags) override;
    DWORD DeleteDriver(const std::wstring& environment, const std::wstring& driverName) override;
    DWORD ListPrinters(DWORD flags, std::vector<PrinterEntry>* printers) override;
    DWORD CreatePrinter(const PrinterRecord& printer) override;
    long AddLocalPort(const std::wstring& port) override;
    long DeleteLocalPort(const std::wstring& port) override;
    DWORD PurgeAndDeletePrinter(const std::wstring& name) override;
    std::wstring DefaultPrinter() override;
    DWORD ChangeDefaultPrinter(const std::wstring& name) override;
};

}  // namespace kestrova
