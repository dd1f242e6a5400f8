// KestrovaInstall driven through its real window under Wine, with the real settings store, the
// real spooler and real programs started for the service commands.
#include <gtest/gtest.h>

#include <winspool.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>

#include "install_steps.h"
#include "process.h"
#include "registry_fixture.h"
#include "text.h"
#include "window_driver.h"
#include "wine_spooler.h"

namespace kestrova::test {
namespace {

constexpr int kEmail = 1002;
constexpr int kFax = 1003;
const std::wstring kCaption = L"Kestrova - Version";

std::string Describe(const MessageBoxContent& box) {
    return "'" + Utf8FromWide(box.text) + "' caption '" + Utf8FromWide(box.caption) + "' icon " +
           BoxIconName(box.icon);
}

class InstallDialogTest : public SettingsKeyTest {
protected:
    void SetUp() override {
        SettingsKeyTest::SetUp();
        RemoveFaxPrintersAndDriver();
    }
    void TearDown() override {
        program_.reset();
        RemoveFaxPrintersAndDriver();
        for (const auto& dir : folders_) RemoveTree(dir);
        SettingsKeyTest::TearDown();
    }

    // A set-up folder as shipped: the installer and its architecture folder with the eight
    // driver files, each holding tag and its own name.
    std::wstring MakeSetupFolder(const std::string& tag) {
        std::wstring setup = MakeTempDir(L"setup");
        folders_.push_back(setup);
        EXPECT_TRUE(CopyFileW(ProgramPath(L"KestrovaInstall").c_str(), (setup + L"\\KestrovaInstall.exe").c_str(), FALSE));
        std::wstring source = setup + L"\\x64\\";
        CreateDirectoryW(source.c_str(), nullptr);
        for (const wchar_t* name : kDriverFiles) WriteFileBytes(source + name, tag + " " + Utf8FromWide(name));
        return setup;
    }
    // An installation folder whose KestrovaService.exe logs how it was started; stored as
    // installation_dir.
    std::wstring MakeServiceFolder() {
        std::wstring service = MakeTempDir(L"service");
        folders_.push_back(service);
        EXPECT_TRUE(CopyFileW(ProgramPath(L"stub_command").c_str(), (service + L"\\KestrovaService.exe").c_str(), FALSE));
        SetOutside(L"installation_dir", service);
        return service;
    }
    // Wine is 64-bit Windows: the installer's files go to the x64 driver directory.
    static std::wstring DriverDirectory() { return SystemDriverDirectory(kEnvironmentX64); }

    std::vector<std::wstring> folders_;

    HWND Open(const std::wstring& exe = ProgramPath(L"KestrovaInstall")) {
        program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(exe));
        EXPECT_TRUE(program_->Started());
        HWND dialog = program_->WaitForDialog(kCaption);
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Types both entries, presses OK and reads the message box that answers.
    MessageBoxContent Submit(HWND dialog, const std::wstring& email, const std::wstring& fax) {
        SetText(FindControl(dialog, kEmail), email);
        SetText(FindControl(dialog, kFax), fax);
        Click(FindControl(dialog, IDOK));
        HWND box = WaitForPopup(dialog);
        EXPECT_NE(box, nullptr);
        if (!box) return {};
        MessageBoxContent content = ReadMessageBox(box);
        AnswerDialog(box);
        EXPECT_TRUE(WaitForWindowGone(box));
        return content;
    }

    // Answers every message box until the program ends; returns them in order.
    std::vector<MessageBoxContent> AnswerUntilExit(HWND dialog) {
        std::vector<MessageBoxContent> boxes;
        while (!program_->WaitForExit(100)) {
            HWND box = WaitForPopup(dialog, 500);
            if (!box) continue;
            boxes.push_back(ReadMessageBox(box));
            AnswerDialog(box);
            WaitForWindowGone(box);
            if (boxes.size() > 10) break;
        }
        return boxes;
    }

    void ExpectStored(const wchar_t* name, const std::optional<std::wstring>& text, const std::string& when) {
        auto raw = ReadRaw(name);
        if (!text) {
            EXPECT_FALSE(raw.has_value()) << Utf8FromWide(name) << " " << when;
            return;
        }
        ASSERT_TRUE(raw.has_value()) << Utf8FromWide(name) << " " << when;
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(raw->bytes, Utf16Bytes(*text)) << Utf8FromWide(name) << " " << when;
    }

    std::unique_ptr<DrivenProgram> program_;
};

TEST_F(InstallDialogTest, TemplateAsThePersonSeesIt) {
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(FindControl(dialog, 1004)), L"Please complete the required fields:");
    EXPECT_EQ(WindowText(FindControl(dialog, 1005)), L"Your email address:");
    EXPECT_EQ(WindowText(FindControl(dialog, 1006)), L"(for fax confirmations)");
    EXPECT_EQ(WindowText(FindControl(dialog, 1007)), L"Your fax number:");
    EXPECT_EQ(WindowText(FindControl(dialog, IDOK)), L"OK");
    HWND cancel = FindControl(dialog, IDCANCEL);
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(IsVisible(cancel));

