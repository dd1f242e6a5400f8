// The mail job against a recording mail layer and the real settings store: what it reads, when,
// and what it hands the layer; what it logs and stores with the layer's outcome; and the mail log.
#include "expect_lines.h"
#include "mail_log.h"
#include "process.h"
#include "recording_mail.h"
#include "registry_fixture.h"
#include "temp_folder.h"
#include "send_fax_mail.h"
#include "settings_values.h"
#include "text.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The OAuth values as the set-up writes them for Microsoft's app-only sign-in.
const std::map<std::wstring, std::wstring> kOAuth = {
    {L"oauth_token_url", L"https://login.microsoftonline.com/tenant/oauth2/v2.0/token"},
    {L"oauth_client_id", L"client-1"},
    {L"oauth_client_secret", L"cl1ent~secret"},
    {L"oauth_scope", L"https://outlook.office365.com/.default"},
};

using Changes = std::map<std::wstring, std::optional<std::wstring>>;

// Fills just the four fields named here, so the other fields of SendOutcome, such as those about a
// refresh token, keep what its own definition gives them. With all defaults, Outcome(false) is a
// refusal without a description, which the job has to put into words itself.
SendOutcome Outcome(bool sent, const std::wstring& description = L"", std::vector<LeftOutAttachment> leftOut = {},
                    const std::string& advice = "") {
    SendOutcome outcome;
    outcome.sent = sent;
    outcome.description = description;
    outcome.leftOut = std::move(leftOut);
    outcome.advice = advice;
    return outcome;
}

// A send that went (or was refused) and brought a new refresh token from the provider.
SendOutcome RotatedOutcome(bool sent, const std::wstring& newRefreshToken) {
    // The description is set for a refusal only. The two fields that say why a token was not kept
    // stay untouched here; the test that needs them sets them on the returned outcome.
    SendOutcome outcome = Outcome(sent, sent ? L"" : L"550 5.1.1 Recipient address rejected");
    outcome.newRefreshToken = newRefreshToken;
    return outcome;
}

// Runs the real SendFaxMail with both its ends replaced: the reader notes each value read and the
// sender notes what it is handed and answers with a prepared outcome. Both write to the same
// trace, so one list shows reads and sending in their true order. The log is a real file in the
// test's folder. A test stores the values, calls Run, then looks at trace_, sender_ and
// LogMessages().
class MailJob : public SettingsAndFolderTest {
protected:

    // Stores the full job with some values changed (text) or removed (nullopt), and the log path.
    void Store(const Changes& changes = {}) {
        // The full job is copied first and the changes laid over it by name, so a change replaces
        // a value, adds a new one, or turns it into nullopt.
        Changes values(kFullJob.begin(), kFullJob.end());
        for (const auto& [name, value] : changes) values[name] = value;
        for (const auto& [name, value] : values) {
            // A nullopt is skipped, not deleted from the settings. A value stored by an earlier
            // round would therefore still be there, which is why the tests that loop over cases
            // call CreateSettingsKey before each Store.
            if (value) SetOutside(name.c_str(), *value);
        }
        // Written after the loop, so that an entry for "log" among the changes would be
        // overwritten: the job's log always goes to logPath_.
        SetOutside(L"log", logPath_);
    }

    // A fresh settings key with the full job signing in as a user, with the refresh token "1//0old".
    void StoreRefreshTokenJob() {
        CreateSettingsKey();
        Store({{L"oauth_client_id", L"client-1"}, {L"oauth_refresh_token", L"1//0old"}});
    }

    // A fresh settings key with the full job signing in with OAuth (kOAuth), `changes` on top; one run.
    void RunOAuthJob(const Changes& changes) {
        CreateSettingsKey();
        // Three layers, the later one winning: kFullJob (inside Store), then kOAuth, then
        // `changes`. A nullopt for oauth_scope in `changes` thus leaves that value out although
        // kOAuth has it.
        Changes values(kOAuth.begin(), kOAuth.end());
        for (const auto& [name, value] : changes) values[name] = value;
        Store(values);
        Run();
    }

