// The address book against real files: the exact bytes each operation leaves, what it reads back,
// and the file errors with the texts the user sees.
#include "address_book.h"
#include "csv_file.h"
#include "handles.h"
#include "process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::string_literals;

namespace {

class AddressBook : public TempFolderTest {
protected:
    // Everything in the folder but the book: a rewrite must leave nothing behind.
    std::vector<std::wstring> OtherFiles() const {
        std::vector<std::wstring> names = FilesIn(dir_);
        names.erase(std::remove(names.begin(), names.end(), L"book.csv"), names.end());
        return names;
    }
    template <typename Error = FileError, typename F>
    std::optional<Error> ExpectError(F&& operation) {
        try {
            operation();
        } catch (const Error& e) {
            return e;
        }
        ADD_FAILURE() << "no error raised";
        return std::nullopt;
    }
    template <typename F>
    FileError ExpectFileError(F&& operation) {
        return ExpectError(operation).value_or(FileError(FileError::Cause::generic, L""));
    }
    // The error of one of the three operations on the book at `path`: 0 loads it, 1 adds an entry,
    // 2 removes one.
    FileError ExpectOperationError(int op, const std::wstring& path) {
        return ExpectFileError([&] {
            if (op == 0) LoadAddressBook(path);
            if (op == 1) AddAddressBookEntry(path, L"A", L"1");
            if (op == 2) RemoveAddressBookEntries(path, L"1");
        });
    }

