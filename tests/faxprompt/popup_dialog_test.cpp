// KestrovaPopupDlg driven through its real window under Wine, as the user would: what each button
// leaves in the settings store (exact bytes) and in the address book (exact bytes), and the message
// boxes with their exact texts, captions and icons.
#include "process.h"
#include "registry_fixture.h"
#include "temp_folder.h"
#include "window_driver.h"

#include <gtest/gtest.h>
#include <oleacc.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kestrova::test;

namespace {

constexpr int kTab = 1000, kName = 1001, kFaxNumber = 1002, kSaveToBook = 1003, kList = 1009, kSubject = 1010,
              kBody = 1011, kDelete = 1014, kSaveCover = 1015;
const std::wstring kDomain = L"@fax.kestrova.net";
const std::wstring kCaption = L"KestrovaPopupDlg";

class PopupDialog : public SettingsAndFolderTest {
protected:
    void TearDown() override {
        program_.reset();
        SettingsAndFolderTest::TearDown();
    }

    void UseBook(const std::string& bytes) {
        WriteFileBytes(book_, bytes);
        SetOutside(L"csv", book_);
    }
    // Starts the program and waits for its dialog.
    HWND Start() {
        program_.emplace(DrivenProgram::Start(ProgramPath(L"KestrovaPopupDlg")));
        dialog_ = program_->WaitForDialog(L"Kestrova Fax");
        EXPECT_NE(dialog_, nullptr);
        return dialog_;
    }
    HWND Control(int id) const { return FindControl(dialog_, id); }
    void Type(int id, const std::wstring& text) { SetText(Control(id), text); }
    std::wstring Text(int id) const { return WindowText(Control(id)); }
    // What the list shows, top to bottom: name and fax number of each entry.
    using Rows = std::vector<std::pair<std::wstring, std::wstring>>;
    static Rows ListRows(HWND list) {
        Rows rows;
        for (int i = 0; i < ListItemCount(list); ++i) rows.emplace_back(ListItemText(list, i), ListItemText(list, i, 1));
        return rows;
    }

    // The message box the dialog shows next: read, answered with OK, gone.
    MessageBoxContent NextMessage(HWND owner) {
        HWND box = WaitForPopup(owner, kCaption);
        if (!box) {
            ADD_FAILURE() << "no message box";
            return {};
        }
        MessageBoxContent content = ReadMessageBox(box);
        AnswerDialog(box, IDOK);
        EXPECT_TRUE(WaitForWindowGone(box));
        return content;
    }
    void ExpectWarning(const std::wstring& text) {
        MessageBoxContent box = NextMessage(dialog_);
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.caption, kCaption);
        EXPECT_STREQ(BoxIconName(box.icon), BoxIconName(BoxIcon::Warning));
        EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    }
    bool Ended() { return program_->WaitForExit(); }
    // Clicks an entry of the list; true once the name field shows `name`.
    bool Pick(HWND list, int index, const std::wstring& name) {
        ClickListItem(list, index);
        return WaitUntil([&] { return Text(kName) == name; });
    }

    static std::optional<std::wstring> Stored(const wchar_t* name) {
        auto raw = ReadRaw(name);
        if (!raw) return std::nullopt;
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
        return std::wstring(reinterpret_cast<const wchar_t*>(raw->bytes.data()), raw->bytes.size() / 2);
    }
    static void ExpectStoredExactly(const wchar_t* name, const std::wstring& text) {
        auto raw = ReadRaw(name);
        ASSERT_TRUE(raw.has_value()) << "missing " << testing::PrintToString(std::wstring(name));
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(raw->bytes, Utf16Bytes(text)) << testing::PrintToString(std::wstring(name));
    }

    const std::wstring book_ = dir_ + L"\\book.csv";
    std::optional<DrivenProgram> program_;
    HWND dialog_ = nullptr;
};

