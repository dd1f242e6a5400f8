// KestrovaPackageActions.dll: the installation package's two custom actions. They decide nothing of
// the installation themselves; the steps stay in KestrovaInstall and Uninstall, whose quiet modes
// the package runs. What a DLL gives that a program started by the package cannot: a line in the
// package's log (a program's output goes nowhere), and the installer's standard failure, 1603.
//
//   CheckEntries  (immediate, before anything is installed) the properties SENDER and FAX under
//                 the installer's own rules, and that SETTINGS names a file; a refusal is logged
//                 and ends the installation.
//   MarkUpgrade   (immediate, when an older version is found) notes in the machine's registry which
//                 product the upgrade removes, so that the removal keeps the settings and the printer
//                 even where it is not told it is part of an upgrade (Wine's removal gets only
//                 REMOVE=ALL, not UPGRADINGPRODUCTCODE).
//   ForgetUpgrade (deferred, after the installation's steps) removes that note again.
//   RunLogged     (deferred) runs the command line in CustomActionData, copies each line it writes
//                 into the log, and fails the installation when it ends with an exit code other
//                 than 0.
//   ForgetImportedSettings (rollback of the settings file's import, where the installation found
//                 no settings key of an earlier one) deletes the settings key with everything the
//                 import stored in it, as the uninstaller deletes it: an installation that failed
//                 after the import leaves no settings, and none of the file's secrets, behind.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <cwchar>
#include <string>

#include "handles.h"
#include "quiet_install.h"
#include "settings.h"
#include "text.h"
#include "uninstall_steps.h"

namespace {

using kestrova::unique_handle;

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
    DWORD length = 0;
    wchar_t none[1] = L"";
    if (MsiGetPropertyW(install, name, none, &length) != ERROR_MORE_DATA) return std::wstring();
    std::wstring value(length + 1, L'\0');
    length = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(install, name, value.data(), &length) != ERROR_SUCCESS) return std::wstring();
    value.resize(length);
    return value;
}

using unique_msihandle = kestrova::UniqueHandle<kestrova::ClosedBy<MSIHANDLE, &MsiCloseHandle>>;

// One line into the package's log. An error is also shown in a message box when the installation
// has a user interface (a double-click rather than /qn).
void LogLine(MSIHANDLE install, const std::wstring& text, bool error = false) {
    unique_msihandle record(MsiCreateRecord(0));
    if (!record) return;
    MsiRecordSetStringW(record.get(), 0, text.c_str());
    MsiProcessMessage(install, error ? INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONWARNING) : INSTALLMESSAGE_INFO,
                      record.get());
}

}  // namespace

// The note of an upgrade, in the 32-bit view like the settings: the product code being replaced.
constexpr const wchar_t* kUpgradeNoteKey = L"SOFTWARE\\KestrovaPackage";
constexpr const wchar_t* kUpgradeNoteValue = L"upgrading";

extern "C" __declspec(dllexport) UINT __stdcall MarkUpgrade(MSIHANDLE install) {
    const std::wstring older = Property(install, L"WIX_UPGRADE_DETECTED");
    if (older.empty()) return ERROR_SUCCESS;
    kestrova::unique_hkey key;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUpgradeNoteKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                     nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS) {
        status = RegSetValueExW(key.get(), kUpgradeNoteValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(older.c_str()),
                                static_cast<DWORD>((older.size() + 1) * sizeof(wchar_t)));
    }
    // Without the note, the removal still knows it from UPGRADINGPRODUCTCODE where the installer
    // passes it (Windows does); the upgrade goes on either way.
    LogLine(install, L"Kestrova Fax: upgrading " + older + (status == ERROR_SUCCESS ? L"." : L" (the note of it could not be written)."));
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall ForgetUpgrade(MSIHANDLE) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kUpgradeNoteKey, KEY_WOW64_32KEY, 0);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall ForgetImportedSettings(MSIHANDLE install) {
    kestrova::KeyPathBuffer path;
    std::wcscpy(path, kestrova::kSettingsKeyPath);
    const bool deleted = kestrova::DeleteKeyTree(HKEY_LOCAL_MACHINE, path);
    LogLine(install, deleted ? L"Kestrova Fax: the settings the file brought were removed with the installation."
                             : L"Kestrova Fax: the settings the file brought could not all be removed.");
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall CheckEntries(MSIHANDLE install) {
    try {
        std::wstring refusal = kestrova::CheckQuietEntries(Property(install, L"SENDER"), Property(install, L"FAX"));
        // A settings file is imported only after everything else is installed: one that is not
        // there would fail the installation at its very end.
        const std::wstring settings = Property(install, L"SETTINGS");
        const DWORD attributes = settings.empty() ? 0 : GetFileAttributesW(settings.c_str());
        if (refusal.empty() && !settings.empty() &&
            (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))) {
            refusal = L"The settings file \"" + settings + L"\" (SETTINGS) cannot be read.";
        }
        if (refusal.empty()) return ERROR_SUCCESS;
        LogLine(install, L"Kestrova Fax: " + refusal + L" Nothing was installed.", true);
    } catch (...) {
        LogLine(install, L"Kestrova Fax: the check of SENDER and FAX stopped on an unexpected error.");
    }
    return ERROR_INSTALL_FAILURE;
}

extern "C" __declspec(dllexport) UINT __stdcall RunLogged(MSIHANDLE install) {
    try {
        std::wstring command = Property(install, L"CustomActionData");
        LogLine(install, L"Kestrova Fax: running " + command);
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return ERROR_INSTALL_FAILURE;
        unique_handle reader(readEnd), writer(writeEnd);
        SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = writer.get();
        startup.hStdError = writer.get();
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &info)) {
            LogLine(install, L"Kestrova Fax: the program could not be started (error " + std::to_wstring(GetLastError()) + L").");
            return ERROR_INSTALL_FAILURE;
        }
        unique_handle process(info.hProcess), thread(info.hThread);
        writer.reset();
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        const auto flush = [&](bool all) {
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos || (all && !pending.empty())) {
                std::string line = end == std::string::npos ? pending : pending.substr(0, end);
                pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) LogLine(install, L"Kestrova Fax: " + kestrova::WideFromUtf8(line));
            }
        };
        // Read what is there while the program runs, and stop once it has ended: a program it
        // started may hold the pipe open far longer (a service started by it, say).
        const auto drain = [&] {
            DWORD available = 0;
            while (PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
                   ReadFile(reader.get(), buffer, sizeof(buffer) < available ? sizeof(buffer) : available, &got, nullptr) &&
                   got > 0) {
                pending.append(buffer, got);
                flush(false);
            }
        };
        while (WaitForSingleObject(process.get(), 50) == WAIT_TIMEOUT) drain();
        drain();
        flush(true);
        DWORD code = 1;
        GetExitCodeProcess(process.get(), &code);
        if (code == 0) return ERROR_SUCCESS;
        LogLine(install, L"Kestrova Fax: the program ended with exit code " + std::to_wstring(code) + L".");
    } catch (...) {
        LogLine(install, L"Kestrova Fax: the action stopped on an unexpected error.");
    }
    return ERROR_INSTALL_FAILURE;
}
