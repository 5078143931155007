// The table of keys opened before: found only with the same container, spec, blob and PIN;
// bounded, the entry used longest ago leaving first; safe from many threads.
#include "engine.h"
#include "keycache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using gostcsp::SealedKey;
using gostcsp::Secret;

EVP_PKEY* new_key() {
    if (!gostcsp::gost_engine()) return nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2001, nullptr);
    EVP_PKEY* key = nullptr;
    if (!c || EVP_PKEY_keygen_init(c) != 1 || EVP_PKEY_CTX_ctrl_str(c, "paramset", "A") <= 0 ||
        EVP_PKEY_keygen(c, &key) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(c);
    return key;
}

SealedKey blob(unsigned char tag) {
    SealedKey s;
    s.iterations = 200000;
    s.salt.assign(16, tag);
    s.nonce.assign(12, 1);
    s.ciphertext.assign(40, static_cast<unsigned char>(tag + 1));
    return s;
}

// Whether the table hands out exactly this key; the reference it gives is released.
bool finds(const std::string& dir, int index, const SealedKey& s, const char* pin, EVP_PKEY* key) {
    EVP_PKEY* got = gostcsp::cached_key(dir, index, s, Secret(pin));
    EVP_PKEY_free(got);
    return got != nullptr && got == key;
}

// A GOST R 34.10-2001 signature by one key that the other's public key verifies.
bool signs_and_verifies(EVP_PKEY* signer, EVP_PKEY* checker) {
    unsigned char digest[32] = {1, 2, 3};
    unsigned char sig[128];
    size_t n = sizeof sig;
    EVP_PKEY_CTX* s = EVP_PKEY_CTX_new(signer, nullptr);
    EVP_PKEY_CTX* v = EVP_PKEY_CTX_new(checker, nullptr);
    bool ok = s && v && EVP_PKEY_sign_init(s) == 1 && EVP_PKEY_sign(s, sig, &n, digest, sizeof digest) == 1 &&
              EVP_PKEY_verify_init(v) == 1 && EVP_PKEY_verify(v, sig, n, digest, sizeof digest) == 1;
    EVP_PKEY_CTX_free(s);
    EVP_PKEY_CTX_free(v);
    return ok;
}

class KeyCache : public ::testing::Test {
protected:
    void SetUp() override {
        m_key = new_key();
        ASSERT_NE(m_key, nullptr) << "the GOST engine of OpenSSL is missing";
    }
    void TearDown() override { EVP_PKEY_free(m_key); }
    EVP_PKEY* m_key = nullptr;
};

TEST_F(KeyCache, OnlyTheSameContainerSpecBlobAndPin) {
    SealedKey s = blob(7);
    gostcsp::remember_key("/match/a", 0, s, Secret("1234"), m_key);
    EXPECT_TRUE(finds("/match/a", 0, s, "1234", m_key));
    EXPECT_FALSE(finds("/match/a", 0, s, "1235", m_key));
    EXPECT_FALSE(finds("/match/a", 0, s, "", m_key));
    EXPECT_FALSE(finds("/match/a", 1, s, "1234", m_key));
    EXPECT_FALSE(finds("/match/b", 0, s, "1234", m_key));
    SealedKey resealed = s;
    resealed.ciphertext[0] ^= 1;
    EXPECT_FALSE(finds("/match/a", 0, resealed, "1234", m_key));
    SealedKey salted = s;
    salted.salt[3] ^= 1;
    EXPECT_FALSE(finds("/match/a", 0, salted, "1234", m_key));
    // A new blob replaces the entry: the old one no longer opens.
    gostcsp::remember_key("/match/a", 0, resealed, Secret("new"), m_key);
    EXPECT_TRUE(finds("/match/a", 0, resealed, "new", m_key));
    EXPECT_FALSE(finds("/match/a", 0, s, "1234", m_key));
}

// The process-wide table hands every thread a key object of its own, under the same binding.
TEST_F(KeyCache, SharedWithOtherThreadsAsCopiesForTheSameContainerSpecBlobAndPin) {
    SealedKey s = blob(11);
    std::thread([&] { gostcsp::share_key("/shared/a", 0, s, Secret("1234"), m_key); }).join();
    // A copy: another object with the same public key, that signs.
    auto copy_on_new_thread = [&](const char* dir, int index, const SealedKey& b, const char* pin) {
        bool same = false;
        std::thread([&] {
            EVP_PKEY* got = gostcsp::shared_key(dir, index, b, Secret(pin));
            if (!got) return;
            same = got != m_key && EVP_PKEY_eq(got, m_key) == 1 && signs_and_verifies(got, m_key);
            EVP_PKEY_free(got);
        }).join();
        return same;
    };
    EXPECT_TRUE(copy_on_new_thread("/shared/a", 0, s, "1234"));
    EXPECT_FALSE(copy_on_new_thread("/shared/a", 0, s, "1235"));
    EXPECT_FALSE(copy_on_new_thread("/shared/a", 0, s, ""));
    EXPECT_FALSE(copy_on_new_thread("/shared/a", 1, s, "1234"));
    EXPECT_FALSE(copy_on_new_thread("/shared/b", 0, s, "1234"));
    SealedKey resealed = s;
    resealed.ciphertext[0] ^= 1;
    EXPECT_FALSE(copy_on_new_thread("/shared/a", 0, resealed, "1234"));
    SealedKey salted = s;
    salted.salt[3] ^= 1;
    EXPECT_FALSE(copy_on_new_thread("/shared/a", 0, salted, "1234"));
    // A new blob replaces the entry.
    gostcsp::share_key("/shared/a", 0, resealed, Secret("new"), m_key);
    EXPECT_TRUE(copy_on_new_thread("/shared/a", 0, resealed, "new"));
    EXPECT_FALSE(copy_on_new_thread("/shared/a", 0, s, "1234"));
}

TEST_F(KeyCache, BoundedTheOldestUseLeavesFirst) {
    SealedKey s = blob(9);
    auto dir = [](size_t i) { return "/bound/" + std::to_string(i); };
    for (size_t i = 0; i < gostcsp::kKeyCacheEntries; ++i) gostcsp::remember_key(dir(i), 0, s, Secret("p"), m_key);
    EXPECT_TRUE(finds(dir(0), 0, s, "p", m_key));  // now the most recent use
    gostcsp::remember_key(dir(gostcsp::kKeyCacheEntries), 0, s, Secret("p"), m_key);
    EXPECT_TRUE(finds(dir(0), 0, s, "p", m_key));
    EXPECT_FALSE(finds(dir(1), 0, s, "p", m_key));
    EXPECT_TRUE(finds(dir(gostcsp::kKeyCacheEntries), 0, s, "p", m_key));
}

TEST_F(KeyCache, ManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> found(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            SealedKey s = blob(static_cast<unsigned char>(20 + t % 3));
            for (int i = 0; i < 300; ++i) {
                std::string dir = "/threads/" + std::to_string((t * 7 + i) % 90);
                if (i % 3 == 0) gostcsp::remember_key(dir, i % 2, s, Secret("pin"), m_key);
                if (finds(dir, i % 2, s, "pin", m_key)) ++found[t];
                EXPECT_FALSE(finds(dir, i % 2, s, "nip", m_key));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : found) EXPECT_GT(f, 0);
}

}  // namespace
