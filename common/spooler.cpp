#include "spooler.h"

#include <winspool.h>

#include <new>

#include "handles.h"

namespace kestrova {

namespace {

// Wrap the spooler call directly in this: another system call in between could replace the
// thread's last error before it is read.
DWORD Outcome(BOOL ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

// The spooler's calls take writable strings they do not change; null stands for "none".
wchar_t* Text(const std::wstring& text) { return const_cast<wchar_t*>(text.c_str()); }
wchar_t* TextOrNone(const std::wstring& text) { return text.empty() ? nullptr : Text(text); }

}  // namespace

// The first call normally fails with ERROR_INSUFFICIENT_BUFFER, which is the expected path and not
// an error for the caller. Any other failure ends the query.
DriverDirectoryAnswer WindowsSpooler::DriverDirectory(const std::wstring& environment) {
    DriverDirectoryAnswer answer;
    // A buffer too small for any driver directory: the spooler answers with the size it needs.
    BYTE probe[10];
    DWORD needed = 0;
    if (GetPrinterDriverDirectoryW(nullptr, TextOrNone(environment), 1, probe, sizeof(probe), &needed)) {
        answer.neededBytes = needed;
        const auto* text = reinterpret_cast<const wchar_t*>(probe);
        // The probe holds 10 bytes, that is 5 UTF-16 units, and the length search stops there even
        // without a terminator.
        answer.directory.assign(text, wcsnlen(text, sizeof(probe) / sizeof(wchar_t)));
        return answer;
    }
    answer.error = GetLastError();
    if (answer.error != ERROR_INSUFFICIENT_BUFFER) return answer;
    // Saved before the second call, which writes to needed again. For 84 bytes the buffer gets 84
    // / 2 + 1 = 43 units.
    answer.neededBytes = needed;
    std::wstring buffer;
    try {
        // One unit more than asked for, so the text always ends.
        buffer.assign(needed / sizeof(wchar_t) + 1, L'\0');
    } catch (const std::bad_alloc&) {
        answer.error = ERROR_NOT_ENOUGH_MEMORY;
        return answer;
    }
    if (!GetPrinterDriverDirectoryW(nullptr, TextOrNone(environment), 1, reinterpret_cast<BYTE*>(buffer.data()),
                                    needed, &needed)) {
        answer.error = GetLastError();
        return answer;
    }
    answer.error = ERROR_SUCCESS;
    // Assigning from c_str() stops at the first NUL, so the spare units do not end up in the
    // directory's length.
    answer.directory.assign(buffer.c_str());
    return answer;
}

DWORD WindowsSpooler::AddDriver(const DriverRecord& driver, DWORD copyFlags) {
    // The dependent files as one block: each name with its terminator, closed by an empty name.
    std::wstring dependentFiles;
    // Files "a.dll" and "b.dll" give "a.dll", NUL, "b.dll", NUL and the final NUL, 13 units in
    // all. The block and the record must outlive the call below, because info only points into
    // them.
    for (const std::wstring& file : driver.dependentFiles) dependentFiles += file + L'\0';
    dependentFiles += L'\0';
    DRIVER_INFO_6W info = {};
    info.cVersion = driver.version;
    info.pName = Text(driver.name);
    info.pEnvironment = TextOrNone(driver.environment);
    info.pDriverPath = Text(driver.driverPath);
    info.pDataFile = Text(driver.dataFile);
    info.pConfigFile = Text(driver.configFile);
    info.pHelpFile = Text(driver.helpFile);
    info.pDependentFiles = dependentFiles.data();
    info.ftDriverDate = driver.date;
    info.dwlDriverVersion = driver.driverVersion;
    info.pszMfgName = Text(driver.mfgName);
    info.pszOEMUrl = TextOrNone(driver.oemUrl);
    info.pszHardwareID = Text(driver.hardwareId);
    info.pszProvider = Text(driver.provider);
    return Outcome(AddPrinterDriverExW(nullptr, 6, reinterpret_cast<BYTE*>(&info), copyFlags));
}

DWORD WindowsSpooler::DeleteDriver(const std::wstring& environment, const std::wstring& driverName) {
    return Outcome(DeletePrinterDriverW(nullptr, TextOrNone(environment), Text(driverName)));
}

DWORD WindowsSpooler::ListPrinters(DWORD flags, std::vector<PrinterEntry>* printers) {
    printers->clear();
    DWORD needed = 0;
    DWORD returned = 0;
    // With no printers the size query itself succeeds and asks for nothing.
    if (EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &returned)) return ERROR_SUCCESS;
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    if (needed == 0) return ERROR_SUCCESS;
    // PRINTER_INFO_2W holds pointers: keep the buffer aligned for them.
    std::vector<ULONG_PTR> buffer((needed + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
    BYTE* bytes = reinterpret_cast<BYTE*>(buffer.data());
    if (!EnumPrintersW(flags, nullptr, 2, bytes, needed, &needed, &returned)) return GetLastError();
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(bytes);
    for (DWORD i = 0; i < returned; ++i) {
        printers->push_back({info[i].pPrinterName ? info[i].pPrinterName : L"", info[i].Attributes,
                             info[i].pPortName ? info[i].pPortName : L"", info[i].pDriverName ? info[i].pDriverName : L""});
    }
    return ERROR_SUCCESS;
}

DWORD WindowsSpooler::CreatePrinter(const PrinterRecord& printer) {
    PRINTER_INFO_2W info = {};
    info.pPrinterName = Text(printer.name);
    info.pShareName = TextOrNone(printer.shareName);
    info.pPortName = Text(printer.portName);
    info.pDriverName = Text(printer.driverName);
    info.pPrintProcessor = Text(printer.printProcessor);
    info.pDatatype = TextOrNone(printer.datatype);
    info.Attributes = printer.attributes;
    info.Priority = printer.priority;
    unique_hprinter added(AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info)));
    return added ? ERROR_SUCCESS : GetLastError();
}

namespace {

// One command with a port's name to the local port monitor (",XcvMonitor Local Port", opened for
// server administration): 0 on success, -1 when the monitor cannot be opened, else the system
// error code of the command or, when only closing the monitor failed, of the close.
long LocalPortCommand(const wchar_t* command, const std::wstring& port) {
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    unique_hprinter monitor;
    if (!OpenPrinterW(const_cast<wchar_t*>(L",XcvMonitor Local Port"), monitor.put(), &defaults)) return -1;
    // The monitor takes the name as UTF-16 text with its terminator; its own status is not examined.
    DWORD needed = 0;
    DWORD status = 0;
    DWORD result = Outcome(XcvDataW(monitor.get(), command, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(port.c_str())),
                                    static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t)), nullptr, 0, &needed,
                                    &status));
    // Closed here rather than by the owner: a failed close is the answer.
    if (!ClosePrinter(monitor.release())) return static_cast<long>(GetLastError());
    return static_cast<long>(result);
}

}  // namespace

