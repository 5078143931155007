#include "ModulePin.h"

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

bool pinOnce() {
#ifdef _WIN32
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&pinModule), &module) != FALSE;
#else
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&pinModule), &info) || !info.dli_fname) return false;
    // A reference of our own that is never given back, and no unloading at the last dlclose.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
}

}  // namespace

bool pinModule() {
    static std::once_flag once;
    static bool pinned = false;
    std::call_once(once, []() { pinned = pinOnce(); });
    return pinned;
}
