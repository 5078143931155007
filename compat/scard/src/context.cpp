// Contexts and the memory the service hands to callers.
#include "internal.h"

#include <compat/edge.h>

#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace scard {

namespace {

std::mutex& memory_lock() {
    static std::mutex m;
    return m;
}

// Every block handed out, so that SCardFreeMemory refuses pointers it never gave.
std::unordered_set<const void*>& blocks() {
    static auto* s = new std::unordered_set<const void*>;
    return *s;
}

}  // namespace

void* allocate(size_t bytes) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) return nullptr;
    try {
        std::lock_guard<std::mutex> g(memory_lock());
        blocks().insert(p);
    } catch (...) {
        std::free(p);
        return nullptr;
    }
    return p;
}

bool release(const void* p) {
    {
        std::lock_guard<std::mutex> g(memory_lock());
        if (blocks().erase(p) == 0) return false;
    }
    std::free(const_cast<void*>(p));
    return true;
}

}  // namespace scard

using namespace scard;

extern "C" {

WINSCARDAPI LONG WINAPI SCardEstablishContext(DWORD dwScope, LPCVOID pvReserved1, LPCVOID pvReserved2,
                                              LPSCARDCONTEXT phContext) noexcept try {
    if (!phContext) return SCARD_E_INVALID_PARAMETER;
    *phContext = 0;
    if (dwScope != SCARD_SCOPE_USER && dwScope != SCARD_SCOPE_TERMINAL && dwScope != SCARD_SCOPE_SYSTEM)
        return SCARD_E_INVALID_VALUE;
    const lite::Api* api = lite::api();
    if (!api) return SCARD_E_NO_SERVICE;
    lite::Context ctx = 0;
    LONG rv = lite::code(api->EstablishContext(dwScope, pvReserved1, pvReserved2, &ctx));
    if (rv == SCARD_S_SUCCESS) *phContext = static_cast<SCARDCONTEXT>(ctx);
    return rv;
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardReleaseContext(SCARDCONTEXT hContext) noexcept try {
    const lite::Api* api = lite::api();
    if (!api) return SCARD_E_INVALID_HANDLE;
    return lite::code(api->ReleaseContext(lite_context(hContext)));
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardIsValidContext(SCARDCONTEXT hContext) noexcept try {
    const lite::Api* api = lite::api();
    LONG rv = api ? lite::code(api->IsValidContext(lite_context(hContext))) : SCARD_E_INVALID_HANDLE;
    // Windows answers a context that is not valid with the system code, not the smart-card one.
    return rv == SCARD_E_INVALID_HANDLE ? static_cast<LONG>(ERROR_INVALID_HANDLE) : rv;
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardCancel(SCARDCONTEXT hContext) noexcept try {
    const lite::Api* api = lite::api();
    if (!api) return SCARD_E_INVALID_HANDLE;
    return lite::code(api->Cancel(lite_context(hContext)));
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem) noexcept try {
    (void)hContext;  // blocks are not tied to a context: one made with a null context is freed the same way
    if (!pvMem) return SCARD_S_SUCCESS;
    return release(pvMem) ? SCARD_S_SUCCESS : SCARD_E_INVALID_PARAMETER;
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

}  // extern "C"
