#include "log.h"

#include <windows.h>
#include <winver.h>

#include <stdlib.h>

bool module_version(std::string& version) {
    char path[MAX_PATH] = {0};
    HMODULE self = NULL;
    DWORD length = 0;
    // The library's own file: the module that holds this function.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&module_version), &self))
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

    void* block = calloc(size, 1);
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
        try {
            version = format_string("%u.%u.%u.%u", (unsigned)HIWORD(info->dwProductVersionMS),
                                    (unsigned)LOWORD(info->dwProductVersionMS),
                                    (unsigned)HIWORD(info->dwProductVersionLS),
                                    (unsigned)LOWORD(info->dwProductVersionLS));
            ok = true;
        } catch (...) {
            ok = false;
        }
    }
    free(block);
    return ok;
}
