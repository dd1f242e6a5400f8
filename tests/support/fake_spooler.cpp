#include "fake_spooler.h"

#include <winspool.h>

#include <algorithm>
#include <cwchar>

#include "process.h"

namespace kestrova::test {

namespace {

// Names compare without regard to case, as Windows treats printer, driver and port names; the
// lookups in this class go through here.
bool SameName(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The folder names Windows gives the two driver directories under spool\drivers.
const std::map<std::wstring, std::wstring> kDirectoryNames = {{kEnvironmentX64, L"x64"}, {kEnvironmentX86, L"w32x86"}};

// A folder of that name does not count, nor does a path that cannot be read.
bool IsFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// CreateDirectoryW makes one level at a time, so the folder of the environment comes before its
// "3". Both environments get theirs, whatever caller64 and windows64 are set to later.
FakeSpooler::FakeSpooler() : root_(MakeTempDir(L"spool")) {
    for (const auto& entry : kDirectoryNames) {
        std::wstring dir = root_ + L"\\" + entry.second;
        CreateDirectoryW(dir.c_str(), nullptr);
        CreateDirectoryW((dir + L"\\3").c_str(), nullptr);
    }
}

FakeSpooler::~FakeSpooler() { RemoveTree(root_); }

std::wstring FakeSpooler::CallerEnvironment() const { return caller64 ? kEnvironmentX64 : kEnvironmentX86; }

// May differ from the caller's. With caller64 false and windows64 true, a driver added without an
// environment is stored for x86, and CreatePrinter, which looks for the x64 one, answers
// ERROR_UNKNOWN_PRINTER_DRIVER.
std::wstring FakeSpooler::OwnEnvironment() const { return windows64 ? kEnvironmentX64 : kEnvironmentX86; }

// Expects an environment that went through Resolve. One that is not in the table gives an empty
// string, which the callers turn into ERROR_INVALID_ENVIRONMENT.
std::wstring FakeSpooler::DirectoryOf(const std::wstring& environment) const {
    for (const auto& entry : kDirectoryNames) {
        if (SameName(entry.first, environment)) return root_ + L"\\" + entry.second;
    }
    return std::wstring();
}

std::wstring FakeSpooler::Resolve(const std::wstring& environment) const {
    return environment.empty() ? CallerEnvironment() : environment;
}

// Failures queue up for each kind of call: error 5 twice and then error 1 once make the next three
// calls fail with 5, 5 and 1, and the fourth runs normally.
void FakeSpooler::FailNext(Call call, DWORD error, int times) {
    for (int i = 0; i < times; ++i) scripted_[call].push_back(error);
}

// Takes the oldest scripted error off the queue. When it returns false *error is not touched, so
// callers may read it only after true.
bool FakeSpooler::TakeScripted(Call call, DWORD* error) {
    auto it = scripted_.find(call);
    if (it == scripted_.end() || it->second.empty()) return false;
    *error = it->second.front();
    it->second.pop_front();
    return true;
}

// Hands the result back so that a call can be recorded and returned in one statement; an exit
// without it would be missing from the record.
DWORD FakeSpooler::Note(Call call, const std::wstring& text, DWORD result) {
    calls.push_back({call, text, result});
    return result;
}

// Sets up a starting state directly: no files are checked, nothing is recorded as a call, and an
// existing driver of that name is not replaced.
void FakeSpooler::AddDriverNamed(const std::wstring& name, const std::wstring& environment) {
    Driver d;
    d.name = name;
    d.environment = Resolve(environment);
    d.version = 3;
    drivers.push_back(d);
}

void FakeSpooler::AddPrinterNamed(const std::wstring& name, DWORD attributes, const std::wstring& driver,
                                  const std::wstring& port) {
    Printer p;
    p.name = name;
    p.attributes = attributes;
    p.driver = driver;
    p.port = port;
    printers.push_back(p);
}

bool FakeSpooler::HasPort(const std::wstring& port) const {
    return std::any_of(ports.begin(), ports.end(), [&](const auto& p) { return SameName(p, port); });
}

// The pointer leads into the list of printers and is good until a printer is added or removed.
const FakeSpooler::Printer* FakeSpooler::FindPrinter(const std::wstring& name) const {
    for (const auto& p : printers) {
        if (SameName(p.name, name)) return &p;
    }
    return nullptr;
}

const FakeSpooler::Driver* FakeSpooler::FindDriver(const std::wstring& name, const std::wstring& environment) const {
    for (const auto& d : drivers) {
        if (SameName(d.name, name) && SameName(d.environment, environment)) return &d;
    }
    return nullptr;
}

std::vector<std::wstring> FakeSpooler::PrinterNames() const {
    std::vector<std::wstring> names;
    for (const auto& p : printers) names.push_back(p.name);
    return names;
}

// Failed calls count too, scripted ones included.
int FakeSpooler::CountCalls(Call call) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& r) { return r.call == call; }));
}