    // The fax field refuses typed characters other than digits.
    HWND fax = FindControl(dialog, kFax);
    EXPECT_TRUE(GetWindowLongPtrW(fax, GWL_STYLE) & ES_NUMBER);
    for (wchar_t c : std::wstring(L"a-5 7")) PostMessageW(fax, WM_CHAR, c, 0);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(fax) == L"57"; }, 5000)) << Utf8FromWide(WindowText(fax));

    ChooseLastSystemMenuItem(dialog);
    HWND about = WaitForPopup(dialog, L"About DorvikInstall");
    ASSERT_NE(about, nullptr);
    EXPECT_NE(FindChildWithText(about, L"DorvikInstall, Version 1.0"), nullptr);
    PressKey(about, VK_ESCAPE);
    EXPECT_TRUE(WaitForWindowGone(about));
    EXPECT_TRUE(program_->Running());
}

// The checks of OK in their order, and what is stored after each refusal.
TEST_F(InstallDialogTest, EachRefusalShowsItsMessageAndKeepsWhatWasStored) {
    struct Step {
        std::wstring email, fax, message;
        std::optional<std::wstring> sender, fax_stored;
    };
    const std::vector<Step> steps = {
        {L"", L"", L"Enter email address!!", std::nullopt, std::nullopt},
        {L"nobody.example.com", L"", L"Enter valid email address!!", std::nullopt, std::nullopt},
        {L"nobody@example", L"", L"Enter valid email address!!", std::nullopt, std::nullopt},
        // The only "." stands before the "@": the address passes.
        {L"first.last@example", L"", L"Enter fax number!!", L"first.last@example", std::nullopt},
        {L"first.last@example", L"1234567890", L"Enter valid fax number.!!", L"first.last@example", std::nullopt},
        // OK again stores the new address before the number is tested once more.
        {L" other@example.com ", L"123456789012", L"Enter valid fax number.!!", L" other@example.com ", std::nullopt},
    };
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    for (const auto& step : steps) {
        std::string when = "after '" + Utf8FromWide(step.message) + "' for '" + Utf8FromWide(step.email) + "'";
        MessageBoxContent box = Submit(dialog, step.email, step.fax);
        EXPECT_EQ(box.text, step.message) << when;
        EXPECT_EQ(box.caption, L"KestrovaInstall") << when;
        EXPECT_EQ(box.icon, BoxIcon::Warning) << when;
        EXPECT_EQ(box.buttons, std::vector<int>{IDOK}) << when;
        ExpectStored(L"sender", step.sender, when);
        ExpectStored(L"user", step.sender, when);
        ExpectStored(L"fax", step.fax_stored, when);
        // The dialog stays, with both entries as typed.
        EXPECT_TRUE(program_->Running()) << when;
        EXPECT_EQ(WindowText(FindControl(dialog, kEmail)), step.email) << when;
        EXPECT_EQ(WindowText(FindControl(dialog, kFax)), step.fax) << when;
    }

    // Eleven pasted characters that are not digits pass. Without installation_dir the service
    // cannot be started; the dialog closes all the same.
    SetText(FindControl(dialog, kEmail), L"first.last@example");
    SetText(FindControl(dialog, kFax), L"abc-def-ghi");
    Click(FindControl(dialog, IDOK));
    std::vector<MessageBoxContent> boxes = AnswerUntilExit(dialog);
    ASSERT_FALSE(program_->Running());
    ExpectStored(L"fax", L"abc-def-ghi", "after eleven pasted characters");
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, L"Failed to start KestrovaService!!") << Describe(boxes.back());
    EXPECT_EQ(boxes.back().caption, L"KestrovaInstall");
    EXPECT_EQ(boxes.back().icon, BoxIcon::Warning);
}

TEST_F(InstallDialogTest, WithoutTheKeyOnlyTheAddressFailsAndNoKeyIsMade) {
    DeleteSettingsKey();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    MessageBoxContent box = Submit(dialog, L"first.last@example.com", L"12345678901");
    EXPECT_EQ(box.text, L"Failed to save email address.!!");
    EXPECT_EQ(box.icon, BoxIcon::Warning);
    EXPECT_TRUE(program_->Running());
    EXPECT_EQ(WaitForPopup(dialog, 500), nullptr);
    EXPECT_FALSE(SettingsKeyExists());
}

