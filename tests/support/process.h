// Starting the built programs from a test, as the job service or a person would.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "handles.h"

namespace kestrova::test {

// Folder of the programs this build made (bin/ of the build tree), as a Windows path.
std::wstring BinDir();
// Full path of a built program: ProgramPath(L"KestrovaErrorDlg") -> ...\bin\KestrovaErrorDlg.exe
std::wstring ProgramPath(const std::wstring& name);
// A fresh, empty folder under the system's temporary folder, for one test's files.
std::wstring MakeTempDir(const std::wstring& tag);
void RemoveTree(const std::wstring& dir);

struct ProcessResult {
    DWORD exitCode = 0;
    std::string output;  // standard output and standard error together, as bytes
    bool timedOut = false;
};

// Runs a program to its end (or kills it after timeoutMs) and captures what it prints; with
// peakMemory, also the program's peak working set in bytes.
ProcessResult RunProgram(const std::wstring& exe, const std::wstring& args = L"", DWORD timeoutMs = 60000,
                         size_t* peakMemory = nullptr);

// CreateProcessW for a test's program, tried again (three tries in all) when the new process died
// in Wine's loader before any of the program ran (ERROR_INTERNAL_ERROR: the process ended before it
// was ready, with no status of its own), a failure of the machine's moment and not of the program;
// each retry is said on standard error. Any other failure is the caller's to report.
bool CreateTestProcess(const std::wstring& exe, std::wstring& line, bool inheritHandles, STARTUPINFOW& startup,
                       PROCESS_INFORMATION& started);

// Starts a program without waiting; the handle is the process.
unique_handle StartProgram(const std::wstring& exe, const std::wstring& args = L"");

// The names of what a folder holds (files and folders, without "." and ".."), in the system's order.
std::vector<std::wstring> FilesIn(const std::wstring& folder);

// Exact bytes of a file (empty when it cannot be read).
std::string ReadFileBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);

}  // namespace kestrova::test
