// One small owner type per kind of handle, so no code path closes a handle by hand.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <winspool.h>

#include <cstdint>
#include <type_traits>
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

// The bits of the value that stands for "no handle": zero (NULL) for most kinds; all bits set for
// INVALID_HANDLE_VALUE (CreateFileW, FindFirstFileW) and INVALID_SOCKET.
inline constexpr std::uintptr_t kNullHandle = 0;
inline constexpr std::uintptr_t kAllBitsHandle = ~std::uintptr_t{0};

// The traits of a kind of handle T freed by CloseFn, whose "no handle" value has the bits invalid.
template <typename T, auto CloseFn, std::uintptr_t invalid = kNullHandle>
struct ClosedBy {
    using type = T;
    static T Empty() {
        if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<T>(invalid);
        } else {
            return static_cast<T>(invalid);
        }
    }
    static void Close(T h) { CloseFn(h); }
};

// Close functions that take more than the handle.
inline void CloseAlgorithmProvider(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
inline void UnmapView(void* view) { UnmapViewOfFile(view); }

using unique_hkey = UniqueHandle<ClosedBy<HKEY, &RegCloseKey>>;
using unique_handle = UniqueHandle<ClosedBy<HANDLE, &CloseHandle>>;
using unique_hfile = UniqueHandle<ClosedBy<HANDLE, &CloseHandle, kAllBitsHandle>>;
using unique_hfind = UniqueHandle<ClosedBy<HANDLE, &FindClose, kAllBitsHandle>>;
// OpenPrinterW and AddPrinterW hand out printer handles, and port monitor handles alike.
using unique_hprinter = UniqueHandle<ClosedBy<HANDLE, &ClosePrinter>>;
// Memory the system hands out with LocalAlloc (FormatMessageW, CommandLineToArgvW) or GlobalAlloc.
using unique_hlocal = UniqueHandle<ClosedBy<HLOCAL, &LocalFree>>;
using unique_hglobal = UniqueHandle<ClosedBy<HGLOBAL, &GlobalFree>>;
using unique_bcrypt_algorithm = UniqueHandle<ClosedBy<BCRYPT_ALG_HANDLE, &CloseAlgorithmProvider>>;
using unique_bcrypt_hash = UniqueHandle<ClosedBy<BCRYPT_HASH_HANDLE, &BCryptDestroyHash>>;
// A view of a file mapping (MapViewOfFile).
using unique_mapped_view = UniqueHandle<ClosedBy<void*, &UnmapView>>;

// COM on the calling thread for as long as it lives (the shell opens the browser through it).
class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT result_;
};

}  // namespace kestrova
