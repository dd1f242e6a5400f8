// windowstate: what a keyboard test waits for before and after its key presses (tests/support/
// keyboard.sh), read from the windows themselves rather than guessed from the time that passed.
//
//   windowstate ready CAPTION [MS]   wait (60 s, or MS) until the visible top-level window with
//                                    exactly this caption is the foreground window and the keyboard
//                                    focus of its thread is on it or inside it: keys typed now reach it
//   windowstate text CAPTION ID      print the text of the control ID inside that window
//   windowstate dropped CAPTION ID   print 1 when the drop-down list of the combo box ID inside that
//                                    window is open, else 0
//   windowstate keys                 print which of Ctrl, Shift and Alt the system holds down now
//                                    (for a failure's report: a key press that went missing)
//
// Exit code 0 when the window is ready (or the answer printed), 1 when it is not (with one line that
// says what has the foreground and the focus instead) or there is no such control, 2 on a usage
// error.
//
//   windowstate serve                the same questions, and those that need a memory, one per line on
//                                    standard input (the fields parted by tabs), one answer per line
//                                    ("ok [TEXT]" or "error TEXT"), so that a script asks them without
//                                    starting a program each time:
//     ready CAPTION [MS] | text CAPTION ID | dropped CAPTION ID | keys
//     focus_text                     the text of the control that has the keyboard focus of the
//                                    foreground window's thread
//     mark                           before keys are sent: remembers the program that has the
//                                    foreground and the time of the system's last input
//     settle [MS]                    after they were sent: waits (10 s, or MS) until the system has
//                                    taken new input and the marked program has dealt with all of it,
//                                    its user interface waiting for the next input (WaitForInputIdle),
//                                    or has ended
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "handles.h"
#include "text.h"
#include "window_driver.h"

using namespace kestrova::test;

namespace {

struct Search {
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    if (!IsWindowVisible(window) || WindowText(window) != search->caption) return TRUE;
    search->found = window;
    return FALSE;
}

HWND VisibleTopLevel(const wchar_t* caption) {
    Search search{caption, nullptr};
    EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The keyboard focus of window's thread, when that thread has it on window or below it.
bool HasKeyboard(HWND window) {
    if (GetForegroundWindow() != window) return false;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return false;
    return info.hwndFocus && (info.hwndFocus == window || IsChild(window, info.hwndFocus));
}

std::string Describe(HWND window) {
    if (!window) return "nothing";
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return "'" + kestrova::Utf8FromWide(WindowText(window)) + "' (" + kestrova::Utf8FromWide(name) + " " +
           std::to_string(GetDlgCtrlID(window)) + ")";
}

// Why the window is not ready, in one line: what has the foreground and the focus instead.
std::string NotReady(const wchar_t* caption, HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND foreground = GetForegroundWindow();
    if (foreground) GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &info);
    return "'" + kestrova::Utf8FromWide(caption) + "' " + (window ? "is there without the keyboard" : "is not shown") +
           "; the foreground is " + Describe(foreground) + ", the focus " + Describe(info.hwndFocus);
}

bool Ready(const wchar_t* caption, DWORD timeoutMs, std::string& why) {
    HWND window = nullptr;
    const bool ready = WaitUntil(
        [&] {
            window = VisibleTopLevel(caption);
            return window && HasKeyboard(window);
        },
        timeoutMs);
    if (!ready) why = NotReady(caption, window);
    return ready;
}

HWND Control(const wchar_t* caption, const wchar_t* id) {
    HWND window = VisibleTopLevel(caption);
    return window ? FindControl(window, static_cast<int>(std::wcstol(id, nullptr, 10))) : nullptr;
}

std::string HeldKeys() {
    std::string held;
    for (const auto& [key, name] : {std::pair{VK_CONTROL, "Ctrl"}, {VK_SHIFT, "Shift"}, {VK_MENU, "Alt"}}) {
        if (GetAsyncKeyState(key) < 0) held += std::string(held.empty() ? "" : " ") + name;
    }
    return held.empty() ? "none" : held;
}

DWORD LastInputTime() {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    GetLastInputInfo(&info);
    return info.dwTime;
}

// What "mark" remembers for "settle": the program the keys go to, and the system's last input before
// them.
struct Mark {
    kestrova::unique_handle program;
    DWORD lastInput = 0;
};

void MarkNow(Mark& mark) {
    mark.lastInput = LastInputTime();
    mark.program.reset();
    DWORD pid = 0;
    if (HWND foreground = GetForegroundWindow()) GetWindowThreadProcessId(foreground, &pid);
    if (pid) mark.program.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid));
}