TEST_F(PopupDialog, OkChecksNameThenNumberAndStoresNothingUntilTheyPass) {
    UseBook("Ann,12345678901\r\n");
    struct Case {
        bool saveToBook;
        std::wstring name, number, message;
    } cases[] = {
        {true, L"", L"", L"Enter Name!!"},
        {true, L"", L"12345678901", L"Enter Name!!"},
        {true, L"Ann", L"", L"Enter Fax Number!!"},
        {false, L"", L"", L"Enter Fax Number!!"},
        {false, L"Ann", L"1234567890", L"Enter valid Fax Number!!"},
        {false, L"Ann", L"+12345678901", L"Enter valid Fax Number!!"},
        {false, L"Ann", L" 12345678901", L"Enter valid Fax Number!!"},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.number));
        SetChecked(Control(kSaveToBook), c.saveToBook);
        Type(kName, c.name);
        Type(kFaxNumber, c.number);
        Click(Control(IDOK));
        ExpectWarning(c.message);
        EXPECT_TRUE(program_->Running());
        EXPECT_EQ(Text(kName), c.name);
        EXPECT_EQ(Text(kFaxNumber), c.number);
        EXPECT_EQ(IsChecked(Control(kSaveToBook)), c.saveToBook);
    }
    EXPECT_FALSE(ReadRaw(L"print_code").has_value());
    EXPECT_FALSE(ReadRaw(L"recipient").has_value());
    EXPECT_EQ(ReadFileBytes(book_), "Ann,12345678901\r\n");
}

TEST_F(PopupDialog, OkStoresTheJobWithTheNumberAsTyped) {
    const std::string book = "Ann,12345678901\r\n";
    struct Case {
        std::wstring number;
    } cases[] = {{L"           "}, {L"+1234567890"}, {L"12345abcde "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.number));
        UseBook(book);
        Start();
        Type(kFaxNumber, c.number);  // no name: the box is not checked
        Type(kSubject, L"Invoice\r\n2026");
        Type(kBody, L"Dear Sir,\r\n\r\nplease find attached.");
        Click(Control(IDOK));
        ASSERT_TRUE(Ended());
        ExpectStoredExactly(L"recipient", c.number + kDomain);
        ExpectStoredExactly(L"subject", L"Invoice\r\n2026");
        ExpectStoredExactly(L"text", L"Dear Sir,\r\n\r\nplease find attached.");
        ExpectStoredExactly(L"print_code", L"1000");
        EXPECT_EQ(ReadRaw(L"print_code")->bytes.size(), 8u);
        EXPECT_EQ(ReadFileBytes(book_), book);
        DeleteValue(L"print_code");
    }
}

