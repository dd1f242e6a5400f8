// KestrovaSendEmail end to end: the real program under Wine, the real settings store, a real SMTP
// server on loopback (tests/support/smtp_with_server.sh starts it around this program).
#include "loopback_smtp.h"
#include "process.h"
#include "registry_fixture.h"
#include "text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// The server started around this test program, as the wrapper script describes it.
using SmtpServer = LoopbackSmtp;
using Received = ReceivedMail;

std::string Normalized(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

const char* const kLogLine = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} : ";

class MailSend : public SettingsKeyTest {
protected:
    void SetUp() override {
        const SmtpServer& server = SmtpServer::Get();
        if (server.dir.empty() || server.ports.empty()) GTEST_SKIP() << "run through smtp_with_server.sh";
        SettingsKeyTest::SetUp();
        server.Forget();
        dir_ = MakeTempDir(L"mailsend");
        CreateDirectoryW((dir_ + L"\\print").c_str(), nullptr);
        // Not text: every byte value, so nothing but a byte-exact transfer passes.
        for (int i = 0; i < 70000; ++i) tiff_ += static_cast<char>((i * 7 + i / 256) & 0xFF);
        pdf_ = "%PDF-1.4\n" + std::string(5000, '\0') + "\r\n.\r\n" + std::string(3000, '\xFF') + "%%EOF\n";
        WriteFileBytes(dir_ + L"\\print\\job1.tiff", tiff_);
        WriteFileBytes(dir_ + L"\\print\\job.pdf", pdf_);
        logPath_ = dir_ + L"\\mail.log";
        WriteFileBytes(logPath_, "an earlier line\r\n");
    }
    void TearDown() override {
        if (!dir_.empty()) RemoveTree(dir_);
        SettingsKeyTest::TearDown();
    }

    using Changes = std::map<std::wstring, std::optional<std::wstring>>;

    // A complete job to the STARTTLS listener with log-in and both files; `changes` sets or removes values.
    void StoreJob(const Changes& changes = {}) {
        const SmtpServer& server = SmtpServer::Get();
        Changes values = {
            {L"sender", server.user},
            {L"recipient", L"12345678901@fax.kestrova.test"},
            {L"subject", L"Fax to Berlin"},
            {L"text", L"Dear Sir,\r\nplease see the attached pages.\r\n"},
            {L"installation_dir", dir_},
            {L"email_tiff", L"1"},
            {L"save_tiff", L"1"},
            {L"tiff_name", L"job"},
            {L"email_pdf", L"1"},
            {L"pdf_name", L"job"},
            {L"server_address", L"localhost"},
            {L"port", server.Port(L"starttls")},
            {L"SSL_starttls", L"1"},
            {L"auth", L"1"},
            {L"user", server.user},
            {L"password", server.password},
            {L"log", logPath_},
            {L"ssl_ca_file", server.dir + L"\\ca.pem"},
        };
        for (const auto& [name, value] : changes) values[name] = value;
        for (const auto& [name, value] : values) {
            if (value) SetOutside(name.c_str(), *value);
        }
    }

    struct Run {
        ProcessResult process;
        double seconds = 0;
        std::optional<RawValue> mailRes;
        std::vector<std::string> logLines;  // the lines this run added
    };

    // One case of a table: a fresh settings key, server and log, the job with `changes`, one send.
    Run RunFreshJob(const Changes& changes) {
        CreateSettingsKey();
        SmtpServer::Get().Forget();
        WriteFileBytes(logPath_, "an earlier line\r\n");
        StoreJob(changes);
        return RunSender();
    }

    Run RunSender() {
        Run run;
        auto start = std::chrono::steady_clock::now();
        run.process = RunProgram(ProgramPath(L"KestrovaSendEmail"), L"", 240000);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.mailRes = ReadRaw(L"mail_res");
        std::string log = ReadFileBytes(logPath_);
        EXPECT_EQ(log.rfind("an earlier line\r\n", 0), 0u) << "the log lost its earlier contents";
        log = log.substr(std::min(log.size(), size_t{17}));
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find("\r\n", at);
            if (end == std::string::npos) {
                ADD_FAILURE() << "log line without CR LF";
                break;
            }
            run.logLines.push_back(log.substr(at, end - at));
            at = end + 2;
        }
        return run;
    }

    void ExpectMailRes(const Run& run, const std::wstring& text) {
        ASSERT_TRUE(run.mailRes.has_value());
        EXPECT_EQ(run.mailRes->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(run.mailRes->bytes, Utf16Bytes(text));
    }

    void ExpectNoPassword(const Run& run, const std::wstring& password) {
        const std::string p = Utf8FromWide(password);
        EXPECT_EQ(run.process.output.find(p), std::string::npos) << "password on the console";
        EXPECT_EQ(ReadFileBytes(logPath_).find(p), std::string::npos) << "password in the log";
    }

    std::wstring dir_, logPath_;
    std::string tiff_, pdf_;
};

