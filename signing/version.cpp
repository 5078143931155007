#include "log.h"

#include <windows.h>
#include <winver.h>

#include <stdlib.h>

#include <memory>

namespace {

bool read_version(std::string& version) {
    char path[MAX_PATH] = {0};
    HMODULE self = NULL;
    DWORD length = 0;
    // The library's own file: the module that holds this function.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&read_version), &self))
        length = GetModuleFileNameA(self, path, MAX_PATH);
    path[MAX_PATH - 1] = '\0';
    if (length == 0) {
        log_write(LOG_DEBUG, "GetModuleFileName() failed with error: 0x%08X", (unsigned)GetLastError());
        return false;
    }

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        log_write(LOG_DEBUG, "GetFileVersionInfoSize() failed with error: 0x%08X", (unsigned)GetLastError());
        return false;
    }

    // Released on every path, an exception included.
    std::unique_ptr<void, void (*)(void*)> owner(calloc(size, 1), free);
    void* block = owner.get();
    if (!block) return false;
    bool ok = false;
    VS_FIXEDFILEINFO* info = NULL;
    UINT info_length = 0;
    if (!GetFileVersionInfoA(path, 0, size, block)) {
        log_write(LOG_DEBUG, "GetFileVersionInfo failed with error: 0x%08X", (unsigned)GetLastError());
    } else if (!VerQueryValueA(block, "\\", reinterpret_cast<LPVOID*>(&info), &info_length) ||
               info_length < sizeof(VS_FIXEDFILEINFO)) {
        log_write(LOG_DEBUG, "VerQueryValue() failed with error: 0x%08X", (unsigned)GetLastError());
    } else {
        version = format_string("%u.%u.%u.%u", (unsigned)HIWORD(info->dwProductVersionMS),
                                (unsigned)LOWORD(info->dwProductVersionMS), (unsigned)HIWORD(info->dwProductVersionLS),
                                (unsigned)LOWORD(info->dwProductVersionLS));
        ok = true;
    }
    return ok;
}

}  // namespace

bool module_version(std::string& version) {
    try {
        return read_version(version);
    } catch (...) {
        return false;  // nothing leaves this function, and the argument stays as it was
    }
}
