#include "smtp_mail.h"

#include "handles.h"
#include "mail_format.h"
#include "settings.h"
#include "text.h"

#include <bcrypt.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kestrova {

namespace {

struct CurlTraits {
    using type = CURL*;
    static CURL* Empty() { return nullptr; }
    static void Close(CURL* h) { curl_easy_cleanup(h); }
};
struct CurlListTraits {
    using type = curl_slist*;
    static curl_slist* Empty() { return nullptr; }
    static void Close(curl_slist* h) { curl_slist_free_all(h); }
};
struct CurlMimeTraits {
    using type = curl_mime*;
    static curl_mime* Empty() { return nullptr; }
    static void Close(curl_mime* h) { curl_mime_free(h); }
};
using unique_curl = UniqueHandle<CurlTraits>;
using unique_curl_slist = UniqueHandle<CurlListTraits>;
using unique_curl_mime = UniqueHandle<CurlMimeTraits>;

// Appends one line to a list; false when out of memory.
bool Append(unique_curl_slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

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

unique_hfile OpenForReading(const std::wstring& path) {
    return unique_hfile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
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

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> random(bytes);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        ULONGLONG tick = GetTickCount64() ^ GetCurrentProcessId();
        for (auto& b : random) b = static_cast<unsigned char>(tick >>= 3);
    }
    std::string out;
    char two[3];
    for (unsigned char b : random) {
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

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

class CSmtpMail final : public IMail {
public:
    ~CSmtpMail() override {
        easy_.reset();
        if (globalReady_) curl_global_cleanup();
        SecureZeroMemory(password_.data(), password_.size() * sizeof(wchar_t));
    }

    HRESULT SetSenderAddress(const std::wstring& address) override {
        return Guard([&] { sender_ = address; });
    }
    HRESULT AddRecipient(const std::wstring& address, long kind, long* result) override {
        return Guard([&] {
            long taken = kind == 0 ? 0 : 1;
            if (taken == 0) recipients_.push_back(address);
            if (result) *result = taken;
        });
    }
    HRESULT SetSubject(const std::wstring& subject) override {
        return Guard([&] { subject_ = subject; });
    }
    HRESULT SetBodyText(const std::wstring& text) override {
        return Guard([&] { body_ = text; });
    }
    HRESULT AddAttachment(const std::wstring& path, long* result) override {
        return Guard([&] {
            // Only a file that can be read now goes with the mail.
            unique_hfile probe = OpenForReading(path);
            long error = probe ? 0 : static_cast<long>(GetLastError());
            if (probe && (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) error = ERROR_ACCESS_DENIED;
            if (!probe && error == 0) error = ERROR_OPEN_FAILED;
            if (error == 0) attachments_.push_back(path);
            if (result) *result = error;
        });
    }
    HRESULT SetServerAddress(const std::wstring& server) override {
        return Guard([&] { server_ = server; });
    }
    HRESULT SetServerPort(long port) override {
        port_ = port;
        return S_OK;
    }
    HRESULT Prepare(long* result) override {
        CURLcode code = Ready();
        if (result) *result = code;
        return S_OK;
    }
    HRESULT SetStartTls(long mode) override {
        startTls_ = mode;
        return S_OK;
    }
    HRESULT SetUserName(const std::wstring& user) override {
        return Guard([&] { user_ = user; });
    }
    HRESULT SetPassword(const std::wstring& password) override {
        return Guard([&] {
            SecureZeroMemory(password_.data(), password_.size() * sizeof(wchar_t));
            password_ = password;
            hasPassword_ = true;
        });
    }
    HRESULT Send(long* result) override {
        return Guard([&] {
            error_.clear();
            std::string problem = SendMail();
            if (result) *result = problem.empty() ? 0 : 1;
            if (!problem.empty()) error_ = WideFromUtf8(WithoutSecrets(problem));
        });
    }
    HRESULT GetErrorDescription(std::wstring* description) override {
        if (!description) return E_POINTER;
        return Guard([&] { *description = error_; });
    }

private:
    template <typename F>
    static HRESULT Guard(F&& step) {
        try {
            step();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

    CURLcode Ready() {
        if (!globalReady_) {
            CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
            if (code != CURLE_OK) return code;
            globalReady_ = true;
        }
        if (!easy_) easy_.reset(curl_easy_init());
        return easy_ ? CURLE_OK : CURLE_FAILED_INIT;
    }

    // Sends the mail; returns what went wrong, or nothing when the server took the mail.
    std::string SendMail() {
        const std::string server = Utf8FromWide(server_);
        const std::string sender = Utf8FromWide(sender_);
        if (server.empty()) return "No mail server is set.";
        if (!IsAcceptableServerName(server)) return "The mail server name is not a valid host name or address.";
        if (startTls_ < 0 || startTls_ > 2) {
            return "Unknown STARTTLS setting " + std::to_string(startTls_) +
                   " (0: plain SMTP, 1: STARTTLS required, 2: TLS from the first byte).";
        }
        if (port_ < 0 || port_ > 65535) return "The mail server port " + std::to_string(port_) + " is not valid.";
        if (!IsAcceptableAddress(sender)) return "The sender address is missing or not valid.";
        if (recipients_.empty()) return "The mail has no recipient.";
        std::vector<std::string> recipients;
        for (const std::wstring& r : recipients_) {
            recipients.push_back(Utf8FromWide(r));
            if (!IsAcceptableAddress(recipients.back())) return "A recipient address is not valid.";
        }

        CURLcode code = Ready();
        if (code != CURLE_OK) return std::string("The mail engine could not start: ") + curl_easy_strerror(code);
        CURL* curl = easy_.get();
        curl_easy_reset(curl);

        const bool smtps = startTls_ == 2;
        long port = port_ != 0 ? port_ : (smtps ? 465 : 25);
        // An IPv6 address stands in brackets in a URL.
        const bool bareIpv6 = server.find(':') != std::string::npos && server.front() != '[';
        std::string url = (smtps ? "smtps://" : "smtp://") + (bareIpv6 ? "[" + server + "]" : server) + ":" +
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
            "Subject: " + EncodeHeaderText(Utf8FromWide(subject_)),
            "Message-ID: <" + RandomHex(16) + "@" + MessageIdDomain(sender) + ">",
            "MIME-Version: 1.0",
        };
        for (const std::string& line : lines) {
            if (!Append(headers, line)) throw std::bad_alloc();
        }

        unique_curl_mime mime(curl_mime_init(curl));
        if (!mime) throw std::bad_alloc();
        const std::string body = CanonicalLineBreaks(Utf8FromWide(body_));
        curl_mimepart* text = curl_mime_addpart(mime.get());
        if (!text || curl_mime_data(text, body.data(), body.size()) != CURLE_OK ||
            curl_mime_type(text, "text/plain; charset=UTF-8") != CURLE_OK ||
            curl_mime_encoder(text, "quoted-printable") != CURLE_OK) {
            throw std::bad_alloc();
        }
        for (const std::wstring& path : attachments_) {
            std::string problem = AddFilePart(mime.get(), path);
            if (!problem.empty()) return problem;
        }

        char errorText[CURL_ERROR_SIZE] = "";
        replies_ = Replies{};
        const std::string user = Utf8FromWide(user_);
        std::string password = Utf8FromWide(password_);
        struct Wipe {
            std::string& text;
            ~Wipe() { SecureZeroMemory(text.data(), text.size()); }
        } wipePassword{password};
        const std::string caFile = Utf8FromWide(ReadSetting(kCaFileSetting).value_or(L""));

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
        opt(CURLOPT_USE_SSL, static_cast<long>(startTls_ == 0 ? CURLUSESSL_NONE : CURLUSESSL_ALL));
        opt(CURLOPT_SSL_VERIFYPEER, 1L);
        opt(CURLOPT_SSL_VERIFYHOST, 2L);
        // Revocation is checked, but a private CA without a revocation list does not fail the send.
        opt(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
        if (!caFile.empty()) opt(CURLOPT_CAINFO, caFile.c_str());
        if (!user_.empty()) opt(CURLOPT_USERNAME, user.c_str());
        if (hasPassword_) opt(CURLOPT_PASSWORD, password.c_str());
        opt(CURLOPT_MAIL_FROM, ("<" + sender + ">").c_str());
        opt(CURLOPT_MAIL_RCPT, rcpt.get());
        opt(CURLOPT_HTTPHEADER, headers.get());
        opt(CURLOPT_MIMEPOST, mime.get());
        // The server's replies, for the error description; what we send is never looked at.
        opt(CURLOPT_DEBUGFUNCTION, &CSmtpMail::OnDebug);
        opt(CURLOPT_DEBUGDATA, &replies_);
        opt(CURLOPT_VERBOSE, 1L);
        if (set != CURLE_OK) return std::string("The mail engine refused a setting: ") + curl_easy_strerror(set);

        code = curl_easy_perform(curl);
        // Nothing of this send may outlive it in the handle, least of all the password.
        curl_easy_reset(curl);
        if (code == CURLE_OK) return {};
        if (replies_.lastCode >= 400) return replies_.last;
        return errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
    }

    std::string AddFilePart(curl_mime* mime, const std::wstring& path) {
        unique_hfile file = OpenForReading(path);
        LARGE_INTEGER size{};
        // A file that went away since it was added goes the way of one that could not be added.
        if (!file || !GetFileSizeEx(file.get(), &size)) return {};
        const std::string name = FileNameOf(Utf8FromWide(path));
        const std::string shown = EncodeParameterValue(name);
        curl_mimepart* part = curl_mime_addpart(mime);
        if (!part) throw std::bad_alloc();
        auto* source = new FileSource{std::move(file)};
        if (curl_mime_data_cb(part, size.QuadPart, &FileSource::Read, &FileSource::Seek, &FileSource::Free, source) !=
            CURLE_OK) {
            delete source;
            throw std::bad_alloc();
        }
        unique_curl_slist partHeaders;
        if (!Append(partHeaders, "Content-Disposition: attachment; filename=\"" + shown + "\"")) throw std::bad_alloc();
        if (curl_mime_type(part, (ContentTypeFor(name) + "; name=\"" + shown + "\"").c_str()) != CURLE_OK ||
            curl_mime_encoder(part, "base64") != CURLE_OK ||
            curl_mime_headers(part, partHeaders.get(), 1) != CURLE_OK) {
            throw std::bad_alloc();
        }
        partHeaders.release();  // the part owns the list now
        return {};
    }

    // Collects the server's replies line by line; a reply ends with the line whose code is followed
    // by a blank rather than a dash.
    struct Replies {
        std::string current;
        std::string last;
        int lastCode = 0;
    };

    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* arg) {
        if (type != CURLINFO_HEADER_IN) return 0;
        auto* replies = static_cast<Replies*>(arg);
        std::string text(data, size);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            if (line.empty()) continue;
            if (!replies->current.empty()) replies->current += ' ';
            replies->current += line;
            bool final = line.size() < 4 || line[3] != '-';
            if (final) {
                int code = std::atoi(line.substr(0, 3).c_str());
                // libcurl says goodbye (QUIT) even after a refusal; the refusal is what tells.
                if (code != 221) {
                    replies->last = std::move(replies->current);
                    replies->lastCode = code;
                }
                replies->current.clear();
            }
        }
        return 0;
    }

    // The password in any form the server could have echoed back: as typed, and as the log-in
    // mechanisms put it on the wire.
    std::string WithoutSecrets(std::string text) const {
        if (!hasPassword_ || password_.empty()) return text;
        const std::string password = Utf8FromWide(password_);
        const std::string user = Utf8FromWide(user_);
        const std::string forms[] = {
            Base64(std::string(1, '\0') + user + std::string(1, '\0') + password),
            Base64(user + std::string(1, '\0') + user + std::string(1, '\0') + password),
            Base64(password),
            password,
        };
        for (const std::string& form : forms) ReplaceAll(text, form, "********");
        return text;
    }

    std::wstring sender_, subject_, body_, server_, user_, password_;
    bool hasPassword_ = false;
    std::vector<std::wstring> recipients_;
    std::vector<std::wstring> attachments_;
    long port_ = 0;
    long startTls_ = 1;
    std::wstring error_;
    bool globalReady_ = false;
    unique_curl easy_;
    Replies replies_;
};

}  // namespace

std::unique_ptr<IMail> CreateSmtpMail() { return std::make_unique<CSmtpMail>(); }

}  // namespace kestrova
