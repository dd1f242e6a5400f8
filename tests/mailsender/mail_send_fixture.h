// KestrovaSendEmail end to end: the real program under Wine, the real settings store, a real SMTP
// server on loopback (tests/support/smtp_with_server.sh starts it around the test program). The
// fixture stores a complete job, runs the program once and collects what a person or the job
// service would see: console, mail log, mail_res, and what the server received.
#pragma once

#include "loopback_smtp.h"
#include "process.h"
#include "registry_fixture.h"
#include "secret_check.h"
#include "temp_folder.h"
#include "text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kestrova::test {

inline std::string Normalized(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

inline const char* const kLogLine = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} : ";
inline const char* const kFailureLine = "failed to send email with the following error:";

// The server's events, one "listener COMMAND ..." line each.
inline std::vector<std::string> EventLines(const std::string& events) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < events.size();) {
        size_t end = events.find('\n', at);
        if (end == std::string::npos) end = events.size();
        lines.push_back(events.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// One received mail's files: mail["subject"], mail["part-1.bin"].
using Received = ReceivedMail;

class MailSend : public SettingsAndFolderTest {
protected:
    using SmtpServer = LoopbackSmtp;
    using Changes = std::map<std::wstring, std::optional<std::wstring>>;

    void SetUp() override {
        const SmtpServer& server = SmtpServer::Get();
        if (server.dir.empty() || server.ports.empty()) GTEST_SKIP() << "run through smtp_with_server.sh";
        SettingsAndFolderTest::SetUp();
        server.Forget();
        CreateDirectoryW((dir_ + L"\\print").c_str(), nullptr);
        // Not text: every byte value, so nothing but a byte-exact transfer passes.
        for (int i = 0; i < 70000; ++i) tiff_ += static_cast<char>((i * 7 + i / 256) & 0xFF);
        pdf_ = "%PDF-1.4\n" + std::string(5000, '\0') + "\r\n.\r\n" + std::string(3000, '\xFF') + "%%EOF\n";
        WriteFileBytes(dir_ + L"\\print\\job1.tiff", tiff_);
        WriteFileBytes(dir_ + L"\\print\\job.pdf", pdf_);
        WriteFileBytes(logPath_, "an earlier line\r\n");
    }

    static std::wstring Env(const wchar_t* name) {
        wchar_t value[1024];
        DWORD n = GetEnvironmentVariableW(name, value, 1024);
        return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
    }

    // An address of the loopback token endpoint: TokenUrl(L"/token").
    static std::wstring TokenUrl(const wchar_t* path) {
        return L"https://localhost:" + SmtpServer::Get().Port(L"token") + path;
    }

    // The refresh token the endpoint honours now (it rotates it with every refresh).
    static std::wstring CurrentRefreshToken() {
        std::string stored = ReadFileBytes(SmtpServer::Get().dir + L"\\refresh_token");
        return stored.empty() ? Env(L"KESTROVA_OAUTH_REFRESH_TOKEN") : WideFromUtf8(stored);
    }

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
        size_t peakMemory = 0;  // the program's peak working set, bytes
        std::optional<RawValue> mailRes;
        std::vector<std::string> logLines;  // the lines this run added
        // The log lines' messages, without their time stamps.
        std::vector<std::string> Messages() const {
            std::vector<std::string> messages;
            for (const std::string& line : logLines) {
                size_t at = line.find(" : ");
                messages.push_back(at == std::string::npos ? line : line.substr(at + 3));
            }
            return messages;
        }
        // The description on the console line of a failed send (empty when there is none).
        std::string Description() const {
            const std::string prefix = "failed to send email with the following error: ";
            const std::string& out = process.output;
            if (out.rfind(prefix, 0) != 0 || out.size() < prefix.size() + 2) return {};
            return out.substr(prefix.size(), out.size() - prefix.size() - 2);
        }
    };

    // One case of a table: a fresh settings key, server and log, the job with `changes`, one send.
    Run RunFreshJob(const Changes& changes) {
        CreateSettingsKey();
        SmtpServer::Get().Forget();
        WriteFileBytes(logPath_, "an earlier line\r\n");
        StoreJob(changes);
        return RunSender();
    }

    // Runs the program as the job service does, capturing its output and watching its memory.
    Run RunSender() {
        Run run;
        auto start = std::chrono::steady_clock::now();
        run.process = RunProgram(ProgramPath(L"KestrovaSendEmail"), L"", 240000, &run.peakMemory);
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
        for (const std::string& line : run.logLines) {
            EXPECT_TRUE(std::regex_search(line, std::regex(std::string("^") + kLogLine))) << line;
        }
        return run;
    }

    void ExpectMailRes(const Run& run, const std::wstring& text) {
        ASSERT_TRUE(run.mailRes.has_value());
        EXPECT_EQ(run.mailRes->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(run.mailRes->bytes, Utf16Bytes(text));
    }

    // The one mail the server received; a failure when there is not exactly one (the mail returned
    // then reads empty).
    static Received OnlyMail() {
        const auto mails = SmtpServer::Get().Mails();
        if (mails.size() != 1) {
            ADD_FAILURE() << mails.size() << " mails arrived, one was expected";
            return Received{};
        }
        return Received{mails[0]};
    }

    // A sent job as the job service and a person see it: exit code 0, nothing on the console,
    // mail_res "1" and the log's line; returns the mail that arrived.
    Received ExpectSent(const Run& run) {
        EXPECT_EQ(run.process.exitCode, 0u);
        EXPECT_FALSE(run.process.timedOut);
        EXPECT_EQ(run.process.output, "") << "nothing on the console";
        ExpectMailRes(run, L"1");
        EXPECT_EQ(run.Messages(), std::vector<std::string>{"Email - Sent Successfully."});
        return OnlyMail();
    }

    // A failed send as the job service and a person see it: exit code 0, mail_res "0", one console
    // line with the description, and in the log the fixed line and the description, after `before`
    // lines of its own and followed by `advice` when there is one, then `after` lines of its own.
    void ExpectFailure(const Run& run, size_t before = 0, const char* advice = nullptr, size_t after = 0) {
        EXPECT_EQ(run.process.exitCode, 0u);
        EXPECT_FALSE(run.process.timedOut);
        ExpectMailRes(run, L"0");
        const std::string& out = run.process.output;
        ASSERT_FALSE(run.Description().empty()) << out;
        EXPECT_EQ(out.find("\r\n"), out.size() - 2) << "exactly one console line: " << out;
        auto messages = run.Messages();
        ASSERT_EQ(messages.size(), before + 2 + (advice ? 1 : 0) + after) << testing::PrintToString(messages);
        EXPECT_EQ(messages[before], kFailureLine);
        EXPECT_EQ(messages[before + 1], run.Description());
        if (advice) {
            EXPECT_EQ(messages[before + 2].rfind("what to do: ", 0), 0u) << messages[before + 2];
            EXPECT_NE(messages[before + 2].find(advice), std::string::npos) << messages[before + 2];
        }
    }

    void ExpectNoSecret(const Run& run, const std::wstring& secret) {
        const std::string s = Utf8FromWide(secret);
        EXPECT_FALSE(ShowsSecret(run.process.output, s)) << "a secret on the console: " << run.process.output;
        EXPECT_FALSE(ShowsSecret(ReadFileBytes(logPath_), s)) << "a secret in the log";
        EXPECT_FALSE(ShowsSecret(run.process.output, AnsiFromWide(secret))) << "a secret on the console";
    }

    const std::wstring logPath_ = dir_ + L"\\mail.log";
    std::string tiff_, pdf_;
};

}  // namespace kestrova::test
