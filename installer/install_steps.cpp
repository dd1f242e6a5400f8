#include "install_steps.h"

#include <cstdio>
#include <vector>

#include "fax_number.h"
#include "settings.h"
#include "settings_values.h"
#include "text.h"

namespace kestrova {

namespace {

constexpr const wchar_t* kOemUrl = L"https://www.kestrova.com/";

std::string Narrow(const std::wstring& text) { return AnsiFromWide(text); }

}  // namespace

std::wstring OwnProgramDir() {
    std::wstring path = OwnProgramPath();
    return path.substr(0, path.rfind(L'\\') + 1);
}

bool IsWindows64() {
#ifdef _WIN64
    return true;
#else
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (!kernel) return false;
    auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
    BOOL wow64 = FALSE;
    return isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64;
#endif
}

std::optional<std::wstring> ReadInstallationDir() { return ReadSetting(setting::kInstallationDir); }

bool InstallSteps::GetDriverDirectory() {
    // The spooler takes the driver's files from the directory of the environment that the driver
    // record names, so the files go to that one. Without an environment the spooler would answer
    // for this program's own, which for the 32-bit installer on 64-bit Windows is the x86 folder.
    DriverDirectoryAnswer answer = spooler_.DriverDirectory(FaxDriverEnvironment(isWindows64_()));
    if (answer.neededBytes == 0) return false;
    char line[64];
    snprintf(line, sizeof(line), "Allocating a buffer of size %d", static_cast<int>(answer.neededBytes));
    ui_.Print(line);
    if (answer.error == ERROR_NOT_ENOUGH_MEMORY) ui_.Print("Can't get memory for new data buffer");
    if (answer.error != ERROR_SUCCESS) return false;
    state_.driverDirectory = answer.directory;
    return true;
}

void InstallSteps::CopyDriverFiles() {
    if (!GetDriverDirectory()) {
        ui_.ShowMessage(L"Failed to get Printer driver directory.", MB_ICONWARNING);
        return;
    }
    std::wstring source = state_.programDir + (isWindows64_() ? L"x64" : L"x86") + L"\\";
    const std::wstring targets[] = {state_.driverDirectory + L"\\", state_.driverDirectory + L"\\3\\"};
    // A failed copy is reported on standard output and the sequence goes on: on a reinstall the
    // spooler may hold the Unidrv core files open in "3", and a missing file makes the driver
    // registration fail with its own error code, which the person then sees.
    for (const wchar_t* name : kDriverFiles) {
        for (const auto& target : targets) {
            if (!CopyFileW((source + name).c_str(), (target + name).c_str(), FALSE)) {
                char line[64];
                snprintf(line, sizeof(line), " (error %lu)\n", GetLastError());
                ui_.Print("Failed to copy " + Narrow(source + name) + " to " + Narrow(target) + line);
            }
        }
    }
}

bool InstallSteps::InstallPrinterDriver() {
    DriverRecord driver;
    driver.name = state_.printerName;
    driver.environment = FaxDriverEnvironment(isWindows64_());
    driver.version = 3;
    driver.driverPath = L"unidrv.dll";
    driver.dataFile = L"Kestrova.GPD";
    driver.configFile = L"unidrvui.dll";
    driver.helpFile = L"unidrv.hlp";
    // Unidrv's own files first, then the fax driver's plug-in and manifest.
    driver.dependentFiles = {L"unidrvui.dll", L"unires.dll",      L"unidrv.hlp",           L"unidrv.dll",
                             L"STDNAMES.GPD", L"KestrovaImg.dll", L"Kestrova-manifest.ini"};
    driver.date.dwHighDateTime = 0x01C9ED4C;  // 15 June 2009
    driver.date.dwLowDateTime = 0x39D00000;
    driver.driverVersion = (DWORDLONG{0x00050000} << 32) | 6;  // 5.0.0.6
    driver.mfgName = L"Kestrova";
    driver.oemUrl = kOemUrl;
    driver.provider = L"Kestrova";
    DWORD error = spooler_.AddDriver(driver, APD_COPY_NEW_FILES);
    if (error == ERROR_SUCCESS) return true;
    ui_.ShowMessage(L"error code is " + std::to_wstring(error), MB_ICONWARNING);
    return false;
}

int InstallSteps::ListInstalledPrinters() {
    std::vector<PrinterEntry> printers;
    if (spooler_.ListPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, &printers) != ERROR_SUCCESS) return 0;
    char line[80];
    snprintf(line, sizeof(line), "Number of installed printers on this pc = %i \n", static_cast<int>(printers.size()));
    ui_.Print(line);
    for (const auto& p : printers) {
        bool network = (p.attributes & PRINTER_ATTRIBUTE_NETWORK) != 0;
        ui_.Print((network ? " network printer: " : " local printer: ") + Narrow(p.name) + "\n");
    }
    return static_cast<int>(printers.size());
}

