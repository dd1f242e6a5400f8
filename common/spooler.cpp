#include "spooler.h"

namespace kestrova {

namespace {

DWORD Outcome(BOOL ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

class WindowsPrinter final : public SpoolerPrinter {
public:
    explicit WindowsPrinter(HANDLE handle) : handle_(handle) {}
    ~WindowsPrinter() override { Close(); }

    DWORD Purge() override {
        if (!handle_) return ERROR_INVALID_HANDLE;
        return Outcome(SetPrinterW(handle_, 0, nullptr, PRINTER_CONTROL_PURGE));
    }
    DWORD Delete() override {
        if (!handle_) return ERROR_INVALID_HANDLE;
        return Outcome(DeletePrinter(handle_));
    }
    DWORD Xcv(const wchar_t* command, const BYTE* input, DWORD inputBytes, BYTE* output, DWORD outputBytes,
                  DWORD* needed, DWORD* status) override {
        if (!handle_) return ERROR_INVALID_HANDLE;
        return Outcome(XcvDataW(handle_, command, const_cast<BYTE*>(input), inputBytes, output, outputBytes,
                                needed, status));
    }
    DWORD Close() override {
        if (!handle_) return ERROR_INVALID_HANDLE;
        HANDLE handle = handle_;
        handle_ = nullptr;
        return Outcome(ClosePrinter(handle));
    }

private:
    HANDLE handle_;
};

}  // namespace

DWORD WindowsSpooler::QueryDriverDirectory(BYTE* buffer, DWORD bufferBytes, DWORD* needed) {
    return Outcome(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, buffer, bufferBytes, needed));
}

DWORD WindowsSpooler::AddDriver(DRIVER_INFO_6W* info, DWORD copyFlags) {
    return Outcome(AddPrinterDriverExW(nullptr, 6, reinterpret_cast<BYTE*>(info), copyFlags));
}

DWORD WindowsSpooler::DeleteDriver(const wchar_t* environment, const wchar_t* driverName) {
    return Outcome(DeletePrinterDriverW(nullptr, const_cast<wchar_t*>(environment), const_cast<wchar_t*>(driverName)));
}

DWORD WindowsSpooler::DeleteDriverEx(const wchar_t* environment, const wchar_t* driverName, DWORD deleteFlags,
                                            DWORD versionFlag) {
    return Outcome(DeletePrinterDriverExW(nullptr, const_cast<wchar_t*>(environment),
                                          const_cast<wchar_t*>(driverName), deleteFlags, versionFlag));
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
        printers->push_back({info[i].pPrinterName ? info[i].pPrinterName : L"", info[i].Attributes});
    }
    return ERROR_SUCCESS;
}

DWORD WindowsSpooler::CreatePrinter(PRINTER_INFO_2W* info) {
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(info));
    if (!printer) return GetLastError();
    ClosePrinter(printer);
    return ERROR_SUCCESS;
}

DWORD WindowsSpooler::Open(const wchar_t* name, ACCESS_MASK access, std::unique_ptr<SpoolerPrinter>* printer) {
    printer->reset();
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
    HANDLE handle = nullptr;
    if (!OpenPrinterW(const_cast<wchar_t*>(name), &handle, &defaults)) return GetLastError();
    *printer = std::make_unique<WindowsPrinter>(handle);
    return ERROR_SUCCESS;
}

DWORD WindowsSpooler::QueryDefaultPrinter(std::wstring* name, DWORD maxChars) {
    name->clear();
    std::wstring buffer(maxChars, L'\0');
    DWORD size = maxChars;
    if (!GetDefaultPrinterW(buffer.data(), &size)) return GetLastError();
    buffer.resize(wcsnlen(buffer.c_str(), maxChars));
    *name = buffer;
    return ERROR_SUCCESS;
}

DWORD WindowsSpooler::ChangeDefaultPrinter(const wchar_t* name) { return Outcome(SetDefaultPrinterW(name)); }

}  // namespace kestrova