DriverDirectoryAnswer FakeSpooler::DriverDirectory(const std::wstring& environment) {
    DriverDirectoryAnswer answer;
    if (TakeScripted(Call::DriverDirectory, &answer.error)) {
        Note(Call::DriverDirectory, environment, answer.error);
        return answer;
    }
    std::wstring dir = DirectoryOf(Resolve(environment));
    if (dir.empty()) {
        answer.error = ERROR_INVALID_ENVIRONMENT;
        Note(Call::DriverDirectory, environment, answer.error);
        return answer;
    }
    // In bytes and with the terminating zero: a path of 20 characters needs (20 + 1) * 2 = 42.
    answer.neededBytes = static_cast<DWORD>((dir.size() + 1) * sizeof(wchar_t));
    // Stands for the second of two steps, asking for the size and then fetching the path. A
    // failure here leaves the needed size set and the directory empty.
    if (TakeScripted(Call::DriverDirectoryFetch, &answer.error)) {
        Note(Call::DriverDirectoryFetch, environment, answer.error);
        return answer;
    }
    answer.directory = dir;
    Note(Call::DriverDirectory, environment, ERROR_SUCCESS);
    return answer;
}

DWORD FakeSpooler::AddDriver(const DriverRecord& driver, DWORD copyFlags) {
    DWORD error;
    if (TakeScripted(Call::AddDriver, &error)) return Note(Call::AddDriver, driver.name, error);
    if (driver.name.empty()) return Note(Call::AddDriver, driver.name, ERROR_INVALID_PARAMETER);
    Driver d;
    // Copies the caller's fields into the base part of the stored driver; the environment is then
    // replaced by the resolved one, so later lookups never meet an empty one.
    static_cast<DriverRecord&>(d) = driver;
    d.environment = Resolve(driver.environment);
    d.copyFlags = copyFlags;
    std::wstring dir = DirectoryOf(d.environment);
    if (dir.empty()) return Note(Call::AddDriver, driver.name, ERROR_INVALID_ENVIRONMENT);
    std::vector<std::wstring> named = {d.driverPath, d.dataFile, d.configFile, d.helpFile};
    named.insert(named.end(), d.dependentFiles.begin(), d.dependentFiles.end());
    for (const std::wstring& file : named) {
        // File names are taken relative to the environment's directory and unset ones are passed
        // over. One missing file ends the call before the list is touched, so an earlier driver of
        // that name survives.
        if (!file.empty() && !IsFile(dir + L"\\" + file)) return Note(Call::AddDriver, driver.name, ERROR_FILE_NOT_FOUND);
    }
    drivers.erase(std::remove_if(drivers.begin(), drivers.end(),
                                 [&](const Driver& x) { return SameName(x.name, d.name) && SameName(x.environment, d.environment); }),
                  drivers.end());
    drivers.push_back(d);
    return Note(Call::AddDriver, driver.name, ERROR_SUCCESS);
}

DWORD FakeSpooler::DeleteDriver(const std::wstring& environment, const std::wstring& driverName) {
    DWORD error;
    if (TakeScripted(Call::DeleteDriver, &error)) return Note(Call::DeleteDriver, driverName, error);
    const std::wstring env = Resolve(environment);
    auto it = std::find_if(drivers.begin(), drivers.end(),
                           [&](const Driver& d) { return SameName(d.name, driverName) && SameName(d.environment, env); });
    if (it == drivers.end()) return Note(Call::DeleteDriver, driverName, ERROR_UNKNOWN_PRINTER_DRIVER);
    // A printer holds a driver name without an environment, so a printer with this driver blocks
    // its deletion for either environment.
    if (std::any_of(printers.begin(), printers.end(), [&](const Printer& p) { return SameName(p.driver, driverName); })) {
        return Note(Call::DeleteDriver, driverName, ERROR_PRINTER_DRIVER_IN_USE);
    }
    drivers.erase(it);
    return Note(Call::DeleteDriver, driverName, ERROR_SUCCESS);
}

DWORD FakeSpooler::ListPrinters(DWORD, std::vector<PrinterEntry>* out) {
    out->clear();
    DWORD error;
    if (TakeScripted(Call::ListPrinters, &error)) return Note(Call::ListPrinters, L"", error);
    for (const auto& p : printers) out->push_back({p.name, p.attributes, p.port, p.driver});
    return Note(Call::ListPrinters, L"", ERROR_SUCCESS);
}

