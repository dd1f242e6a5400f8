// A scripted print spooler for tests of what Wine's spooler does not answer as Windows does.
// It keeps ports, drivers, printers and the default printer the way the Windows spooler does,
// records every call, and answers a call with a scripted error when a test asks for one.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "spooler.h"

namespace kestrova::test {

class FakeSpooler final : public Spooler {
public:
    enum class Call {
        QueryDriverDirectory,
        AddDriver,
        DeleteDriver,
        DeleteDriverEx,
        ListPrinters,
        CreatePrinter,
        Open,
        Purge,
        Delete,
        Xcv,
        Close,
        QueryDefaultPrinter,
        ChangeDefaultPrinter,
    };

    struct Printer {
        std::wstring name;
        std::wstring port;
        std::wstring driver;
        std::wstring shareName;
        std::wstring printProcessor;
        DWORD attributes = 0;
        DWORD priority = 0;
        int queuedJobs = 0;
    };

    // What a driver was registered with.
    struct Driver {
        std::wstring name;
        std::wstring environment;  // empty: the caller's own
        DWORD version = 0;
        std::wstring driverPath, dataFile, configFile, helpFile, mfgName, provider, hardwareId, oemUrl;
        std::vector<std::wstring> dependentFiles;
        FILETIME date = {};
        DWORDLONG driverVersion = 0;
        DWORD copyFlags = 0;
    };

    // One recorded call; text holds its main argument (a name, a command).
    struct Record {
        Call call;
        std::wstring text;
        DWORD result = 0;
    };

    // State, set up and inspected by tests directly.
    std::wstring driverDirectory = L"C:\\windows\\system32\\spool\\drivers\\x64";
    std::vector<std::wstring> ports = {L"LPT1:", L"FILE:"};
    std::vector<Driver> drivers;
    std::vector<Printer> printers;
    std::wstring defaultPrinter;  // empty: no default printer
    std::vector<Record> calls;

    // The next `times` calls of this kind fail with error, before any other check.
    void FailNext(Call call, DWORD error, int times = 1);
    void AddDriverNamed(const std::wstring& name, const std::wstring& environment = L"");
    void AddPrinterNamed(const std::wstring& name, DWORD attributes = PRINTER_ATTRIBUTE_LOCAL,
                         const std::wstring& driver = L"Generic", const std::wstring& port = L"LPT1:");
    bool HasPort(const std::wstring& port) const;
    const Printer* FindPrinter(const std::wstring& name) const;
    std::vector<std::wstring> PrinterNames() const;
    int CountCalls(Call call) const;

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

    // Used by the open printers this spooler hands out.
    DWORD Note(Call call, const std::wstring& text, DWORD result);
    bool TakeScripted(Call call, DWORD* error);

private:
    std::map<Call, std::deque<DWORD>> scripted_;
};

}  // namespace kestrova::test
