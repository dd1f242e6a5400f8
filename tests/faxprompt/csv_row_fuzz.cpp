// libFuzzer target for the address book's line format, built on the host by run_fuzz.sh.
// The first input byte picks the reader's chunk size and the entry a delete takes out; the rest is
// taken two ways:
//  - as a file: every line end (CR LF, LF, CR) ends one line; every line splits cleanly exactly
//    when it keeps to the format, and then into the fields a strict reading of its quotes gives;
//    what those fields are written as reads back to the same fields; and a delete either refuses or
//    keeps every other row's two fields, in order, in a book that a second rewrite keeps as it is;
//  - as rows of fields (0x1E ends a row, 0x1F a field, CR and LF dropped since a field is
//    single-line): the rows written one after the other read back row for row, and a book of such
//    rows in the normal form is rewritten byte for byte as it was.
// A row written with an empty last field reads back without it ("a," is the one field "a"), which
// is how the format is defined, so that is what the checks expect.
#include "csv_row.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace kestrova;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> Lines(std::string_view bytes, std::size_t chunk) {
    std::size_t pos = 0;
    CsvLineReader reader(
        [&](char* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, bytes.size() - pos);
            std::memcpy(buffer, bytes.data() + pos, n);
            pos += n;
            return n;
        },
        chunk);
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(line)) {
        Require(line.find_first_of("\r\n") == std::string::npos);
        lines.push_back(line);
    }
    Require(pos == bytes.size());
    return lines;
}

// How many lines the bytes hold: each CR LF, LF or CR ends one, and text after the last ends one.
std::size_t LineCount(std::string_view bytes) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        if (bytes[i] == '\r' || bytes[i] == '\n') ++count;
    }
    if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n') ++count;
    return count;
}

// The fields of a line read strictly, or nothing when the line breaks the format: a quote left
// open, anything but a comma after a closing quote, a NUL. Written apart from SplitCsvLine on
// purpose, as the reference it is checked against.
std::optional<CsvRow> StrictFields(std::wstring_view line) {
    if (line.find(L'\0') != std::wstring_view::npos) return std::nullopt;
    CsvRow fields;
    std::size_t i = 0;
    while (i < line.size()) {
        std::wstring field;
        if (line[i] != L'"') {
            const std::size_t comma = std::min(line.find(L',', i), line.size());
            field.assign(line.substr(i, comma - i));
            i = comma + 1;
        } else {
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j == line.size()) return std::nullopt;
                if (line[j] != L'"') {
                    field += line[j];
                } else if (j + 1 < line.size() && line[j + 1] == L'"') {
                    field += L'"';
                    ++j;
                } else {
                    break;
                }
            }
            if (j + 1 < line.size() && line[j + 1] != L',') return std::nullopt;
            i = j + 2;
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

CsvRow ExpectedBack(CsvRow row) {
    if (!row.empty() && row.back().empty()) row.pop_back();
    return row;
}

std::string Written(const std::vector<CsvRow>& rows) {
    std::string file;
    for (const auto& row : rows) {
        std::string bytes;
        Require(Latin1FromWide(JoinCsvRow(row), bytes));
        file += bytes;
        file += "\r\n";
    }
    return file;
}

void CheckWrittenRowsReadBack(const std::vector<CsvRow>& rows, std::size_t chunk) {
    const auto lines = Lines(Written(rows), chunk);
    Require(lines.size() == rows.size());
    CsvRow back;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SplitCsvLine(WideFromLatin1(lines[i]), back);
        Require(back == ExpectedBack(rows[i]));
    }
}

struct BookRow {
    CsvRow fields;
    bool clean;
};

std::vector<BookRow> ReadBook(std::string_view bytes, std::size_t chunk) {
    std::vector<BookRow> book;
    for (const auto& line : Lines(bytes, chunk)) {
        BookRow row;
        row.clean = SplitCsvLine(WideFromLatin1(line), row.fields);
        book.push_back(std::move(row));
    }
    return book;
}

// A delete of `removed` as the address book does it: the rows holding that number go, every other
// row is carried over or refuses the whole rewrite. Returns the new book, or nothing when refused.
std::optional<std::string> Rewrite(std::vector<BookRow> book, const std::wstring& removed) {
    std::vector<CsvRow> kept;
    for (auto& row : book) {
        if (row.fields.size() >= 2 && row.fields[1] == removed) continue;
        CsvRow before = row.fields;
        switch (CarryRowOver(row.fields, row.clean)) {
        case RowInRewrite::refused:
            return std::nullopt;
        case RowInRewrite::leftOut:
            Require(before.size() < 2);
            break;
        case RowInRewrite::kept:
            // A row is kept only as its line says it: its first two fields, as a strict reading
            // gives them.
            Require(row.clean && before.size() >= 2);
            Require(row.fields == CsvRow(before.begin(), before.begin() + 2));
            kept.push_back(row.fields);
            break;
        }
    }
    return Written(kept);
}

void CheckRewriteKeepsOtherRows(const std::vector<BookRow>& book, const std::wstring& removed, std::size_t chunk) {
    const auto rewritten = Rewrite(book, removed);
    if (!rewritten) return;  // refused: the book is not written at all
    std::vector<CsvRow> expected;
    for (const auto& row : book) {
        if (row.fields.size() < 2 || row.fields[1] == removed) continue;
        expected.emplace_back(row.fields.begin(), row.fields.begin() + 2);
    }
    const auto back = ReadBook(*rewritten, chunk);
    Require(back.size() == expected.size());
    for (std::size_t i = 0; i < back.size(); ++i) Require(back[i].clean && back[i].fields == expected[i]);
    // The rewritten book is in the normal form: rewriting it again changes nothing.
    Require(Rewrite(back, removed) == rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] % 19 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    // As a file.
    const auto lines = Lines(input, chunk);
    Require(lines.size() == LineCount(input));
    std::vector<CsvRow> rows;
    std::vector<BookRow> book;
    for (const auto& line : lines) {
        BookRow row;
        const std::wstring text = WideFromLatin1(line);
        row.clean = SplitCsvLine(text, row.fields);
        const auto strict = StrictFields(text);
        Require(row.clean == strict.has_value());
        if (strict) Require(row.fields == *strict);
        Require(line.empty() == row.fields.empty());
        rows.push_back(row.fields);
        book.push_back(std::move(row));
    }
    CheckWrittenRowsReadBack(rows, chunk);
    std::vector<std::wstring> numbers{L"no such number"};
    for (const auto& row : book)
        if (row.fields.size() >= 2) numbers.push_back(row.fields[1]);
    CheckRewriteKeepsOtherRows(book, numbers[data[0] % numbers.size()], chunk);

    // As rows of fields.
    rows.assign(1, CsvRow{std::wstring()});
    for (unsigned char c : input) {
        if (c == 0x1E) {
            rows.push_back(CsvRow{std::wstring()});
        } else if (c == 0x1F) {
            rows.back().emplace_back();
        } else if (c != '\n' && c != '\r') {
            rows.back().back() += static_cast<wchar_t>(c);
        }
    }
    CheckWrittenRowsReadBack(rows, chunk);
    // The book as the program writes it: rows of a name and a number, no NUL anywhere.
    std::vector<CsvRow> normal;
    for (const auto& row : rows) {
        if (row.size() != 2 || row[1].empty()) continue;
        if (row[0].find(L'\0') != std::wstring::npos || row[1].find(L'\0') != std::wstring::npos) continue;
        normal.push_back(row);
    }
    const std::string normalBook = Written(normal);
    Require(Rewrite(ReadBook(normalBook, chunk), L"no such number") == normalBook);
    return 0;
}
