#include "readers.h"

#include "names.h"
#include "store.h"

#include <winscard.h>

#include <new>

namespace gostcsp {

namespace {

// A smart-card context for one lookup.
class Service {
public:
    Service() { m_rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_ctx); }
    ~Service() {
        if (m_rv == SCARD_S_SUCCESS) SCardReleaseContext(m_ctx);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    LONG status() const { return m_rv; }
    SCARDCONTEXT get() const { return m_ctx; }

private:
    SCARDCONTEXT m_ctx = 0;
    LONG m_rv;
};

// Failures of the service itself, as against a reader or card that is not there.
DWORD service_error(LONG rv) {
    DWORD e = static_cast<DWORD>(rv);
    if (e == static_cast<DWORD>(SCARD_E_NO_SERVICE) || e == static_cast<DWORD>(SCARD_E_SERVICE_STOPPED))
        return static_cast<DWORD>(SCARD_E_NO_SERVICE);
    return 0;
}

// The readers' names in UTF-8: the wide list carries them without loss.
LONG reader_names(SCARDCONTEXT ctx, std::vector<std::string>& names) {
    names.clear();
    DWORD len = 0;
    LONG rv = SCardListReadersW(ctx, nullptr, nullptr, &len);
    if (rv != SCARD_S_SUCCESS) return rv;
    std::vector<WCHAR> buf(len + 1, 0);
    rv = SCardListReadersW(ctx, nullptr, buf.data(), &len);
    if (rv != SCARD_S_SUCCESS) return rv;
    for (size_t at = 0; at < buf.size() && buf[at];) {
        size_t end = at;
        while (end < buf.size() && buf[end]) ++end;
        int wide = static_cast<int>(end - at);
        int n = WideCharToMultiByte(CP_UTF8, 0, &buf[at], wide, nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            std::string s(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_UTF8, 0, &buf[at], wide, &s[0], n, nullptr, nullptr);
            names.push_back(s);
        }
        at = end + 1;
    }
    return SCARD_S_SUCCESS;
}

// The serial of the card in the reader: 0, NTE_BAD_KEYSET (no card, or not one of ours), or
// SCARD_E_NO_SERVICE.
DWORD serial_in(SCARDCONTEXT ctx, const std::string& reader, std::string& serial) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG rv =
        SCardConnectA(ctx, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != SCARD_S_SUCCESS) {
        DWORD e = service_error(rv);
        return e ? e : static_cast<DWORD>(NTE_BAD_KEYSET);
    }
    BYTE atr[64];
    DWORD atr_len = sizeof atr;
    rv = SCardStatusA(card, nullptr, nullptr, nullptr, nullptr, atr, &atr_len);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    if (rv != SCARD_S_SUCCESS) {
        DWORD e = service_error(rv);
        return e ? e : static_cast<DWORD>(NTE_BAD_KEYSET);
    }
    return serial_from_atr(atr, atr_len, serial) ? 0 : static_cast<DWORD>(NTE_BAD_KEYSET);
}

DWORD list_cards_in_readers(std::vector<ReaderCard>& out);
DWORD find_card_in_reader(const std::string& given, std::string& reader_utf8, std::string& serial);

}  // namespace

DWORD cards_in_readers(std::vector<ReaderCard>& out) {
    try {
        return list_cards_in_readers(out);
    } catch (const std::bad_alloc&) {
        out.clear();
        return static_cast<DWORD>(NTE_NO_MEMORY);
    }
}

DWORD card_in_reader(const std::string& given, std::string& reader_utf8, std::string& serial) {
    try {
        return find_card_in_reader(given, reader_utf8, serial);
    } catch (const std::bad_alloc&) {
        return static_cast<DWORD>(NTE_NO_MEMORY);
    }
}

namespace {

// The service's reader names: 0 with the names (none when it has no readers), or a code.
DWORD readers_of(Service& service, std::vector<std::string>& names) {
    if (service.status() != SCARD_S_SUCCESS) return static_cast<DWORD>(SCARD_E_NO_SERVICE);
    LONG rv = reader_names(service.get(), names);
    return rv == SCARD_S_SUCCESS ? 0 : service_error(rv);
}

DWORD list_cards_in_readers(std::vector<ReaderCard>& out) {
    out.clear();
    Service service;
    std::vector<std::string> names;
    if (DWORD e = readers_of(service, names)) return e;
    for (const std::string& n : names) {
        ReaderCard rc;
        rc.reader = n;
        if (serial_in(service.get(), n, rc.serial) == 0) out.push_back(rc);
    }
    return 0;
}

DWORD find_card_in_reader(const std::string& given, std::string& reader_utf8, std::string& serial) {
    reader_utf8.clear();
    serial.clear();
    Service service;
    std::vector<std::string> names;
    if (DWORD e = readers_of(service, names)) return e;
    const std::string* found = nullptr;
    for (const std::string& n : names)
        if (n == given) found = &n;
    if (!found) {
        for (const std::string& n : names) {
            std::string ansi;
            if (utf8_to_ansi(n, ansi) && ansi == given) {
                found = &n;
                break;
            }
        }
    }
    if (!found) return static_cast<DWORD>(NTE_BAD_KEYSET);
    if (DWORD e = serial_in(service.get(), *found, serial)) return e;
    reader_utf8 = *found;
    return 0;
}

}  // namespace

}  // namespace gostcsp
