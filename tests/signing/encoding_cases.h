// Inputs and results of the UTF-8 test and the code-page conversions, shared by the POSIX build
// (against the stand-in) and the Windows build (against Windows' own conversions): the same
// table must hold for both. The conversions assume the ANSI code page 1251. Where Windows
// itself (as Wine 8 gives it) answers otherwise, the case holds Windows' answer too.
#ifndef TESTS_SIGNING_ENCODING_CASES_H
#define TESTS_SIGNING_ENCODING_CASES_H

#include <optional>
#include <string>

namespace encoding_cases {

struct Utf8Case {
    const char* text;
    bool expected;
};

const Utf8Case kUtf8[] = {
    {"", true},
    {"\t\n\r", true},
    {" ~azAZ09\\", true},
    {"\xC3\xA9", true},
    {"\xD0\x9F\xD1\x80", true},
    {"\xE0\xA0\x80", true},  // U+0800, the first three-byte form
    {"\xED\x9F\xBF", true},  // U+D7FF, just below the surrogates
    {"\xEE\x80\x80\xEF\xBF\xBF", true},
    {"\xF0\x90\x80\x80", true},  // U+10000
    {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
    {"\x01", false},
    {"\x08", false},
    {"\x0B", false},
    {"\x0C", false},
    {"\x0E", false},
    {"\x1F", false},
    {"\x7F", false},
    {"ok\x7F", false},  // one bad byte fails the whole text
    {"\x80", false},  // lone continuation byte
    {"\xBF", false},
    {"\xC0\x80", false},  // overlong two-byte forms
    {"\xC1\xBF", false},
    {"\xE0\x9F\xBF", false},  // overlong three-byte form
    {"\xED\xA0\x80", false},  // a surrogate
    {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
    {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
    {"\xF5\x80\x80\x80", false},
    {"\xFF", false},
    {"\xC3", false},  // ends inside a sequence
    {"\xE1\x80", false},
    {"\xF1\x80\x80", false},
    {"\xC3\x28", false},  // second byte out of range
    {"\xCF\xF0\xE8", false},  // 1251 text usually fails...
    {"\xD0\xAB", true},  // ...but may happen to form valid UTF-8
};

// utf8_to_ansi of the first gives the second, ansi_to_utf8 of the second gives the first.
struct RoundTrip {
    std::string utf8, ansi;
};

const RoundTrip kRoundTrips[] = {
    {"\xD0\x9F\xD1\x80", "\xCF\xF0"},
    {"REGISTRY\\\\\xD0\x9F\xD1\x80", "REGISTRY\\\\\xCF\xF0"},
    {"plain ASCII ~!", "plain ASCII ~!"},
    {"", ""},
};

// One direction only: substitutions, a zero byte, the limits of the work areas.
struct OneWay {
    bool from_utf8;  // utf8_to_ansi, else ansi_to_utf8
    std::string in, out;
    std::optional<std::string> windows = std::nullopt;

    const std::string& expected() const {
#ifdef _WIN32
        if (windows) return *windows;
#endif
        return out;
    }
};

inline std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

const OneWay kOneWay[] = {
    {true, "caf\xC3\xA9", "caf?", "cafe"},  // missing from 1251; Windows' best fit
    {true,
     "a\xC0"
     "b",
     "a?b"},  // invalid UTF-8 byte, U+FFFD, then '?'
    {true, std::string("ab\0cd", 5), "ab"},
    {false, std::string("\xCF\0\xF0", 3), "\xD0\x9F"},
    {true, std::string(1023, 'a'), std::string(1023, 'a')},
    {true, std::string(1024, 'a'), ""},  // the result needs 1024 bytes
    {true, std::string(1025, 'a'), ""},  // the middle needs 1025 code units
    {false, repeat("\xCF", 600), ""},  // 1200 bytes of UTF-8
    {false, std::string(1023, 'b'), std::string(1023, 'b')},
};

}  // namespace encoding_cases

#endif
