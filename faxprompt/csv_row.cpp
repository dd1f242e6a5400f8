#include "csv_row.h"

#include <algorithm>

namespace kestrova {

CsvLineReader::CsvLineReader(Source source, std::size_t chunkSize)
    : source_(std::move(source)), buffer_(std::max<std::size_t>(chunkSize, 1)) {}

bool CsvLineReader::Refill() {
    if (atEnd_) return false;
    begin_ = 0;
    end_ = source_(buffer_.data(), buffer_.size());
    if (end_ == 0) atEnd_ = true;
    return end_ != 0;
}

bool CsvLineReader::Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (begin_ == end_ && !Refill()) return any;
        if (afterCr_) {
            afterCr_ = false;
            if (buffer_[begin_] == '\n') {  // the LF of a CR LF whose CR ended the last line
                ++begin_;
                continue;
            }
        }
        any = true;
        const char* start = buffer_.data() + begin_;
        const char* stop = buffer_.data() + end_;
        const char* lineEnd = start;
        while (lineEnd != stop && *lineEnd != '\n' && *lineEnd != '\r') ++lineEnd;
        line.append(start, lineEnd);
        begin_ += static_cast<std::size_t>(lineEnd - start);
        if (lineEnd == stop) continue;
        ++begin_;
        afterCr_ = *lineEnd == '\r';
        return true;
    }
}

// A field that starts with a double quote runs to the closing quote ("" inside stands for one
// quote; the end of the line closes an unclosed one), and the one character after the closing
// quote is skipped, whatever it is. Any other field runs to the next comma, which is consumed.
// A comma at the very end of the line therefore starts no further field.
bool SplitCsvLine(std::wstring_view line, CsvRow& row) {
    row.clear();
    bool clean = line.find(L'\0') == std::wstring_view::npos;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        std::wstring field;
        if (line[i] == L'"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (line[i] == L'"') {
                    if (i + 1 < n && line[i + 1] == L'"') {
                        field += L'"';
                        i += 2;
                        continue;
                    }
                    // The closing quote and the character after it, which ought to be a comma.
                    if (i + 1 < n && line[i + 1] != L',') clean = false;
                    i = std::min(i + 2, n);
                    closed = true;
                    break;
                }
                field += line[i++];
            }
            if (!closed) clean = false;
        } else {
            const std::size_t comma = line.find(L',', i);
            if (comma == std::wstring_view::npos) {
                field.assign(line.substr(i));
                i = n;
            } else {
                field.assign(line.substr(i, comma - i));
                i = comma + 1;
            }
        }
        row.push_back(std::move(field));
    }
    return clean;
}

RowInRewrite CarryRowOver(CsvRow& row, bool splitCleanly) {
    if (!splitCleanly) return RowInRewrite::refused;
    if (row.size() < 2) return RowInRewrite::leftOut;
    row.resize(2);
    CsvRow back;
    SplitCsvLine(JoinCsvRow(row), back);
    return back == row ? RowInRewrite::kept : RowInRewrite::refused;
}

std::wstring JoinCsvRow(const CsvRow& row) {
    std::wstring line;
    for (std::size_t f = 0; f < row.size(); ++f) {
        const std::wstring& field = row[f];
        if (f > 0) line += L',';
        if (field.find_first_of(L",\"") == std::wstring::npos) {
            line += field;
            continue;
        }
        line += L'"';
        for (wchar_t c : field) {
            if (c == L'"') line += L'"';
            line += c;
        }
        line += L'"';
    }
    return line;
}

std::wstring WideFromLatin1(std::string_view bytes) {
    std::wstring text(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
    return text;
}

bool Latin1FromWide(std::wstring_view text, std::string& bytes) {
    bytes.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned long>(text[i]);
        if (c > 0xFF) return false;
        bytes[i] = static_cast<char>(c);
    }
    return true;
}

bool IsLatin1(std::wstring_view text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<unsigned long>(c) <= 0xFF; });
}

}  // namespace kestrova
