// Fuzz target: our GOST R 34.11-94 and the engine's digest give the same value for any input,
// fed in pieces whose sizes the first byte chooses (0: one piece).
#include "engine.h"
#include "gost94.h"

#include <openssl/evp.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t piece = size ? data[0] : 0;
    if (size) {
        ++data;
        --size;
    }
    unsigned char theirs[EVP_MAX_MD_SIZE], ours[gostcsp::Gost94::kSize];
    unsigned n = 0;
    if (EVP_Digest(data, size, theirs, &n, gostcsp::gost94_digest(), nullptr) != 1 || n != sizeof ours) abort();
    gostcsp::Gost94 h;
    if (piece == 0) piece = size ? size : 1;
    for (size_t at = 0; at < size; at += piece) h.update(data + at, size - at < piece ? size - at : piece);
    h.final(ours);
    if (memcmp(ours, theirs, sizeof ours) != 0) abort();
    return 0;
}