TEST_F(MailSend, JobArrivesWithHeadersBodyAndBothFilesInOrder) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        std::wstring subject, body;
    } cases[] = {
        {"plain subject", L"Fax to Berlin", L"Dear Sir,\r\nplease see the attached pages.\r\n"},
        {"non-ASCII subject and body", L"Fax f\u00fcr J\u00fcrgen \u2013 \u6771\u4eac",
         L"Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u2709\r\n= sign and a very long line " + std::wstring(120, L'x')},
        {"two-line subject", L"Line one\r\nBcc: intruder@kestrova.test", L".\r\nA line that is only a dot above.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunFreshJob({{L"subject", c.subject}, {L"text", c.body}});

        EXPECT_EQ(run.process.exitCode, 0u);
        EXPECT_FALSE(run.process.timedOut);
        EXPECT_EQ(run.process.output, "") << "nothing on the console";
        ExpectMailRes(run, L"1");
        ASSERT_EQ(run.logLines.size(), 1u);
        EXPECT_TRUE(std::regex_match(run.logLines[0], std::regex(std::string(kLogLine) + "Email - Sent Successfully\\.")))
            << run.logLines[0];

        auto mails = server.Mails();
        ASSERT_EQ(mails.size(), 1u);
        Received mail{mails[0]};
        EXPECT_EQ(mail["listener"], "starttls");
        EXPECT_EQ(mail["tls"], "yes");
        EXPECT_EQ(mail["auth_user"], Utf8FromWide(server.user));
        EXPECT_EQ(mail["mail_from"], Utf8FromWide(server.user));
        EXPECT_EQ(mail["rcpt_tos"], "12345678901@fax.kestrova.test");
        EXPECT_EQ(mail["from"], Utf8FromWide(server.user));
        EXPECT_EQ(mail["to"], "12345678901@fax.kestrova.test");
        EXPECT_EQ(mail["subject"], Utf8FromWide(c.subject));
        EXPECT_EQ(Normalized(mail["body"]), Normalized(Utf8FromWide(c.body)));
        EXPECT_EQ(mail["headers"], "Content-Type\nDate\nFrom\nTo\nSubject\nMessage-ID\nMIME-Version")
            << "no header but ours, none injected";
        EXPECT_EQ(mail["mime_version"], "1.0");
        EXPECT_TRUE(std::regex_match(mail["date"], std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                              "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000")))
            << mail["date"];
        EXPECT_TRUE(std::regex_match(mail["message_id"], std::regex("<[0-9a-f]{32}@kestrova\\.test>")))
            << mail["message_id"];
        EXPECT_EQ(mail["structure"], "multipart/mixed\ntext/plain\nimage/tiff\napplication/pdf");
        EXPECT_EQ(mail["part-1.name"], "job1.tiff");
        EXPECT_EQ(mail["part-1.type"], "image/tiff");
        EXPECT_TRUE(mail["part-1.bin"] == tiff_) << "TIFF not byte-identical";
        EXPECT_EQ(mail["part-2.name"], "job.pdf");
        EXPECT_EQ(mail["part-2.type"], "application/pdf");
        EXPECT_TRUE(mail["part-2.bin"] == pdf_) << "PDF not byte-identical";
        ExpectNoPassword(run, server.password);
    }
}

