// Modules are the loaded ELF objects; a module handle is the lowest address of the object's
// first loadable segment, found through dl_iterate_phdr.
#include "internal.h"

#include <compat/edge.h>

#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

struct Lookup {
    uintptr_t address;
    bool found = false;
    bool main_program = false;
    uintptr_t base = 0;
    std::string name;
};

int visit(struct dl_phdr_info* info, size_t, void* data) {
    auto* q = static_cast<Lookup*>(data);
    uintptr_t low = UINTPTR_MAX;
    bool inside = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < low) low = start;
        if (q->address >= start && q->address < start + ph.p_memsz) inside = true;
    }
    if (!inside) return 0;
    q->found = true;
    q->base = low;
    q->main_program = !info->dlpi_name || !*info->dlpi_name;
    if (!q->main_program) q->name = info->dlpi_name;
    return 1;
}

bool find(uintptr_t address, Lookup& q) {
    q.address = address;
    dl_iterate_phdr(visit, &q);
    return q.found;
}

bool main_program_path(std::string& out) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

uintptr_t main_program_base() {
    struct Ctx {
        uintptr_t base = 0;
    } ctx;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
            uintptr_t low = UINTPTR_MAX;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_addr + info->dlpi_phdr[i].p_vaddr < low)
                    low = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            static_cast<Ctx*>(data)->base = low;
            return 1;  // the first object is the main program
        },
        &ctx);
    return ctx.base;
}

}  // namespace

extern "C" BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) noexcept try {
    try {
        if (!phModule) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *phModule = nullptr;
        if (!lpModuleName) {
            *phModule = reinterpret_cast<HMODULE>(main_program_base());
            return TRUE;
        }
        if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
            // Lookup by file name is not needed by this project.
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        Lookup q;
        if (!find(reinterpret_cast<uintptr_t>(lpModuleName), q)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        *phModule = reinterpret_cast<HMODULE>(q.base);
        return TRUE;
    } catch (...) {
        // Memory ran out: no exception crosses the C interface.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE);
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) noexcept try {
    try {
        if (!lpFilename || nSize == 0) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::string path;
        Lookup q;
        uintptr_t address = hModule ? reinterpret_cast<uintptr_t>(hModule) : main_program_base();
        if (!find(address, q)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            lpFilename[0] = '\0';
            return 0;
        }
        if (q.main_program) {
            if (!main_program_path(path)) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                lpFilename[0] = '\0';
                return 0;
            }
        } else {
            path = q.name;
            if (path[0] != '/') {
                char buf[PATH_MAX];
                if (realpath(path.c_str(), buf)) path = buf;
            }
        }
        // Like Windows since Vista: a name that does not fit is cut, NUL-terminated and reported.
        if (path.size() >= nSize) {
            memcpy(lpFilename, path.data(), nSize - 1);
            lpFilename[nSize - 1] = '\0';
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return nSize;
        }
        memcpy(lpFilename, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    } catch (...) {
        // Memory ran out: no exception crosses the C interface.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        lpFilename[0] = '\0';
        return 0;
    }
} catch (...) {
    return compat::edge_failure<DWORD>(0);
}
