#include "refresh_lock.h"

#include <sddl.h>

namespace kestrova {

namespace {

// Everyone signed in may wait for the lock and release it (SYNCHRONIZE | MUTEX_MODIFY_STATE); the
// system and administrators have it all. Without this, a lock made by the job service's account
// could not be opened from a user's desktop.
constexpr const wchar_t* kLockAccess = L"D:(A;;0x00100001;;;AU)(A;;GA;;;SY)(A;;GA;;;BA)";

}  // namespace

RefreshLock::RefreshLock(DWORD ms, const wchar_t* name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockAccess, SDDL_REVISION_1, &descriptor, nullptr);
    const unique_hlocal owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    mutex_.reset(CreateMutexW(descriptor ? &attributes : nullptr, FALSE, name));
    if (!mutex_) mutex_.reset(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name));
    if (!mutex_) return;
    const DWORD waited = WaitForSingleObject(mutex_.get(), ms);
    // A holder that ended without letting go leaves the lock to the next: its refresh is over.
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (!held_) SetLastError(waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError());
}

RefreshLock::~RefreshLock() {
    if (held_) ReleaseMutex(mutex_.get());
}

}  // namespace kestrova
