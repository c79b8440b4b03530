/*
 * Runs SplitFirstToken over a table of command lines, checking its answer, the token it takes off,
 * and the text it leaves behind.
 */
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

struct SplitCase {
    const char* text;
    bool found;
    const char* token;
    // Null where the remaining text is not checked, which here are the rows without a token.
    const char* rest;
};

TEST(SplitFirstToken, Cases)
{
    const SplitCase cases[] = {
        {"\"/home/a b/view one.v3d\" next", true, "/home/a b/view one.v3d", " next"},
        {"/home/a b/view.v3d", true, "/home/a", "b/view.v3d"},
        {"   plain.v3d", true, "plain.v3d", ""},
        {"\"unmatched quote and text", false, "", nullptr},
        {"a\tb c", true, "a\tb", "c"},  // a tab ends nothing
        {"\t\"x y\"", true, "x y", ""},
        {"\"\" rest", false, "", nullptr},  // an empty token
        {"", false, "", nullptr},
        {"   ", false, "", nullptr},
        {"one  two", true, "one", " two"},
    };
    for (const auto& c : cases) {
        // The stale start value proves that a failed split empties the token instead of leaving it
        // untouched.
        CString text = c.text, token = "stale";
        EXPECT_EQ(SplitFirstToken(text, token) != 0, c.found) << c.text;
        EXPECT_EQ(std::string(token.c_str()), c.token) << c.text;
        if (c.rest) {
            EXPECT_EQ(std::string(text.c_str()), c.rest) << c.text;
        }
    }
}

}  // namespace
