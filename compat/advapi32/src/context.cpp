// Contexts, container names and keys: CryptAcquireContextA and the calls on a context or key.
#include "context.h"

#include "engine.h"
#include "gostcsp/seam.h"
#include "pin.h"
#include "readers.h"

#include <compat/edge.h>

#include <string.h>

#include <new>

#define CRYPT_API extern "C" __attribute__((visibility("default")))

namespace gostcsp {

namespace {

const char kProviderName[] = "GOST R 34.10-2001 provider on OpenSSL";
const size_t kMaxNameLen = 1024;  // longer names are no container of ours
const size_t kMaxPinLen = 1024;

enum class NameForm { Short, Unique, Qualified };

NameForm form_of(DWORD flags) {
    if (flags & CRYPT_FQCN) return NameForm::Qualified;
    if (flags & CRYPT_UNIQUE) return NameForm::Unique;
    return NameForm::Short;
}

// The name as callers get it: in the ANSI code page for the file stores (false when it has no
// ANSI form), in UTF-8 for cards, whose reader names the library passes unconverted.
bool name_for_caller(const Location& loc, NameForm form, std::string& out) {
    std::string utf8 = form == NameForm::Qualified ? qualified_name(loc)
                       : form == NameForm::Unique  ? unique_name(loc)
                                                   : loc.name;
    if (loc.kind == StoreKind::Card) {
        out = utf8;
        return true;
    }
    return utf8_to_ansi(utf8, out);
}

void add_card_containers(std::vector<Location>& out);

// The containers of the cards in the readers, reader by reader, each card's in name order. No
// service (or none that answers) lists none.
void card_containers(std::vector<Location>& out) noexcept {
    try {
        add_card_containers(out);
    } catch (const std::bad_alloc&) {
        // Short of memory the list holds what it had.
    }
}

void add_card_containers(std::vector<Location>& out) {
    std::vector<ReaderCard> cards;
    if (cards_in_readers(cards)) return;
    for (const ReaderCard& rc : cards) {
        if (has_store_word(rc.reader)) continue;
        std::vector<std::string> names;
        if (list_card_containers(rc.serial, names)) continue;
        for (const std::string& n : names) {
            if (has_store_word(n)) continue;
            Location l;
            l.kind = StoreKind::Card;
            l.reader = rc.reader;
            l.serial = rc.serial;
            l.name = n;
            out.push_back(l);
        }
    }
}

// Parses a caller's name. Card names are taken as UTF-8 when they are (pcsc-lite's reader names
// are), else from the ANSI code page; every other name is in the ANSI code page.
DWORD parse_caller_name(const std::string& given, Location& loc) {
    if (valid_utf8(given) && parse_container_name(given, loc) == 0 && loc.kind == StoreKind::Card) return 0;
    std::string utf8;
    if (!ansi_to_utf8(given, utf8)) return NTE_BAD_KEYSET;
    return parse_container_name(utf8, loc);
}

// Finds the card in the named reader and its container. The reader's name may have come in
// either encoding: the UTF-8 reading first, then the ANSI one.
DWORD open_card_container(const std::string& given, Location& loc, ContainerData& data, std::string& dir) {
    std::string reader, serial;
    DWORD e = card_in_reader(loc.reader, reader, serial);
    if (e == static_cast<DWORD>(NTE_BAD_KEYSET) && valid_utf8(given)) {
        std::string utf8;
        Location other;
        if (ansi_to_utf8(given, utf8) && utf8 != given && parse_container_name(utf8, other) == 0 &&
            other.kind == StoreKind::Card && card_in_reader(other.reader, reader, serial) == 0) {
            loc = other;
            e = 0;
        }
    }
    if (e) return e;
    if (has_store_word(reader)) return NTE_BAD_KEYSET;
    loc.reader = reader;
    loc.serial = serial;
    if (!loc.name.empty() && has_store_word(loc.name)) return NTE_BAD_KEYSET;
    return find_container(loc, data, dir);
}

BOOL enum_containers(Context& ctx, BYTE* buf, DWORD* len, DWORD flags) {
    if (flags & ~(CRYPT_FIRST | CRYPT_UNIQUE | CRYPT_FQCN)) return fail(NTE_BAD_FLAGS);
    NameForm form = form_of(flags);
    std::lock_guard<std::mutex> g(ctx.enum_lock);
    // A CRYPT_FIRST read right after a CRYPT_FIRST size query keeps the list that the size was
    // taken from, so the size holds every name that follows.
    if (((flags & CRYPT_FIRST) && !(buf && ctx.enum_fresh)) || !ctx.enum_started) {
        std::vector<Location> all;
        if (DWORD e = list_containers(all)) return fail(e);
        ctx.enum_names.clear();
        for (const Location& l : all) {
            std::string probe;
            if (name_for_caller(l, NameForm::Qualified, probe)) ctx.enum_names.push_back(l);
        }
        card_containers(ctx.enum_names);
        ctx.enum_next = 0;
        ctx.enum_started = true;
        ctx.enum_fresh = !buf;
    }
    if (!buf) {
        size_t longest = 0;
        for (const Location& l : ctx.enum_names) {
            std::string n;
            if (name_for_caller(l, form, n)) longest = std::max(longest, n.size());
        }
        *len = static_cast<DWORD>(longest + 1);
        return TRUE;
    }
    ctx.enum_fresh = false;
    if (ctx.enum_next >= ctx.enum_names.size()) return fail(ERROR_NO_MORE_ITEMS);
    std::string n;
    name_for_caller(ctx.enum_names[ctx.enum_next], form, n);
    if (!put_bytes(n.c_str(), static_cast<DWORD>(n.size() + 1), buf, len)) return FALSE;
    ++ctx.enum_next;
    return TRUE;
}

}  // namespace

ULONG_PTR next_handle() {
    static std::atomic<ULONG_PTR> counter{0x1000};
    return counter.fetch_add(16);
}

HandleTable<Context>& contexts() {
    static auto* t = new HandleTable<Context>;
    return *t;
}
HandleTable<Key>& keys() {
    static auto* t = new HandleTable<Key>;
    return *t;
}
HandleTable<Hash>& hashes() {
    static auto* t = new HandleTable<Hash>;
    return *t;
}

Context::~Context() {
    for (EVP_PKEY*& k : m_opened) EVP_PKEY_free(k);
}

void Context::record_pin(DWORD key_spec, const char* pin, size_t len) {
    std::lock_guard<std::mutex> g(m_lock);
    int i = key_spec == AT_SIGNATURE ? 1 : 0;
    m_pins[i].assign(pin, len);
    m_pin_set[i] = true;
    // A new PIN is checked again at the next use of the key.
    for (EVP_PKEY*& k : m_opened) {
        EVP_PKEY_free(k);
        k = nullptr;
    }
}

DWORD Context::private_key(DWORD key_spec, EVP_PKEY** out) {
    *out = nullptr;
    int i = key_index(key_spec);
    if (i < 0) return NTE_BAD_KEY;
    if (verify_only || !data.keys[i].present) return NTE_NO_KEY;
    std::lock_guard<std::mutex> g(m_lock);
    // The key of a card is used only while the card is in its reader: every use looks.
    if (loc.kind == StoreKind::Card) {
        std::string reader, serial;
        DWORD e = card_in_reader(loc.reader, reader, serial);
        if (e == static_cast<DWORD>(SCARD_E_NO_SERVICE)) return e;
        if (e || serial != loc.serial) return SCARD_W_REMOVED_CARD;
    }
    if (!m_opened[i]) {
        // The PIN of the key's own spec, else the other one: the container has one PIN.
        int p = m_pin_set[i] ? i : m_pin_set[1 - i] ? 1 - i : -1;
        EVP_PKEY* k = nullptr;
        DWORD e;
        if (p >= 0) {
            e = unlock_with_pin(dir, data, key_spec, m_pins[p], &k);
        } else {
            bool needed = false;
            e = unlock_without_pin(dir, data, key_spec, &k, &needed);
            if (!e && needed) {
                if (silent) return NTE_SILENT_CONTEXT;
                Secret asked;
                e = ask_pin("PIN of the key container " + qualified_name(loc), asked);
                if (!e) e = unlock_with_pin(dir, data, key_spec, asked, &k);
                if (!e) {
                    m_pins[i] = asked;
                    m_pin_set[i] = true;
                }
            }
        }
        if (e) return e;
        m_opened[i] = k;
    }
    EVP_PKEY_up_ref(m_opened[i]);
    *out = m_opened[i];
    return 0;
}

DWORD context_private_key(HCRYPTPROV prov, DWORD key_spec, EVP_PKEY** key) {
    if (!key) return static_cast<DWORD>(E_INVALIDARG);
    *key = nullptr;
    std::shared_ptr<Context> ctx = contexts().get(prov);
    if (!ctx) return static_cast<DWORD>(NTE_BAD_UID);
    return ctx->private_key(key_spec, key);
}

KeySource& provider_keys() {
    struct Provider final : KeySource {
        DWORD context_private_key(HCRYPTPROV prov, DWORD key_spec, EVP_PKEY** key) override {
            return gostcsp::context_private_key(prov, key_spec, key);
        }
    };
    static Provider provider;
    return provider;
}

}  // namespace gostcsp