TEST_F(PopupDialog, OkWithSaveToAddressBookAddsTheEntryUnlessItsNumberIsThere) {
    UseBook("Ann,12345678901");
    // One after the other, each on the book the one before left.
    const struct Case {
        const char* what;
        std::wstring name, number;
        std::string book;  // after OK
    } cases[] = {
        {"a new number: added, quoted where the name needs it", L"Smith, John", L"22222222222",
         "Ann,12345678901\r\n\"Smith, John\",22222222222\r\n"},
        {"the same number under another name: the book stays byte for byte, the job still goes ahead", L"Other",
         L"12345678901", "Ann,12345678901\r\n\"Smith, John\",22222222222\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteValue(L"print_code");
        Start();
        SetChecked(Control(kSaveToBook), true);
        Type(kName, c.name);
        Type(kFaxNumber, c.number);
        Click(Control(IDOK));
        ASSERT_TRUE(Ended());
        EXPECT_EQ(ReadFileBytes(book_), c.book);
        ExpectStoredExactly(L"recipient", c.number + kDomain);
        ExpectStoredExactly(L"print_code", L"1000");
    }
}

TEST_F(PopupDialog, EveryWayOfCancellingStoresOnly1001) {
    const std::string book = "Ann,12345678901\r\n";
    enum class How { button, escape, titleBar };
    for (How how : {How::button, How::escape, How::titleBar}) {
        SCOPED_TRACE(static_cast<int>(how));
        UseBook(book);
        SetOutside(L"recipient", L"earlier@fax");
        SetOutside(L"subject", L"earlier subject");
        SetOutside(L"text", L"earlier text");
        DeleteValue(L"print_code");
        const auto recipient = ReadRaw(L"recipient")->bytes, subject = ReadRaw(L"subject")->bytes,
                   text = ReadRaw(L"text")->bytes;
        Start();
        Type(kName, L"Bob");
        Type(kFaxNumber, L"22222222222");
        Type(kSubject, L"typed, never stored");
        if (how == How::escape) {
            // Esc with the focus on a control of the dialog itself: the OK button has it at start.
            ASSERT_TRUE(WaitUntil([&] { return FocusedControl(dialog_) == Control(IDOK); }));
            PressKey(dialog_, VK_ESCAPE);
        } else {
            SetChecked(Control(kSaveToBook), true);
        }
        if (how == How::button) Click(Control(IDCANCEL));
        if (how == How::titleBar) CloseFromTitleBar(dialog_);
        ASSERT_TRUE(Ended());
        ExpectStoredExactly(L"print_code", L"1001");
        EXPECT_EQ(ReadRaw(L"recipient")->bytes, recipient);
        EXPECT_EQ(ReadRaw(L"subject")->bytes, subject);
        EXPECT_EQ(ReadRaw(L"text")->bytes, text);
        EXPECT_EQ(ReadFileBytes(book_), book);
    }
}

TEST_F(PopupDialog, ListShowsTheBookLastLineFirstAndAClickFillsBothFields) {
    UseBook("Ann,11111111111\r\nSolo\r\nCid,33333333333\r\n");
    Start();
    HWND list = Control(kList);
    EXPECT_EQ(ListRows(list), (Rows{{L"Cid", L"33333333333"}, {L"Solo", L""}, {L"Ann", L"11111111111"}}));
    EXPECT_EQ(SelectedListItem(list), -1);

    SetChecked(Control(kSaveToBook), true);
    ClickListItem(list, 2);
    ASSERT_TRUE(WaitUntil([&] { return Text(kFaxNumber) == L"11111111111"; }));
    EXPECT_EQ(Text(kName), L"Ann");
    ASSERT_TRUE(Pick(list, 1, L"Solo"));  // no fax number: the field is emptied
    EXPECT_EQ(Text(kFaxNumber), L"");
    EXPECT_TRUE(IsChecked(Control(kSaveToBook)));
    EXPECT_FALSE(ReadRaw(L"print_code").has_value());
}

TEST_F(PopupDialog, TypingAFirstLetterInTheListPicksTheNextEntryOfThatName) {
    UseBook("Ann,11111111111\r\nBob,22222222222\r\nAbe,33333333333\r\n");
    Start();
    HWND list = Control(kList);
    ASSERT_TRUE(Pick(list, 1, L"Bob"));
    PressKey(dialog_, 'A');
    ASSERT_TRUE(WaitUntil([&] { return SelectedListItem(list) == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return Text(kName) == L"Ann"; }));
    EXPECT_EQ(Text(kFaxNumber), L"11111111111");
}

TEST_F(PopupDialog, DeleteRemovesEveryEntryOfTheNumberAndThenNeedsANewPick) {
    UseBook("Ann,11111111111\r\nBob,22222222222\r\nAnnie,11111111111\r\n");
    Start();
    HWND list = Control(kList);
    Click(Control(kDelete));  // nothing picked yet
    ExpectWarning(L"Please select a address!!");
    EXPECT_EQ(ReadFileBytes(book_), "Ann,11111111111\r\nBob,22222222222\r\nAnnie,11111111111\r\n");

    ASSERT_TRUE(Pick(list, 2, L"Ann"));
    Click(Control(kDelete));
    ASSERT_TRUE(WaitUntil([&] { return ListItemCount(list) == 1; }));
    EXPECT_EQ(ListItemText(list, 0), L"Bob");
    EXPECT_EQ(ReadFileBytes(book_), "Bob,22222222222\r\n");
    EXPECT_EQ(Text(kName), L"Ann");  // the fields keep the deleted entry
    EXPECT_EQ(Text(kFaxNumber), L"11111111111");

    Click(Control(kDelete));
    ExpectWarning(L"Please select a address!!");
    EXPECT_EQ(ReadFileBytes(book_), "Bob,22222222222\r\n");

    // Another program adds to the book meanwhile: the list shows the book as it is after the Delete.
    WriteFileBytes(book_, "Bob,22222222222\r\nDan,44444444444");
    ASSERT_TRUE(Pick(list, 0, L"Bob"));
    Click(Control(kDelete));
    ASSERT_TRUE(WaitUntil([&] { return ListItemCount(list) == 1 && ListItemText(list, 0) == L"Dan"; }));
    EXPECT_EQ(ListItemText(list, 0, 1), L"44444444444");
    EXPECT_EQ(ReadFileBytes(book_), "Dan,44444444444\r\n");

    // OK right afterwards uses what the fields still hold.
    Click(Control(IDOK));
    ASSERT_TRUE(Ended());
    ExpectStoredExactly(L"recipient", L"22222222222" + kDomain);
}

TEST_F(PopupDialog, BookWithCrOnlyLineEndsShowsEveryEntryAndDeleteKeepsTheOthers) {
    UseBook("Alice,11111111111\rBob,22222222222\rDave,44444444444\r");
    Start();
    HWND list = Control(kList);
    EXPECT_EQ(ListRows(list), (Rows{{L"Dave", L"44444444444"}, {L"Bob", L"22222222222"}, {L"Alice", L"11111111111"}}));
    ASSERT_TRUE(Pick(list, 2, L"Alice"));
    Click(Control(kDelete));
    ASSERT_TRUE(WaitUntil([&] { return ListItemCount(list) == 2; }));
    EXPECT_EQ(ReadFileBytes(book_), "Bob,22222222222\r\nDave,44444444444\r\n");
}

TEST_F(PopupDialog, RowThatCannotBeKeptRefusesTheSaveNamingItsLineAndTheBookStays) {
    const std::string book = "Alice,11111111111\r\n\"Dave,44444444444";  // the quote is never closed
    UseBook(book);
    Start();
    SetChecked(Control(kSaveToBook), true);
    Type(kName, L"Carol");
    Type(kFaxNumber, L"33333333333");
    Click(Control(IDOK));
    MessageBoxContent box = NextMessage(dialog_);
    EXPECT_EQ(box.text, L"Line 2 of " + book_ +
                            L" cannot be read back as it is written, so the address book was not changed.");
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_STREQ(BoxIconName(box.icon), BoxIconName(BoxIcon::Stop));
    EXPECT_TRUE(program_->Running());
    EXPECT_EQ(ReadFileBytes(book_), book);
    EXPECT_FALSE(ReadRaw(L"print_code").has_value());
}

// Picking an entry takes the texts from the page's own entries, so the page's share of the time
// grows with the entry's length alone; the rest is the edit control's. The times are printed, not
// checked: scripts/bench book holds the goal. The numbers are letters with a digit at each end:
// Wine's edit control takes time in the square of the length for a long run of digits (its
// bidirectional pass), which would measure Wine rather than this program.
TEST_F(PopupDialog, PickingAnEntryWithALongFaxNumberFillsTheFieldWhole) {
    for (size_t length : {size_t{1000}, size_t{100 * 1000}, size_t{1000 * 1000}}) {
        SCOPED_TRACE(length);
        std::string number(length, 'x');
        number.front() = '1';
        number.back() = '9';
        UseBook("Short,11111111111\r\nLong," + number + "\r\n");
        Start();
        HWND list = Control(kList);
        HWND field = Control(kFaxNumber);
        ASSERT_EQ(ListItemCount(list), 2);
        const auto start = std::chrono::steady_clock::now();
        ClickListItem(list, 0);
        const auto filled = [&] { return SendMessageW(field, WM_GETTEXTLENGTH, 0, 0) == static_cast<LRESULT>(length); };
        ASSERT_TRUE(WaitUntil(filled, 120000));
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("picking an entry with a fax number of %zu characters: %.0f ms\n", length, ms);
        EXPECT_EQ(Text(kFaxNumber), std::wstring(number.begin(), number.end()));
        EXPECT_EQ(Text(kName), L"Long");
        Click(Control(IDCANCEL));
        ASSERT_TRUE(Ended());
    }
}

TEST_F(PopupDialog, MissingBookIsReportedWithTheStopIconAndTheDialogStaysUsable) {
    const std::wstring missing = dir_ + L"\\missing.csv";
    SetOutside(L"csv", missing);
    SetOutside(L"subject", L"kept subject");
    program_.emplace(DrivenProgram::Start(ProgramPath(L"KestrovaPopupDlg")));
    HWND box = program_->WaitForDialog(kCaption);
    ASSERT_NE(box, nullptr);
    MessageBoxContent content = ReadMessageBox(box);
    EXPECT_EQ(content.text, missing + L" was not found.");
    EXPECT_STREQ(BoxIconName(content.icon), BoxIconName(BoxIcon::Stop));
    EXPECT_EQ(content.buttons, std::vector<int>{IDOK});
    AnswerDialog(box, IDOK);
    dialog_ = program_->WaitForDialog(L"Kestrova Fax");
    ASSERT_NE(dialog_, nullptr);
    EXPECT_EQ(ListItemCount(Control(kList)), 0);
    EXPECT_EQ(Text(kSubject), L"kept subject");

    // Saving to the missing book fails the same way and stores nothing; the dialog stays open.
    SetChecked(Control(kSaveToBook), true);
    Type(kName, L"Ann");
    Type(kFaxNumber, L"11111111111");
    Click(Control(IDOK));
    content = NextMessage(dialog_);
    EXPECT_EQ(content.text, missing + L" was not found.");
    EXPECT_STREQ(BoxIconName(content.icon), BoxIconName(BoxIcon::Stop));
    EXPECT_TRUE(program_->Running());
    EXPECT_FALSE(ReadRaw(L"print_code").has_value());
    EXPECT_FALSE(FileExists(missing));

    // Without the box the book plays no part and the job goes ahead.
    SetChecked(Control(kSaveToBook), false);
    Click(Control(IDOK));
    ASSERT_TRUE(Ended());
    ExpectStoredExactly(L"print_code", L"1000");
    ExpectStoredExactly(L"subject", L"kept subject");
}

// csv naming a device, a pipe or a folder: the dialog does not wait on it. The file-error box comes
// at once, the list stays empty, and the job can still be sent to a typed number.
TEST_F(PopupDialog, BookThatIsNoFileIsReportedAtOnceAndTheJobGoesAhead) {
    const std::wstring pipeName = L"\\\\.\\pipe\\kestrova-popup-" + std::to_wstring(GetCurrentProcessId());
    kestrova::unique_hfile pipe(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                                 PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr));
    ASSERT_TRUE(pipe);
    for (const std::wstring& csv : {std::wstring(L"COM1"), std::wstring(L"AUX"), std::wstring(L"NUL"), pipeName, dir_}) {
        SCOPED_TRACE(testing::PrintToString(csv));
        DeleteValue(L"print_code");
        SetOutside(L"csv", csv);
        program_.emplace(DrivenProgram::Start(ProgramPath(L"KestrovaPopupDlg")));
        HWND box = program_->WaitForDialog(kCaption);
        ASSERT_NE(box, nullptr) << "no file-error box";
        MessageBoxContent content = ReadMessageBox(box);
        // A machine without a serial port cannot open COM1 at all, and says why.
        if (csv != L"COM1" || content.text.rfind(L"Access to ", 0) == 0) {
            EXPECT_EQ(content.text, L"Access to " + csv + L" was denied.");
        }
        EXPECT_STREQ(BoxIconName(content.icon), BoxIconName(BoxIcon::Stop));
        AnswerDialog(box, IDOK);
        dialog_ = program_->WaitForDialog(L"Kestrova Fax");
        ASSERT_NE(dialog_, nullptr);
        EXPECT_EQ(ListItemCount(Control(kList)), 0);

        Type(kFaxNumber, L"12345678901");
        Click(Control(IDOK));
        ASSERT_TRUE(Ended());
        ExpectStoredExactly(L"print_code", L"1000");
        ExpectStoredExactly(L"recipient", L"12345678901" + kDomain);
    }
}

