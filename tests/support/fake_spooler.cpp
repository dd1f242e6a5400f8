#include "fake_spooler.h"

#include <algorithm>
#include <cwchar>

namespace kestrova::test {

namespace {

std::wstring Text(const wchar_t* s) { return s ? s : L""; }

bool SameName(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

class FakePrinter final : public SpoolerPrinter {
public:
    FakePrinter(FakeSpooler* spooler, std::wstring name, bool monitor)
        : spooler_(spooler), name_(std::move(name)), monitor_(monitor) {}
    ~FakePrinter() override {
        if (open_) Close();
    }

    DWORD Purge() override {
        DWORD error;
        if (spooler_->TakeScripted(FakeSpooler::Call::Purge, &error)) return Done(FakeSpooler::Call::Purge, error);
        if (!open_ || monitor_) return Done(FakeSpooler::Call::Purge, ERROR_INVALID_HANDLE);
        for (auto& p : spooler_->printers) {
            if (SameName(p.name, name_)) p.queuedJobs = 0;
        }
        return Done(FakeSpooler::Call::Purge, ERROR_SUCCESS);
    }

    DWORD Delete() override {
        DWORD error;
        if (spooler_->TakeScripted(FakeSpooler::Call::Delete, &error)) return Done(FakeSpooler::Call::Delete, error);
        if (!open_ || monitor_) return Done(FakeSpooler::Call::Delete, ERROR_INVALID_HANDLE);
        auto& list = spooler_->printers;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return SameName(p.name, name_); }),
                   list.end());
        if (SameName(spooler_->defaultPrinter, name_)) spooler_->defaultPrinter.clear();
        return Done(FakeSpooler::Call::Delete, ERROR_SUCCESS);
    }

    DWORD Xcv(const wchar_t* command, const BYTE* input, DWORD inputBytes, BYTE*, DWORD, DWORD* needed,
                  DWORD* status) override {
        DWORD error;
        std::wstring text = Text(command);
        if (spooler_->TakeScripted(FakeSpooler::Call::Xcv, &error)) return spooler_->Note(FakeSpooler::Call::Xcv, text, error);
        if (!open_ || !monitor_) return spooler_->Note(FakeSpooler::Call::Xcv, text, ERROR_INVALID_HANDLE);
        if (needed) *needed = 0;
        DWORD answer = ERROR_INVALID_PARAMETER;
        if (text == L"AddPort" && input && inputBytes >= sizeof(wchar_t)) {
            // The port name arrives as UTF-16 text with its terminator.
            std::wstring port(reinterpret_cast<const wchar_t*>(input), inputBytes / sizeof(wchar_t));
            port.resize(wcsnlen(port.c_str(), port.size()));
            text += L" " + port;
            if (spooler_->HasPort(port)) {
                answer = ERROR_ALREADY_EXISTS;
            } else {
                spooler_->ports.push_back(port);
                answer = ERROR_SUCCESS;
            }
        }
        if (status) *status = answer;
        return spooler_->Note(FakeSpooler::Call::Xcv, text, ERROR_SUCCESS);
    }

    DWORD Close() override {
        DWORD error;
        if (spooler_->TakeScripted(FakeSpooler::Call::Close, &error)) {
            open_ = false;
            return Done(FakeSpooler::Call::Close, error);
        }
        if (!open_) return Done(FakeSpooler::Call::Close, ERROR_INVALID_HANDLE);
        open_ = false;
        return Done(FakeSpooler::Call::Close, ERROR_SUCCESS);
    }

private:
    DWORD Done(FakeSpooler::Call call, DWORD result) { return spooler_->Note(call, name_, result); }

    FakeSpooler* spooler_;
    std::wstring name_;
    bool monitor_;
    bool open_ = true;
};

}  // namespace

void FakeSpooler::FailNext(Call call, DWORD error, int times) {
    for (int i = 0; i < times; ++i) scripted_[call].push_back(error);
}

bool FakeSpooler::TakeScripted(Call call, DWORD* error) {
    auto it = scripted_.find(call);
    if (it == scripted_.end() || it->second.empty()) return false;
    *error = it->second.front();
    it->second.pop_front();
    return true;
}

DWORD FakeSpooler::Note(Call call, const std::wstring& text, DWORD result) {
    calls.push_back({call, text, result});
    return result;
}

