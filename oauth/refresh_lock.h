// One refresh of the stored refresh token at a time, across every process and session of the
// machine: a provider that rotates refresh tokens and detects reuse revokes the whole grant when two
// programs present the same token. The job service's KestrovaSendEmail, KestrovaSettings' test mail
// and its sign-in all take this lock around "read the stored token, ask the token endpoint, store
// the rotated one", and read the stored token again once they hold it.
#pragma once

#include <windows.h>

#include "handles.h"

namespace kestrova {

// In the global namespace, so that a program the job service starts and one on a user's desktop
// share it.
inline constexpr const wchar_t* kRefreshLockName = L"Global\\KestrovaFaxOAuthRefresh";
// How long a program waits for another's refresh: longer than the token request may take.
inline constexpr DWORD kRefreshLockWaitMs = 45 * 1000;

class RefreshLock {
public:
    // Waits up to ms for the lock; Held() says whether it was had (GetLastError tells why not).
    explicit RefreshLock(DWORD ms = kRefreshLockWaitMs, const wchar_t* name = kRefreshLockName);
    ~RefreshLock();
    RefreshLock(const RefreshLock&) = delete;
    RefreshLock& operator=(const RefreshLock&) = delete;

    bool Held() const { return held_; }

private:
    unique_handle mutex_;
    bool held_ = false;
};

}  // namespace kestrova
