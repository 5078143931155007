#include <windows.h>

#include <gtest/gtest.h>

#include "codepage_cases.h"
#include "test_support.h"

#include <string>
#include <thread>

using testing_support::ScopedEnv;

namespace {

using codepage_cases::to_narrow;
using codepage_cases::to_wide;

TEST(CodePage, DecodesEncodesAndSubstitutes) {
    ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
    codepage_cases::expectTables();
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
    // An ANSI code page in which ASCII is not itself (EBCDIC) still converts ASCII text.
    ScopedEnv ebcdic("WIN32_ANSI_CODEPAGE", "1026");
    EXPECT_EQ("\x81\x82\x83", to_narrow(CP_ACP, u"abc"));
    EXPECT_EQ(u"abc", to_wide(CP_ACP, "\x81\x82\x83"));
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
    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(1251, 0, u"abc", 3, narrow, 2, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(4, WideCharToMultiByte(1251, 0, u"abc", -1, nullptr, 0, nullptr, nullptr));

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
