#include "handles.h"

#include <compat/edge.h>

#include <mutex>
#include <unordered_set>

namespace {
std::mutex table_lock;
std::unordered_set<compat::KernelObject*>& table() {
    static auto* t = new std::unordered_set<compat::KernelObject*>;
    return *t;
}
}  // namespace

namespace compat {

HANDLE register_handle(KernelObject* object) {
    try {
        std::lock_guard<std::mutex> g(table_lock);
        table().insert(object);
    } catch (...) {
        delete object;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return object;
}

}  // namespace compat

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) noexcept try {
    auto* object = static_cast<compat::KernelObject*>(hObject);
    {
        std::lock_guard<std::mutex> g(table_lock);
        if (!object || table().erase(object) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete object;
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE);
}
