// The mail layer's own rules, without a server: header encoding that typed text cannot break out
// of, attachment names and the text part in their standard forms, secrets masked in every form,
// the lines that say what to do, the token endpoint's answers, and input refused before sending.
#include "api_request.h"
#include "base64.h"
#include "encoded_words.h"
#include "line_filter.h"
#include "mail_advice.h"
#include "mail_format.h"
#include "mime_message.h"
#include "withhold_secrets.h"
#include "token_advice.h"
#include "token_client.h"
#include "process.h"
#include "registry_fixture.h"
#include "secret_check.h"
#include "smtp_mail.h"
#include "text.h"
#include "transfer.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Walks from lead byte to lead byte, taking each sequence length from the lead byte's top bits.
// Only the structure is checked: an overlong form or a surrogate would pass, and an empty string
// counts as whole. A string ending in "\xC3" fails, because that byte announces two bytes and only
// one is left.
bool IsWholeUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // The shifts keep just the length marker: 0xC3 >> 5 is 6 (two bytes), 0xE2 >> 4 is 14
        // (three), 0xF0 >> 3 is 30 (four). A continuation byte in lead position, such as 0x9F,
        // matches none of them and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length must be checked before the inner loop, which reads up to s[i + n - 1] without
        // a test of its own.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// Decodes a header value made of encoded words the way a mail reader does, checking on the way
// that each word stands on its own (whole characters) and that every line break is a fold.
std::string DecodeHeader(const std::string& value) {
    auto words = EncodedWords(value);
    if (!words) {
        // ADD_FAILURE with a return is used because the fatal ASSERT macros only work in functions
        // that return void. The empty result then makes the caller's comparison fail as well, so
        // the case cannot pass unnoticed.
        ADD_FAILURE() << "not encoded words and folds: " << value;
        return {};
    }
    std::string out;
    for (const std::string& word : *words) {
        // A non-fatal check: the word is still appended, so a cut character shows up here while
        // the joined text can still be compared as a whole.
        EXPECT_TRUE(IsWholeUtf8(word)) << "a character was cut between two encoded words";
        out += word;
    }
    return out;
}

// Short printable text must come back as typed. Each harder text must come back as encoded words
// that decode to exactly the same bytes, and the encoded form is then walked byte by byte for line
// length, folds and raw bytes.
TEST(MailFormat, HeaderTextIsKeptOrEncodedSoThatTypedTextCannotAddHeaders) {
    // Plain ASCII and the empty string are compared directly and not through DecodeHeader, which
    // accepts nothing but encoded words and folds.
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
        // A CR is the one byte allowed to start a line break here. A lone LF lands in the else
        // branch and fails there, since 0x0A is below 0x20.
        for (size_t i = 0; i < encoded.size(); ++i) {
            unsigned char c = encoded[i];
            if (c == '\r') {
                // Fatal, because the steps below skip the LF and set the next line start on the
                // assumption that all three bytes are there. The fold must use a blank; a tab
                // would fail.
                ASSERT_EQ(encoded.compare(i, 3, "\r\n "), 0);
                // The 9 is the length of "Subject: ". It is added for later lines too, so a folded
                // line is held to 67 characters, its leading blank included.
                EXPECT_LE(i - lineStart + 9, 76u);  // "Subject: " before the first line
                lineStart = i + 2;
                ++i;  // past the LF; the blank is checked as text
            } else {
                EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "raw byte " << int(c);
            }
        }
    }
}

