// The console the program was started from, for its command-line forms ("/test", "/signin").
#pragma once

#include <windows.h>

#include <string>

#include "handles.h"
#include "line_filter.h"
#include "text.h"

namespace kestrova {

class ConsoleOutput {
public:
    // An output handed over (a script's redirection) wins; otherwise the parent's console, if any.
    ConsoleOutput() {
        out_ = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out_ != nullptr && out_ != INVALID_HANDLE_VALUE) return;
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
        console_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
        out_ = console_.get();
    }
    // One line: the text passes the one line filter, so nothing from outside can start another.
    void Line(const std::wstring& text) {
        if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE) return;
        const std::wstring line = FilterLineText(text) + L"\r\n";
        DWORD mode = 0, written = 0;
        if (GetConsoleMode(out_, &mode)) {
            WriteConsoleW(out_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        } else {
            const std::string bytes = AnsiFromWide(line);
            WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
    }

private:
    HANDLE out_ = nullptr;
    unique_hfile console_;
};

}  // namespace kestrova
