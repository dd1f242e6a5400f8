// Attachment names as readers see them: each name goes through the mail layer to the real SMTP
// server, where Python's mail parser (default policy) and Debian's munpack read the mail. Python
// must find no defect and decode the name exactly; munpack, which knows no RFC 2231, must save the
// file under the plain ASCII stand-in with its extension; both must get the bytes exactly.
#include "mail_format.h"
#include "mail_send_fixture.h"
#include "smtp_mail.h"

#include <cstring>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// What munpack makes of a plain name: it keeps letters, digits and a few marks, and writes X for
// every other character (a blank among them).
std::string AsMunpackSavesIt(const std::string& name) {
    std::string out;
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-+,=@#%^~:", c) ? c : 'X';
    return out;
}

// Python's parser and munpack both read the attachment back under its name, byte for byte.
void ExpectReadersAgree(const ReceivedMail& mail, const std::wstring& name, const std::string& bytes) {
    EXPECT_EQ(mail["defects"], "") << "Python's parser found a defect";
    EXPECT_EQ(mail["part-1.name"], Utf8FromWide(name)) << "Python decodes the name exactly";
    EXPECT_TRUE(mail["part-1.bin"] == bytes) << "Python: the bytes differ";
    std::vector<std::wstring> unpacked;  // the files munpack wrote, its .desc notes left out
    for (const std::wstring& file : FilesIn(mail.folder + L"\\munpack")) {
        if (file.size() <= 5 || file.substr(file.size() - 5) != L".desc") unpacked.push_back(file);
    }
    ASSERT_EQ(unpacked.size(), 1u) << "munpack saved one file";
    EXPECT_EQ(Utf8FromWide(unpacked[0]), AsMunpackSavesIt(AsciiFallbackName(Utf8FromWide(name))));
    const std::wstring extension = name.substr(name.find_last_of(L'.'));
    EXPECT_EQ(unpacked[0].substr(unpacked[0].size() - extension.size()), extension) << "the extension stays";
    EXPECT_TRUE(ReadFileBytes(mail.folder + L"\\munpack\\" + unpacked[0]) == bytes) << "munpack: the bytes differ";
}

class AttachmentNames : public MailSend {};

TEST_F(AttachmentNames, ReadersDecodeEveryNameExactly) {
    const SmtpServer& server = SmtpServer::Get();
    const std::wstring longName = L"Angebot f\u00fcr M\u00fcller & S\u00f6hne GmbH \u2013 " + std::wstring(20, L'\u00e4') +
                                  L" Rechnung 2026-03 \u6771\u4eac\u652f\u5e97 (Kopie) " + std::wstring(40, L'n') + L".pdf";
    const std::wstring names[] = {
        L"Fax 2026-03 (Berlin).pdf",                   // ASCII, as it has always gone
        L"Angebot M\u00fcller.pdf",                    // Latin-1
        L"\u00c5ngstr\u00f6m fa\u00e7ade.tiff",        // Latin-1, from the first character
        L"Angebot M\u00fcller \u20ac.pdf",             // beyond Latin-1: the euro sign
        L"\u6771\u4eac \u62a5\u544a.pdf",              // CJK
        L"\U0001F4E0 fax.pdf",                         // beyond the BMP
        L"Fax \"A\" \\ B.pdf",                         // a quote and a backslash
        L"looks =?UTF-8?B?SGk=?= encoded.pdf",         // ASCII that a reader could take for an encoded word
        longName,                                      // very long: RFC 2231 in numbered sections
        std::wstring(200, L'L') + L".pdf",             // very long ASCII
    };
    const std::wstring path = dir_ + L"\\print\\payload.bin";
    std::string bytes = pdf_ + tiff_.substr(0, 3000);
    WriteFileBytes(path, bytes);
    for (const std::wstring& name : names) {
        SCOPED_TRACE(Utf8FromWide(name));
        server.Forget();
        OutgoingMail mail;
        mail.sender = server.user;
        mail.recipients = {L"12345678901@fax.kestrova.test"};
        mail.subject = L"Names";
        mail.body = L"One file.";
        mail.attachments = {{path, name}};
        mail.attachmentRequired = true;
        MailServer smtp;
        smtp.address = L"localhost";
        smtp.port = std::stol(server.Port(L"plain"));
        smtp.startTls = 0;
        SignIn signIn;
        signIn.enabled = true;
        signIn.user = server.user;
        signIn.password = server.password;
        SendOutcome outcome = SendMail(mail, smtp, signIn);
        ASSERT_TRUE(outcome.sent) << Utf8FromWide(outcome.description);
        ExpectReadersAgree(OnlyMail(), name, bytes);
    }
}

// The job service names the files; a name beyond ASCII goes the same way through the program.
TEST_F(AttachmentNames, TheProgramSendsAJobFileNamedBeyondAscii) {
    const std::wstring name = L"Angebot M\u00fcller \u20ac";
    WriteFileBytes(dir_ + L"\\print\\" + name + L".pdf", pdf_);
    Run run = RunFreshJob({{L"email_tiff", L"0"}, {L"pdf_name", name}});
    ExpectMailRes(run, L"1");
    ExpectReadersAgree(OnlyMail(), name + L".pdf", pdf_);
}

}  // namespace
