// One small owner type per kind of handle, so no code path closes a handle by hand.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <utility>

namespace kestrova {

// Owns a handle described by Traits: Traits::type, Traits::Empty() (the value meaning "no handle")
// and Traits::Close(h).
template <typename Traits>
class UniqueHandle {
public:
    using type = typename Traits::type;

    UniqueHandle() = default;
    explicit UniqueHandle(type value) : value_(value) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    type get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Empty(); }
    // For out-parameters of creating calls: frees what is held and hands out the slot.
    type* put() {
        reset();
        return &value_;
    }
    type release() { return std::exchange(value_, Traits::Empty()); }
    void reset(type value = Traits::Empty()) {
        if (value_ != Traits::Empty()) Traits::Close(value_);
        value_ = value;
    }

private:
    type value_ = Traits::Empty();
};

// What stands for "no handle": NULL for most kinds; CreateFileW and FindFirstFileW report failure
// as INVALID_HANDLE_VALUE instead.
enum class NoHandle { null, invalidValue };

// The traits of a kind of handle T freed by CloseFn.
template <typename T, auto CloseFn, NoHandle none = NoHandle::null>
struct ClosedBy {
    using type = T;
    static T Empty() {
        if constexpr (none == NoHandle::invalidValue) {
            return INVALID_HANDLE_VALUE;
        } else {
            return nullptr;
        }
    }
    static void Close(T h) { CloseFn(h); }
};

using unique_hkey = UniqueHandle<ClosedBy<HKEY, &RegCloseKey>>;
using unique_handle = UniqueHandle<ClosedBy<HANDLE, &CloseHandle>>;
using unique_hfile = UniqueHandle<ClosedBy<HANDLE, &CloseHandle, NoHandle::invalidValue>>;
using unique_hfind = UniqueHandle<ClosedBy<HANDLE, &FindClose, NoHandle::invalidValue>>;
// OpenPrinterW and AddPrinterW hand out printer handles, and port monitor handles alike.
using unique_hprinter = UniqueHandle<ClosedBy<HANDLE, &ClosePrinter>>;

}  // namespace kestrova