using namespace gostcsp;

CRYPT_API BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                                           DWORD dwFlags) noexcept try {
    if (!phProv) return fail(E_INVALIDARG);
    *phProv = 0;
    if (dwProvType != PROV_GOST_2001_DH) return fail(NTE_PROV_TYPE_NOT_DEF);
    if (szProvider && *szProvider && strcmp(szProvider, kProviderName) != 0) return fail(NTE_KEYSET_NOT_DEF);
    bool verify = (dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    DWORD rest = dwFlags & ~(CRYPT_SILENT | (verify ? CRYPT_VERIFYCONTEXT : 0));
    if (rest) return fail(NTE_BAD_FLAGS);
    if (!gost_engine()) return fail(NTE_FAIL);
    auto ctx = std::make_shared<Context>();
    ctx->silent = (dwFlags & CRYPT_SILENT) != 0;
    ctx->verify_only = verify;
    if (verify) {
        if (szContainer && *szContainer) return fail(NTE_BAD_FLAGS);
    } else {
        if (!szContainer) return fail(NTE_BAD_KEYSET);
        size_t n = strnlen(szContainer, kMaxNameLen + 1);
        if (n == 0 || n > kMaxNameLen) return fail(NTE_BAD_KEYSET);
        std::string given(szContainer, n);
        if (DWORD e = parse_caller_name(given, ctx->loc)) return fail(e);
        DWORD e = ctx->loc.kind == StoreKind::Card ? open_card_container(given, ctx->loc, ctx->data, ctx->dir)
                                                   : find_container(ctx->loc, ctx->data, ctx->dir);
        if (e) return fail(e);
    }
    *phProv = contexts().add(std::move(ctx));
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) noexcept try {
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    if (!contexts().remove(hProv)) return fail(NTE_BAD_UID);
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) noexcept
    try {
    std::shared_ptr<Context> ctx = contexts().get(hProv);
    if (!ctx) return fail(NTE_BAD_UID);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    switch (dwParam) {
    case PP_KEYEXCHANGE_PIN:
    case PP_SIGNATURE_PIN: {
        if (!pbData) return fail(E_INVALIDARG);
        const char* pin = reinterpret_cast<const char*>(pbData);
        size_t n = strnlen(pin, kMaxPinLen + 1);
        if (n > kMaxPinLen) return fail(NTE_BAD_DATA);
        ctx->record_pin(dwParam == PP_SIGNATURE_PIN ? AT_SIGNATURE : AT_KEYEXCHANGE, pin, n);
        return TRUE;
    }
    default: return fail(NTE_BAD_TYPE);
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                        DWORD dwFlags) noexcept try {
    std::shared_ptr<Context> ctx = contexts().get(hProv);
    if (!ctx) return fail(NTE_BAD_UID);
    if (!pdwDataLen) return fail(E_INVALIDARG);
    if (dwParam == PP_ENUMCONTAINERS) return enum_containers(*ctx, pbData, pdwDataLen, dwFlags);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    switch (dwParam) {
    case PP_UNIQUE_CONTAINER:
    case PP_CONTAINER: {
        if (ctx->verify_only) return fail(NTE_BAD_KEYSET);
        std::string n;
        if (!name_for_caller(ctx->loc, dwParam == PP_CONTAINER ? NameForm::Short : NameForm::Unique, n))
            return fail(NTE_BAD_KEYSET);
        return put_bytes(n.c_str(), static_cast<DWORD>(n.size() + 1), pbData, pdwDataLen);
    }
    case PP_NAME: return put_bytes(kProviderName, sizeof kProviderName, pbData, pdwDataLen);
    case PP_PROVTYPE: return put_dword(PROV_GOST_2001_DH, pbData, pdwDataLen);
    default: return fail(NTE_BAD_TYPE);
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) noexcept try {
    if (!phUserKey) return fail(E_INVALIDARG);
    *phUserKey = 0;
    std::shared_ptr<Context> ctx = contexts().get(hProv);
    if (!ctx) return fail(NTE_BAD_UID);
    int i = key_index(dwKeySpec);
    if (i < 0) return fail(NTE_BAD_KEY);
    if (ctx->verify_only || !ctx->data.keys[i].present) return fail(NTE_NO_KEY);
    auto key = std::make_shared<Key>();
    key->ctx = ctx;
    key->spec = dwKeySpec;
    *phUserKey = keys().add(std::move(key));
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey) noexcept try {
    if (!keys().remove(hKey)) return fail(NTE_BAD_KEY);
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                       DWORD dwFlags) noexcept try {
    std::shared_ptr<Key> key = keys().get(hKey);
    if (!key) return fail(NTE_BAD_KEY);
    if (!pdwDataLen) return fail(E_INVALIDARG);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    const KeyRecord& rec = key->ctx->data.keys[key_index(key->spec)];
    switch (dwParam) {
    case KP_CERTIFICATE:
        if (rec.cert.empty()) return fail(NTE_NOT_FOUND);
        return put_bytes(rec.cert.data(), static_cast<DWORD>(rec.cert.size()), pbData, pdwDataLen);
    case KP_ALGID: return put_dword(key->spec == AT_SIGNATURE ? CALG_GR3410EL : CALG_DH_EL_SF, pbData, pdwDataLen);
    default: return fail(NTE_BAD_TYPE);
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}
