// The mail layer's own rules, without a server: header encoding that typed text cannot break out
// of, addresses and server names it refuses, attachments it cannot read.
#include "base64_decode.h"
#include "mail_format.h"
#include "process.h"
#include "registry_fixture.h"
#include "smtp_mail.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

bool IsWholeUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// Decodes a header value made of encoded words the way a mail reader does, checking on the way
// that each word stands on its own and that every line break is a fold.
std::string DecodeHeader(const std::string& value) {
    std::string out;
    size_t at = 0;
    while (at < value.size()) {
        if (value.compare(at, 3, "\r\n ") == 0) {
            at += 3;
            continue;
        }
        EXPECT_EQ(value.compare(at, 10, "=?UTF-8?B?"), 0) << value.substr(at);
        size_t end = value.find("?=", at + 10);
        EXPECT_NE(end, std::string::npos);
        if (end == std::string::npos) break;
        auto decoded = DecodeBase64(value.substr(at + 10, end - at - 10));
        if (!decoded) ADD_FAILURE() << "not base64: " << value;
        std::string word = decoded.value_or("");
        EXPECT_TRUE(IsWholeUtf8(word)) << "a character was cut between two encoded words";
        out += word;
        at = end + 2;
    }
    return out;
}

TEST(MailFormat, HeaderTextIsKeptOrEncodedSoThatTypedTextCannotAddHeaders) {
    EXPECT_EQ(EncodeHeaderText("Invoice 2021-03"), "Invoice 2021-03");
    EXPECT_EQ(EncodeHeaderText(""), "");
    const std::string texts[] = {
        "F\xC3\xBCr J\xC3\xBCrgen \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC",                         // Für Jürgen – 東京
        "Line one\r\nBcc: intruder@example.com",                                                  // typed line break
        "Only\nLF and\rCR and \x01 control",                                                        // other breaks
        "looks like =?UTF-8?B?SGk=?= a word",                                                      // must stay literal
        std::string(1000, 'x'),                                                                    // too long for a line
        [] { std::string s; for (int i = 0; i < 60; ++i) s += "\xF0\x9F\x93\xA0"; return s; }(),  // 60 x U+1F4E0
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        std::string encoded = EncodeHeaderText(text);
        EXPECT_EQ(DecodeHeader(encoded), text);
        // Every line fits, and every line break is followed by a blank (a fold, never a new header).
        size_t lineStart = 0;
        for (size_t i = 0; i < encoded.size(); ++i) {
            unsigned char c = encoded[i];
            if (c == '\r') {
                ASSERT_EQ(encoded.compare(i, 3, "\r\n "), 0);
                EXPECT_LE(i - lineStart + 9, 76u);  // "Subject: " before the first line
                lineStart = i + 2;
                ++i;  // past the LF; the blank is checked as text
            } else {
                EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "raw byte " << int(c);
            }
        }
    }
}

TEST(MailFormat, FileNamesAndTypes) {
    EXPECT_EQ(EncodeParameterValue("job1.tiff"), "job1.tiff");
    EXPECT_EQ(DecodeHeader(EncodeParameterValue("Fax \"A\".pdf")), "Fax \"A\".pdf");
    EXPECT_EQ(DecodeHeader(EncodeParameterValue("M\xC3\xBCller.pdf")), "M\xC3\xBCller.pdf");
    EXPECT_EQ(FileNameOf("C:\\Fax\\print\\job1.tiff"), "job1.tiff");
    EXPECT_EQ(ContentTypeFor("job1.tiff"), "image/tiff");
    EXPECT_EQ(ContentTypeFor("JOB.TIF"), "image/tiff");
    EXPECT_EQ(ContentTypeFor("job.pdf"), "application/pdf");
    EXPECT_EQ(ContentTypeFor("job"), "application/octet-stream");
}

