#include "keycache.h"

#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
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

using Entries = std::unordered_map<std::string, Entry>;

// The entry of this id when it holds the same blob and verifier, marked as used; else null.
Entry* matching(Entries& entries, unsigned long long& clock, const std::string& id, const SealedKey& sealed,
                const unsigned char* v) {
    auto it = entries.find(id);
    if (it == entries.end() || !same_blob(it->second.sealed, sealed) ||
        CRYPTO_memcmp(it->second.verifier, v, kVerifierLen) != 0)
        return nullptr;
    it->second.used = ++clock;
    return &it->second;
}

// Puts the key (the table's reference) into the entry of this id, a new one when there is none,
// the entry used longest ago leaving a full table. The keys it displaces come back in evicted and
// replaced, for the caller to free. Throws only before the table changes.
void put(Entries& entries, unsigned long long& clock, size_t limit, const std::string& id, SealedKey& blob,
         const unsigned char* v, EVP_PKEY* key, EVP_PKEY*& evicted, EVP_PKEY*& replaced) {
    auto it = entries.find(id);
    if (it == entries.end()) {
        it = entries.emplace(id, Entry()).first;
        if (entries.size() > limit) {
            auto oldest = entries.begin();
            for (auto e = entries.begin(); e != entries.end(); ++e)
                if (e != it && (oldest == it || e->second.used < oldest->second.used)) oldest = e;
            evicted = oldest->second.key;
            entries.erase(oldest);
        }
    }
    Entry& e = it->second;
    replaced = e.key;
    e.sealed = std::move(blob);
    memcpy(e.verifier, v, kVerifierLen);
    e.key = key;
    e.used = ++clock;
}

// The process's keyed HMAC context, made once; null when it cannot be made. It is never changed
// afterwards, so threads copy it without a lock.
const EVP_MAC_CTX* keyed(Cache& c) {
    std::call_once(c.once, [&c] {
        unsigned char key[32];
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
        c.mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX* ctx = c.mac ? EVP_MAC_CTX_new(c.mac) : nullptr;
        if (ctx && RAND_bytes(key, sizeof key) == 1 && EVP_MAC_init(ctx, key, sizeof key, params) == 1) c.keyed = ctx;
        else EVP_MAC_CTX_free(ctx);
        OPENSSL_cleanse(key, sizeof key);
    });
    return c.keyed;
}

// Each thread's copy of the keyed context, started again (same key) for every verifier: a copy
// per verifier costs more than the HMAC of a salt and a PIN.
struct ThreadMac {
    EVP_MAC_CTX* ctx = nullptr;
    ~ThreadMac() { EVP_MAC_CTX_free(ctx); }
};

EVP_MAC_CTX* thread_mac(Cache& c) {
    thread_local ThreadMac mine;
    if (!mine.ctx) {
        const EVP_MAC_CTX* k = keyed(c);
        mine.ctx = k ? EVP_MAC_CTX_dup(k) : nullptr;
        return mine.ctx;
    }
    return EVP_MAC_init(mine.ctx, nullptr, 0, nullptr) == 1 ? mine.ctx : nullptr;
}

// HMAC-SHA256(process key, salt || PIN); false when it cannot be computed.
bool verifier_of(Cache& c, const SealedKey& sealed, const Secret& pin, unsigned char out[kVerifierLen]) {
    EVP_MAC_CTX* ctx = thread_mac(c);
    if (!ctx) return false;
    size_t len = 0;
    const std::string& p = pin.str();
    return EVP_MAC_update(ctx, sealed.salt.data(), sealed.salt.size()) == 1 &&
           EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(p.data()), p.size()) == 1 &&
           EVP_MAC_final(ctx, out, &len, kVerifierLen) == 1 && len == kVerifierLen;
}

// The keys of all threads, under one lock held only to look or to store.
struct SharedTable {
    std::mutex lock;
    std::unordered_map<std::string, Entry> entries;
    unsigned long long clock = 0;
    bool closed = false;
};

// Lives to the end of the process; at exit its keys are freed, and nothing is kept afterwards.
SharedTable& shared_table() {
    static SharedTable* t = new SharedTable;
    static struct Closer {
        ~Closer() {
            std::lock_guard<std::mutex> g(shared_table().lock);
            shared_table().closed = true;
            for (auto& e : shared_table().entries) EVP_PKEY_free(e.second.key);
            shared_table().entries.clear();
        }
    } closer;
    return *t;
}

// A key object of its own with the same private and public key: the EC key is copied, nothing of
// the original is shared. Null when the key is of another kind.
EVP_PKEY* copy_of(EVP_PKEY* key) {
    const EC_KEY* ec = static_cast<const EC_KEY*>(EVP_PKEY_get0(key));
    EC_KEY* dup = ec ? EC_KEY_dup(ec) : nullptr;
    EVP_PKEY* out = dup ? EVP_PKEY_new() : nullptr;
    if (!out || EVP_PKEY_assign(out, EVP_PKEY_get_base_id(key), dup) != 1) {
        EC_KEY_free(dup);
        EVP_PKEY_free(out);
        ERR_clear_error();
        return nullptr;
    }
    return out;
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

EVP_PKEY* shared_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin) {
    try {
        unsigned char v[kVerifierLen];
        if (!verifier_of(cache(), sealed, pin, v)) return nullptr;
        std::string id = id_of(dir, index);
        SharedTable& t = shared_table();
        EVP_PKEY* original = nullptr;
        {
            std::lock_guard<std::mutex> g(t.lock);
            Entry* e = matching(t.entries, t.clock, id, sealed, v);
            if (!e) return nullptr;
            original = e->key;
            EVP_PKEY_up_ref(original);
        }
        // The table's copy is only read, by the copies made from it.
        EVP_PKEY* mine = copy_of(original);
        EVP_PKEY_free(original);
        return mine;
    } catch (...) {
        return nullptr;  // no memory: the key is derived again
    }
}

void share_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin, EVP_PKEY* key) {
    if (!key) return;
    EVP_PKEY* kept = nullptr;
    EVP_PKEY* evicted = nullptr;
    EVP_PKEY* replaced = nullptr;
    try {
        unsigned char v[kVerifierLen];
        if (!verifier_of(cache(), sealed, pin, v)) return;
        std::string id = id_of(dir, index);
        SealedKey blob = sealed;
        kept = copy_of(key);
        if (!kept) return;
        SharedTable& t = shared_table();
        std::lock_guard<std::mutex> g(t.lock);
        if (t.closed) {
            EVP_PKEY_free(kept);
            return;
        }
        put(t.entries, t.clock, kSharedKeyEntries, id, blob, v, kept, evicted, replaced);
        kept = nullptr;
    } catch (...) {
        // Not kept: another thread derives the key again.
    }
    EVP_PKEY_free(kept);
    EVP_PKEY_free(evicted);
    EVP_PKEY_free(replaced);
}

namespace {

EVP_PKEY* lookup(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin) {
    unsigned char v[kVerifierLen];
    if (!verifier_of(cache(), sealed, pin, v)) return nullptr;
    Table& t = table();
    Entry* e = matching(t.entries, t.clock, id_of(dir, index), sealed, v);
    if (!e) return nullptr;
    EVP_PKEY_up_ref(e->key);
    return e->key;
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
        put(t.entries, t.clock, kKeyCacheEntries, id, blob, v, key, evicted, replaced);
    } catch (...) {
        EVP_PKEY_free(key);
    }
    EVP_PKEY_free(replaced);
    EVP_PKEY_free(evicted);
}

}  // namespace

}  // namespace gostcsp
