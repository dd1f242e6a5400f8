// The mail through Microsoft Graph: sendMail with the MIME in base64 while the request stays within
// Graph's 4 MB; above that a draft of the mail without its attachments, each attachment added to
// it (a file under 3 MiB in one request, a larger one through an upload session, both read from
// the open file), and the draft's send.
#include "api_answer.h"
#include "api_mail.h"
#include "mail_format.h"
#include "text.h"
#include "token_client.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kestrova {

namespace {

constexpr const char* kGraph = "Microsoft Graph";

// A range of an open file as a request's body: read from the file while it goes out.
struct FileRange {
    HANDLE file;
    std::uint64_t start, length, done = 0;
    DWORD error = 0;

    size_t Read(char* buffer, size_t size) {
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(std::min<std::uint64_t>(size, length - done), 1u << 20));
        if (want == 0) return 0;
        DWORD got = 0;
        if (!ReadFile(file, buffer, want, &got, nullptr)) {
            error = GetLastError();
            return kMimeReadFailed;
        }
        if (got == 0) {  // shorter than when it was opened
            error = ERROR_HANDLE_EOF;
            return kMimeReadFailed;
        }
        done += got;
        return got;
    }
    bool Rewind() {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(start);
        done = 0;
        if (SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return true;
        error = GetLastError();
        return false;
    }
};

// A text of ours (JSON) as a request's body.
struct TextSource {
    const std::string& text;
    size_t at = 0;

    size_t Read(char* buffer, size_t size) {
        const size_t n = std::min(size, text.size() - at);
        std::copy(text.data() + at, text.data() + at + n, buffer);
        at += n;
        return n;
    }
};

// A small file attachment's request: JSON around the whole file in base64, read from the open file
// while it goes out.
struct FileAttachmentBody {
    FileAttachmentBody(JsonAround around, FileRange range)
        : json(std::move(around)),
          file(range),
          content(file.length, [this](char* b, size_t n) { return file.Read(b, n); }, [this] { return file.Rewind(); }) {}
    FileAttachmentBody(const FileAttachmentBody&) = delete;
    FileAttachmentBody& operator=(const FileAttachmentBody&) = delete;

    std::uint64_t Size() const { return json.before.size() + content.Size() + json.after.size(); }

    // Each part gives fewer bytes than asked only at its end.
    size_t Read(char* buffer, size_t size) {
        size_t written = before.Read(buffer, size);
        if (written < size && !contentEnded) {
            const size_t n = content.Read(buffer + written, size - written);
            if (n == kMimeReadFailed) return n;
            contentEnded = written + n < size;
            written += n;
        }
        if (contentEnded) written += after.Read(buffer + written, size - written);
        return written;
    }
    bool Rewind() {
        before.at = after.at = 0;
        contentEnded = false;
        return content.Rewind();
    }

    JsonAround json;
    FileRange file;
    Base64Stream content;
    TextSource before{json.before}, after{json.after};
    bool contentEnded = false;
};

ApiBody BodyOf(Base64Stream& stream) {
    return {stream.Size(), [&stream](char* b, size_t n) { return stream.Read(b, n); }, [&stream] { return stream.Rewind(); }};
}

// An address Graph gave us to send to: https, and nothing that could make it something else.
bool IsPlainHttpsAddress(const std::string& address) {
    if (address.size() > 8 * 1024 || !IsHttpsAddress(address)) return false;
    return std::all_of(address.begin(), address.end(), [](unsigned char c) { return c > ' ' && c != 0x7F; });
}

class GraphSend {
public:
    GraphSend(const OutgoingMail& mail, const MailServer& server, AttemptSignIn& signIn, TransferSession& transfer)
        : mail_(mail), server_(server), signIn_(signIn), transfer_(transfer), session_(transfer, kGraph) {
        facts_.api = "graph";
        facts_.side = FailedSide::Graph;
        facts_.oauth = true;
    }

