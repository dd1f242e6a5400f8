// The locks of the stored refresh token, across every process and session of the machine. Only the
// token source (token_source.h) takes them.
// - The refresh lock: one refresh at a time, held from reading the stored token again through the
//   provider's answer to storing the rotated one. A provider that rotates refresh tokens and detects
//   reuse revokes the whole grant when two programs present the same token.
// - The store lock: held only for one compare-and-store of oauth_refresh_token (a few milliseconds),
//   so that a token a person types or a sign-in brings is never written between a refresh's compare
//   and its store, and never waits for a slow provider.
#pragma once

#include <windows.h>

#include "handles.h"
#include "token_client.h"

#include <string>

namespace kestrova {

// In the global namespace, so that a program the job service starts and one on a user's desktop
// share them.
inline constexpr const wchar_t* kRefreshLockName = L"Global\\KestrovaFaxOAuthRefresh";
inline constexpr const wchar_t* kStoreLockName = L"Global\\KestrovaFaxOAuthStore";

// The longest a holder keeps the refresh lock: its token requests (a client with a secret makes at
// most two, one per way of proving itself, each within the token client's own time limit) and the
// stores after them (the store lock's wait included). A holder never holds it longer; a waiter waits a little longer than that, so a
// program of ours that holds it never makes another give up.
inline constexpr DWORD kTokenRequestsPerRefresh = 2;
inline constexpr DWORD kStoreHoldMs = 5 * 1000;
inline constexpr DWORD kRefreshHoldMs = kTokenRequestsPerRefresh * kTokenTimeoutSeconds * 1000 + kStoreHoldMs;
inline constexpr DWORD kRefreshLockWaitMs = kRefreshHoldMs + 5 * 1000;
// A store holds its lock for a registry read and write; a refresh's store waits for it within its
// own share of the hold.
inline constexpr DWORD kStoreLockWaitMs = kStoreHoldMs - 1000;

// Who may open the locks: the system and administrators, the only accounts that may write the
// settings store (KestrovaSendEmail runs as the job service's account, KestrovaSettings as an
// administrator). Any other program could hold a lock for ever and stop every fax.
inline constexpr const wchar_t* kLockAccess = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
// Ours are owned by the administrators (the system's token holds that group too), so a lock made
// by one program of ours is ours to the next whichever account made it. A program that may not name
// the administrators as owner is not one of ours; it gets its own account as owner.
inline constexpr const wchar_t* kLockOwnerAndAccess = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";

// Creating a named object in Global\ needs no privilege, so any program that starts first can make a
// lock with its own access list and keep it, or write a note naming any process. A lock or note is
// ours only when its owner is the system, the administrators or this process's own account, and its
// access list allows the system and the administrators alone: anything else is not used.
bool IsOurLockObject(HANDLE object);

// Why a lock was not had, besides the system's error codes: it exists, and is not ours.
inline constexpr DWORD kLockNotOurs = ERROR_INVALID_OWNER;

// What a holder of ours does under the lock, for the line of a program that waited in vain.
enum class LockUse : DWORD { None = 0, Refresh = 1, Store = 2 };

// The holder of a lock as it noted itself when it took it; unknown (pid 0) for a program that is
// not ours, since only ours leave a note, and for a note that is not ours (unverified).
struct LockHolder {
    DWORD pid = 0;
    LockUse use = LockUse::None;
    std::wstring program;  // its file name ("KestrovaSendEmail.exe")
    bool unverified = false;  // a note is there, made by a program that is not ours: not read
};

class RefreshLock {
public:
    // Waits up to ms for the lock; Held() says whether it was had (GetLastError tells why not).
    // Once had, the holder's note names this process and use until the lock is let go.
    explicit RefreshLock(LockUse use, DWORD ms = kRefreshLockWaitMs, const wchar_t* name = kRefreshLockName);
    ~RefreshLock();
    RefreshLock(const RefreshLock&) = delete;
    RefreshLock& operator=(const RefreshLock&) = delete;

    bool Held() const { return held_; }
    // Why not: ERROR_TIMEOUT when the wait ran out, kLockNotOurs when another program made the lock
    // (it is then not waited for), else why the lock could not be opened.
    DWORD Error() const { return error_; }
    const std::wstring& Name() const { return name_; }
    // After a wait that ran out: the holder as it noted itself, when it did.
    const LockHolder& Holder() const { return holder_; }
    // The lock's own handle, for a look at its access list.
    HANDLE Handle() const { return mutex_.get(); }

private:
    std::wstring name_;
    unique_handle noteMapping_, mutex_;
    unique_mapped_view note_;
    bool held_ = false;
    DWORD error_ = ERROR_SUCCESS;
    LockHolder holder_;
};

// The line's words for a lock that was not had: who held it, when known, and what to do.
std::string LockBusyProblem(const RefreshLock& lock, DWORD waitedMs);
std::string LockBusyAdvice(const RefreshLock& lock);

}  // namespace kestrova