// The keys have landed once the system has taken them (its last input is newer than the mark: the
// program's window system driver has read them from the X server and queued them) and the marked
// program has then gone back to waiting for input, its queue empty. Both are events the system
// reports; no time is guessed.
bool Settle(const Mark& mark, DWORD timeoutMs, std::string& why) {
    const DWORD start = GetTickCount();
    if (!WaitUntil([&] { return LastInputTime() != mark.lastInput; }, timeoutMs)) {
        why = "no key reached a program of this prefix; the foreground is " + Describe(GetForegroundWindow());
        return false;
    }
    if (!mark.program) return true;
    const DWORD spent = GetTickCount() - start;
    const DWORD left = spent < timeoutMs ? timeoutMs - spent : 0;
    const DWORD idle = WaitForInputIdle(mark.program.get(), left);
    if (idle == 0 || WaitForSingleObject(mark.program.get(), 0) == WAIT_OBJECT_0) return true;
    why = idle == WAIT_TIMEOUT ? std::string("the program did not come back to waiting for input")
                               : "WaitForInputIdle failed (" + std::to_string(GetLastError()) + ")";
    return false;
}

// A text as one line of an answer: line ends and tabs written as \r, \n and \t.
std::string OneLine(const std::wstring& text) {
    std::string line;
    for (char c : kestrova::Utf8FromWide(text)) {
        if (c == '\r') line += "\\r";
        else if (c == '\n') line += "\\n";
        else if (c == '\t') line += "\\t";
        else line += c;
    }
    return line;
}

std::string FocusText() {
    HWND foreground = GetForegroundWindow();
    if (!foreground) return {};
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &info) || !info.hwndFocus) return {};
    return OneLine(WindowText(info.hwndFocus));
}

std::vector<std::wstring> Fields(const std::string& line) {
    std::vector<std::wstring> fields;
    std::stringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(kestrova::WideFromUtf8(field));
    return fields;
}

int Serve() {
    Mark mark;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::wstring> f = Fields(line);
        const std::wstring command = f.empty() ? L"" : f[0];
        std::string answer, why;
        if (command == L"ready" && (f.size() == 2 || f.size() == 3)) {
            answer = Ready(f[1].c_str(), f.size() == 3 ? std::wcstoul(f[2].c_str(), nullptr, 10) : 60000, why)
                         ? "ok"
                         : "error " + why;
        } else if ((command == L"text" || command == L"dropped") && f.size() == 3) {
            HWND control = Control(f[1].c_str(), f[2].c_str());
            if (!control) answer = "error no such control";
            else if (command == L"text") answer = "ok " + OneLine(WindowText(control));
            else answer = SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0) ? "ok 1" : "ok 0";
        } else if (command == L"keys" && f.size() == 1) {
            answer = "ok " + HeldKeys();
        } else if (command == L"focus_text" && f.size() == 1) {
            answer = "ok " + FocusText();
        } else if (command == L"mark" && f.size() == 1) {
            MarkNow(mark);
            answer = "ok";
        } else if (command == L"settle" && f.size() <= 2) {
            answer = Settle(mark, f.size() == 2 ? std::wcstoul(f[1].c_str(), nullptr, 10) : 10000, why) ? "ok"
                                                                                                         : "error " + why;
        } else {
            answer = "error unknown command: " + line;
        }
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc >= 2 ? argv[1] : L"";
    if (argc == 2 && command == L"serve") return Serve();
    if (argc >= 3 && command == L"ready") {
        std::string why;
        if (Ready(argv[2], argc >= 4 ? std::wcstoul(argv[3], nullptr, 10) : 60000, why)) return 0;
        std::printf("%s\n", why.c_str());
        return 1;
    }
    if (argc == 4 && (command == L"text" || command == L"dropped")) {
        HWND control = Control(argv[2], argv[3]);
        if (!control) return 1;
        if (command == L"text") {
            std::printf("%s\n", kestrova::Utf8FromWide(WindowText(control)).c_str());
        } else {
            std::printf("%d\n", SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0) ? 1 : 0);
        }
        return 0;
    }
    if (argc == 2 && command == L"keys") {
        std::printf("%s\n", HeldKeys().c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: windowstate ready CAPTION [MS] | text CAPTION ID | dropped CAPTION ID | keys | serve\n");
    return 2;
}