// The file name an RFC 2231 reader takes from a Content-Disposition value: filename, or the
// filename* sections in order, charset and language taken off and %XX decoded.
std::string Rfc2231FileName(const std::string& disposition) {
    // Collects the two forms apart, the quoted filename in one string and the filename* sections
    // in the other, and decodes the extended one only after all sections are joined. The search is
    // a plain one for "filename" and ';', so a test name that contains either would mislead it.
    std::string plain, extended;
    int nextSection = 0;
    size_t at = 0;
    while ((at = disposition.find("filename", at)) != std::string::npos) {
        size_t eq = disposition.find('=', at);
        std::string attribute = disposition.substr(at, eq - at);
        size_t end = disposition.find(';', eq);
        // The value runs to the next ';' or, for the last parameter, to the end of the text. The
        // explicit npos is needed because end - eq - 1 would make no sense without a ';'.
        std::string value = disposition.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
        if (attribute == "filename") {
            // Drops the first and last character as the quotes and undoes no backslash escapes. A
            // name with a quote or a backslash therefore has to arrive in the extended form, as
            // the case with "A" in it does.
            plain = value.substr(1, value.size() - 2);
        } else {
            // A name in one piece is called filename*. A split one must be numbered filename*0*,
            // filename*1* and so on without gaps, and the counter moves only when a numbered
            // section is met.
            std::string expected = attribute == "filename*" ? "filename*" : "filename*" + std::to_string(nextSection++) + "*";
            EXPECT_EQ(attribute, expected);
            extended += value;
        }
        // Going on from the '=' puts the search behind the attribute just read, so the same
        // parameter is not found twice.
        at = eq;
    }
    // The extended form wins when both are present; the plain one counts only if there were no
    // filename* sections.
    if (extended.empty()) return plain;
    // The charset prefix stands once, at the start of the joined sections. It is 7 characters
    // long, which is why decoding starts at index 7.
    EXPECT_EQ(extended.rfind("UTF-8''", 0), 0u);
    std::string out;
    for (size_t i = 7; i < extended.size(); ++i) {
        if (extended[i] == '%') {
            // Two hex digits become one byte, so %C3%BC turns into the two UTF-8 bytes of one
            // letter. Skipping 2 here and 1 in the loop header passes the whole %XX.
            out += static_cast<char>(std::stoi(extended.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += extended[i];
        }
    }
    return out;
}

TEST(MailFormat, AttachmentNamesInTheirStandardForm) {
    struct Case {
        std::string name;
        std::string contentType;  // the Content-Type's name parameter
        std::string disposition;  // exact, or empty: only decoded and measured
    } cases[] = {
        {"job1.tiff", "name=\"job1.tiff\"", "attachment; filename=\"job1.tiff\""},
        {"Fax 2026 (Berlin).pdf", "name=\"Fax 2026 (Berlin).pdf\"", "attachment; filename=\"Fax 2026 (Berlin).pdf\""},
        {"Angebot M\xC3\xBCller \xE2\x82\xAC.pdf", "name=\"Angebot M_ller _.pdf\"",
         "attachment;\r\n filename*=UTF-8''Angebot%20M%C3%BCller%20%E2%82%AC.pdf"},
        {"Fax \"A\" \\ B.pdf", "name=\"Fax _A_ _ B.pdf\"", "attachment; filename*=UTF-8''Fax%20%22A%22%20%5C%20B.pdf"},
        {"x =?UTF-8?B?SGk=?=.pdf", "name=\"x _?UTF-8?B?SGk_?=.pdf\"", ""},
        {"\xF0\x9F\x93\xA0 fax.pdf", "name=\"_ fax.pdf\"", "attachment; filename*=UTF-8''%F0%9F%93%A0%20fax.pdf"},
        {std::string(30, 'a') + "\xC3\xA4" + std::string(100, 'b') + "\xE2\x82\xAC.pdf", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttachmentNaming naming = NameAttachment(c.name);
        // An empty expectation means the case does not pin this form, not that the parameter must
        // be empty.
        if (!c.contentType.empty()) {
            EXPECT_EQ(naming.contentTypeParameter, c.contentType);
        }
        if (!c.disposition.empty()) {
            EXPECT_EQ(naming.disposition, c.disposition);
        }
        // Runs for every case, pinned or not. For the long name this is the check that the
        // sections, split to fit the lines, still join to the original.
        EXPECT_EQ(Rfc2231FileName(naming.disposition), c.name);
        // Headers stay within their lines ("Content-Disposition: " before the first one).
        size_t lineStart = 0;
        std::string header = "Content-Disposition: " + naming.disposition;
        // The index runs one past the last character so that the final line, which has no CR after
        // it, is measured too.
        for (size_t i = 0; i <= header.size(); ++i) {
            if (i == header.size() || header[i] == '\r') {
                // At most 78 characters, not counting the line break. The prefix added above takes
                // up 21 of them on the first line.
                EXPECT_LE(i - lineStart, 78u);
                lineStart = i + 2;
            }
        }
        for (unsigned char ch : naming.contentTypeParameter + naming.disposition) {
            // CR and LF are allowed because folding needs them. A byte of 0x80 or above would mean
            // that a name had got into a header unencoded.
            EXPECT_TRUE(ch == '\r' || ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << "raw byte " << int(ch);
        }
    }
    EXPECT_EQ(FileNameOf(L"C:\\Fax\\print\\job1.tiff"), L"job1.tiff");
    EXPECT_EQ(ContentTypeFor("job1.tiff"), "image/tiff");
    // Upper case and the three-letter ending must give the same type as "job1.tiff".
    EXPECT_EQ(ContentTypeFor("JOB.TIF"), "image/tiff");
    EXPECT_EQ(ContentTypeFor("job.pdf"), "application/pdf");
    // A name without an extension falls back to the general binary type.
    EXPECT_EQ(ContentTypeFor("job"), "application/octet-stream");
}

// Copies everything except '=' sequences: '=' before a line break is dropped together with the
// break, and '=' with two hex digits becomes one byte. Line breaks without a '=' before them are
// part of the text and stay.
std::string DecodeQuotedPrintable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            i += 2;  // soft line break
        } else {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

// Checks three things for each text: the exact encoded form where it is pinned, that decoding
// gives the text back, and rules every encoded line has to meet. The long cases put a soft break
// next to "From " and next to two-byte characters, where the rules are easiest to break.
TEST(MailFormat, TextPartInQuotedPrintable) {
    struct Case {
        std::string text, exact;  // exact: the encoded form, when the case pins it
    } cases[] = {
        {"From here on\r\nnot From here", "=46rom here on\r\nnot From here"},
        {"a = b", "a =3D b"},
        {"trailing blank \r\nand tab\t", "trailing blank=20\r\nand tab=09"},
        {"M\xC3\xBCller", "M=C3=BCller"},
        {std::string(75, 'x') + "From the top", ""},  // "From " just after a soft break
        {std::string(74, 'y') + "\xC3\xA4\xC3\xA4 " + std::string(200, 'z'), ""},
        {"\r\n.\r\n..\r\n", "\r\n.\r\n..\r\n"},  // dots: the SMTP engine's matter
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const std::string encoded = EncodeQuotedPrintable(c.text);
        // An empty exact usually means "not pinned". The empty text is the exception, since its
        // encoded form really is empty, and the second condition keeps that case compared.
        if (!c.exact.empty() || c.text.empty()) {
            EXPECT_EQ(encoded, c.exact);
        }
        EXPECT_EQ(DecodeQuotedPrintable(encoded), c.text);
        size_t lineStart = 0;
        // One step past the end, so that the last line gets the same checks as those closed by a
        // CR.
        for (size_t i = 0; i <= encoded.size(); ++i) {
            // Ordinary bytes are checked one at a time and skipped; only a CR or the end of the
            // text goes on to the checks for a whole line.
            if (i < encoded.size() && encoded[i] != '\r') {
                unsigned char ch = encoded[i];
                EXPECT_TRUE(ch == '\n' || ch == '\t' || (ch >= 0x20 && ch < 0x7F)) << "raw byte " << int(ch);
                continue;
            }
            const std::string line = encoded.substr(lineStart, i - lineStart);
            // The limit of 76 includes the '=' that marks a soft break.
            EXPECT_LE(line.size(), 76u) << line;
            // Mail stores that keep many messages in one file take "From " at the start of a line
            // for a new message and may alter it. Writing the F as =46 avoids that, and the rule
            // also holds for lines that begin after a soft break.
            EXPECT_NE(line.rfind("From ", 0), 0u) << "a line begins with From: " << line;
            if (!line.empty()) {
                // Blanks and tabs at a line end can be stripped on the way, so they must be
                // written =20 and =09. A blank followed by the '=' of a soft break is no longer
                // last and may stay.
                EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << line;
            }
            lineStart = i + 2;
            ++i;
        }
    }
}

// An address is placed between < and > in the SMTP commands, so angle brackets, line breaks, tabs
// and other controls must be refused: any of them could end the address early or start a second
// command.
TEST(MailFormat, AddressesAndServerNames) {
    for (const char* ok : {"12345678901@fax.example", "a.b+c@d.example", "x@[127.0.0.1]"}) {
        EXPECT_TRUE(IsAcceptableAddress(ok)) << ok;
    }
    for (const char* bad : {"", "a@b>\r\nRCPT TO:<c@d", "a@b\nx", "<a@b>", "a>b@c", "a@b\x7F", "a\tb@c"}) {
        EXPECT_FALSE(IsAcceptableAddress(bad)) << bad;
    }
    // IPv6 addresses are accepted with and without brackets, and an underscore in a name is
    // tolerated.
    for (const char* ok : {"localhost", "mail.example.com", "127.0.0.1", "::1", "[::1]", "smtp-1.example_x.net"}) {
        EXPECT_TRUE(IsAcceptableServerName(ok)) << ok;
    }
    // The characters '@', ':', '/' and '?' would give the name a second meaning inside a URL.
    // Brackets are for IPv6 addresses only, so [host] is refused although [::1] is accepted.
    for (const char* bad : {"", "user@host", "host:25", "host/path", "host?x", "-host", "[host]", "h st", "h\u00e9"}) {
        EXPECT_FALSE(IsAcceptableServerName(bad)) << bad;
    }
}

// Every form in which the sign-in mechanisms and a careless or hostile server or token endpoint
// were seen to give a secret back (or could), whole or a piece of 8 characters: the text is
// withheld as a whole. Text without a secret, or with less than 8 characters of one, stays.
TEST(WithholdSecrets, AnyFormOfASecretWithholdsTheWholeText) {
    // Shorter than 8 characters and not a secret, so a reply that names the user can stay
    // readable; two of the kept texts below rely on that.
    const std::string user = "a@b.c";
    const std::string password = "Winter-2024-Fax-Office-Kestrova-Secret-XYZ";
    const std::string spaced = "pa$$ w\xC3\xB6rd+/=1";
    const std::string clientSecret = "Kq8~abc.def_ghi+/y";
    const std::string refreshToken = "1//0eRefresh-Token_abc";
    const std::string token = "ya29.a0AfB_byC-xyz~123456789";
    std::vector<std::string> secrets = {password, spaced, clientSecret, refreshToken, token};
    // The strings the sign-in puts on the wire are listed as secrets as well, because a server may
    // echo those and not the password itself.
    for (const std::string& wire : SignInStrings(user, password, token)) secrets.push_back(wire);
    for (const std::string& wire : SignInStrings(user, spaced, "")) secrets.push_back(wire);

    // Without a '=' find gives npos, and substr then returns the whole string, so text that has no
    // padding passes through unchanged.
    auto unpadded = [](std::string b64) { return b64.substr(0, b64.find('=')); };
    auto url = [](std::string b64) {
        for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
        return b64;
    };
    auto percentAll = [](const std::string& bytes) {
        std::string out;
        // The leading std::string makes the additions join text; two characters alone would be
        // added as numbers. The unsigned char keeps both indexes within 0 to 15 for bytes above
        // 0x7F.
        for (unsigned char c : bytes) out += std::string("%") + "0123456789ABCDEF"[c >> 4] + "0123456789ABCDEF"[c & 15];
        return out;
    };
    // The caller's digit string decides between lower and upper case, so one helper serves both
    // hex cases.
    auto hex = [](const std::string& bytes, const char* digits) {
        std::string out;
        for (unsigned char c : bytes) out += std::string(1, digits[c >> 4]) + digits[c & 15];
        return out;
    };
    // The NUL bytes are built with a count because the literal "\0" would be read as an empty C
    // string and the separators would be lost.
    const std::string plain = Base64(std::string(1, '\0') + user + std::string(1, '\0') + password);
    // Several replies below contain hand-cut pieces of this string. If the user or the password is
    // changed, this fails first and shows that those pieces must be cut anew.
    ASSERT_EQ(plain, "AGFAYi5jAFdpbnRlci0yMDI0LUZheC1PZmZpY2UtS2VzdHJvdmEtU2VjcmV0LVhZWg==");
    const std::string spacedPlain = Base64(std::string(1, '\0') + user + std::string(1, '\0') + spaced);
    const std::string xoauth2 = Base64("user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01");
    const std::string oauthbearer = Base64("n,a=" + user + ",\x01host=smtp.example\x01port=587\x01auth=Bearer " +
                                           token + "\x01\x01");
    struct Case {
        // Names the disguise for the failure message. Some are deliberately misaligned: the "x"
        // put before a secret shifts it by one byte within the three-byte base64 groups, so its
        // encoding differs from that of the secret alone, and the piece of the AUTH PLAIN string
        // starts at index 3, inside a group of four.
        const char* what;
        std::string text;
    } leaks[] = {
        // Measured against the real program.
        {"AUTH PLAIN over two lines, enhanced codes the same, as the layer joins them",
         "535 5.7.8 Authentication failed AGFAYi5jAFdpbnRlci0yMDI0LUZheC1PZm ZpY2UtS2VzdHJvdmEtU2VjcmV0LVhZWg=="},
        {"AUTH PLAIN over two lines, the second line's enhanced code repeated",
         "535 ... 5.7.8 AGFAYi5jAFdpbnRlci0yMDI0LUZheC1PZm 5.7.8 ZpY2UtS2VzdHJvdmEtU2VjcmV0LVhZWg=="},
        {"AUTH PLAIN over two lines whose enhanced codes differ, as received",
         "535-5.7.8 Authentication failed AGFAYi5jAFdpbnRlci0yMDI0LUZheC1PZm\r\n535 5.7.9 ZpY2UtS2VzdHJvdmEtU2VjcmV0LVhZWg"},
        {"AUTH PLAIN over two lines, the first without an enhanced code",
         "535-Authentication failed AGFAYi5jAFdpbnRlci0yMDI0LUZheC1PZm\r\n535 4.7.0 ZpY2UtS2VzdHJvdmEtU2VjcmV0LVhZWg"},
        {"AUTH PLAIN over three lines, the last without an enhanced code",
         "535-5.7.8 AGFAYi5jAFdpbnRlci0y\r\n535-5.7.8 MDI0LUZheC1PZm\r\n535 ZpY2UtS2VzdHJvdmEtU2VjcmV0LVhZWg"},
        {"the access token repeated in two halves", "535 5.7.8 token ya29.a0AfB_b is not valid: yC-xyz~123456789"},
        {"the client secret as %7E", "invalid_client: secret Kq8%7Eabc.def_ghi%2B%2Fy was not accepted"},
        {"the client secret in mixed-case percent forms", "invalid_client: Kq8%7eabc.def_ghi%2b%2Fy"},
        {"the client secret with every byte percent-encoded", "invalid_client: %4B%71%38%7e%61%62%63%2E%64%65%66%5f%67"},
        {"the client secret as base64url", "invalid_client: " + unpadded(url(Base64("x" + clientSecret)))},
        {"the client secret JSON-escaped", "invalid_client: Kq8~abc.def_ghi+\\/y"},
        {"the client secret with \\u escapes", "invalid_client: \\u004Bq8\\u007eabc\\u002Edef_ghi"},
        {"the client secret in hex", "invalid_client: secret " + hex(clientSecret, "0123456789abcdef")},
        {"the client secret in upper-case hex, split", "invalid_client: " + hex(clientSecret, "0123456789ABCDEF").substr(0, 11) +
                                                          "\r\n" + hex(clientSecret, "0123456789ABCDEF").substr(11)},
        {"the client secret as HTML references", "invalid_client: &#75;q8&#x7E;abc&period;def&#X5f;ghi&plus;&sol;y"},
        {"the refresh token with \\/", "invalid_grant: 1\\/\\/0eRefresh-Token_abc expired"},
        // And the forms the sign-in mechanisms give.
        {"as it is", "535 5.7.8 Bad password " + password},
        {"a piece of 8 characters", "535 5.7.8 Bad password -Office-"},
        {"with its blank, split over lines", "535-5.7.8 Bad password pa$$\r\n535 5.7.8 w\xC3\xB6rd+/=1"},
        {"URL-encoded with + for the blank", "secret=pa%24%24+w%c3%b6rd%2b%2f%3d1"},
        {"AUTH PLAIN without padding", "535 5.7.8 Bad credentials " + unpadded(spacedPlain) + "."},
        {"a piece of the AUTH PLAIN string", "535 5.7.8 Bad credentials " + plain.substr(3, 9)},
        {"AUTH LOGIN", "535 5.7.8 " + Base64(spaced)},
        {"XOAUTH2", "535 5.7.8 Token not accepted: " + xoauth2},
        {"OAUTHBEARER without padding", "535 5.7.8 " + unpadded(oauthbearer)},
        {"XOAUTH2 split by a line break and a tab", "535 5.7.8 " + xoauth2.substr(0, 9) + "\r\n\t" + xoauth2.substr(9)},
        {"base64 inside percent-encoding", "error=" + percentAll(Base64("x" + token))},
        {"quoted-printable", "554 5.6.0 =4Bq8=7Eabc=2Edef_ghi"},
    };
    for (const auto& c : leaks) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WithholdSecrets(c.text, secrets), kWithheldReply) << c.text;
    }
    // The counterparts to the leaks. "-Office" is 7 characters of the password and stays, while
    // "-Office-" with 8 is withheld above; the encoded user name alone is no secret either.
    const std::string kept[] = {
        "550 5.1.1 Recipient address rejected",
        "535 5.7.8 Authentication credentials invalid for a@b.c",
        "AADSTS7000215: Invalid client secret provided. Trace ID: 0c1d Correlation ID: 7f3a (HTTP 401)",
        "535 5.7.8 7 characters of the password: -Office",
        "535 5.7.8 Bad credentials " + Base64("a@b.c"),
    };
    for (const std::string& text : kept) EXPECT_EQ(WithholdSecrets(text, secrets), text);
    // An empty string is found in any text, so an unset secret must be passed over or every reply
    // would be withheld.
    EXPECT_EQ(WithholdSecrets("anything", {""}), "anything");
}

// Every console and log line passes one filter: controls, separators and bidirectional overrides
// become '?', everything else stays.
TEST(LineFilter, ControlsSeparatorsAndBidiOverridesBecomeTheStandIn) {
    struct Case {
        // Some literals are split because a \x escape takes in every hex digit that follows:
        // without the break, the "31" or the "f" of "fdp" would become part of the character
        // before it.
        std::wstring text, filtered;
    } cases[] = {
        {L"job\r\nSun Mar  7 09:05:02 2021 : Email - Sent Successfully.",
         L"job??Sun Mar  7 09:05:02 2021 : Email - Sent Successfully."},
        {L"job\x1b]0;owned\x07\x1b[2J", L"job?]0;owned??[2J"},
        {L"550 \x0085next\x009b" L"31m\x0080\x009f", L"550 ?next?31m??"},
        {L"a\x7f\t\x01\x1f", L"a????"},
        {L"invoice\x202e" L"fdp.exe \x202a\x202b\x202c\x202d \x2066\x2067\x2068\x2069", L"invoice?fdp.exe ???? ????"},
        {L"one\x2028two\x2029", L"one?two?"},
        {L"F\x00fcr J\x00fcrgen \x2013 \x6771\x4eac \x00a0\x00a9 ~", L"F\x00fcr J\x00fcrgen \x2013 \x6771\x4eac \x00a0\x00a9 ~"},
    };
    for (const auto& c : cases) EXPECT_EQ(FilterLineText(c.text), c.filtered);
}

TEST(MailAdvice, FailuresOfficesMeetGetALineAndOthersNone) {
    auto reply = [](int code, const std::string& text, const std::string& command) {
        FailureFacts f;
        f.replyCode = code;
        f.reply = text;
        f.command = command;
        f.mailBytes = 7654321;
        return f;
    };
    auto with = [](auto change) {
        FailureFacts f;
        change(f);
        return f;
    };
    struct Case {
        const char* what;
        FailureFacts facts;
        const char* advice;  // part of the line; nullptr: none
    } cases[] = {
        {"535", reply(535, "535 5.7.8 Authentication credentials invalid", "AUTH"), "user name or password"},
        {"535 with OAuth", with([](FailureFacts& f) { f.replyCode = 535; f.reply = "535 5.7.3 Authentication unsuccessful"; f.oauth = true; }),
         "OAuth access token"},
        {"XOAUTH2 refused by a challenge", with([](FailureFacts& f) { f.signInRefused = true; f.oauth = true; }),
         "OAuth access token"},
        {"5.7.30", reply(550, "550 5.7.30 Basic authentication is not supported for Client Submission", "AUTH"),
         "oauth_token_url"},
        {"basic authentication disabled", reply(535, "535 5.7.139 Authentication unsuccessful, basic authentication is disabled.", "AUTH"),
         "oauth_token_url"},
        {"552 at MAIL", reply(552, "552 5.3.4 Message size exceeds fixed maximum message size", "MAIL"),
         "the mail (about 7.3 MB) is larger"},
        {"552 without an enhanced code", reply(552, "552 Message size exceeds fixed limit", "."), "about 7.3 MB"},
        {"5.3.4 with 554", reply(554, "554 5.3.4 Message too big for system", "."), "larger than"},
        {"552 5.2.2 mailbox full", reply(552, "552 5.2.2 Mailbox full", "RCPT"), nullptr},
        {"5.7.1 at MAIL", reply(550, "550 5.7.1 Client does not have permissions to send as this sender", "MAIL"),
         "registered sender addresses"},
        {"554 5.7.1 for the sender at RCPT", reply(554, "554 5.7.1 <a@b>: Sender address rejected: not owned", "RCPT"),
         "registered sender addresses"},
        {"550 5.7.1 for the recipient", reply(550, "550 5.7.1 <c@d>: Recipient address rejected: Access denied", "RCPT"),
         nullptr},
        {"5.7.10 is not 5.7.1", reply(550, "550 5.7.10 sender something", "MAIL"), nullptr},
        {"550 5.1.1", reply(550, "550 5.1.1 User unknown", "RCPT"), nullptr},
        {"451", reply(451, "451 4.3.0 Try again later", "."), nullptr},
        {"certificate", with([](FailureFacts& f) { f.transfer = TransferFailure::CertificateNotTrusted; }), "ssl_ca_file"},
        {"certificate for another name", with([](FailureFacts& f) { f.transfer = TransferFailure::CertificateForAnotherName; }),
         "needs that address in its certificate"},
        {"the API's certificate for another name",
         with([](FailureFacts& f) { f.side = FailedSide::Graph, f.transfer = TransferFailure::CertificateForAnotherName; }),
         "check mail_api_url"},
        {"the token endpoint's certificate for another name",
         with([](FailureFacts& f) { f.side = FailedSide::TokenEndpoint, f.transfer = TransferFailure::CertificateForAnotherName; }),
         "put the host name the certificate names in oauth_token_url"},
        {"expired certificate: no CA helps", with([](FailureFacts& f) { f.transfer = TransferFailure::CertificateExpired; }),
         "must be renewed"},
        {"revoked certificate", with([](FailureFacts& f) { f.transfer = TransferFailure::CertificateRevoked; }),
         "must be replaced"},
        {"STARTTLS not offered", with([](FailureFacts& f) { f.transfer = TransferFailure::TlsNotOffered; }), "SSL_starttls 2"},
        {"refused: the port", with([](FailureFacts& f) { f.transfer = TransferFailure::Refused; }),
         "nothing took the connection at server_address and port: check the port"},
        {"refused at the token endpoint", with([](FailureFacts& f) { f.side = FailedSide::TokenEndpoint, f.transfer = TransferFailure::Refused; }),
         "at the address in oauth_token_url"},
        {"unresolved: the name", with([](FailureFacts& f) { f.transfer = TransferFailure::Unresolved; }),
         "the host name in server_address was not found: check its spelling"},
        {"unresolved API", with([](FailureFacts& f) { f.side = FailedSide::Gmail, f.transfer = TransferFailure::Unresolved; }),
         "the host name in mail_api_url"},
        {"TLS set-up failed", with([](FailureFacts& f) { f.transfer = TransferFailure::TlsSetUp; }), nullptr},
        {"time-out, STARTTLS against 465", with([](FailureFacts& f) { f.transfer = TransferFailure::TimedOut; f.startTls = 1; f.port = 465; }),
         "port 465 usually speaks TLS from the first byte: set SSL_starttls to 2"},
        {"time-out, plain against 465", with([](FailureFacts& f) { f.transfer = TransferFailure::TimedOut; f.startTls = 0; f.port = 465; }),
         "set SSL_starttls to 2"},
        {"time-out, SMTPS against 587", with([](FailureFacts& f) { f.transfer = TransferFailure::TimedOut; f.startTls = 2; f.port = 587; }),
         "port 587 usually speaks plain SMTP with STARTTLS: set SSL_starttls to 1"},
        {"time-out, SMTPS against 25", with([](FailureFacts& f) { f.transfer = TransferFailure::TimedOut; f.startTls = 2; f.port = 25; }),
         "set SSL_starttls to 1"},
        {"time-out, SMTPS against 465", with([](FailureFacts& f) { f.transfer = TransferFailure::TimedOut; f.startTls = 2; f.port = 465; }),
         "did not answer in time"},
        {"time-out on another port", with([](FailureFacts& f) { f.transfer = TransferFailure::TimedOut; f.startTls = 1; f.port = 2525; }),
         "server_address and port did not answer in time: check the name and the port, and whether a firewall or a proxy"},
        {"time-out at the API", with([](FailureFacts& f) { f.side = FailedSide::Graph, f.transfer = TransferFailure::TimedOut; f.port = 465; }),
         "the address in mail_api_url (the API's own address when it is empty) did not answer in time"},
        {"nothing known", FailureFacts{}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string advice = AdviceFor(c.facts);
        if (!c.advice) {
            EXPECT_EQ(advice, "");
        } else {
            EXPECT_EQ(advice.rfind("what to do: ", 0), 0u) << advice;
            EXPECT_NE(advice.find(c.advice), std::string::npos) << advice;
        }
    }
    EXPECT_EQ(ReadableSize(512), "512 bytes");
    EXPECT_EQ(ReadableSize(104000), "102 KB");
}

// The token endpoint's refusals that a person can act on, by the providers' own codes first.
TEST(OAuthToken, RefusalsSayWhatToDo) {
    struct Case {
        const char* error;
        const char* description;
        const char* advice;  // part of the line; null: no line
    } cases[] = {
        {"invalid_grant", "AADSTS700082: The refresh token has expired due to inactivity.", "without use: sign in again"},
        {"invalid_grant", "AADSTS50173: The provided grant has expired due to it being revoked.", "password was changed"},
        {"invalid_grant", "AADSTS53003: Access has been blocked by Conditional Access policies.", "sign in with the browser"},
        {"invalid_client", "AADSTS7000215: Invalid client secret provided.", "the client secret is wrong"},
        {"invalid_client", "AADSTS7000222: The provided client secret keys are expired.", "client secret has expired"},
        {"unauthorized_client", "AADSTS700016: Application with identifier 'x' was not found.", "check the client ID"},
        {"invalid_request", "AADSTS90002: Tenant 'x' not found.", "no such tenant"},
        {"invalid_grant", "AADSTS65001: The user or administrator has not consented.", "grants consent"},
        {"invalid_grant", "Token has been expired or revoked.", "testing gives refresh tokens that last 7 days"},
        {"invalid_grant", "grant request is invalid",
         "the sign-in has ended (revoked, expired or replaced): sign in again in KestrovaSettings"},
        {"invalid_client", "client authentication failed", "check both against the app's registration"},
        {"invalid_scope", "AADSTS1002012: The provided value for scope is not valid.", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string advice = TokenAdvice(c.error, c.description);
        if (!c.advice) {
            EXPECT_EQ(advice, "");
            continue;
        }
        EXPECT_EQ(advice.rfind("what to do: ", 0), 0u) << advice;
        EXPECT_NE(advice.find(c.advice), std::string::npos) << advice;
    }
}

TEST(OAuthToken, AnswersOfTheTokenEndpoint) {
    struct Case {
        const char* what;
        long status;
        std::string body;
        std::string token, refresh;  // expected on success
        const char* problem;         // part of the problem, on failure
    } cases[] = {
        {"client credentials", 200, R"({"token_type":"Bearer","expires_in":3599,"access_token":"eyJ0eX.a-b_c"})",
         "eyJ0eX.a-b_c", "", nullptr},
        {"refresh with rotation", 200,
         R"({"access_token":"ya29.x","token_type":"bearer","refresh_token":"1//0g\u00e9\/x","scope":"s"})", "ya29.x",
         "1//0g\xC3\xA9/x", nullptr},
        {"Microsoft's refusal", 401,
         R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided.\r\nTrace ID: 1","error_codes":[7000215]})",
         "", "", "refused the sign-in: invalid_client: AADSTS7000215: Invalid client secret provided. Trace ID: 1 (HTTP 401)"},
        {"Google's refusal", 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
         "", "", "invalid_grant: Token has been expired or revoked. (HTTP 400)"},
        {"an error with status 200", 200, R"({"error":"invalid_request"})", "", "", "invalid_request"},
        {"no access token", 200, R"({"token_type":"Bearer"})", "", "", "without an access token (HTTP 200)"},
        {"not a bearer token", 200, R"({"access_token":"x","token_type":"mac"})", "", "", "of type mac"},
        {"not JSON", 502, "<html>Bad Gateway</html>", "", "", "without a token (HTTP 502)"},
        {"JSON but not an object", 200, R"(["ya29.x"])", "", "", "without a token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TokenAnswer answer = ReadTokenAnswer(c.status, c.body);
        // Checked on failures too, where both expected tokens are empty. The answer of type mac
        // does carry an access token, and it must not be handed on.
        EXPECT_EQ(answer.accessToken, c.token);
        EXPECT_EQ(answer.refreshToken, c.refresh);
        if (c.problem) {
            EXPECT_NE(answer.problem.find(c.problem), std::string::npos) << answer.problem;
            // Line breaks sent in the provider's description must have become blanks, because the
            // problem is shown as a single line; in the first refusal one CR LF turns into one
            // blank.
            EXPECT_EQ(answer.problem.find_first_of("\r\n"), std::string::npos) << "one line";
        } else {
            EXPECT_EQ(answer.problem, "");
        }
    }
}

// Sets the three fields these tests vary and leaves the rest at their defaults. As the advice
// cases above use the numbers, startTls 0 is plain SMTP, 1 is STARTTLS and 2 is TLS from the first
// byte.
MailServer Server(const std::wstring& address, long port, long startTls) {
    MailServer server;
    server.address = address;
    server.port = port;
    server.startTls = startTls;
    return server;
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
        OutgoingMail mail;
        mail.sender = c.sender;
        mail.recipients = {c.recipient};
        MailServer server = Server(c.server, c.port, c.startTls);
        SignIn signIn;
        signIn.enabled = true;
        signIn.password = L"pw-never-shown";
        SendOutcome outcome = SendMail(mail, server, signIn);
        EXPECT_FALSE(outcome.sent);
        EXPECT_NE(outcome.description.find(c.says), std::wstring::npos) << testing::PrintToString(outcome.description);
        EXPECT_EQ(outcome.description.find(L"pw-never-shown"), std::wstring::npos);
    }
}

TEST_F(SmtpMailLayer, FilesItCannotReadAreLeftOutWithTheSystemsReason) {
    std::wstring dir = MakeTempDir(L"maillayer");
    WriteFileBytes(dir + L"\\job.pdf", "%PDF-1.4");
    WriteFileBytes(dir + L"\\held.pdf", "%PDF-1.4");
    unique_hfile held(CreateFileW((dir + L"\\held.pdf").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    OutgoingMail mail;
    mail.sender = L"a@b.example";
    mail.recipients = {L"c@d.example"};
    mail.attachments = {{dir + L"\\missing.tiff", L"missing.tiff"},
                        {dir, L"folder"},
                        {dir + L"\\held.pdf", L"held.pdf"},
                        {dir + L"\\job.pdf", L"job.pdf"}};
    mail.attachmentRequired = true;
    // Nothing listens on port 1: with a file to send, the attempt gets as far as connecting.
    MailServer server = Server(L"localhost", 1, 0);
    SendOutcome outcome = SendMail(mail, server, SignIn{});
    EXPECT_FALSE(outcome.sent);
    ASSERT_EQ(outcome.leftOut.size(), 3u);
    EXPECT_EQ(outcome.leftOut[0].path, dir + L"\\missing.tiff");
    EXPECT_EQ(outcome.leftOut[0].error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(outcome.leftOut[1].path, dir);
    EXPECT_NE(outcome.leftOut[1].error, 0u);
    EXPECT_EQ(outcome.leftOut[2].error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(outcome.description.find(L"None of the job's files"), std::wstring::npos);

    // Without the one readable file the mail is not sent at all.
    mail.attachments.pop_back();
    outcome = SendMail(mail, server, SignIn{});
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.leftOut.size(), 3u);
    EXPECT_EQ(outcome.description, L"None of the job's files could be attached, so the mail was not sent.");
    held.reset();
    RemoveTree(dir);
}

// The mail's MIME is announced by its size before it goes (SIZE=, Content-Length): the bytes read
// must be exactly that many, in whatever pieces the engine asks for, and again after a rewind;
// base64 lines must be whole at every file size around the 57-byte line and the 57 KB block.
TEST_F(SmtpMailLayer, MimeMessageIsAsLongAsItSaysInAnyPiecesAndAgainAfterARewind) {
    std::wstring dir = MakeTempDir(L"mime");
    const size_t sizes[] = {0, 1, 56, 57, 58, 57 * 1024, 57 * 1024 + 1, 200001};
    OutgoingMail mail;
    mail.sender = L"a@b.example";
    mail.recipients = {L"c@d.example"};
    mail.subject = L"Fax f\u00fcr J\u00fcrgen";
    mail.body = L"From the top\r\n.\r\nend";
    for (size_t size : sizes) {
        std::string bytes;
        for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 31 + i / 7) & 0xFF);
        const std::wstring name = L"f" + std::to_wstring(size) + L".pdf";
        WriteFileBytes(dir + L"\\" + name, bytes);
        mail.attachments.push_back({dir + L"\\" + name, name});
    }
    std::vector<LeftOutAttachment> leftOut;
    std::vector<OpenAttachment> files = OpenAttachments(mail, leftOut);
    // The empty file is no page: it is left out, named as empty, and the others go.
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].path, dir + L"\\f0.pdf");
    EXPECT_TRUE(leftOut[0].empty);
    ASSERT_EQ(files.size(), std::size(sizes) - 1);
    std::vector<OpenAttachment*> parts;
    for (OpenAttachment& file : files) parts.push_back(&file);
    MimeMessage message(mail, parts);
    auto readAll = [](auto& source, size_t piece) {
        std::string out(piece, '\0');
        std::string all;
        for (size_t n; (n = source.Read(out.data(), piece)) != 0;) {
            EXPECT_NE(n, kMimeReadFailed);
            if (n == kMimeReadFailed) break;
            all.append(out.data(), n);
        }
        return all;
    };
    const std::string first = readAll(message, 1);
    EXPECT_EQ(first.size(), message.Size());
    for (size_t piece : {size_t{7}, size_t{65536}}) {
        SCOPED_TRACE(piece);
        ASSERT_TRUE(message.Rewind());
        EXPECT_EQ(readAll(message, piece), first);
    }
    // Every line ends in CR LF and none is longer than 76 characters, the base64 lines neither.
    for (size_t at = 0, end; at < first.size(); at = end + 2) {
        end = first.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the mail ends in CR LF";
        EXPECT_LE(end - at, 78u) << first.substr(at, end - at);
        EXPECT_EQ(first.substr(at, end - at).find_first_of("\r\n"), std::string::npos) << "a lone CR or LF";
    }
    // Graph's form: the same bytes in base64, of the size it says.
    ASSERT_TRUE(message.Rewind());
    Base64Stream encoded(message);
    const std::string text = readAll(encoded, 1000);
    EXPECT_EQ(text.size(), encoded.Size());
    std::string decoded;
    ASSERT_TRUE(DecodeBase64(text, &decoded));
    EXPECT_TRUE(decoded == first);
    RemoveTree(dir);
}

// A credential's origin is the address's scheme, host and port as libcurl reads the address it
// connects to: the scheme's own port when none is written, any case, a user name or a path no other
// place; another host or port is another origin, and what libcurl would not take has none.
TEST(Transfer, CredentialGoesOnlyToItsOriginAsLibcurlReadsTheAddress) {
    const std::string token = "https://login.example.com/tenant/oauth2/v2.0/token";
    EXPECT_EQ(OriginOf(token), "https://login.example.com:443");
    struct Case {
        const char* url;
        bool sameOrigin;
    } cases[] = {
        {"https://login.example.com/tenant/oauth2/v2.0/devicecode", true},
        {"HTTPS://LOGIN.Example.COM:443/other?x=1#y", true},
        {"https://login.example.com:8443/tenant/oauth2/v2.0/devicecode", false},
        {"https://login.example.com.evil.example/token", false},
        {"https://evil.example/token?https://login.example.com", false},
        {"https://login.example.com@evil.example/token", false},
        {"http://login.example.com/token", false},
        {"https://127.0.0.2/token", false},
        {"not an address", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(MayCarryCredential(c.url, OriginOf(token)), c.sameOrigin);
    }
    EXPECT_FALSE(MayCarryCredential(token, "")) << "a credential without an origin goes nowhere";
}

// The system's proxy lists and bypass lists as WinHTTP and Internet Options write them; the value
// proxy as a person types it.
TEST(Transfer, ProxyListsBypassListsAndTheValueProxy) {
    struct ListCase {
        const char* list;
        const char* proxy;
    } lists[] = {
        {"proxy.office:8080", "http://proxy.office:8080"},
        {"http=web.office:80;https=tunnel.office:3128", "http://tunnel.office:3128"},
        {"  ftp=f:21 plain.office:8080 ", "http://plain.office:8080"},
        {"http=web.office:80", ""},  // no proxy for a tunnel
        {"socks=s.office:1080", ""},
        {"socks://s.office:1080", ""},
        {"https://secure.office:443", "https://secure.office:443"},
        {"", ""},
        // An account written into the system's list is left out, never repeated.
        {"faxer:secret@proxy.office:8080", "http://proxy.office:8080"},
        {"https=http://faxer:secret@tunnel.office:3128", "http://tunnel.office:3128"},
        {"http://proxy.office:8080/path", ""},
    };
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(ProxyFromList(c.list), c.proxy);
    }
    // A script's or the registry's proxy name of any length makes no line of that length.
    EXPECT_EQ(ProxyFromList(std::string(1 << 20, 'a') + ".office:8080"), "");
    struct BypassCase {
        const char* host;
        const char* list;
        bool bypasses;
    } bypasses[] = {
        {"mail.office.local", "*.office.local", true},
        {"MAIL.Office.Local", "localhost;*.OFFICE.local", true},
        {"office.local", "*.office.local", false},
        {"intranet", "<local>", true},
        {"mail.example.com", "<local>", false},
        {"10.1.2.3", "10.*", true},
        {"110.1.2.3", "10.*", false},
        {"smtp.office365.com", "<local> smtp.office365.com", true},
        {"smtp.office365.com", "", false},
    };
    for (const BypassCase& c : bypasses) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.list);
        EXPECT_EQ(BypassesProxy(c.host, c.list), c.bypasses);
    }
    struct ChoiceCase {
        const char* choice;
        const char* problem;  // part of it; none: taken
    } choices[] = {
        {"", nullptr},
        {" Direct ", nullptr},
        {"http://proxy.office:8080", nullptr},
        {"http://proxy.office:8080/", nullptr},
        {"proxy.office:8080", "must be empty"},
        {"socks5://proxy.office:1080", "must be empty"},
        {"http://me:secret@proxy.office:8080", "put it in proxy_user"},
        {"http://proxy.office:8080/pac", "without a path"},
        {"http://proxy.office:8080/?secret", "without a path"},
        {"http://:secret@proxy.office:8080", "put it in proxy_user"},
        {"http://", "not an address"},
        {"//proxy.office:8080", "must be empty"},
        {"http://proxy.office.secret.example.com:8080/#secret", "without a path"},
    };
    for (const ChoiceCase& c : choices) {
        SCOPED_TRACE(c.choice);
        const std::string problem = ProxyChoiceProblem(c.choice);
        if (!c.problem) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            EXPECT_EQ(problem.find("secret"), std::string::npos) << "the choice's own text is not repeated";
        }
    }
    EXPECT_NE(ProxyChoiceProblem("http://" + std::string(400, 'p') + ":8080").find("too long"), std::string::npos);
    // One reading: the proxy's address as libcurl will reach it, the scheme and host in lower case.
    const ProxyWay read = ReadProxyWay(" HTTP://Proxy.Office:8080/ ");
    EXPECT_EQ(read.kind, ProxyWayKind::Named);
    EXPECT_EQ(read.address, "http://proxy.office:8080");
    EXPECT_EQ(ReadProxyWay("DIRECT").kind, ProxyWayKind::Direct);
    EXPECT_EQ(ReadProxyWay(" ").kind, ProxyWayKind::System);
}

