// Plays KestrovaService.exe as a real Windows service, for the installation package's tests (not a
// deliverable; the real program comes with the fax driver's files):
//   -install   registers the service "KestrovaService" with this program (or points it here again)
//   -remove    stops and unregisters it
//   (none)     run by the service manager: reports running until it is told to stop
// Each start appends a line to kestrovaservice.log beside the program: "-install", "-remove",
// "running", "stopped". Exit code 0 on success, 1 when the service manager refuses.
#include <windows.h>

#include <string>

#include "handles.h"
#include "text.h"

namespace {

using ServiceHandle = kestrova::UniqueHandle<kestrova::ClosedBy<SC_HANDLE, &CloseServiceHandle>>;

const wchar_t* kName = L"KestrovaService";
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

std::wstring OwnPath() { return kestrova::OwnProgramPath(); }

void Log(const std::string& line) {
    std::wstring path = OwnPath();
    path = path.substr(0, path.rfind(L'\\') + 1) + L"kestrovaservice.log";
    kestrova::unique_hfile file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Report(DWORD state) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_status, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    g_status = RegisterServiceCtrlHandlerExW(kName, Control, nullptr);
    if (!g_status) return;
    kestrova::unique_handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_stop = stop.get();
    Report(SERVICE_RUNNING);
    Log("running");
    WaitForSingleObject(g_stop, INFINITE);
    Log("stopped");
    Report(SERVICE_STOPPED);
}

int Install() {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 1;
    const std::wstring command = L"\"" + OwnPath() + L"\"";
    ServiceHandle service(CreateServiceW(manager.get(), kName, L"Kestrova job service (test stand-in)", SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
        service.reset(OpenServiceW(manager.get(), kName, SERVICE_ALL_ACCESS));
        if (!service || !ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                              command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
            return 1;
    }
    if (!service) return 1;
    Log("-install");
    return 0;
}

int Remove() {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 1;
    ServiceHandle service(OpenServiceW(manager.get(), kName, SERVICE_ALL_ACCESS));
    if (!service) return 1;
    SERVICE_STATUS status = {};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    bool deleted = DeleteService(service.get());
    Log("-remove");
    return deleted ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"-install") return Install();
    if (argc == 2 && std::wstring(argv[1]) == L"-remove") return Remove();
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kName), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
