// The uninstaller's spooler steps: every "Kestrova Fax" printer, then the driver.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "spooler.h"

namespace kestrova {

// Printers whose name starts with this text (case-sensitively, at the very start) are ours: the
// printer itself and the numbered copies the installer may have made.
inline constexpr const wchar_t* kFaxPrinterPrefix = L"Kestrova Fax";
inline constexpr const wchar_t* kFaxDriverName = L"Kestrova Fax";
// The port the installer adds with the printer; the quiet mode removes it too.
inline constexpr const wchar_t* kFaxPortName = L"KestrovaPort";

// The driver deletion is tried this often in all, with this pause before each renewed try.
inline constexpr int kDriverDeleteCalls = 6;
inline constexpr DWORD kDriverDeleteRetryPauseMs = 500;

using PauseFunction = std::function<void(DWORD milliseconds)>;

bool IsFaxPrinterName(const std::wstring& name);

// Deletes every local or connected printer whose name is ours, in the order the spooler lists them.
void DeleteFaxPrinters(Spooler& spooler);

// Opens the printer with full access, drops its queued jobs and deletes it. A printer that cannot
// be opened is left alone; the outcomes of the purge and the deletion are not examined.
void DeletePrinterByName(Spooler& spooler, const std::wstring& name);

// The driver environment to name for the stored IsWin64 text: "Windows x64" when it reads as the
// number 1, otherwise none (empty: the environment of the running program).
std::wstring DriverEnvironmentFor(const std::wstring& isWin64Text);

// Deletes the driver "Kestrova Fax" for environment, trying again after a pause while the spooler
// refuses (for instance while a deleted printer still holds it). Returns the number of calls made.
int DeleteFaxDriver(Spooler& spooler, const std::wstring& environment, const PauseFunction& pause);

}  // namespace kestrova