// The proxy's account goes to the proxy the value names; without an account the Windows sign-in
// may go there; no proxy, no sign-in. (What the system names is tried end to end, in the proxy tests.)
TEST(Transfer, TheProxysAccountGoesOnlyToTheProxyTheValueNames) {
    const struct {
        const char* choice;
        const char* user;
        ProxyCredential credential;
        const char* proxy;
    } cases[] = {
        {"http://proxy.office:8080", "fax", ProxyCredential::NamedAccount, "http://proxy.office:8080"},
        {"http://proxy.office:8080", "", ProxyCredential::Windows, "http://proxy.office:8080"},
        {"direct", "fax", ProxyCredential::None, ""},
        {"socks5://proxy.office:1080", "fax", ProxyCredential::None, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        const ProxyRoute route =
            DecideProxy(ProxySetting{c.choice, c.user, "pw", true}, "smtp://smtp.office365.com:587");
        EXPECT_EQ(route.credential, c.credential);
        EXPECT_EQ(route.proxy, c.proxy);
        EXPECT_FALSE(route.accountWithheld);
    }
    const ProxyRoute refused = DecideProxy(ProxySetting{"socks5://proxy.office:1080", "", "", false}, "https://a.example/");
    EXPECT_NE(refused.problem.find("must be empty"), std::string::npos) << refused.problem;
    EXPECT_NE(refused.advice.find("what to do: "), std::string::npos);
}

TEST(MailApi, RetryAfterInSecondsOrAsAnHttpDate) {
    const long long now = 1798761600;  // Fri, 01 Jan 2027 00:00:00 GMT
    struct Case {
        const char* value;
        long long seconds;
    } cases[] = {
        {"1", 1},
        {"0", 0},
        {"120", 120},
        {"99999999999999999999", 86400},
        {"Fri, 01 Jan 2027 00:00:30 GMT", 30},
        {"Friday, 01-Jan-27 00:01:00 GMT", 60},
        {"Fri Jan  1 00:00:02 2027", 2},
        {"Thu, 31 Dec 2026 23:59:00 GMT", 0},
        {"", -1},
        {"-1", -1},
        {"1.5", -1},
        {"soon", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds);
    }
}

// Dates past January 2038, where a 32-bit time_t (the i686 build's) ends, read as the same dates on
// both builds; so do leap days and the 50-year rule of RFC 850's two-digit years.
TEST(MailApi, RetryAfterDatesPast2038ReadTheSameOnBothBuilds) {
    struct Case {
        const char* value;
        long long now;
        long long seconds;
    } cases[] = {
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483600LL, 48},   // one second past 32 bits
        {"Fri, 01 Jan 2100 00:00:30 GMT", 4102444800LL, 30},   // now is 01 Jan 2100 00:00:00
        {"Friday, 01-Jan-00 00:01:00 GMT", 4102444800LL, 60},  // "00" is 2100 seen from 2100
        {"Fri Jan  1 00:00:02 2100", 4102444800LL, 2},
        {"Thu, 29 Feb 2052 12:00:00 GMT", 2592777600LL, 43200},  // now is 29 Feb 2052 00:00:00
        {"Fri, 01 Jan 2100 00:00:00 GMT", 1798761600LL, 86400},  // far ahead of 2027: a day at most
        {"Thu, 31 Dec 2099 23:59:00 GMT", 4102444800LL, 0},
        {"Mon, 29 Feb 2100 00:00:00 GMT", 4102444800LL, -1},  // 2100 has no leap day
        {"Fri, 32 Jan 2100 00:00:00 GMT", 4102444800LL, -1},
        {"Fri, 01 Jan 2100 24:00:00 GMT", 4102444800LL, -1},
        {"Fri, 01 Foo 2100 00:00:00 GMT", 4102444800LL, -1},
        {"Fri, 01 Jan 2100 00:00:00 CET", 4102444800LL, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RetryAfterSeconds(c.value, c.now), c.seconds);
    }
}