TEST_F(PopupDialog, SwitchingPagesKeepsWhatWasTyped) {
    UseBook("");
    Start();
    HWND tab = Control(kTab);
    ASSERT_EQ(TabCount(tab), 2);
    HWND general = GetParent(Control(kName)), cover = GetParent(Control(kSubject));
    EXPECT_TRUE(IsVisible(general));
    EXPECT_FALSE(IsVisible(cover));
    // Both pages fit their place whole: neither needs a scroll bar.
    for (HWND page : {general, cover}) EXPECT_FALSE(GetWindowLongPtrW(page, GWL_STYLE) & WS_VSCROLL);
    Type(kName, L"Ann");
    Type(kFaxNumber, L"11111111111");
    SelectTab(tab, 1);
    ASSERT_TRUE(WaitUntil([&] { return IsVisible(cover) && !IsVisible(general); }));
    Type(kSubject, L"Subject typed");
    Type(kBody, L"Body typed");
    SelectTab(tab, 0);
    ASSERT_TRUE(WaitUntil([&] { return IsVisible(general) && !IsVisible(cover); }));
    EXPECT_EQ(Text(kName), L"Ann");
    EXPECT_EQ(Text(kFaxNumber), L"11111111111");
    EXPECT_EQ(Text(kSubject), L"Subject typed");
    EXPECT_EQ(Text(kBody), L"Body typed");
}

