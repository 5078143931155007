// Reader lists and reader states, with pcsc-lite's UTF-8 names carried as ANSI or UTF-16 text.
#include "internal.h"

#include <compat/edge.h>

#include <new>

namespace scard {

namespace {

using compat::from_utf16;
using compat::to_utf16;

bool match_reader(const std::vector<std::string>& names, LPCSTR name, std::string& reader) {
    for (const std::string& n : names) {
        if (n == name) {
            reader = n;
            return true;
        }
    }
    for (const std::string& n : names) {
        if (to_ansi(n) == name) {
            reader = n;
            return true;
        }
    }
    return false;
}

bool match_reader(const std::vector<std::string>& names, LPCWSTR name, std::string& reader) {
    std::u16string wanted(name);
    for (const std::string& n : names) {
        if (to_utf16(n) == wanted) {
            reader = n;
            return true;
        }
    }
    return false;
}

// A temporary context for calls that Windows allows without one.
class ContextFor {
public:
    ContextFor(const lite::Api* api, SCARDCONTEXT given) : m_api(api), m_ctx(lite_context(given)) {
        if (given == 0) {
            m_rv = lite::code(api->EstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_ctx));
            m_owned = m_rv == SCARD_S_SUCCESS;
        }
    }
    ~ContextFor() {
        if (m_owned) m_api->ReleaseContext(m_ctx);
    }
    ContextFor(const ContextFor&) = delete;
    ContextFor& operator=(const ContextFor&) = delete;
    LONG status() const { return m_rv; }
    SCARDCONTEXT get() const { return static_cast<SCARDCONTEXT>(m_ctx); }

private:
    const lite::Api* m_api;
    lite::Context m_ctx;
    LONG m_rv = SCARD_S_SUCCESS;
    bool m_owned = false;
};

template <class C, class Convert>
LONG list_readers_as(SCARDCONTEXT hContext, C* mszReaders, LPDWORD pcchReaders, Convert convert) {
    if (!pcchReaders) return SCARD_E_INVALID_PARAMETER;
    const lite::Api* api = lite::api();
    if (!api) return SCARD_E_NO_SERVICE;
    try {
        ContextFor ctx(api, hContext);
        if (ctx.status() != SCARD_S_SUCCESS) return ctx.status();
        std::vector<std::string> names;
        LONG rv = list_readers(api, ctx.get(), names);
        if (rv != SCARD_S_SUCCESS) return rv;
        std::vector<std::basic_string<C>> converted;
        for (const std::string& n : names) converted.push_back(convert(n));
        std::basic_string<C> multi = multi_string(converted);
        return deliver(multi.data(), multi.size(), mszReaders, pcchReaders);
    } catch (const std::bad_alloc&) {
        return SCARD_E_NO_MEMORY;
    }
}

// Names the caller gave, as pcsc-lite knows them; an unknown name goes through as it is, so
// that pcsc-lite reports it (and its special names keep working).
template <class State>
std::string lite_name(const std::vector<std::string>& names, const State& s);

template <>
std::string lite_name(const std::vector<std::string>& names, const SCARD_READERSTATEA& s) {
    std::string reader;
    return match_reader(names, s.szReader, reader) ? reader : std::string(s.szReader);
}

template <>
std::string lite_name(const std::vector<std::string>& names, const SCARD_READERSTATEW& s) {
    std::string reader;
    return match_reader(names, s.szReader, reader) ? reader : wide_to_utf8(s.szReader);
}

template <class State>
LONG get_status_change(SCARDCONTEXT hContext, DWORD dwTimeout, State* states, DWORD count) {
    if (count > 0 && !states) return SCARD_E_INVALID_PARAMETER;
    for (DWORD i = 0; i < count; ++i)
        if (!states[i].szReader) return SCARD_E_INVALID_PARAMETER;
    const lite::Api* api = lite::api();
    if (!api) return SCARD_E_INVALID_HANDLE;
    try {
        std::vector<std::string> names;
        LONG rv = list_readers(api, hContext, names);
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_NO_READERS_AVAILABLE) return rv;
        std::vector<std::string> lite_names(count);
        std::vector<lite::ReaderState> lite_states(count);
        for (DWORD i = 0; i < count; ++i) {
            lite_names[i] = lite_name(names, states[i]);
            lite::ReaderState& ls = lite_states[i];
            ls = lite::ReaderState();
            ls.szReader = lite_names[i].c_str();
            ls.pvUserData = states[i].pvUserData;
            ls.dwCurrentState = states[i].dwCurrentState;
        }
        lite::Dword timeout = dwTimeout == SCARD_INFINITE ? lite::kInfinite : dwTimeout;
        rv = lite::code(api->GetStatusChange(lite_context(hContext), timeout, lite_states.data(), count));
        for (DWORD i = 0; i < count; ++i) {
            const lite::ReaderState& ls = lite_states[i];
            states[i].dwEventState = static_cast<DWORD>(ls.dwEventState);
            size_t atr = ls.cbAtr <= lite::kMaxAtr ? ls.cbAtr : lite::kMaxAtr;
            states[i].cbAtr = static_cast<DWORD>(atr);
            std::memset(states[i].rgbAtr, 0, sizeof states[i].rgbAtr);
            std::memcpy(states[i].rgbAtr, ls.rgbAtr, atr);
        }
        return rv;
    } catch (const std::bad_alloc&) {
        return SCARD_E_NO_MEMORY;
    }
}

}  // namespace

