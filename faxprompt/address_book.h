// The address book: the whole-file operations on the file named by the setting "csv". Each opens
// the file, works through it and closes it before returning; a file error is raised as FileError
// and none of them catches it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "csv_file.h"
#include "text_error.h"

namespace kestrova {

// A row with a single field gives an entry with a name and no fax number.
struct AddressBookEntry {
    std::wstring name;
    std::optional<std::wstring> faxNumber;
};

// An add or a delete refused because the book holds a row that a rewrite could not carry over as
// its line holds it (a stray or unclosed quote, a NUL): writing the book would lose or change that
// row, so it is left byte for byte as it was. The text names the file and the line.
class BookRowError : public TextError {
public:
    BookRowError(const std::wstring& fullPath, std::size_t line);
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

// The entries in file order; empty lines are skipped, fields after the second ignored.
std::vector<AddressBookEntry> LoadAddressBook(const std::wstring& path);

// Adds (name, faxNumber) as the last row unless a row already holds that fax number (compared
// exactly, case-sensitive); then the file is not written and the result is false. Adding rewrites
// the whole file: rows with fewer than two fields go, fields after the second are dropped, and
// every other row keeps its two fields (or the add is refused with BookRowError).
bool AddAddressBookEntry(const std::wstring& path, const std::wstring& name, const std::wstring& faxNumber,
                         const FileWriter& writer = WriteWholly);

// Removes every row holding this fax number, whatever its name, and rewrites the file the same way.
void RemoveAddressBookEntries(const std::wstring& path, const std::wstring& faxNumber,
                              const FileWriter& writer = WriteWholly);

}  // namespace kestrova
