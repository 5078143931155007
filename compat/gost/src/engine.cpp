#include "engine.h"

#include <mutex>

#include <openssl/crypto.h>

namespace gostcsp {

namespace {

struct Engine {
    ENGINE* e = nullptr;
    Engine() {
        // Without the engine (the package missing) every GOST operation fails with a code.
        ENGINE_load_builtin_engines();
        ENGINE* candidate = ENGINE_by_id("gost");
        if (!candidate) return;
        if (!ENGINE_init(candidate)) {
            ENGINE_free(candidate);
            return;
        }
        ENGINE_set_default(candidate, ENGINE_METHOD_ALL);
        e = candidate;
    }
};

// Lives to the end of the process, like the handle tables: threads that still sign while the
// process exits keep using it.
Engine& instance() {
    static Engine* engine = new Engine;
    return *engine;
}

// OpenSSL registers its clean-up at exit when it is first initialised (a call without options
// does nothing). Done as this library loads, that comes before any exit handler of the
// library's callers: handlers run in the reverse order of their registration, so a caller's
// handler that lets its threads finish runs before OpenSSL is torn down.
[[maybe_unused]] const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;

}  // namespace

ENGINE* gost_engine() { return instance().e; }

const EVP_MD* gost94_digest() {
    if (!gost_engine()) return nullptr;
    return EVP_get_digestbyname("md_gost94");
}

}  // namespace gostcsp
