#include "encoding.h"

#include <gtest/gtest.h>

#include "encoding_cases.h"
#include "test_support.h"

#include <string>

using testing_support::ScopedEnv;

namespace {

TEST(IsUtf8, AcceptsExactlyTheWellFormedForms) {
    for (const auto& c : encoding_cases::kUtf8)
        EXPECT_EQ(c.expected, is_utf8(c.text)) << testing::PrintToString(std::string(c.text));
    EXPECT_FALSE(is_utf8(nullptr));
}

TEST(IsUtf8, StopsAtTheTerminator) {
    // The bytes after the zero are never read: a cut sequence stops at the terminator.
    const char text[] = {'\xE1', '\x80', '\0', '\x80'};
    EXPECT_FALSE(is_utf8(text));
    const char clean[] = {'a', '\0', '\xFF'};
    EXPECT_TRUE(is_utf8(clean));
}

TEST(Conversion, RoundTripsThroughTheAnsiCodePage) {
    ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
    for (const auto& c : encoding_cases::kRoundTrips) {
        EXPECT_EQ(c.ansi, utf8_to_ansi(c.utf8));
        EXPECT_EQ(c.utf8, ansi_to_utf8(c.ansi));
    }
}

TEST(Conversion, SubstitutesStopsAtZeroAndRefusesTextsBeyondTheWorkAreas) {
    ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
    for (const auto& c : encoding_cases::kOneWay)
        EXPECT_EQ(c.expected(), c.from_utf8 ? utf8_to_ansi(c.in) : ansi_to_utf8(c.in)) << testing::PrintToString(c.in);
}

TEST(Conversion, FollowsTheConfiguredAnsiCodePage) {
    ScopedEnv acp("WIN32_ANSI_CODEPAGE", "1252");
    EXPECT_EQ("caf\xE9", utf8_to_ansi("caf\xC3\xA9"));
    EXPECT_EQ("caf\xC3\xA9", ansi_to_utf8("caf\xE9"));
}

}  // namespace
