// The one filter for every line that goes to the console, the mail log or a window's result. Job
// values (the files' names), a server's reply and a provider's answer come from outside; none of
// them may start a line of its own (a forged "Email - Sent Successfully."), move a terminal's
// cursor, ring its bell or turn the line around in a viewer. Plain C++, no system calls, so it can
// be checked on its own.
#pragma once

#include <cstddef>
#include <string>

namespace kestrova {

// What each such character becomes: visible, and the same in every ANSI code page.
inline constexpr wchar_t kControlStandIn = L'?';

// True for the C0 controls (U+0000 to U+001F, the line breaks among them), DEL, the C1 controls
// (U+0080 to U+009F), the line and paragraph separators (U+2028, U+2029), and the bidirectional
// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069).
bool IsFilteredCharacter(wchar_t c);

// The text with each of those characters replaced by kControlStandIn; all else as it is.
std::wstring FilterLineText(const std::wstring& text);

// A reply or description of several lines as one sentence, before its secrets are looked for:
// line breaks, tabs and runs of blanks become one blank, and a text longer than maxBytes is cut at
// the start of a character and ends in "...". Other controls stay for FilterLineText, which makes
// them visible where the line is shown.
std::string JoinLines(const std::string& utf8, size_t maxBytes);

// A provider's or an API's words whose lines each begin with a reply's frame, as a mail server's
// would ("550 5.7.1 ", "550-5.7.1 ", "250 "): each line's frame taken off before the lines are
// joined (as JoinLines joins them, not cut), so that a secret split over the lines stands together
// again for the withholding, and the words read as one sentence. Lines without a frame stay as
// they are.
std::string JoinFramedLines(const std::string& utf8);

}  // namespace kestrova