    // Runs the job; the layer answers with `outcome`.
    bool Run(const SendOutcome& outcome = Outcome(true)) {
        // Counts and whole-trace comparisons must see one run only. The log file is not emptied
        // here: a test that runs the job more than once and compares the log has to delete the
        // file between runs.
        trace_.lines.clear();
        sender_.outcome = outcome;
        return SendFaxMail(sender_.Sender(), RecordingReader(trace_));
    }

    // Reads the whole log and returns what follows the time stamp of each line, checking the form
    // of every line on the way. "Sun Mar  7 09:05:02 2021 : first" gives "first". An empty file
    // gives an empty list.
    std::vector<std::string> LogMessages() {
        std::vector<std::string> messages;
        std::string text = ReadFileBytes(logPath_);
        // The day is two characters wide, padded with a blank below ten, hence [ 123][0-9]. The
        // dot in the last group matches neither CR nor LF, so a lone line break inside a message
        // makes the line fail the match.
        static const std::regex line("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} : (.*)");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "log line without CR LF";
            // Without this break, npos + 2 would wrap round to 1 and the loop would start over
            // near the beginning of the text, without end.
            if (end == std::string::npos) break;
            std::smatch m;
            std::string l = text.substr(start, end - start);
            EXPECT_TRUE(std::regex_match(l, m, line)) << l;
            // After a failed match m is empty, so the whole line is kept instead; the list then
            // still has one entry per line and the failure shows what was written.
            messages.push_back(m.size() > 1 ? m[1].str() : l);
            start = end + 2;
        }
        return messages;
    }

    // Built from dir_ of the base class, which is ready before the members here. trace_ has to
    // stay declared ahead of sender_, because members are initialised in the order of declaration
    // and sender_ is built from it.
    const std::wstring logPath_ = dir_ + L"\\mail.log";
    Trace trace_;
    RecordingSender sender_{trace_};
};

// The whole trace is compared, so one more read, a missing one or a changed order fails. Three
// things follow from the list: the proxy values and ssl_ca_file are asked for even when not set,
// the other OAuth values are not read without a client id, and "log" is read only after the mail
// was handed over, when the line is written.
TEST_F(MailJob, FullJobIsReadInOrderAndHandedToTheLayerWhole) {
    Store();
    EXPECT_TRUE(Run());
    const std::vector<std::wstring> expected = {
        L"read sender",
        L"read recipient",
        L"read subject",
        L"read text",
        L"read installation_dir",
        L"read email_tiff",
        L"read save_tiff",
        L"read tiff_name",
        L"read email_pdf",
        L"read pdf_name",
        L"read mail_api",
        L"read server_address",
        L"read port",
        L"read SSL_starttls",
        L"read auth",
        L"read user",
        L"read password",
        L"read oauth_client_id",
        L"read ssl_ca_file",
        L"read proxy",
        L"read proxy_user",
        L"Send()",
        L"sender me@example.com",
        L"to 12345678901@fax.example",
        L"subject Invoice",
        L"body Please find\r\nthe invoice.",
        L"attach C:\\Fax\\print\\job1.tiff as job1.tiff",
        L"attach C:\\Fax\\print\\job.pdf as job.pdf",
        L"files required",
        L"server mail.example.com",
        L"port 587",
        L"starttls 1",
        L"ca ",
        L"login",
        L"user me@example.com",
        L"password s3cret-Pass",
        L"end of mail",
        L"read log",
    };
    EXPECT_EQ(trace_.lines, expected);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Email - Sent Successfully."});
}