TEST(MailFormat, AddressesAndServerNames) {
    for (const char* ok : {"12345678901@fax.example", "a.b+c@d.example", "x@[127.0.0.1]"}) {
        EXPECT_TRUE(IsAcceptableAddress(ok)) << ok;
    }
    for (const char* bad : {"", "a@b>\r\nRCPT TO:<c@d", "a@b\nx", "<a@b>", "a>b@c", "a@b\x7F", "a\tb@c"}) {
        EXPECT_FALSE(IsAcceptableAddress(bad)) << bad;
    }
    for (const char* ok : {"localhost", "mail.example.com", "127.0.0.1", "::1", "[::1]", "smtp-1.example_x.net"}) {
        EXPECT_TRUE(IsAcceptableServerName(ok)) << ok;
    }
    for (const char* bad : {"", "user@host", "host:25", "host/path", "host?x", "-host", "[host]", "h st", "h\u00e9"}) {
        EXPECT_FALSE(IsAcceptableServerName(bad)) << bad;
    }
}

// The layer refuses what it must not send before it opens any connection.
class SmtpMailLayer : public SettingsKeyTest {};

TEST_F(SmtpMailLayer, RefusesBadInputWithADescription) {
    struct Case {
        const char* what;
        std::wstring sender, recipient, server;
        long port, startTls;
        std::wstring says;
    } cases[] = {
        {"no server", L"a@b.example", L"c@d.example", L"", 25, 1, L"No mail server is set."},
        {"server with a path", L"a@b.example", L"c@d.example", L"evil.example/x", 25, 1, L"not a valid host name"},
        {"recipient with a line break", L"a@b.example", L"c@d\r\nDATA", L"localhost", 25, 1, L"recipient"},
        {"recipient with >", L"a@b.example", L"c@d> SIZE=1", L"localhost", 25, 1, L"recipient"},
        {"sender with <", L"<a@b.example", L"c@d.example", L"localhost", 25, 1, L"sender"},
        {"unknown STARTTLS switch", L"a@b.example", L"c@d.example", L"localhost", 25, 3, L"Unknown STARTTLS setting 3"},
        {"negative STARTTLS switch", L"a@b.example", L"c@d.example", L"localhost", 25, -1, L"STARTTLS"},
        {"port out of range", L"a@b.example", L"c@d.example", L"localhost", 70000, 1, L"port 70000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto mail = CreateSmtpMail();
        long r = -1;
        ASSERT_EQ(mail->SetSenderAddress(c.sender), S_OK);
        ASSERT_EQ(mail->AddRecipient(c.recipient, 0, &r), S_OK);
        ASSERT_EQ(mail->SetServerAddress(c.server), S_OK);
        ASSERT_EQ(mail->SetServerPort(c.port), S_OK);
        ASSERT_EQ(mail->SetStartTls(c.startTls), S_OK);
        ASSERT_EQ(mail->SetPassword(L"pw-never-shown"), S_OK);
        ASSERT_EQ(mail->Send(&r), S_OK);
        EXPECT_NE(r, 0);
        std::wstring description;
        ASSERT_EQ(mail->GetErrorDescription(&description), S_OK);
        EXPECT_NE(description.find(c.says), std::wstring::npos) << testing::PrintToString(description);
        EXPECT_EQ(description.find(L"pw-never-shown"), std::wstring::npos);
    }
}

TEST_F(SmtpMailLayer, ReportsAttachmentsItCannotRead) {
    std::wstring dir = MakeTempDir(L"maillayer");
    WriteFileBytes(dir + L"\\job.pdf", "%PDF-1.4");
    auto mail = CreateSmtpMail();
    long r = -1;
    EXPECT_EQ(mail->AddAttachment(dir + L"\\job.pdf", &r), S_OK);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(mail->AddAttachment(dir + L"\\missing.tiff", &r), S_OK);
    EXPECT_EQ(r, static_cast<long>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(mail->AddAttachment(dir, &r), S_OK);
    EXPECT_NE(r, 0);
    long kind = -1;
    EXPECT_EQ(mail->AddRecipient(L"c@d.example", 1, &kind), S_OK);
    EXPECT_NE(kind, 0) << "only kind 0 (To) exists";
    RemoveTree(dir);
}

}  // namespace
