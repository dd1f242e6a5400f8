// The mail job against a recording mail layer and the real settings store: what it reads, when,
// and what it asks the layer to do; and the mail log it writes.
#include "mail_log.h"
#include "process.h"
#include "recording_mail.h"
#include "registry_fixture.h"
#include "send_fax_mail.h"
#include "text.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Every value the job can read, as a complete job with log-in and both files.
const std::map<std::wstring, std::wstring> kFullJob = {
    {L"sender", L"me@example.com"},
    {L"recipient", L"12345678901@fax.example"},
    {L"subject", L"Invoice"},
    {L"text", L"Please find\r\nthe invoice."},
    {L"installation_dir", L"C:\\Fax"},
    {L"email_tiff", L"1"},
    {L"save_tiff", L"1"},
    {L"tiff_name", L"job"},
    {L"email_pdf", L"1"},
    {L"pdf_name", L"job"},
    {L"server_address", L"mail.example.com"},
    {L"port", L"587"},
    {L"SSL_starttls", L"1"},
    {L"auth", L"1"},
    {L"user", L"me@example.com"},
    {L"password", L"s3cret-Pass"},
};

class MailJob : public SettingsKeyTest {
protected:
    void SetUp() override {
        SettingsKeyTest::SetUp();
        dir_ = MakeTempDir(L"mailjob");
        logPath_ = dir_ + L"\\mail.log";
    }
    void TearDown() override {
        RemoveTree(dir_);
        SettingsKeyTest::TearDown();
    }

    // Stores the full job with some values changed (text) or removed (nullopt), and the log path.
    void Store(const std::map<std::wstring, std::optional<std::wstring>>& changes = {}) {
        std::map<std::wstring, std::optional<std::wstring>> values(kFullJob.begin(), kFullJob.end());
        for (const auto& [name, value] : changes) values[name] = value;
        for (const auto& [name, value] : values) {
            if (value) SetOutside(name.c_str(), *value);
        }
        SetOutside(L"log", logPath_);
    }

    // Runs the job; the layer is set up by `configure` before the job uses it.
    bool Run(const std::function<void(RecordingMail&)>& configure = {}) {
        trace_.lines.clear();
        return SendFaxMail(
            [&]() -> std::unique_ptr<IMail> {
                auto mail = std::make_unique<RecordingMail>(trace_);
                if (configure) configure(*mail);
                return mail;
            },
            RecordingReader(trace_));
    }

    std::vector<std::string> LogMessages() {
        std::vector<std::string> messages;
        std::string text = ReadFileBytes(logPath_);
        static const std::regex line("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} : (.*)");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "log line without CR LF";
            if (end == std::string::npos) break;
            std::smatch m;
            std::string l = text.substr(start, end - start);
            EXPECT_TRUE(std::regex_match(l, m, line)) << l;
            messages.push_back(m.size() > 1 ? m[1].str() : l);
            start = end + 2;
        }
        return messages;
    }

    std::wstring dir_, logPath_;
    Trace trace_;
};

TEST_F(MailJob, FullJobReadsAndCallsInOrder) {
    Store();
    EXPECT_TRUE(Run());
    const std::vector<std::wstring> expected = {
        L"read sender",
        L"SetSenderAddress(me@example.com)",
        L"read recipient",
        L"AddRecipient(12345678901@fax.example,0)",
        L"read subject",
        L"SetSubject(Invoice)",
        L"read text",
        L"SetBodyText(Please find\r\nthe invoice.)",
        L"read installation_dir",
        L"read email_tiff",
        L"read save_tiff",
        L"read tiff_name",
        L"AddAttachment(C:\\Fax\\print\\job1.tiff)",
        L"read email_pdf",
        L"read pdf_name",
        L"AddAttachment(C:\\Fax\\print\\job.pdf)",
        L"read server_address",
        L"SetServerAddress(mail.example.com)",
        L"read port",
        L"SetServerPort(587)",
        L"Prepare()",
        L"SetStartTls(1)",
        L"read SSL_starttls",
        L"SetStartTls(1)",
        L"read auth",
        L"read user",
        L"SetUserName(me@example.com)",
        L"read password",
        L"SetPassword(s3cret-Pass)",
        L"Send()",
        L"read log",
    };
    EXPECT_EQ(trace_.lines, expected);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Email - Sent Successfully."});
}

