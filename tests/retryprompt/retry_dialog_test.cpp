// KestrovaErrorDlg driven through its real window under Wine: what the user can do to it, and what
// the job service then finds in print_code.
#include <gtest/gtest.h>

#include "process.h"
#include "registry_fixture.h"
#include "resource_reader.h"
#include "window_driver.h"

namespace kestrova::test {
namespace {

// The live window test and the template test both find the message text by this id, so a new id in
// the dialog's resources has to be entered here as well.
constexpr int kMessageId = 1000;

// A test calls Open, acts on the returned window and waits for the program to end before it reads
// print_code, because the value is written by another process and could otherwise be read too
// early.
class RetryDialogTest : public SettingsKeyTest {
protected:
    // Starts the prompt and waits for its dialog.
    HWND Open() {
        // A second Open in one test starts the new program before the assignment destroys the old
        // DrivenProgram, so a test that opens twice lets the first prompt end beforehand.
        program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(ProgramPath(L"KestrovaErrorDlg")));
        EXPECT_TRUE(program_->Started());
        HWND dialog = program_->WaitForDialog(L"KestrovaErrorDlg");
        // A fatal assertion cannot be used in a function that returns a value, so this only
        // records the failure. Each caller has to check the handle itself before using it.
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    // The assertion on the missing value leaves only this helper, not the calling test. Comparing
    // raw bytes rather than text is what tells the prompt's own write from an outside one: "1000"
    // is 8 bytes here, but 10 with a terminator.
    void ExpectPrintCode(const std::wstring& code) {
        auto raw = ReadRaw(L"print_code");
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(raw->bytes, Utf16Bytes(code));  // four characters, 8 bytes, no terminator
    }
    std::unique_ptr<DrivenProgram> program_;
};

TEST_F(RetryDialogTest, ShowsTheMessageWithTryAgainAsDefaultButtonAndFocus) {
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(FindControl(dialog, kMessageId)), L"Mail not sent!! Try again or cancel.");
    HWND tryAgain = FindControl(dialog, IDOK);
    EXPECT_EQ(WindowText(tryAgain), L"Try again");
    EXPECT_EQ(WindowText(FindControl(dialog, IDCANCEL)), L"Cancel");
    // Button types are numbers in the low bits, not separate flags, so the type is masked out and
    // compared whole.
    EXPECT_EQ(GetWindowLongPtrW(tryAgain, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    // The window can be found before it has been given the focus, so this polls for up to five
    // seconds instead of looking once.
    EXPECT_TRUE(WaitUntil([&] { return FocusedControl(dialog) == tryAgain; }, 5000));
    LONG_PTR exStyle = GetWindowLongPtrW(dialog, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
    EXPECT_TRUE(GetWindowLongPtrW(dialog, GWL_STYLE) & WS_SYSMENU);
}

// The prompt's template as the resource compiler laid it down: caption, size, styles, controls in order.
TEST(RetryDialogTemplate, IsTheTopmostPromptWithTryAgainCancelAndTheMessage) {
    auto dialog = ReadDialogTemplate(ProgramPath(L"KestrovaErrorDlg"), 102);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->caption, L"KestrovaErrorDlg");
    EXPECT_EQ(dialog->cx, 317);
    EXPECT_EQ(dialog->cy, 75);
    EXPECT_EQ(dialog->font, L"MS Shell Dlg");
    EXPECT_EQ(dialog->pointSize, 8);
    const DWORD style = WS_POPUP | WS_VISIBLE | DS_MODALFRAME | WS_CAPTION | WS_SYSMENU;
    // Compared with the whole mask, since a nonzero result would already come from one matching
    // bit; WS_CAPTION alone is made of two. Further style bits in the template are allowed.
    EXPECT_EQ(dialog->style & style, style);
    EXPECT_EQ(dialog->exStyle & (WS_EX_TOPMOST | WS_EX_APPWINDOW), static_cast<DWORD>(WS_EX_TOPMOST | WS_EX_APPWINDOW));
    // Positions and sizes are in dialog units, as the template stores them, not in pixels. The
    // mask picks the type bits out of each control's style: BS_PUSHBUTTON is 0, so only a masked
    // comparison can show it.
    const struct {
        const wchar_t* cls;
        int id;
        const wchar_t* text;
        short x, y, cx, cy;
        DWORD kind, kindMask;
    } expected[] = {
        {L"Button", IDOK, L"Try again", 103, 42, 50, 14, BS_DEFPUSHBUTTON, BS_TYPEMASK},
        {L"Button", IDCANCEL, L"Cancel", 158, 42, 50, 14, BS_PUSHBUTTON, BS_TYPEMASK},
        {L"Static", kMessageId, L"Mail not sent!! Try again or cancel.", 7, 19, 300, 8, SS_CENTER, SS_TYPEMASK},
    };
    // Fatal, because the loop below indexes the template's items by the length of the expected
    // table. The order counts too, as it is also the tab order.
    ASSERT_EQ(dialog->items.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& item = dialog->items[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(item.className, expected[i].cls);
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.text, expected[i].text);
        EXPECT_EQ(item.x, expected[i].x);
        EXPECT_EQ(item.y, expected[i].y);
        EXPECT_EQ(item.cx, expected[i].cx);
        EXPECT_EQ(item.cy, expected[i].cy);
        EXPECT_EQ(item.style & expected[i].kindMask, expected[i].kind);
    }
}

enum class Choice { EnterKey, TryAgainButton, EscKey, CancelButton, TitleBarClose };

// The code is the exact text expected in print_code afterwards. The name becomes the end of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct ChoiceCase {
    Choice choice;
    const wchar_t* code;
    const char* name;
};

void Choose(HWND dialog, Choice choice) {
    switch (choice) {
    case Choice::EnterKey: PressKey(dialog, VK_RETURN); break;
    case Choice::TryAgainButton: Click(FindControl(dialog, IDOK)); break;
    case Choice::EscKey: PressKey(dialog, VK_ESCAPE); break;
    case Choice::CancelButton: Click(FindControl(dialog, IDCANCEL)); break;
    case Choice::TitleBarClose: CloseFromTitleBar(dialog); break;
    }
}

// Joins the fixture's Open and ExpectPrintCode with a parameter, so that one test body runs for
// each way of answering.
class RetryChoiceTest : public RetryDialogTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(RetryChoiceTest, StoresTheDecisionAndEnds) {
    // Seeded with a value that neither answer stores, so a prompt that ends without writing fails
    // the check instead of passing on a leftover.
    SetOutside(L"print_code", L"0");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, GetParam().choice);
    ASSERT_TRUE(program_->WaitForExit());
    ExpectPrintCode(GetParam().code);
    EXPECT_FALSE(SettingsKeyExistsIn64BitView());
}

// Enter must act like the default button and give 1000. Esc and the title bar's close box must
// both count as Cancel and give 1001, so closing the window never asks for another try.
INSTANTIATE_TEST_SUITE_P(Choices, RetryChoiceTest,
                         ::testing::Values(ChoiceCase{Choice::EnterKey, L"1000", "Enter"},
                                           ChoiceCase{Choice::TryAgainButton, L"1000", "TryAgainButton"},
                                           ChoiceCase{Choice::EscKey, L"1001", "Esc"},
                                           ChoiceCase{Choice::CancelButton, L"1001", "CancelButton"},
                                           ChoiceCase{Choice::TitleBarClose, L"1001", "TitleBarClose"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RetryDialogTest, AboutBoxShowsNameAndVersionAndChangesNothing) {
    SetOutside(L"print_code", L"1000");
    // The outside writer stores "1000" with its terminator, 10 bytes. If the prompt stored the
    // same text again it would be 8 bytes, so comparing bytes shows even a write that leaves the
    // text unchanged.
    auto before = ReadRaw(L"print_code");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    // Closed each way a person can close it; the prompt stays and nothing is stored.
    for (UINT closeKey : {0u, static_cast<UINT>(VK_ESCAPE), static_cast<UINT>(VK_RETURN)}) {
        // The box is opened anew in each round, and the choice relies on its entry being the last
        // one in the system menu.
        ChooseLastSystemMenuItem(dialog);
        HWND about = WaitForPopup(dialog, L"About KestrovaErrorDlg");
        ASSERT_NE(about, nullptr);
        EXPECT_NE(FindChildWithText(about, L"KestrovaErrorDlg, Version 1.0"), nullptr);
        // Zero is no virtual key code, so it can stand for the close box in the list of keys.
        if (closeKey == 0) {
            CloseFromTitleBar(about);
        } else {
            PressKey(about, closeKey);
        }
        // The prompt's state is looked at only once the box is gone, since a modal box keeps its
        // owner disabled while it is open.
        ASSERT_TRUE(WaitForWindowGone(about));
        EXPECT_TRUE(program_->Running());
        EXPECT_TRUE(IsWindow(dialog));
        EXPECT_TRUE(IsEnabled(dialog));
        EXPECT_EQ(ReadRaw(L"print_code")->bytes, before->bytes);
    }
    // The prompt still takes its answer afterwards.
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
    ExpectPrintCode(L"1001");
}

TEST_F(RetryDialogTest, WithoutTheKeyEitherChoiceClosesQuietlyAndCreatesNothing) {
    for (UINT key : {static_cast<UINT>(VK_RETURN), static_cast<UINT>(VK_ESCAPE)}) {
        // Deleted in each round before the program starts, so the second key also meets a missing
        // key, even if the first round had created one.
        DeleteSettingsKey();
        HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        PressKey(dialog, key);
        // A message box would hold the program open; it must end on its own.
        ASSERT_TRUE(program_->WaitForExit()) << "key " << key;
        // Both registry views are checked, so a key created in the wrong one is noticed too.
        EXPECT_FALSE(SettingsKeyExists());
        EXPECT_FALSE(SettingsKeyExistsIn64BitView());
    }
}

TEST_F(RetryDialogTest, EndedFromOutsideStoresNothing) {
    SetOutside(L"print_code", L"1000");
    auto before = ReadRaw(L"print_code");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    // Ends the process without any answer, so a changed value could only come from a write made
    // before the user had decided.
    program_->Kill();
    ASSERT_FALSE(program_->Running());
    auto after = ReadRaw(L"print_code");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->bytes, before->bytes);  // still the outside writer's 10 bytes with terminator
}

}  // namespace
}  // namespace kestrova::test
