// A whole fax job as the job service runs it: the stand-in service starts the fax job prompt, the
// mail sender and, after a failed send, the retry prompt; a person answers the dialogs; a real SMTP
// server receives the mail.
#include "loopback_smtp.h"
#include "process.h"
#include "registry_fixture.h"
#include "temp_folder.h"
#include "settings.h"
#include "window_driver.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Checks a confirmed, a failed-then-retried and a cancelled fax job from the start of the service
// to its exit. The fixture writes two documents and the mail settings, then each test starts the
// service on those files and answers its dialogs through their window captions. The outcome is
// read back from three places: the service's exit code, the settings values the job leaves, and
// the mails the SMTP server holds. Settings have to be in place before the step that uses them, so
// the retry test changes the port before the start and again before it answers the prompt.
constexpr int kOk = 1, kName = 1001, kFaxNumber = 1002, kSubject = 1010, kBody = 1011;
constexpr int kTab = 1000;

// Finds a top-level window of any process by its caption, as a person sees it appear.
HWND WaitForWindow(const wchar_t* caption, DWORD timeoutMs = 30000) {
    // Each poll overwrites this handle, so the caller gets the result of the last search, which is
    // null when no window bears the caption.
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindWindowW(nullptr, caption)) != nullptr && IsWindowVisible(found); },
              timeoutMs);
    return found;
}

// Holds the documents and settings shared by the tests; without the SMTP server every test here is
// skipped.
class FaxJob : public SettingsAndFolderTest {
protected:
    void SetUp() override {
        const LoopbackSmtp& server = LoopbackSmtp::Get();
        // The skip returns from SetUp before any file or setting is written, and the test body
        // does not run.
        if (server.dir.empty()) GTEST_SKIP() << "run through smtp_with_server.sh";
        SettingsAndFolderTest::SetUp();
        // Mails from an earlier test would break the checks for exactly one mail or none.
        server.Forget();
        // The explicit length 6 keeps the NUL at the head of the tail. The lone dot between line
        // ends is what closes a message in SMTP, so an attachment sent unencoded would be cut
        // there.
        tiff_ = "II*\0" + std::string(20000, '\x5A') + std::string("\0\r\n.\r\n", 6);
        pdf_ = "%PDF-1.4\n" + std::string(3000, '\xFF') + "\n%%EOF\n";
        WriteFileBytes(dir_ + L"\\pages.tiff", tiff_);
        WriteFileBytes(dir_ + L"\\pages.pdf", pdf_);
        WriteFileBytes(dir_ + L"\\book.csv", "Alice,01234567890\r\nBob,09876543210\r\n");
        // What the installation's set-up leaves in place.
        const std::pair<const wchar_t*, std::wstring> values[] = {
            {L"installation_dir", dir_},
            {L"csv", dir_ + L"\\book.csv"},
            {L"sender", server.user},
            {L"user", server.user},
            {L"password", server.password},
            {L"auth", L"1"},
            {L"server_address", L"localhost"},
            {L"port", server.Port(L"starttls")},
            {L"SSL_starttls", L"1"},
            {L"log", dir_ + L"\\mail.log"},
            {L"ssl_ca_file", server.dir + L"\\ca.pem"},
        };
        for (const auto& [name, value] : values) SetOutside(name, value);
    }

    DrivenProgram StartJob() {
        auto service = DrivenProgram::Start(ProgramPath(L"jobservice_standin"),
                                            L"\"" + dir_ + L"\\pages.tiff\" \"" + dir_ + L"\\pages.pdf\"");
        // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(service.Started());
        return service;
    }

    // Fills the fax job dialog as a person would and presses OK.
    void AnswerFaxPrompt(const std::wstring& faxNumber) {
        HWND dialog = WaitForWindow(L"Kestrova Fax");
        // A failed ASSERT leaves only this helper; the calling test goes on to its next step.
        ASSERT_NE(dialog, nullptr) << "the fax job dialog did not appear";
        SetText(FindControl(dialog, kName), L"Carol");
        SetText(FindControl(dialog, kFaxNumber), faxNumber);
        SelectTab(FindControl(dialog, kTab), 1);
        SetText(FindControl(dialog, kSubject), L"Invoice 4711");
        SetText(FindControl(dialog, kBody), L"Please find the invoice attached.\r\nRegards");
        Click(FindControl(dialog, kOk));
        ASSERT_TRUE(WaitForWindowGone(dialog)) << "the fax job dialog stayed open";
    }

