// The settings store against the real registry: the exact bytes the job service will see.
#include "process.h"
#include "registry_fixture.h"
#include "settings.h"

#include <gtest/gtest.h>

using namespace kestrova;
using namespace kestrova::test;

namespace {

class SettingsStore : public SettingsKeyTest {};

TEST_F(SettingsStore, StoresTextAsRegSzWithoutTerminator) {
    // Sizes are two bytes for each UTF-16 unit, without a terminator. The last text has 19 units,
    // the line break counting as two, which gives 38 bytes; the empty text is a value of 0 bytes.
    struct Case {
        const wchar_t* name;
        std::wstring text;
        size_t bytes;
    } cases[] = {
        {L"print_code", L"1000", 8},
        {L"mail_res", L"1", 2},
        {L"subject", L"", 0},
        {L"text", L"Gr\u00fc\u00dfe\r\nzweite Zeile", 38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        ASSERT_TRUE(WriteSetting(c.name, c.text));
        auto raw = ReadRaw(c.name);
        ASSERT_TRUE(raw.has_value());
        EXPECT_EQ(raw->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(raw->bytes.size(), c.bytes);
        EXPECT_EQ(raw->bytes, Utf16Bytes(c.text));
        // Comparing optionals also proves that the value is present, which matters for the empty
        // text: a missing value would not equal it.
        EXPECT_EQ(ReadSetting(c.name), std::optional<std::wstring>(c.text));
    }
}

// Callers can tell a value stored empty from one that was never stored, so a reader must not turn
// either into the other.
TEST_F(SettingsStore, EmptyValueIsPresentAndMissingValueIsAbsent) {
    ASSERT_TRUE(WriteSetting(L"subject", L""));
    auto empty = ReadSetting(L"subject");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, L"");
    EXPECT_FALSE(ReadSetting(L"recipient").has_value());
}

TEST_F(SettingsStore, OutsideValueWithTerminatorReadsTheSame) {
    SetOutside(L"csv", L"C:\\Fax\\book.csv");
    ASSERT_TRUE(WriteSetting(L"log", L"C:\\Fax\\book.csv"));
    // The path has 15 units, so the outside value takes 32 bytes and the store's own 30. The two
    // bytes are the terminator, which must not show up in the text read back.
    EXPECT_EQ(ReadRaw(L"csv")->bytes.size(), ReadRaw(L"log")->bytes.size() + 2);
    EXPECT_EQ(ReadSetting(L"csv"), ReadSetting(L"log"));
    EXPECT_EQ(*ReadSetting(L"csv"), L"C:\\Fax\\book.csv");
}

TEST_F(SettingsStore, ReaderStopsAtFirstNulAndIgnoresTheType) {
    // Five units are stored, but the reader ends at the NUL after "25" and drops the "99" behind
    // it.
    const wchar_t withNul[] = {L'2', L'5', L'\0', L'9', L'9'};
    SetRaw(L"port", REG_BINARY, withNul, sizeof(withNul));
    EXPECT_EQ(*ReadSetting(L"port"), L"25");
    const DWORD number = 1;
    SetRaw(L"IsWin64", REG_DWORD, &number, sizeof(number));
    // A DWORD 1 is the bytes 01 00 00 00: the code unit U+0001 and then a NUL.
    EXPECT_EQ(*ReadSetting(L"IsWin64"), std::wstring(1, L'\x0001'));
    // Three bytes make one whole unit, '7', and half of another. The odd last byte must not become
    // a character.
    const BYTE odd[] = {'7', 0, '7'};
    SetRaw(L"auth", REG_SZ, odd, sizeof(odd));
    EXPECT_EQ(*ReadSetting(L"auth"), L"7");
}

TEST_F(SettingsStore, ValuesLandInThe32BitView) {
    ASSERT_TRUE(WriteSetting(L"print_code", L"1001"));
    EXPECT_TRUE(SettingsKeyExists());
    EXPECT_FALSE(SettingsKeyExistsIn64BitView());
    // The 64-bit flag turns redirection off, so the path with Wow6432Node is opened literally.
    // This shows where the key really lies, not just that the 32-bit view finds it.
    HKEY raw = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Kestrova", 0,
                            KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw),
              ERROR_SUCCESS);
    RegCloseKey(raw);
}

// What a 64-bit program (the job service on 64-bit Windows) reads: the system's 64-bit reg.exe, which
// a 32-bit test reaches through "sysnative", finds the value under WOW6432Node.
TEST_F(SettingsStore, A64BitReaderFindsTheValuesUnderWow6432Node) {
    ASSERT_TRUE(WriteSetting(L"print_code", L"1001"));
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    EXPECT_EQ(wow64 != FALSE, sizeof(void*) == 4) << "a 32-bit test runs as a WOW64 process";
    wchar_t windows[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // In a 32-bit process, system32 is redirected to the directory of 32-bit programs, and
    // sysnative leads past that. A 64-bit process has no sysnative and uses system32 directly.
    std::wstring reg = std::wstring(windows) + (wow64 ? L"\\sysnative\\reg.exe" : L"\\system32\\reg.exe");
    ProcessResult result = RunProgram(reg, L"query HKLM\\SOFTWARE\\WOW6432Node\\Kestrova /v print_code");
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_NE(result.output.find("REG_SZ"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("1001"), std::string::npos) << result.output;
}

// A write must not create the key: with no key it reports failure, and a read then finds nothing.
TEST(SettingsStoreWithoutKey, WriteFailsAndCreatesNoKey) {
    DeleteSettingsKey();
    EXPECT_FALSE(WriteSetting(L"print_code", L"1000"));
    EXPECT_FALSE(SettingsKeyExists());
    EXPECT_FALSE(ReadSetting(L"print_code").has_value());
}

// Leading white space is skipped, then one sign and the digits up to the first other character
// count. "- 1" gives 0 because a blank parts the sign from the digit, and numbers out of range
// stop at the limits of int. The lowest is written as -2147483647 - 1 because 2147483648 itself
// does not fit an int.
TEST(DecimalRule, ReadsLikeADecimalInteger) {
    struct Case {
        const wchar_t* text;
        int value;
    } cases[] = {
        {L"587", 587}, {L" 25", 25},       {L"abc", 0},  {L"-1", -1},         {L"+7", 7},
        {L" 01x", 1},  {L"", 0},           {L"\t\n 3", 3}, {L"- 1", 0},        {L"1x", 1},
        {L"99999999999", 2147483647},      {L"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalValue(c.text), c.value) << testing::PrintToString(std::wstring(c.text));
}

}  // namespace