long InstallSteps::AddLocalPort(const std::wstring& portName) { return spooler_.AddLocalPort(portName); }

void InstallSteps::MakeDefault(bool restoreMode, const std::wstring& remembered, const std::wstring& added) {
    spooler_.ChangeDefaultPrinter(restoreMode ? remembered : added);
}

bool InstallSteps::AddFaxPrinter() {
    const bool restoreMode = state_.installedPrinterCount > 0;
    PrinterRecord printer;
    printer.name = state_.printerName;
    printer.shareName = state_.printerName;
    printer.portName = state_.portName;
    printer.driverName = state_.printerName;
    printer.printProcessor = L"winprint";
    // The print processor's own data type, named rather than left to the spooler: a printer whose
    // record has none cannot be opened by Wine's spooler (OpenPrinterW answers 1801), so neither the
    // add's handle nor the uninstaller's deletion would reach it there.
    printer.datatype = L"RAW";
    printer.attributes = PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST;
    printer.priority = 1;

    const std::wstring remembered = restoreMode ? spooler_.DefaultPrinter() : std::wstring();

    DWORD error = spooler_.CreatePrinter(printer);
    if (error == ERROR_UNKNOWN_PORT) {
        AddLocalPort(state_.portName);
        error = spooler_.CreatePrinter(printer);
        if (error == ERROR_UNKNOWN_PORT) ui_.ShowMessage(L"Unkown PORT. Installation failed!!", 0);
    }
    if (error == ERROR_SUCCESS) {
        MakeDefault(restoreMode, remembered, printer.name);
        return true;
    }
    // A printer of this name is there already (an earlier installation): number the new one.
    for (int n = 1; error == ERROR_PRINTER_ALREADY_EXISTS; ++n) {
        wchar_t suffix[32];
        swprintf(suffix, 32, L" (Copy %d)", n);
        printer.name = state_.printerName + suffix;
        error = spooler_.CreatePrinter(printer);
        if (error == ERROR_SUCCESS) {
            MakeDefault(restoreMode, remembered, printer.name);
            return true;
        }
    }
    if (error == ERROR_UNKNOWN_PRINTER_DRIVER) {
        ui_.ShowMessage(L"Printer driver unknown.", MB_ICONERROR, L"Setup");
    }
    return false;
}

void InstallSteps::StartService() {
    std::optional<std::wstring> dir = ReadInstallationDir();
    // A directory that is not absolute, or too long for the service program path, runs nothing:
    // either would name some other program, found through the current folder or cut short.
    std::optional<std::wstring> program = dir ? ServiceProgramPath(*dir) : std::nullopt;
    if (!program) {
        ui_.ShowMessage(L"Failed to start KestrovaService!!", MB_ICONWARNING);
        return;
    }
    runner_.Run(false, *program, kServiceInstallParameters);
    std::wstring net = SystemNetPath();
    if (!net.empty()) runner_.Run(true, net, kServiceStartParameters);
}

void InstallSteps::RunInstallation() {
    CopyDriverFiles();
    if (InstallPrinterDriver() && AddFaxPrinter()) {
        ui_.ShowMessage(L"Installation - done!!", MB_ICONWARNING);
    }
    StartService();
}

bool IsAcceptedEmailAddress(const std::wstring& email) {
    return email.find(L'@') != std::wstring::npos && email.find(L'.') != std::wstring::npos;
}

bool CheckAndStoreEntries(const std::wstring& email, const std::wstring& fax, InstallerUi& ui) {
    if (email.empty()) {
        ui.ShowMessage(L"Enter email address!!", MB_ICONWARNING);
        return false;
    }
    if (!IsAcceptedEmailAddress(email)) {
        ui.ShowMessage(L"Enter valid email address!!", MB_ICONWARNING);
        return false;
    }
    if (!WriteSetting(setting::kSender, email)) {
        ui.ShowMessage(L"Failed to save email address.!!", MB_ICONWARNING);
        return false;
    }
    if (!WriteSetting(setting::kUser, email)) {
        ui.ShowMessage(L"Failed to save user.!!", MB_ICONWARNING);
        return false;
    }
    if (fax.empty()) {
        ui.ShowMessage(L"Enter fax number!!", MB_ICONWARNING);
        return false;
    }
    if (!IsValidFaxNumber(fax)) {
        ui.ShowMessage(L"Enter valid fax number.!!", MB_ICONWARNING);
        return false;
    }
    if (!WriteSetting(setting::kFax, fax)) {
        ui.ShowMessage(L"Failed to save fax.!!", MB_ICONWARNING);
        return false;
    }
    return true;
}

}  // namespace kestrova
