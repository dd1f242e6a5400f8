// Wine's spooler in tests: whether a driver is registered, which port a listed printer has, and
// leaving the spooler without our printers and drivers between tests (deleted as a program does,
// through an opened printer).
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "spooler.h"

namespace kestrova::test {

// The driver directory Wine's spooler gives for environment (null: the caller's own).
inline std::wstring SystemDriverDirectory(const wchar_t* environment) {
    wchar_t dir[MAX_PATH] = {};
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, const_cast<wchar_t*>(environment), 1, reinterpret_cast<BYTE*>(dir), sizeof(dir),
                               &needed);
    return dir;
}

// Whether the driver is registered for environment ("Windows x64", "Windows NT x86").
inline bool DriverRegistered(const std::wstring& name, const std::wstring& environment) {
    wchar_t* env = const_cast<wchar_t*>(environment.c_str());
    DWORD needed = 0, returned = 0;
    EnumPrinterDriversW(nullptr, env, 1, nullptr, 0, &needed, &returned);
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    if (!EnumPrinterDriversW(nullptr, env, 1, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &returned)) {
        return false;
    }
    const auto* info = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        if (name == info[i].pName) return true;
    }
    return false;
}

// Registers the driver "Kestrova Fax" for environment (empty: the caller's own) as a record only:
// Wine's spooler looks at none of its files.
inline DWORD RegisterFaxDriverRecord(Spooler& spooler, const std::wstring& environment) {
    DriverRecord driver;
    driver.name = L"Kestrova Fax";
    driver.environment = environment;
    driver.version = 3;
    driver.driverPath = L"unidrv.dll";
    driver.dataFile = L"Kestrova.GPD";
    driver.configFile = L"unidrvui.dll";
    return spooler.AddDriver(driver, 0);
}

// The printers of the local enumeration at level 2; nothing when it fails.
inline std::vector<PRINTER_INFO_2W> LocalPrinters(std::vector<ULONG_PTR>& buffer) {
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    buffer.assign(needed / sizeof(ULONG_PTR) + 1, 0);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &count))
        return {};
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    return std::vector<PRINTER_INFO_2W>(info, info + count);
}

// The port of the listed printer of that name; empty when the spooler does not list it.
inline std::wstring ListedPrinterPort(const std::wstring& name) {
    std::vector<ULONG_PTR> buffer;
    for (const auto& printer : LocalPrinters(buffer)) {
        if (name == printer.pPrinterName) return printer.pPortName ? printer.pPortName : L"";
    }
    return std::wstring();
}

inline void RemoveFaxPrintersAndDriver() {
    std::vector<ULONG_PTR> buffer;
    for (const auto& printer : LocalPrinters(buffer)) {
        if (std::wstring(printer.pPrinterName).rfind(L"Kestrova Fax", 0) != 0) continue;
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE opened = nullptr;
        if (!OpenPrinterW(printer.pPrinterName, &opened, &defaults)) continue;
        DeletePrinter(opened);
        ClosePrinter(opened);
    }
    for (const wchar_t* environment : {L"Windows x64", L"Windows NT x86"}) {
        DeletePrinterDriverW(nullptr, const_cast<wchar_t*>(environment), const_cast<wchar_t*>(L"Kestrova Fax"));
    }
}

}  // namespace kestrova::test
