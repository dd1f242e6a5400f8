// KestrovaSendEmail end to end with the password sign-in: the real program under Wine, the real
// settings store, a real SMTP server on loopback (smtp_with_server.sh starts it around this program).
#include "mail_send_fixture.h"

#include "withhold_secrets.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

// "starttls MAIL FROM:<a@b> SIZE=123" -> 123; 0 when the listener's MAIL had no SIZE.
unsigned long long AnnouncedSize(const std::string& events, const std::string& listener) {
    // Lines are taken in the order the server recorded them and the first match wins, so the
    // events must belong to a single run.
    for (const std::string& line : EventLines(events)) {
        // rfind with position 0 can only match at the start, which makes this a starts-with test.
        // The listener's name inside a later argument does not count.
        if (line.rfind(listener + " MAIL ", 0) != 0) continue;
        size_t at = line.find(" SIZE=");
        // The offset 6 is the length of " SIZE=". In "starttls MAIL FROM:<a@b> SIZE=123" the match
        // is at 24, so parsing starts at 30 and yields 123. A MAIL line without SIZE does not end
        // the search; the next lines are still looked at.
        if (at != std::string::npos) return std::strtoull(line.c_str() + at + 6, nullptr, 10);
    }
    return 0;
}

// Takes the number that follows "<listener> DATA " in the first such line: "starttls DATA 5120"
// gives 5120. Without a DATA line for that listener the result is 0.
unsigned long long ReceivedSize(const std::string& events, const std::string& listener) {
    for (const std::string& line : EventLines(events)) {
        // The 6 skips " DATA " behind the listener's name, whatever that name's length.
        if (line.rfind(listener + " DATA ", 0) == 0) return std::strtoull(line.c_str() + listener.size() + 6, nullptr, 10);
    }
    return 0;
}

TEST_F(MailSend, JobArrivesWithHeadersBodyAndBothFilesInOrder) {
    const SmtpServer& server = SmtpServer::Get();
    // The texts are ones that mail formats could alter: characters outside ASCII, a line break in
    // the subject that could start a Bcc header, a first line holding only a dot, which SMTP reads
    // as the end of the mail unless it is doubled, and lines that begin with From. The 70 letters
    // before " From the top" put that word close to quoted-printable's limit of 76 characters a
    // line, where a wrap could bring it to the start of a line.
    struct Case {
        const char* what;
        std::wstring subject, body;
    } cases[] = {
        {"plain subject", L"Fax to Berlin", L"Dear Sir,\r\nplease see the attached pages.\r\n"},
        {"non-ASCII subject and body", L"Fax f\u00fcr J\u00fcrgen \u2013 \u6771\u4eac",
         L"Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u2709\r\n= sign and a very long line " + std::wstring(120, L'x')},
        {"two-line subject", L"Line one\r\nBcc: intruder@kestrova.test", L".\r\nA line that is only a dot above.\r\n"},
        {"body lines that begin with From", L"Fax",
         L"From here on, the pages:\r\nFrom: nobody\r\n" + std::wstring(70, L'y') + L" From the top\r\nlast line "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunFreshJob({{L"subject", c.subject}, {L"text", c.body}});

        Received mail = ExpectSent(run);
        EXPECT_EQ(mail["listener"], "starttls");
        EXPECT_EQ(mail["tls"], "yes");
        // The sign-in name is also expected as envelope sender and as From header, hence the same
        // value in three checks.
        EXPECT_EQ(mail["auth_user"], Utf8FromWide(server.user));
        EXPECT_EQ(mail["mail_from"], Utf8FromWide(server.user));
        EXPECT_EQ(mail["rcpt_tos"], "12345678901@fax.kestrova.test");
        EXPECT_EQ(mail["from"], Utf8FromWide(server.user));
        EXPECT_EQ(mail["to"], "12345678901@fax.kestrova.test");
        // For the two-line subject the whole string must come back, line break and Bcc text
        // included. Together with the header list below this shows that the break stayed inside
        // the subject.
        EXPECT_EQ(mail["subject"], Utf8FromWide(c.subject));
        EXPECT_EQ(Normalized(mail["body"]), Normalized(Utf8FromWide(c.body)));
        // The names are compared as one string, so their order counts as well. A header added to
        // the program on purpose has to be added here too.
        EXPECT_EQ(mail["headers"], "Date\nFrom\nTo\nSubject\nMessage-ID\nMIME-Version\nContent-Type")
            << "no header but ours, none injected";
        EXPECT_EQ(mail["defects"], "") << "the parser found no fault in the mail";
        EXPECT_EQ(mail["mime_version"], "1.0");
        // The day needs two digits and the zone must be +0000, so a time written with a local
        // offset fails.
        EXPECT_TRUE(std::regex_match(mail["date"], std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                              "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000")))
            << mail["date"];
        // The part before the @ is 16 bytes written as 32 lowercase hex digits.
        EXPECT_TRUE(std::regex_match(mail["message_id"], std::regex("<[0-9a-f]{32}@kestrova\\.test>")))
            << mail["message_id"];
        // The container comes first, then its parts in the order they were sent: text, TIFF, PDF.
        // The part-1 and part-2 checks below rely on that order.
        EXPECT_EQ(mail["structure"], "multipart/mixed\ntext/plain\nimage/tiff\napplication/pdf");
        EXPECT_EQ(mail["part-1.name"], "job1.tiff");
        EXPECT_EQ(mail["part-1.type"], "image/tiff");
        // EXPECT_TRUE on a comparison keeps the files' bytes out of the test output; EXPECT_EQ
        // would print both sides on a mismatch.
        EXPECT_TRUE(mail["part-1.bin"] == tiff_) << "TIFF not byte-identical";
        EXPECT_EQ(mail["part-2.name"], "job.pdf");
        EXPECT_EQ(mail["part-2.type"], "application/pdf");
        EXPECT_TRUE(mail["part-2.bin"] == pdf_) << "PDF not byte-identical";
        // The mail's size went ahead of it, and it is the size that arrived.
        const std::string events = server.Events();
        EXPECT_EQ(AnnouncedSize(events, "starttls"), ReceivedSize(events, "starttls")) << events;
        // No line of the mail as sent begins with "From ", so a store in mbox form leaves it alone.
        const std::string raw = mail["raw.eml"];
        // The blank after From matters: the header "From:" and the body line "From: nobody" may
        // stay, while "From here on" must not start a line as it is. The search needs a preceding
        // line feed, and the first line of the mail is the Date header.
        EXPECT_EQ(raw.find("\nFrom "), std::string::npos);
        ExpectNoSecret(run, server.password);
    }
}

