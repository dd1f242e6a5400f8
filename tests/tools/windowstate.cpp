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
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>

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

int Ready(const wchar_t* caption, DWORD timeoutMs) {
    HWND window = nullptr;
    const bool ready = WaitUntil(
        [&] {
            window = VisibleTopLevel(caption);
            return window && HasKeyboard(window);
        },
        timeoutMs);
    if (ready) return 0;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND foreground = GetForegroundWindow();
    if (foreground) GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &info);
    std::printf("'%s' %s; the foreground is %s, the focus %s\n", kestrova::Utf8FromWide(caption).c_str(),
                window ? "is there without the keyboard" : "is not shown", Describe(foreground).c_str(),
                Describe(info.hwndFocus).c_str());
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"ready") {
        return Ready(argv[2], argc >= 4 ? std::wcstoul(argv[3], nullptr, 10) : 60000);
    }
    const std::wstring command = argc >= 2 ? argv[1] : L"";
    if (argc == 4 && (command == L"text" || command == L"dropped")) {
        HWND window = VisibleTopLevel(argv[2]);
        HWND control = window ? FindControl(window, static_cast<int>(std::wcstol(argv[3], nullptr, 10))) : nullptr;
        if (!control) return 1;
        if (command == L"text") {
            std::printf("%s\n", kestrova::Utf8FromWide(WindowText(control)).c_str());
        } else {
            std::printf("%d\n", SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0) ? 1 : 0);
        }
        return 0;
    }
    if (argc == 2 && command == L"keys") {
        std::string held;
        for (const auto& [key, name] : {std::pair{VK_CONTROL, "Ctrl"}, {VK_SHIFT, "Shift"}, {VK_MENU, "Alt"}}) {
            if (GetAsyncKeyState(key) < 0) held += std::string(held.empty() ? "" : " ") + name;
        }
        std::printf("%s\n", held.empty() ? "none" : held.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: windowstate ready CAPTION [MS] | text CAPTION ID | dropped CAPTION ID | keys\n");
    return 2;
}
