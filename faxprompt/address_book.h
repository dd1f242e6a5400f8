// The address book: the whole-file operations on the file named by the setting "csv". Each opens
// the file, works through it and closes it before returning; a file error is raised as FileError
// and none of them catches it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "csv_file.h"

namespace kestrova {

// A row with a single field gives an entry with a name and no fax number.
struct AddressBookEntry {
    std::wstring name;
    std::optional<std::wstring> faxNumber;
};

// The entries in file order; empty lines are skipped, fields after the second ignored.
std::vector<AddressBookEntry> LoadAddressBook(const std::wstring& path);

// Adds (name, faxNumber) as the last row unless a row already holds that fax number (compared
// exactly, case-sensitive); then the file is not written and the result is false. Adding rewrites
// the whole file: rows with fewer than two fields go, fields after the second are dropped.
bool AddAddressBookEntry(const std::wstring& path, const std::wstring& name, const std::wstring& faxNumber,
                         const FileWriter& writer = WriteWholly);

// Removes every row holding this fax number, whatever its name, and rewrites the file the same way.
void RemoveAddressBookEntries(const std::wstring& path, const std::wstring& faxNumber,
                              const FileWriter& writer = WriteWholly);

}  // namespace kestrova
