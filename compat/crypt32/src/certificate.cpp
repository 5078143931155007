#include "certificate.h"

#include <compat/edge.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace gostcsp {
// Internal to the message service.
namespace msg {

using der::Reader;
using der::Span;
using der::Tlv;

bool parse_algorithm(const Tlv& seq, Span& oid, Span& params, DWORD& error) {
    Reader r(seq.value);
    Tlv o, p;
    if (!r.expect(der::kOid, o)) {
        error = r.error();
        return false;
    }
    oid = o.value;
    params = Span{};
    if (!r.at_end()) {
        if (!r.next(p)) {
            error = r.error();
            return false;
        }
        params = p.whole;
    }
    if (!r.finish()) {
        error = r.error();
        return false;
    }
    return true;
}

namespace {

bool digits(const uint8_t* p, int n, int& v) {
    v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// UTCTime (YYMMDDHHMMSSZ) or GeneralizedTime (YYYYMMDDHHMMSS[.f]Z) to FILETIME.
bool parse_time(const Tlv& t, FILETIME& out) {
    const uint8_t* p = t.value.p;
    size_t n = t.value.n;
    int year = 0;
    size_t pos = 0;
    if (t.tag == der::kUtcTime) {
        if (n < 13 || !digits(p, 2, year)) return false;
        year += year < 50 ? 2000 : 1900;
        pos = 2;
    } else if (t.tag == der::kGeneralizedTime) {
        if (n < 15 || !digits(p, 4, year)) return false;
        pos = 4;
    } else {
        return false;
    }
    int mon, day, hh, mm, ss;
    if (!digits(p + pos, 2, mon) || !digits(p + pos + 2, 2, day) || !digits(p + pos + 4, 2, hh) ||
        !digits(p + pos + 6, 2, mm) || !digits(p + pos + 8, 2, ss))
        return false;
    pos += 10;
    uint64_t fraction = 0;  // in 100 ns
    if (t.tag == der::kGeneralizedTime && pos < n && p[pos] == '.') {
        ++pos;
        uint64_t scale = 1000000;
        size_t start = pos;
        while (pos < n && p[pos] >= '0' && p[pos] <= '9') {
            fraction += (p[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return false;
    }
    if (pos + 1 != n || p[pos] != 'Z') return false;
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return false;
    int64_t secs = days_from_civil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day)) * 86400 + hh * 3600 +
                   mm * 60 + ss;
    secs += 11644473600LL;  // 1601-01-01 to 1970-01-01
    if (secs < 0) return false;
    uint64_t ticks = static_cast<uint64_t>(secs) * 10000000ULL + fraction;
    out.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

}  // namespace

DWORD parse_certificate(Span bytes, CertFields& out) {
    out = CertFields{};
    DWORD err = 0;
    Tlv cert;
    {
        Reader top(bytes);
        if (!top.expect(der::kSequence, cert) || !top.finish()) return top.error();
    }
    out.whole = cert.whole;
    Reader c(cert.value);
    Tlv tbs, sig_alg, sig;
    if (!c.expect(der::kSequence, tbs) || !c.expect(der::kSequence, sig_alg) || !c.expect(der::kBitString, sig) ||
        !c.finish())
        return c.error();

    Reader t(tbs.value);
    Tlv e;
    if (t.peek() == der::kContext0) {
        Tlv ver;
        t.next(e);
        Reader v(e.value);
        if (!v.expect(der::kInteger, ver) || !v.finish()) return v.error();
        if (ver.value.n != 1 || ver.value.p[0] > 2) return CRYPT_E_ASN1_CORRUPT;
        out.version = ver.value.p[0];
    }
    if (!t.expect(der::kInteger, e)) return t.error();
    if (e.value.n == 0) return CRYPT_E_ASN1_CORRUPT;
    out.serial = e.value;
    if (!t.expect(der::kSequence, e)) return t.error();
    if (!parse_algorithm(e, out.sig_alg_oid, out.sig_alg_params, err)) return err;
    if (!t.expect(der::kSequence, e)) return t.error();
    out.issuer = e.whole;
    if (!t.expect(der::kSequence, e)) return t.error();
    {
        Reader v(e.value);
        Tlv a, b;
        if (!v.next(a) || !v.next(b) || !v.finish()) return v.error();
        if (!parse_time(a, out.not_before) || !parse_time(b, out.not_after)) return CRYPT_E_ASN1_CORRUPT;
    }
    if (!t.expect(der::kSequence, e)) return t.error();
    out.subject = e.whole;
    if (!t.expect(der::kSequence, e)) return t.error();
    {
        Reader k(e.value);
        Tlv alg, bits;
        if (!k.expect(der::kSequence, alg)) return k.error();
        if (!parse_algorithm(alg, out.key_alg_oid, out.key_alg_params, err)) return err;
        if (!k.expect(der::kBitString, bits) || !k.finish()) return k.error();
        if (bits.value.n == 0 || bits.value.p[0] > 7) return CRYPT_E_ASN1_CORRUPT;
        out.key_bits = bits.value;
    }
    if (t.peek() == 0x81) {
        t.next(e);
        if (e.value.n == 0 || e.value.p[0] > 7) return CRYPT_E_ASN1_CORRUPT;
        out.issuer_uid = e.value;
    }
    if (t.peek() == 0x82) {
        t.next(e);
        if (e.value.n == 0 || e.value.p[0] > 7) return CRYPT_E_ASN1_CORRUPT;
        out.subject_uid = e.value;
    }
    if (t.peek() == der::kContext3) {
        t.next(e);
        Reader x(e.value);
        Tlv list;
        if (!x.expect(der::kSequence, list) || !x.finish()) return x.error();
        Reader l(list.value);
        while (!l.at_end()) {
            Tlv ext, oid, crit, val;
            if (!l.expect(der::kSequence, ext)) return l.error();
            Reader r(ext.value);
            CertFields::Extension item;
            if (!r.expect(der::kOid, oid)) return r.error();
            item.oid = oid.value;
            if (r.peek() == 0x01) {
                r.next(crit);
                if (crit.value.n != 1) return CRYPT_E_ASN1_CORRUPT;
                item.critical = crit.value.p[0] != 0;
            }
            if (!r.expect(der::kOctetString, val) || !r.finish()) return r.error();
            item.value = val.value;
            out.extensions.push_back(item);
        }
    }
    if (!t.finish()) return t.error();
    return 0;
}

namespace {

const uint32_t kCertMagic = 0x43455254;  // "CERT"

// Everything a certificate context points into; owned by the block that holds the context.
struct CertData {
    der::Bytes encoded;
    der::Bytes serial_le;
    std::string sig_alg_oid;
    std::string key_alg_oid;
    std::vector<std::string> ext_oids;
    std::vector<CERT_EXTENSION> extensions;
    CERT_INFO info{};
    CertFields fields;
    std::atomic<int> refs{1};
};

// Standard layout with the context first, so a PCCERT_CONTEXT leads back to its block.
struct CertBlock {
    CERT_CONTEXT ctx;
    uint32_t magic;
    CertData* data;
};

CertBlock* block_of(PCCERT_CONTEXT c) {
    if (!c) return nullptr;
    CertBlock* b = reinterpret_cast<CertBlock*>(const_cast<CERT_CONTEXT*>(c));
    return b->magic == kCertMagic ? b : nullptr;
}

BYTE* mut(const uint8_t* p) { return const_cast<BYTE*>(p); }

CRYPT_OBJID_BLOB blob_of(Span s) {
    CRYPT_OBJID_BLOB b;
    b.cbData = static_cast<DWORD>(s.n);
    b.pbData = s.n ? mut(s.p) : nullptr;
    return b;
}

CRYPT_BIT_BLOB bits_of(Span s) {
    CRYPT_BIT_BLOB b{};
    if (s.n) {
        b.cUnusedBits = s.p[0];
        b.cbData = static_cast<DWORD>(s.n - 1);
        b.pbData = s.n > 1 ? mut(s.p + 1) : nullptr;
    }
    return b;
}

}  // namespace

// Builds a context over a private copy of the bytes; 0 and the context, or an error code.
DWORD create_certificate_context(const BYTE* pb, DWORD cb, PCCERT_CONTEXT& out) {
    out = nullptr;
    std::unique_ptr<CertData> d(new CertData);
    d->encoded.assign(pb, pb + cb);
    DWORD err = parse_certificate(Span{d->encoded.data(), d->encoded.size()}, d->fields);
    if (err) return err;
    const CertFields& f = d->fields;
    if (!der::oid_to_text(f.sig_alg_oid, d->sig_alg_oid) || !der::oid_to_text(f.key_alg_oid, d->key_alg_oid))
        return CRYPT_E_ASN1_CORRUPT;
    d->ext_oids.resize(f.extensions.size());
    for (size_t i = 0; i < f.extensions.size(); ++i)
        if (!der::oid_to_text(f.extensions[i].oid, d->ext_oids[i])) return CRYPT_E_ASN1_CORRUPT;
    d->serial_le.assign(f.serial.p, f.serial.p + f.serial.n);
    std::reverse(d->serial_le.begin(), d->serial_le.end());

    CERT_INFO& info = d->info;
    info.dwVersion = f.version;
    info.SerialNumber.cbData = static_cast<DWORD>(d->serial_le.size());
    info.SerialNumber.pbData = d->serial_le.data();
    info.SignatureAlgorithm.pszObjId = &d->sig_alg_oid[0];
    info.SignatureAlgorithm.Parameters = blob_of(f.sig_alg_params);
    info.Issuer = blob_of(f.issuer);
    info.NotBefore = f.not_before;
    info.NotAfter = f.not_after;
    info.Subject = blob_of(f.subject);
    info.SubjectPublicKeyInfo.Algorithm.pszObjId = &d->key_alg_oid[0];
    info.SubjectPublicKeyInfo.Algorithm.Parameters = blob_of(f.key_alg_params);
    info.SubjectPublicKeyInfo.PublicKey = bits_of(f.key_bits);
    info.IssuerUniqueId = bits_of(f.issuer_uid);
    info.SubjectUniqueId = bits_of(f.subject_uid);
    d->extensions.resize(f.extensions.size());
    for (size_t i = 0; i < f.extensions.size(); ++i) {
        d->extensions[i].pszObjId = &d->ext_oids[i][0];
        d->extensions[i].fCritical = f.extensions[i].critical ? TRUE : FALSE;
        d->extensions[i].Value = blob_of(f.extensions[i].value);
    }
    info.cExtension = static_cast<DWORD>(d->extensions.size());
    info.rgExtension = d->extensions.empty() ? nullptr : d->extensions.data();

    CertBlock* b = new CertBlock;
    b->ctx.dwCertEncodingType = X509_ASN_ENCODING;
    b->ctx.pbCertEncoded = d->encoded.data();
    b->ctx.cbCertEncoded = static_cast<DWORD>(d->encoded.size());
    b->ctx.pCertInfo = &d->info;
    b->ctx.hCertStore = nullptr;
    b->magic = kCertMagic;
    b->data = d.release();
    out = &b->ctx;
    return 0;
}

const CertFields* certificate_fields(PCCERT_CONTEXT c) {
    CertBlock* b = block_of(c);
    return b ? &b->data->fields : nullptr;
}

}  // namespace msg
}  // namespace gostcsp

using namespace gostcsp::msg;

extern "C" PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                                              DWORD cbCertEncoded) noexcept try {
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    if (!pbCertEncoded || cbCertEncoded == 0) {
        SetLastError(pbCertEncoded ? static_cast<DWORD>(CRYPT_E_ASN1_EOD) : static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    try {
        PCCERT_CONTEXT ctx = nullptr;
        DWORD err = create_certificate_context(pbCertEncoded, cbCertEncoded, ctx);
        if (err) {
            SetLastError(err);
            return nullptr;
        }
        return ctx;
    } catch (const std::bad_alloc&) {
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return nullptr;
    }
} catch (...) {
    return compat::edge_failure<PCCERT_CONTEXT>(nullptr, E_OUTOFMEMORY, E_FAIL);
}

extern "C" PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) noexcept try {
    CertBlock* b = block_of(pCertContext);
    if (!b) return nullptr;
    b->data->refs.fetch_add(1, std::memory_order_relaxed);
    return pCertContext;
} catch (...) {
    return compat::edge_failure<PCCERT_CONTEXT>(nullptr, E_OUTOFMEMORY, E_FAIL);
}

extern "C" BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) noexcept try {
    if (!pCertContext) return TRUE;
    CertBlock* b = block_of(pCertContext);
    if (!b) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    if (b->data->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete b->data;
        b->magic = 0;
        delete b;
    }
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, E_OUTOFMEMORY, E_FAIL);
}
