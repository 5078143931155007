// The plug-in's hex codec: any text decodes or raises HexDecodeError, and what it encodes
// decodes back to the same bytes.
#include "HexCodec.h"

#include <stdlib.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        hexToBytes(text);
    } catch (const HexDecodeError&) {}
    std::string hex = bytesToHex(text);
    if (hex.size() != 2 * text.size() || hexToBytes(hex) != text) abort();
    return 0;
}
