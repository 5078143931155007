#include "encoding.h"

#include <gtest/gtest.h>

#include "test_support.h"

#include <string>

using testing_support::ScopedEnv;

namespace {

struct Utf8Case {
    const char* text;
    bool expected;
};

TEST(IsUtf8, AcceptsExactlyTheWellFormedForms) {
    const Utf8Case cases[] = {
        {"", true},
        {"\t\n\r", true},
        {" ~azAZ09\\", true},
        {"\xC3\xA9", true},
        {"\xD0\x9F\xD1\x80", true},
        {"\xE0\xA0\x80", true},          // U+0800, the first three-byte form
        {"\xED\x9F\xBF", true},          // U+D7FF, just below the surrogates
        {"\xEE\x80\x80\xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80", true},      // U+10000
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {"\x01", false},
        {"\x08", false},
        {"\x0B", false},
        {"\x0C", false},
        {"\x0E", false},
        {"\x1F", false},
        {"\x7F", false},
        {"ok\x7F", false},               // one bad byte fails the whole text
        {"\x80", false},                 // lone continuation byte
        {"\xBF", false},
        {"\xC0\x80", false},             // overlong two-byte forms
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},         // overlong three-byte form
        {"\xED\xA0\x80", false},         // a surrogate
        {"\xF0\x8F\xBF\xBF", false},     // overlong four-byte form
        {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3", false},                 // ends inside a sequence
        {"\xE1\x80", false},
        {"\xF1\x80\x80", false},
        {"\xC3\x28", false},             // second byte out of range
        {"\xCF\xF0\xE8", false},         // 1251 text usually fails...
        {"\xD0\xAB", true},              // ...but may happen to form valid UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, is_utf8(c.text)) << testing::PrintToString(std::string(c.text));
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
    const struct {
        std::string utf8, ansi;
    } cases[] = {
        {"\xD0\x9F\xD1\x80", "\xCF\xF0"},
        {"REGISTRY\\\\\xD0\x9F\xD1\x80", "REGISTRY\\\\\xCF\xF0"},
        {"plain ASCII ~!", "plain ASCII ~!"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ansi, utf8_to_ansi(c.utf8));
        EXPECT_EQ(c.utf8, ansi_to_utf8(c.ansi));
    }
}

TEST(Conversion, SubstitutesAndStopsAtZero) {
    ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
    EXPECT_EQ("caf?", utf8_to_ansi("caf\xC3\xA9"));          // missing from 1251
    EXPECT_EQ("a?b", utf8_to_ansi("a\xC0" "b"));             // invalid UTF-8 byte, U+FFFD, then '?'
    EXPECT_EQ("ab", utf8_to_ansi(std::string("ab\0cd", 5)));
    EXPECT_EQ("\xD0\x9F", ansi_to_utf8(std::string("\xCF\0\xF0", 3)));
}

TEST(Conversion, TextsBeyondTheWorkAreasAreRefused) {
    ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
    EXPECT_EQ(std::string(1023, 'a'), utf8_to_ansi(std::string(1023, 'a')));
    EXPECT_EQ("", utf8_to_ansi(std::string(1024, 'a')));    // the result needs 1024 bytes
    EXPECT_EQ("", utf8_to_ansi(std::string(1025, 'a')));    // the middle needs 1025 code units
    std::string cyrillic;
    for (int i = 0; i < 600; ++i) cyrillic += "\xCF";
    EXPECT_EQ("", ansi_to_utf8(cyrillic));                  // 1200 bytes of UTF-8
    EXPECT_EQ(std::string(1023, 'b'), ansi_to_utf8(std::string(1023, 'b')));
}

TEST(Conversion, FollowsTheConfiguredAnsiCodePage) {
    ScopedEnv acp("WIN32_ANSI_CODEPAGE", "1252");
    EXPECT_EQ("caf\xE9", utf8_to_ansi("caf\xC3\xA9"));
    EXPECT_EQ("caf\xC3\xA9", ansi_to_utf8("caf\xE9"));
}

}  // namespace