void FakeSpooler::AddDriverNamed(const std::wstring& name, const std::wstring& environment) {
    Driver d;
    d.name = name;
    d.environment = environment;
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

const FakeSpooler::Printer* FakeSpooler::FindPrinter(const std::wstring& name) const {
    for (const auto& p : printers) {
        if (SameName(p.name, name)) return &p;
    }
    return nullptr;
}

std::vector<std::wstring> FakeSpooler::PrinterNames() const {
    std::vector<std::wstring> names;
    for (const auto& p : printers) names.push_back(p.name);
    return names;
}

int FakeSpooler::CountCalls(Call call) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& r) { return r.call == call; }));
}

DWORD FakeSpooler::QueryDriverDirectory(BYTE* buffer, DWORD bufferBytes, DWORD* needed) {
    DWORD error;
    if (TakeScripted(Call::QueryDriverDirectory, &error)) return Note(Call::QueryDriverDirectory, L"", error);
    DWORD bytes = static_cast<DWORD>((driverDirectory.size() + 1) * sizeof(wchar_t));
    if (needed) *needed = bytes;
    if (!buffer || bufferBytes < bytes) return Note(Call::QueryDriverDirectory, L"", ERROR_INSUFFICIENT_BUFFER);
    memcpy(buffer, driverDirectory.c_str(), bytes);
    return Note(Call::QueryDriverDirectory, L"", ERROR_SUCCESS);
}

DWORD FakeSpooler::AddDriver(DRIVER_INFO_6W* info, DWORD copyFlags) {
    std::wstring name = info ? Text(info->pName) : L"";
    DWORD error;
    if (TakeScripted(Call::AddDriver, &error)) return Note(Call::AddDriver, name, error);
    if (!info || name.empty()) return Note(Call::AddDriver, name, ERROR_INVALID_PARAMETER);
    Driver d;
    d.name = name;
    d.environment = Text(info->pEnvironment);
    d.version = info->cVersion;
    d.driverPath = Text(info->pDriverPath);
    d.dataFile = Text(info->pDataFile);
    d.configFile = Text(info->pConfigFile);
    d.helpFile = Text(info->pHelpFile);
    d.mfgName = Text(info->pszMfgName);
    d.provider = Text(info->pszProvider);
    d.hardwareId = Text(info->pszHardwareID);
    d.oemUrl = Text(info->pszOEMUrl);
    for (const wchar_t* f = info->pDependentFiles; f && *f; f += wcslen(f) + 1) d.dependentFiles.push_back(f);
    d.date = info->ftDriverDate;
    d.driverVersion = info->dwlDriverVersion;
    d.copyFlags = copyFlags;
    drivers.erase(std::remove_if(drivers.begin(), drivers.end(),
                                 [&](const Driver& x) { return SameName(x.name, d.name) && SameName(x.environment, d.environment); }),
                  drivers.end());
    drivers.push_back(d);
    return Note(Call::AddDriver, name, ERROR_SUCCESS);
}

DWORD FakeSpooler::DeleteDriver(const wchar_t* environment, const wchar_t* driverName) {
    std::wstring name = Text(driverName);
    std::wstring env = Text(environment);
    DWORD error;
    if (TakeScripted(Call::DeleteDriver, &error)) return Note(Call::DeleteDriver, name, error);
    auto it = std::find_if(drivers.begin(), drivers.end(),
                           [&](const Driver& d) { return SameName(d.name, name) && SameName(d.environment, env); });
    if (it == drivers.end()) return Note(Call::DeleteDriver, name, ERROR_UNKNOWN_PRINTER_DRIVER);
    if (std::any_of(printers.begin(), printers.end(), [&](const Printer& p) { return SameName(p.driver, name); })) {
        return Note(Call::DeleteDriver, name, ERROR_PRINTER_DRIVER_IN_USE);
    }
    drivers.erase(it);
    return Note(Call::DeleteDriver, name, ERROR_SUCCESS);
}

DWORD FakeSpooler::DeleteDriverEx(const wchar_t* environment, const wchar_t* driverName, DWORD, DWORD) {
    std::wstring name = Text(driverName);
    std::wstring env = Text(environment);
    DWORD error;
    if (TakeScripted(Call::DeleteDriverEx, &error)) return Note(Call::DeleteDriverEx, name, error);
    auto it = std::find_if(drivers.begin(), drivers.end(),
                           [&](const Driver& d) { return SameName(d.name, name) && SameName(d.environment, env); });
    if (it == drivers.end()) return Note(Call::DeleteDriverEx, name, ERROR_UNKNOWN_PRINTER_DRIVER);
    if (std::any_of(printers.begin(), printers.end(), [&](const Printer& p) { return SameName(p.driver, name); })) {
        return Note(Call::DeleteDriverEx, name, ERROR_PRINTER_DRIVER_IN_USE);
    }
    drivers.erase(it);
    return Note(Call::DeleteDriverEx, name, ERROR_SUCCESS);
}