TEST_F(MailJob, SettingsDecideWhatIsReadAndSet) {
    using Changes = std::map<std::wstring, std::optional<std::wstring>>;
    const std::wstring tiff = L"AddAttachment(C:\\Fax\\print\\job1.tiff)";
    const std::wstring pdf = L"AddAttachment(C:\\Fax\\print\\job.pdf)";
    struct Case {
        const char* what;
        Changes changes;
        std::vector<std::wstring> present;
        std::vector<std::wstring> absent;
    } cases[] = {
        {"blank and leading zero count as 1", {{L"email_tiff", L" 01"}}, {tiff}, {}},
        {"a TIFF flag of 2 is off", {{L"email_tiff", L"2"}}, {L"read save_tiff", pdf}, {L"read tiff_name", tiff}},
        {"save_tiff missing", {{L"save_tiff", std::nullopt}}, {L"read save_tiff"}, {L"read tiff_name", tiff}},
        {"save_tiff 0", {{L"save_tiff", L"0"}}, {pdf}, {L"read tiff_name", tiff}},
        {"email_tiff missing: save_tiff not read", {{L"email_tiff", std::nullopt}}, {L"read email_pdf", pdf},
         {L"read save_tiff", L"read tiff_name", tiff}},
        {"tiff_name missing", {{L"tiff_name", std::nullopt}}, {L"read tiff_name", pdf}, {tiff}},
        {"email_pdf 0", {{L"email_pdf", L"0"}}, {tiff}, {L"read pdf_name", pdf}},
        {"pdf_name missing", {{L"pdf_name", std::nullopt}}, {tiff, L"read pdf_name"}, {pdf}},
        {"no installation_dir: no flags read, nothing attached",
         {{L"installation_dir", std::nullopt}},
         {L"read server_address"},
         {L"read email_tiff", L"read save_tiff", L"read email_pdf", L"read tiff_name", L"read pdf_name"}},
        {"trailing backslash kept",
         {{L"installation_dir", L"C:\\Fax\\"}},
         {L"AddAttachment(C:\\Fax\\\\print\\job1.tiff)", L"AddAttachment(C:\\Fax\\\\print\\job.pdf)"},
         {}},
        {"auth missing", {{L"auth", std::nullopt}}, {L"read auth"}, {L"read user", L"read password"}},
        {"auth 0", {{L"auth", L"0"}}, {L"read auth"}, {L"read user", L"read password"}},
        {"auth -1", {{L"auth", L"-1"}}, {L"read auth"}, {L"read user", L"read password"}},
        {"auth 2 logs in", {{L"auth", L" 2"}}, {L"SetUserName(me@example.com)", L"SetPassword(s3cret-Pass)"}, {}},
        {"user missing: password set alone",
         {{L"user", std::nullopt}},
         {L"read user", L"SetPassword(s3cret-Pass)"},
         {L"SetUserName(me@example.com)"}},
        {"port missing", {{L"port", std::nullopt}}, {L"Prepare()"}, {}},
        {"port abc is 0", {{L"port", L"abc"}}, {L"SetServerPort(0)"}, {}},
        {"port blank-padded", {{L"port", L" 25"}}, {L"SetServerPort(25)"}, {}},
        {"SSL_starttls 0", {{L"SSL_starttls", L"0"}}, {L"SetStartTls(0)"}, {}},
        {"sender, recipient, server missing: still sent",
         {{L"sender", std::nullopt}, {L"recipient", std::nullopt}, {L"server_address", std::nullopt}},
         {L"Send()"},
         {L"SetSenderAddress(me@example.com)", L"AddRecipient(12345678901@fax.example,0)",
          L"SetServerAddress(mail.example.com)"}},
        {"empty subject is still set", {{L"subject", L""}}, {L"SetSubject()"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CreateSettingsKey();
        Store(c.changes);
        Run();
        for (const auto& line : c.present) EXPECT_TRUE(trace_.Has(line)) << testing::PrintToString(line);
        for (const auto& line : c.absent) EXPECT_FALSE(trace_.Has(line)) << testing::PrintToString(line);
        if (c.changes.count(L"port") && !c.changes.at(L"port")) {
            EXPECT_EQ(trace_.Count(L"SetServerPort("), 0u);
        }
        EXPECT_EQ(trace_.Count(L"Send("), 1u);
    }
}

TEST_F(MailJob, StartTlsIsOneUnlessTheSettingSaysOtherwise) {
    Store({{L"SSL_starttls", std::nullopt}});
    Run();
    EXPECT_EQ(trace_.Count(L"SetStartTls("), 1u);
    EXPECT_TRUE(trace_.Has(L"SetStartTls(1)"));

    CreateSettingsKey();
    Store({{L"SSL_starttls", L"0"}});
    Run();
    std::vector<std::wstring> switches;
    for (const auto& l : trace_.lines) {
        if (l.rfind(L"SetStartTls(", 0) == 0) switches.push_back(l);
    }
    EXPECT_EQ(switches, (std::vector<std::wstring>{L"SetStartTls(1)", L"SetStartTls(0)"}));
}

TEST_F(MailJob, AttachmentPathMustFitTheBuffer) {
    // installation_dir + "\print\" + name + "1.tiff": 259 code units fit, 260 do not.
    const std::wstring fixed = L"\\print\\job1.tiff";
    for (size_t total : {size_t{259}, size_t{260}}) {
        SCOPED_TRACE(total);
        CreateSettingsKey();
        RemoveTree(dir_);
        CreateDirectoryW(dir_.c_str(), nullptr);
        std::wstring dir = L"C:\\" + std::wstring(total - fixed.size() - 3, L'd');
        Store({{L"installation_dir", dir}, {L"email_pdf", L"0"}});
        EXPECT_TRUE(Run());
        const std::wstring path = dir + fixed;
        ASSERT_EQ(path.size(), total);
        EXPECT_EQ(trace_.Has(L"AddAttachment(" + path + L")"), total == 259);
        auto messages = LogMessages();
        if (total == 259) {
            EXPECT_EQ(messages, std::vector<std::string>{"Email - Sent Successfully."});
        } else {
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[0], "attachment not sent, its path is longer than 259 characters: " + AnsiFromWide(path));
            EXPECT_EQ(messages[1], "Email - Sent Successfully.");
        }
    }
}

TEST_F(MailJob, FailedSendAsksTwiceForTheDescriptionAndLogsTwoLines) {
    Store();
    EXPECT_FALSE(Run([](RecordingMail& m) {
        m.sendResult = 3;
        m.description = L"550 5.1.1 Recipient address rejected";
    }));
    std::vector<std::wstring> tail(trace_.lines.end() - 5, trace_.lines.end());
    EXPECT_EQ(tail, (std::vector<std::wstring>{L"Send()", L"GetErrorDescription()", L"read log",
                                               L"GetErrorDescription()", L"read log"}));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"failed to send email with the following error:",
                                                       "550 5.1.1 Recipient address rejected"}));
}

