// Connections to the card in a reader and its status.
#include "internal.h"

#include <compat/edge.h>

#include <new>

namespace scard {
namespace {

lite::Dword lite_protocols(DWORD p) {
    lite::Dword out = 0;
    if (p & SCARD_PROTOCOL_T0) out |= lite::kProtocolT0;
    if (p & SCARD_PROTOCOL_T1) out |= lite::kProtocolT1;
    if (p & SCARD_PROTOCOL_RAW) out |= lite::kProtocolRaw;
    if (p & SCARD_PROTOCOL_DEFAULT) out |= lite::kProtocolT0 | lite::kProtocolT1;
    return out;
}

DWORD windows_protocol(lite::Dword p) {
    DWORD out = SCARD_PROTOCOL_UNDEFINED;
    if (p & lite::kProtocolT0) out |= SCARD_PROTOCOL_T0;
    if (p & lite::kProtocolT1) out |= SCARD_PROTOCOL_T1;
    if (p & lite::kProtocolRaw) out |= SCARD_PROTOCOL_RAW;
    return out;
}

// pcsc-lite reports the card's state as bits; Windows as the single most advanced state.
DWORD windows_state(lite::Dword s) {
    if (s & lite::kStateSpecific) return SCARD_SPECIFIC;
    if (s & lite::kStateNegotiable) return SCARD_NEGOTIABLE;
    if (s & lite::kStatePowered) return SCARD_POWERED;
    if (s & lite::kStateSwallowed) return SCARD_SWALLOWED;
    if (s & lite::kStatePresent) return SCARD_PRESENT;
    if (s & lite::kStateAbsent) return SCARD_ABSENT;
    return SCARD_UNKNOWN;
}

template <class C>
LONG connect(SCARDCONTEXT hContext, const C* szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
             LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
    if (!szReader || !phCard || !pdwActiveProtocol) return SCARD_E_INVALID_PARAMETER;
    *phCard = 0;
    const lite::Api* api = lite::api();
    if (!api) return SCARD_E_INVALID_HANDLE;
    try {
        std::string reader;
        LONG rv = resolve_reader(api, hContext, szReader, reader);
        if (rv != SCARD_S_SUCCESS) return rv;
        lite::Handle card = 0;
        lite::Dword active = 0;
        rv = lite::code(api->Connect(lite_context(hContext), reader.c_str(), dwShareMode,
                                     lite_protocols(dwPreferredProtocols), &card, &active));
        if (rv != SCARD_S_SUCCESS) return rv;
        *phCard = static_cast<SCARDHANDLE>(card);
        *pdwActiveProtocol = windows_protocol(active);
        return SCARD_S_SUCCESS;
    } catch (const std::bad_alloc&) {
        return SCARD_E_NO_MEMORY;
    }
}

std::string name_as(const std::string& utf8, char) { return to_ansi(utf8); }
std::u16string name_as(const std::string& utf8, char16_t) { return compat::to_utf16(utf8); }

template <class C>
LONG status(SCARDHANDLE hCard, C* mszReaderNames, LPDWORD pcchReaderLen, LPDWORD pdwState, LPDWORD pdwProtocol,
            LPBYTE pbAtr, LPDWORD pcbAtrLen) {
    if ((mszReaderNames && !pcchReaderLen) || (pbAtr && !pcbAtrLen)) return SCARD_E_INVALID_PARAMETER;
    const lite::Api* api = lite::api();
    if (!api) return SCARD_E_INVALID_HANDLE;
    try {
        char name[1024] = {};
        unsigned char atr[lite::kMaxAtr] = {};
        lite::Dword name_length = sizeof name - 1, state = 0, protocol = 0, atr_length = sizeof atr;
        LONG rv = lite::code(api->Status(lite_handle(hCard), name, &name_length, &state, &protocol, atr, &atr_length));
        if (rv != SCARD_S_SUCCESS) return rv;
        if (atr_length > sizeof atr) atr_length = sizeof atr;

        // Windows gives the names of the reader as a multi-string.
        std::basic_string<C> names = multi_string(std::vector<std::basic_string<C>>{name_as(name, C())});
        bool want_names = pcchReaderLen != nullptr, want_atr = pcbAtrLen != nullptr;
        if ((want_names && !fits(names.size(), mszReaderNames, pcchReaderLen)) ||
            (want_atr && !fits(atr_length, pbAtr, pcbAtrLen))) {
            if (want_names) *pcchReaderLen = static_cast<DWORD>(names.size());
            if (want_atr) *pcbAtrLen = static_cast<DWORD>(atr_length);
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        C* given_names = nullptr;
        if (want_names) {
            bool allocating = mszReaderNames && *pcchReaderLen == SCARD_AUTOALLOCATE;
            rv = deliver(names.data(), names.size(), mszReaderNames, pcchReaderLen);
            if (rv != SCARD_S_SUCCESS) return rv;
            if (allocating) given_names = *reinterpret_cast<C**>(mszReaderNames);
        }
        if (want_atr) {
            rv = deliver(static_cast<const BYTE*>(atr), atr_length, pbAtr, pcbAtrLen);
            if (rv != SCARD_S_SUCCESS) {
                if (given_names) release(given_names);
                return rv;
            }
        }
        if (pdwState) *pdwState = windows_state(state);
        if (pdwProtocol) *pdwProtocol = windows_protocol(protocol);
        return SCARD_S_SUCCESS;
    } catch (const std::bad_alloc&) {
        return SCARD_E_NO_MEMORY;
    }
}

}  // namespace
}  // namespace scard

using namespace scard;

extern "C" {

WINSCARDAPI LONG WINAPI SCardConnectA(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                                      DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                                      LPDWORD pdwActiveProtocol) noexcept try {
    return connect(hContext, szReader, dwShareMode, dwPreferredProtocols, phCard, pdwActiveProtocol);
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode,
                                      DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                                      LPDWORD pdwActiveProtocol) noexcept try {
    return connect(hContext, szReader, dwShareMode, dwPreferredProtocols, phCard, pdwActiveProtocol);
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) noexcept try {
    const lite::Api* api = lite::api();
    if (!api) return SCARD_E_INVALID_HANDLE;
    return lite::code(api->Disconnect(lite_handle(hCard), dwDisposition));
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardStatusA(SCARDHANDLE hCard, LPSTR mszReaderNames, LPDWORD pcchReaderLen, LPDWORD pdwState,
                                     LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) noexcept try {
    return status(hCard, mszReaderNames, pcchReaderLen, pdwState, pdwProtocol, pbAtr, pcbAtrLen);
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardStatusW(SCARDHANDLE hCard, LPWSTR mszReaderNames, LPDWORD pcchReaderLen, LPDWORD pdwState,
                                     LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) noexcept try {
    return status(hCard, mszReaderNames, pcchReaderLen, pdwState, pdwProtocol, pbAtr, pcbAtrLen);
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

}  // extern "C"