TEST_F(PopupDialog, SavedCoverSurvivesCancelAndOpensTheNextJob) {
    UseBook("");
    Start();
    SelectTab(Control(kTab), 1);
    Type(kSubject, L"Line one\r\nLine two");
    Type(kBody, L"Saved body");
    Click(Control(kSaveCover));
    ASSERT_TRUE(WaitUntil([] { return ReadRaw(L"text").has_value(); }));
    ExpectStoredExactly(L"subject", L"Line one\r\nLine two");
    ExpectStoredExactly(L"text", L"Saved body");
    EXPECT_FALSE(ReadRaw(L"print_code").has_value());
    Click(Control(IDCANCEL));
    ASSERT_TRUE(Ended());
    ExpectStoredExactly(L"print_code", L"1001");
    EXPECT_FALSE(ReadRaw(L"recipient").has_value());

    Start();
    EXPECT_EQ(Text(kSubject), L"Line one\r\nLine two");
    EXPECT_EQ(Text(kBody), L"Saved body");
    // Empty texts are saved as empty values, and the next job then starts empty.
    Type(kSubject, L"");
    Type(kBody, L"");
    Click(Control(kSaveCover));
    ASSERT_TRUE(WaitUntil([] { return ReadRaw(L"text")->bytes.empty(); }));
    ExpectStoredExactly(L"subject", L"");
    Click(Control(IDCANCEL));
    ASSERT_TRUE(Ended());
}

