#include "compat/hex.h"

namespace compat {

std::string to_hex(const void* data, size_t size, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

int hex_digit(char c, HexCase accepted) {
    if (c >= '0' && c <= '9') return c - '0';
    if (accepted != HexCase::Upper && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (accepted != HexCase::Lower && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool from_hex(const std::string& text, std::vector<uint8_t>& out, HexCase accepted) {
    out.clear();
    if (text.size() % 2) return false;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_digit(text[i], accepted), lo = hex_digit(text[i + 1], accepted);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

}  // namespace compat
