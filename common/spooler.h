// The few print spooler calls the installer and the uninstaller make, behind one small interface:
// WindowsSpooler passes them to the system's spooler; tests script the answers that Wine's spooler
// does not give as Windows does (repeated adds, the default printer).
//
// Every call returns the system error code of its failure, or ERROR_SUCCESS (0). The method names
// differ from the system's because winspool.h makes those names macros.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrova {

// One printer of an enumeration at level 2, as far as our programs look at it.
struct PrinterEntry {
    std::wstring name;  // the printer's full name
    DWORD attributes = 0;
};

// An open printer, or an open port monitor (",XcvMonitor Local Port"). Closed when destroyed, or
// earlier by Close(), whose outcome a caller may want.
class SpoolerPrinter {
public:
    virtual ~SpoolerPrinter() = default;
    // SetPrinterW level 0 with PRINTER_CONTROL_PURGE: drops every queued job.
    virtual DWORD Purge() = 0;
    // DeletePrinter: the printer goes once its last handle is closed.
    virtual DWORD Delete() = 0;
    // XcvDataW on a monitor handle; needed and status receive the monitor's answers.
    virtual DWORD Xcv(const wchar_t* command, const BYTE* input, DWORD inputBytes, BYTE* output,
                          DWORD outputBytes, DWORD* needed, DWORD* status) = 0;
    // ClosePrinter. Later calls on a closed printer fail with ERROR_INVALID_HANDLE.
    virtual DWORD Close() = 0;
};

class Spooler {
public:
    virtual ~Spooler() = default;

    // GetPrinterDriverDirectoryW for the local machine, default environment, level 1: the
    // directory into buffer (bufferBytes bytes); needed receives the size it takes in bytes.
    // A buffer too small fails with ERROR_INSUFFICIENT_BUFFER and still reports needed.
    virtual DWORD QueryDriverDirectory(BYTE* buffer, DWORD bufferBytes, DWORD* needed) = 0;

    // AddPrinterDriverExW for the local machine, level 6.
    virtual DWORD AddDriver(DRIVER_INFO_6W* info, DWORD copyFlags) = 0;
    // DeletePrinterDriverW for the local machine; environment null means the caller's own.
    virtual DWORD DeleteDriver(const wchar_t* environment, const wchar_t* driverName) = 0;
    // DeletePrinterDriverExW for the local machine.
    virtual DWORD DeleteDriverEx(const wchar_t* environment, const wchar_t* driverName,
                                        DWORD deleteFlags, DWORD versionFlag) = 0;

    // EnumPrintersW at level 2 with flags (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS...), no
    // name: the size query and the fetch in one. On failure printers is left empty.
    virtual DWORD ListPrinters(DWORD flags, std::vector<PrinterEntry>* printers) = 0;

    // AddPrinterW for the local machine, level 2. The new printer's handle is closed at once.
    virtual DWORD CreatePrinter(PRINTER_INFO_2W* info) = 0;

    // OpenPrinterW with printer defaults asking for access (no data type, no device mode).
    virtual DWORD Open(const wchar_t* name, ACCESS_MASK access,
                              std::unique_ptr<SpoolerPrinter>* printer) = 0;

    // GetDefaultPrinterW into a buffer of maxChars characters (terminator included); name is
    // left empty when there is no default printer or it does not fit.
    virtual DWORD QueryDefaultPrinter(std::wstring* name, DWORD maxChars = MAX_PATH) = 0;
    // SetDefaultPrinterW. An empty name keeps the current default, or, when there is none,
    // makes the first printer of the local enumeration the default.
    virtual DWORD ChangeDefaultPrinter(const wchar_t* name) = 0;
};

// The system's print spooler.
class WindowsSpooler final : public Spooler {
public:
    DWORD QueryDriverDirectory(BYTE* buffer, DWORD bufferBytes, DWORD* needed) override;
    DWORD AddDriver(DRIVER_INFO_6W* info, DWORD copyFlags) override;
    DWORD DeleteDriver(const wchar_t* environment, const wchar_t* driverName) override;
    DWORD DeleteDriverEx(const wchar_t* environment, const wchar_t* driverName, DWORD deleteFlags,
                                DWORD versionFlag) override;
    DWORD ListPrinters(DWORD flags, std::vector<PrinterEntry>* printers) override;
    DWORD CreatePrinter(PRINTER_INFO_2W* info) override;
    DWORD Open(const wchar_t* name, ACCESS_MASK access, std::unique_ptr<SpoolerPrinter>* printer) override;
    DWORD QueryDefaultPrinter(std::wstring* name, DWORD maxChars = MAX_PATH) override;
    DWORD ChangeDefaultPrinter(const wchar_t* name) override;
};

}  // namespace kestrova
