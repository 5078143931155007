// Modules are the loaded ELF objects; a module handle is the lowest address of the object's
// loadable segments. The objects and their file names are read through dl_iterate_phdr once for
// each state of the loader (its counters of objects added and removed).
#include "internal.h"

#include <compat/edge.h>

#include <link.h>
#include <stddef.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the loader has in memory of one object: its segments, its file and its handle.
struct Module {
    uintptr_t base = UINTPTR_MAX;  // the lowest address of its loadable segments: the handle
    std::vector<std::pair<uintptr_t, uintptr_t>> segments;
    bool main_program = false;
    bool has_path = false;
    std::string path;
};

// The loader's counters of objects added and removed: while they stay, so does every object.
struct Generation {
    bool known = false;
    unsigned long long adds = 0, subs = 0;
    bool operator==(const Generation& o) const { return known && o.known && adds == o.adds && subs == o.subs; }
};

bool counters_of(const struct dl_phdr_info* info, size_t size, Generation& g) {
    if (size < offsetof(struct dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) return false;
    g.known = true;
    g.adds = info->dlpi_adds;
    g.subs = info->dlpi_subs;
    return true;
}

Generation current_generation() {
    Generation g;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t size, void* data) -> int {
            counters_of(info, size, *static_cast<Generation*>(data));
            return 1;  // the counters are the same in every object's record
        },
        &g);
    return g;
}

bool main_program_path(std::string& out) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

// Every loaded object with its file name worked out once, as the Windows loader keeps them: a
// library asks for its own file and version at every call.
struct Table {
    Generation generation;
    std::vector<Module> modules;  // the main program first
};

int add_module(struct dl_phdr_info* info, size_t size, void* data) {
    auto* t = static_cast<Table*>(data);
    if (t->modules.empty()) counters_of(info, size, t->generation);
    Module m;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < m.base) m.base = start;
        m.segments.emplace_back(start, start + ph.p_memsz);
    }
    m.main_program = t->modules.empty() || !info->dlpi_name || !*info->dlpi_name;
    if (!m.main_program) {
        m.path = info->dlpi_name;
        m.has_path = true;
    }
    t->modules.push_back(std::move(m));
    return 0;
}

std::shared_ptr<const Table> build_table() {
    auto t = std::make_shared<Table>();
    dl_iterate_phdr(add_module, t.get());
    for (Module& m : t->modules) {
        if (m.main_program) {
            m.has_path = main_program_path(m.path);
        } else if (!m.path.empty() && m.path[0] != '/') {
            char buf[PATH_MAX];
            if (realpath(m.path.c_str(), buf)) m.path = buf;
        }
    }
    return t;
}

std::mutex& table_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::shared_ptr<const Table>& kept_table() {
    static auto* t = new std::shared_ptr<const Table>;
    return *t;
}

// The table of the loader's present objects: kept while the loader's counters stand still.
std::shared_ptr<const Table> modules() {
    Generation now = current_generation();
    {
        std::lock_guard<std::mutex> g(table_lock());
        if (kept_table() && kept_table()->generation == now) return kept_table();
    }
    std::shared_ptr<const Table> t = build_table();
    std::lock_guard<std::mutex> g(table_lock());
    kept_table() = t;
    return t;
}

const Module* find(const Table& t, uintptr_t address) {
    for (const Module& m : t.modules)
        for (const auto& s : m.segments)
            if (address >= s.first && address < s.second) return &m;
    return nullptr;
}

uintptr_t main_program_base(const Table& t) { return t.modules.empty() ? 0 : t.modules.front().base; }

}  // namespace

namespace compat {

bool loaded_module_file(const char* path, unsigned long long& generation) {
    try {
        std::shared_ptr<const Table> t = modules();
        if (!t->generation.known) return false;
        for (const Module& m : t->modules) {
            if (m.has_path && m.path == path) {
                generation = t->generation.adds * 1000003ULL ^ t->generation.subs;
                return true;
            }
        }
    } catch (...) {
        // Short of memory: the caller reads the file as for any other.
    }
    return false;
}

}  // namespace compat

extern "C" BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) noexcept try {
    try {
        if (!phModule) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *phModule = nullptr;
        std::shared_ptr<const Table> t = modules();
        if (!lpModuleName) {
            *phModule = reinterpret_cast<HMODULE>(main_program_base(*t));
            return TRUE;
        }
        if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
            // Lookup by file name is not needed by this project.
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        const Module* m = find(*t, reinterpret_cast<uintptr_t>(lpModuleName));
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        *phModule = reinterpret_cast<HMODULE>(m->base);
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
        std::shared_ptr<const Table> t = modules();
        uintptr_t address = hModule ? reinterpret_cast<uintptr_t>(hModule) : main_program_base(*t);
        const Module* m = find(*t, address);
        if (!m || !m->has_path) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            lpFilename[0] = '\0';
            return 0;
        }
        const std::string& path = m->path;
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
