#include "address_book.h"

namespace kestrova {

namespace {

// Replaces the file's content with these rows. A row the file cannot hold (a character above
// U+00FF) is refused before anything is written, with the error of a failed write.
void Rewrite(const std::wstring& path, const std::vector<CsvRow>& rows, const FileWriter& writer) {
    for (const auto& row : rows)
        for (const auto& field : row)
            if (!IsLatin1(field)) throw FileError(FileError::Cause::diskFull, FullFilePath(path));
    CCSVFile file(path, CCSVFile::Mode::rewriting, writer);
    for (const auto& row : rows) file.WriteRow(row);
    file.Commit();
}

}  // namespace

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
    std::vector<CsvRow> kept;
    {
        CCSVFile file(path, CCSVFile::Mode::reading);
        CsvRow row;
        while (file.ReadRow(row)) {
            if (row.size() < 2) continue;
            if (row[1] == faxNumber) return false;
            row.resize(2);
            kept.push_back(std::move(row));
        }
    }
    kept.push_back({name, faxNumber});
    Rewrite(path, kept, writer);
    return true;
}

void RemoveAddressBookEntries(const std::wstring& path, const std::wstring& faxNumber, const FileWriter& writer) {
    std::vector<CsvRow> kept;
    {
        CCSVFile file(path, CCSVFile::Mode::reading);
        CsvRow row;
        while (file.ReadRow(row)) {
            if (row.size() < 2 || row[1] == faxNumber) continue;
            row.resize(2);
            kept.push_back(std::move(row));
        }
    }
    Rewrite(path, kept, writer);
}

}  // namespace kestrova
