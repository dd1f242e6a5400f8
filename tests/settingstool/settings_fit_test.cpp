// The settings window on the screen this run was given (window_fits_test.sh starts one screen size
// and display scale after the other, each with a taskbar along its bottom): the window, frame
// included, with its buttons, inside the work area; the sign-in window too. KESTROVA_FIT says what
// the window must do there: "fits" (whole, no page scrolls) or "limited" (as tall as the work area;
// a page that does not fit scrolls, and every field Tab reaches is scrolled into view).
#include <gtest/gtest.h>

#include "microsoft365_example.h"
#include "process.h"
#include "registry_fixture.h"
#include "window_driver.h"

#include "../../settingstool/resource.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace kestrova::test {
namespace {

std::string Text(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

RECT RectOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

RECT WorkAreaOf(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

std::string Expected() {
    const char* fit = std::getenv("KESTROVA_FIT");
    return fit ? fit : "fits";
}

class SettingsWindowFit : public SettingsKeyTest {
protected:
    // The Microsoft 365 example, signed in as a user: every field of the sign-in page but the
    // password is in use, and "Sign in..." too.
    HWND Open() {
        for (const auto& [name, value] : Microsoft365Example(L"not-shown")) SetOutside(name.c_str(), value);
        SetOutside(L"oauth_refresh_token", L"1//0e-stored");
        SetOutside(L"csv", L"C:\\Kestrova\\addressbook.csv");
        SetOutside(L"log", L"C:\\Kestrova\\mail.log");
        program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(ProgramPath(L"KestrovaSettings")));
        return program_->WaitForDialog(L"Kestrova Fax settings");
    }
    void Close(HWND dialog) {
        PressKey(dialog, VK_ESCAPE);
        EXPECT_TRUE(program_->WaitForExit());
    }

    std::unique_ptr<DrivenProgram> program_;
};

TEST_F(SettingsWindowFit, WindowWithItsButtonsIsInsideTheWorkArea) {
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const RECT window = RectOf(dialog), work = WorkAreaOf(dialog);
    const int dpi = ScreenDpi();
    std::printf("settings window at %d DPI: %ld x %ld in a work area of %ld x %ld\n", dpi, window.right - window.left,
                window.bottom - window.top, work.right - work.left, work.bottom - work.top);
    EXPECT_TRUE(Inside(window, work)) << Text(window) << " in " << Text(work);
    // At 100 % it fits a screen of 1366 x 768 at 150 % with its taskbar, and 1920 x 1080 at 200 %.
    if (dpi == 96) {
        EXPECT_LE(window.bottom - window.top, 480);
    }
    for (int id : {IDOK, IDCANCEL, IDC_APPLY, IDC_TEST_TO, IDC_SEND_TEST, IDC_STOP_TEST, IDC_TEST_RESULT, IDC_PAGES}) {
        HWND control = FindControl(dialog, id);
        ASSERT_NE(control, nullptr) << id;
        EXPECT_TRUE(IsVisible(control)) << id;
        EXPECT_TRUE(Inside(RectOf(control), window)) << id << ": " << Text(RectOf(control)) << " in " << Text(window);
    }
    if (Expected() == "limited") {
        EXPECT_EQ(window.bottom - window.top, work.bottom - work.top);
    }
    // The test mail's result shows six lines of its font at once, whatever the page above needs.
    {
        HWND result = FindControl(dialog, IDC_TEST_RESULT);
        RECT text{};
        SendMessageW(result, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text));
        HDC dc = GetDC(result);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(result, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(result, dc);
        ASSERT_GT(metrics.tmHeight, 0);
        EXPECT_GE((text.bottom - text.top) / metrics.tmHeight, 6)
            << "the result shows " << (text.bottom - text.top) << " px of " << metrics.tmHeight << " px lines";
    }

    // Every stop of every page that Tab reaches is in view when it has the focus: the whole page
    // where the window fits, a page that scrolls where it is limited.
    HWND tab = FindControl(dialog, IDC_PAGES);
    bool anyScrolls = false;
    for (int page = 0; page < TabCount(tab); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        SelectTab(tab, page);
        ASSERT_TRUE(WaitUntil([&] { return CurrentTab(tab) == page && FocusedControl(dialog) == tab; }, 5000));
        HWND shown = nullptr;
        for (HWND child = GetWindow(tab, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (IsVisible(child)) shown = child;
        }
        ASSERT_NE(shown, nullptr);
        anyScrolls = anyScrolls || (GetWindowLongPtrW(shown, GWL_STYLE) & WS_VSCROLL);
        RECT visible;
        GetClientRect(shown, &visible);
        MapWindowPoints(shown, HWND_DESKTOP, reinterpret_cast<POINT*>(&visible), 2);
        int stops = 0;
        for (;;) {
            HWND before = FocusedControl(dialog);
            PressKey(dialog, VK_TAB);
            ASSERT_TRUE(WaitUntil([&] { return FocusedControl(dialog) != before; }, 5000));
            HWND focus = FocusedControl(dialog);
            if (!IsChild(shown, focus)) break;
            while (GetParent(focus) != shown) focus = GetParent(focus);
            ++stops;
            // Scrolling into view happens as the focus arrives.
            EXPECT_TRUE(WaitUntil([&] { return Inside(RectOf(focus), visible); }, 2000))
                << "control " << GetDlgCtrlID(focus) << ": " << Text(RectOf(focus)) << " in " << Text(visible);
        }
        EXPECT_GT(stops, 0);
    }
    EXPECT_EQ(anyScrolls, Expected() == "limited");
    Close(dialog);
}

TEST_F(SettingsWindowFit, SignInWindowIsInsideTheWorkArea) {
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Click(FindControl(dialog, IDC_SIGNIN_BUTTON));
    HWND signIn = WaitForPopup(dialog, L"Sign in as a user");
    ASSERT_NE(signIn, nullptr);
    const RECT window = RectOf(signIn), work = WorkAreaOf(signIn);
    std::printf("sign-in window at %d DPI: %ld x %ld\n", ScreenDpi(), window.right - window.left,
                window.bottom - window.top);
    EXPECT_TRUE(Inside(window, work)) << Text(window) << " in " << Text(work);
    for (int id : {IDC_SIGNIN_START, IDCANCEL, IDC_SIGNIN_STATUS}) {
        EXPECT_TRUE(Inside(RectOf(FindControl(signIn, id)), window)) << id;
    }
    PressKey(signIn, VK_ESCAPE);
    ASSERT_TRUE(WaitForWindowGone(signIn));
    Close(dialog);
}

// The fax prompt, frame included, is inside the work area once it shows: where the work area is
// lower than the window, as tall as the work area, with OK and Cancel in view.
TEST_F(SettingsWindowFit, FaxPromptIsPlacedInsideTheWorkArea) {
    program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(ProgramPath(L"KestrovaPopupDlg")));
    HWND dialog = program_->WaitForDialog(L"Kestrova Fax");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return IsVisible(dialog); }, 5000));
    const RECT window = RectOf(dialog), work = WorkAreaOf(dialog);
    std::printf("fax prompt at %d DPI: %ld x %ld at (%ld,%ld) in a work area of %ld x %ld\n", ScreenDpi(),
                window.right - window.left, window.bottom - window.top, window.left, window.top,
                work.right - work.left, work.bottom - work.top);
    EXPECT_TRUE(Inside(window, work)) << Text(window) << " in " << Text(work);
    for (int id : {IDOK, IDCANCEL}) {
        EXPECT_TRUE(Inside(RectOf(FindControl(dialog, id)), window)) << id << ": " << Text(RectOf(FindControl(dialog, id)));
    }
    PressKey(dialog, VK_ESCAPE);
    program_->WaitForExit();
}

}  // namespace
}  // namespace kestrova::test
