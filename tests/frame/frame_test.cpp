// The dialog frame, seen from outside through the probe program built on it: its message box, the
// report of uncaught errors, the About item, pages on a tab control and a list view.
#include <gtest/gtest.h>

#include "dialog_frame.h"
#include "process.h"
#include "window_driver.h"
#include "probe_resource.h"

namespace kestrova::test {
namespace {

struct Probe {
    std::unique_ptr<DrivenProgram> program;
    HWND dialog = nullptr;
};

Probe StartProbe(const std::wstring& exe, const std::wstring& caption = L"FrameProbe") {
    Probe probe;
    probe.program = std::make_unique<DrivenProgram>(DrivenProgram::Start(exe));
    EXPECT_TRUE(probe.program->Started());
    probe.dialog = probe.program->WaitForDialog(caption);
    EXPECT_NE(probe.dialog, nullptr);
    return probe;
}

std::wstring Status(HWND dialog) { return WindowText(FindControl(dialog, IDC_STATUS)); }

bool StatusBecomes(HWND dialog, const std::wstring& text) {
    return WaitUntil([&] { return Status(dialog) == text; }, 5000);
}

// Opens a message box with a button of the probe and reads it; the box must be modal to the dialog.
MessageBoxContent OpenBox(HWND dialog, int button, HWND* box) {
    Click(FindControl(dialog, button));
    *box = WaitForPopup(dialog);
    if (!*box) return {};
    EXPECT_FALSE(IsEnabled(dialog)) << "the main dialog takes no input while the box is up";
    return ReadMessageBox(*box);
}

void Close(HWND box, HWND dialog) {
    AnswerDialog(box, IDOK);
    ASSERT_TRUE(WaitForWindowGone(box));
    EXPECT_TRUE(WaitUntil([&] { return IsEnabled(dialog); }));
}

// The caption is the file name the program was started from, whatever it was built as.
TEST(FrameMessageBox, CaptionFollowsTheProgramFileName) {
    std::wstring dir = MakeTempDir(L"frame");
    std::wstring renamed = dir + L"\\Kestrova Renamed.v2.exe";
    ASSERT_TRUE(CopyFileW(ProgramPath(L"FrameProbe").c_str(), renamed.c_str(), FALSE));
    const struct {
        std::wstring exe;
        std::wstring caption;
    } cases[] = {{ProgramPath(L"FrameProbe"), L"FrameProbe"}, {renamed, L"Kestrova Renamed.v2"}};
    for (const auto& c : cases) {
        Probe probe = StartProbe(c.exe);
        ASSERT_NE(probe.dialog, nullptr);
        HWND box = nullptr;
        MessageBoxContent content = OpenBox(probe.dialog, IDC_MESSAGE, &box);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(content.caption, c.caption);
        EXPECT_EQ(content.text, L"Enter Name!!");
        EXPECT_EQ(content.icon, BoxIcon::Warning) << BoxIconName(content.icon);
        EXPECT_EQ(content.buttons, std::vector<int>{IDOK});
        Close(box, probe.dialog);
        EXPECT_TRUE(StatusBecomes(probe.dialog, L"message closed"));
        PressKey(probe.dialog, VK_ESCAPE);
        EXPECT_TRUE(probe.program->WaitForExit());
    }
    RemoveTree(dir);
}

TEST(FrameMessageBox, ShowsTheIconTheCallerNames) {
    Probe probe = StartProbe(ProgramPath(L"FrameProbe"));
    ASSERT_NE(probe.dialog, nullptr);
    HWND box = nullptr;
    MessageBoxContent content = OpenBox(probe.dialog, IDC_INFORMATION, &box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(content.text, L"Installation - done!!");
    EXPECT_EQ(content.icon, BoxIcon::Information) << BoxIconName(content.icon);
    Close(box, probe.dialog);
}

// An error thrown out of a handler, on the main dialog or on a page: reported with the stop icon, the
// rest of the handler skipped, and the program still answers afterwards.
TEST(FrameUncaughtError, IsReportedWithTheStopIconAndTheProgramGoesOn) {
    Probe probe = StartProbe(ProgramPath(L"FrameProbe"));
    ASSERT_NE(probe.dialog, nullptr);
    const struct {
        int button;
        std::wstring text;
    } cases[] = {{IDC_THROW, L"address.csv was not found."}, {IDC_PAGE_THROW, L"book.csv was not found."}};
    for (const auto& c : cases) {
        SetText(FindControl(probe.dialog, IDC_STATUS), L"");
        HWND box = nullptr;
        MessageBoxContent content = OpenBox(probe.dialog, c.button, &box);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(content.caption, L"FrameProbe");
        EXPECT_EQ(content.text, c.text);
        EXPECT_EQ(content.icon, BoxIcon::Stop) << BoxIconName(content.icon);
        EXPECT_EQ(content.buttons, std::vector<int>{IDOK});
        Close(box, probe.dialog);
        EXPECT_TRUE(probe.program->Running());
    }
    // The throwing handler of the main dialog wrote "before" and nothing after it.
    HWND box = nullptr;
    OpenBox(probe.dialog, IDC_THROW, &box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Status(probe.dialog), L"before");
    Close(box, probe.dialog);
    // Still alive: another message comes up and the dialog still ends normally.
    OpenBox(probe.dialog, IDC_MESSAGE, &box);
    ASSERT_NE(box, nullptr);
    Close(box, probe.dialog);
    PressKey(probe.dialog, VK_ESCAPE);
    EXPECT_TRUE(probe.program->WaitForExit());
    EXPECT_EQ(probe.program->ExitCode(), 0u);
}

// What the probe reports about its system menu and icons (the menu cannot be read from outside).
std::wstring SystemMenuReport(const std::wstring& program) {
    Probe probe = StartProbe(ProgramPath(program));
    if (!probe.dialog) return {};
    Click(FindControl(probe.dialog, IDC_REPORT));
    WaitUntil([&] { return Status(probe.dialog).rfind(L"count=", 0) == 0; }, 5000);
    return Status(probe.dialog);
}

int MenuCount(const std::wstring& report) { return _wtoi(report.c_str() + 6); }
std::wstring AfterCount(const std::wstring& report) { return report.substr(report.find(L';') + 1); }

TEST(FrameMainDialog, AddsTheAboutItemAfterASeparatorAndSetsTheIcons) {
    std::wstring withAbout = SystemMenuReport(L"FrameProbe");
    EXPECT_EQ(AfterCount(withAbout), L"last=&About FrameProbe...;id=16;separator=1;big=1;small=1;drag=1") << withAbout;
    // An empty About text adds neither the item nor its separator.
    std::wstring without = SystemMenuReport(L"FrameProbeNoAbout");
    EXPECT_EQ(MenuCount(without), MenuCount(withAbout) - 2) << without;
    EXPECT_EQ(without.find(L"id=16;"), std::wstring::npos) << without;
    EXPECT_EQ(without.find(L"FrameProbe..."), std::wstring::npos) << without;
}

TEST(FrameMainDialog, AboutBoxOpensFromTheSystemMenuAndCloses) {
    Probe probe = StartProbe(ProgramPath(L"FrameProbe"));
    ASSERT_NE(probe.dialog, nullptr);
    ChooseLastSystemMenuItem(probe.dialog);
    HWND about = WaitForPopup(probe.dialog, L"About FrameProbe");
    ASSERT_NE(about, nullptr);
    EXPECT_NE(FindChildWithText(about, L"Frame & Probe, Version 1.0"), nullptr);
    Click(FindControl(about, IDOK));
    EXPECT_TRUE(WaitForWindowGone(about));
    EXPECT_TRUE(probe.program->Running());
    EXPECT_TRUE(IsEnabled(probe.dialog));
}

TEST(FrameMainDialog, MinimisedIconIsCentredRoundingTowardsZero) {
    const struct {
        int client, icon, origin;
    } cases[] = {{36, 32, 2}, {37, 32, 3}, {32, 32, 0}, {20, 32, -5}, {0, 32, -15}};
    for (const auto& c : cases) {
        POINT p = MinimisedIconOrigin(c.client, c.client, c.icon, c.icon);
        EXPECT_EQ(p.x, c.origin) << c.client;
        EXPECT_EQ(p.y, c.origin) << c.client;
    }
}

// Pages on a tab control and a list view, operated through the driver as the fax job dialog will be.
TEST(FramePages, TabsSwitchPagesAndAnswerThroughTheMessageResult) {
    Probe probe = StartProbe(ProgramPath(L"FrameProbe"));
    ASSERT_NE(probe.dialog, nullptr);
    HWND tabs = FindControl(probe.dialog, IDC_TABS);
    ASSERT_EQ(TabCount(tabs), 2);
    EXPECT_TRUE(IsVisible(FindControl(probe.dialog, IDC_LIST)));

    SelectTab(tabs, 1);
    EXPECT_TRUE(StatusBecomes(probe.dialog, L"tab 1"));
    EXPECT_EQ(CurrentTab(tabs), 1);
    HWND edit = FindControl(probe.dialog, IDC_PAGE_EDIT);
    EXPECT_TRUE(IsVisible(edit));
    EXPECT_FALSE(IsVisible(FindControl(probe.dialog, IDC_LIST)));
    SetText(edit, L"Grüße, Ünïcode");
    EXPECT_EQ(WindowText(edit), L"Grüße, Ünïcode");

    // TCN_SELCHANGING answered TRUE through DWLP_MSGRESULT keeps the current tab.
    SetChecked(FindControl(probe.dialog, IDC_LOCK_TABS), true);
    SetText(FindControl(probe.dialog, IDC_STATUS), L"");
    SelectTab(tabs, 0);
    Sleep(500);
    EXPECT_EQ(CurrentTab(tabs), 1);
    EXPECT_EQ(Status(probe.dialog), L"");
    SetChecked(FindControl(probe.dialog, IDC_LOCK_TABS), false);
    SelectTab(tabs, 0);
    EXPECT_TRUE(StatusBecomes(probe.dialog, L"tab 0"));
}

TEST(FramePages, ListViewItemsAreReadSelectedAndClicked) {
    Probe probe = StartProbe(ProgramPath(L"FrameProbe"));
    ASSERT_NE(probe.dialog, nullptr);
    HWND list = FindControl(probe.dialog, IDC_LIST);
    ASSERT_EQ(ListItemCount(list), 3);
    EXPECT_EQ(ListItemText(list, 1), L"Bob");
    EXPECT_EQ(ListItemText(list, 2, 1), L"49303");
    EXPECT_EQ(SelectedListItem(list), -1);

    SelectListItem(list, 1);
    EXPECT_TRUE(StatusBecomes(probe.dialog, L"selected 1"));
    EXPECT_EQ(SelectedListItem(list), 1);
    ClickListItem(list, 2);
    EXPECT_TRUE(StatusBecomes(probe.dialog, L"click 2")) << Status(probe.dialog);
    EXPECT_EQ(SelectedListItem(list), 2);
    DoubleClickListItem(list, 0);
    EXPECT_TRUE(StatusBecomes(probe.dialog, L"double 0")) << Status(probe.dialog);
}

}  // namespace
}  // namespace kestrova::test
