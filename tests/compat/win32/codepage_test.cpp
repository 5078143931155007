#include <windows.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <string>
#include <thread>

using testing_support::ScopedEnv;

namespace {

std::u16string to_wide(UINT cp, const std::string& text) {
    int n = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) {
        EXPECT_EQ(n, MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), &out[0], n));
    }
    return out;
}

std::string to_narrow(UINT cp, const std::u16string& text, BOOL* used = nullptr) {
    int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, used);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        EXPECT_EQ(n, WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, used));
    }
    return out;
}

struct DecodeCase {
    UINT cp;
    std::string in;
    std::u16string out;
};

TEST(CodePage, DecodesAndSubstitutesInvalidBytes) {
    ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
    const DecodeCase cases[] = {
        {CP_UTF8, "abc", u"abc"},
        {CP_UTF8, "\xD0\x9F\xD1\x80", u"\u041F\u0440"},
        {CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
        {CP_UTF8, "a\xC0\x80z", u"a\uFFFD\uFFFDz"},     // overlong form
        {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {CP_UTF8, "a\x80", u"a\uFFFD"},                 // lone continuation byte
        {CP_UTF8, "a\xC3", u"a\uFFFD"},                 // cut short at the end
        {1251, "\xCF\xF0\xE8", u"\u041F\u0440\u0438"},
        {1251, "\x98", u"\uFFFD"},                      // the one byte 1251 leaves undefined
        {CP_ACP, "\xCF\xF0", u"\u041F\u0440"},          // the ANSI code page is 1251 by default
        {CP_UTF8, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, to_wide(c.cp, c.in)) << "code page " << c.cp << " input " << c.in;
}

TEST(CodePage, EncodesWithTheDefaultCharacter) {
    ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
    BOOL used = TRUE;
    EXPECT_EQ("\xCF\xF0", to_narrow(1251, u"\u041F\u0440", &used));
    EXPECT_FALSE(used);
    EXPECT_EQ("caf?", to_narrow(1251, u"caf\u00E9", &used));  // 1251 has no e-acute
    EXPECT_TRUE(used);
    EXPECT_EQ("?x", to_narrow(CP_ACP, u"\U0001F600x"));      // a surrogate pair is one character
    EXPECT_EQ("\xEF\xBF\xBD" "a", to_narrow(CP_UTF8, std::u16string(u"\xD800" u"a")));  // lone surrogate
    EXPECT_EQ("\xF0\x9F\x98\x80", to_narrow(CP_UTF8, u"\U0001F600"));
}

TEST(CodePage, AnsiCodePageFollowsTheSetting) {
    {
        ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
        EXPECT_EQ(1251u, GetACP());
    }
    ScopedEnv acp("WIN32_ANSI_CODEPAGE", "1252");
    EXPECT_EQ(1252u, GetACP());
    EXPECT_EQ(u"caf\u00E9", to_wide(CP_ACP, "caf\xE9"));
    ScopedEnv bad("WIN32_ANSI_CODEPAGE", "cp1252");
    EXPECT_EQ(1251u, GetACP());
}

TEST(CodePage, LengthRulesAndBadArguments) {
    WCHAR small[2];
    SetLastError(0);
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0));  // -1 counts the terminator

    char narrow[2];
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"\u041F", 1, narrow, 1, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());

    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 1, "abc", 3, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FLAGS), GetLastError());
    EXPECT_EQ(0, MultiByteToWideChar(54321, 0, "abc", 3, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    BOOL used;
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, "?", &used));  // no default for UTF-8
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(CodePage, LongTextsConvertWhole) {
    std::string cyrillic;
    for (int i = 0; i < 3000; ++i) cyrillic += "\xD0\x96";
    std::u16string wide = to_wide(CP_UTF8, cyrillic);
    ASSERT_EQ(3000u, wide.size());
    EXPECT_EQ(std::string(3000, '\xC6'), to_narrow(1251, wide));
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(1234);
    DWORD seen = 0;
    std::thread([&] {
        seen = GetLastError();
        SetLastError(99);
    }).join();
    EXPECT_EQ(0u, seen);
    EXPECT_EQ(1234u, GetLastError());
}

}  // namespace