long WindowsSpooler::AddLocalPort(const std::wstring& port) { return LocalPortCommand(L"AddPort", port); }

long WindowsSpooler::DeleteLocalPort(const std::wstring& port) { return LocalPortCommand(L"DeletePort", port); }

DWORD WindowsSpooler::PurgeAndDeletePrinter(const std::wstring& name) {
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    unique_hprinter printer;
    if (!OpenPrinterW(Text(name), printer.put(), &defaults)) return GetLastError();
    // Purging comes before deletion because a printer that still has jobs queued is only marked
    // for deletion until they are gone.
    SetPrinterW(printer.get(), 0, nullptr, PRINTER_CONTROL_PURGE);
    DeletePrinter(printer.get());
    return ERROR_SUCCESS;
}

// The size counts characters, terminator included. No default printer and a name too long for the
// buffer both give empty text.
std::wstring WindowsSpooler::DefaultPrinter() {
    wchar_t name[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!GetDefaultPrinterW(name, &size)) return std::wstring();
    return std::wstring(name, wcsnlen(name, MAX_PATH));
}

// An empty name is no error to Windows: it then picks a default from the installed printers
// itself.
DWORD WindowsSpooler::ChangeDefaultPrinter(const std::wstring& name) {
    return Outcome(SetDefaultPrinterW(name.c_str()));
}

}  // namespace kestrova
