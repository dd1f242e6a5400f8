// KestrovaSendEmail against servers that refuse, limit or attack: a size limit met before the mail
// goes out, the refusals offices meet most and the line that says what to do about each, a port
// that speaks the other TLS mode, and greetings that never end.
#include "mail_send_fixture.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

unsigned long long Figure(const std::string& events, const std::string& prefix) {
    for (const std::string& line : EventLines(events)) {
        size_t at = line.find(prefix);
        if (at != std::string::npos) return std::strtoull(line.c_str() + at + prefix.size(), nullptr, 10);
    }
    return 0;
}

class MailLimits : public MailSend {
protected:
    // The job in plain SMTP to one of the listeners that speak without TLS.
    Run RunPlainJob(const wchar_t* listener, Changes changes = {}) {
        changes[L"port"] = SmtpServer::Get().Port(listener);
        changes[L"SSL_starttls"] = L"0";
        return RunFreshJob(changes);
    }
};

TEST_F(MailLimits, SizeLimitIsMetBeforeTheMailGoesOut) {
    const SmtpServer& server = SmtpServer::Get();
    // Both files: about 100 KB once encoded, against a limit of 32 KB.
    Run run = RunPlainJob(L"limited");
    ExpectFailure(run, 0, "is larger than the mail server accepts");
    EXPECT_NE(run.Description().find("552"), std::string::npos) << run.Description();
    const std::string events = server.Events();
    const unsigned long long announced = Figure(events, "limited MAIL FROM:<" + Utf8FromWide(server.user) + "> SIZE=");
    const unsigned long long uploaded = Figure(events, "limited BYTES ");
    EXPECT_GT(announced, tiff_.size() + pdf_.size()) << "MAIL FROM carries SIZE= with the whole mail: " << events;
    EXPECT_EQ(events.find("limited DATA"), std::string::npos) << "the mail's data never started";
    EXPECT_LT(uploaded, 2000u) << "the server got the dialogue, none of the mail";
    EXPECT_NE(run.Messages().back().find("about " + std::to_string((announced + 512) / 1024) + " KB"),
              std::string::npos)
        << "the advice gives the mail's size: " << run.Messages().back();
    std::printf("size limit: %llu bytes reached the server of a %llu-byte mail refused at MAIL FROM\n", uploaded,
                announced);

    // A mail under the limit goes, and its announced size is the size that arrives.
    run = RunPlainJob(L"limited", {{L"email_tiff", L"0"}});
    ExpectMailRes(run, L"1");
    const std::string accepted = server.Events();
    EXPECT_EQ(Figure(accepted, " SIZE="), Figure(accepted, "limited DATA ")) << accepted;
}

