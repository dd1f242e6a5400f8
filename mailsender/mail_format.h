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

// A quoted parameter value (an attachment's file name): the text as it is when it is printable
// ASCII without quotes or backslashes, otherwise one RFC 2047 encoded word per piece.
std::string EncodeParameterValue(const std::string& utf8);

// An address we put into the envelope and the headers: not empty, and free of control characters
// and of '<' and '>', which could end the address early or add to the SMTP command.
bool IsAcceptableAddress(const std::string& utf8);

// A server name that can stand in the connection's URL unchanged: a host name, an IPv4 address or
// an IPv6 address (bare or in brackets). Nothing that could add a user, a port or a path.
bool IsAcceptableServerName(const std::string& name);

// The last component of a Windows or POSIX path.
std::string FileNameOf(const std::string& path);

// Content type by the file's extension: image/tiff, application/pdf, else application/octet-stream.
std::string ContentTypeFor(const std::string& fileName);

std::string Base64(const std::string& bytes);

// "Tue, 15 Dec 2026 13:01:54 +0000" from broken-down UTC time (weekday 0 = Sunday).
std::string MailDate(int year, int month, int day, int weekday, int hour, int minute, int second);

}  // namespace kestrova