std::string to_ansi(const std::string& utf8) { return from_utf16(CP_ACP, to_utf16(utf8)); }

std::string wide_to_utf8(LPCWSTR text) { return from_utf16(CP_UTF8, std::u16string(text)); }

LONG list_readers(const lite::Api* api, SCARDCONTEXT context, std::vector<std::string>& names) {
    names.clear();
    // A reader may come between the length query and the call: ask again then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        lite::Dword length = 0;
        LONG rv = lite::code(api->ListReaders(lite_context(context), nullptr, nullptr, &length));
        if (rv != SCARD_S_SUCCESS) return rv;
        std::vector<char> buffer(length + 1, '\0');
        lite::Dword got = length;
        rv = lite::code(api->ListReaders(lite_context(context), nullptr, buffer.data(), &got));
        if (rv == SCARD_E_INSUFFICIENT_BUFFER) continue;
        if (rv != SCARD_S_SUCCESS) return rv;
        size_t end = got < buffer.size() ? got : buffer.size() - 1;
        for (size_t at = 0; at < end && buffer[at] != '\0';) {
            std::string name(&buffer[at]);
            at += name.size() + 1;
            names.push_back(name);
        }
        return names.empty() ? SCARD_E_NO_READERS_AVAILABLE : SCARD_S_SUCCESS;
    }
    return SCARD_E_INSUFFICIENT_BUFFER;
}

template <class C>
static LONG resolve(const lite::Api* api, SCARDCONTEXT context, const C* name, std::string& reader) {
    if (!name) return SCARD_E_INVALID_PARAMETER;
    std::vector<std::string> names;
    LONG rv = list_readers(api, context, names);
    if (rv == SCARD_E_NO_READERS_AVAILABLE) return SCARD_E_UNKNOWN_READER;
    if (rv != SCARD_S_SUCCESS) return rv;
    return match_reader(names, name, reader) ? SCARD_S_SUCCESS : SCARD_E_UNKNOWN_READER;
}

LONG resolve_reader(const lite::Api* api, SCARDCONTEXT context, LPCSTR name, std::string& reader) {
    return resolve(api, context, name, reader);
}

LONG resolve_reader(const lite::Api* api, SCARDCONTEXT context, LPCWSTR name, std::string& reader) {
    return resolve(api, context, name, reader);
}

}  // namespace scard

using namespace scard;

extern "C" {

WINSCARDAPI LONG WINAPI SCardListReadersA(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders,
                                          LPDWORD pcchReaders) noexcept try {
    (void)mszGroups;  // no groups here: every reader belongs to each
    return list_readers_as(hContext, mszReaders, pcchReaders, to_ansi);
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR mszGroups, LPWSTR mszReaders,
                                          LPDWORD pcchReaders) noexcept try {
    (void)mszGroups;
    return list_readers_as(hContext, mszReaders, pcchReaders, [](const std::string& s) { return to_utf16(s); });
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT hContext, DWORD dwTimeout,
                                              LPSCARD_READERSTATEA rgReaderStates, DWORD cReaders) noexcept try {
    return get_status_change(hContext, dwTimeout, rgReaderStates, cReaders);
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

WINSCARDAPI LONG WINAPI SCardGetStatusChangeW(SCARDCONTEXT hContext, DWORD dwTimeout,
                                              LPSCARD_READERSTATEW rgReaderStates, DWORD cReaders) noexcept try {
    return get_status_change(hContext, dwTimeout, rgReaderStates, cReaders);
} catch (...) {
    return static_cast<LONG>(compat::exception_code(SCARD_E_NO_MEMORY, SCARD_F_INTERNAL_ERROR));
}

}  // extern "C"
