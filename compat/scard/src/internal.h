// Helpers shared by the WinSCard calls: memory handed to callers, length rules, reader names.
#ifndef COMPAT_SCARD_INTERNAL_H
#define COMPAT_SCARD_INTERNAL_H

#include <winscard.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/text.h"
#include "pcsclite.h"

namespace scard {

// Memory the caller gives back with SCardFreeMemory.
void* allocate(size_t bytes);
bool release(const void* p);

// Hands `data` (count units, terminators included) to the caller by Windows' rules: a null
// buffer asks for the length; a length of SCARD_AUTOALLOCATE makes `buffer` the address of a
// pointer that receives allocated memory; a smaller buffer gives SCARD_E_INSUFFICIENT_BUFFER.
// Lengths are in units of T. The length is always set to the count needed.
template <class T>
LONG deliver(const T* data, size_t count, T* buffer, LPDWORD length) {
    if (!length) return SCARD_E_INVALID_PARAMETER;
    if (count > 0xFFFFFFF0u) return SCARD_E_NO_MEMORY;
    DWORD needed = static_cast<DWORD>(count);
    if (!buffer) {
        *length = needed;
        return SCARD_S_SUCCESS;
    }
    if (*length == SCARD_AUTOALLOCATE) {
        T* p = static_cast<T*>(allocate(count * sizeof(T)));
        if (!p) return SCARD_E_NO_MEMORY;
        if (count) std::memcpy(p, data, count * sizeof(T));
        *reinterpret_cast<T**>(buffer) = p;
        *length = needed;
        return SCARD_S_SUCCESS;
    }
    if (*length < needed) {
        *length = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    if (count) std::memcpy(buffer, data, count * sizeof(T));
    *length = needed;
    return SCARD_S_SUCCESS;
}

// Whether a caller's buffer of this kind would take `count` units (no allocation made).
template <class T>
bool fits(size_t count, const T* buffer, const DWORD* length) {
    return !buffer || *length == SCARD_AUTOALLOCATE || *length >= count;
}

// pcsc-lite's reader names are UTF-8 bytes (possibly cut inside a character by the daemon).
std::string to_ansi(const std::string& utf8);
std::string wide_to_utf8(LPCWSTR text);

// A multi-string (each name ended by NUL, one more NUL at the end) of the given names.
template <class S>
S multi_string(const std::vector<S>& names) {
    S out;
    for (const S& n : names) {
        out += n;
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

// pcsc-lite's names of the readers it serves, in its order.
LONG list_readers(const lite::Api* api, SCARDCONTEXT context, std::vector<std::string>& names);

// pcsc-lite's name of the reader a caller named: the name itself, or the reader whose name in
// the ANSI code page (narrow calls) or in UTF-16 (wide calls) is the caller's.
LONG resolve_reader(const lite::Api* api, SCARDCONTEXT context, LPCSTR name, std::string& reader);
LONG resolve_reader(const lite::Api* api, SCARDCONTEXT context, LPCWSTR name, std::string& reader);

inline lite::Context lite_context(SCARDCONTEXT c) { return static_cast<lite::Context>(c); }
inline lite::Handle lite_handle(SCARDHANDLE h) { return static_cast<lite::Handle>(h); }

}  // namespace scard

#endif