    std::string Send(SendOutcome& outcome) {
        std::string problem;
        const std::string base = ApiBaseUrl(server_, OwnApiUrl(MailWay::Graph), problem);
        if (!problem.empty()) return problem;
        session_.BindTokenTo(base);
        if (std::string refused = CheckApiSend(signIn_, mail_, kGraph); !refused.empty()) return refused;
        // A user's sign-in sends as the user who signed in; the app's own, as the mailbox in user.
        if (signIn_.SignsInAsUser()) {
            mailbox_ = base + "/me";
        } else {
            const std::string& user = signIn_.User();
            if (user.empty() || user == "." || user == "..") {
                return "The app-only sign-in to Microsoft Graph needs the mailbox's address in the setting user.";
            }
            mailbox_ = base + "/users/" + PathSegment(user);
        }
        std::vector<OpenAttachment> files = OpenAttachments(mail_, outcome.leftOut);
        if (mail_.attachmentRequired && files.empty()) {
            return "None of the job's files could be attached, so the mail was not sent.";
        }
        if (std::string refused = signIn_.RequestAccessToken(transfer_, outcome); !refused.empty()) return refused;

        std::vector<OpenAttachment*> all;
        for (OpenAttachment& file : files) all.push_back(&file);
        MimeMessage message(mail_, all);
        facts_.mailBytes = message.Size();
        Base64Stream encoded(message);
        if (encoded.Size() <= kGraphMaxRequestBytes) {
            problem = SendWhole(encoded, message);
        } else {
            facts_.graphDraft = true;
            problem = SendThroughDraft(files);
        }
        if (!problem.empty()) RecordFailure(facts_, signIn_, outcome);
        return problem;
    }

private:
    ApiRequest Request(const std::string& url, const char* contentType, const ApiBody* body) const {
        ApiRequest request;
        request.url = url;
        if (contentType) request.headers.push_back(std::string("Content-Type: ") + contentType);
        request.bearer = signIn_.AccessToken();
        request.body = body;
        return request;
    }

    std::string Failed(const std::string& what, const ApiAnswer& answer, const std::string& readFailure) {
        return ApiProblem(signIn_, kGraph, what, answer, readFailure, facts_);
    }

    static std::string MessageReadFailure(const MimeMessage& message) {
        return message.FailedFile() ? FileReadFailure(message.FailedFile()->path, message.FailedError())
                                    : "The mail could not be read again for another try.";
    }

    std::string SendWhole(Base64Stream& encoded, const MimeMessage& message) {
        const ApiBody body = BodyOf(encoded);
        const ApiAnswer answer = session_.Send(Request(mailbox_ + "/sendMail", "text/plain", &body));
        if (answer.answered && answer.status == 202) return {};
        return Failed("the mail", answer, MessageReadFailure(message));
    }

    std::string SendThroughDraft(std::vector<OpenAttachment>& files) {
        // The draft holds the text; the files follow it one by one (an empty file never gets here).
        MimeMessage draft(mail_, {});
        Base64Stream encoded(draft);
        const ApiBody body = BodyOf(encoded);
        const ApiAnswer created = session_.Send(Request(mailbox_ + "/messages", "text/plain", &body));
        std::string id = created.answered && created.status / 100 == 2 ? ReadTextField(created.body, "id") : "";
        if (created.answered && created.status / 100 == 2 && (id.empty() || id == "." || id == ".." || id.size() > 1024)) {
            return "Microsoft Graph created the draft of this mail above 4 MB without a usable id (HTTP " +
                   std::to_string(created.status) + "); the mail was not sent.";
        }
        if (id.empty()) return Failed("the draft of this mail above 4 MB", created, MessageReadFailure(draft));
        const std::string message = mailbox_ + "/messages/" + PathSegment(id);
        std::string problem;
        for (OpenAttachment& file : files) {
            problem = file.size < kGraphUploadSessionMinBytes ? Attach(message, file) : Upload(message, file);
            if (!problem.empty()) break;
        }
        if (problem.empty()) {
            const ApiAnswer sent = session_.Send(Request(message + "/send", nullptr, nullptr));
            if (sent.answered && sent.status == 202) return {};
            problem = Failed("the draft of the mail", sent, {});
        }
        // A draft left behind would wait in the mailbox's Drafts: deleted once, through this session
        // (so Stop ends it too), and a busy Graph is not waited on, which would pass the send's minute.
        ApiRequest remove = Request(message, nullptr, nullptr);
        remove.method = "DELETE";
        remove.waitWhenBusy = false;
        session_.Send(remove);
        return problem;
    }

