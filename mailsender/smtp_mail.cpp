#include "smtp_mail.h"

#include "attempt_sign_in.h"
#include "base64.h"
#include "mail_advice.h"
#include "mail_format.h"
#include "mime_message.h"
#include "text.h"
#include "transfer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

namespace {

constexpr const char* kMailServer = "The mail server";

// The SMTP dialogue as far as we keep it: the command in flight and the server's last refusal.
// Only the reply being received and the last complete one are held; the transfer bounds each reply
// in size and time.
struct Dialogue : MailListener {
    std::string command;  // the verb of the last command sent; "." once the mail's data goes out

    std::string current;  // the reply being received, its lines joined by blanks
    size_t currentLines = 0;

    std::string last;  // the last reply that was not the goodbye, and what it answered
    int lastCode = 0;
    std::string lastCommand;

    // What the settings ask of the server's sign-in, and what its last EHLO answer offered.
    bool signInWanted = false;
    bool oauth = false;
    bool tlsFirst = false;  // STARTTLS comes before the EHLO whose answer counts
    bool tlsStarted = false;
    bool authOffered = false;
    std::string mechanisms;  // as offered, upper case, blank-separated
    bool noSignInOffered = false;
    bool noXoauth2Offered = false;

    // One reply line from the server; false ends the dialogue.
    bool Line(const std::string& line) override {
        const bool final = line.size() < 4 || line[3] != '-';
        if (command == "EHLO" || command == "HELO") NoteCapability(line);
        if (currentLines == 0) {
            current = line.size() >= 4 ? line.substr(0, 3) + " " + line.substr(4) : line;
        } else {
            // A continuation adds its text without the repeated code, so that the description
            // reads as one sentence (and a secret a server split over lines stays recognisable).
            std::string text = line.size() >= 4 ? line.substr(4) : std::string();
            const std::string firstEnhanced = EnhancedCode(current);
            if (!firstEnhanced.empty() && text.compare(0, firstEnhanced.size() + 1, firstEnhanced + " ") == 0) {
                text.erase(0, firstEnhanced.size() + 1);
            }
            current += " " + text;
        }
        ++currentLines;
        if (final) {
            const int code = std::atoi(line.substr(0, 3).c_str());
            // libcurl says goodbye (QUIT) even after a refusal; the refusal is what tells.
            if (command != "QUIT" && code != 221) {
                last = std::move(current);
                lastCode = code;
                lastCommand = command;
            }
            if (code == 354) command = ".";
            if (command == "STARTTLS" && code == 220) tlsStarted = true;
            current.clear();
            currentLines = 0;
            if ((command == "EHLO" || command == "HELO") && code == 250 && !SignInPossible()) return false;
        }
        return true;
    }

    // A line of the answer to EHLO: "250-AUTH PLAIN LOGIN XOAUTH2" (or the old "AUTH=" form).
    void NoteCapability(const std::string& line) {
        if (currentLines == 0) {  // a new answer replaces what an earlier one offered
            authOffered = false;
            mechanisms.clear();
        }
        if (line.size() < 9) return;
        std::string keyword = line.substr(4, 5);
        for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (keyword != "AUTH " && keyword != "AUTH=") return;
        authOffered = true;
        for (size_t i = 9; i < line.size(); ++i) {
            mechanisms += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        }
        mechanisms += ' ';
    }

    // After the EHLO answer that counts (the one after STARTTLS, when TLS is asked for): false when
    // the sign-in the settings ask for cannot happen. libcurl would then send the mail without a
    // sign-in (none offered) or fail with a bare "Login denied" (no XOAUTH2); we end the attempt
    // before the mail is announced and say why.
    bool SignInPossible() {
        if (!signInWanted || (tlsFirst && !tlsStarted)) return true;
        if (!authOffered) {
            noSignInOffered = true;
            return false;
        }
        if (oauth && (" " + mechanisms).find(" XOAUTH2 ") == std::string::npos) {
            noXoauth2Offered = true;
            return false;
        }
        return true;
    }

