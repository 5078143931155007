// The hexadecimal codec between page text and bytes, as tables of cases.
#include "HexCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
    const char* name;
    std::string text;
    bool decodes;
    std::string bytes;
};

const DecodeCase kDecodeCases[] = {
    {"empty text", "", true, ""},
    {"two bytes", "3082", true, "\x30\x82"},
    {"mixed case", "aB", true, "\xAB"},
    {"upper case", "AB", true, "\xAB"},
    {"one digit alone is dropped", "0", true, ""},
    {"odd last digit is dropped", "ABC", true, "\xAB"},
    {"odd last character must still read", "ABZ", false, ""},
    {"blank then digit", " A", true, "\x0A"},
    {"tab then digit", "\tA", true, "\x0A"},
    {"plus then digit", "+A", true, "\x0A"},
    {"digit then blank", "A ", true, "\x0A"},
    {"minus one wraps", "-1", true, "\xFF"},
    {"minus F wraps", "-F", true, "\xF1"},
    {"minus zero", "-0", true, std::string(1, '\0')},
    {"digit then letter", "1G", true, "\x01"},
    {"letter then digit", "G1", false, ""},
    {"0x prefix without digit", "0x", false, ""},
    {"0X prefix without digit", "0X", false, ""},
    {"two blanks", "  ", false, ""},
    {"minus then blank", "- ", false, ""},
    {"plus as odd last character", "AB+", false, ""},
    {"zero character ends the window", std::string("A\0", 2), true, "\x0A"},
    {"zero character first", std::string("\0A", 2), false, ""},
    {"a bad pair in the middle fails the whole text", "00zz00", false, ""},
    {"every byte keeps its position", "00FF7f80", true, std::string("\x00\xFF\x7F\x80", 4)},
};

TEST(HexToBytes, ReadsEachWindowByTheLenientRule) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        if (c.decodes) {
            EXPECT_EQ(c.bytes, hexToBytes(c.text));
        } else {
            EXPECT_THROW(hexToBytes(c.text), HexDecodeError);
        }
    }
}

TEST(BytesToHex, WritesTwoUpperCaseDigitsPerByte) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {std::string(1, '\0'), "00"},
        {"\xAB\x01", "AB01"},
        {std::string("\x00\x7F\x80\xFF", 4), "007F80FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, bytesToHex(c.bytes));
}

TEST(HexCodec, EveryByteValueRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string text = bytesToHex(all);
    ASSERT_EQ(512u, text.size());
    EXPECT_EQ(all, hexToBytes(text));
}

}  // namespace