    const std::wstring path_ = dir_ + L"\\book.csv";
};

using Rows = std::vector<CsvRow>;

TEST_F(AddressBook, ReadRowSplitsLinesAsWritten) {
    struct Case {
        const char* bytes;
        Rows rows;
    } cases[] = {
        {"", {}},
        {"Ann,12345678901\r\nBob,2\r\n", {{L"Ann", L"12345678901"}, {L"Bob", L"2"}}},
        {"Ann,1\nBob,2", {{L"Ann", L"1"}, {L"Bob", L"2"}}},  // LF alone, last line without one
        {"\r\n\n", {{}, {}}},
        {"a,b,\r\n", {{L"a", L"b"}}},                  // a trailing comma starts no field
        {",1\r\n", {{L"", L"1"}}},                      // a leading comma starts an empty field
        {"a,,b\r\n", {{L"a", L"", L"b"}}},
        {"\"Smith, John\",1\r\n", {{L"Smith, John", L"1"}}},
        {"\"say \"\"hi\"\"\",1\r\n", {{L"say \"hi\"", L"1"}}},
        {"\"ab\"X1,2\r\n", {{L"ab", L"1", L"2"}}},      // the character after the closing quote is skipped
        {"a,\"1,2\"\r\n", {{L"a", L"1,2"}}},            // the closing quote ends the row
        {"\"open, to the end\r\n", {{L"open, to the end"}}},
        {"a\rb,1\r\n", {{L"a"}, {L"b", L"1"}}},           // a CR alone ends a line too
        {"a,1\r\r\nb,2\r", {{L"a", L"1"}, {}, {L"b", L"2"}}},  // CR, then CR LF: an empty line between
        {"M\xfcller,\xb1" "1\r\n", {{L"M\u00fcller", L"\u00b1" L"1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        WriteFileBytes(path_, c.bytes);
        CCSVFile file(path_, CCSVFile::Mode::reading);
        Rows rows;
        CsvRow row{L"left over"};
        while (file.ReadRow(row)) rows.push_back(row);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(AddressBook, LoadGivesEntriesInFileOrder) {
    WriteFileBytes(path_, "Ann,1\r\n\r\nSolo\r\nBob,2,extra\nCid,3");
    auto entries = LoadAddressBook(path_);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, L"Ann");
    EXPECT_EQ(entries[0].faxNumber, std::optional<std::wstring>(L"1"));
    EXPECT_EQ(entries[1].name, L"Solo");
    EXPECT_FALSE(entries[1].faxNumber.has_value());
    EXPECT_EQ(entries[2].name, L"Bob");
    EXPECT_EQ(entries[2].faxNumber, std::optional<std::wstring>(L"2"));
    EXPECT_EQ(entries[3].name, L"Cid");
    EXPECT_EQ(entries[3].faxNumber, std::optional<std::wstring>(L"3"));
}

TEST_F(AddressBook, AddWritesTheBookAnew) {
    struct Case {
        const char* label;
        std::string before;
        std::wstring name, number;
        bool added;
        std::string after;
    } cases[] = {
        {"empty file", "", L"Ann", L"12345678901", true, "Ann,12345678901\r\n"},
        {"comma in name", "", L"Smith, John", L"1", true, "\"Smith, John\",1\r\n"},
        {"quote in name", "", L"Bob \"B\" Jones", L"1", true, "\"Bob \"\"B\"\" Jones\",1\r\n"},
        {"comma in number", "", L"Ann", L"123,456", true, "Ann,\"123,456\"\r\n"},
        {"empty name", "", L"", L"1", true, ",1\r\n"},
        {"spaces unquoted", "", L" A B ", L"           ", true, " A B ,           \r\n"},
        {"latin-1", "", L"M\u00fcller", L"1", true, "M\xfcller,1\r\n"},
        {"last line without line end", "A,1", L"B", L"2", true, "A,1\r\nB,2\r\n"},
        {"LF lines", "A,1\nB,2\n", L"C", L"3", true, "A,1\r\nB,2\r\nC,3\r\n"},
        {"empty line and name-only row dropped", "A,1\r\n\r\nSolo\r\nB,2\r\n", L"C", L"3", true,
         "A,1\r\nB,2\r\nC,3\r\n"},
        {"third field dropped", "A,1,x\r\n", L"B", L"2", true, "A,1\r\nB,2\r\n"},
        {"quoting normalised", "\"A\",\"1\"\r\n", L"B", L"2", true, "A,1\r\nB,2\r\n"},
        {"same number, other name", "X,5\n\nY,1,z", L"Other", L"1", false, "X,5\n\nY,1,z"},
        {"number compared case-sensitively", "A,abc\r\n", L"B", L"ABC", true, "A,abc\r\nB,ABC\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(path_, c.before);
        EXPECT_EQ(AddAddressBookEntry(path_, c.name, c.number), c.added);
        EXPECT_EQ(ReadFileBytes(path_), c.after);
        EXPECT_TRUE(OtherFiles().empty());
        if (c.added) {
            auto entries = LoadAddressBook(path_);
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.back().name, c.name);
            EXPECT_EQ(entries.back().faxNumber, std::optional<std::wstring>(c.number));
        }
    }
}

TEST_F(AddressBook, RemoveTakesEveryRowOfTheNumber) {
    struct Case {
        const char* label;
        std::string before;
        std::wstring number;
        std::string after;
    } cases[] = {
        {"two rows share it", "A,1\r\nB,2\r\nC,1\r\n", L"1", "B,2\r\n"},
        {"last row", "A,1\r\nB,2", L"2", "A,1\r\n"},
        {"absent number still normalises", "A,1\r\n\r\nSolo\nB,2,x\n\"C\",3", L"9", "A,1\r\nB,2\r\nC,3\r\n"},
        {"number with comma", "A,\"1,2\"\r\nB,2\r\n", L"1,2", "B,2\r\n"},
        {"only row", "A,1\r\n", L"1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(path_, c.before);
        RemoveAddressBookEntries(path_, c.number);
        EXPECT_EQ(ReadFileBytes(path_), c.after);
        EXPECT_TRUE(OtherFiles().empty());
    }
}

TEST_F(AddressBook, MissingFileIsNotFoundAndStaysMissing) {
    const std::wstring missing = dir_ + L"\\none.csv";
    for (int op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        FileError e = ExpectOperationError(op, missing);
        EXPECT_EQ(e.cause(), FileError::Cause::fileNotFound);
        EXPECT_EQ(e.Text(), missing + L" was not found.");
        EXPECT_FALSE(FileExists(missing));
    }
}

TEST_F(AddressBook, OpenFailuresNameTheirCause) {
    EXPECT_EQ(ExpectFileError([] { LoadAddressBook(L""); }).Text().rfind(L"an unnamed file", 0), 0u);
    const std::wstring badFolder = dir_ + L"\\no such folder\\book.csv";
    EXPECT_EQ(ExpectFileError([&] { LoadAddressBook(badFolder); }).Text(), badFolder + L" contains an incorrect path.");
    EXPECT_EQ(ExpectFileError([&] { LoadAddressBook(dir_); }).Text(), L"Access to " + dir_ + L" was denied.");

    // Another program writing the book keeps us out, and nothing changes.
    WriteFileBytes(path_, "A,1\r\n");
    {
        unique_hfile writer(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        FileError e = ExpectFileError([&] { AddAddressBookEntry(path_, L"B", L"2"); });
        EXPECT_EQ(e.Text(), L"Encountered a sharing violation while accessing " + path_ + L".");
    }
    EXPECT_EQ(ReadFileBytes(path_), "A,1\r\n");
}

// The address book is a file on a disk. A device, a pipe or a folder under its name is refused before
// anything is read from it or written to it (a serial line would keep a read waiting for good).
TEST_F(AddressBook, AnythingButAFileOnADiskIsRefusedBeforeAnyRead) {
    const std::wstring pipeName = L"\\\\.\\pipe\\kestrova-book-" + std::to_wstring(GetCurrentProcessId());
    for (const std::wstring& path : {L"COM1"s, L"AUX"s, L"NUL"s, pipeName, dir_}) {
        SCOPED_TRACE(testing::PrintToString(path));
        if (path == L"COM1") {
            // A machine without a serial port has no COM1 to open at all.
            unique_hfile port(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!port) {
                std::printf("COM1 cannot be opened here (error %lu): left out\n", GetLastError());
                continue;
            }
        }
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE(op);
            // A pipe instance takes one client: each operation gets a fresh one to connect to.
            unique_hfile pipe(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                               PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr));
            ASSERT_TRUE(pipe);
            FileError e = ExpectOperationError(op, path);
            EXPECT_EQ(e.cause(), FileError::Cause::accessDenied);
            EXPECT_EQ(e.Text(), L"Access to " + path + L" was denied.");
        }
    }
    EXPECT_TRUE(FilesIn(dir_).empty());
}

// A disk with room for so many bytes of the new content: it takes what fits and then fails as a
// full disk does.
FileWriter DiskWithRoomFor(size_t room) {
    return [room](HANDLE file, std::string_view bytes) mutable {
        const size_t fits = std::min(room, bytes.size());
        if (fits > 0 && !WriteWholly(file, bytes.substr(0, fits))) return false;
        room -= fits;
        if (fits == bytes.size()) return true;
        SetLastError(ERROR_DISK_FULL);
        return false;
    };
}

TEST_F(AddressBook, FailedRewriteLeavesTheBookByteForByte) {
    const std::string before = "A,1\r\n\r\nB,2,x\r\nC,3";  // rewritten: "A,1\r\nB,2\r\nC,3\r\n" and the new row
    struct Case {
        const char* label;
        size_t room;
        std::wstring name;
        bool add;
    } cases[] = {
        {"disk full before the first byte", 0, L"D", true},
        {"disk full inside the second row of an add", 7, L"D", true},
        {"disk full right before the new row", 15, L"D", true},
        {"disk full inside the first row of a remove", 2, L"", false},
        {"character above U+00FF", 1 << 20, L"\u0416ukov", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileBytes(path_, before);
        FileError e = ExpectFileError([&] {
            if (c.add) AddAddressBookEntry(path_, c.name, L"4", DiskWithRoomFor(c.room));
            else RemoveAddressBookEntries(path_, L"9", DiskWithRoomFor(c.room));
        });
        EXPECT_EQ(e.Text(), L"Disk full while accessing " + path_ + L".");
        EXPECT_EQ(ReadFileBytes(path_), before);
        EXPECT_TRUE(OtherFiles().empty());
    }
    // A number above U+00FF is refused the same way.
    FileError e = ExpectFileError([&] { AddAddressBookEntry(path_, L"D", L"\u20ac1"); });
    EXPECT_EQ(e.cause(), FileError::Cause::diskFull);
    EXPECT_EQ(ReadFileBytes(path_), before);
    // With room for all of it the same rewrite goes through.
    AddAddressBookEntry(path_, L"D", L"4", DiskWithRoomFor(20));
    EXPECT_EQ(ReadFileBytes(path_), "A,1\r\nB,2\r\nC,3\r\nD,4\r\n");
}

// An add or a delete never loses or changes a row other than the one it adds or removes: every
// line end is one, and a book holding a row that a rewrite could not carry over as its line holds
// it is left byte for byte, with an error naming that line.
TEST_F(AddressBook, RewriteKeepsEveryOtherRowOrRefusesNamingTheLine) {
    struct Case {
        const char* label;
        std::string before;
        const char* afterAdd;     // adding ("Carol", "33333333333"); nullptr: refused
        std::wstring removed;     // the number a delete takes out
        const char* afterRemove;  // nullptr: refused
        size_t badLine;           // the line a refusal names
    } cases[] = {
        {"CR only", "Alice,11111111111\rBob,22222222222\rDave,44444444444\r",
         "Alice,11111111111\r\nBob,22222222222\r\nDave,44444444444\r\nCarol,33333333333\r\n", L"11111111111",
         "Bob,22222222222\r\nDave,44444444444\r\n", 0},
        {"LF only", "Alice,1\nBob,2\n", "Alice,1\r\nBob,2\r\nCarol,33333333333\r\n", L"2", "Alice,1\r\n", 0},
        {"mixed", "Alice,1\r\nBob,2\rDave,4\nEve,5", "Alice,1\r\nBob,2\r\nDave,4\r\nEve,5\r\nCarol,33333333333\r\n",
         L"4", "Alice,1\r\nBob,2\r\nEve,5\r\n", 0},
        {"CR CR LF", "Alice,1\r\r\nBob,2\r\r\n", "Alice,1\r\nBob,2\r\nCarol,33333333333\r\n", L"1", "Bob,2\r\n", 0},
        {"quote inside a plain field", "O\"Brien,1\r\n", "\"O\"\"Brien\",1\r\nCarol,33333333333\r\n", L"9",
         "\"O\"\"Brien\",1\r\n", 0},
        {"stray quote after a closing quote", "Bob,2\r\n\"Al\"ice,11111111111\r\n", nullptr, L"2", nullptr, 2},
        {"text after a closing quote of the number", "Alice,\"1\"2\r\nBob,2\r\n", nullptr, L"2", nullptr, 1},
        {"unclosed quote at the end of the book", "Alice,1\r\n\"Dave,44444444444", nullptr, L"1", nullptr, 2},
        {"unclosed quote in a middle line", "Alice,1\r\n\"Dave,4\rEve,5\r", nullptr, L"5", nullptr, 2},
        {"NUL in a name", "Alice,1\r\nB\0b,2\r\nEve,5\r\n"s, nullptr, L"1", nullptr, 2},
        {"empty number in quotes", "Alice,\"\"\r\nBob,2\r\n", nullptr, L"2", nullptr, 1},
        {"the row at fault is the one removed", "Bob,2\r\n\"Al\"ice,11111111111\r\n", nullptr, L"ce",
         "Bob,2\r\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool add : {true, false}) {
            SCOPED_TRACE(add ? "add" : "delete");
            WriteFileBytes(path_, c.before);
            const char* after = add ? c.afterAdd : c.afterRemove;
            const auto operation = [&] {
                if (add) AddAddressBookEntry(path_, L"Carol", L"33333333333");
                else RemoveAddressBookEntries(path_, c.removed);
            };
            if (after) {
                operation();
                EXPECT_EQ(ReadFileBytes(path_), after);
            } else {
                auto e = ExpectError<BookRowError>(operation);
                ASSERT_TRUE(e.has_value());
                EXPECT_EQ(e->line(), c.badLine);
                EXPECT_EQ(e->Text(),
                          L"Line " + std::to_wstring(c.badLine) + L" of " + path_ +
                              L" cannot be read back as it is written, so the address book was not changed.");
                EXPECT_EQ(ReadFileBytes(path_), c.before);
            }
            EXPECT_TRUE(OtherFiles().empty());
        }
    }
}

TEST_F(AddressBook, BookHeldOpenByAReaderIsNotReplaced) {
    // A reader that lets others write but not delete: the new content cannot take the book's place.
    WriteFileBytes(path_, "A,1\r\n");
    unique_hfile reader(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    ExpectFileError([&] { AddAddressBookEntry(path_, L"B", L"2"); });
    reader.reset();
    EXPECT_EQ(ReadFileBytes(path_), "A,1\r\n");
    EXPECT_TRUE(OtherFiles().empty());
}

}  // namespace