TEST_F(InstallDialogTest, ClosingBeforeOkStoresAndInstallsNothing) {
    std::wstring setup = MakeSetupFolder("esc");
    std::wstring service = MakeServiceFolder();
    for (bool titleBar : {false, true}) {
        std::string how = titleBar ? "title-bar close" : "Esc";
        HWND dialog = Open(setup + L"\\KestrovaInstall.exe");
        ASSERT_NE(dialog, nullptr);
        SetText(FindControl(dialog, kEmail), L"first.last@example.com");
        SetText(FindControl(dialog, kFax), L"12345678901");
        if (titleBar) {
            CloseFromTitleBar(dialog);
        } else {
            PressKey(dialog, VK_ESCAPE);
        }
        EXPECT_TRUE(program_->WaitForExit()) << how;
        for (const wchar_t* name : {L"sender", L"user", L"fax"}) ExpectStored(name, std::nullopt, "after " + how);
        EXPECT_NE(ReadFileBytes(DriverDirectory() + L"\\Kestrova.gpd"), "esc Kestrova.gpd") << how;
        EXPECT_FALSE(DriverRegistered(L"Kestrova Fax", kEnvironmentX64)) << how;
        EXPECT_FALSE(FileExists(service + L"\\stub_log.txt")) << how;
    }
}

// The program has no console: its lines reach standard output only when the starter captures it.
TEST_F(InstallDialogTest, PrinterListingGoesToCapturedOutput) {
    ProcessResult result;
    std::thread run([&] { result = RunProgram(ProgramPath(L"KestrovaInstall"), L"", 30000); });
    HWND dialog = nullptr;
    WaitUntil([&] { return (dialog = FindWindowW(L"#32770", kCaption.c_str())) != nullptr; });
    if (dialog) PressKey(dialog, VK_ESCAPE);
    run.join();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.output.rfind("Number of installed printers on this pc = ", 0), 0u) << result.output;
    // One line per printer after the header.
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()),
                  needed, &needed, &returned);
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), static_cast<long>(returned) + 1)
        << result.output;
}

// The whole sequence from a set-up folder: the driver files come from its "x64" folder (Wine is
// 64-bit Windows, for the 64-bit build and for the 32-bit one, which runs as a WOW64 process), go to
// the x64 driver directory and its "3", the driver is registered for "Windows x64", and the service
// program is started with -install before the dialog closes.
TEST_F(InstallDialogTest, CompleteRunInstallsTheDriverAndRegistersTheService) {
    std::wstring setup = MakeSetupFolder("complete");
    std::wstring installer = setup + L"\\KestrovaInstall.exe";
    std::wstring service = MakeServiceFolder();
    HWND dialog = Open(installer);
    ASSERT_NE(dialog, nullptr);
    SetText(FindControl(dialog, kEmail), L"first.last@example.com");
    SetText(FindControl(dialog, kFax), L"12345678901");
    Click(FindControl(dialog, IDOK));
    std::vector<MessageBoxContent> boxes = AnswerUntilExit(dialog);
    ASSERT_FALSE(program_->Running());
    for (const auto& box : boxes) std::cout << "message: " << Describe(box) << "\n";
    // The 64-bit installer adds its printer and says so; a WOW64 caller's AddPrinterW under Wine
    // looks for the driver in the caller's own environment, x86, and fails with 1797, "Printer
    // driver unknown.".
    ASSERT_EQ(boxes.size(), 1u);
    if (sizeof(void*) == 8) {
        EXPECT_EQ(boxes[0].text, L"Installation - done!!");
        EXPECT_EQ(boxes[0].icon, BoxIcon::Warning);
        EXPECT_EQ(ListedPrinterPort(L"Kestrova Fax"), L"KestrovaPort");
    } else {
        EXPECT_EQ(boxes[0].text, L"Printer driver unknown.");
        EXPECT_EQ(boxes[0].caption, L"Setup");
        EXPECT_EQ(boxes[0].icon, BoxIcon::Stop);
    }

    ExpectStored(L"sender", L"first.last@example.com", "after OK");
    ExpectStored(L"user", L"first.last@example.com", "after OK");
    ExpectStored(L"fax", L"12345678901", "after OK");
    for (const wchar_t* name : kDriverFiles) {
        std::string content = "complete " + Utf8FromWide(name);
        EXPECT_EQ(ReadFileBytes(DriverDirectory() + L"\\" + name), content) << Utf8FromWide(name);
        EXPECT_EQ(ReadFileBytes(DriverDirectory() + L"\\3\\" + name), content) << Utf8FromWide(name);
    }
    EXPECT_TRUE(DriverRegistered(L"Kestrova Fax", kEnvironmentX64));
    std::string log = ReadFileBytes(service + L"\\stub_log.txt");
    EXPECT_EQ(log, "start|KestrovaService.exe|\"" + Utf8FromWide(service) + "\\KestrovaService.exe\" -install\n"
                   "end|KestrovaService.exe\n");
}

}  // namespace
}  // namespace kestrova::test
