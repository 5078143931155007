// Rules that every Windows stand-in follows: failures set the thread's last error, and
// variable-length results follow the length-query protocol.
#ifndef COMPAT_COMMON_WIN_RULES_H
#define COMPAT_COMMON_WIN_RULES_H

#include <windows.h>

#include <cstddef>

namespace compat {

// Sets the last error and returns FALSE.
BOOL fail(DWORD code);

// Windows' rule for variable-length output: the size always goes to *len; no buffer is a size
// query; a short buffer gives ERROR_MORE_DATA. No *len gives E_INVALIDARG, a size beyond a
// DWORD E_OUTOFMEMORY.
BOOL put_bytes(const void* src, size_t n, void* buf, DWORD* len);
BOOL put_dword(DWORD v, void* buf, DWORD* len);

}  // namespace compat

#endif
