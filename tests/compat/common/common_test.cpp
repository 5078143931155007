// The rules every stand-in shares.
#include "compat/folders.h"
#include "compat/hex.h"
#include "compat/text.h"
#include "compat/win_rules.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "test_support.h"

namespace {

using compat::HexCase;

TEST(WinRules, OutputBufferFollowsTheLengthQuery) {
    const char data[] = "abcd";
    DWORD len = 0;
    EXPECT_TRUE(compat::put_bytes(data, 4, nullptr, &len));  // size query
    EXPECT_EQ(len, 4u);
    char out[8] = {};
    len = 3;
    SetLastError(0);
    EXPECT_FALSE(compat::put_bytes(data, 4, out, &len));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(out[0], 0) << "a short buffer is left alone";
    len = sizeof out;
    EXPECT_TRUE(compat::put_bytes(data, 4, out, &len));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_FALSE(compat::put_bytes(data, 4, out, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(E_INVALIDARG));
}

TEST(Hex, ReadersAcceptOnlyTheirCase) {
    struct Case {
        const char* text;
        HexCase accepted;
        bool ok;
    } cases[] = {
        {"00ff", HexCase::Lower, true},  {"00FF", HexCase::Lower, false}, {"00FF", HexCase::Upper, true},
        {"00ff", HexCase::Upper, false}, {"0aF0", HexCase::Either, true}, {"0g", HexCase::Either, false},
        {"abc", HexCase::Either, false}, {"", HexCase::Lower, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(compat::from_hex(c.text, bytes, c.accepted), c.ok) << c.text;
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(compat::from_hex("00ff7f", bytes, HexCase::Lower));
    EXPECT_EQ(compat::to_hex(bytes.data(), bytes.size()), "00ff7f");
    EXPECT_EQ(compat::to_hex(bytes.data(), bytes.size(), HexCase::Upper), "00FF7F");
}

TEST(Text, Utf8IsCheckedAndConverted) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87", true},
        {"\xF0\x9F\x94\x91", true},
        {"\xC0\x80", false},  // overlong NUL
        {"\xED\xA0\x80", false},  // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xD0", false},  // cut short
    };
    for (const Case& c : cases) EXPECT_EQ(compat::valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(compat::to_utf16("\xD0\x9A\xF0\x9F\x94\x91"), std::u16string(u"\u041A\U0001F511"));
    EXPECT_EQ(compat::from_utf16(CP_UTF8, u"\u041A\U0001F511"), "\xD0\x9A\xF0\x9F\x94\x91");
}

TEST(Folders, HomeIsAnAbsoluteHomeElseThePasswordDatabase) {
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string database = pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
    testing_support::TempDir dir;
    {
        testing_support::ScopedEnv home("HOME", dir.path());
        EXPECT_EQ(compat::home_folder(), dir.path());
    }
    {
        testing_support::ScopedEnv home("HOME", "relative/home");
        EXPECT_EQ(compat::home_folder(), database);
    }
    {
        testing_support::ScopedEnv home = testing_support::ScopedEnv::unset("HOME");
        EXPECT_EQ(compat::home_folder(), database);
    }
}

}  // namespace
