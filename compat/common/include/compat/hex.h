// Hexadecimal text of bytes, as the stand-ins write it in files and names.
#ifndef COMPAT_COMMON_HEX_H
#define COMPAT_COMMON_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace compat {

enum class HexCase { Lower, Upper, Either };

// Two digits a byte, in the given case (Lower or Upper).
std::string to_hex(const void* data, size_t size, HexCase letters = HexCase::Lower);

// The value of one digit whose letters are in the accepted case, else -1. A reader that takes
// one case only keeps every value to one spelling.
int hex_digit(char c, HexCase accepted = HexCase::Either);

// Pairs of digits to bytes; false for an odd length or any other character.
bool from_hex(const std::string& text, std::vector<uint8_t>& out, HexCase accepted = HexCase::Either);

}  // namespace compat

#endif
