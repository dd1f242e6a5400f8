#include "send_fax_mail.h"

#include "settings.h"
#include "smtp_mail.h"
#include "text.h"

#include <cstdio>
#include <new>

namespace kestrova {

namespace {

constexpr const wchar_t* kFailurePrefix = L"failed to send email with the following error: ";

// Stops composing at the first operation the layer refuses: a mail missing a part is not sent.
#define KESTROVA_TRY(call)                \
    do {                                  \
        HRESULT hr_ = (call);             \
        if (FAILED(hr_)) return hr_;      \
    } while (0)

class MailJob {
public:
    MailJob(IMail& mail, const SettingReader& read) : mail_(mail), read_(read) {}

    // Everything before the send, in the order the layer expects it.
    HRESULT Compose() {
        if (auto sender = read_(L"sender")) KESTROVA_TRY(mail_.SetSenderAddress(*sender));
        if (auto recipient = read_(L"recipient")) {
            long ignored = 0;
            KESTROVA_TRY(mail_.AddRecipient(*recipient, 0, &ignored));
        }
        if (auto subject = read_(L"subject")) KESTROVA_TRY(mail_.SetSubject(*subject));
        if (auto text = read_(L"text")) KESTROVA_TRY(mail_.SetBodyText(*text));
        if (auto dir = read_(L"installation_dir")) KESTROVA_TRY(AddJobFiles(*dir));
        if (auto server = read_(L"server_address")) KESTROVA_TRY(mail_.SetServerAddress(*server));
        if (auto port = read_(L"port")) KESTROVA_TRY(mail_.SetServerPort(DecimalValue(*port)));
        long ignored = 0;
        KESTROVA_TRY(mail_.Prepare(&ignored));
        // TLS unless the settings turn it off.
        KESTROVA_TRY(mail_.SetStartTls(1));
        if (auto startTls = read_(L"SSL_starttls")) KESTROVA_TRY(mail_.SetStartTls(DecimalValue(*startTls)));
        if (auto auth = read_(L"auth"); auth && DecimalValue(*auth) > 0) {
            if (auto user = read_(L"user")) KESTROVA_TRY(mail_.SetUserName(*user));
            if (auto password = read_(L"password")) KESTROVA_TRY(mail_.SetPassword(*password));
        }
        return S_OK;
    }

private:
    // The job's TIFF and PDF from the print folder, TIFF first. The paths are plain concatenation:
    // the job service names the files, and the folder is handed over exactly as stored.
    HRESULT AddJobFiles(const std::wstring& dir) {
        if (auto emailTiff = read_(L"email_tiff")) {
            int email = DecimalValue(*emailTiff);
            int save = 0;
            if (auto saveTiff = read_(L"save_tiff")) save = DecimalValue(*saveTiff);
            if (email == 1 && save == 1) {
                if (auto name = read_(L"tiff_name")) KESTROVA_TRY(Attach(dir + L"\\print\\" + *name + L"1.tiff"));
            }
        }
        if (auto emailPdf = read_(L"email_pdf"); emailPdf && IsFlagOn(*emailPdf)) {
            if (auto name = read_(L"pdf_name")) KESTROVA_TRY(Attach(dir + L"\\print\\" + *name + L".pdf"));
        }
        return S_OK;
    }

    // Whether the layer could read the file is its business: the mail goes on either way.
    HRESULT Attach(const std::wstring& path) {
        if (path.size() > kMaxAttachmentPath) {
            WriteLogLine("attachment not sent, its path is longer than 259 characters: " + AnsiFromWide(path), read_);
            return S_OK;
        }
        long ignored = 0;
        return mail_.AddAttachment(path, &ignored);
    }

    IMail& mail_;
    const SettingReader& read_;
};

#undef KESTROVA_TRY

// The layer's description of the failure; a text of our own when it has none.
std::wstring Describe(IMail* mail, HRESULT status) {
    std::wstring description;
    if (mail && SUCCEEDED(mail->GetErrorDescription(&description)) && !description.empty()) return description;
    if (!mail) return L"the mail layer could not be started";
    if (FAILED(status)) {
        wchar_t text[80];
        swprintf(text, 80, L"the mail layer refused an operation (0x%08lX)", static_cast<unsigned long>(status));
        return text;
    }
    return L"the mail layer gave no description of the failure";
}

void ReportFailure(IMail* mail, HRESULT status, const SettingReader& read) {
    PrintLine(kFailurePrefix + Describe(mail, status) + L"\r\n");
    WriteLogLine("failed to send email with the following error:", read);
    WriteLogLine(AnsiFromWide(Describe(mail, status)), read);
}

}  // namespace

void PrintLine(const std::wstring& text) {
    const std::string bytes = AnsiFromWide(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

bool SendFaxMail(const MailFactory& createMail, const SettingReader& readSetting) {
    std::unique_ptr<IMail> mail;
    try {
        mail = createMail();
    } catch (const std::bad_alloc&) {
    }
    if (!mail) {
        ReportFailure(nullptr, E_FAIL, readSetting);
        return false;
    }
    MailJob job(*mail, readSetting);
    HRESULT status = S_OK;
    long result = -1;
    try {
        status = job.Compose();
        if (SUCCEEDED(status)) status = mail->Send(&result);
    } catch (const std::bad_alloc&) {
        status = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(status) && result == 0) {
        WriteLogLine("Email - Sent Successfully.", readSetting);
        return true;
    }
    ReportFailure(mail.get(), status, readSetting);
    return false;
}

bool SendFaxMail() { return SendFaxMail(CreateSmtpMail, ReadSetting); }

}  // namespace kestrova