TEST_F(MailSend, FailuresEndInOrderWithOneConsoleLineAndTheLogLines) {
    const SmtpServer& server = SmtpServer::Get();
    // Each case changes just the settings that make the send break at one stage, from finding the
    // host to the server's answer to the recipient.
    struct Case {
        const char* what;
        Changes changes;
        const char* says;       // part of the description
        const char* advice;     // part of the added line; none for failures outside the table
        const char* neverSeen;  // a listener that must not have seen AUTH or MAIL
    } cases[] = {
        {"no server listening", {{L"port", server.Port(L"closed")}}, "connect",
         "nothing took the connection at server_address and port: check the port", nullptr},
        {"no such server", {{L"server_address", L"smtp.kestrova.invalid"}}, "resolve",
         "the host name in server_address was not found", nullptr},
        {"login refused", {{L"password", L"wrong-" + server.password}}, "535", "user name or password", nullptr},
        {"recipient refused", {{L"recipient", L"refused-12345678901@fax.kestrova.test"}}, "550 5.1.1", nullptr, nullptr},
        {"STARTTLS required but not offered", {{L"port", server.Port(L"plain")}}, "STARTTLS",
         "does not offer STARTTLS", "plain"},
        {"certificate does not verify", {{L"port", server.Port(L"rogue")}}, "schannel", "ssl_ca_file", "rogue"},
        {"server named by 127.0.0.1, which its certificate does not name",
         {{L"server_address", L"127.0.0.1"}, {L"port", server.Port(L"named")}},
         "the server's certificate does not name the address 127.0.0.1",
         "needs that address in its certificate", "named"},
        {"server echoes the password", {{L"user", L"echo@kestrova.test"}}, kWithheldReply, "user name or password",
         nullptr},
        {"server stops answering after the greeting", {{L"port", server.Port(L"stall")}}, "timed out",
         "server_address and port did not answer in time", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunFreshJob(c.changes);
        ExpectFailure(run, 0, c.advice);
        // The limit matters most for the server that greets and then falls silent: there only the
        // program's own timeout can end the run.
        EXPECT_LT(run.seconds, 90.0) << "a failed send must end in bounded time";
        // In the echo case the text looked for is kWithheldReply, so the server's words must have
        // been replaced, while the advice about user name or password is still expected.
        EXPECT_NE(run.Description().find(c.says), std::string::npos) << run.Description();
        std::printf("%s: %.1f s: %s%s%s\n", c.what, run.seconds, run.Description().c_str(), c.advice ? " / " : "",
                    c.advice ? run.Messages().back().c_str() : "");
        ExpectNoSecret(run, server.password);
        // The refused login stores this longer string as its password, so that run has a second
        // secret to look for.
        ExpectNoSecret(run, L"wrong-" + server.password);
        EXPECT_TRUE(server.Mails().empty());
        // These listeners offer no TLS or show a certificate that must be refused. The program has
        // to stop before it hands over a login or a sender address.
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
        // A value of std::nullopt stands for a setting that is missing from the store, which is a
        // different case from one stored as "0".
        Changes changes;
        // Says whether the mail arrives. When it is false, tls and structure are not compared and
        // may be nullptr.
        bool sent;
        const char* listener;
        const char* tls;
        // Kept apart from sent, because the listener's events must show AUTH exactly when this is
        // true.
        bool login;
        const char* structure;
    } cases[] = {
        {"SSL_starttls missing: STARTTLS", {{L"SSL_starttls", std::nullopt}}, true, "starttls", "yes", true,
         "multipart/mixed\ntext/plain\nimage/tiff\napplication/pdf"},
        {"SSL_starttls 0: plain SMTP", {{L"SSL_starttls", L"0"}, {L"port", server.Port(L"plain")}}, true, "plain", "no",
         true, nullptr},
        {"SSL_starttls 2: TLS from the first byte", {{L"SSL_starttls", L"2"}, {L"port", server.Port(L"smtps")}}, true,
         "smtps", "yes", true, nullptr},
        {"server named by 127.0.0.1, which its certificate names", {{L"server_address", L"127.0.0.1"}}, true,
         "starttls", "yes", true, nullptr},
        {"auth 0: no log-in even with user and password stored",
         {{L"auth", L"0"}, {L"SSL_starttls", L"0"}, {L"port", server.Port(L"plain")}}, false, "plain", nullptr, false,
         nullptr},
        {"auth -1: no log-in", {{L"auth", L"-1"}}, false, "starttls", nullptr, false, nullptr},
        {"flags: blank-padded TIFF flag, PDF off",
         {{L"email_tiff", L" 01"}, {L"save_tiff", L"1"}, {L"email_pdf", L"0"}}, true, "starttls", "yes", true,
         "multipart/mixed\ntext/plain\nimage/tiff"},
        {"flags: TIFF needs save_tiff too", {{L"save_tiff", std::nullopt}}, true, "starttls", "yes", true,
         "multipart/mixed\ntext/plain\napplication/pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunFreshJob(c.changes);
        // The exit code is 0 for a refused mail too; success or failure is read from the mail
        // result checked next.
        EXPECT_EQ(run.process.exitCode, 0u);
        ExpectMailRes(run, c.sent ? L"1" : L"0");
        EXPECT_EQ(run.logLines.size(), c.sent ? 1u : 2u);
        std::string events = server.Events();
        // Both sides are booleans, so one line covers both directions: a missing login fails where
        // one is expected, and an AUTH fails where auth is 0 or -1.
        EXPECT_EQ(events.find(std::string(c.listener) + " AUTH") != std::string::npos, c.login) << events;
        auto mails = server.Mails();
        // ASSERT rather than EXPECT, because mails[0] is read next and must exist.
        ASSERT_EQ(mails.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            Received mail{mails[0]};
            EXPECT_EQ(mail["listener"], c.listener);
            EXPECT_EQ(mail["tls"], c.tls);
            // Only the cases about attachments, and the first one, give a structure. The flag
            // stored as " 01" must count as on, so its mail holds the TIFF.
            if (c.structure) {
                EXPECT_EQ(mail["structure"], c.structure);
            }
        } else {
            // 530 is SMTP's reply to a command that needs a login first. Finding it shows that the
            // program went on without one and that the server refused the mail.
            EXPECT_NE(run.process.output.find("530"), std::string::npos) << run.process.output;
        }
        ExpectNoSecret(run, server.password);
    }
}

// A file the settings ask for and the system will not give: the log names it with the system's
// reason. A file of 0 bytes is no page either, and named the same way. Without any of the job's
// files the fax is not sent (and nothing goes on the wire).
TEST_F(MailSend, FilesThatCannotBeReadAreNamedAndAJobWithoutAnyFails) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        // pdf_name is given without its extension: "no-such-job" leads to no-such-job.pdf. Setting
        // email_tiff to 0 leaves the PDF as the job's only file.
        Changes changes;
        const wchar_t* leftOut;  // the file named in the log, under print\ of the job
        DWORD error;             // 0: the file is empty
        bool holdPdf;            // another program holds job.pdf open without sharing
        const char* structure;   // what arrived; nullptr: the send fails
    } cases[] = {
        {"one of two missing: sent with the other", {{L"pdf_name", L"no-such-job"}}, L"no-such-job.pdf",
         ERROR_FILE_NOT_FOUND, false, "multipart/mixed\ntext/plain\nimage/tiff"},
        {"the only file missing", {{L"email_tiff", L"0"}, {L"pdf_name", L"no-such-job"}}, L"no-such-job.pdf",
         ERROR_FILE_NOT_FOUND, false, nullptr},
        {"the only file is a folder", {{L"email_tiff", L"0"}, {L"pdf_name", L"folder"}}, L"folder.pdf",
         ERROR_ACCESS_DENIED, false, nullptr},
        {"the only file is held open by another program", {{L"email_tiff", L"0"}}, L"job.pdf",
         ERROR_SHARING_VIOLATION, true, nullptr},
        {"the only file has 0 bytes", {{L"email_tiff", L"0"}, {L"pdf_name", L"empty"}}, L"empty.pdf", 0, false, nullptr},
        {"one of two has 0 bytes: sent with the other", {{L"pdf_name", L"empty"}}, L"empty.pdf", 0, false,
         "multipart/mixed\ntext/plain\nimage/tiff"},
    };
    // A folder whose name ends in .pdf exists but cannot be opened as a file, which Windows
    // reports as access denied. It and the empty file are made once, and the cases below depend on
    // both still being there when their run starts.
    CreateDirectoryW((dir_ + L"\\print\\folder.pdf").c_str(), nullptr);
    WriteFileBytes(dir_ + L"\\print\\empty.pdf", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that the handle is closed at the end of each case, also when
        // an ASSERT leaves the test early.
        unique_hfile held;
        if (c.holdPdf) {
            // Share mode 0 makes every other open of job.pdf fail with a sharing violation for as
            // long as this handle lives, so it has to be open before the program starts.
            held.reset(CreateFileW((dir_ + L"\\print\\job.pdf").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
        }
        Run run = RunFreshJob(c.changes);
        held.reset();

        const std::string path = AnsiFromWide(dir_ + L"\\print\\" + c.leftOut);
        auto messages = run.Messages();
        // Stops here on an empty list, since messages[0] is read in both branches below.
        ASSERT_FALSE(messages.empty());
        if (c.error == 0) {
            EXPECT_EQ(messages[0], "attachment not sent, the file is empty (0 bytes): " + path);
        } else {
            // Only the start and the end of the line are fixed. The system's wording in between is
            // left open, as it can differ between systems.
            const std::string named = "attachment not sent, the file could not be read: " + path + ": ";
            EXPECT_EQ(messages[0].rfind(named, 0), 0u) << messages[0];
            const std::string code = "(error " + std::to_string(c.error) + ")";
            // Compares the end of the message with the code. "(error 2)" has 9 characters, so a
            // message of 60 is cut at 51. The min covers a message shorter than the code: without
            // it the subtraction would wrap round and substr would throw.
            EXPECT_EQ(messages[0].substr(messages[0].size() - std::min(messages[0].size(), code.size())), code)
                << messages[0];
        }
        if (c.structure) {
            ExpectMailRes(run, L"1");
            // messages[0] was checked above and stands in for itself here, so this checks that
            // exactly one more line follows and that it reports success.
            EXPECT_EQ(messages, (std::vector<std::string>{messages[0], "Email - Sent Successfully."}));
            EXPECT_EQ(OnlyMail()["structure"], c.structure);
        } else {
            ExpectFailure(run, 1);
            EXPECT_NE(run.Description().find("None of the job's files could be attached"), std::string::npos)
                << run.Description();
            // Compared with an empty string instead of searched for AUTH or MAIL, so any recorded
            // event fails the case.
            EXPECT_EQ(server.Events(), "") << "nothing may reach the server";
        }
    }
}

}  // namespace
