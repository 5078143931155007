// Conversions through MultiByteToWideChar and WideCharToMultiByte with what they must give,
// shared by the POSIX build (the stand-in) and the Windows build (Windows' own conversions):
// one table for both. CP_ACP stands for code page 1251. Where Windows itself (as Wine 8 gives
// it) answers otherwise than the stand-in, the case holds Windows' answer too; the code that
// uses the conversions accepts either (a substitute or a close equivalent).
#ifndef TESTS_COMPAT_WIN32_CODEPAGE_CASES_H
#define TESTS_COMPAT_WIN32_CODEPAGE_CASES_H

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace codepage_cases {

inline std::u16string to_wide(UINT cp, const std::string& text) {
    int n = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) {
        EXPECT_EQ(n, MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()),
                                         reinterpret_cast<LPWSTR>(&out[0]), n));
    }
    return out;
}

inline std::string to_narrow(UINT cp, const std::u16string& text, BOOL* used = nullptr) {
    int n = WideCharToMultiByte(cp, 0, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()), nullptr,
                                0, nullptr, used);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        EXPECT_EQ(n, WideCharToMultiByte(cp, 0, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()),
                                         &out[0], n, nullptr, used));
    }
    return out;
}

#ifdef _WIN32
template <typename T>
const T& expected(const T& posix, const std::optional<T>& windows) {
    return windows ? *windows : posix;
}
#else
template <typename T>
const T& expected(const T& posix, const std::optional<T>&) {
    return posix;
}
#endif

struct DecodeCase {
    UINT cp;
    std::string in;
    std::u16string out;
    std::optional<std::u16string> windows = std::nullopt;
};

const DecodeCase kDecode[] = {
    {CP_UTF8, "abc", u"abc"},
    {CP_UTF8, "\xD0\x9F\xD1\x80", u"\u041F\u0440"},
    {CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
    {CP_UTF8, "a\xC0\x80z", u"a\uFFFD\uFFFDz"},  // overlong form
    {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD"},  // encoded surrogate
    {CP_UTF8, "a\x80", u"a\uFFFD"},  // lone continuation byte
    {CP_UTF8, "a\xC3", u"a\uFFFD"},  // cut short at the end
    {1251, "\xCF\xF0\xE8", u"\u041F\u0440\u0438"},
    {1251, "\x98", u"\uFFFD", u"\u0098"},  // the one byte 1251 leaves undefined
    {CP_ACP, "\xCF\xF0", u"\u041F\u0440"},  // the ANSI code page is 1251
    {CP_UTF8, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

struct EncodeCase {
    UINT cp;
    std::u16string in;
    std::string out;
    bool substituted;  // only asked of code pages other than UTF-8
    std::optional<std::string> windows = std::nullopt;
    std::optional<bool> windows_substituted = std::nullopt;
};

const EncodeCase kEncode[] = {
    {1251, u"\u041F\u0440", "\xCF\xF0", false},
    {1251, u"caf\u00E9", "caf?", true, "cafe", false},  // 1251 has no e-acute; Windows' best fit
    {CP_ACP, u"\U0001F600x", "?x", true, "??x"},  // a surrogate pair: one character, or two
    {CP_UTF8,
     std::u16string(u"\xD800"
                    u"a"),
     "\xEF\xBF\xBD"
     "a",
     false},  // lone surrogate
    {CP_UTF8, u"\U0001F600", "\xF0\x9F\x98\x80", false},
};

inline void expectTables() {
    for (const auto& c : kDecode) {
        EXPECT_EQ(expected(c.out, c.windows), to_wide(c.cp, c.in)) << "code page " << c.cp << " input " << c.in;
    }
    for (const auto& c : kEncode) {
        bool substituted = expected(c.substituted, c.windows_substituted);
        BOOL used = !substituted;
        EXPECT_EQ(expected(c.out, c.windows), to_narrow(c.cp, c.in, c.cp == CP_UTF8 ? nullptr : &used))
            << "code page " << c.cp;
        if (c.cp != CP_UTF8) {
            EXPECT_EQ(substituted, used != FALSE) << "code page " << c.cp;
        }
    }
}

}  // namespace codepage_cases

#endif
