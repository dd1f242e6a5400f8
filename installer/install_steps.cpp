#include "install_steps.h"

#include <cstdio>
#include <vector>

#include "fax_number.h"
#include "settings.h"
#include "text.h"

namespace kestrova {

namespace {

constexpr const wchar_t* kEnvironmentX64 = L"Windows x64";
constexpr const wchar_t* kOemUrl = L"https://www.kestrova.com/";

std::string Narrow(const std::wstring& text) { return AnsiFromWide(text); }

}  // namespace

std::wstring OwnProgramDir() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) break;
        path.resize(path.size() * 2);
    }
    std::wstring text(path.data());
    return text.substr(0, text.rfind(L'\\') + 1);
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

std::optional<std::wstring> ReadInstallationDir() { return ReadSetting(L"installation_dir"); }

bool InstallSteps::GetDriverDirectory() {
    // Probe with a buffer too small for any driver directory to learn the size.
    BYTE probe[10];
    DWORD needed = 0;
    DWORD error = spooler_.QueryDriverDirectory(probe, sizeof(probe), &needed);
    if (error != ERROR_SUCCESS && error != ERROR_INSUFFICIENT_BUFFER) return false;
    char line[64];
    snprintf(line, sizeof(line), "Allocating a buffer of size %d", static_cast<int>(needed));
    ui_.Print(line);
    std::vector<BYTE> buffer;
    try {
        buffer.assign(needed + sizeof(wchar_t), 0);  // room for a terminator the spooler may leave out
    } catch (const std::bad_alloc&) {
        ui_.Print("Can't get memory for new data buffer");
        return false;
    }
    if (spooler_.QueryDriverDirectory(buffer.data(), needed, &needed) != ERROR_SUCCESS) return false;
    const auto* text = reinterpret_cast<const wchar_t*>(buffer.data());
    state_.driverDirectory.assign(text, wcsnlen(text, buffer.size() / sizeof(wchar_t)));
    return true;
}

void InstallSteps::CopyDriverFiles() {
    if (!GetDriverDirectory()) {
        ui_.ShowMessage(L"Failed to get Printer driver directory.", MB_ICONWARNING);
        return;
    }
    std::wstring source = state_.programDir + (IsWindows64() ? L"x64" : L"x86") + L"\\";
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
    // Unidrv's own files first, then the fax driver's plug-in and manifest; the list ends with an
    // empty string.
    static const wchar_t kDependentFiles[] =
        L"unidrvui.dll\0unires.dll\0unidrv.hlp\0unidrv.dll\0STDNAMES.GPD\0KestrovaImg.dll\0Kestrova-manifest.ini\0";
    std::wstring environment = kEnvironmentX64;
    std::wstring empty;
    DRIVER_INFO_6W info = {};
    info.cVersion = 3;
    info.pName = state_.printerName.data();
    info.pEnvironment = IsWindows64() ? environment.data() : nullptr;
    info.pDriverPath = const_cast<wchar_t*>(L"unidrv.dll");
    info.pDataFile = const_cast<wchar_t*>(L"Kestrova.GPD");
    info.pConfigFile = const_cast<wchar_t*>(L"unidrvui.dll");
    info.pHelpFile = const_cast<wchar_t*>(L"unidrv.hlp");
    info.pDependentFiles = const_cast<wchar_t*>(kDependentFiles);
    info.ftDriverDate.dwHighDateTime = 0x01C9ED4C;  // 15 June 2009
    info.ftDriverDate.dwLowDateTime = 0x39D00000;
    info.dwlDriverVersion = (DWORDLONG{0x00050000} << 32) | 6;  // 5.0.0.6
    info.pszMfgName = const_cast<wchar_t*>(L"Kestrova");
    info.pszOEMUrl = const_cast<wchar_t*>(kOemUrl);
    info.pszHardwareID = empty.data();
    info.pszProvider = const_cast<wchar_t*>(L"Kestrova");
    DWORD error = spooler_.AddDriver(&info, APD_COPY_NEW_FILES);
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

long InstallSteps::AddLocalPort(const std::wstring& portName) {
    std::unique_ptr<SpoolerPrinter> monitor;
    if (spooler_.Open(L",XcvMonitor Local Port", SERVER_ACCESS_ADMINISTER, &monitor) != ERROR_SUCCESS) return -1;
    DWORD needed = 0;
    DWORD status = 0;
    DWORD result = monitor->Xcv(L"AddPort", reinterpret_cast<const BYTE*>(portName.c_str()),
                                static_cast<DWORD>((portName.size() + 1) * sizeof(wchar_t)), nullptr, 0, &needed,
                                &status);
    DWORD closed = monitor->Close();
    return static_cast<long>(closed != ERROR_SUCCESS ? closed : result);
}

void InstallSteps::MakeDefault(bool restoreMode, const std::wstring& remembered, const std::wstring& added) {
    spooler_.ChangeDefaultPrinter(restoreMode ? remembered.c_str() : added.c_str());
}

bool InstallSteps::AddFaxPrinter() {
    const bool restoreMode = state_.installedPrinterCount > 0;
    std::wstring printerName = state_.printerName;
    std::wstring printProcessor = L"winprint";
    PRINTER_INFO_2W info = {};
    info.pPrinterName = printerName.data();
    info.pShareName = state_.printerName.data();
    info.pPortName = state_.portName.data();
    info.pDriverName = state_.printerName.data();
    info.pPrintProcessor = printProcessor.data();
    info.Attributes = PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST;
    info.Priority = 1;

    std::wstring remembered;
    if (restoreMode) spooler_.QueryDefaultPrinter(&remembered, MAX_PATH);

    DWORD error = spooler_.CreatePrinter(&info);
    if (error == ERROR_UNKNOWN_PORT) {
        AddLocalPort(state_.portName);
        error = spooler_.CreatePrinter(&info);
        if (error == ERROR_UNKNOWN_PORT) ui_.ShowMessage(L"Unkown PORT. Installation failed!!", 0);
    }
    if (error == ERROR_SUCCESS) {
        MakeDefault(restoreMode, remembered, printerName);
        return true;
    }
    // A printer of this name is there already (an earlier installation): number the new one.
    for (int n = 1; error == ERROR_PRINTER_ALREADY_EXISTS; ++n) {
        wchar_t suffix[32];
        swprintf(suffix, 32, L" (Copy %d)", n);
        std::wstring copyName = state_.printerName + suffix;
        info.pPrinterName = copyName.data();
        error = spooler_.CreatePrinter(&info);
        if (error == ERROR_SUCCESS) {
            MakeDefault(restoreMode, remembered, copyName);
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

bool CheckAndStoreEntries(const std::wstring& email, const std::wstring& fax, InstallerUi& ui) {
    if (email.empty()) {
        ui.ShowMessage(L"Enter email address!!", MB_ICONWARNING);
        return false;
    }
    if (email.find(L'@') == std::wstring::npos || email.find(L'.') == std::wstring::npos) {
        ui.ShowMessage(L"Enter valid email address!!", MB_ICONWARNING);
        return false;
    }
    if (!WriteSetting(L"sender", email)) {
        ui.ShowMessage(L"Failed to save email address.!!", MB_ICONWARNING);
        return false;
    }
    if (!WriteSetting(L"user", email)) {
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
    if (!WriteSetting(L"fax", fax)) {
        ui.ShowMessage(L"Failed to save fax.!!", MB_ICONWARNING);
        return false;
    }
    return true;
}

}  // namespace kestrova
