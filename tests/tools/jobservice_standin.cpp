// jobservice_standin: plays the job service's side of one fax job, for the demo and the end-to-end
// tests. It is not part of the product; the real service renders print jobs and runs as a Windows
// service. This one takes ready-made files instead.
//
//   jobservice_standin TIFF PDF [--attempts N]
//
// 1. Copies TIFF and PDF into the print folder (installation_dir\print\) under the names the mail
//    sender looks for, and sets tiff_name, pdf_name, email_tiff, save_tiff and email_pdf.
//    installation_dir and the mail settings must already be in place (regfixture load).
// 2. Starts KestrovaPopupDlg (from this program's own folder) and reads print_code.
// 3. On "1000" starts KestrovaSendEmail and reads mail_res; on "0" starts KestrovaErrorDlg and, on
//    "1000", sends again, at most N sends in all (default 3).
//
// Every step is logged to standard output. Exit code: 0 the fax was mailed, 1 the job was dropped
// or every attempt failed, 2 the job could not be prepared.
#include "handles.h"
#include "settings.h"
#include "text.h"

#include <windows.h>

#include <cstdio>
#include <string>

using namespace kestrova;

namespace {

void Log(const std::wstring& line) {
    std::printf("[job service] %s\n", Utf8FromWide(line).c_str());
    std::fflush(stdout);
}

std::wstring OwnFolder() {
    const std::wstring full = OwnProgramPath();
    return full.substr(0, full.find_last_of(L"\\/"));
}

// Starts one of the per-job programs without arguments, as the service does, and waits for it.
bool RunJobProgram(const std::wstring& name) {
    std::wstring exe = OwnFolder() + L"\\" + name + L".exe";
    std::wstring line = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    Log(L"starting " + name);
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        Log(L"cannot start " + exe + L" (error " + std::to_wstring(GetLastError()) + L")");
        return false;
    }
    unique_handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    Log(name + L" ended with exit code " + std::to_wstring(code));
    return true;
}

std::wstring Answer(const wchar_t* name) {
    auto value = ReadSetting(name);
    std::wstring shown = value ? L"\"" + *value + L"\"" : L"(absent)";
    Log(std::wstring(name) + L" = " + shown);
    return value.value_or(L"");
}

bool PrepareJob(const std::wstring& tiff, const std::wstring& pdf) {
    auto dir = ReadSetting(L"installation_dir");
    if (!dir) {
        Log(L"installation_dir is not set");
        return false;
    }
    std::wstring print = *dir + L"\\print\\";
    CreateDirectoryW(print.c_str(), nullptr);
    const std::wstring base = L"job" + std::to_wstring(GetTickCount() % 100000);
    if (!CopyFileW(tiff.c_str(), (print + base + L"1.tiff").c_str(), FALSE) ||
        !CopyFileW(pdf.c_str(), (print + base + L".pdf").c_str(), FALSE)) {
        Log(L"cannot copy the job's files into " + print + L" (error " + std::to_wstring(GetLastError()) + L")");
        return false;
    }
    Log(L"rendered job into " + print + base + L"1.tiff and " + base + L".pdf");
    for (const auto& [name, value] : {std::pair<const wchar_t*, std::wstring>{L"tiff_name", base},
                                      {L"pdf_name", base},
                                      {L"email_tiff", L"1"},
                                      {L"save_tiff", L"1"},
                                      {L"email_pdf", L"1"}}) {
        if (!WriteSetting(name, value)) {
            Log(std::wstring(L"cannot store ") + name);
            return false;
        }
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && !(argc == 5 && std::wstring(argv[3]) == L"--attempts")) {
        std::fprintf(stderr, "usage: jobservice_standin TIFF PDF [--attempts N]\n");
        return 2;
    }
    const int attempts = argc == 5 ? DecimalValue(argv[4]) : 3;
    if (!PrepareJob(argv[1], argv[2])) return 2;

    if (!RunJobProgram(L"KestrovaPopupDlg")) return 2;
    if (Answer(L"print_code") != L"1000") {
        Log(L"job cancelled by the user");
        return 1;
    }
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        Log(L"send attempt " + std::to_wstring(attempt));
        if (!RunJobProgram(L"KestrovaSendEmail")) return 2;
        if (Answer(L"mail_res") == L"1") {
            Log(L"fax mailed");
            return 0;
        }
        if (attempt == attempts) break;
        if (!RunJobProgram(L"KestrovaErrorDlg")) return 2;
        if (Answer(L"print_code") != L"1000") {
            Log(L"job dropped by the user");
            return 1;
        }
    }
    Log(L"giving up after " + std::to_wstring(attempts) + L" attempts");
    return 1;
}