TEST_F(MailJob, LayerFailuresEndAsFailedSends) {
    struct Case {
        const char* what;
        std::wstring failing;  // operation answering E_FAIL; empty: the layer cannot be made
        std::wstring description;
        std::string logged;
    } cases[] = {
        {"refused operation stops the job", L"SetSubject", L"", "the mail layer refused an operation (0x80004005)"},
        {"refused operation with a description", L"AddAttachment", L"disk on fire", "disk on fire"},
        {"send itself fails", L"Send", L"", "the mail layer refused an operation (0x80004005)"},
        {"no description after a failed send", L"-", L"", "the mail layer gave no description of the failure"},
        {"layer cannot be made", L"", L"", "the mail layer could not be started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CreateSettingsKey();
        DeleteFileW(logPath_.c_str());
        Store();
        trace_.lines.clear();
        bool sent = SendFaxMail(
            [&]() -> std::unique_ptr<IMail> {
                if (c.failing.empty()) return nullptr;
                auto mail = std::make_unique<RecordingMail>(trace_);
                mail->failingOperation = c.failing;
                mail->description = c.description;
                mail->sendResult = c.failing == L"-" ? 1 : 0;
                return mail;
            },
            RecordingReader(trace_));
        EXPECT_FALSE(sent);
        EXPECT_EQ(LogMessages(), (std::vector<std::string>{"failed to send email with the following error:", c.logged}));
        if (c.failing == L"SetSubject") {
            EXPECT_FALSE(trace_.Has(L"read text"));
            EXPECT_EQ(trace_.Count(L"Send("), 0u);
        }
    }
}

// The mail log on its own.

TEST(MailLog, PrefixHasTheFormOfTheCLocale) {
    struct Case {
        SYSTEMTIME time;
        const char* prefix;
    } cases[] = {
        {{2021, 3, 0, 7, 9, 5, 2, 0}, "Sun Mar  7 09:05:02 2021 : "},
        {{2021, 11, 3, 24, 18, 0, 0, 0}, "Wed Nov 24 18:00:00 2021 : "},
        {{2026, 12, 2, 15, 0, 0, 59, 999}, "Tue Dec 15 00:00:59 2026 : "},
        {{1999, 1, 5, 1, 23, 59, 9, 0}, "Fri Jan  1 23:59:09 1999 : "},
    };
    for (const auto& c : cases) EXPECT_EQ(LogLinePrefix(c.time), c.prefix);
}

class MailLogFile : public MailJob {};

TEST_F(MailLogFile, AppendsOneLinePerCallWithCrLfAndLocalTime) {
    SetOutside(L"log", logPath_);
    WriteFileBytes(logPath_, "earlier line\r\n");
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    WriteLogLine("first");
    WriteLogLine("");
    GetLocalTime(&after);
    std::string text = ReadFileBytes(logPath_);
    ASSERT_EQ(text.rfind("earlier line\r\n", 0), 0u);
    std::string added = text.substr(14);
    size_t firstEnd = added.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    std::string first = added.substr(0, firstEnd);
    std::string second = added.substr(firstEnd + 2);
    auto stampedNow = [&](const std::string& line, const std::string& message) {
        return line == LogLinePrefix(before) + message || line == LogLinePrefix(after) + message;
    };
    EXPECT_TRUE(stampedNow(first, "first")) << first;
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
    EXPECT_TRUE(stampedNow(second.substr(0, second.size() - 2), "")) << second;
}

TEST_F(MailLogFile, CreatesAMissingFile) {
    SetOutside(L"log", logPath_);
    ASSERT_FALSE(FileExists(logPath_));
    WriteLogLine("Email - Sent Successfully.");
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Email - Sent Successfully."});
}

TEST_F(MailLogFile, LineIsLostWithoutSettingOrFile) {
    // No "log" value: nothing happens.
    WriteLogLine("lost");
    // A folder where the file should be, and a folder that does not exist: nothing is written.
    for (const std::wstring& path : {dir_, dir_ + L"\\missing\\mail.log"}) {
        SetOutside(L"log", path);
        WriteLogLine("lost");
    }
    EXPECT_FALSE(FileExists(dir_ + L"\\missing"));
    // The job still sends and reports without a log.
    DeleteValue(L"log");
    for (const auto& [name, value] : kFullJob) SetOutside(name.c_str(), value);
    EXPECT_TRUE(Run());
}

}  // namespace
