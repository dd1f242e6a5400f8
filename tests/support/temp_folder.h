// A fixture's own folder: fresh and empty before each test, removed with everything in it after the
// test (after TearDown, so a fixture's TearDown may still use it).
#pragma once

#include "process.h"
#include "registry_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kestrova::test {

// The folder is named after the test suite, so a leftover one tells whose it was.
template <class Fixture>
class WithTempFolder : public Fixture {
protected:
    WithTempFolder() : dir_(MakeTempDir(SuiteTag())) {}
    ~WithTempFolder() override { RemoveTree(dir_); }

    const std::wstring dir_;

private:
    static std::wstring SuiteTag() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string suite = test ? test->test_suite_name() : "test";
        // A parameterised suite's name holds a '/' ("Keys/UninstallEndedByKey").
        std::wstring tag;
        for (char c : suite) tag += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<wchar_t>(c) : L'-';
        return tag;
    }
};

using TempFolderTest = WithTempFolder<::testing::Test>;
// A fresh settings key (SettingsKeyTest) and a fresh folder.
using SettingsAndFolderTest = WithTempFolder<SettingsKeyTest>;

}  // namespace kestrova::test