DWORD FakeSpooler::CreatePrinter(const PrinterRecord& record) {
    DWORD error;
    if (TakeScripted(Call::CreatePrinter, &error)) return Note(Call::CreatePrinter, record.name, error);
    if (record.name.empty()) return Note(Call::CreatePrinter, record.name, ERROR_INVALID_PARAMETER);
    // The order of the checks decides which error a record with several faults gets: driver first,
    // then port, then a name already taken.
    if (!FindDriver(record.driverName, OwnEnvironment())) {
        return Note(Call::CreatePrinter, record.name, ERROR_UNKNOWN_PRINTER_DRIVER);
    }
    if (!HasPort(record.portName)) return Note(Call::CreatePrinter, record.name, ERROR_UNKNOWN_PORT);
    if (FindPrinter(record.name)) return Note(Call::CreatePrinter, record.name, ERROR_PRINTER_ALREADY_EXISTS);
    Printer p;
    p.name = record.name;
    p.port = record.portName;
    p.driver = record.driverName;
    p.shareName = record.shareName;
    p.printProcessor = record.printProcessor;
    p.attributes = record.attributes;
    p.priority = record.priority;
    printers.push_back(p);
    return Note(Call::CreatePrinter, record.name, ERROR_SUCCESS);
}

long FakeSpooler::AddLocalPort(const std::wstring& port) {
    DWORD error;
    if (TakeScripted(Call::AddLocalPort, &error)) return static_cast<long>(Note(Call::AddLocalPort, port, error));
    // The monitor answers an existing name in its status only; the command itself succeeds.
    if (!port.empty() && !HasPort(port)) ports.push_back(port);
    return static_cast<long>(Note(Call::AddLocalPort, port, ERROR_SUCCESS));
}

long FakeSpooler::DeleteLocalPort(const std::wstring& port) {
    DWORD error;
    if (TakeScripted(Call::DeleteLocalPort, &error)) return static_cast<long>(Note(Call::DeleteLocalPort, port, error));
    auto found = std::find(ports.begin(), ports.end(), port);
    if (found == ports.end()) return static_cast<long>(Note(Call::DeleteLocalPort, port, ERROR_UNKNOWN_PORT));
    ports.erase(found);
    return static_cast<long>(Note(Call::DeleteLocalPort, port, ERROR_SUCCESS));
}

DWORD FakeSpooler::PurgeAndDeletePrinter(const std::wstring& name) {
    DWORD error;
    if (TakeScripted(Call::PurgeAndDeletePrinter, &error)) return Note(Call::PurgeAndDeletePrinter, name, error);
    if (!FindPrinter(name)) return Note(Call::PurgeAndDeletePrinter, name, ERROR_INVALID_PRINTER_NAME);
    printers.erase(std::remove_if(printers.begin(), printers.end(), [&](const auto& p) { return SameName(p.name, name); }),
                   printers.end());
    // A deleted default leaves none behind; no other printer moves up until ChangeDefaultPrinter
    // is called with an empty name.
    if (SameName(defaultPrinter, name)) defaultPrinter.clear();
    return Note(Call::PurgeAndDeletePrinter, name, ERROR_SUCCESS);
}

// The caller gets an empty string for each kind of failure; the reason is found in the record of
// calls only.
std::wstring FakeSpooler::DefaultPrinter() {
    DWORD error;
    if (TakeScripted(Call::DefaultPrinter, &error)) {
        Note(Call::DefaultPrinter, L"", error);
        return std::wstring();
    }
    if (defaultPrinter.empty()) {
        Note(Call::DefaultPrinter, L"", ERROR_FILE_NOT_FOUND);
        return std::wstring();
    }
    // MAX_PATH is 260 with the terminating zero, so a name of 259 characters is still returned and
    // one of 260 is not.
    if (defaultPrinter.size() + 1 > MAX_PATH) {
        Note(Call::DefaultPrinter, L"", ERROR_INSUFFICIENT_BUFFER);
        return std::wstring();
    }
    Note(Call::DefaultPrinter, defaultPrinter, ERROR_SUCCESS);
    return defaultPrinter;
}

DWORD FakeSpooler::ChangeDefaultPrinter(const std::wstring& name) {
    DWORD error;
    if (TakeScripted(Call::ChangeDefaultPrinter, &error)) return Note(Call::ChangeDefaultPrinter, name, error);
    if (name.empty()) {
        // As Windows does: keep a default that exists, else take the first printer.
        if (defaultPrinter.empty() && !printers.empty()) defaultPrinter = printers.front().name;
        return Note(Call::ChangeDefaultPrinter, name, ERROR_SUCCESS);
    }
    const Printer* p = FindPrinter(name);
    if (!p) return Note(Call::ChangeDefaultPrinter, name, ERROR_INVALID_PRINTER_NAME);
    // Keeps the printer's own spelling: asked for "fax" when the printer is called "Fax", the
    // default becomes "Fax".
    defaultPrinter = p->name;
    return Note(Call::ChangeDefaultPrinter, name, ERROR_SUCCESS);
}

}  // namespace kestrova::test
