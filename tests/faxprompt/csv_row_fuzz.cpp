// libFuzzer target for the address book's line format, built on the host by run_fuzz.sh.
// The first input byte picks the reader's chunk size; the rest is taken two ways:
//  - as a file: every line is split into fields, and what those fields are written as reads back
//    to the same fields;
//  - as rows of fields (0x1E ends a row, 0x1F a field, LF dropped since a field is single-line):
//    the rows written one after the other read back row for row.
// A row written with an empty last field reads back without it ("a," is the one field "a"), which
// is how the format is defined, so that is what the checks expect.
#include "csv_row.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
        Require(line.find('\n') == std::string::npos);
        lines.push_back(line);
    }
    Require(pos == bytes.size());
    return lines;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] % 19 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    // As a file.
    const auto lines = Lines(input, chunk);
    const auto lf = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
    Require(lines.size() == lf + (input.empty() || input.back() == '\n' ? 0 : 1));
    std::vector<CsvRow> rows;
    CsvRow row;
    for (const auto& line : lines) {
        SplitCsvLine(WideFromLatin1(line), row);
        Require(line.empty() == row.empty());
        rows.push_back(row);
    }
    CheckWrittenRowsReadBack(rows, chunk);

    // As rows of fields.
    rows.assign(1, CsvRow{std::wstring()});
    for (unsigned char c : input) {
        if (c == 0x1E) {
            rows.push_back(CsvRow{std::wstring()});
        } else if (c == 0x1F) {
            rows.back().emplace_back();
        } else if (c != '\n') {
            rows.back().back() += static_cast<wchar_t>(c);
        }
    }
    CheckWrittenRowsReadBack(rows, chunk);
    return 0;
}
