// The settings key as a test fixture: created and removed as the outside set-up would, and read
// back byte for byte, the way the job service sees it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

struct RawValue {
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

// Deletes the key with everything below it (no error when it is missing).
void DeleteSettingsKey();
// Creates an empty key, deleting any earlier one first.
void CreateSettingsKey();
bool SettingsKeyExists();
// Whether the key is visible in the 64-bit view (our programs must never put it there).
bool SettingsKeyExistsIn64BitView();

std::optional<RawValue> ReadRaw(const wchar_t* name);
// Stores a value as an outside writer does: REG_SZ with its terminating NUL.
void SetOutside(const wchar_t* name, const std::wstring& text);
void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD bytes);
void DeleteValue(const wchar_t* name);

// A key of HKEY_LOCAL_MACHINE (32-bit view) made as a registry link to target, a path in the
// registry's own form (\Registry\Machine\...), as anyone who may write below the settings key
// could make one.
void CreateLink(const std::wstring& path, const std::wstring& target);
// Deletes a key of HKEY_LOCAL_MACHINE (32-bit view) with everything below it.
void DeleteKeyAndBelow(const std::wstring& path);

// UTF-16LE bytes of text, without terminator: what our programs store.
std::vector<BYTE> Utf16Bytes(const std::wstring& text);

// A fresh, empty settings key before each test, removed after it.
class SettingsKeyTest : public ::testing::Test {
protected:
    void SetUp() override { CreateSettingsKey(); }
    void TearDown() override { DeleteSettingsKey(); }
};

}  // namespace kestrova::test
