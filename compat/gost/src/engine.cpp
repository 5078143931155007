#include "engine.h"

#include <mutex>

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
    ~Engine() {
        if (e) {
            ENGINE_finish(e);
            ENGINE_free(e);
        }
    }
};

Engine& instance() {
    static Engine engine;
    return engine;
}

}  // namespace

ENGINE* gost_engine() { return instance().e; }

const EVP_MD* gost94_digest() {
    if (!gost_engine()) return nullptr;
    return EVP_get_digestbyname("md_gost94");
}

}  // namespace gostcsp
