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

// The process-wide part: HMAC-SHA256 under the process's random key, made once; each verifier
// works on a copy.
struct Cache {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* keyed = nullptr;
    std::once_flag once;
};

// Lives to the end of the process, like the handle tables.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

// The opened keys, one table per thread: a key object is never used by two threads at once
// (OpenSSL's engine keys are not made for that), and a thread needs no lock to look.
struct Table {
    std::unordered_map<std::string, Entry> entries;
    unsigned long long clock = 0;
    ~Table() {
        for (auto& e : entries) EVP_PKEY_free(e.second.key);
    }
};

Table& table() {
    thread_local Table t;
    return t;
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
    unsigned char v[kVerifierLen];
    if (!verifier_of(cache(), sealed, pin, v)) return nullptr;
    Table& t = table();
    auto it = t.entries.find(id_of(dir, index));
    if (it == t.entries.end() || !same_blob(it->second.sealed, sealed) ||
        CRYPTO_memcmp(it->second.verifier, v, kVerifierLen) != 0)
        return nullptr;
    it->second.used = ++t.clock;
    EVP_PKEY_up_ref(it->second.key);
    return it->second.key;
}

void keep(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin, EVP_PKEY* key) {
    if (!key) return;
    unsigned char v[kVerifierLen];
    if (!verifier_of(cache(), sealed, pin, v)) return;
    // Everything that may run out of memory comes before the table changes.
    Table& t = table();
    std::string id = id_of(dir, index);
    SealedKey blob = sealed;
    EVP_PKEY* replaced = nullptr;
    EVP_PKEY* evicted = nullptr;
    EVP_PKEY_up_ref(key);
    try {
        auto it = t.entries.find(id);
        if (it == t.entries.end()) {
            if (t.entries.size() >= kKeyCacheEntries) {
                auto oldest = t.entries.begin();
                for (auto e = t.entries.begin(); e != t.entries.end(); ++e)
                    if (e->second.used < oldest->second.used) oldest = e;
                evicted = oldest->second.key;
                t.entries.erase(oldest);
            }
            it = t.entries.emplace(id, Entry()).first;
        }
        Entry& e = it->second;
        replaced = e.key;
        e.sealed = std::move(blob);
        memcpy(e.verifier, v, kVerifierLen);
        e.key = key;
        e.used = ++t.clock;
    } catch (...) {
        EVP_PKEY_free(key);
    }
    EVP_PKEY_free(replaced);
    EVP_PKEY_free(evicted);
}

}  // namespace

}  // namespace gostcsp