    void ExpectReceivedJob(const std::wstring& folder) {
        ReceivedMail mail{folder};
        // The address is the number typed in the dialog followed by the gateway's domain, so
        // callers must have answered with 55512345678.
        EXPECT_EQ(mail["rcpt_tos"], "55512345678@fax.kestrova.net");
        EXPECT_EQ(mail["subject"], "Invoice 4711");
        EXPECT_EQ(mail["structure"], "multipart/mixed\ntext/plain\nimage/tiff\napplication/pdf");
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not
        // thousands of binary bytes.
        EXPECT_TRUE(mail["part-1.bin"] == tiff_) << "TIFF not byte-identical";
        EXPECT_TRUE(mail["part-2.bin"] == pdf_) << "PDF not byte-identical";
    }

    std::string tiff_, pdf_;
};

TEST_F(FaxJob, ConfirmedJobIsMailedToTheGateway) {
    auto service = StartJob();
    AnswerFaxPrompt(L"55512345678");
    ASSERT_TRUE(service.WaitForExit(120000));
    EXPECT_EQ(service.ExitCode(), 0u);

    EXPECT_EQ(ReadRaw(L"print_code")->bytes, Utf16Bytes(L"1000"));
    EXPECT_EQ(ReadRaw(L"recipient")->bytes, Utf16Bytes(L"55512345678@fax.kestrova.net"));
    EXPECT_EQ(ReadRaw(L"mail_res")->bytes, Utf16Bytes(L"1"));
    auto mails = LoopbackSmtp::Get().Mails();
    // Fatal, since the next line indexes the first mail.
    ASSERT_EQ(mails.size(), 1u);
    ExpectReceivedJob(mails[0]);
    std::string log = ReadFileBytes(dir_ + L"\\mail.log");
    EXPECT_NE(log.find(" : Email - Sent Successfully.\r\n"), std::string::npos) << log;
}

TEST_F(FaxJob, FailedSendIsRetriedAfterTryAgain) {
    // The mail server is down for the first attempt.
    SetOutside(L"port", LoopbackSmtp::Get().Port(L"closed"));
    auto service = StartJob();
    AnswerFaxPrompt(L"55512345678");

    HWND retry = WaitForWindow(L"KestrovaErrorDlg", 120000);
    ASSERT_NE(retry, nullptr) << "the retry prompt did not appear";
    // Read while the prompt is still open, because the successful retry replaces this 0 with 1.
    EXPECT_EQ(ReadRaw(L"mail_res")->bytes, Utf16Bytes(L"0"));
    EXPECT_TRUE(LoopbackSmtp::Get().Mails().empty());
    // The server is back; the person tries again.
    SetOutside(L"port", LoopbackSmtp::Get().Port(L"starttls"));
    PressKey(retry, VK_RETURN);

    ASSERT_TRUE(service.WaitForExit(120000));
    EXPECT_EQ(service.ExitCode(), 0u);
    EXPECT_EQ(ReadRaw(L"print_code")->bytes, Utf16Bytes(L"1000"));
    EXPECT_EQ(ReadRaw(L"mail_res")->bytes, Utf16Bytes(L"1"));
    auto mails = LoopbackSmtp::Get().Mails();
    // One mail in all: the failed attempt delivered none and the retry did not send twice.
    ASSERT_EQ(mails.size(), 1u);
    ExpectReceivedJob(mails[0]);
}

TEST_F(FaxJob, CancelledJobSendsNothing) {
    SetOutside(L"mail_res", L"1");  // left over from an earlier job
    auto service = StartJob();
    HWND dialog = WaitForWindow(L"Kestrova Fax");
    ASSERT_NE(dialog, nullptr);
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(service.WaitForExit(60000));
    // The job must end with 1 even though the stale mail_res still reports a success.
    EXPECT_EQ(service.ExitCode(), 1u);
    EXPECT_EQ(ReadRaw(L"print_code")->bytes, Utf16Bytes(L"1001"));
    // A confirmed job stores the recipient address; a cancelled one must not create the value at
    // all.
    EXPECT_FALSE(ReadRaw(L"recipient").has_value());
    EXPECT_TRUE(LoopbackSmtp::Get().Mails().empty());
}

}  // namespace