// Screen readers know a field by the static text right before it in the window order; the
// system's accessibility layer (here Wine's oleacc, in this test's own process) names it so. The list
// view is not named from its label by Wine's oleacc: its label is checked to come right before it.
TEST_F(PopupDialog, EachFieldIsKnownByTheLabelRightBeforeIt) {
    UseBook("");
    Start();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Loaded when needed, so that the test program imports only what every program may.
    HMODULE oleacc = LoadLibraryW(L"oleacc.dll");
    ASSERT_NE(oleacc, nullptr);
    using ObjectFromWindow = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
    const auto accessibleObjectFromWindow = reinterpret_cast<ObjectFromWindow>(
        reinterpret_cast<void*>(GetProcAddress(oleacc, "AccessibleObjectFromWindow")));
    ASSERT_NE(accessibleObjectFromWindow, nullptr);
    const std::pair<int, std::wstring> fields[] = {{kName, L"Destination Name:"},
                                                   {kFaxNumber, L"Destination Fax Number:"},
                                                   {kSubject, L"Subject :"},
                                                   {kBody, L"Body :"},
                                                   {kList, L"Address Book:"}};
    for (const auto& [id, label] : fields) {
        HWND field = Control(id);
        EXPECT_EQ(WindowText(GetWindow(field, GW_HWNDPREV)), label) << id;
        if (id == kList) continue;
        IAccessible* accessible = nullptr;
        ASSERT_EQ(accessibleObjectFromWindow(field, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                             reinterpret_cast<void**>(&accessible)),
                  S_OK)
            << id;
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        EXPECT_EQ(accessible->get_accName(self, &name), S_OK) << id;
        EXPECT_EQ(std::wstring(name ? name : L""), label) << id;
        SysFreeString(name);
        accessible->Release();
    }
    FreeLibrary(oleacc);
    CoUninitialize();
}

}  // namespace
