// GOST R 34.11-94 of our own, for CALG_GR3411 hashing and the digests of signed messages: the
// standard's step function with each pair of S-boxes and the 11-bit rotation folded into one
// table of 256 words, and the four encryptions of a step run side by side, several times the
// speed of the engine's digest. It gives the engine's digests, also for the empty message, where
// the engine hashes one block of zeros before the length and the checksum.
#ifndef COMPAT_CRYPT_GOST94_H
#define COMPAT_CRYPT_GOST94_H

#include <stddef.h>
#include <stdint.h>

namespace gostcsp {

// The S-boxes of the step's GOST 28147-89 encryptions.
enum class Gost94Params {
    CryptoPro,  // 1.2.643.2.2.30.1, the one signed messages and the engine use
    Test,  // 1.2.643.2.2.30.0, the standard's own examples
};

class Gost94 {
public:
    static const size_t kSize = 32;

    explicit Gost94(Gost94Params params = Gost94Params::CryptoPro);
    void update(const void* data, size_t length);
    // The digest (byte 0 the lowest byte of the standard's 256-bit value, as the engine gives
    // it); the object starts over afterwards.
    void final(unsigned char out[kSize]);
    void reset();

private:
    const uint32_t (*m_tables)[256];
    uint64_t m_h[4];
    uint64_t m_sum[4];
    uint64_t m_length;  // bytes
    unsigned char m_block[32];
    size_t m_held;
};

// The digest of one piece of data with the CryptoPro parameters.
void gost94(const void* data, size_t length, unsigned char out[Gost94::kSize]);

}  // namespace gostcsp

#endif