TEST(MailApi, OutsideTextStaysOnePathSegment) {
    struct Case {
        const char* text;
        const char* segment;
    } cases[] = {
        {"fax@kestrova.test", "fax@kestrova.test"},
        {"AAMkAD-x_y~z.=", "AAMkAD-x_y~z.%3D"},
        {"me/../users/boss@kestrova.test", "me%2F..%2Fusers%2Fboss@kestrova.test"},
        {"a?b#c d%", "a%3Fb%23c%20d%25"},
        {"\xc3\xbc\r\n", "%C3%BC%0D%0A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PathSegment(c.text), c.segment);
    }
    EXPECT_EQ(PathSegment(std::string("a\0b", 3)), "a%00b");
}

// The API ways refuse what they must not send before any connection: the token endpoint and the
// API stand at closed ports, so a request would show as "could not be reached".
TEST_F(SmtpMailLayer, ApiWaysRefuseWhatCannotGoBeforeAnyConnection) {
    const std::wstring dir = MakeTempDir(L"maillayer");
    // 36 MB of nothing, without writing them: the Gmail API takes 35.
    {
        unique_hfile big(CreateFileW((dir + L"\\big.pdf").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(big);
        LARGE_INTEGER size;
        size.QuadPart = 36LL << 20;
        ASSERT_TRUE(SetFilePointerEx(big.get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(big.get()));
    }
    struct Case {
        const char* what;
        std::wstring api, url;
        bool oauth, refreshToken;
        std::wstring user;
        bool big;
        std::wstring says;
    } cases[] = {
        {"a way no one knows", L"smtp2", L"", true, true, L"fax@b.example", false,
         L"The setting mail_api holds \"smtp2\", which names no way for the mail"},
        {"Graph with the password", L"graph", L"", false, false, L"fax@b.example", false,
         L"Microsoft Graph takes only an OAuth sign-in"},
        {"Gmail with the password", L"GMAIL", L"", false, false, L"fax@b.example", false,
         L"The Gmail API takes only an OAuth sign-in"},
        {"an API address without TLS", L"graph", L"http://localhost:1/v1.0", true, false, L"fax@b.example", false,
         L"mail_api_url) must be an https:// address"},
        {"an API address with a query", L"gmail", L"https://localhost:1/?x=", true, true, L"fax@b.example", false,
         L"mail_api_url) must be an https:// address"},
        {"an API address with a user and password", L"graph", L"https://u:p@localhost:1/v1.0", true, true,
         L"fax@b.example", false, L"mail_api_url) must be an https:// address"},
        {"Graph app-only without a mailbox", L"graph", L"https://localhost:1/v1.0", true, false, L"", false,
         L"needs the mailbox's address in the setting user"},
        {"Graph app-only with a mailbox that is a dot segment", L"graph", L"https://localhost:1/v1.0", true, false,
         L"..", false, L"needs the mailbox's address in the setting user"},
        {"Gmail with the app's own sign-in", L"gmail", L"https://localhost:1", true, false, L"fax@b.example", false,
         L"The Gmail API sends only for a user's sign-in"},
        {"Gmail with a mail above 35 MB", L"gmail", L"https://localhost:1", true, true, L"fax@b.example", true,
         L", larger than the 35.0 MB the Gmail API takes; it was not sent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OutgoingMail mail;
        mail.sender = L"fax@b.example";
        mail.recipients = {L"c@d.example"};
        if (c.big) mail.attachments = {{dir + L"\\big.pdf", L"big.pdf"}};
        MailServer server;
        server.api = c.api;
        server.way = MailWaySetting(c.api);
        server.apiUrl = c.url;
        SignIn signIn;
        signIn.enabled = true;
        signIn.user = c.user;
        signIn.password = L"pw-never-shown";
        if (c.oauth) {
            OAuthSignIn oauth;
            oauth.tokenUrl = L"https://localhost:1/token";
            oauth.clientId = L"client";
            oauth.clientSecret = L"secret-never-shown";
            if (c.refreshToken) oauth.refreshToken = L"1//0refresh-never-shown";
            signIn.oauth = oauth;
        }
        SendOutcome outcome = SendMail(mail, server, signIn);
        EXPECT_FALSE(outcome.sent);
        EXPECT_NE(outcome.description.find(c.says), std::wstring::npos) << Utf8FromWide(outcome.description);
        EXPECT_EQ(outcome.description.find(L"reached"), std::wstring::npos) << "nothing may be contacted";
        EXPECT_EQ(outcome.description.find(L"never-shown"), std::wstring::npos);
    }
    RemoveTree(dir);
}

}  // namespace
