#include "keycache.h"

#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <string.h>

#include <mutex>
#include <unordered_map>

namespace gostcsp {

namespace {

const size_t kVerifierLen = 32;

struct Entry {
    SealedKey sealed;
    unsigned char verifier[kVerifierLen];
    EVP_PKEY* key = nullptr;
    unsigned long long used = 0;
};

struct Cache {
    std::mutex lock;
    // HMAC-SHA256 under the process's random key, made once; each verifier works on a copy.
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;
    std::once_flag once;
    std::unordered_map<std::string, Entry> entries;
    unsigned long long clock = 0;
};

// Lives to the end of the process, like the handle tables: keys are never freed behind the engine.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

std::string id_of(const std::string& dir, int index) { return dir + '\n' + static_cast<char>('0' + index); }

bool same_blob(const SealedKey& a, const SealedKey& b) {
    return a.iterations == b.iterations && a.salt == b.salt && a.nonce == b.nonce && a.ciphertext == b.ciphertext;
}

// A copy of the keyed HMAC context, or null when none can be made.
EVP_MAC_CTX* keyed_copy(Cache& c) {
    std::call_once(c.once, [&c] {
        unsigned char key[32];
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        c.mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* ctx = c.mac ? EVP_MAC_CTX_new(c.mac) : nullptr;
        if (ctx && RAND_bytes(key, sizeof key) == 1 && EVP_MAC_init(ctx, key, sizeof key, params) == 1)
            c.keyed = ctx;
        else
            EVP_MAC_CTX_free(ctx);
        OPENSSL_cleanse(key, sizeof key);
    });
    // The prepared context is never changed after it is made: copies need no lock.
    return c.keyed ? EVP_MAC_CTX_dup(c.keyed) : nullptr;
}

// HMAC-SHA256(process key, salt || PIN); false when it cannot be computed.
bool verifier_of(Cache& c, const SealedKey& sealed, const Secret& pin, unsigned char out[kVerifierLen]) {
    EVP_MAC_CTX* ctx = keyed_copy(c);
    if (!ctx) return false;
    size_t len = 0;
    const std::string& p = pin.str();
    bool ok = EVP_MAC_update(ctx, sealed.salt.data(), sealed.salt.size()) == 1 &&
              EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(p.data()), p.size()) == 1 &&
              EVP_MAC_final(ctx, out, &len, kVerifierLen) == 1 && len == kVerifierLen;
    EVP_MAC_CTX_free(ctx);
    return ok;
}

EVP_PKEY* lookup(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin);
void keep(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin, EVP_PKEY* key);

}  // namespace

EVP_PKEY* cached_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin) {
    try {
        return lookup(dir, index, sealed, pin);
    } catch (...) {
        return nullptr;  // no memory: the key is derived as without the table
    }
}

void remember_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin, EVP_PKEY* key) {
    try {
        keep(dir, index, sealed, pin, key);
    } catch (...) {
        // Not kept: the next use derives the key again.
    }
}

namespace {

EVP_PKEY* lookup(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin) {
    Cache& c = cache();
    unsigned char v[kVerifierLen];
    if (!verifier_of(c, sealed, pin, v)) return nullptr;
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.entries.find(id_of(dir, index));
    if (it == c.entries.end() || !same_blob(it->second.sealed, sealed) ||
        CRYPTO_memcmp(it->second.verifier, v, kVerifierLen) != 0)
        return nullptr;
    it->second.used = ++c.clock;
    EVP_PKEY_up_ref(it->second.key);
    return it->second.key;
}

void keep(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin, EVP_PKEY* key) {
    if (!key) return;
    Cache& c = cache();
    unsigned char v[kVerifierLen];
    if (!verifier_of(c, sealed, pin, v)) return;
    // Everything that may run out of memory comes before the table changes.
    std::string id = id_of(dir, index);
    SealedKey blob = sealed;
    EVP_PKEY* replaced = nullptr;
    EVP_PKEY* evicted = nullptr;
    EVP_PKEY_up_ref(key);
    try {
        std::lock_guard<std::mutex> g(c.lock);
        auto it = c.entries.find(id);
        if (it == c.entries.end()) {
            if (c.entries.size() >= kKeyCacheEntries) {
                auto oldest = c.entries.begin();
                for (auto e = c.entries.begin(); e != c.entries.end(); ++e)
                    if (e->second.used < oldest->second.used) oldest = e;
                evicted = oldest->second.key;
                c.entries.erase(oldest);
            }
            it = c.entries.emplace(id, Entry()).first;
        }
        Entry& e = it->second;
        replaced = e.key;
        e.sealed = std::move(blob);
        memcpy(e.verifier, v, kVerifierLen);
        e.key = key;
        e.used = ++c.clock;
    } catch (...) {
        EVP_PKEY_free(key);
    }
    EVP_PKEY_free(replaced);
    EVP_PKEY_free(evicted);
}

}  // namespace

}  // namespace gostcsp
