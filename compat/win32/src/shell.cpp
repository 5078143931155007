#include "internal.h"

#include <compat/edge.h>

#include <shlobj.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

const char* env(const char* name) {
    const char* v = getenv(name);
    return (v && *v) ? v : nullptr;
}

// The per-user application-data folder: $APPDATA, else $XDG_DATA_HOME, else $HOME/.local/share.
bool appdata_folder(std::string& out) {
    if (const char* v = env("APPDATA")) {
        out = v;
    } else if (const char* x = env("XDG_DATA_HOME")) {
        out = x;
    } else if (const char* h = env("HOME")) {
        out = h;
        out += "/.local/share";
    } else {
        return false;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return true;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves the folder; true when the folder exists. Fails with E_INVALIDARG or E_FAIL.
HRESULT resolve(int csidl, std::string& path, bool& exists) {
    if ((csidl & ~CSIDL_FLAG_MASK) != CSIDL_APPDATA) return E_INVALIDARG;
    if (!appdata_folder(path)) return E_FAIL;
    if (path.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    exists = is_directory(path);
    if (!exists && (csidl & CSIDL_FLAG_CREATE)) exists = mkdir(path.c_str(), 0700) == 0;
    return S_OK;
}

}  // namespace

extern "C" HRESULT WINAPI SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) noexcept try {
    try {
        if (!pszPath) return E_INVALIDARG;
        pszPath[0] = '\0';
        std::string path;
        bool exists = false;
        HRESULT hr = resolve(csidl, path, exists);
        if (FAILED(hr)) return hr;
        memcpy(pszPath, path.c_str(), path.size() + 1);
        return exists ? S_OK : S_FALSE;
    } catch (...) {
        // Memory ran out: no exception crosses the C interface.
        return E_OUTOFMEMORY;
    }
} catch (...) {
    return static_cast<HRESULT>(compat::exception_code(E_OUTOFMEMORY, E_FAIL));
}

extern "C" HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) noexcept try {
    try {
        if (!pszPath) return E_INVALIDARG;
        pszPath[0] = 0;
        std::string path;
        bool exists = false;
        HRESULT hr = resolve(csidl, path, exists);
        if (FAILED(hr)) return hr;
        // The wide form reports a missing folder as a failure, as Windows does.
        if (!exists) return E_FAIL;
        std::u16string wide;
        if (!compat::utf8_to_utf16(path, wide) || wide.size() >= MAX_PATH) return E_FAIL;
        memcpy(pszPath, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
        return S_OK;
    } catch (...) {
        // Memory ran out: no exception crosses the C interface.
        return E_OUTOFMEMORY;
    }
} catch (...) {
    return static_cast<HRESULT>(compat::exception_code(E_OUTOFMEMORY, E_FAIL));
}
