#include "smtp_mail.h"

#include "base64.h"
#include "curl_handles.h"
#include "mail_advice.h"
#include "mail_format.h"
#include "attempt_secrets.h"
#include "line_filter.h"
#include "random_bytes.h"
#include "refresh_lock.h"
#include "text.h"
#include "token_client.h"
#include "wiped_text.h"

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

// An attachment's file, read by libcurl while the mail goes out: only one buffer of it is ever in
// memory. libcurl's base64 encoder asks for a few hundred bytes at a time, so the file is read in
// large blocks and handed out from the block; a system call per request would cost more than the
// encoding. Owned by the MIME part once handed over.
struct FileSource {
    static constexpr size_t kBlock = 64 * 1024;

    unique_hfile file;
    std::vector<char> block = std::vector<char>(kBlock);
    size_t next = 0;  // first byte of the block not yet handed out
    size_t end = 0;   // bytes in the block

    static size_t Read(char* buffer, size_t size, size_t count, void* arg) {
        auto* self = static_cast<FileSource*>(arg);
        if (self->next == self->end) {
            DWORD got = 0;
            if (!ReadFile(self->file.get(), self->block.data(), static_cast<DWORD>(kBlock), &got, nullptr)) {
                return CURL_READFUNC_ABORT;
            }
            self->next = 0;
            self->end = got;
            if (got == 0) return 0;
        }
        size_t n = std::min(size * count, self->end - self->next);
        std::memcpy(buffer, self->block.data() + self->next, n);
        self->next += n;
        return n;
    }
    static int Seek(void* arg, curl_off_t offset, int origin) {
        auto* self = static_cast<FileSource*>(arg);
        // The file position is at the block's end; a relative move counts from what was handed out.
        if (origin == SEEK_CUR) offset -= static_cast<curl_off_t>(self->end - self->next);
        DWORD method = origin == SEEK_SET ? FILE_BEGIN : origin == SEEK_CUR ? FILE_CURRENT : FILE_END;
        LARGE_INTEGER to;
        to.QuadPart = offset;
        self->next = self->end = 0;
        return SetFilePointerEx(self->file.get(), to, nullptr, method) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }
    static void Free(void* arg) { delete static_cast<FileSource*>(arg); }
};

// An attachment opened when the mail is put together: held open until it has gone out, so it
// cannot change between the size the server is told and the bytes it gets.
struct OpenAttachment {
    unique_hfile file;
    std::uint64_t size = 0;
    std::string name;  // UTF-8
};

