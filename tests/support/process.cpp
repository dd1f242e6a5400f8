#include "process.h"

#include "text.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace kestrova::test {

namespace {
// Only the program path is quoted here; args goes in unchanged, so a caller quotes its own
// arguments that contain spaces.
std::wstring CommandLine(const std::wstring& exe, const std::wstring& args) {
    std::wstring line = L"\"" + exe + L"\"";
    if (!args.empty()) line += L" " + args;
    return line;
}
}  // namespace

bool CreateTestProcess(const std::wstring& exe, std::wstring& line, bool inheritHandles, STARTUPINFOW& startup,
                       PROCESS_INFORMATION& started) {
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, inheritHandles, 0, nullptr, nullptr, &startup,
                           &started)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            SetLastError(error);
            return false;
        }
        std::fprintf(stderr, "(the test's start of %s died in the loader, error %lu: started again)\n",
                     Utf8FromWide(exe).c_str(), static_cast<unsigned long>(error));
    }
}

std::wstring BinDir() {
    // The test programs live in the same bin/ folder as the programs they test.
    const std::wstring full = OwnProgramPath();
    return full.substr(0, full.find_last_of(L"\\/"));
}

std::wstring ProgramPath(const std::wstring& name) { return BinDir() + L"\\" + name + L".exe"; }

std::wstring MakeTempDir(const std::wstring& tag) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static unsigned counter = 0;
    // The process ID keeps test programs running side by side apart, the counter the calls within
    // one program.
    std::wstring dir = std::wstring(base) + L"kestrova-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) +
                       L"-" + std::to_wstring(++counter);
    // Process IDs are reused, so a folder of this name may be left from an earlier run.
    RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// Lists subfolders as well as files, by bare name and in the order the file system gives. A
// missing folder gives an empty list.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    unique_hfind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return names;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find.get(), &data));
    return names;
}

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    unique_hfind find(FindFirstFileW((dir + L"\\*").c_str(), &data));
    if (find) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link is removed as the link; what it points to is not this folder's.
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryW(path.c_str());
                } else {
                    DeleteFileW(path.c_str());
                }
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find.get(), &data));
    }
    // The open search holds the folder; it has to be closed before the folder can be removed.
    find.reset();
    RemoveDirectoryW(dir.c_str());
}

ProcessResult RunProgram(const std::wstring& exe, const std::wstring& args, DWORD timeoutMs, size_t* peakMemory) {
    ProcessResult result;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    unique_handle readEnd, writeEnd;
    CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring line = CommandLine(exe, args);
    if (!CreateTestProcess(exe, line, true, si, pi)) {
        // Said in the output, so that a failure names why the program never ran.
        result.exitCode = static_cast<DWORD>(-1);
        result.output = "the test could not start the program (CreateProcess error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    unique_handle process(pi.hProcess), thread(pi.hThread);
    writeEnd.reset();

    std::string output;
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
    });
    // Polled rather than one long wait, so that the peak working set is seen while the program runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t peak = 0;
    for (;;) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof(counters);
        if (peakMemory && K32GetProcessMemoryInfo(process.get(), &counters, sizeof(counters))) {
            peak = std::max(peak, static_cast<size_t>(counters.PeakWorkingSetSize));
        }
        if (WaitForSingleObject(process.get(), 20) != WAIT_TIMEOUT) break;
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            TerminateProcess(process.get(), 259);
            WaitForSingleObject(process.get(), 10000);
            break;
        }
    }
    reader.join();
    GetExitCodeProcess(process.get(), &result.exitCode);
    result.output = std::move(output);
    if (peakMemory) *peakMemory = peak;
    return result;
}

unique_handle StartProgram(const std::wstring& exe, const std::wstring& args) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring line = CommandLine(exe, args);
    if (!CreateTestProcess(exe, line, false, si, pi)) {
        return unique_handle();
    }
    CloseHandle(pi.hThread);
    return unique_handle(pi.hProcess);
}

// Binary mode keeps CR LF pairs as they are. A file that cannot be opened reads as an empty
// string, so use FileExists to tell it from an empty file.
std::string ReadFileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestrova::test
