// The fax mail in its MIME form, the same bytes whichever way it leaves (SMTP, Microsoft Graph, the
// Gmail API): written piece by piece while it goes out, its attachments read from their open files
// block by block, never whole in memory, and its exact size known before the first byte goes.
#pragma once

#include <windows.h>

#include "handles.h"
#include "mail.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

// An attachment opened when the mail is put together: held open until it has gone out, so it
// cannot change between the size the server is told and the bytes it gets.
struct OpenAttachment {
    unique_hfile file;
    std::uint64_t size = 0;
    std::string name;  // UTF-8
    std::wstring path;
};

// Opens the mail's files in their order; a file that cannot be read is left out and named in
// leftOut with the system's reason, and so is a file of 0 bytes.
std::vector<OpenAttachment> OpenAttachments(const OutgoingMail& mail, std::vector<LeftOutAttachment>& leftOut);

// The checks every way makes of the mail before anything goes out: the sender and each recipient
// acceptable addresses (mail_format.h). Empty when the mail may go; otherwise what is wrong.
std::string CheckAddresses(const OutgoingMail& mail);

// The boundary between the parts. "=_" occurs neither in quoted-printable (where "=" is followed by
// two hex digits or a line end) nor in base64, so no part's content can end a part early; and being
// fixed, it makes the same job the same bytes whichever way it goes.
inline constexpr const char* kMimeBoundary = "=_KestrovaFax_part";

// What Read answers when an attachment could not be read while it went out.
inline constexpr size_t kMimeReadFailed = static_cast<size_t>(-1);

// Date (now, UTC), From, To, Subject, Message-ID (fresh random bytes: throws NoRandomBytes when the
// system gives none), MIME-Version, then multipart/mixed: the text as quoted-printable, each file
// in base64 lines of 76 characters, named as mail_format.h names attachments.
class MimeMessage {
public:
    // The mail with the given files (of the mail's open attachments; none for a draft without them).
    MimeMessage(const OutgoingMail& mail, const std::vector<OpenAttachment*>& files);
    MimeMessage(const MimeMessage&) = delete;
    MimeMessage& operator=(const MimeMessage&) = delete;

    std::uint64_t Size() const { return size_; }
    // The next bytes, as many as fit up to the end: fewer than asked only at the end (0 there).
    // kMimeReadFailed when a file could not be read; ReadFailure() then says which and why.
    size_t Read(char* buffer, size_t size);
    // Back to the first byte, for a request that goes again. False when a file cannot be rewound.
    bool Rewind();
    // The file whose read failed, and the system's error code.
    const OpenAttachment* FailedFile() const { return failedFile_; }
    DWORD FailedError() const { return failedError_; }

private:
    struct Piece {
        std::string text;              // headers and boundaries, or
        OpenAttachment* file = nullptr;  // a file's content in base64 lines
    };
    bool EncodeNextBlock(OpenAttachment& file);

    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
    size_t piece_ = 0;       // the piece being read
    size_t textNext_ = 0;    // in a text piece, its next byte
    std::uint64_t fileDone_ = 0;  // in a file piece, the bytes of the file already encoded
    std::vector<char> block_;
    std::string encoded_;    // the block in base64 lines
    size_t encodedNext_ = 0;
    const OpenAttachment* failedFile_ = nullptr;
    DWORD failedError_ = 0;
};

// Bytes in base64 without line breaks, encoded while they are read: Microsoft Graph takes MIME so,
// and a file attachment's content in JSON.
class Base64Stream {
public:
    // A source of size bytes, read and rewound as MimeMessage is.
    Base64Stream(std::uint64_t size, std::function<size_t(char* buffer, size_t size)> read, std::function<bool()> rewind)
        : size_(size), read_(std::move(read)), rewind_(std::move(rewind)) {}
    explicit Base64Stream(MimeMessage& message)
        : Base64Stream(message.Size(), [&message](char* b, size_t n) { return message.Read(b, n); },
                       [&message] { return message.Rewind(); }) {}
    std::uint64_t Size() const { return (size_ + 2) / 3 * 4; }
    size_t Read(char* buffer, size_t size);  // as MimeMessage::Read
    bool Rewind();

private:
    std::uint64_t size_;
    std::function<size_t(char*, size_t)> read_;
    std::function<bool()> rewind_;
    std::vector<char> raw_;
    std::string encoded_;
    size_t next_ = 0;
    bool ended_ = false;
};

}  // namespace kestrova
