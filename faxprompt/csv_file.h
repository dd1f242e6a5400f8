// CCSVFile: the address book file, opened for one operation and closed with the object, read and
// written one row at a time. Failures are raised as FileError.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "csv_row.h"
#include "handles.h"
#include "text_error.h"

namespace kestrova {

// A file error of the address book: its cause, and the text the person reads, which names the
// file (handlers leave it to the frame, which shows it with the stop icon).
class FileError : public TextError {
public:
    enum class Cause { fileNotFound, badPath, accessDenied, sharingViolation, diskFull, generic };

    FileError(Cause cause, const std::wstring& path);
    // The cause that a system error code of an open, read or rename stands for.
    static FileError FromSystemError(DWORD code, std::wstring path);

    Cause cause() const { return cause_; }

private:
    Cause cause_;
};

// Puts bytes into an open file; true once all of them are in. A rewrite writes through one of
// these: WriteWholly in the program, and in tests one that runs out of room as a full disk does.
using FileWriter = std::function<bool(HANDLE file, std::string_view bytes)>;
bool WriteWholly(HANDLE file, std::string_view bytes);

class CCSVFile {
public:
    enum class Mode {
        // Read only; others may read meanwhile, not write.
        reading,
        // Write only, replacing the whole content. The rows go to a new file beside the book, and
        // Commit() puts it in the book's place in one step, so a rewrite that fails part way
        // leaves the book as it was. Others may read the book meanwhile, not write it.
        rewriting,
    };

    CCSVFile(const std::wstring& path, Mode mode, FileWriter writer = WriteWholly);
    virtual ~CCSVFile();
    CCSVFile(const CCSVFile&) = delete;
    CCSVFile& operator=(const CCSVFile&) = delete;

    // Reads the next line into `row`: true when a line was read (an empty one gives no fields),
    // false at the end of the file.
    bool ReadRow(CsvRow& row);
    // Whether the line last read split cleanly (SplitCsvLine): its fields are what it holds.
    bool LastRowSplitCleanly() const { return lastRowClean_; }
    // Writes the fields as one line ending in CR LF. A character above U+00FF cannot be stored
    // and fails like any other write.
    void WriteRow(const CsvRow& row);
    // Ends a rewrite: the rows written replace the book. Without it the book is left untouched.
    void Commit();

private:
    void Flush();
    [[noreturn]] void FailWrite();

    std::wstring path_;      // as passed in
    std::wstring fullPath_;  // for read and write failures
    Mode mode_;
    FileWriter writer_;
    unique_hfile file_;      // the book (reading), or the new content (rewriting)
    unique_hfile guard_;     // rewriting: the book held open so no one else writes it meanwhile
    std::wstring newPath_;   // rewriting: the file holding the new content until Commit()
    std::unique_ptr<CsvLineReader> reader_;
    bool lastRowClean_ = true;
    std::string pending_;    // rewriting: bytes not yet written
};

// The full path of a file, as file errors of reads and writes name it.
std::wstring FullFilePath(const std::wstring& path);

}  // namespace kestrova