// The replies offices meet most, at the command that meets them, and the line each adds.
TEST_F(MailLimits, RepliesAndTheLinesThatSayWhatToDo) {
    struct Case {
        const char* script;  // "COMMAND reply" for the scripted listener
        const char* advice;  // part of the added line; nullptr: none
    } cases[] = {
        {"AUTH 535 5.7.8 Authentication credentials invalid", "refused the user name or password"},
        {"AUTH 550 5.7.30 Basic authentication is not supported for Client Submission", "oauth_client_id"},
        {"AUTH 535 5.7.139 Authentication unsuccessful, basic authentication is disabled.", "oauth_client_id"},
        {"MAIL 552 5.3.4 Message size exceeds fixed maximum message size", "is larger than the mail server accepts"},
        {"DATA 552 Message size exceeds fixed limit", "is larger than the mail server accepts"},
        {"DATA 554 5.3.4 Message too big for system", "is larger than the mail server accepts"},
        {"RCPT 552 5.2.2 Mailbox full", nullptr},
        {"MAIL 550 5.7.1 Client does not have permissions to send as this sender", "registered sender addresses"},
        {"RCPT 554 5.7.1 <fax@kestrova.test>: Sender address rejected: not owned by user",
         "registered sender addresses"},
        {"RCPT 550 5.7.1 <12345678901@fax.kestrova.test>: Recipient address rejected: Access denied", nullptr},
        {"RCPT 550 5.1.1 <12345678901@fax.kestrova.test>: Recipient address rejected: User unknown", nullptr},
        {"DATA 451 4.3.0 Temporary failure, try again later", nullptr},
        {"MAIL 421 4.7.0 Too many connections", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        WriteFileBytes(SmtpServer::Get().dir + L"\\script.txt", c.script);
        Run run = RunPlainJob(L"scripted");
        ExpectFailure(run, 0, c.advice);
        const std::string reply = std::string(c.script).substr(5);
        EXPECT_NE(run.Description().find(reply.substr(0, 9)), std::string::npos) << run.Description();
        std::string advice = run.Messages().size() > 2 ? run.Messages()[2] : "none";
        std::printf("%-88.88s -> %s\n", c.script, advice.c_str());
    }
    DeleteFileW((SmtpServer::Get().dir + L"\\script.txt").c_str());
}

// A reply that begins and never ends (its first line, then silence) ends the attempt after the
// reply's own time, not libcurl's longer wait for an answer.
TEST_F(MailLimits, ReplyThatBeginsAndNeverEndsEndsAfterItsTime) {
    WriteFileBytes(SmtpServer::Get().dir + L"\\script.txt", "DATA 250-Queued, scanning the message");
    Run run = RunPlainJob(L"scripted");
    DeleteFileW((SmtpServer::Get().dir + L"\\script.txt").c_str());
    ExpectFailure(run);
    EXPECT_NE(run.Description().find("kept one reply going for more than 30 s"), std::string::npos)
        << run.Description();
    EXPECT_LT(run.seconds, 50.0) << "ended by the reply's time (30 s), not by the 60 s wait for an answer";
    std::printf("half a reply: ended after %.1f s: %s\n", run.seconds, run.Description().c_str());
}

// A port that speaks the other mode: the STARTTLS setting against 465, and SMTPS against 587.
TEST_F(MailLimits, PortOfTheOtherModeEndsWithALineNamingTheSetting) {
    const SmtpServer& server = SmtpServer::Get();
    const std::wstring host = server.Port(L"wellknown");
    if (host.empty()) GTEST_SKIP() << "no well-known ports on this machine (see the server's log)";
    struct Case {
        const char* what;
        Changes changes;
        const char* advice;
    } cases[] = {
        {"SSL_starttls 1 against 465", {{L"port", L"465"}, {L"SSL_starttls", L"1"}}, "set SSL_starttls to 2"},
        {"SSL_starttls 2 against 587", {{L"port", L"587"}, {L"SSL_starttls", L"2"}}, "set SSL_starttls to 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Changes changes = c.changes;
        changes[L"server_address"] = host;
        Run run = RunFreshJob(changes);
        ExpectFailure(run, 0, c.advice);
        EXPECT_LT(run.seconds, 60.0);
        std::printf("%s: %.1f s, \"%s\", then \"%s\"\n", c.what, run.seconds, run.Description().c_str(),
                    run.Messages().back().c_str());
    }
}

// A server (or anyone on the path before STARTTLS) that never ends its greeting.
TEST_F(MailLimits, FloodingGreetingEndsInBoundedTimeAndMemory) {
    for (const wchar_t* listener : {L"flood", L"floodline"}) {
        SCOPED_TRACE(Utf8FromWide(listener));
        Run run = RunPlainJob(listener);
        ExpectFailure(run);
        EXPECT_LT(run.seconds, 45.0);
        EXPECT_GT(run.peakMemory, 0u) << "the peak could not be read";
        EXPECT_LT(run.peakMemory, size_t{96} << 20);
        std::printf("%s greeting: ended after %.1f s, peak working set %.1f MB: %s\n", Utf8FromWide(listener).c_str(),
                    run.seconds, run.peakMemory / 1048576.0, run.Description().c_str());
    }
}

}  // namespace
