#include "pcsclite.h"

#include <dlfcn.h>

#include <mutex>

namespace scard {
namespace lite {

namespace {

template <class F>
bool bind(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

const Api* load() {
    // Stays loaded for the life of the process: contexts and handles outlive any one call.
    // RTLD_LOCAL keeps its symbols out of the global scope, where ours of the same names live;
    // its own calls between its entry points are bound inside it, not through the global scope.
    void* lib = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Api table;
    bool ok = bind(lib, "SCardEstablishContext", table.EstablishContext) &&
              bind(lib, "SCardReleaseContext", table.ReleaseContext) &&
              bind(lib, "SCardIsValidContext", table.IsValidContext) && bind(lib, "SCardCancel", table.Cancel) &&
              bind(lib, "SCardListReaders", table.ListReaders) && bind(lib, "SCardConnect", table.Connect) &&
              bind(lib, "SCardDisconnect", table.Disconnect) && bind(lib, "SCardStatus", table.Status) &&
              bind(lib, "SCardGetStatusChange", table.GetStatusChange);
    if (!ok) {
        dlclose(lib);
        return nullptr;
    }
    return &table;
}

}  // namespace

const Api* api() {
    static const Api* loaded = load();
    return loaded;
}

}  // namespace lite
}  // namespace scard