// Opens the file for the mail; the system's error code when it cannot be read.
DWORD OpenAttachmentFile(const MailAttachment& attachment, OpenAttachment& opened) {
    opened.file.reset(CreateFileW(attachment.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!opened.file) {
        DWORD error = GetLastError();
        return error != 0 ? error : ERROR_OPEN_FAILED;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(opened.file.get(), &info)) return GetLastError();
    // Windows refuses to open a folder this way; should the system let one through, it is still no file.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
    opened.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    opened.name = Utf8FromWide(attachment.name);
    return 0;
}

// Text as typed in a window has CR LF line breaks; a lone CR or LF is made CR LF as well, the
// canonical form of a text/plain body.
std::string CanonicalLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Fresh random bytes as hex, for the Message-ID.
std::string RandomHex(size_t bytes) {
    std::string out;
    char two[3];
    for (unsigned char b : RandomBytes(bytes)) {
        std::snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

// The domain for the Message-ID: the sender's, when it is a plain host name.
std::string MessageIdDomain(const std::string& sender) {
    size_t at = sender.rfind('@');
    std::string domain = at == std::string::npos ? std::string() : sender.substr(at + 1);
    if (domain.empty() || domain.front() == '[' || !IsAcceptableServerName(domain)) return "kestrova.invalid";
    return domain;
}

// The SMTP dialogue as far as we keep it: the command in flight and the server's last refusal.
// Only the reply being received and the last complete one are held, each bounded in size and time.
struct Dialogue {
    std::string command;  // the verb of the last command sent; "." once the mail's data goes out
    std::uint64_t announcedSize = 0;  // SIZE= of MAIL FROM, when the server asked for it

    std::string current;  // the reply being received, its lines joined by blanks
    size_t currentBytes = 0;
    size_t currentLines = 0;
    std::chrono::steady_clock::time_point currentStart;

    std::string last;  // the last reply that was not the goodbye, and what it answered
    int lastCode = 0;
    std::string lastCommand;

    bool tooLong = false;
    bool tooSlow = false;

    // What the settings ask of the server's sign-in, and what its last EHLO answer offered.
    bool signInWanted = false;
    bool oauth = false;
    bool tlsFirst = false;  // STARTTLS comes before the EHLO whose answer counts
    bool tlsStarted = false;
    bool authOffered = false;
    std::string mechanisms;  // as offered, upper case, blank-separated
    bool noSignInOffered = false;
    bool noXoauth2Offered = false;

    // One reply line from the server (libcurl hands them on as "headers"). Returning anything but
    // the line's size makes libcurl end the transfer: that is how a flood is stopped.
    static size_t OnLine(char* data, size_t size, size_t count, void* arg) {
        try {
            return static_cast<Dialogue*>(arg)->Take(data, size * count);
        } catch (...) {
            return 0;  // nothing may unwind through libcurl
        }
    }

    size_t Take(const char* data, size_t n) {
        if (currentLines == 0) currentStart = std::chrono::steady_clock::now();
        currentBytes += n;
        if (currentBytes > kMaxReplyBytes) {
            tooLong = true;
            return 0;
        }
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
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
            currentBytes = 0;
            currentLines = 0;
            if ((command == "EHLO" || command == "HELO") && code == 250 && !SignInPossible()) return 0;
        }
        return n;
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

    // Called by libcurl at least once a second while an attempt runs, also while nothing arrives:
    // a reply that has begun but not ended within its time ends the attempt.
    static int OnProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Dialogue*>(arg);
        if (self->currentLines > 0 &&
            std::chrono::steady_clock::now() - self->currentStart > std::chrono::seconds(kMaxReplySeconds)) {
            self->tooSlow = true;
            return 1;
        }
        return 0;
    }

    // Our own commands, for which one a refusal answered. Only the verb is looked at: the lines
    // of a log-in hold credentials and are neither kept nor examined further. (A reply line
    // without an end never reaches us as a line: libcurl keeps only its start, and ends the
    // attempt once the replies pass its cap on their total size.)
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* arg) {
        if (type != CURLINFO_HEADER_OUT) return 0;
        try {
            static_cast<Dialogue*>(arg)->Sent(data, size);
        } catch (...) {
        }
        return 0;
    }

    void Sent(const char* data, size_t size) {
        size_t verbEnd = 0;
        while (verbEnd < size && verbEnd < 8 && std::isalpha(static_cast<unsigned char>(data[verbEnd]))) ++verbEnd;
        if (verbEnd == size || (data[verbEnd] != ' ' && data[verbEnd] != '\r')) return;
        std::string verb(data, verbEnd);
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // An answer to the server's log-in challenge is no command (libcurl may still give up).
        if (command == "AUTH" && lastCode == 334 && verb != "QUIT") return;
        static const char* const kVerbs[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET", "QUIT"};
        for (const char* known : kVerbs) {
            if (verb == known) {
                command = verb;
                if (verb == "MAIL") {
                    const std::string line(data, std::min<size_t>(size, 1024));
                    size_t at = line.find(" SIZE=");
                    if (at != std::string::npos) announcedSize = std::strtoull(line.c_str() + at + 6, nullptr, 10);
                }
            }
        }
    }
};

class SmtpSend {
public:
    SmtpSend(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn)
        : mail_(mail), server_(server), signIn_(signIn) {
        if (signIn.enabled && signIn.password) password_.text = Utf8FromWide(*signIn.password);
        if (signIn.enabled && signIn.oauth) {
            clientSecret_.text = Utf8FromWide(signIn.oauth->clientSecret);
            refreshToken_.text = Utf8FromWide(signIn.oauth->refreshToken);
        }
    }

    SendOutcome Run() {
        SendOutcome outcome;
        std::string problem;
        try {
            problem = Send(outcome);
        } catch (const std::bad_alloc&) {
            // What is already known stays: the files left out, the refresh token kept.
            problem = "Out of memory while the mail was put together.";
            outcome.advice.clear();
        } catch (const NoRandomBytes&) {
            problem = "The system gave no random bytes for the mail's Message-ID.";
            outcome.advice.clear();
        }
        outcome.sent = problem.empty();
        if (!outcome.sent) {
            AttemptSecrets secrets;
            for (const WipedText* secret :
                 {&password_, &clientSecret_, &refreshToken_, &storedRefreshToken_, &newRefreshToken_, &accessToken_}) {
                secrets.Add(secret->text);
            }
            const std::string user = signIn_.enabled ? Utf8FromWide(signIn_.user.value_or(L"")) : std::string();
            secrets.AddSignInStrings(user, password_.text, accessToken_.text);
            outcome.description = WideFromUtf8(JoinLines(secrets.Withhold(problem), kMaxDescriptionBytes));
        }
        if (!newRefreshToken_.text.empty()) outcome.newRefreshToken = WideFromUtf8(newRefreshToken_.text);
        return outcome;
    }

private:
    bool UsesOAuth() const { return signIn_.enabled && signIn_.oauth.has_value(); }

    // Hands the provider's new refresh token to the keeper at once. A token the store cannot hold
    // exactly (text ends at a NUL there), or with other control characters, counts as not kept.
    void KeepNewRefreshToken(SendOutcome& outcome) {
        if (!signIn_.oauth->keepNewRefreshToken) return;
        std::wstring token = WideFromUtf8(newRefreshToken_.text);
        if (!IsStorableToken(newRefreshToken_.text)) {
            outcome.newRefreshTokenNotKept = ERROR_INVALID_DATA;
        } else {
            outcome.newRefreshTokenNotKept = signIn_.oauth->keepNewRefreshToken(token);
        }
        SecureZeroMemory(token.data(), token.size() * sizeof(wchar_t));
    }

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
        if (!IsAcceptableAddress(sender)) return "The sender address is missing or not valid.";
        if (mail_.recipients.empty()) return "The mail has no recipient.";
        std::vector<std::string> recipients;
        for (const std::wstring& r : mail_.recipients) {
            recipients.push_back(Utf8FromWide(r));
            if (!IsAcceptableAddress(recipients.back())) return "A recipient address is not valid.";
        }
        const std::string user = signIn_.enabled ? Utf8FromWide(signIn_.user.value_or(L"")) : std::string();
        if (UsesOAuth() && user.empty()) return "The OAuth sign-in needs the mailbox's address in the setting user.";

        // The files, before anything goes on the wire: a fax without its pages must not go out.
        std::vector<OpenAttachment> files;
        for (const MailAttachment& attachment : mail_.attachments) {
            OpenAttachment opened;
            DWORD error = OpenAttachmentFile(attachment, opened);
            if (error == 0) {
                files.push_back(std::move(opened));
            } else {
                outcome.leftOut.push_back({attachment.path, error});
            }
        }
        if (mail_.attachmentRequired && files.empty()) {
            return "None of the job's files could be attached, so the mail was not sent.";
        }

        if (UsesOAuth()) {
            const OAuthSignIn& oauth = *signIn_.oauth;
            std::wstring refreshToken = oauth.refreshToken;
            // One refresh at a time on this machine, with the token stored now: a provider that
            // detects reuse would revoke the grant for a token another program already rotated.
            std::optional<RefreshLock> lock;
            if (!refreshToken.empty() && oauth.readStoredRefreshToken) {
                lock.emplace();
                if (!lock->Held()) {
                    outcome.advice = "what to do: send again; when this keeps happening, restart the computer";
                    return "Another program of this computer kept the OAuth sign-in busy for longer than " +
                           std::to_string(kRefreshLockWaitMs / 1000) + " s, so the mail was not sent.";
                }
                if (auto stored = oauth.readStoredRefreshToken(); stored && !stored->empty() && *stored != refreshToken) {
                    refreshToken = *stored;
                    storedRefreshToken_.text = Utf8FromWide(refreshToken);
                }
            }
            TokenAnswer token =
                RequestAccessToken({oauth.tokenUrl, oauth.clientId, oauth.clientSecret, server_.caFile}, oauth.scope,
                                   refreshToken);
            SecureZeroMemory(refreshToken.data(), refreshToken.size() * sizeof(wchar_t));
            accessToken_.text = std::move(token.accessToken);
            const std::string& presented = storedRefreshToken_.text.empty() ? refreshToken_.text : storedRefreshToken_.text;
            if (!token.refreshToken.empty() && token.refreshToken != presented) {
                newRefreshToken_.text = std::move(token.refreshToken);
                KeepNewRefreshToken(outcome);
            }
            if (accessToken_.text.empty()) {
                FailureFacts facts;
                facts.certificateNotVerified = token.certificateNotVerified;
                facts.tokenError = token.error;
                facts.tokenDescription = token.errorDescription;
                outcome.advice = AdviceFor(facts);
                return token.problem;
            }
        }

        unique_curl easy(curl_easy_init());
        if (!easy) return "The mail engine could not start.";
        CURL* curl = easy.get();

        const bool smtps = server_.startTls == 2;
        const long port = server_.port != 0 ? server_.port : (smtps ? 465 : 25);
        // An IPv6 address stands in brackets in a URL.
        const bool bareIpv6 = server.find(':') != std::string::npos && server.front() != '[';
        const std::string url = (smtps ? "smtps://" : "smtp://") + (bareIpv6 ? "[" + server + "]" : server) + ":" +
                                std::to_string(port);

        unique_curl_slist rcpt;
        for (const std::string& r : recipients) {
            if (!Append(rcpt, "<" + r + ">")) throw std::bad_alloc();
        }

        unique_curl_slist headers;
        SYSTEMTIME now;
        GetSystemTime(&now);
        std::string to;
        for (const std::string& r : recipients) to += (to.empty() ? "" : ", ") + r;
        const std::string lines[] = {
            "Date: " + MailDate(now.wYear, now.wMonth, now.wDay, now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond),
            "From: " + sender,
            "To: " + to,
            "Subject: " + EncodeHeaderText(Utf8FromWide(mail_.subject)),
            "Message-ID: <" + RandomHex(16) + "@" + MessageIdDomain(sender) + ">",
            "MIME-Version: 1.0",
        };
        std::uint64_t estimate = 200;
        for (const std::string& line : lines) {
            if (!Append(headers, line)) throw std::bad_alloc();
            estimate += line.size() + 2;
        }

        unique_curl_mime mime(curl_mime_init(curl));
        if (!mime) throw std::bad_alloc();
        // Encoded here rather than by libcurl, whose quoted-printable size is unknown until sent:
        // only a mail of known size can be announced with SIZE= and refused before it goes out.
        const std::string body = EncodeQuotedPrintable(CanonicalLineBreaks(Utf8FromWide(mail_.body)));
        estimate += body.size() + 200;
        curl_mimepart* text = curl_mime_addpart(mime.get());
        unique_curl_slist textHeaders;
        if (!text || !Append(textHeaders, "Content-Transfer-Encoding: quoted-printable") ||
            curl_mime_data(text, body.data(), body.size()) != CURLE_OK ||
            curl_mime_type(text, "text/plain; charset=UTF-8") != CURLE_OK ||
            curl_mime_headers(text, textHeaders.get(), 1) != CURLE_OK) {
            throw std::bad_alloc();
        }
        textHeaders.release();  // the part owns the list now
        for (OpenAttachment& file : files) {
            AddFilePart(mime.get(), file);
            const std::uint64_t encoded = (file.size + 2) / 3 * 4;
            estimate += encoded + (encoded + 75) / 76 * 2 + 300;
        }

        char errorText[CURL_ERROR_SIZE] = "";
        Dialogue dialogue;
        dialogue.signInWanted = UsesOAuth() || !user.empty();
        dialogue.oauth = UsesOAuth();
        dialogue.tlsFirst = server_.startTls == 1;
        CURLcode set = CURLE_OK;
        auto opt = [&](CURLoption option, auto value) {
            if (set == CURLE_OK) set = curl_easy_setopt(curl, option, value);
        };
        opt(CURLOPT_ERRORBUFFER, errorText);
        opt(CURLOPT_URL, url.c_str());
        opt(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        opt(CURLOPT_NOSIGNAL, 1L);
        opt(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        opt(CURLOPT_SERVER_RESPONSE_TIMEOUT, kReplyTimeoutSeconds);
        opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
        opt(CURLOPT_LOW_SPEED_TIME, kStalledUploadSeconds);
        // TLS asked for is TLS required: a server that does not offer STARTTLS fails the send
        // before the log-in or the mail could go out in the clear.
        opt(CURLOPT_USE_SSL, static_cast<long>(server_.startTls == 0 ? CURLUSESSL_NONE : CURLUSESSL_ALL));
        if (set == CURLE_OK) set = SetCertificateChecks(curl, Utf8FromWide(server_.caFile));
        if (UsesOAuth()) {
            // XOAUTH2, which both Microsoft 365 and Google take, also where OAUTHBEARER is offered.
            opt(CURLOPT_USERNAME, user.c_str());
            opt(CURLOPT_XOAUTH2_BEARER, accessToken_.text.c_str());
            opt(CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
        } else {
            if (!user.empty()) opt(CURLOPT_USERNAME, user.c_str());
            if (signIn_.enabled && signIn_.password) opt(CURLOPT_PASSWORD, password_.text.c_str());
        }
        opt(CURLOPT_MAIL_FROM, ("<" + sender + ">").c_str());
        opt(CURLOPT_MAIL_RCPT, rcpt.get());
        opt(CURLOPT_HTTPHEADER, headers.get());
        opt(CURLOPT_MIMEPOST, mime.get());
        opt(CURLOPT_HEADERFUNCTION, &Dialogue::OnLine);
        opt(CURLOPT_HEADERDATA, &dialogue);
        opt(CURLOPT_DEBUGFUNCTION, &Dialogue::OnDebug);
        opt(CURLOPT_DEBUGDATA, &dialogue);
        opt(CURLOPT_XFERINFOFUNCTION, &Dialogue::OnProgress);
        opt(CURLOPT_XFERINFODATA, &dialogue);
        opt(CURLOPT_NOPROGRESS, 0L);
        opt(CURLOPT_VERBOSE, 1L);
        if (set != CURLE_OK) return std::string("The mail engine refused a setting: ") + curl_easy_strerror(set);

        const CURLcode code = curl_easy_perform(curl);
        if (code == CURLE_OK) return {};

        FailureFacts facts;
        facts.oauth = UsesOAuth();
        facts.startTls = server_.startTls;
        facts.port = port;
        facts.mailBytes = dialogue.announcedSize != 0 ? dialogue.announcedSize : estimate;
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
        } else if (dialogue.tooLong) {
            problem = "The mail server sent a reply far longer than any real one (past " +
                      std::to_string(kMaxReplyBytes / 1024) + " KB); the connection was ended.";
        } else if (dialogue.tooSlow) {
            problem = "The mail server kept one reply going for more than " + std::to_string(kMaxReplySeconds) +
                      " s; the connection was ended.";
        } else if (code == CURLE_LOGIN_DENIED && dialogue.lastCode == 334 && dialogue.lastCommand == "AUTH") {
            // XOAUTH2's refusal (Google's way): a challenge holding the reason as base64 JSON.
            std::string reason = dialogue.last.substr(std::min<size_t>(4, dialogue.last.size()));
            std::string decoded;
            if (DecodeBase64(reason, &decoded) && !decoded.empty()) reason = decoded;
            problem = std::string("The mail server refused the ") + (UsesOAuth() ? "OAuth " : "") +
                      "sign-in: " + reason;
            facts.signInRefused = true;
        } else if (dialogue.lastCode >= 400) {
            problem = dialogue.last;
            facts.replyCode = dialogue.lastCode;
            facts.reply = dialogue.last;
            facts.command = dialogue.lastCommand;
        } else {
            problem = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
            facts.certificateNotVerified = code == CURLE_PEER_FAILED_VERIFICATION;
            // Schannel's words when the chain is trusted but no name in the certificate is the server's.
            facts.certificateNamesAnotherHost =
                facts.certificateNotVerified && problem.find("failed to match connection hostname") != std::string::npos;
            facts.startTlsNotOffered = code == CURLE_USE_SSL_FAILED;
            facts.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        }
        outcome.advice = AdviceFor(facts);
        return problem;
    }

    static void AddFilePart(curl_mime* mime, OpenAttachment& file) {
        const AttachmentNaming naming = NameAttachment(file.name);
        curl_mimepart* part = curl_mime_addpart(mime);
        if (!part) throw std::bad_alloc();
        auto* source = new FileSource{std::move(file.file)};
        if (curl_mime_data_cb(part, static_cast<curl_off_t>(file.size), &FileSource::Read, &FileSource::Seek,
                              &FileSource::Free, source) != CURLE_OK) {
            delete source;
            throw std::bad_alloc();
        }
        unique_curl_slist partHeaders;
        if (!Append(partHeaders, "Content-Disposition: " + naming.disposition)) throw std::bad_alloc();
        if (curl_mime_type(part, (ContentTypeFor(file.name) + "; " + naming.contentTypeParameter).c_str()) !=
                CURLE_OK ||
            curl_mime_encoder(part, "base64") != CURLE_OK || curl_mime_headers(part, partHeaders.get(), 1) != CURLE_OK) {
            throw std::bad_alloc();
        }
        partHeaders.release();  // the part owns the list now
    }

    const OutgoingMail& mail_;
    const MailServer& server_;
    const SignIn& signIn_;
    WipedText password_, clientSecret_, refreshToken_, storedRefreshToken_, newRefreshToken_, accessToken_;
};

}  // namespace

SendOutcome SendSmtpMail(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn) {
    try {
        return SmtpSend(mail, server, signIn).Run();
    } catch (const std::bad_alloc&) {
        SendOutcome outcome;
        outcome.description = L"Out of memory while the mail was put together.";
        return outcome;
    }
}

}  // namespace kestrova
