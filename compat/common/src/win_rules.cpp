#include "compat/win_rules.h"

#include <cstring>

namespace compat {

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

BOOL put_bytes(const void* src, size_t n, void* buf, DWORD* len) {
    if (!len) return fail(static_cast<DWORD>(E_INVALIDARG));
    if (n > 0xFFFFFFFFu) return fail(static_cast<DWORD>(E_OUTOFMEMORY));
    DWORD have = *len;
    *len = static_cast<DWORD>(n);
    if (!buf) return TRUE;
    if (have < n) return fail(ERROR_MORE_DATA);
    if (n) memcpy(buf, src, n);
    return TRUE;
}

BOOL put_dword(DWORD v, void* buf, DWORD* len) { return put_bytes(&v, sizeof v, buf, len); }

}  // namespace compat
