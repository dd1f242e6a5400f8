// windowdriver: the window driver as a line-by-line command tool, for scripts (scripts/screenshots)
// that want to put a program's dialogs into a state and look at them. It reads one command per line
// on standard input and answers each with one line: "ok", "error <why>" or, for "rect" and
// "workarea", "rect X Y W H" (the current window's screen rectangle, frame included, or the work
// area of its monitor).
//
//   start NAME [ARGS]     start bin\NAME.exe (a full path works too)
//   dialog [CAPTION]      wait for the program's top-level dialog; it becomes the current window
//   window CAPTION        wait for a visible top-level window with this caption from any program
//                         (one that another program started); it becomes the main and current window
//   popup [CAPTION]       wait for a dialog or message box owned by the main dialog; it becomes current
//   main                  the main dialog becomes the current window again
//   click ID | key NAME   click a button / press enter, esc, tab, space, up, down, left, right
//   text ID TEXT          set a control's text       check ID 0|1   set a check box
//   tab ID INDEX          click a tab                select ID INDEX  select a list-view item
//   combo ID INDEX        choose a drop-down list's entry
//   wait-text ID TEXT     wait (up to 2 minutes) until a control shows exactly this text
//   about                 choose the About item of the main dialog's system menu
//   close                 the title bar's close button on the current window
//   gone                  wait until the current window has closed; the main dialog becomes current
//   sleep MS | rect | workarea | end (end the program, from outside if it still runs) | exit-wait MS
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "process.h"
#include "text.h"
#include "window_driver.h"

using namespace kestrova::test;

namespace {

std::unique_ptr<DrivenProgram> g_program;
HWND g_main = nullptr;
HWND g_current = nullptr;

std::string Trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

UINT KeyCode(const std::string& name) {
    if (name == "enter") return VK_RETURN;
    if (name == "esc") return VK_ESCAPE;
    if (name == "tab") return VK_TAB;
    if (name == "space") return VK_SPACE;
    if (name == "up") return VK_UP;
    if (name == "down") return VK_DOWN;
    if (name == "left") return VK_LEFT;
    if (name == "right") return VK_RIGHT;
    return 0;
}

std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in, rest);
    rest = Trimmed(rest);
    std::wstring wideRest = kestrova::WideFromUtf8(rest);

    if (command == "start") {
        std::wstring name = wideRest, args;
        size_t space = name.find(L' ');
        if (space != std::wstring::npos) {
            args = name.substr(space + 1);
            name = name.substr(0, space);
        }
        std::wstring exe = name.find(L'\\') != std::wstring::npos ? name : ProgramPath(name);
        g_program = std::make_unique<DrivenProgram>(DrivenProgram::Start(exe, args));
        g_main = g_current = nullptr;
        return g_program->Started() ? "ok" : "error cannot start";
    }
    if (command == "window") {
        HWND found = nullptr;
        WaitUntil([&] { return (found = FindWindowW(nullptr, wideRest.c_str())) && IsWindowVisible(found); },
                  120000);
        g_main = g_current = found;
        return found ? "ok" : "error no window";
    }
    if (command == "sleep") {
        Sleep(std::stoul(rest));
        return "ok";
    }
    if (command == "gone" && !g_program) {
        bool gone = g_current && WaitForWindowGone(g_current, 60000);
        g_main = g_current = nullptr;
        return gone ? "ok" : "error window still open";
    }
    if (!g_current && !g_program) return "error no program started";
    if (command == "dialog") {
        if (!g_program) return "error no program started";
        g_main = g_current = g_program->WaitForDialog(wideRest);
        return g_main ? "ok" : "error no dialog";
    }
    if (command == "popup") {
        HWND popup = WaitForPopup(g_main, wideRest);
        if (!popup) return "error no popup";
        g_current = popup;
        return "ok";
    }
    if (command == "main") {
        g_current = g_main;
        return "ok";
    }
    if (command == "end") {
        if (!g_program) return "ok";
        g_program->Kill();
        g_program.reset();
        return "ok";
    }
    if (command == "exit-wait") {
        if (!g_program) return "error no program started";
        return g_program->WaitForExit(rest.empty() ? kWaitMs : std::stoul(rest)) ? "ok" : "error still running";
    }
    if (!g_current) return "error no current window";
    if (command == "rect" || command == "workarea") {
        RECT r;
        GetWindowRect(g_current, &r);
        if (command == "workarea") {
            MONITORINFO monitor{};
            monitor.cbSize = sizeof(monitor);
            if (!GetMonitorInfoW(MonitorFromWindow(g_current, MONITOR_DEFAULTTONEAREST), &monitor)) {
                return "error no monitor";
            }
            r = monitor.rcWork;
        }
        return "rect " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
               " " + std::to_string(r.bottom - r.top);
    }
    if (command == "key") {
        UINT vk = KeyCode(rest);
        if (!vk) return "error unknown key";
        PressKey(g_current, vk);
        return "ok";
    }
    if (command == "about") {
        ChooseLastSystemMenuItem(g_main);
        return "ok";
    }
    if (command == "gone") {
        bool gone = WaitForWindowGone(g_current);
        g_current = g_main;
        return gone ? "ok" : "error window still open";
    }
    if (command == "close") {
        CloseFromTitleBar(g_current);
        return "ok";
    }
    // Commands on a control: ID first.
    std::istringstream args(rest);
    int id = 0;
    if (!(args >> id)) return "error control id expected";
    HWND control = FindControl(g_current, id);
    if (!control) return "error no control " + std::to_string(id);
    std::string value;
    std::getline(args, value);
    value = Trimmed(value);
    if (command == "click") {
        Click(control);
    } else if (command == "text") {
        SetText(control, kestrova::WideFromUtf8(value));
    } else if (command == "check") {
        SetChecked(control, value == "1");
    } else if (command == "tab") {
        SelectTab(control, std::stoi(value));
    } else if (command == "select") {
        SelectListItem(control, std::stoi(value));
    } else if (command == "combo") {
        SelectComboItem(control, std::stoi(value));
    } else if (command == "wait-text") {
        const std::wstring wanted = kestrova::WideFromUtf8(value);
        if (!WaitUntil([&] { return WindowText(control) == wanted; }, 120000)) {
            return "error the control shows: " + kestrova::Utf8FromWide(WindowText(control));
        }
    } else {
        return "error unknown command";
    }
    return "ok";
}

}  // namespace

int wmain() {
    std::string line;
    while (std::getline(std::cin, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        std::string answer;
        try {
            answer = Run(line);
        } catch (const std::exception& e) {
            answer = std::string("error ") + e.what();
        }
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    return 0;
}
