#include "file_links.h"

#include "handles.h"

#include <winioctl.h>

#include <cstring>
#include <functional>
#include <vector>

namespace kestrova::test {

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether the folder lists the name, also when it is a link that leads nowhere.
bool Listed(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    unique_hfind search(FindFirstFileW(path.c_str(), &found));
    return static_cast<bool>(search);
}

// A mount point on the empty folder `link`: the reparse data of IO_REPARSE_TAG_MOUNT_POINT, the
// target in the NT form "\??\C:\..." and as printed, each with its terminator.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    unique_hfile folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    bool made = false;
    if (folder) {
        const std::wstring substitute = L"\\??\\" + target;
        const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
        const auto printBytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
        const WORD pathBytes = substituteBytes + sizeof(wchar_t) + printBytes + sizeof(wchar_t);
        const WORD dataBytes = 4 * sizeof(WORD) + pathBytes;
        std::vector<BYTE> data(8 + dataBytes);
        const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        const WORD header[] = {dataBytes, 0, 0, substituteBytes, static_cast<WORD>(substituteBytes + sizeof(wchar_t)),
                               printBytes};
        std::memcpy(data.data(), &tag, sizeof(tag));
        std::memcpy(data.data() + 4, header, sizeof(header));
        std::memcpy(data.data() + 16, substitute.c_str(), substituteBytes + sizeof(wchar_t));
        std::memcpy(data.data() + 16 + substituteBytes + sizeof(wchar_t), target.c_str(), printBytes + sizeof(wchar_t));
        DWORD returned = 0;
        made = DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                               nullptr, 0, &returned, nullptr) != FALSE;
    }
    folder.reset();
    if (!made) RemoveDirectoryW(link.c_str());
    return made;
}

// The Unix path Wine gives a Windows path, or empty outside Wine.
std::string UnixPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return std::string();
    char* unix = toUnix(path.c_str());
    if (!unix) return std::string();
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Starts a program of the Unix host (Wine starts those too, but hands out no process to wait for)
// and waits until `done` holds, for at most 10 s.
bool RunUnixCommand(const std::wstring& program, const std::string& arguments, const std::function<bool()>& done) {
    std::wstring line = program + L" " + std::wstring(arguments.begin(), arguments.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    unique_handle process(started.hProcess);
    unique_handle thread(started.hThread);
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

// Wine shows the host's root as Z:.
const wchar_t* const kUnixLn = L"Z:\\bin\\ln";
const wchar_t* const kUnixRm = L"Z:\\bin\\rm";

// Windows command-line quoting, which Wine undoes into the Unix program's arguments.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

FileLink::FileLink(std::wstring link, std::wstring target, LinkKind kind) : link_(std::move(link)), kind_(kind) {
    if (kind == LinkKind::junction) {
        if (MakeJunction(link_, target)) how_ = "junction";
    } else {
        const DWORD flags = kind == LinkKind::folderSymbolicLink ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
        // Wine's CreateSymbolicLinkW answers success and makes nothing: only the link itself tells.
        if (CreateSymbolicLinkW(link_.c_str(), target.c_str(), flags) && Exists(link_)) how_ = "symbolic link";
    }
    if (how_) return;
    // Taken before the link is there: afterwards the name would be looked up through it.
    unixLink_ = UnixPath(link_);
    const std::string unixTarget = UnixPath(target);
    if (!unixLink_.empty() && !unixTarget.empty() &&
        RunUnixCommand(kUnixLn, "-s " + Quoted(unixTarget) + " " + Quoted(unixLink_), [&] { return Exists(link_); }))
        how_ = "Unix symbolic link";
}

FileLink::~FileLink() {
    if (!how_) return;
    if (std::strcmp(how_, "Unix symbolic link") == 0) {
        // Wine's DeleteFileW on such a link deletes its target: the host removes the link itself.
        RunUnixCommand(kUnixRm, "-f " + Quoted(unixLink_), [&] { return !Listed(link_); });
    } else if (kind_ == LinkKind::fileSymbolicLink) {
        DeleteFileW(link_.c_str());
    } else {
        RemoveDirectoryW(link_.c_str());
    }
}

}  // namespace kestrova::test
