#include "internal.h"

#include <compat/edge.h>

#include <errno.h>
#include <sys/stat.h>

extern "C" BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) noexcept try {
    if (!lpPathName || !*lpPathName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Only the last level is created, as on Windows; a missing parent gives ERROR_PATH_NOT_FOUND.
    // A name that is there already is answered by a look alone: mkdir would first take the parent
    // folder's lock, which callers creating one folder from many threads would queue for.
    struct stat st;
    if (lstat(lpPathName, &st) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (mkdir(lpPathName, 0777) != 0) return compat::fail_errno();
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE);
}

extern "C" BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) noexcept try {
    try {
        std::string path;
        if (!lpPathName || !compat::utf16_to_utf8(lpPathName, path)) {
            SetLastError(ERROR_INVALID_NAME);
            return FALSE;
        }
        return CreateDirectoryA(path.c_str(), lpSecurityAttributes);
    } catch (...) {
        // Memory ran out: no exception crosses the C interface.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE);
}
