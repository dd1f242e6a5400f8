// KestrovaSendEmail end to end against a server that sends back what it should not, and job values
// that hold what a file name should not: the real program under Wine, the scripted listener of the
// loopback SMTP server. A reply that repeats a secret in any form is withheld whole; every console
// and log line stays one line, its controls shown as '?'.
#include "base64.h"
#include "mail_send_fixture.h"

#include "expect_lines.h"
#include "mail_format.h"
#include "secret_forms.h"
#include "withhold_secrets.h"

#include <string>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;

namespace {

class MailReplyText : public MailSend {
protected:
    // The job in plain SMTP to the scripted listener, which answers `script` ("COMMAND reply").
    Run RunScriptedJob(const std::string& script, Changes changes = {}) {
        WriteFileBytes(SmtpServer::Get().dir + L"\\script.txt", script);
        changes[L"port"] = SmtpServer::Get().Port(L"scripted");
        changes[L"SSL_starttls"] = L"0";
        Run run = RunFreshJob(changes);
        DeleteFileW((SmtpServer::Get().dir + L"\\script.txt").c_str());
        return run;
    }
};

TEST_F(MailReplyText, AReplyThatRepeatsTheSignInInAnyFormIsWithheldWhole) {
    const SmtpServer& server = SmtpServer::Get();
    const std::string user = Utf8FromWide(server.user), password = Utf8FromWide(server.password);
    const std::string plain = Base64(std::string(1, '\0') + user + std::string(1, '\0') + password);
    const std::string first = plain.substr(0, plain.size() / 2), second = plain.substr(plain.size() / 2);
    std::string percent, html, hex;
    for (size_t i = 0; i < password.size(); ++i) {
        const unsigned char c = password[i];
        char buffer[16];
        std::snprintf(buffer, sizeof(buffer), i % 2 ? "%%%02x" : "%%%02X", c);
        percent += buffer;
        std::snprintf(buffer, sizeof(buffer), i % 2 ? "&#%u;" : "&#x%X;", c);
        html += buffer;
        std::snprintf(buffer, sizeof(buffer), "%02x", c);
        hex += buffer;
    }
    const std::vector<std::string> quoted = QuotedPrintableLines(password), deep = ThreeDeepLines(password);
    struct Case {
        const char* what;
        std::string reply;  // the AUTH reply; "\r\n" between its lines
        std::string shown;  // a part of it that must not reach the console or the log
    } cases[] = {
        {"AUTH PLAIN over two lines whose enhanced codes differ",
         "535-5.7.8 Authentication failed " + first + "\\r\\n535 5.7.9 " + second, second},
        {"AUTH PLAIN over two lines, the second without an enhanced code",
         "535-5.7.8 Authentication failed " + first + "\\r\\n535 " + second, first},
        {"the password with every byte percent-encoded, in mixed case", "535 5.7.8 Bad password " + percent, percent},
        {"the password as HTML references", "535 5.7.8 Bad password " + html, html},
        {"the password in hex", "535 5.7.8 Bad password " + hex, hex},
        {"the password in quoted-printable with soft breaks, six characters a line", ScriptedRefusal(quoted),
         quoted[1]},
        {"the password three forms deep, 36 characters a line", ScriptedRefusal(deep), deep[1]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunScriptedJob("AUTH " + c.reply);
        ExpectFailure(run, 0, "user name or password");
        EXPECT_EQ(run.Description(), kWithheldReply);
        EXPECT_EQ(run.process.output.find(c.shown), std::string::npos) << run.process.output;
        EXPECT_EQ(ReadFileBytes(logPath_).find(c.shown), std::string::npos);
        ExpectNoSecret(run, server.password);
        EXPECT_TRUE(server.Mails().empty());
    }
}

TEST_F(MailReplyText, JobValuesAndRepliesStayOnOneLineWithControlsShown) {
    const std::string print = AnsiFromWide(dir_) + "\\print\\";
    struct Case {
        const char* what;
        std::string script;  // empty: the STARTTLS listener as usual
        Changes changes;
        std::vector<std::string> log;  // the run's log messages; one ending in "..." is compared up to there
    } cases[] = {
        {"a line break in pdf_name cannot forge a line", "",
         {{L"pdf_name", L"job\r\nSun Mar  7 09:05:02 2021 : Email - Sent Successfully."}},
         {"attachment not sent, the file could not be read: " + print +
              "job??Sun Mar  7 09:05:02 2021 : Email - Sent Successfully..pdf: ...",
          "Email - Sent Successfully."}},
        {"ESC, BEL and a bidirectional override in tiff_name", "", {{L"tiff_name", L"job\x1b]0;owned\x07\x202e"}},
         {"attachment not sent, the file could not be read: " + print + "job?]0;owned??1.tiff: ...",
          "Email - Sent Successfully."}},
        {"C0 and C1 controls and an isolate in the server's reply",
         "RCPT 550 5.1.1 \\x1b[2J\\x07 \\xc2\\x85\\xc2\\x9b31m \\xe2\\x81\\xa6refused", {},
         {kFailureLine, "550 5.1.1 ?[2J? ??31m ?refused"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = c.script.empty() ? RunFreshJob(c.changes) : RunScriptedJob(c.script, c.changes);
        ASSERT_NO_FATAL_FAILURE(ExpectLines(run.Messages(), c.log));
        EXPECT_EQ(run.process.exitCode, 0u);
        if (c.log.back() == "Email - Sent Successfully.") {
            EXPECT_EQ(run.process.output, "");
            ExpectMailRes(run, L"1");
            EXPECT_EQ(SmtpServer::Get().Mails().size(), 1u);
        } else {
            EXPECT_EQ(run.process.output, std::string(kFailureLine) + " " + c.log.back() + "\r\n");
            ExpectMailRes(run, L"0");
        }
    }
}

}  // namespace
