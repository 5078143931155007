// Our GOST R 34.11-94 against the standard's examples and against the engine's digest, which it
// replaces and must match byte for byte.
#include "engine.h"
#include "gost94.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

using gostcsp::Gost94;
using gostcsp::Gost94Params;
using Bytes = std::vector<unsigned char>;

std::string hex(const unsigned char* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

std::string ours(const std::string& text, Gost94Params params) {
    Gost94 h(params);
    h.update(text.data(), text.size());
    unsigned char out[Gost94::kSize];
    h.final(out);
    return hex(out, sizeof out);
}

// The engine's digest as a running context, so that the digest of every prefix can be read.
class EngineHash {
public:
    EngineHash() : m_ctx(EVP_MD_CTX_new()) {
        if (!gostcsp::gost94_digest() || EVP_DigestInit_ex(m_ctx, gostcsp::gost94_digest(), nullptr) != 1) abort();
    }
    ~EngineHash() { EVP_MD_CTX_free(m_ctx); }
    void update(const unsigned char* p, size_t n) { EVP_DigestUpdate(m_ctx, p, n); }
    // The digest so far; the running context goes on.
    std::string peek() const {
        EVP_MD_CTX* copy = EVP_MD_CTX_new();
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_MD_CTX_copy_ex(copy, m_ctx);
        EVP_DigestFinal_ex(copy, out, &n);
        EVP_MD_CTX_free(copy);
        return hex(out, n);
    }

private:
    EVP_MD_CTX* m_ctx;
};

std::string peek(const Gost94& running) {
    Gost94 copy = running;
    unsigned char out[Gost94::kSize];
    copy.final(out);
    return hex(out, sizeof out);
}

Bytes random_bytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

struct Example {
    Gost94Params params;
    const char* text;
    const char* digest;
};

TEST(Gost94, PublishedExamples) {
    // The two examples of the standard (test parameters) and the CryptoPro parameters' digests of
    // the usual texts; the empty message as the engine hashes it.
    const Example kExamples[] = {
        {Gost94Params::Test, "This is message, length=32 bytes",
         "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
        {Gost94Params::Test, "Suppose the original message has length = 50 bytes",
         "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
        {Gost94Params::CryptoPro, "This is message, length=32 bytes",
         "2cefc2f7b7bdc514e18ea57fa74ff357e7fa17d652c75f69cb1be7893ede48eb"},
        {Gost94Params::CryptoPro, "Suppose the original message has length = 50 bytes",
         "c3730c5cbccacf915ac292676f21e8bd4ef75331d9405e5f1a61dc3130a65011"},
        {Gost94Params::CryptoPro, "a", "e74c52dd282183bf37af0079c9f78055715a103f17e3133ceff1aacf2f403011"},
        {Gost94Params::CryptoPro, "abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
        {Gost94Params::CryptoPro, "message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
        {Gost94Params::CryptoPro, "The quick brown fox jumps over the lazy dog",
         "9004294a361a508c586fe53d1f1b02746765e71b765472786e4770d565830a76"},
        {Gost94Params::CryptoPro, "", "3f25bc1fbbce27ca10fb1958f319473ae7e17482c3b53ecf47a7e2de8aabe4c8"},
    };
    for (const Example& e : kExamples) EXPECT_EQ(ours(e.text, e.params), e.digest) << '"' << e.text << '"';
    EXPECT_EQ(ours(std::string(128, 'U'), Gost94Params::CryptoPro),
              "1c4ac7614691bbf427fa2316216be8f10d92edfd37cd1027514c1008f649c4e8");
}

// Every length from 0 to 100 000 that touches a block boundary (32k - 1, 32k, 32k + 1), read
// from running hashes of one random message.
TEST(Gost94, SameAsEngineAtEveryBlockBoundary) {
    std::mt19937 rng(94);
    const size_t kMax = 100000;
    Bytes data = random_bytes(rng, kMax + 1);
    EngineHash engine;
    Gost94 running;
    EXPECT_EQ(peek(running), engine.peek()) << "length 0";
    size_t done = 0;
    int failures = 0;
    for (size_t k = 1; done < kMax && failures < 5; ++k) {
        for (size_t length : {32 * k - 1, 32 * k, 32 * k + 1}) {
            if (length > kMax) break;
            engine.update(data.data() + done, length - done);
            running.update(data.data() + done, length - done);
            done = length;
            std::string want = engine.peek();
            if (peek(running) != want) {
                ADD_FAILURE() << "length " << length;
                ++failures;
            }
        }
    }
}

// Random lengths up to 100 000, fed in random pieces, against the engine's one-shot digest.
TEST(Gost94, SameAsEngineForRandomLengthsAndPieces) {
    std::mt19937 rng(3411);
    for (int round = 0; round < 150; ++round) {
        size_t length = rng() % 100001;
        Bytes data = random_bytes(rng, length);
        EngineHash engine;
        engine.update(data.data(), data.size());
        Gost94 h;
        for (size_t at = 0; at < length;) {
            size_t piece = std::min<size_t>(length - at, rng() % 3 == 0 ? rng() % 40 : rng() % 5000);
            h.update(data.data() + at, piece);
            at += piece;
        }
        ASSERT_EQ(peek(h), engine.peek()) << "length " << length;
    }
}

TEST(Gost94, FinalStartsOver) {
    Gost94 h;
    unsigned char first[Gost94::kSize], second[Gost94::kSize];
    h.update("abc", 3);
    h.final(first);
    h.update("abc", 3);
    h.final(second);
    EXPECT_EQ(hex(first, 32), hex(second, 32));
}

}  // namespace