    // Our own commands, for which one a refusal answered. Only the verb is looked at: the lines
    // of a log-in hold credentials and are neither kept nor examined further. (A reply line
    // without an end never reaches us as a line: libcurl keeps only its start, and ends the
    // attempt once the replies pass its cap on their total size.)
    void Sent(const char* data, size_t size) override {
        size_t verbEnd = 0;
        while (verbEnd < size && verbEnd < 8 && std::isalpha(static_cast<unsigned char>(data[verbEnd]))) ++verbEnd;
        if (verbEnd == size || (data[verbEnd] != ' ' && data[verbEnd] != '\r')) return;
        std::string verb(data, verbEnd);
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // An answer to the server's log-in challenge is no command (libcurl may still give up).
        if (command == "AUTH" && lastCode == 334 && verb != "QUIT") return;
        static const char* const kVerbs[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET", "QUIT"};
        for (const char* known : kVerbs) {
            if (verb == known) command = verb;
        }
    }
};

// "The file ... could not be read while the mail went out: <the system's words> (error n)".
std::string ReadFailure(const MimeMessage& message) {
    const OpenAttachment* file = message.FailedFile();
    return "The file " + (file ? Utf8FromWide(file->path) : std::string("of the mail")) +
           " could not be read while the mail went out (error " + std::to_string(message.FailedError()) + ").";
}

class SmtpSend {
public:
    SmtpSend(const OutgoingMail& mail, const MailServer& server, AttemptSignIn& signIn, TransferSession& transfer)
        : mail_(mail), server_(server), signIn_(signIn), transfer_(transfer) {}

