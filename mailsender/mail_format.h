// Pieces of the mail's text form that need care: header values typed by a person, addresses that
// go into the SMTP dialogue and the headers, file names of attachments. Plain C++ over UTF-8, no
// system calls, so it can be checked on its own.
#pragma once

#include <string>

namespace kestrova {

// A header's value for unstructured text (the subject). Printable ASCII of sensible length is
// kept as it is; anything else (non-ASCII, line breaks, control characters) becomes RFC 2047
// encoded words, folded so that no line of the header grows past 76 characters. The result never
// holds a line break that is not followed by a blank, so typed text cannot start a header.
std::string EncodeHeaderText(const std::string& utf8);

// An attachment's name in its part's headers. A name of printable ASCII without quotes or
// backslashes stands as it is in both headers. Any other name goes in RFC 2231 form
// (filename*=UTF-8''...), in numbered sections when it is long, in the Content-Disposition, which
// is what current readers take the name from; the Content-Type's name= then carries a plain ASCII
// stand-in (see AsciiFallbackName) for readers that know no RFC 2231. The stand-in does not go
// beside filename*= as filename=: RFC 2231 makes the two one parameter, and a parameter given twice
// is an error (RFC 2045), which readers such as Python's mail parser report as a defect.
struct AttachmentNaming {
    std::string contentTypeParameter;  // "name=\"...\"", to follow the type and "; "
    std::string disposition;           // the Content-Disposition header's value, folded to its lines
};
AttachmentNaming NameAttachment(const std::string& utf8Name);

// The name in printable ASCII for readers that know no RFC 2231: each character that is not
// printable ASCII, each '"' and '\\', and the '=' of each "=?" becomes '_', so the extension stays
// when it is ASCII.
std::string AsciiFallbackName(const std::string& utf8Name);

// The text part's body in quoted-printable (RFC 2045), so that its size is known before sending.
// Line breaks must already be CR LF. Lines stay within 76 characters by soft breaks; a line that
// would begin with "From " begins with "=46rom " instead, so that a store in mbox form leaves it be.
std::string EncodeQuotedPrintable(const std::string& crlfText);

// An address we put into the envelope and the headers: not empty, and free of control characters
// and of '<' and '>', which could end the address early or add to the SMTP command.
bool IsAcceptableAddress(const std::string& utf8);

// A server name that can stand in the connection's URL unchanged: a host name, an IPv4 address or
// an IPv6 address (bare or in brackets). Nothing that could add a user, a port or a path.
bool IsAcceptableServerName(const std::string& name);

// The last component of a Windows or POSIX path.
std::wstring FileNameOf(const std::wstring& path);

// Content type by the file's extension: image/tiff, application/pdf, else application/octet-stream.
std::string ContentTypeFor(const std::string& fileName);

// English abbreviations: DayName(0) is "Sun", MonthName(1) is "Jan".
const char* DayName(int weekday);
const char* MonthName(int month);

// "Tue, 15 Dec 2026 13:01:54 +0000" from broken-down UTC time (weekday 0 = Sunday).
std::string MailDate(int year, int month, int day, int weekday, int hour, int minute, int second);

}  // namespace kestrova
