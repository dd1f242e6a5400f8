// A stand-in for the Windows print spooler, for what Wine's spooler does not answer as Windows
// does: repeated printer adds, the default printer, and the environment of a 32-bit program on
// 64-bit Windows. It keeps ports, drivers, printers and the default printer the way Windows does:
// - each environment has a driver directory of its own, a real folder (with its "3") that lives as
//   long as the stand-in;
// - a call that names no environment gets the caller's own: "Windows NT x86" for a 32-bit caller,
//   on 64-bit Windows too;
// - a driver registration takes each file it names from the driver directory of the record's
//   environment and fails with ERROR_FILE_NOT_FOUND when one is not there;
// - a printer is added with the driver of the spooler's own environment (x64 on 64-bit Windows).
// A test may script the next answers of a call with an error, and count the calls made.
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
        DriverDirectory,
        // The second of the two calls a driver directory takes, after the size was reported.
        DriverDirectoryFetch,
        AddDriver,
        DeleteDriver,
        ListPrinters,
        CreatePrinter,
        AddLocalPort,
        DeleteLocalPort,
        PurgeAndDeletePrinter,
        DefaultPrinter,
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
    };

    // A registered driver: its record, with the environment it was registered for filled in.
    struct Driver : DriverRecord {
        DWORD copyFlags = 0;
    };

    // One call made; text holds its main argument (a name).
    struct Record {
        Call call;
        std::wstring text;
        DWORD result = 0;
    };

    // 64-bit Windows, called by a program of this test's own kind.
    FakeSpooler();
    ~FakeSpooler() override;
    FakeSpooler(const FakeSpooler&) = delete;
    FakeSpooler& operator=(const FakeSpooler&) = delete;

    // The machine and the calling program; the environments follow from them.
    bool windows64 = true;
    bool caller64 = sizeof(void*) == 8;
    // The environment a call without one gets, and the spooler's own.
    std::wstring CallerEnvironment() const;
    std::wstring OwnEnvironment() const;
    // The driver directory of an environment (empty for an unknown one).
    std::wstring DirectoryOf(const std::wstring& environment) const;

    // State, set up and inspected by tests directly.
    std::vector<std::wstring> ports = {L"LPT1:", L"FILE:"};
    std::vector<Driver> drivers;
    std::vector<Printer> printers;
    std::wstring defaultPrinter;  // empty: no default printer
    std::vector<Record> calls;

    // The next `times` calls of this kind fail with error, before any other check.
    void FailNext(Call call, DWORD error, int times = 1);
    // Registers a driver without its files; no environment means the caller's own.
    void AddDriverNamed(const std::wstring& name, const std::wstring& environment = L"");
    void AddPrinterNamed(const std::wstring& name, DWORD attributes = PRINTER_ATTRIBUTE_LOCAL,
                         const std::wstring& driver = L"Generic", const std::wstring& port = L"LPT1:");
    bool HasPort(const std::wstring& port) const;
    const Printer* FindPrinter(const std::wstring& name) const;
    const Driver* FindDriver(const std::wstring& name, const std::wstring& environment) const;
    std::vector<std::wstring> PrinterNames() const;
    int CountCalls(Call call) const;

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

private:
    DWORD Note(Call call, const std::wstring& text, DWORD result);
    bool TakeScripted(Call call, DWORD* error);
    std::wstring Resolve(const std::wstring& environment) const;

    std::wstring root_;  // holds the driver directories
    std::map<Call, std::deque<DWORD>> scripted_;
};

}  // namespace kestrova::test
