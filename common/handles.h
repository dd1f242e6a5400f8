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

struct KeyTraits {
    using type = HKEY;
    static HKEY Empty() { return nullptr; }
    static void Close(HKEY h) { RegCloseKey(h); }
};
struct HandleTraits {
    using type = HANDLE;
    static HANDLE Empty() { return nullptr; }
    static void Close(HANDLE h) { CloseHandle(h); }
};
// CreateFileW reports failure as INVALID_HANDLE_VALUE, not NULL.
struct FileTraits {
    using type = HANDLE;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};
struct FindTraits {
    using type = HANDLE;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { FindClose(h); }
};

// OpenPrinterW and AddPrinterW hand out printer handles, and port monitor handles alike.
struct PrinterTraits {
    using type = HANDLE;
    static HANDLE Empty() { return nullptr; }
    static void Close(HANDLE h) { ClosePrinter(h); }
};

using unique_hkey = UniqueHandle<KeyTraits>;
using unique_handle = UniqueHandle<HandleTraits>;
using unique_hfile = UniqueHandle<FileTraits>;
using unique_hfind = UniqueHandle<FindTraits>;
using unique_hprinter = UniqueHandle<PrinterTraits>;

}  // namespace kestrova
