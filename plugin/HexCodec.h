// Bytes across the script boundary: pages pass data and signatures as hexadecimal text.
#ifndef TOVU_HEX_CODEC_H
#define TOVU_HEX_CODEC_H

#include <stdexcept>
#include <string>

// Raised by hexToBytes for text that does not decode.
class HexDecodeError : public std::runtime_error {
public:
    explicit HexDecodeError(const std::string& what) : std::runtime_error(what) {}
};

// Reads the text two characters at a time, each pair as one base-16 number, and keeps its low
// 8 bits. The reading is lenient: a pair may also be a blank or a sign followed by a digit, or a
// digit followed by a character that is not one. An odd last character must read as a digit and
// is then dropped. Raises HexDecodeError, with nothing decoded, when any pair does not read.
std::string hexToBytes(const std::string& hex);

// Two upper-case hexadecimal digits per byte, high half first.
std::string bytesToHex(const std::string& bytes);

#endif
