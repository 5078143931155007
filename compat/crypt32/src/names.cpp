// CertGetNameStringA: a name of the subject (or issuer) in the ANSI code page.
#include "certificate.h"

#include <compat/edge.h>

#include <cstring>
#include <new>
#include <string>

namespace gostcsp {
// Internal to the message service.
namespace msg {
namespace {

using der::Reader;
using der::Span;
using der::Tlv;

void put_utf16(std::u16string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

void utf8_to_utf16(Span s, std::u16string& out) {
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < s.n) {
        uint8_t b = s.p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra = (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || static_cast<size_t>(extra) > s.n - 1 - i) {
            put_utf16(out, 0xFFFD);
            ++i;
            continue;
        }
        uint32_t cp = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            uint8_t c = s.p[i + static_cast<size_t>(k)];
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok || cp < kMin[extra]) {
            put_utf16(out, 0xFFFD);
            ++i;
            continue;
        }
        put_utf16(out, cp);
        i += static_cast<size_t>(extra) + 1;
    }
}

// The text of a directory string, whatever its string type.
void decode_string(const Tlv& v, std::u16string& out) {
    out.clear();
    switch (v.tag) {
    case der::kUtf8String: utf8_to_utf16(v.value, out); break;
    case der::kBmpString:
        for (size_t i = 0; i + 1 < v.value.n; i += 2)
            out.push_back(static_cast<char16_t>((v.value.p[i] << 8) | v.value.p[i + 1]));
        break;
    case der::kUniversalString:
        for (size_t i = 0; i + 3 < v.value.n; i += 4)
            put_utf16(out, (static_cast<uint32_t>(v.value.p[i]) << 24) | (v.value.p[i + 1] << 16) |
                               (v.value.p[i + 2] << 8) | v.value.p[i + 3]);
        break;
    default:
        // Printable, IA5, numeric, visible, teletex: single octets, read as Latin-1.
        for (size_t i = 0; i < v.value.n; ++i) out.push_back(static_cast<char16_t>(v.value.p[i]));
        break;
    }
}

// The first attribute of this type in the Name, in encoded order.
bool find_attribute(Span name, const der::Bytes& oid, std::u16string& out) {
    Tlv seq;
    DWORD err = 0;
    if (!der::parse_single(name, seq, err) || seq.tag != der::kSequence) return false;
    Reader rdns(seq.value);
    while (!rdns.at_end()) {
        Tlv set;
        if (!rdns.expect(der::kSet, set)) return false;
        Reader atvs(set.value);
        while (!atvs.at_end()) {
            Tlv atv, type, value;
            if (!atvs.expect(der::kSequence, atv)) return false;
            Reader r(atv.value);
            if (!r.expect(der::kOid, type) || !r.next(value)) return false;
            if (type.value.n == oid.size() && memcmp(type.value.p, oid.data(), oid.size()) == 0) {
                decode_string(value, out);
                return true;
            }
        }
    }
    return false;
}

// The first rfc822Name of the subject alternative name extension.
bool find_alt_email(const CertFields& f, std::u16string& out) {
    der::Bytes san;
    der::oid_from_text(szOID_SUBJECT_ALT_NAME2, san);
    for (const auto& ext : f.extensions) {
        if (ext.oid.n != san.size() || memcmp(ext.oid.p, san.data(), san.size()) != 0) continue;
        Tlv names;
        DWORD err = 0;
        if (!der::parse_single(ext.value, names, err) || names.tag != der::kSequence) return false;
        Reader r(names.value);
        while (!r.at_end()) {
            Tlv gn;
            if (!r.next(gn)) return false;
            if (gn.tag == 0x81) {
                for (size_t i = 0; i < gn.value.n; ++i) out.push_back(static_cast<char16_t>(gn.value.p[i]));
                return true;
            }
        }
    }
    return false;
}

bool attribute(Span name, const char* oid_text, std::u16string& out) {
    der::Bytes oid;
    return der::oid_from_text(oid_text, oid) && find_attribute(name, oid, out);
}

DWORD get_name(PCCERT_CONTEXT ctx, DWORD type, DWORD flags, void* para, LPSTR buf, DWORD cch) {
    auto finish_empty = [&](DWORD error) -> DWORD {
        if (buf && cch) buf[0] = '\0';
        if (error) SetLastError(error);
        return 1;
    };
    const CertFields* f = certificate_fields(ctx);
    if (!f) return finish_empty(static_cast<DWORD>(E_INVALIDARG));
    Span name = (flags & CERT_NAME_ISSUER_FLAG) ? f->issuer : f->subject;
    std::u16string text;
    switch (type) {
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
        // Windows' order: common name, organisational unit, organisation, e-mail.
        if (!attribute(name, szOID_COMMON_NAME, text) && !attribute(name, szOID_ORGANIZATIONAL_UNIT_NAME, text) &&
            !attribute(name, szOID_ORGANIZATION_NAME, text) && !attribute(name, szOID_RSA_emailAddr, text) &&
            !((flags & CERT_NAME_ISSUER_FLAG) == 0 && find_alt_email(*f, text)))
            text.clear();
        break;
    case CERT_NAME_EMAIL_TYPE:
        if (!((flags & CERT_NAME_ISSUER_FLAG) == 0 && find_alt_email(*f, text)) &&
            !attribute(name, szOID_RSA_emailAddr, text))
            text.clear();
        break;
    case CERT_NAME_ATTR_TYPE:
        if (!para) return finish_empty(static_cast<DWORD>(E_INVALIDARG));
        if (!attribute(name, static_cast<const char*>(para), text)) text.clear();
        break;
    default: return finish_empty(static_cast<DWORD>(E_INVALIDARG));
    }
    // A NUL inside the value would end the text early for every caller: stop there.
    size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos) text.resize(nul);

    std::string ansi;
    if (!text.empty()) {
        int n =
            WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        if (n <= 0) return finish_empty(GetLastError());
        ansi.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &ansi[0], n, nullptr, nullptr);
        nul = ansi.find('\0');
        if (nul != std::string::npos) ansi.resize(nul);
    }
    DWORD needed = static_cast<DWORD>(ansi.size() + 1);
    if (!buf || cch == 0) return needed;
    if (cch >= needed) {
        memcpy(buf, ansi.data(), ansi.size());
        buf[ansi.size()] = '\0';
        return needed;
    }
    // Too small: as much as fits, NUL-terminated, without cutting a UTF-8 sequence.
    size_t keep = cch - 1;
    if (GetACP() == CP_UTF8)
        while (keep > 0 && (static_cast<uint8_t>(ansi[keep]) & 0xC0) == 0x80) --keep;
    memcpy(buf, ansi.data(), keep);
    buf[keep] = '\0';
    SetLastError(ERROR_MORE_DATA);
    return needed;
}

}  // namespace
}  // namespace msg
}  // namespace gostcsp

extern "C" DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                                           LPSTR pszNameString, DWORD cchNameString) noexcept try {
    try {
        return gostcsp::msg::get_name(pCertContext, dwType, dwFlags, pvTypePara, pszNameString, cchNameString);
    } catch (const std::bad_alloc&) {
        if (pszNameString && cchNameString) pszNameString[0] = '\0';
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return 1;
    }
} catch (...) {
    return compat::edge_failure<DWORD>(0, E_OUTOFMEMORY, E_FAIL);
}
