#include "fake_keys.h"

#include "key_source_testing.h"

#include <map>
#include <mutex>

namespace fake_keys {
namespace {

struct Entry {
    EVP_PKEY* key = nullptr;
    DWORD error = 0;
    int uses = 0;
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::map<HCRYPTPROV, Entry>& table() {
    static std::map<HCRYPTPROV, Entry> t;
    return t;
}

}  // namespace

void set_key(HCRYPTPROV prov, EVP_PKEY* key) {
    std::lock_guard<std::mutex> g(lock());
    Entry& e = table()[prov];
    if (e.key) EVP_PKEY_free(e.key);
    EVP_PKEY_up_ref(key);
    e.key = key;
    e.error = 0;
}

void set_error(HCRYPTPROV prov, DWORD error) {
    std::lock_guard<std::mutex> g(lock());
    table()[prov].error = error;
}

void clear(HCRYPTPROV prov) {
    std::lock_guard<std::mutex> g(lock());
    auto it = table().find(prov);
    if (it == table().end()) return;
    if (it->second.key) EVP_PKEY_free(it->second.key);
    table().erase(it);
}

int uses(HCRYPTPROV prov) {
    std::lock_guard<std::mutex> g(lock());
    auto it = table().find(prov);
    return it == table().end() ? 0 : it->second.uses;
}

}  // namespace fake_keys

namespace fake_keys {
namespace {

// The message service's keys come from the table above for the whole test program.
struct FakeSource final : gostcsp::KeySource {
    FakeSource() { gostcsp::use_key_source(this); }

    DWORD context_private_key(HCRYPTPROV prov, DWORD, EVP_PKEY** key) override {
        *key = nullptr;
        std::lock_guard<std::mutex> g(lock());
        auto it = table().find(prov);
        if (it == table().end()) return static_cast<DWORD>(NTE_BAD_UID);
        ++it->second.uses;
        if (it->second.error) return it->second.error;
        if (!it->second.key) return static_cast<DWORD>(NTE_NO_KEY);
        EVP_PKEY_up_ref(it->second.key);
        *key = it->second.key;
        return 0;
    }
};

FakeSource source;

}  // namespace
}  // namespace fake_keys
