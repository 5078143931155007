#include "gost94.h"

#include <string.h>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the 256-bit values are read as little-endian words"
#endif

namespace gostcsp {

namespace {

// K1..K8 of each parameter set; K1 substitutes the lowest four bits of the round's word.
const unsigned char kSboxCryptoPro[8][16] = {
    {0xA, 0x4, 0x5, 0x6, 0x8, 0x1, 0x3, 0x7, 0xD, 0xC, 0xE, 0x0, 0x9, 0x2, 0xB, 0xF},
    {0x5, 0xF, 0x4, 0x0, 0x2, 0xD, 0xB, 0x9, 0x1, 0x7, 0x6, 0x3, 0xC, 0xE, 0xA, 0x8},
    {0x7, 0xF, 0xC, 0xE, 0x9, 0x4, 0x1, 0x0, 0x3, 0xB, 0x5, 0x2, 0x6, 0xA, 0x8, 0xD},
    {0x4, 0xA, 0x7, 0xC, 0x0, 0xF, 0x2, 0x8, 0xE, 0x1, 0x6, 0x5, 0xD, 0xB, 0x9, 0x3},
    {0x7, 0x6, 0x4, 0xB, 0x9, 0xC, 0x2, 0xA, 0x1, 0x8, 0x0, 0xE, 0xF, 0xD, 0x3, 0x5},
    {0x7, 0x6, 0x2, 0x4, 0xD, 0x9, 0xF, 0x0, 0xA, 0x1, 0x5, 0xB, 0x8, 0xE, 0xC, 0x3},
    {0xD, 0xE, 0x4, 0x1, 0x7, 0x0, 0x5, 0xA, 0x3, 0xC, 0x8, 0xF, 0x6, 0x2, 0x9, 0xB},
    {0x1, 0x3, 0xA, 0x9, 0x5, 0xB, 0x4, 0xF, 0x8, 0x6, 0x7, 0xE, 0xD, 0x0, 0x2, 0xC},
};

const unsigned char kSboxTest[8][16] = {
    {0x4, 0xA, 0x9, 0x2, 0xD, 0x8, 0x0, 0xE, 0x6, 0xB, 0x1, 0xC, 0x7, 0xF, 0x5, 0x3},
    {0xE, 0xB, 0x4, 0xC, 0x6, 0xD, 0xF, 0xA, 0x2, 0x3, 0x8, 0x1, 0x0, 0x7, 0x5, 0x9},
    {0x5, 0x8, 0x1, 0xD, 0xA, 0x3, 0x4, 0x2, 0xE, 0xF, 0xC, 0x7, 0x6, 0x0, 0x9, 0xB},
    {0x7, 0xD, 0xA, 0x1, 0x0, 0x8, 0x9, 0xF, 0xE, 0x4, 0x6, 0xC, 0xB, 0x2, 0x5, 0x3},
    {0x6, 0xC, 0x7, 0x1, 0x5, 0xF, 0xD, 0x8, 0x4, 0xA, 0x9, 0xE, 0x0, 0x3, 0xB, 0x2},
    {0x4, 0xB, 0xA, 0x0, 0x7, 0x2, 0x1, 0xD, 0x3, 0x6, 0x8, 0x5, 0x9, 0xC, 0xF, 0xE},
    {0xD, 0xB, 0x4, 0x1, 0x3, 0xF, 0x5, 0x9, 0x0, 0xA, 0xE, 0x7, 0x6, 0x8, 0x2, 0xC},
    {0x1, 0xF, 0xD, 0x0, 0x5, 0x7, 0xA, 0x4, 0x9, 0x2, 0x3, 0xE, 0x6, 0xB, 0x8, 0xC},
};

// Table j maps byte j of the round's word through K(2j+1) and K(2j+2), in place, rotated left
// by 11: the round function is the XOR of four look-ups.
struct Tables {
    uint32_t t[4][256];
    explicit Tables(const unsigned char (&s)[8][16]) {
        for (int j = 0; j < 4; ++j) {
            for (uint32_t b = 0; b < 256; ++b) {
                uint32_t v =
                    (static_cast<uint32_t>(s[2 * j][b & 15]) | static_cast<uint32_t>(s[2 * j + 1][b >> 4]) << 4)
                    << (8 * j);
                t[j][b] = v << 11 | v >> 21;
            }
        }
    }
};

const uint32_t (*tables_of(Gost94Params p))[256] {
    static const Tables crypto_pro(kSboxCryptoPro);
    static const Tables test(kSboxTest);
    return p == Gost94Params::Test ? test.t : crypto_pro.t;
}

inline uint32_t round_f(const uint32_t (*t)[256], uint32_t x) {
    return t[0][x & 255] ^ t[1][(x >> 8) & 255] ^ t[2][(x >> 16) & 255] ^ t[3][x >> 24];
}

// The transposition P of the key generation: key word k gathers byte k of each 64-bit quarter.
inline void make_key(const uint64_t w[4], uint32_t key[8]) {
    for (int k = 0; k < 8; ++k) {
        int s = 8 * k;
        key[k] = static_cast<uint32_t>((w[0] >> s) & 255) | static_cast<uint32_t>((w[1] >> s) & 255) << 8 |
                 static_cast<uint32_t>((w[2] >> s) & 255) << 16 | static_cast<uint32_t>((w[3] >> s) & 255) << 24;
    }
}

// A(y4 || y3 || y2 || y1) = (y1 ^ y2) || y4 || y3 || y2.
inline void a_transform(uint64_t y[4]) {
    uint64_t top = y[0] ^ y[1];
    y[0] = y[1];
    y[1] = y[2];
    y[2] = y[3];
    y[3] = top;
}

// The four GOST 28147-89 encryptions of a step, h[i] under key[i], round by round together so
// that their look-ups overlap.
void encrypt4(const uint32_t (*t)[256], const uint32_t key[4][8], const uint64_t h[4], uint64_t out[4]) {
    uint32_t n1[4], n2[4];
    for (int i = 0; i < 4; ++i) {
        n1[i] = static_cast<uint32_t>(h[i]);
        n2[i] = static_cast<uint32_t>(h[i] >> 32);
    }
#define GOST94_ROUNDS(k0, k1)                                            \
    for (int i = 0; i < 4; ++i) n2[i] ^= round_f(t, n1[i] + key[i][k0]); \
    for (int i = 0; i < 4; ++i) n1[i] ^= round_f(t, n2[i] + key[i][k1]);
    for (int r = 0; r < 3; ++r) {
        GOST94_ROUNDS(0, 1)
        GOST94_ROUNDS(2, 3)
        GOST94_ROUNDS(4, 5)
        GOST94_ROUNDS(6, 7)
    }
    GOST94_ROUNDS(7, 6)
    GOST94_ROUNDS(5, 4)
    GOST94_ROUNDS(3, 2)
    GOST94_ROUNDS(1, 0)
#undef GOST94_ROUNDS
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint64_t>(n1[i]) << 32 | n2[i];
}

// psi on the 256-bit value as four 64-bit quarters (y1 lowest): each application shifts the
// 16-bit words down by one and puts y1 ^ y2 ^ y3 ^ y4 ^ y13 ^ y16 on top.
inline void psi1(uint64_t q[4]) {
    uint64_t n = (q[0] ^ q[0] >> 16 ^ q[0] >> 32 ^ q[0] >> 48 ^ q[3] ^ q[3] >> 48) & 0xffff;
    q[0] = q[0] >> 16 | q[1] << 48;
    q[1] = q[1] >> 16 | q[2] << 48;
    q[2] = q[2] >> 16 | q[3] << 48;
    q[3] = q[3] >> 16 | n << 48;
}

// Four applications at once: the four new words y17..y20 are the words of
// (y1..y4) ^ (y2..y5) ^ (y3..y6) ^ (y4..y7) ^ (y13..y16), each XORed with all below it and y16.
inline void psi4(uint64_t q[4]) {
    uint64_t a = q[0] ^ (q[0] >> 16 | q[1] << 48) ^ (q[0] >> 32 | q[1] << 32) ^ (q[0] >> 48 | q[1] << 16) ^ q[3];
    a ^= a << 16;
    a ^= a << 32;
    a ^= (q[3] >> 48) * 0x0001000100010001ULL;
    q[0] = q[1];
    q[1] = q[2];
    q[2] = q[3];
    q[3] = a;
}

// The step function: H = psi^61(H ^ psi(M ^ psi^12(S))), S the four encryptions of H.
void step(const uint32_t (*t)[256], uint64_t h[4], const uint64_t m[4]) {
    // C3 of the key generation; C2 and C4 are zero.
    static const uint64_t kC3[4] = {0xff00ff00ff00ff00ULL, 0x00ff00ff00ff00ffULL, 0xff0000ff00ffff00ULL,
                                    0xff00ffff000000ffULL};
    uint32_t key[4][8];
    uint64_t u[4], v[4], w[4];
    for (int i = 0; i < 4; ++i) {
        u[i] = h[i];
        v[i] = m[i];
        w[i] = u[i] ^ v[i];
    }
    make_key(w, key[0]);
    for (int j = 1; j < 4; ++j) {
        a_transform(u);
        if (j == 2)
            for (int i = 0; i < 4; ++i) u[i] ^= kC3[i];
        a_transform(v);
        a_transform(v);
        for (int i = 0; i < 4; ++i) w[i] = u[i] ^ v[i];
        make_key(w, key[j]);
    }
    uint64_t s[4];
    encrypt4(t, key, h, s);

    for (int r = 0; r < 3; ++r) psi4(s);
    for (int i = 0; i < 4; ++i) s[i] ^= m[i];
    psi1(s);
    for (int i = 0; i < 4; ++i) s[i] ^= h[i];
    for (int r = 0; r < 15; ++r) psi4(s);
    psi1(s);
    for (int i = 0; i < 4; ++i) h[i] = s[i];
}

// sum = sum + m mod 2^256.
inline void add256(uint64_t sum[4], const uint64_t m[4]) {
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
        uint64_t a = sum[i] + m[i];
        unsigned c1 = a < m[i];
        uint64_t b = a + carry;
        unsigned c2 = b < a;
        sum[i] = b;
        carry = c1 | c2;
    }
}

}  // namespace