    // Sends the mail; returns what went wrong, or nothing when the server took the mail. The
    // outcome's files left out, new refresh token and advice are filled in on the way.
    std::string Send(SendOutcome& outcome) {
        const std::string server = Utf8FromWide(server_.address);
        const std::string sender = Utf8FromWide(mail_.sender);
        if (server.empty()) return "No mail server is set.";
        if (!IsAcceptableServerName(server)) return "The mail server name is not a valid host name or address.";
        if (server_.startTls < 0 || server_.startTls > 2) {
            return "Unknown STARTTLS setting " + std::to_string(server_.startTls) +
                   " (0: plain SMTP, 1: STARTTLS required, 2: TLS from the first byte).";
        }
        if (server_.port < 0 || server_.port > 65535) {
            return "The mail server port " + std::to_string(server_.port) + " is not valid.";
        }
        if (std::string problem = CheckAddresses(mail_); !problem.empty()) return problem;
        const std::string& user = signIn_.User();
        if (signIn_.UsesOAuth() && user.empty()) return "The OAuth sign-in needs the mailbox's address in the setting user.";
        // RFC 7628: a bearer token goes only over TLS. Nothing is connected, and no token asked for.
        if (signIn_.UsesOAuth() && server_.startTls == 0) {
            FailureFacts facts;
            facts.oauth = true;
            facts.startTls = 0;
            facts.oauthWithoutTls = true;
            SetFailureFacts(outcome, facts);
            return "An OAuth sign-in is never sent over plain SMTP (SSL_starttls 0): its token would cross the network "
                   "unencrypted, so the mail was not sent.";
        }

        // The files, before anything goes on the wire: a fax without its pages must not go out.
        std::vector<OpenAttachment> files = OpenAttachments(mail_, outcome.leftOut);
        if (mail_.attachmentRequired && files.empty()) {
            return "None of the job's files could be attached, so the mail was not sent.";
        }

        if (signIn_.UsesOAuth()) {
            if (std::string problem = signIn_.RequestAccessToken(transfer_, outcome); !problem.empty()) return problem;
        }

        const bool smtps = server_.startTls == 2;
        const long port = server_.port != 0 ? server_.port : (smtps ? 465 : 25);
        // An IPv6 address stands in brackets in a URL.
        const bool bareIpv6 = server.find(':') != std::string::npos && server.front() != '[';
        const std::string url = (smtps ? "smtps://" : "smtp://") + (bareIpv6 ? "[" + server + "]" : server) + ":" +
                                std::to_string(port);

        // The address is built from the stored server alone: the password and the XOAUTH2 string
        // go there and, with the transfer's rules, nowhere else.
        MailEnvelope envelope;
        envelope.tlsRequired = server_.startTls != 0;
        envelope.user = user;
        if (signIn_.UsesOAuth()) {
            envelope.bearer = signIn_.AccessToken();
        } else if (signIn_.HasPassword()) {
            envelope.password = signIn_.Password();
            envelope.withPassword = true;
        }
        envelope.from = "<" + sender + ">";
        for (const std::wstring& r : mail_.recipients) envelope.recipients.push_back("<" + Utf8FromWide(r) + ">");
        envelope.replySeconds = kReplyTimeoutSeconds;

        std::vector<OpenAttachment*> parts;
        for (OpenAttachment& file : files) parts.push_back(&file);
        MimeMessage message(mail_, parts);

        Dialogue dialogue;
        dialogue.signInWanted = signIn_.UsesOAuth() || !user.empty();
        dialogue.oauth = signIn_.UsesOAuth();
        dialogue.tlsFirst = server_.startTls == 1;
        // The mail as we wrote it; libcurl itself doubles a dot at a line's start.
        const Upload upload{message.Size(), [&message](char* b, size_t n) { return message.Read(b, n); }, {}};
        TransferRequest request;
        request.protocol = TransferProtocol::Mail;
        request.url = url;
        request.connectSeconds = kConnectTimeoutSeconds;
        request.stalledSeconds = kStalledUploadSeconds;
        request.answerCap = kMaxReplyBytes;
        request.answerSeconds = kMaxReplySeconds;
        request.upload = &upload;
        request.mail = &envelope;
        request.listener = &dialogue;
        const TransferAnswer answer = transfer_.Perform(request);
        Wipe(envelope.password);
        Wipe(envelope.bearer);
        if (answer.answered) return {};
        const TransferFacts& transfer = answer.facts;

        FailureFacts facts;
        facts.oauth = signIn_.UsesOAuth();
        facts.startTls = server_.startTls;
        facts.port = port;
        facts.mailBytes = message.Size();
        std::string problem;
        if (dialogue.noSignInOffered) {
            problem = "The mail server offered no sign-in (no AUTH in its answer to EHLO), although the settings "
                      "ask for one (auth); the mail was not sent.";
            facts.noSignInOffered = true;
        } else if (dialogue.noXoauth2Offered) {
            std::string offered = dialogue.mechanisms;
            while (!offered.empty() && offered.back() == ' ') offered.pop_back();
            problem = "The mail server does not offer the OAuth sign-in (XOAUTH2) that the settings ask for; it "
                      "offers: " + offered + ". The mail was not sent.";
            facts.noXoauth2Offered = true;
        } else if (transfer.failure == TransferFailure::AnswerTooLarge ||
                   transfer.failure == TransferFailure::AnswerTooSlow || transfer.failure == TransferFailure::Stopped ||
                   transfer.failure == TransferFailure::SetUpFailed) {
            problem = TransferProblem(transfer, kMailServer);
        } else if (message.FailedFile()) {
            problem = ReadFailure(message);
        } else if (transfer.failure == TransferFailure::SignInRefused && dialogue.lastCode == 334 && dialogue.lastCommand == "AUTH") {
            // XOAUTH2's refusal (Google's way): a challenge holding the reason as base64 JSON.
            std::string reason = dialogue.last.substr(std::min<size_t>(4, dialogue.last.size()));
            std::string decoded;
            if (DecodeBase64(reason, &decoded) && !decoded.empty()) reason = decoded;
            problem = std::string("The mail server refused the ") + (signIn_.UsesOAuth() ? "OAuth " : "") +
                      "sign-in: " + reason;
            facts.signInRefused = true;
        } else if (transfer.ProxyRefused()) {
            problem = TransferProblem(transfer, kMailServer);
            TakeTransferFacts(facts, transfer);
        } else if (dialogue.lastCode >= 400) {
            problem = dialogue.last;
            facts.replyCode = dialogue.lastCode;
            facts.reply = dialogue.last;
            facts.command = dialogue.lastCommand;
        } else {
            problem = transfer.engine;
            TakeTransferFacts(facts, transfer);
        }
        RecordFailure(facts, signIn_, outcome);
        return problem;
    }

private:
    const OutgoingMail& mail_;
    const MailServer& server_;
    AttemptSignIn& signIn_;
    TransferSession& transfer_;
};

}  // namespace

std::string SendSmtpMail(const OutgoingMail& mail, const MailServer& server, TransferSession& transfer,
                         AttemptSignIn& signIn, SendOutcome& outcome) {
    return SmtpSend(mail, server, signIn, transfer).Send(outcome);
}

}  // namespace kestrova