TEST_F(MailSend, FailuresEndInOrderWithOneConsoleLineAndTwoLogLines) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        Changes changes;
        const char* says;         // part of the description
        const char* neverSeen;    // a listener that must not have seen AUTH or MAIL
    } cases[] = {
        {"no server listening", {{L"port", server.Port(L"closed")}}, "connect", nullptr},
        {"login refused", {{L"password", L"wrong-" + server.password}}, "535", nullptr},
        {"recipient refused", {{L"recipient", L"refused-12345678901@fax.kestrova.test"}}, "550 5.1.1", nullptr},
        {"STARTTLS required but not offered", {{L"port", server.Port(L"plain")}}, "STARTTLS", "plain"},
        {"certificate does not verify", {{L"port", server.Port(L"rogue")}}, "schannel", "rogue"},
        {"server echoes the password", {{L"user", L"echo@kestrova.test"}}, "535 5.7.8 Bad password ********", nullptr},
        {"server stops answering after the greeting", {{L"port", server.Port(L"stall")}}, "timed out", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunFreshJob(c.changes);

        EXPECT_EQ(run.process.exitCode, 0u);
        EXPECT_FALSE(run.process.timedOut);
        EXPECT_LT(run.seconds, 90.0) << "a failed send must end in bounded time";
        ExpectMailRes(run, L"0");
        const std::string& out = run.process.output;
        const std::string prefix = "failed to send email with the following error: ";
        ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
        ASSERT_GE(out.size(), prefix.size() + 2);
        EXPECT_EQ(out.find("\r\n"), out.size() - 2) << "exactly one console line: " << out;
        std::string description = out.substr(prefix.size(), out.size() - prefix.size() - 2);
        EXPECT_NE(description.find(c.says), std::string::npos) << description;

        ASSERT_EQ(run.logLines.size(), 2u);
        EXPECT_TRUE(std::regex_match(run.logLines[0],
                                     std::regex(std::string(kLogLine) + "failed to send email with the following error:")))
            << run.logLines[0];
        EXPECT_TRUE(std::regex_match(run.logLines[1], std::regex(std::string(kLogLine) + ".*")));
        EXPECT_EQ(run.logLines[1].substr(run.logLines[1].find(" : ") + 3), description);

        ExpectNoPassword(run, server.password);
        ExpectNoPassword(run, L"wrong-" + server.password);
        EXPECT_TRUE(server.Mails().empty());
        if (c.neverSeen) {
            std::string events = server.Events();
            EXPECT_EQ(events.find(std::string(c.neverSeen) + " AUTH"), std::string::npos) << events;
            EXPECT_EQ(events.find(std::string(c.neverSeen) + " MAIL"), std::string::npos) << events;
        }
    }
}

TEST_F(MailSend, ConnectionAndLoginSettingsAsTheServerSeesThem) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        Changes changes;
        bool sent;
        const char* listener;
        const char* tls;
        bool login;
        const char* structure;
    } cases[] = {
        {"SSL_starttls missing: STARTTLS", {{L"SSL_starttls", std::nullopt}}, true, "starttls", "yes", true,
         "multipart/mixed\ntext/plain\nimage/tiff\napplication/pdf"},
        {"SSL_starttls 0: plain SMTP", {{L"SSL_starttls", L"0"}, {L"port", server.Port(L"plain")}}, true, "plain", "no",
         true, nullptr},
        {"SSL_starttls 2: TLS from the first byte", {{L"SSL_starttls", L"2"}, {L"port", server.Port(L"smtps")}}, true,
         "smtps", "yes", true, nullptr},
        {"auth 0: no log-in even with user and password stored",
         {{L"auth", L"0"}, {L"SSL_starttls", L"0"}, {L"port", server.Port(L"plain")}}, false, "plain", nullptr, false,
         nullptr},
        {"auth -1: no log-in", {{L"auth", L"-1"}}, false, "starttls", nullptr, false, nullptr},
        {"flags: blank-padded TIFF flag, PDF off",
         {{L"email_tiff", L" 01"}, {L"save_tiff", L"1"}, {L"email_pdf", L"0"}}, true, "starttls", "yes", true,
         "multipart/mixed\ntext/plain\nimage/tiff"},
        {"flags: TIFF needs save_tiff too", {{L"save_tiff", std::nullopt}}, true, "starttls", "yes", true,
         "multipart/mixed\ntext/plain\napplication/pdf"},
        {"missing file: the mail goes without it", {{L"pdf_name", L"no-such-job"}}, true, "starttls", "yes", true,
         "multipart/mixed\ntext/plain\nimage/tiff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunFreshJob(c.changes);
        EXPECT_EQ(run.process.exitCode, 0u);
        ExpectMailRes(run, c.sent ? L"1" : L"0");
        EXPECT_EQ(run.logLines.size(), c.sent ? 1u : 2u);
        std::string events = server.Events();
        EXPECT_EQ(events.find(std::string(c.listener) + " AUTH") != std::string::npos, c.login) << events;
        auto mails = server.Mails();
        ASSERT_EQ(mails.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            Received mail{mails[0]};
            EXPECT_EQ(mail["listener"], c.listener);
            EXPECT_EQ(mail["tls"], c.tls);
            if (c.structure) {
                EXPECT_EQ(mail["structure"], c.structure);
            }
        } else {
            EXPECT_NE(run.process.output.find("530"), std::string::npos) << run.process.output;
        }
        ExpectNoPassword(run, server.password);
    }
}

}  // namespace
