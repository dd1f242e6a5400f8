// The address book's line format, without any file or window code: cutting a byte stream into
// lines, splitting a line into fields and joining fields into a line. Kept portable so that it can
// be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

using CsvRow = std::vector<std::wstring>;

// Cuts a byte stream into lines. A line ends at CR LF, at LF alone or at CR alone (an old Mac
// export), and the line end is not part of the line; the last line of the stream needs none.
class CsvLineReader {
public:
    // Fills the buffer with up to `capacity` bytes and returns how many; 0 at the end of the
    // stream. May throw to report a read failure.
    using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;

    explicit CsvLineReader(Source source, std::size_t chunkSize = 64 * 1024);

    // The next line, without its line end. False when the stream ends before any character.
    bool Next(std::string& line);

private:
    bool Refill();

    Source source_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool afterCr_ = false;  // the last line ended at a CR, which an LF may complete
};

// Splits one line into its fields (see the format description in csv_row.cpp). An empty line has
// no fields. Returns whether the split was clean: false when it passed over something the line
// holds (a character other than a comma after a closing quote), when a quote was left open at the
// end of the line, or when the line holds a NUL. The fields of such a line are not what it says.
bool SplitCsvLine(std::wstring_view line, CsvRow& row);

// The line for these fields, without its line end: fields separated by commas, a field with a
// comma or a double quote enclosed in double quotes with each of its double quotes doubled.
std::wstring JoinCsvRow(const CsvRow& row);

// What a rewrite of the book (an add or a delete) does with a row it is not asked to take out.
// The book keeps rows of two fields: a longer row keeps its first two, and a shorter one (an empty
// line, a name alone) is left out. A row is refused when a rewrite cannot carry it over as its line
// holds it: the line did not split cleanly, or the fields kept would be written in a form that
// reads back otherwise (an empty fax number, written last, reads back as no field at all). A
// rewrite with a refused row must not happen: it would lose or change that row.
enum class RowInRewrite { kept, leftOut, refused };
// `row` is the row as read and `splitCleanly` what SplitCsvLine answered for it; a kept row is cut
// to the two fields that are written.
RowInRewrite CarryRowOver(CsvRow& row, bool splitCleanly);

// The file is ISO 8859-1: byte n is the character U+00nn.
std::wstring WideFromLatin1(std::string_view bytes);
// False, leaving `bytes` unspecified, when a character is above U+00FF.
bool Latin1FromWide(std::wstring_view text, std::string& bytes);
bool IsLatin1(std::wstring_view text);

}  // namespace kestrova