Gost94::Gost94(Gost94Params params) : m_tables(tables_of(params)) { reset(); }

void Gost94::reset() {
    memset(m_h, 0, sizeof m_h);
    memset(m_sum, 0, sizeof m_sum);
    m_length = 0;
    m_held = 0;
}

void Gost94::update(const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    m_length += length;
    if (m_held) {
        size_t take = 32 - m_held < length ? 32 - m_held : length;
        memcpy(m_block + m_held, p, take);
        m_held += take;
        p += take;
        length -= take;
        if (m_held < 32) return;
        uint64_t m[4];
        memcpy(m, m_block, 32);
        step(m_tables, m_h, m);
        add256(m_sum, m);
        m_held = 0;
    }
    for (; length >= 32; p += 32, length -= 32) {
        uint64_t m[4];
        memcpy(m, p, 32);
        step(m_tables, m_h, m);
        add256(m_sum, m);
    }
    if (length) {
        memcpy(m_block, p, length);
        m_held = length;
    }
}

void Gost94::final(unsigned char out[kSize]) {
    // The last part of the message, filled up with zeros at its high end; the empty message is
    // hashed as one block of zeros.
    if (m_held || m_length == 0) {
        uint64_t m[4] = {0, 0, 0, 0};
        memcpy(m, m_block, m_held);
        step(m_tables, m_h, m);
        add256(m_sum, m);
    }
    // The length in bits, a 256-bit number.
    uint64_t bits[4] = {m_length << 3, m_length >> 61, 0, 0};
    step(m_tables, m_h, bits);
    step(m_tables, m_h, m_sum);
    memcpy(out, m_h, kSize);
    reset();
}

void gost94(const void* data, size_t length, unsigned char out[Gost94::kSize]) {
    Gost94 h;
    h.update(data, length);
    h.final(out);
}

}  // namespace gostcsp
