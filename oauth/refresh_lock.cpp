#include "refresh_lock.h"

#include "line_filter.h"
#include "text.h"

#include <sddl.h>

#include <cwchar>
#include <iterator>

namespace kestrova {

namespace {

// What a holder of ours notes beside the lock, in a small shared memory of the same name with
// "-holder" after it and the same access list.
struct Note {
    DWORD pid;
    DWORD use;
    wchar_t program[64];
};

}  // namespace

RefreshLock::RefreshLock(LockUse use, DWORD ms, const wchar_t* name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockAccess, SDDL_REVISION_1, &descriptor, nullptr);
    const unique_hlocal owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring noteName = std::wstring(name) + L"-holder";
    noteMapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, descriptor ? &attributes : nullptr, PAGE_READWRITE, 0,
                                          sizeof(Note), noteName.c_str()));
    if (noteMapping_) note_.reset(MapViewOfFile(noteMapping_.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Note)));
    mutex_.reset(CreateMutexW(descriptor ? &attributes : nullptr, FALSE, name));
    if (!mutex_) mutex_.reset(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name));
    if (!mutex_) {
        error_ = GetLastError();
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
        holder_ = {seen.pid, static_cast<LockUse>(seen.use), seen.program};
    }
    if (!held_) SetLastError(error_);
}

RefreshLock::~RefreshLock() {
    if (!held_) return;
    if (note_) *static_cast<Note*>(note_.get()) = Note{};
    ReleaseMutex(mutex_.get());
}

std::string LockBusyProblem(const RefreshLock& lock, DWORD waitedMs) {
    if (lock.Error() != ERROR_TIMEOUT) {
        return "The lock of the stored OAuth sign-in could not be opened (error " + std::to_string(lock.Error()) +
               "), so the mail was not sent.";
    }
    const LockHolder& holder = lock.Holder();
    std::string who = "a program that is not part of Kestrova Fax (it left no note of itself)";
    if (holder.pid != 0) {
        who = Utf8FromWide(FilterLineText(holder.program.empty() ? std::wstring(L"a program of ours") : holder.program)) +
              " (process " +
              std::to_string(holder.pid) + (holder.use == LockUse::Store ? ", storing a refresh token)" : ", refreshing)");
    }
    return "The stored OAuth sign-in was kept busy for longer than " + std::to_string(waitedMs / 1000) +
           " s (longer than any refresh of ours may take) by " + who + ", so the mail was not sent.";
}

std::string LockBusyAdvice(const RefreshLock& lock, const wchar_t* name) {
    if (lock.Error() != ERROR_TIMEOUT) {
        return "what to do: the lock opens only to the system and administrators; run the job service (and "
               "KestrovaSettings) as one of them";
    }
    if (lock.Holder().pid != 0) {
        return "what to do: that program hangs; end process " + std::to_string(lock.Holder().pid) +
               " in the Task Manager (or restart the computer), then send again";
    }
    return "what to do: find the program that holds " + Utf8FromWide(name) +
           " (Sysinternals' handle -a KestrovaFaxOAuth names it) and end it, or restart the computer; then send again";
}

}  // namespace kestrova
