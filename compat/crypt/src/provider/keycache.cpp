#include "keycache.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <string.h>

#include <mutex>
#include <unordered_map>
#include <vector>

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
    bool keyed = false;
    unsigned char hmac_key[32];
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

// HMAC-SHA256(process key, salt || PIN); false when no random key can be had.
bool verifier_of(Cache& c, const SealedKey& sealed, const Secret& pin, unsigned char out[kVerifierLen]) {
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.keyed) {
            if (RAND_bytes(c.hmac_key, sizeof c.hmac_key) != 1) return false;
            c.keyed = true;
        }
    }
    std::string text(sealed.salt.begin(), sealed.salt.end());
    text += pin.str();
    unsigned len = 0;
    bool ok = HMAC(EVP_sha256(), c.hmac_key, sizeof c.hmac_key, reinterpret_cast<const unsigned char*>(text.data()),
                   text.size(), out, &len) != nullptr &&
              len == kVerifierLen;
    OPENSSL_cleanse(&text[0], text.size());
    return ok;
}

}  // namespace

EVP_PKEY* cached_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin) {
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

void remember_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin, EVP_PKEY* key) {
    if (!key) return;
    Cache& c = cache();
    unsigned char v[kVerifierLen];
    if (!verifier_of(c, sealed, pin, v)) return;
    std::string id = id_of(dir, index);
    EVP_PKEY* dropped = nullptr;
    EVP_PKEY* evicted = nullptr;
    EVP_PKEY_up_ref(key);
    {
        std::lock_guard<std::mutex> g(c.lock);
        auto it = c.entries.find(id);
        if (it == c.entries.end() && c.entries.size() >= kKeyCacheEntries) {
            auto oldest = c.entries.begin();
            for (auto e = c.entries.begin(); e != c.entries.end(); ++e)
                if (e->second.used < oldest->second.used) oldest = e;
            evicted = oldest->second.key;
            c.entries.erase(oldest);
        }
        Entry& e = c.entries[id];
        dropped = e.key;
        e.sealed = sealed;
        memcpy(e.verifier, v, kVerifierLen);
        e.key = key;
        e.used = ++c.clock;
    }
    EVP_PKEY_free(dropped);
    EVP_PKEY_free(evicted);
}

void forget_keys(const std::string& dir) {
    Cache& c = cache();
    std::vector<EVP_PKEY*> gone;
    {
        std::lock_guard<std::mutex> g(c.lock);
        for (int i = 0; i < 2; ++i) {
            auto it = c.entries.find(id_of(dir, i));
            if (it == c.entries.end()) continue;
            gone.push_back(it->second.key);
            c.entries.erase(it);
        }
    }
    for (EVP_PKEY* k : gone) EVP_PKEY_free(k);
}

}  // namespace gostcsp