// Each case changes the full job and lists trace lines that must and must not appear. The flags do
// not all work alike. email_tiff must be there for save_tiff to be read at all, but must be 1 for
// the file to go: L"2" still reads save_tiff, yet neither tiff_name nor the file follows. auth is
// on for any number above 0, so L" 2" logs in and L"-1" does not.
TEST_F(MailJob, SettingsDecideWhatIsReadAndSent) {
    const std::wstring tiff = L"attach C:\\Fax\\print\\job1.tiff as job1.tiff";
    const std::wstring pdf = L"attach C:\\Fax\\print\\job.pdf as job.pdf";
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
        {"no installation_dir: no flags read, nothing attached or required",
         {{L"installation_dir", std::nullopt}},
         {L"read server_address"},
         {L"read email_tiff", L"read save_tiff", L"read email_pdf", L"read tiff_name", L"read pdf_name",
          L"files required"}},
        {"flags off: no file required", {{L"email_tiff", L"0"}, {L"email_pdf", L"0"}}, {}, {L"files required"}},
        {"names missing: no file required", {{L"tiff_name", std::nullopt}, {L"pdf_name", std::nullopt}}, {},
         {L"files required"}},
        {"trailing backslash kept",
         {{L"installation_dir", L"C:\\Fax\\"}},
         {L"attach C:\\Fax\\\\print\\job1.tiff as job1.tiff", L"attach C:\\Fax\\\\print\\job.pdf as job.pdf"},
         {}},
        {"auth missing", {{L"auth", std::nullopt}}, {L"read auth"}, {L"read user", L"read password", L"login"}},
        {"auth 0", {{L"auth", L"0"}}, {L"read auth"}, {L"read user", L"read password", L"read oauth_client_id"}},
        {"auth -1", {{L"auth", L"-1"}}, {L"read auth"}, {L"read user", L"read password", L"login"}},
        {"auth 2 logs in", {{L"auth", L" 2"}}, {L"login", L"user me@example.com", L"password s3cret-Pass"}, {}},
        {"user missing: password alone", {{L"user", std::nullopt}}, {L"read user", L"password s3cret-Pass"},
         {L"user me@example.com"}},
        {"port missing: the default", {{L"port", std::nullopt}}, {L"port 0"}, {}},
        {"port abc is 0, the default", {{L"port", L"abc"}}, {L"port 0"}, {}},
        {"port blank-padded", {{L"port", L" 25"}}, {L"port 25"}, {}},
        {"SSL_starttls missing: TLS required", {{L"SSL_starttls", std::nullopt}}, {L"starttls 1"}, {}},
        {"SSL_starttls 0", {{L"SSL_starttls", L"0"}}, {L"starttls 0"}, {}},
        {"SSL_starttls 2", {{L"SSL_starttls", L"2"}}, {L"starttls 2"}, {}},
        {"sender, recipient, server missing: still sent",
         {{L"sender", std::nullopt}, {L"recipient", std::nullopt}, {L"server_address", std::nullopt}},
         {L"Send()", L"sender ", L"server "},
         {L"to 12345678901@fax.example"}},
        {"empty subject", {{L"subject", L""}}, {L"subject "}, {}},
        {"ssl_ca_file handed on", {{L"ssl_ca_file", L"C:\\ca.pem"}}, {L"ca C:\\ca.pem"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for the cases with nullopt: Store leaves such a value out, and the one from the
        // case before would otherwise still be read.
        CreateSettingsKey();
        Store(c.changes);
        Run();
        for (const auto& line : c.present) EXPECT_TRUE(trace_.Has(line)) << testing::PrintToString(line);
        for (const auto& line : c.absent) EXPECT_FALSE(trace_.Has(line)) << testing::PrintToString(line);
        // Holds for every case, those without sender, recipient or server included: the job leaves
        // it to the layer to refuse such a mail, and never sends twice.
        EXPECT_EQ(trace_.Count(L"Send("), 1u);
    }
}

// The OAuth values are read after the password, only when auth is above 0, and beyond
// oauth_client_id only when a client is named.
TEST_F(MailJob, OAuthValuesAreReadOnlyWhenAClientIsNamed) {
    // The reads in their fixed order. A case's `reads` is how many of them, from the front, must
    // occur: 5 for a named client, 1 when only the client id was looked at and found empty or
    // missing, 0 when auth is off.
    const std::vector<std::wstring> oauthReads = {L"read oauth_client_id", L"read oauth_token_url",
                                                  L"read oauth_client_secret", L"read oauth_scope",
                                                  L"read oauth_refresh_token"};
    struct Case {
        const char* what;
        Changes changes;
        size_t reads;            // how many of oauthReads, in order, right after "read password"
        const wchar_t* handed;   // the layer's oauth line, or nullptr for the password sign-in
    } cases[] = {
        {"client credentials", {}, 5,
         L"oauth url https://login.microsoftonline.com/tenant/oauth2/v2.0/token id client-1 secret cl1ent~secret "
         L"scope https://outlook.office365.com/.default refresh "},
        {"refresh token", {{L"oauth_refresh_token", L"1//0abc"}, {L"oauth_scope", std::nullopt}}, 5,
         L"oauth url https://login.microsoftonline.com/tenant/oauth2/v2.0/token id client-1 secret cl1ent~secret "
         L"scope  refresh 1//0abc"},
        {"client id empty: the password sign-in", {{L"oauth_client_id", L""}}, 1, nullptr},
        {"client id missing: the password sign-in", {{L"oauth_client_id", std::nullopt}}, 1, nullptr},
        {"auth 0: none read", {{L"auth", L"0"}}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOAuthJob(c.changes);
        std::vector<std::wstring> reads;
        for (const auto& line : trace_.lines) {
            if (line.rfind(L"read oauth_", 0) == 0) reads.push_back(line);
        }
        // Comparing the filtered list as a whole also catches a value read twice or in another
        // order, which looking for single lines would miss.
        EXPECT_EQ(reads, std::vector<std::wstring>(oauthReads.begin(), oauthReads.begin() + c.reads));
        if (c.reads > 0) {
            auto password = std::find(trace_.lines.begin(), trace_.lines.end(), L"read password");
            // Must be an ASSERT, since the next line reads the entry after this one and may not do
            // so from the end of the trace.
            ASSERT_NE(password, trace_.lines.end());
            EXPECT_EQ(*(password + 1), L"read oauth_client_id");
        }
        // The blank after "oauth" tells the layer's line from the reads, where an underscore
        // follows. No such line may exist for the password sign-in, so the layer is not given a
        // half-filled OAuth set.
        EXPECT_EQ(trace_.Count(L"oauth "), c.handed ? 1u : 0u);
        if (c.handed) {
            EXPECT_TRUE(trace_.Has(c.handed)) << testing::PrintToString(trace_.lines);
        }
    }
}

// mail_api decides which values the job reads: an API way reads its address instead of the SMTP
// server's, and never the password, which the APIs do not take.
TEST_F(MailJob, AnApiWayReadsItsAddressAndNeitherTheSmtpServerNorThePassword) {
    // None of these may be read on an API's way, not even for a name the job does not know, such
    // as smtp2. Any mail_api that is not empty takes the API branch.
    const std::vector<std::wstring> smtpOnly = {L"read server_address", L"read port", L"read SSL_starttls",
                                                L"read password"};
    struct Case {
        const char* what;
        Changes changes;
        std::vector<std::wstring> reads;  // in this order, right after "read pdf_name"
        const wchar_t* handed;            // the layer's api line, or nullptr for SMTP
    } cases[] = {
        {"graph with its address",
         {{L"mail_api", L"graph"}, {L"mail_api_url", L"https://graph.microsoft.us/v1.0"}},
         {L"read mail_api", L"read mail_api_url", L"read auth", L"read user", L"read oauth_client_id"},
         L"api graph url https://graph.microsoft.us/v1.0"},
        {"gmail without one", {{L"mail_api", L"gmail"}},
         {L"read mail_api", L"read mail_api_url", L"read auth", L"read user", L"read oauth_client_id"},
         L"api gmail url "},
        {"a value no way knows goes to the layer, which refuses it", {{L"mail_api", L"smtp2"}},
         {L"read mail_api", L"read mail_api_url", L"read auth"}, L"api smtp2 url "},
        {"empty: SMTP", {{L"mail_api", L""}},
         {L"read mail_api", L"read server_address", L"read port", L"read SSL_starttls", L"read auth"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOAuthJob(c.changes);
        // "read pdf_name" is the last read that both ways share, so the comparison starts right
        // after it. Only as many lines as the case lists are compared; what comes later is left
        // open.
        auto at = std::find(trace_.lines.begin(), trace_.lines.end(), L"read pdf_name");
        ASSERT_NE(at, trace_.lines.end());
        ++at;
        // Guards the range built on the next line: at + c.reads.size() must not lie beyond the end
        // of the trace.
        ASSERT_GE(static_cast<size_t>(trace_.lines.end() - at), c.reads.size());
        EXPECT_EQ(std::vector<std::wstring>(at, at + c.reads.size()), c.reads);
        if (c.handed) {
            EXPECT_TRUE(trace_.Has(c.handed)) << testing::PrintToString(trace_.lines);
            for (const std::wstring& read : smtpOnly) EXPECT_FALSE(trace_.Has(read)) << Utf8FromWide(read);
            // The stored job does contain a password here, so an empty one in the sign-in shows
            // that the job left it out, not that there was none to read.
            EXPECT_FALSE(sender_.signIn.password.has_value()) << "the password never reaches an API's way";
            EXPECT_TRUE(sender_.signIn.oauth.has_value());
        } else {
            EXPECT_EQ(trace_.Count(L"api "), 0u);
            EXPECT_TRUE(trace_.Has(L"read password"));
        }
    }
}

TEST_F(MailJob, AttachmentPathMustFitTheBuffer) {
    // installation_dir + "\print\" + name + "1.tiff": 259 code units fit, 260 do not.
    const std::wstring fixed = L"\\print\\job1.tiff";
    // The two sizes on either side of the limit. The fixed part has 16 characters, so for 259 the
    // folder is "C:\" and 240 times 'd', 243 in all, and 243 + 16 = 259. For 260 it has one 'd'
    // more.
    for (size_t total : {size_t{259}, size_t{260}}) {
        SCOPED_TRACE(total);
        CreateSettingsKey();
        // The log lies in this folder and is appended to. Removing the tree gives the second round
        // an empty log, so that it counts its own two lines only.
        RemoveTree(dir_);
        CreateDirectoryW(dir_.c_str(), nullptr);
        std::wstring dir = L"C:\\" + std::wstring(total - fixed.size() - 3, L'd');
        Store({{L"installation_dir", dir}, {L"email_pdf", L"0"}});
        Run();
        const std::wstring path = dir + fixed;
        // Checks the test's own arithmetic; if the fixed part changed without the sum, the limit
        // would no longer be what is tested.
        ASSERT_EQ(path.size(), total);
        EXPECT_EQ(trace_.Has(L"attach " + path + L" as job1.tiff"), total == 259);
        EXPECT_TRUE(trace_.Has(L"files required")) << "the file was asked for, whether or not its path fits";
        auto messages = LogMessages();
        if (total == 259) {
            EXPECT_EQ(messages, std::vector<std::string>{"Email - Sent Successfully."});
        } else {
            // The line about the file comes first and the mail's result second. The path that is
            // too long costs the attachment, not the mail: the prepared outcome is still reported
            // as sent.
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[0], "attachment not sent, its path is longer than 259 characters: " + AnsiFromWide(path));
        }
    }
}

// What the job makes of the layer's outcome: the log lines in their order, the refresh token
// stored, and the answer to the job service.
TEST_F(MailJob, OutcomeBecomesLogLinesAndStoredValues) {
    // The start shared by the lines about a file left out. The system's text for the error follows
    // it and is not compared, which is what the "..." in the cases stands for.
    const std::string missing = "attachment not sent, the file could not be read: C:\\Fax\\print\\job.pdf: ";
    // The cases fix the order of the lines: files left out, then the result, and after a failure
    // the description and, if there is one, the advice. An empty description is replaced by a
    // sentence of the job's own, so the heading never stands without a line below it.
    struct Case {
        const char* what;
        SendOutcome outcome;
        std::vector<std::string> log;  // a line ending in "..." is compared up to there
    } cases[] = {
        {"sent", Outcome(true), {"Email - Sent Successfully."}},
        {"sent without one file", Outcome(true, L"", {{L"C:\\Fax\\print\\job.pdf", ERROR_FILE_NOT_FOUND}}),
         {missing + "...", "Email - Sent Successfully."}},
        {"refused", Outcome(false, L"550 5.1.1 Recipient address rejected"),
         {"failed to send email with the following error:", "550 5.1.1 Recipient address rejected"}},
        {"refused, with what to do",
         Outcome(false, L"535 5.7.8 Authentication credentials invalid", {}, "what to do: check the password"),
         {"failed to send email with the following error:", "535 5.7.8 Authentication credentials invalid",
          "what to do: check the password"}},
        {"no file at all",
         Outcome(false, L"None of the job's files could be attached, so the mail was not sent.",
                 {{L"C:\\Fax\\print\\job.pdf", ERROR_SHARING_VIOLATION}}),
         {missing + "...", "failed to send email with the following error:",
          "None of the job's files could be attached, so the mail was not sent."}},
        {"no description", Outcome(false), {"failed to send email with the following error:",
                                      "the mail layer gave no description of the failure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CreateSettingsKey();
        // The settings key is new for each case but the log file is not, and lines of the case
        // before would be counted again.
        DeleteFileW(logPath_.c_str());
        Store();
        // The job's return value follows `sent` alone; a file left out of a mail that went does
        // not turn it into a failure.
        EXPECT_EQ(Run(c.outcome), c.outcome.sent);
        // A fatal failure inside a called function only leaves that function. The macro ends the
        // test here too.
        ASSERT_NO_FATAL_FAILURE(ExpectLines(LogMessages(), c.log));
        EXPECT_EQ(trace_.Count(L"write "), 0u) << "nothing stored without a new refresh token";
    }
}

// Job values and the layer's description reach the log through one filter: a line break in a
// file's name cannot start a forged line, and controls, C1 controls and bidirectional overrides
// show as '?'.
TEST_F(MailJob, FileNamesAndDescriptionsStayOnOneLineWithControlsShown) {
    const std::wstring forged = L"job\r\nSun Mar  7 09:05:02 2021 : Email - Sent Successfully.";
    const std::wstring escapes = L"job\x1b]0;owned\x07\x202e";
    struct Case {
        const char* what;
        std::wstring name;         // pdf_name
        std::wstring description;  // empty: sent
        std::vector<std::string> log;
    } cases[] = {
        {"a line break in pdf_name", forged, L"",
         {"attachment not sent, the file could not be read: C:\\Fax\\print\\job??Sun Mar  7 09:05:02 2021 : Email - "
          "Sent Successfully..pdf: ...",
          "Email - Sent Successfully."}},
        {"ESC, BEL and a bidirectional override in pdf_name", escapes, L"",
         {"attachment not sent, the file could not be read: C:\\Fax\\print\\job?]0;owned??.pdf: ...",
          "Email - Sent Successfully."}},
        {"C1 controls and ESC in the reply", L"job", L"550 5.1.1 \x1b[2J\x0085\x009b" L"31m refused\x2066",
         {"failed to send email with the following error:", "550 5.1.1 ?[2J??31m refused?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CreateSettingsKey();
        DeleteFileW(logPath_.c_str());
        Store({{L"pdf_name", c.name}});
        // An empty description in the table means the mail was sent, so the same loop serves file
        // names and replies.
        SendOutcome outcome = Outcome(c.description.empty(), c.description);
        if (c.name != L"job") outcome.leftOut = {{L"C:\\Fax\\print\\" + c.name + L".pdf", ERROR_FILE_NOT_FOUND}};
        Run(outcome);
        // The layer gets the name exactly as stored. Only the log's text is filtered; a filter
        // applied earlier would make the job look for a file of another name.
        EXPECT_TRUE(trace_.Has(L"attach C:\\Fax\\print\\" + c.name + L".pdf as " + c.name + L".pdf"));
        ASSERT_NO_FATAL_FAILURE(ExpectLines(LogMessages(), c.log));
    }
}

// The table of settings values decides what is a secret; the mail layer keeps its password, client
// secret, refresh token and proxy password out of every output. A value the table calls a secret that reached the
// layer anywhere else (or not at all, so the layer could not know it) would drift from the table.
TEST_F(MailJob, EverySecretOfTheTableReachesTheLayerWhereItIsKeptSecret) {
    Store(Changes(kOAuth.begin(), kOAuth.end()));
    std::vector<std::wstring> secrets;
    // Walks the table itself instead of a list kept here, so a secret added to the table is tested
    // without a change to this test.
    for (size_t i = 0; i < kSettingValueCount; ++i) {
        if (!kSettingValues[i].secret()) continue;
        // Each secret gets a text of its own that contains the setting's name. A value found later
        // can then only have come from that setting, and a failure names the one that went astray.
        secrets.push_back(std::wstring(L"secret of ") + kSettingValues[i].name);
        SetOutside(kSettingValues[i].name, secrets.back());
    }
    // With no secret in the table the loop below would check nothing and the test would pass.
    ASSERT_FALSE(secrets.empty());
    // The proxy's password is read for a proxy user only.
    SetOutside(L"proxy_user", L"fax");
    Run();
    const SignIn& handed = sender_.signIn;
    ASSERT_TRUE(handed.oauth.has_value());
    // The four places the layer keeps secret. A new kind of secret needs its place added here as
    // well as in the layer. A missing password counts as empty, which matches no secret.
    const std::vector<std::wstring> keptSecret = {handed.password.value_or(L""), handed.oauth->clientSecret,
                                                  handed.oauth->refreshToken, sender_.server.proxyPassword};
    for (const std::wstring& secret : secrets) {
        EXPECT_NE(std::find(keptSecret.begin(), keptSecret.end(), secret), keptSecret.end())
            << Utf8FromWide(secret) << " is not among the values the layer keeps secret";
    }
}

// The token source stores a rotated refresh token (or says why it did not); the job itself writes
// none. The office learns from the log when the token was not stored, never the token itself,
// whatever became of the mail.
TEST_F(MailJob, RotatedRefreshTokenThatWasNotStoredGetsALineSayingWhy) {
    const std::wstring rotated = L"1//0g-rotated-secret-token";
    struct Case {
        const char* what;
        DWORD notKept;
        bool newerStays;
        const char* line;  // the first log line, or nullptr: none of its own
    } cases[] = {
        {"stored", 0, false, nullptr},
        {"the store refused it", ERROR_ACCESS_DENIED, false,
         "the new refresh token from the provider could not be stored in the settings ("},
        {"a newer one was stored meanwhile", 0, true,
         "the new refresh token from the provider was not stored: another program (KestrovaSettings, or a sign-in) "
         "stored a newer one in oauth_refresh_token while this job refreshed, and the newer one stays"},
    };
    for (const Case& c : cases) {
        // Both results of the mail are tried with each case, six runs in all, because the line
        // about the token must not depend on whether the mail went.
        for (bool sent : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (sent ? ", sent" : ", not sent"));
            StoreRefreshTokenJob();
            SendOutcome outcome = RotatedOutcome(sent, rotated);
            outcome.newRefreshTokenNotKept = c.notKept;
            outcome.newerRefreshTokenStays = c.newerStays;
            // The log is appended to, and messages[0] below has to be the first line of this run.
            DeleteFileW(logPath_.c_str());
            EXPECT_EQ(Run(outcome), sent);
            auto messages = LogMessages();
            // ASSERT, because the entries are indexed right after it: two lines are needed when
            // the token has its own line, one otherwise.
            ASSERT_GE(messages.size(), c.line ? 2u : 1u);
            const std::string first = sent ? "Email - Sent Successfully." : "failed to send email with the following error:";
            if (c.line) {
                // Compared from the start only, since the error's text follows. The token's line
                // comes before the mail's result.
                EXPECT_EQ(messages[0].rfind(c.line, 0), 0u) << messages[0];
                EXPECT_EQ(messages[1], first);
            } else {
                EXPECT_EQ(messages[0], first);
            }
            if (c.notKept) {
                // ERROR_ACCESS_DENIED has the number 5. The line must also carry advice; the case
                // of the newer token has no error number and is not held to that.
                EXPECT_NE(messages[0].find("(error 5)"), std::string::npos) << messages[0];
                EXPECT_NE(messages[0].find("what to do: "), std::string::npos) << messages[0];
            }
            // Looks for a piece from the middle of the token, so that a shortened or partly masked
            // token in the log would be found too.
            EXPECT_EQ(ReadFileBytes(logPath_).find("rotated-secret"), std::string::npos);
            std::vector<BYTE> outside = Utf16Bytes(L"1//0old");
            // The registry keeps a string's closing null character, two zero bytes in UTF-16. The
            // raw bytes are compared, so any rewrite of the value with other content shows.
            outside.insert(outside.end(), {0, 0});
            EXPECT_EQ(ReadRaw(L"oauth_refresh_token")->bytes, outside) << "the job wrote no token of its own";
        }
    }
}

// The mail log on its own.

TEST(MailLog, PrefixHasTheFormOfTheCLocale) {
    // SYSTEMTIME lists year, month, day of the week (0 is Sunday), day, hour, minute, second and
    // milliseconds, so {2021, 3, 0, 7, 9, 5, 2, 0} is Sunday, 7 March, 09:05:02. The cases cover a
    // day below ten padded with a blank, midnight as 00, and 999 milliseconds, which are dropped
    // and not rounded up.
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

// The same fixture under a name of its own. Most of these tests call WriteLogLine directly,
// without a job, and have to store "log" themselves.
class MailLogFile : public MailJob {};

TEST_F(MailLogFile, AppendsOneLinePerCallWithCrLfAndLocalTime) {
    SetOutside(L"log", logPath_);
    WriteFileBytes(logPath_, "earlier line\r\n");
    SYSTEMTIME before, after;
    // The clock may move to the next second while the lines are written, so it is read on both
    // sides and a line may carry either stamp.
    GetLocalTime(&before);
    WriteLogLine("first");
    WriteLogLine("");
    GetLocalTime(&after);
    std::string text = ReadFileBytes(logPath_);
    ASSERT_EQ(text.rfind("earlier line\r\n", 0), 0u);
    // 14 is the length of the earlier line, 12 characters and CR LF. The check before has shown
    // that the text still starts with it, so the file was appended to and not replaced.
    std::string added = text.substr(14);
    size_t firstEnd = added.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    std::string first = added.substr(0, firstEnd);
    std::string second = added.substr(firstEnd + 2);
    auto stampedNow = [&](const std::string& line, const std::string& message) {
        return line == LogLinePrefix(before) + message || line == LogLinePrefix(after) + message;
    };
    EXPECT_TRUE(stampedNow(first, "first")) << first;
    // Guards second.size() - 2 below, which would wrap round for a shorter text.
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
    // Everything between the first line's end and the last CR LF must be one bare stamp. This
    // shows that an empty message still gets its line, and that nothing else was written.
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
        // The first path names an existing folder, the second a file in a folder that does not
        // exist. WriteLogLine has to return normally in both cases.
        SetOutside(L"log", path);
        WriteLogLine("lost");
    }
    // The missing folder is not created for the log's sake.
    EXPECT_FALSE(FileExists(dir_ + L"\\missing"));
    // The job still sends and reports without a log.
    DeleteValue(L"log");
    // The values are stored one by one because Store would set "log" again.
    for (const auto& [name, value] : kFullJob) SetOutside(name.c_str(), value);
    trace_.lines.clear();
    sender_.outcome.sent = true;
    EXPECT_TRUE(SendFaxMail(sender_.Sender(), RecordingReader(trace_)));
}

}  // namespace
