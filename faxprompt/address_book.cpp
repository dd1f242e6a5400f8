#include "address_book.h"

namespace kestrova {

namespace {

// The rows a rewrite writes back, gathered while the book is read. The first row that cannot be
// carried over is remembered by its line number, and the rewrite is then refused as a whole.
class KeptRows {
public:
    void Offer(CsvRow& row, bool splitCleanly, std::size_t line) {
        switch (CarryRowOver(row, splitCleanly)) {
        case RowInRewrite::kept:
            rows_.push_back(std::move(row));
            break;
        case RowInRewrite::leftOut:
            break;
        case RowInRewrite::refused:
            if (firstRefusedLine_ == 0) firstRefusedLine_ = line;
            break;
        }
    }
    void Add(CsvRow row) { rows_.push_back(std::move(row)); }

    // Replaces the file's content with the kept rows. A row the file cannot hold (a character
    // above U+00FF) is refused before anything is written, with the error of a failed write.
    void Rewrite(const std::wstring& path, const FileWriter& writer) const {
        if (firstRefusedLine_ != 0) throw BookRowError(FullFilePath(path), firstRefusedLine_);
        for (const auto& row : rows_)
            for (const auto& field : row)
                if (!IsLatin1(field)) throw FileError(FileError::Cause::diskFull, FullFilePath(path));
        CCSVFile file(path, CCSVFile::Mode::rewriting, writer);
        for (const auto& row : rows_) file.WriteRow(row);
        file.Commit();
    }

private:
    std::vector<CsvRow> rows_;
    std::size_t firstRefusedLine_ = 0;
};

}  // namespace

BookRowError::BookRowError(const std::wstring& fullPath, std::size_t line)
    : TextError(L"Line " + std::to_wstring(line) + L" of " + fullPath +
                L" cannot be read back as it is written, so the address book was not changed."),
      line_(line) {}

std::vector<AddressBookEntry> LoadAddressBook(const std::wstring& path) {
    std::vector<AddressBookEntry> entries;
    CCSVFile file(path, CCSVFile::Mode::reading);
    CsvRow row;
    while (file.ReadRow(row)) {
        if (row.empty()) continue;
        AddressBookEntry entry{std::move(row[0]), std::nullopt};
        if (row.size() >= 2) entry.faxNumber = std::move(row[1]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool AddAddressBookEntry(const std::wstring& path, const std::wstring& name, const std::wstring& faxNumber,
                         const FileWriter& writer) {
    KeptRows kept;
    {
        CCSVFile file(path, CCSVFile::Mode::reading);
        CsvRow row;
        for (std::size_t line = 1; file.ReadRow(row); ++line) {
            // Already there: nothing is written, so nothing can be lost either.
            if (row.size() >= 2 && row[1] == faxNumber) return false;
            kept.Offer(row, file.LastRowSplitCleanly(), line);
        }
    }
    kept.Add({name, faxNumber});
    kept.Rewrite(path, writer);
    return true;
}

void RemoveAddressBookEntries(const std::wstring& path, const std::wstring& faxNumber, const FileWriter& writer) {
    KeptRows kept;
    {
        CCSVFile file(path, CCSVFile::Mode::reading);
        CsvRow row;
        for (std::size_t line = 1; file.ReadRow(row); ++line) {
            // The rows asked for go whatever their line holds: they are what the person picked.
            if (row.size() >= 2 && row[1] == faxNumber) continue;
            kept.Offer(row, file.LastRowSplitCleanly(), line);
        }
    }
    kept.Rewrite(path, writer);
}

}  // namespace kestrova
