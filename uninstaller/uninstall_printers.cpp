#include "uninstall_printers.h"

#include "settings.h"

#include <memory>
#include <string_view>
#include <vector>

namespace kestrova {

bool IsFaxPrinterName(const std::wstring& name) {
    const std::wstring_view prefix(kFaxPrinterPrefix);
    return std::wstring_view(name).substr(0, prefix.size()) == prefix;
}

void DeleteFaxPrinters(Spooler& spooler) {
    std::vector<PrinterEntry> printers;
    if (spooler.ListPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, &printers) != ERROR_SUCCESS) return;
    for (const PrinterEntry& printer : printers) {
        if (IsFaxPrinterName(printer.name)) DeletePrinterByName(spooler, printer.name);
    }
}

void DeletePrinterByName(Spooler& spooler, const std::wstring& name) {
    std::unique_ptr<SpoolerPrinter> printer;
    if (spooler.Open(name.c_str(), PRINTER_ALL_ACCESS, &printer) != ERROR_SUCCESS || !printer) return;
    printer->Purge();
    printer->Delete();
    printer->Close();
}

const wchar_t* DriverEnvironmentFor(const std::wstring& isWin64Text) {
    return DecimalValue(isWin64Text) == 1 ? kX64DriverEnvironment : nullptr;
}

int DeleteFaxDriver(Spooler& spooler, const wchar_t* environment, const PauseFunction& pause) {
    int calls = 1;
    while (spooler.DeleteDriver(environment, kFaxDriverName) != ERROR_SUCCESS && calls < kDriverDeleteCalls) {
        pause(kDriverDeleteRetryPauseMs);
        ++calls;
    }
    return calls;
}

}  // namespace kestrova
