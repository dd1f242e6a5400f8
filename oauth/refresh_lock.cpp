#include "refresh_lock.h"

#include "line_filter.h"
#include "text.h"

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <iterator>
#include <vector>

namespace kestrova {

namespace {

// What a holder of ours notes beside the lock, in a small shared memory of the same name with
// "-holder" after it and the same owner and access list.
struct Note {
    DWORD pid;
    DWORD use;
    wchar_t program[64];
};

// This process's own account, for a lock a program of ours made without naming the administrators.
std::vector<BYTE> OwnAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const unique_handle owned(token);
    DWORD bytes = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    std::vector<BYTE> user(bytes);
    if (bytes == 0 || !GetTokenInformation(token, TokenUser, user.data(), bytes, &bytes)) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

bool IsSystemOrAdministrators(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Whether this process runs as the system or an administrator: then a lock that shuts it out was
// made by another program, not kept from a program that lacks the rights.
bool RunsAsSystemOrAdministrator() {
    const std::vector<BYTE> own = OwnAccount();
    if (!own.empty() && IsWellKnownSid(const_cast<BYTE*>(own.data()), WinLocalSystemSid)) return true;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD bytes = sizeof administrators;
    BOOL member = FALSE;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &bytes) &&
           CheckTokenMembership(nullptr, administrators, &member) && member;
}

// Makes the named object with our owner and access list; where this process may not name the
// administrators as owner, with its own account as owner (a lock such a program makes is then
// not ours to the others).
template <typename Create>
HANDLE CreateOurs(const Create& create) {
    for (const wchar_t* sddl : {kLockOwnerAndAccess, kLockAccess}) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
            continue;
        }
        const unique_hlocal owned(descriptor);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        HANDLE made = create(&attributes);
        const DWORD error = GetLastError();
        if (made || error != ERROR_INVALID_OWNER) {
            SetLastError(error);
            return made;
        }
    }
    return nullptr;
}

}  // namespace

bool IsOurLockObject(HANDLE object) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const unique_hlocal owned(descriptor);
    const std::vector<BYTE> own = OwnAccount();
    const bool ownerOurs = owner && (IsSystemOrAdministrators(owner) ||
                                     (!own.empty() && EqualSid(owner, const_cast<BYTE*>(own.data()))));
    // No access list at all is open to everyone.
    if (!ownerOurs || !dacl) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        if (!IsSystemOrAdministrators(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart)) return false;
    }
    return true;
}

RefreshLock::RefreshLock(LockUse use, DWORD ms, const wchar_t* name) : name_(name) {
    const std::wstring noteName = std::wstring(name) + L"-holder";
    noteMapping_.reset(CreateOurs([&](SECURITY_ATTRIBUTES* attributes) {
        return CreateFileMappingW(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, sizeof(Note), noteName.c_str());
    }));
    const DWORD noteError = GetLastError();
    // A note another program made may name any process: it is neither read nor written.
    if (noteMapping_ && !IsOurLockObject(noteMapping_.get())) {
        noteMapping_.reset();
        holder_.unverified = true;
    } else if (!noteMapping_ && noteError == ERROR_ACCESS_DENIED) {
        holder_.unverified = true;
    }
    if (noteMapping_) note_.reset(MapViewOfFile(noteMapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Note)));

    mutex_.reset(CreateOurs([&](SECURITY_ATTRIBUTES* attributes) { return CreateMutexW(attributes, FALSE, name); }));
    if (!mutex_) mutex_.reset(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, name));
    if (!mutex_) {
        error_ = GetLastError();
        // It exists and shuts out even the system and administrators: another program made it.
        if (error_ == ERROR_ACCESS_DENIED && RunsAsSystemOrAdministrator()) error_ = kLockNotOurs;
        SetLastError(error_);
        return;
    }
    // A lock another program made first keeps its access list: that program (or any other it lets)
    // could hold it for ever or let it go in the middle of a refresh, so it is not used at all.
    if (!IsOurLockObject(mutex_.get())) {
        mutex_.reset();
        error_ = kLockNotOurs;
        SetLastError(error_);
        return;
    }
    const DWORD waited = WaitForSingleObject(mutex_.get(), ms);
    // A holder that ended without letting go leaves the lock to the next: its refresh is over.
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (!held_) error_ = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    auto* note = static_cast<Note*>(note_.get());
    if (held_ && note) {
        const std::wstring program = ProgramBaseName() + L".exe";
        Note mine{GetCurrentProcessId(), static_cast<DWORD>(use), {}};
        wcsncpy(mine.program, program.c_str(), std::size(mine.program) - 1);
        *note = mine;
    } else if (note) {
        Note seen = *note;
        seen.program[std::size(seen.program) - 1] = L'\0';
        holder_ = {seen.pid, static_cast<LockUse>(seen.use), seen.program, false};
    }
    if (!held_) SetLastError(error_);
}

RefreshLock::~RefreshLock() {
    if (!held_) return;
    if (note_) *static_cast<Note*>(note_.get()) = Note{};
    ReleaseMutex(mutex_.get());
}

std::string LockBusyProblem(const RefreshLock& lock, DWORD waitedMs) {
    if (lock.Error() == kLockNotOurs) {
        return "The lock " + Utf8FromWide(lock.Name()) +
               " of the stored OAuth sign-in was made by a program that is not part of Kestrova Fax (its owner or "
               "access list is not ours), so the lock was not used and the mail was not sent.";
    }
    if (lock.Error() != ERROR_TIMEOUT) {
        return "The lock of the stored OAuth sign-in could not be opened (error " + std::to_string(lock.Error()) +
               "), so the mail was not sent.";
    }
    const LockHolder& holder = lock.Holder();
    std::string who = holder.unverified
                          ? "a program that cannot be named (the note beside the lock was not made by Kestrova Fax, so "
                            "it was not read)"
                          : "a program that is not part of Kestrova Fax (it left no note of itself)";
    if (holder.pid != 0) {
        who = Utf8FromWide(FilterLineText(holder.program.empty() ? std::wstring(L"a program of ours") : holder.program)) +
              " (process " +
              std::to_string(holder.pid) + (holder.use == LockUse::Store ? ", storing a refresh token)" : ", refreshing)");
    }
    return "The stored OAuth sign-in was kept busy for longer than " + std::to_string(waitedMs / 1000) +
           " s (longer than any refresh of ours may take) by " + who + ", so the mail was not sent.";
}

std::string LockBusyAdvice(const RefreshLock& lock) {
    if (lock.Error() != ERROR_TIMEOUT && lock.Error() != kLockNotOurs) {
        return "what to do: the lock opens only to the system and administrators; run the job service (and "
               "KestrovaSettings) as one of them";
    }
    if (lock.Error() == ERROR_TIMEOUT && lock.Holder().pid != 0) {
        return "what to do: that program hangs; end process " + std::to_string(lock.Holder().pid) +
               " in the Task Manager (or restart the computer), then send again";
    }
    return "what to do: find the program that holds " + Utf8FromWide(lock.Name()) +
           " (Sysinternals' handle -a KestrovaFaxOAuth names it) and end it, or restart the computer; then send again";
}

}  // namespace kestrova
