#include "HexCodec.h"

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One window of at most two characters (fewer when a zero character ends it early), read as a
// base-16 number the way a lenient number parser reads it. False when it does not read.
bool readWindow(const char* window, size_t length, int& value) {
    for (size_t i = 0; i < length; ++i) {
        if (window[i] == '\0') {
            length = i;
            break;
        }
    }
    if (length == 0) return false;
    char first = window[0];
    int firstDigit = digitValue(first);
    if (length == 1) {
        if (firstDigit < 0) return false;
        value = firstDigit;
        return true;
    }
    char second = window[1];
    int secondDigit = digitValue(second);
    if (firstDigit >= 0) {
        if (secondDigit >= 0) {
            value = firstDigit * 16 + secondDigit;
            return true;
        }
        // "0x" announces digits that do not follow.
        if (first == '0' && (second == 'x' || second == 'X')) return false;
        value = firstDigit;
        return true;
    }
    if (secondDigit < 0) return false;
    if (isBlank(first) || first == '+') {
        value = secondDigit;
        return true;
    }
    if (first == '-') {
        value = -secondDigit;
        return true;
    }
    return false;
}

}  // namespace

std::string hexToBytes(const std::string& hex) {
    const size_t n = hex.size();
    std::string bytes(n / 2, '\0');
    for (size_t i = 0; i < n; i += 2) {
        size_t length = n - i < 2 ? n - i : 2;
        int value = 0;
        if (!readWindow(hex.data() + i, length, value))
            throw HexDecodeError("The text is not hexadecimal at position " + std::to_string(i));
        if (i / 2 < bytes.size()) bytes[i / 2] = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
    }
    return bytes;
}

std::string bytesToHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}
