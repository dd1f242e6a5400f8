// Lines of text (log messages, console lines) against the lines a test wants.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova::test {

// `lines` are the `want`ed ones, in their order; a wanted line ending in "..." is compared up to
// there. A count that differs is a fatal failure and nothing more is compared: call it inside
// ASSERT_NO_FATAL_FAILURE where the test cannot go on without the lines.
inline void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    ASSERT_EQ(lines.size(), want.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& wanted = want[i];
        if (wanted.size() > 3 && wanted.substr(wanted.size() - 3) == "...") {
            EXPECT_EQ(lines[i].rfind(wanted.substr(0, wanted.size() - 3), 0), 0u) << lines[i];
        } else {
            EXPECT_EQ(lines[i], wanted);
        }
    }
}

}  // namespace kestrova::test
