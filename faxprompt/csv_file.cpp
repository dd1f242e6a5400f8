#include "csv_file.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace kestrova {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

std::wstring FullFilePath(const std::wstring& path) {
    if (path.empty()) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::vector<wchar_t> full(n);
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    return n == 0 ? path : std::wstring(full.data(), n);
}

namespace {

// The folder a path names its file in, for the new content of a rewrite ("." for a bare name).
std::wstring FolderOf(const std::wstring& fullPath) {
    const auto slash = fullPath.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : fullPath.substr(0, slash + 1);
}

std::wstring FileErrorText(FileError::Cause cause, const std::wstring& path) {
    const std::wstring name = path.empty() ? L"an unnamed file" : path;
    switch (cause) {
    case FileError::Cause::fileNotFound:
        return name + L" was not found.";
    case FileError::Cause::badPath:
        return name + L" contains an incorrect path.";
    case FileError::Cause::accessDenied:
        return L"Access to " + name + L" was denied.";
    case FileError::Cause::sharingViolation:
        return L"Encountered a sharing violation while accessing " + name + L".";
    case FileError::Cause::diskFull:
        return L"Disk full while accessing " + name + L".";
    case FileError::Cause::generic:
        break;
    }
    return L"An unknown error occurred while accessing " + name + L".";
}

// An address book is a file on a disk. A device ("COM1", "AUX", "NUL"), a pipe or a folder under
// that name would answer reads at its own pace or never (the dialog would wait on a serial line
// for good), or not as a file at all: it is refused before anything is read or written, as the
// system itself refuses to open a folder as a file, with access denied.
void RequireDiskFile(HANDLE file, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw FileError(FileError::Cause::accessDenied, path);
}

// The system error codes of an open, read or rename that stand for each cause; any other code is
// a generic error.
const struct {
    FileError::Cause cause;
    std::initializer_list<DWORD> codes;
} kCodesOfCause[] = {
    {FileError::Cause::fileNotFound, {ERROR_FILE_NOT_FOUND}},
    {FileError::Cause::badPath, {ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH,
                                 ERROR_BAD_PATHNAME, ERROR_DIRECTORY}},
    {FileError::Cause::accessDenied, {ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT}},
    {FileError::Cause::sharingViolation, {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION}},
    {FileError::Cause::diskFull, {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}},
};

}  // namespace

FileError::FileError(Cause cause, const std::wstring& path) : TextError(FileErrorText(cause, path)), cause_(cause) {}

FileError FileError::FromSystemError(DWORD code, std::wstring path) {
    for (const auto& [cause, codes] : kCodesOfCause) {
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) return {cause, std::move(path)};
    }
    return {Cause::generic, std::move(path)};
}

bool WriteWholly(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data(), chunk, &wrote, nullptr) || wrote == 0) return false;
        bytes.remove_prefix(wrote);
    }
    return true;
}

CCSVFile::CCSVFile(const std::wstring& path, Mode mode, FileWriter writer)
    : path_(path), fullPath_(FullFilePath(path)), mode_(mode), writer_(std::move(writer)) {
    if (mode == Mode::reading) {
        file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file_) throw FileError::FromSystemError(GetLastError(), path_);
        RequireDiskFile(file_.get(), path_);
        reader_ = std::make_unique<CsvLineReader>(
            [this](char* buffer, std::size_t capacity) -> std::size_t {
                DWORD got = 0;
                if (!ReadFile(file_.get(), buffer, static_cast<DWORD>(capacity), &got, nullptr))
                    throw FileError::FromSystemError(GetLastError(), fullPath_);
                return got;
            },
            kBufferSize);
        return;
    }
    // The book itself is opened for writing first: a read-only book is refused as access denied
    // and one that another program holds open as a sharing violation, before any work is done,
    // and no one else can write it until Commit().
    guard_.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!guard_) throw FileError::FromSystemError(GetLastError(), path_);
    RequireDiskFile(guard_.get(), path_);
    wchar_t newPath[MAX_PATH + 1] = {};
    if (GetTempFileNameW(FolderOf(fullPath_).c_str(), L"kab", 0, newPath) == 0)
        throw FileError::FromSystemError(GetLastError(), path_);
    newPath_ = newPath;
    file_.reset(CreateFileW(newPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) {
        const DWORD code = GetLastError();
        DeleteFileW(newPath_.c_str());
        throw FileError::FromSystemError(code, path_);
    }
    pending_.reserve(kBufferSize);
}

CCSVFile::~CCSVFile() {
    if (!newPath_.empty()) {
        file_.reset();
        DeleteFileW(newPath_.c_str());
    }
}

bool CCSVFile::ReadRow(CsvRow& row) {
    std::string line;
    if (!reader_ || !reader_->Next(line)) return false;
    lastRowClean_ = SplitCsvLine(WideFromLatin1(line), row);
    return true;
}

void CCSVFile::FailWrite() { throw FileError(FileError::Cause::diskFull, fullPath_); }

void CCSVFile::WriteRow(const CsvRow& row) {
    if (mode_ != Mode::rewriting) FailWrite();
    std::string bytes;
    if (!Latin1FromWide(JoinCsvRow(row), bytes)) FailWrite();
    pending_ += bytes;
    pending_ += "\r\n";
    if (pending_.size() >= kBufferSize) Flush();
}

void CCSVFile::Flush() {
    if (!pending_.empty() && !writer_(file_.get(), pending_)) FailWrite();
    pending_.clear();
}

void CCSVFile::Commit() {
    if (mode_ != Mode::rewriting || newPath_.empty()) return;
    Flush();
    if (!FlushFileBuffers(file_.get())) FailWrite();
    file_.reset();
    guard_.reset();
    if (!MoveFileExW(newPath_.c_str(), fullPath_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError::FromSystemError(GetLastError(), fullPath_);
    newPath_.clear();
}

}  // namespace kestrova