    // A file under 3 MiB: added to the draft in one request.
    std::string Attach(const std::string& message, OpenAttachment& file) {
        FileAttachmentBody source(FileAttachmentRequest(file.name, ContentTypeFor(file.name)),
                                  FileRange{file.file.get(), 0, file.size});
        if (!source.Rewind()) return FileReadFailure(file.path, source.file.error);
        const ApiBody body{source.Size(), [&source](char* b, size_t n) { return source.Read(b, n); },
                           [&source] { return source.Rewind(); }};
        const ApiAnswer answer = session_.Send(Request(message + "/attachments", "application/json", &body));
        if (answer.answered && answer.status / 100 == 2) return {};
        return Failed(file.name, answer, FileReadFailure(file.path, source.file.error));
    }

    // One upload session for the file (3 MiB or more), and its chunks in order.
    std::string Upload(const std::string& message, OpenAttachment& file) {
        const std::string json = UploadSessionRequest(file.name, file.size, ContentTypeFor(file.name));
        TextSource source{json};
        const ApiBody sessionBody{json.size(), [&source](char* b, size_t n) { return source.Read(b, n); },
                                  [&source] {
                                      source.at = 0;
                                      return true;
                                  }};
        const std::string what = "the upload session of " + file.name;
        const ApiAnswer session =
            session_.Send(Request(message + "/attachments/createUploadSession", "application/json", &sessionBody));
        if (!session.answered || session.status / 100 != 2) return Failed(what, session, {});
        const std::string uploadUrl = ReadTextField(session.body, "uploadUrl");
        if (!IsPlainHttpsAddress(uploadUrl)) {
            return "Microsoft Graph gave an upload address for " + file.name +
                   " that is not a plain https:// address; the mail was not sent.";
        }
        // It carries its own token, so no Authorization goes with it, and it is never shown.
        const size_t query = uploadUrl.find('?');
        const size_t path = uploadUrl.find('/', 8);
        signIn_.AddSecret(uploadUrl.substr(query != std::string::npos ? query + 1 : path != std::string::npos ? path : 8));
        for (std::uint64_t start = 0; start < file.size; start += kGraphChunkBytes) {
            FileRange range{file.file.get(), start, std::min(kGraphChunkBytes, file.size - start)};
            if (!range.Rewind()) return FileReadFailure(file.path, range.error);
            const ApiBody body{range.length, [&range](char* b, size_t n) { return range.Read(b, n); },
                               [&range] { return range.Rewind(); }};
            ApiRequest put;
            put.method = "PUT";
            put.url = uploadUrl;
            put.headers = {"Content-Type: application/octet-stream",
                           "Content-Range: bytes " + std::to_string(start) + "-" +
                               std::to_string(start + range.length - 1) + "/" + std::to_string(file.size)};
            put.body = &body;
            const ApiAnswer answer = session_.Send(put);
            if (!answer.answered || answer.status / 100 != 2) {
                return Failed("part of " + file.name, answer, FileReadFailure(file.path, range.error));
            }
        }
        return {};
    }

    const OutgoingMail& mail_;
    const MailServer& server_;
    AttemptSignIn& signIn_;
    TransferSession& transfer_;
    ApiSession session_;
    std::string mailbox_;  // the address of the mailbox's resource, ".../me" or ".../users/NAME"
    FailureFacts facts_{};
};

}  // namespace

std::string SendGraphMail(const OutgoingMail& mail, const MailServer& server, TransferSession& transfer,
                          AttemptSignIn& signIn, SendOutcome& outcome) {
    return GraphSend(mail, server, signIn, transfer).Send(outcome);
}

}  // namespace kestrova
