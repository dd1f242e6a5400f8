/*
 * Matches printers by name prefix and deletes them through the spooler, then removes their driver
 * in a bounded retry loop; callers delete the printers first.
 */
#include "uninstall_printers.h"

#include "settings.h"

#include <string_view>
#include <vector>

namespace kestrova {

bool IsFaxPrinterName(const std::wstring& name) {
    const std::wstring_view prefix(kFaxPrinterPrefix);
    // substr clamps to the name's length, so a shorter or empty name simply compares unequal.
    return std::wstring_view(name).substr(0, prefix.size()) == prefix;
}

void DeleteFaxPrinters(Spooler& spooler) {
    std::vector<PrinterEntry> printers;
    if (spooler.ListPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, &printers) != ERROR_SUCCESS) return;
    for (const PrinterEntry& printer : printers) {
        if (IsFaxPrinterName(printer.name)) DeletePrinterByName(spooler, printer.name);
    }
}

void DeletePrinterByName(Spooler& spooler, const std::wstring& name) { spooler.PurgeAndDeletePrinter(name); }

std::wstring DriverEnvironmentFor(const std::wstring& isWin64Text) {
    return FaxDriverEnvironment(DecimalValue(isWin64Text) == 1);
}

int DeleteFaxDriver(Spooler& spooler, const std::wstring& environment, const PauseFunction& pause) {
    int calls = 1;
    // The deletion runs before the count is checked, so constant refusal means six calls and five
    // pauses, 2.5 seconds; a result of 6 may be success or failure.
    while (spooler.DeleteDriver(environment, kFaxDriverName) != ERROR_SUCCESS && calls < kDriverDeleteCalls) {
        pause(kDriverDeleteRetryPauseMs);
        ++calls;
    }
    return calls;
}

}  // namespace kestrova
