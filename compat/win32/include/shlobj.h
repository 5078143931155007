// Shell folder lookup, declared for POSIX systems.
// CSIDL_APPDATA resolves to $APPDATA when set, else $XDG_DATA_HOME, else $HOME/.local/share.
#ifndef COMPAT_WIN32_SHLOBJ_H
#define COMPAT_WIN32_SHLOBJ_H

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CSIDL_APPDATA 0x001a
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xff00

typedef enum { SHGFP_TYPE_CURRENT = 0, SHGFP_TYPE_DEFAULT = 1 } SHGFP_TYPE;

// As on Windows, when the folder resolves but does not exist the ANSI form answers S_FALSE
// (with the path filled) and the wide form answers E_FAIL.
WINBASEAPI HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                           LPSTR pszPath) COMPAT_NOEXCEPT;
WINBASEAPI HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                           LPWSTR pszPath) COMPAT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
