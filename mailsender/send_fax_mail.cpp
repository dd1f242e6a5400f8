#include "send_fax_mail.h"

#include "handles.h"
#include "line_filter.h"
#include "mail_format.h"
#include "settings.h"
#include "settings_values.h"
#include "text.h"
#include "token_source.h"

#include <cstdio>
#include <new>

namespace kestrova {

namespace {

constexpr const wchar_t* kFailurePrefix = L"failed to send email with the following error: ";

class JobReader {
public:
    explicit JobReader(const SettingReader& read) : read_(read) {}

    FaxMailJob Read() {
        FaxMailJob job;
        if (auto sender = read_(setting::kSender)) job.mail.sender = *sender;
        if (auto recipient = read_(setting::kRecipient)) job.mail.recipients.push_back(*recipient);
        if (auto subject = read_(setting::kSubject)) job.mail.subject = *subject;
        if (auto text = read_(setting::kText)) job.mail.body = *text;
        if (auto dir = read_(setting::kInstallationDir)) AddJobFiles(*dir, job.mail);
        MailSettings settings = ReadMailSettings(read_);
        job.server = std::move(settings.server);
        job.signIn = std::move(settings.signIn);
        return job;
    }

private:
    // The job's TIFF and PDF from the print folder, TIFF first. The paths are plain concatenation:
    // the job service names the files, and the folder is handed over exactly as stored.
    void AddJobFiles(const std::wstring& dir, OutgoingMail& mail) {
        if (auto emailTiff = read_(setting::kEmailTiff)) {
            const bool saved = FlagSetting(read_(setting::kSaveTiff));
            if (FlagSetting(emailTiff) && saved) {
                if (auto name = read_(setting::kTiffName)) Attach(dir + L"\\print\\" + *name + L"1.tiff", mail);
            }
        }
        if (FlagSetting(read_(setting::kEmailPdf))) {
            if (auto name = read_(setting::kPdfName)) Attach(dir + L"\\print\\" + *name + L".pdf", mail);
        }
    }

    // Whether the file can be read is the layer's to find out when it puts the mail together.
    void Attach(const std::wstring& path, OutgoingMail& mail) {
        // Set before the length check: if the only file is dropped for its path, SendSmtpMail
        // still sees that one was asked for and refuses to send the mail without its pages.
        mail.attachmentRequired = true;
        if (path.size() > kMaxAttachmentPath) {
            WriteLogLine(L"attachment not sent, its path is longer than 259 characters: " + path, read_);
            return;
        }
        mail.attachments.push_back({path, FileNameOf(path)});
    }

    const SettingReader& read_;
};

// "The system cannot find the file specified. (error 2)"
std::wstring SystemReason(DWORD error) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast of a pointer to the pointer. When no text is found, n is 0 and the
    // generic words stand in.
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const unique_hlocal owned(text);
    std::wstring reason = n ? std::wstring(text, n) : L"system error";
    // System messages usually end in CR LF, which would push the error number onto a line of its
    // own.
    while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' ')) {
        reason.pop_back();
    }
    return reason + L" (error " + std::to_wstring(error) + L")";
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// CR LF is tested before the lone LF, which would match it too and leave the CR to the filter. For
// "abc\r\n" end is 3, and the last two characters bypass the filter.
void PrintLine(const std::wstring& text) {
    // The line's own end stays; all before it passes the one filter of console and log lines.
    const size_t end = text.size() - (EndsWith(text, L"\r\n") ? 2 : EndsWith(text, L"\n") ? 1 : 0);
    const std::string bytes = AnsiFromWide(FilterLineText(text.substr(0, end)) + text.substr(end));
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

FaxMailJob ReadFaxMailJob(const SettingReader& readSetting) { return JobReader(readSetting).Read(); }

bool SendFaxMail(const MailSender& send, const SettingReader& readSetting) {
    SendOutcome outcome;
    try {
        const FaxMailJob job = ReadFaxMailJob(readSetting);
        outcome = send(job.mail, job.server, job.signIn);
    } catch (const std::bad_alloc&) {
        outcome = SendOutcome{};
        outcome.description = L"out of memory while the mail was put together";
    }
    // The token was stored (or not) as soon as the provider issued it; only a failure is news.
    if (outcome.newRefreshTokenNotKept != 0) {
        // A store lock that another program made has words of its own (the system's for its code
        // would speak of assigning an owner).
        const DWORD notKept = outcome.newRefreshTokenNotKept;
        WriteLogLine("the new refresh token from the provider could not be stored in the settings (" +
                         AnsiFromWide(notKept == kLockNotOurs ? StoreLockReason(notKept) : SystemReason(notKept)) +
                         "); what to do: the provider has retired the old one, so sign in again and store the new "
                         "refresh token in oauth_refresh_token",
                     readSetting);
    }
    if (outcome.newerRefreshTokenStays) {
        WriteLogLine("the new refresh token from the provider was not stored: another program (KestrovaSettings, or "
                     "a sign-in) stored a newer one in oauth_refresh_token while this job refreshed, and the newer "
                     "one stays",
                     readSetting);
    }
    for (const LeftOutAttachment& file : outcome.leftOut) {
        WriteLogLine(file.empty ? L"attachment not sent, the file is empty (0 bytes): " + file.path
                                : L"attachment not sent, the file could not be read: " + file.path + L": " +
                                      SystemReason(file.error),
                     readSetting);
    }
    if (outcome.sent) {
        const std::wstring log = WriteLogLine("Email - Sent Successfully.", readSetting);
        if (!log.empty()) ForgetFaxFailureRecord(log);
        return true;
    }
    const std::wstring description =
        outcome.description.empty() ? L"the mail layer gave no description of the failure" : outcome.description;
    PrintLine(kFailurePrefix + description + L"\r\n");
    const std::wstring log = WriteLogLine("failed to send email with the following error:", readSetting);
    WriteLogLine(description, readSetting);
    if (!outcome.advice.empty()) WriteLogLine(outcome.advice, readSetting);
    // Which of the system's ways the job took: the one the office's IT must look at.
    if (!outcome.proxySource.empty()) {
        WriteLogLine((outcome.proxy.empty() ? L"the way out: directly, as " + outcome.proxySource + L" gave it"
                                            : L"the way out: the proxy " + outcome.proxy + L", from " + outcome.proxySource),
                     readSetting);
    }
    // Beside the log, the failure's facts for the settings window.
    if (!log.empty()) {
        FaxFailureRecord record;
        GetLocalTime(&record.when);
        record.description = description;
        record.facts = outcome.facts;
        WriteFaxFailureRecord(log, record);
    }
    return false;
}

// A policy's value before the stored one, for every value a policy may set.
bool SendFaxMail() { return SendFaxMail(SendMail, ReadSettingInForce); }

}  // namespace kestrova
