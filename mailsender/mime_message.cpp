#include "mime_message.h"

#include "base64.h"
#include "mail_format.h"
#include "random_bytes.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kestrova {

namespace {

// 57 bytes make one line of 76 base64 characters. A file is read in blocks of whole lines, so
// that a block's lines are the file's lines; a system call per line would cost more than encoding.
constexpr size_t kLineBytes = 57;
constexpr size_t kBlockBytes = kLineBytes * 1024;  // 57 KB

// The size of a file's bytes in base64 lines: CR LF between the lines, none after the last (the
// boundary that follows begins with one).
std::uint64_t Base64LinesSize(std::uint64_t bytes) {
    if (bytes == 0) return 0;
    const std::uint64_t lines = (bytes + kLineBytes - 1) / kLineBytes;
    return (bytes + 2) / 3 * 4 + 2 * (lines - 1);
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
    opened.path = attachment.path;
    return 0;
}

const std::string kDelimiter = std::string("\r\n--") + kMimeBoundary;

}  // namespace

std::vector<OpenAttachment> OpenAttachments(const OutgoingMail& mail, std::vector<LeftOutAttachment>& leftOut) {
    std::vector<OpenAttachment> files;
    for (const MailAttachment& attachment : mail.attachments) {
        OpenAttachment opened;
        DWORD error = OpenAttachmentFile(attachment, opened);
        if (error != 0) {
            leftOut.push_back({attachment.path, error});
        } else if (opened.size == 0) {
            // An empty page file is a job the job service did not render; sent, it would pass for a fax.
            leftOut.push_back({attachment.path, 0, true});
        } else {
            files.push_back(std::move(opened));
        }
    }
    return files;
}

std::string CheckAddresses(const OutgoingMail& mail) {
    if (!IsAcceptableAddress(Utf8FromWide(mail.sender))) return "The sender address is missing or not valid.";
    if (mail.recipients.empty()) return "The mail has no recipient.";
    for (const std::wstring& recipient : mail.recipients) {
        if (!IsAcceptableAddress(Utf8FromWide(recipient))) return "A recipient address is not valid.";
    }
    return {};
}

MimeMessage::MimeMessage(const OutgoingMail& mail, const std::vector<OpenAttachment*>& files) {
    const std::string sender = Utf8FromWide(mail.sender);
    std::string to;
    for (const std::wstring& r : mail.recipients) to += (to.empty() ? "" : ", ") + Utf8FromWide(r);
    SYSTEMTIME now;
    GetSystemTime(&now);
    // Encoded here, so that the size of the whole is known before it is sent.
    const std::string body = EncodeQuotedPrintable(CanonicalLineBreaks(Utf8FromWide(mail.body)));
    std::string text =
        "Date: " + MailDate(now.wYear, now.wMonth, now.wDay, now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond) +
        "\r\nFrom: " + sender + "\r\nTo: " + to + "\r\nSubject: " + EncodeHeaderText(Utf8FromWide(mail.subject)) +
        "\r\nMessage-ID: <" + RandomHex(16) + "@" + MessageIdDomain(sender) +
        ">\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + kMimeBoundary + "\"\r\n\r\n--" +
        kMimeBoundary +
        "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + body;
    for (OpenAttachment* file : files) {
        const AttachmentNaming naming = NameAttachment(file->name);
        text += kDelimiter + "\r\nContent-Type: " + ContentTypeFor(file->name) + "; " + naming.contentTypeParameter +
                "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: " + naming.disposition + "\r\n\r\n";
        size_ += text.size() + Base64LinesSize(file->size);
        pieces_.push_back({std::move(text)});
        pieces_.push_back({std::string(), file});
        text.clear();
    }
    text += kDelimiter + "--\r\n";
    size_ += text.size();
    pieces_.push_back({std::move(text)});
}

bool MimeMessage::EncodeNextBlock(OpenAttachment& file) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kBlockBytes, file.size - fileDone_));
    if (block_.empty()) block_.resize(kBlockBytes);
    size_t got = 0;
    while (got < want) {
        DWORD n = 0;
        if (!ReadFile(file.file.get(), block_.data() + got, static_cast<DWORD>(want - got), &n, nullptr)) {
            failedError_ = GetLastError();
            failedFile_ = &file;
            return false;
        }
        if (n == 0) {  // shorter than when it was opened: the size told cannot be kept
            failedError_ = ERROR_HANDLE_EOF;
            failedFile_ = &file;
            return false;
        }
        got += n;
    }
    encoded_.clear();
    encodedNext_ = 0;
    for (size_t at = 0; at < want; at += kLineBytes) {
        if (fileDone_ + at != 0) encoded_ += "\r\n";
        AppendBase64(encoded_, block_.data() + at, std::min(kLineBytes, want - at));
    }
    fileDone_ += want;
    return true;
}

size_t MimeMessage::Read(char* buffer, size_t size) {
    size_t written = 0;
    while (written < size && piece_ < pieces_.size()) {
        Piece& piece = pieces_[piece_];
        if (!piece.file) {
            const size_t n = std::min(size - written, piece.text.size() - textNext_);
            std::memcpy(buffer + written, piece.text.data() + textNext_, n);
            written += n;
            textNext_ += n;
            if (textNext_ == piece.text.size()) {
                ++piece_;
                textNext_ = 0;
            }
            continue;
        }
        if (encodedNext_ == encoded_.size()) {
            if (fileDone_ == piece.file->size) {
                ++piece_;
                fileDone_ = 0;
                encoded_.clear();
                encodedNext_ = 0;
                continue;
            }
            if (!EncodeNextBlock(*piece.file)) return kMimeReadFailed;
        }
        const size_t n = std::min(size - written, encoded_.size() - encodedNext_);
        std::memcpy(buffer + written, encoded_.data() + encodedNext_, n);
        written += n;
        encodedNext_ += n;
    }
    return written;
}

bool MimeMessage::Rewind() {
    piece_ = 0;
    textNext_ = 0;
    fileDone_ = 0;
    encoded_.clear();
    encodedNext_ = 0;
    for (Piece& piece : pieces_) {
        LARGE_INTEGER start{};
        if (piece.file && !SetFilePointerEx(piece.file->file.get(), start, nullptr, FILE_BEGIN)) return false;
    }
    return true;
}

size_t Base64Stream::Read(char* buffer, size_t size) {
    // Whole groups of 3 bytes, so that only the message's end is padded.
    constexpr size_t kRawBytes = 3 * 16 * 1024;
    size_t written = 0;
    while (written < size) {
        if (next_ == encoded_.size()) {
            if (ended_) break;
            if (raw_.empty()) raw_.resize(kRawBytes);
            size_t got = 0;
            while (got < kRawBytes) {
                const size_t n = read_(raw_.data() + got, kRawBytes - got);
                if (n == kMimeReadFailed) return kMimeReadFailed;
                if (n == 0) break;
                got += n;
            }
            ended_ = got < kRawBytes;
            encoded_.clear();
            next_ = 0;
            AppendBase64(encoded_, raw_.data(), got);
            continue;
        }
        const size_t n = std::min(size - written, encoded_.size() - next_);
        std::memcpy(buffer + written, encoded_.data() + next_, n);
        written += n;
        next_ += n;
    }
    return written;
}

bool Base64Stream::Rewind() {
    encoded_.clear();
    next_ = 0;
    ended_ = false;
    return rewind_();
}

}  // namespace kestrova
