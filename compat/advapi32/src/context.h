// Provider contexts, key and hash handles.
#ifndef COMPAT_CRYPT_PROVIDER_CONTEXT_H
#define COMPAT_CRYPT_PROVIDER_CONTEXT_H

#include "store.h"

#include "compat/win_rules.h"
#include "gost94.h"

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace gostcsp {

// One CryptAcquireContextA: a container read into memory (or none for CRYPT_VERIFYCONTEXT),
// the PINs recorded for it and the keys they opened. Its own lock only: contexts of other
// threads never wait on it.
class Context {
public:
    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool verify_only = false;
    bool silent = false;
    Location loc;
    std::string dir;
    ContainerData data;

    // The private key of that key spec, the PIN checked at its first use. 0 or a Windows code.
    DWORD private_key(DWORD key_spec, EVP_PKEY** out);
    void record_pin(DWORD key_spec, const char* pin, size_t len);

    // The enumeration of container names (PP_ENUMCONTAINERS).
    std::mutex enum_lock;
    std::vector<Location> enum_names;
    size_t enum_next = 0;
    bool enum_started = false;
    bool enum_fresh = false;  // taken by a size query, not yet read from

private:
    std::mutex m_lock;
    Secret m_pins[2];
    bool m_pin_set[2] = {false, false};
    EVP_PKEY* m_opened[2] = {nullptr, nullptr};
};

struct Key {
    std::shared_ptr<Context> ctx;
    DWORD spec = 0;
};

struct Hash {
    std::shared_ptr<Context> ctx;
    std::mutex lock;
    Gost94 md;
    bool final = false;
    unsigned char value[Gost94::kSize] = {0};
};

// Handles are numbers looked up in a table, so a stale or made-up handle gives a code, never
// a wild pointer. All tables draw from one counter: no two live handles are equal.
ULONG_PTR next_handle();

template <class T>
class HandleTable {
public:
    ULONG_PTR add(std::shared_ptr<T> obj) {
        ULONG_PTR h = next_handle();
        std::lock_guard<std::mutex> g(m_mutex);
        m_map[h] = std::move(obj);
        return h;
    }
    std::shared_ptr<T> get(ULONG_PTR h) {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_map.find(h);
        return it == m_map.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> remove(ULONG_PTR h) {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = m_map.find(h);
        if (it == m_map.end()) return nullptr;
        std::shared_ptr<T> obj = std::move(it->second);
        m_map.erase(it);
        return obj;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<ULONG_PTR, std::shared_ptr<T>> m_map;
};

// Live for the whole process: handles still open at exit are not torn down behind the engine.
HandleTable<Context>& contexts();
HandleTable<Key>& keys();
HandleTable<Hash>& hashes();

using compat::fail;
using compat::put_bytes;
using compat::put_dword;

}  // namespace gostcsp

#endif