DWORD FakeSpooler::ListPrinters(DWORD, std::vector<PrinterEntry>* out) {
    out->clear();
    DWORD error;
    if (TakeScripted(Call::ListPrinters, &error)) return Note(Call::ListPrinters, L"", error);
    for (const auto& p : printers) out->push_back({p.name, p.attributes});
    return Note(Call::ListPrinters, L"", ERROR_SUCCESS);
}

DWORD FakeSpooler::CreatePrinter(PRINTER_INFO_2W* info) {
    std::wstring name = info ? Text(info->pPrinterName) : L"";
    DWORD error;
    if (TakeScripted(Call::CreatePrinter, &error)) return Note(Call::CreatePrinter, name, error);
    if (!info || name.empty()) return Note(Call::CreatePrinter, name, ERROR_INVALID_PARAMETER);
    std::wstring driver = Text(info->pDriverName);
    if (std::none_of(drivers.begin(), drivers.end(), [&](const Driver& d) { return SameName(d.name, driver); })) {
        return Note(Call::CreatePrinter, name, ERROR_UNKNOWN_PRINTER_DRIVER);
    }
    if (!HasPort(Text(info->pPortName))) return Note(Call::CreatePrinter, name, ERROR_UNKNOWN_PORT);
    if (FindPrinter(name)) return Note(Call::CreatePrinter, name, ERROR_PRINTER_ALREADY_EXISTS);
    Printer p;
    p.name = name;
    p.port = Text(info->pPortName);
    p.driver = driver;
    p.shareName = Text(info->pShareName);
    p.printProcessor = Text(info->pPrintProcessor);
    p.attributes = info->Attributes;
    p.priority = info->Priority;
    printers.push_back(p);
    return Note(Call::CreatePrinter, name, ERROR_SUCCESS);
}

DWORD FakeSpooler::Open(const wchar_t* name, ACCESS_MASK, std::unique_ptr<SpoolerPrinter>* printer) {
    printer->reset();
    std::wstring text = Text(name);
    DWORD error;
    if (TakeScripted(Call::Open, &error)) return Note(Call::Open, text, error);
    bool monitor = text == L",XcvMonitor Local Port";
    if (!monitor && !FindPrinter(text)) return Note(Call::Open, text, ERROR_INVALID_PRINTER_NAME);
    *printer = std::make_unique<FakePrinter>(this, text, monitor);
    return Note(Call::Open, text, ERROR_SUCCESS);
}

DWORD FakeSpooler::QueryDefaultPrinter(std::wstring* name, DWORD maxChars) {
    name->clear();
    DWORD error;
    if (TakeScripted(Call::QueryDefaultPrinter, &error)) return Note(Call::QueryDefaultPrinter, L"", error);
    if (defaultPrinter.empty()) return Note(Call::QueryDefaultPrinter, L"", ERROR_FILE_NOT_FOUND);
    if (defaultPrinter.size() + 1 > maxChars) return Note(Call::QueryDefaultPrinter, L"", ERROR_INSUFFICIENT_BUFFER);
    *name = defaultPrinter;
    return Note(Call::QueryDefaultPrinter, defaultPrinter, ERROR_SUCCESS);
}

DWORD FakeSpooler::ChangeDefaultPrinter(const wchar_t* name) {
    std::wstring text = Text(name);
    DWORD error;
    if (TakeScripted(Call::ChangeDefaultPrinter, &error)) return Note(Call::ChangeDefaultPrinter, text, error);
    if (text.empty()) {
        // As Windows does: keep a default that exists, else take the first printer.
        if (defaultPrinter.empty() && !printers.empty()) defaultPrinter = printers.front().name;
        return Note(Call::ChangeDefaultPrinter, text, ERROR_SUCCESS);
    }
    const Printer* p = FindPrinter(text);
    if (!p) return Note(Call::ChangeDefaultPrinter, text, ERROR_INVALID_PRINTER_NAME);
    defaultPrinter = p->name;
    return Note(Call::ChangeDefaultPrinter, text, ERROR_SUCCESS);
}

}  // namespace kestrova::test
