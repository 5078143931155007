#include "cms.h"

#include "certificate.h"
#include "engine.h"
#include "gost94.h"
#include "gostcsp/seam.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace gostcsp {
// Internal to the message service.
namespace msg {

using der::Bytes;
using der::Reader;
using der::Span;
using der::Tlv;

namespace {

const char kOidGost94[] = "1.2.643.2.2.9";
const char kOidSubjectKeyId[] = "2.5.29.14";

bool span_is(Span s, const Bytes& b) { return s.n == b.size() && (s.n == 0 || memcmp(s.p, b.data(), s.n) == 0); }

DWORD parse_signer(const Tlv& si, SignerView& out) {
    out = SignerView{};
    out.whole = si.whole;
    Reader r(si.value);
    Tlv version, sid, alg, e;
    if (!r.expect(der::kInteger, version) || !r.next(sid)) return r.error();
    if (sid.tag == der::kSequence) {
        Reader s(sid.value);
        Tlv issuer, serial;
        if (!s.expect(der::kSequence, issuer) || !s.expect(der::kInteger, serial) || !s.finish()) return s.error();
        if (serial.value.n == 0) return CRYPT_E_ASN1_CORRUPT;
        out.issuer = issuer.whole;
        out.serial = serial.value;
    } else if (sid.tag == 0x80) {
        if (sid.value.n == 0) return CRYPT_E_ASN1_CORRUPT;
        out.key_id = sid.value;
    } else {
        return CRYPT_E_ASN1_BADTAG;
    }
    if (!r.expect(der::kSequence, alg)) return r.error();
    Span params;
    DWORD err = 0;
    if (!parse_algorithm(alg, out.digest_oid, params, err)) return err;
    if (r.peek() == der::kContext0) {
        r.next(e);
        out.signed_attrs = e.whole;
    }
    if (!r.expect(der::kSequence, alg)) return r.error();
    Span sig_oid;
    if (!parse_algorithm(alg, sig_oid, params, err)) return err;
    if (!r.expect(der::kOctetString, e)) return r.error();
    out.signature = e.value;
    if (r.peek() == der::kContext1) r.next(e);
    if (!r.finish()) return r.error();
    return 0;
}

}  // namespace

DWORD parse_signed(Span message, SignedView& out) {
    out = SignedView{};
    Tlv ci;
    {
        Reader top(message);
        if (!top.expect(der::kSequence, ci) || !top.finish()) return top.error();
    }
    out.message = ci.whole;
    Reader c(ci.value);
    Tlv type, explicit0, sd;
    if (!c.expect(der::kOid, type)) return c.error();
    if (!span_is(type.value, der::oid_value(szOID_RSA_signedData))) return CRYPT_E_INVALID_MSG_TYPE;
    if (!c.expect(der::kContext0, explicit0) || !c.finish()) return c.error();
    Reader x(explicit0.value);
    if (!x.expect(der::kSequence, sd) || !x.finish()) return x.error();

    Reader r(sd.value);
    Tlv e;
    if (!r.expect(der::kInteger, e)) return r.error();
    if (e.value.n != 1 || e.value.p[0] > 5) return CRYPT_E_ASN1_CORRUPT;
    out.version = e.whole;
    if (!r.expect(der::kSet, e)) return r.error();
    {
        Reader a(e.value);
        while (!a.at_end()) {
            Tlv alg;
            if (!a.expect(der::kSequence, alg)) return a.error();
            out.digest_algs.push_back(alg.whole);
        }
    }
    if (!r.expect(der::kSequence, e)) return r.error();
    out.encap = e.whole;
    {
        Reader a(e.value);
        Tlv ct, wrapped, octets;
        if (!a.expect(der::kOid, ct)) return a.error();
        out.content_type = ct.value;
        if (!a.at_end()) {
            if (!a.expect(der::kContext0, wrapped) || !a.finish()) return a.error();
            Reader w(wrapped.value);
            if (!w.expect(der::kOctetString, octets) || !w.finish()) return w.error();
            out.has_content = true;
            out.content = octets.value;
        }
    }
    if (r.peek() == der::kContext0) {
        r.next(e);
        out.has_certs = true;
        Reader a(e.value);
        while (!a.at_end()) {
            Tlv cert;
            if (!a.next(cert)) return a.error();
            out.certs.push_back(cert.whole);
        }
    }
    if (r.peek() == der::kContext1) {
        r.next(e);
        out.crls = e.whole;
    }
    if (!r.expect(der::kSet, e) || !r.finish()) return r.error();
    Reader s(e.value);
    while (!s.at_end()) {
        Tlv si;
        if (!s.expect(der::kSequence, si)) return s.error();
        SignerView v;
        DWORD err = parse_signer(si, v);
        if (err) return err;
        out.signers.push_back(v);
    }
    return 0;
}

DWORD decode_signed(Span message, Bytes& normalized, SignedView& out) {
    normalized.clear();
    DWORD err = parse_signed(message, out);
    if (!err) return 0;
    // Other tools may stream: indefinite lengths and the content in segments.
    Bytes der;
    DWORD ber_err = der::ber_to_der(message, der);
    if (ber_err) return err == static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT) ? ber_err : err;
    if (Span{der.data(), der.size()} == message) return err;
    normalized.swap(der);
    DWORD again = parse_signed(Span{normalized.data(), normalized.size()}, out);
    if (again) normalized.clear();
    return again;
}

const EVP_MD* digest_by_oid(Span oid) {
    std::string text;
    if (!der::oid_to_text(oid, text)) return nullptr;
    if (text == kOidGost94) return gost94_digest();
    gost_engine();
    ASN1_OBJECT* obj = OBJ_txt2obj(text.c_str(), 1);
    if (!obj) {
        ERR_clear_error();
        return nullptr;
    }
    const EVP_MD* md = EVP_get_digestbyobj(obj);
    ASN1_OBJECT_free(obj);
    return md;
}

namespace {

DWORD copy_attributes(DWORD count, const CRYPT_ATTRIBUTE* attrs, std::vector<Attribute>& out) {
    if (count && !attrs) return static_cast<DWORD>(E_INVALIDARG);
    for (DWORD i = 0; i < count; ++i) {
        Attribute a;
        if (!der::oid_from_text(attrs[i].pszObjId, a.oid)) return static_cast<DWORD>(E_INVALIDARG);
        if (attrs[i].cValue && !attrs[i].rgValue) return static_cast<DWORD>(E_INVALIDARG);
        for (DWORD k = 0; k < attrs[i].cValue; ++k) {
            const CRYPT_ATTR_BLOB& v = attrs[i].rgValue[k];
            Tlv t;
            DWORD err = 0;
            if (!v.pbData || !der::parse_single(Span{v.pbData, v.cbData}, t, err))
                return err ? err : static_cast<DWORD>(E_INVALIDARG);
            a.values.emplace_back(v.pbData, v.pbData + v.cbData);
        }
        out.push_back(std::move(a));
    }
    return 0;
}

Bytes encode_attribute(const Attribute& a) {
    std::vector<Bytes> values = a.values;
    der::sort_set(values);
    Bytes set;
    for (const auto& v : values) der::append(set, v);
    Bytes body;
    der::put(body, der::kOid, a.oid);
    der::put(body, der::kSet, set);
    return der::wrap(der::kSequence, body);
}

// The SET OF attributes (tag 0x31), in DER order; the signed form is over exactly these bytes.
Bytes encode_attributes(const std::vector<Attribute>& attrs) {
    std::vector<Bytes> items;
    for (const auto& a : attrs) items.push_back(encode_attribute(a));
    der::sort_set(items);
    Bytes set;
    for (const auto& i : items) der::append(set, i);
    return der::wrap(der::kSet, set);
}

// CryptoAPI adds contentType and messageDigest to the signer's own signed attributes.
std::vector<Attribute> signed_attributes(const Signer& s, const Bytes& content_type, const Bytes& digest) {
    std::vector<Attribute> all;
    Attribute ct{der::oid_value(szOID_RSA_contentType), {}};
    Bytes v;
    der::put(v, der::kOid, content_type);
    ct.values.push_back(v);
    all.push_back(ct);
    Attribute md{der::oid_value(szOID_RSA_messageDigest), {}};
    md.values.push_back(der::wrap(der::kOctetString, digest));
    all.push_back(md);
    for (const auto& a : s.auth)
        if (a.oid != all[0].oid && a.oid != all[1].oid) all.push_back(a);
    return all;
}

std::string signature_oid(EVP_PKEY* key) {
    char buf[128];
    const ASN1_OBJECT* obj = OBJ_nid2obj(EVP_PKEY_get_base_id(key));
    if (!obj || OBJ_obj2txt(buf, sizeof buf, obj, 1) <= 0) return std::string();
    return buf;
}

Bytes signer_info(const Signer& s, const Bytes* attrs_set, const Bytes& sig_alg, const Bytes& signature) {
    Bytes body;
    der::put(body, der::kInteger, Bytes{1});
    Bytes sid = s.issuer;
    der::put(sid, der::kInteger, s.serial);
    der::put(body, der::kSequence, sid);
    der::append(body, s.digest_alg);
    if (attrs_set) {
        body.push_back(der::kContext0);
        body.insert(body.end(), attrs_set->begin() + 1, attrs_set->end());
    }
    der::append(body, sig_alg);
    der::put(body, der::kOctetString, signature);
    if (!s.unauth.empty()) {
        Bytes set = encode_attributes(s.unauth);
        body.push_back(der::kContext1);
        body.insert(body.end(), set.begin() + 1, set.end());
    }
    return der::wrap(der::kSequence, body);
}

DWORD signature_algorithm(EVP_PKEY* key, Bytes& out) {
    Bytes oid;
    if (!der::oid_from_text(signature_oid(key).c_str(), oid)) return static_cast<DWORD>(NTE_BAD_ALGID);
    Bytes body;
    der::put(body, der::kOid, oid);
    der::put(body, der::kNull, nullptr, 0);
    out = der::wrap(der::kSequence, body);
    return 0;
}

struct MdCtx {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(c); }
};

// GOST R 34.11-94 by our own code, any other digest through OpenSSL.
DWORD digest(const EVP_MD* md, Span data, Bytes& out) {
    if (md == gost94_digest()) {
        out.resize(Gost94::kSize);
        gost94(data.p, data.n, out.data());
        return 0;
    }
    out.assign(EVP_MAX_MD_SIZE, 0);
    unsigned int n = 0;
    MdCtx ctx;
    if (!ctx.c || !EVP_DigestInit_ex(ctx.c, md, nullptr) || !EVP_DigestUpdate(ctx.c, data.p, data.n) ||
        !EVP_DigestFinal_ex(ctx.c, out.data(), &n)) {
        ERR_clear_error();
        return static_cast<DWORD>(NTE_BAD_HASH);
    }
    out.resize(n);
    return 0;
}

struct PkeyCtx {
    EVP_PKEY_CTX* c;
    explicit PkeyCtx(EVP_PKEY* key) : c(EVP_PKEY_CTX_new(key, nullptr)) {}
    ~PkeyCtx() { EVP_PKEY_CTX_free(c); }
};

// A signature over data: their digest, then the key's signature over the digest, the two halves
// of what EVP_DigestSign does for these keys, so that the digest can be our own.
DWORD sign_data(EVP_PKEY* key, const EVP_MD* md, Span data, Bytes& signature) {
    Bytes value;
    if (DWORD err = digest(md, data, value)) return err;
    PkeyCtx ctx(key);
    size_t length = 0;
    if (!ctx.c || EVP_PKEY_sign_init(ctx.c) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.c, md) != 1 ||
        EVP_PKEY_sign(ctx.c, nullptr, &length, value.data(), value.size()) != 1) {
        ERR_clear_error();
        return static_cast<DWORD>(NTE_BAD_KEY);
    }
    signature.resize(length);
    if (EVP_PKEY_sign(ctx.c, signature.data(), &length, value.data(), value.size()) != 1) {
        ERR_clear_error();
        return static_cast<DWORD>(NTE_FAIL);
    }
    signature.resize(length);
    return 0;
}

// 0 when the signature over data verifies, NTE_BAD_SIGNATURE when it does not.
DWORD verify_data(EVP_PKEY* key, const EVP_MD* md, Span data, Span signature) {
    Bytes value;
    if (DWORD err = digest(md, data, value)) return err;
    PkeyCtx ctx(key);
    if (!ctx.c || EVP_PKEY_verify_init(ctx.c) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.c, md) != 1) {
        ERR_clear_error();
        return static_cast<DWORD>(NTE_BAD_ALGID);
    }
    int ok = EVP_PKEY_verify(ctx.c, signature.p, signature.n, value.data(), value.size());
    ERR_clear_error();
    return ok == 1 ? 0 : static_cast<DWORD>(NTE_BAD_SIGNATURE);
}

}  // namespace

DWORD load_signer(const CMSG_SIGNER_ENCODE_INFO* info, Signer& out) {
    if (!info || info->cbSize < sizeof(CMSG_SIGNER_ENCODE_INFO) || !info->pCertInfo)
        return static_cast<DWORD>(E_INVALIDARG);
    const CERT_INFO* ci = info->pCertInfo;
    if (!ci->Issuer.pbData || !ci->SerialNumber.pbData || ci->SerialNumber.cbData == 0)
        return static_cast<DWORD>(E_INVALIDARG);
    Tlv issuer;
    DWORD err = 0;
    if (!der::parse_single(Span{ci->Issuer.pbData, ci->Issuer.cbData}, issuer, err)) return err;
    if (issuer.tag != der::kSequence) return static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);
    out.issuer.assign(ci->Issuer.pbData, ci->Issuer.pbData + ci->Issuer.cbData);
    // CERT_INFO keeps the serial number little-endian.
    out.serial.assign(ci->SerialNumber.pbData, ci->SerialNumber.pbData + ci->SerialNumber.cbData);
    std::reverse(out.serial.begin(), out.serial.end());

    Bytes oid;
    if (!der::oid_from_text(info->HashAlgorithm.pszObjId, oid)) return static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO);
    out.md = digest_by_oid(Span{oid.data(), oid.size()});
    if (!out.md) return static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO);
    Bytes alg;
    der::put(alg, der::kOid, oid);
    const CRYPT_OBJID_BLOB& params = info->HashAlgorithm.Parameters;
    if (params.cbData) {
        Tlv p;
        if (!params.pbData || !der::parse_single(Span{params.pbData, params.cbData}, p, err))
            return err ? err : static_cast<DWORD>(E_INVALIDARG);
        alg.insert(alg.end(), params.pbData, params.pbData + params.cbData);
    } else {
        der::put(alg, der::kNull, nullptr, 0);
    }
    out.digest_alg = der::wrap(der::kSequence, alg);
    if ((err = copy_attributes(info->cAuthAttr, info->rgAuthAttr, out.auth))) return err;
    if ((err = copy_attributes(info->cUnauthAttr, info->rgUnauthAttr, out.unauth))) return err;

    EVP_PKEY* key = nullptr;
    err = key_source().context_private_key(info->hCryptProv, info->dwKeySpec, &key);
    if (err) return err;
    if (!key) return static_cast<DWORD>(NTE_NO_KEY);
    out.key.reset(key);
    return 0;
}

size_t signer_info_bound(const Signer& s, const Bytes& content_type) {
    Bytes sig_alg;
    if (signature_algorithm(s.key.get(), sig_alg)) sig_alg.assign(64, 0);
    int max_sig = EVP_PKEY_get_size(s.key.get());
    Bytes signature(static_cast<size_t>(max_sig > 0 ? max_sig : 512), 0);
    if (s.auth.empty()) return signer_info(s, nullptr, sig_alg, signature).size();
    Bytes placeholder(static_cast<size_t>(EVP_MD_get_size(s.md) > 0 ? EVP_MD_get_size(s.md) : EVP_MAX_MD_SIZE), 0);
    Bytes attrs = encode_attributes(signed_attributes(s, content_type, placeholder));
    return signer_info(s, &attrs, sig_alg, signature).size();
}

DWORD sign_content(const Signer& s, const Bytes& content_type, Span content, Bytes& out) {
    Bytes sig_alg;
    DWORD err = signature_algorithm(s.key.get(), sig_alg);
    if (err) return err;
    Bytes attrs;
    Span tbs = content;
    if (!s.auth.empty()) {
        Bytes md;
        if ((err = digest(s.md, content, md))) return err;
        attrs = encode_attributes(signed_attributes(s, content_type, md));
        tbs = Span{attrs.data(), attrs.size()};
    }
    Bytes signature;
    if ((err = sign_data(s.key.get(), s.md, tbs, signature))) return err;
    out = signer_info(s, s.auth.empty() ? nullptr : &attrs, sig_alg, signature);
    return 0;
}

size_t element_size(size_t value_size) { return der::header_size(value_size) + value_size; }

Bytes encap_content(const Bytes& content_type, const uint8_t* content, size_t length, bool detached) {
    Bytes body;
    der::put(body, der::kOid, content_type);
    if (!detached) {
        Bytes octets;
        der::put(octets, der::kOctetString, content, length);
        der::put(body, der::kContext0, octets);
    }
    return der::wrap(der::kSequence, body);
}

size_t encap_size(const Bytes& content_type, size_t length, bool detached) {
    size_t body = element_size(content_type.size());
    if (!detached) body += element_size(element_size(length));
    return element_size(body);
}

size_t content_info_size(size_t signed_data_value_size) {
    size_t sd = element_size(signed_data_value_size);
    return element_size(element_size(der::oid_value(szOID_RSA_signedData).size()) + element_size(sd));
}

Bytes content_info(const SignedParts& p) {
    Bytes sd;
    sd.reserve(p.version.size() + p.digest_algs.size() + p.encap.size() + p.certs.size() + p.crls.size() +
               p.signers.size());
    der::append(sd, p.version);
    der::append(sd, p.digest_algs);
    der::append(sd, p.encap);
    der::append(sd, p.certs);
    der::append(sd, p.crls);
    der::append(sd, p.signers);
    Bytes body;
    der::put(body, der::kOid, der::oid_value(szOID_RSA_signedData));
    Bytes wrapped = der::wrap(der::kSequence, sd);
    sd.clear();
    sd.shrink_to_fit();
    der::put(body, der::kContext0, wrapped);
    return der::wrap(der::kSequence, body);
}

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// The certificate that identifies the signer, among those the message carries.
bool find_certificate(const SignedView& m, const SignerView& s, Span& out) {
    Bytes ski_oid = der::oid_value(kOidSubjectKeyId);
    for (Span c : m.certs) {
        CertFields f;
        if (parse_certificate(c, f)) continue;
        if (!s.issuer.empty()) {
            if (f.issuer == s.issuer && f.serial == s.serial) {
                out = c;
                return true;
            }
            continue;
        }
        for (const auto& ext : f.extensions) {
            if (!span_is(ext.oid, ski_oid)) continue;
            Tlv id;
            DWORD err = 0;
            if (der::parse_single(ext.value, id, err) && id.tag == der::kOctetString && id.value == s.key_id) {
                out = c;
                return true;
            }
        }
    }
    return false;
}

// The value octets of the one messageDigest attribute; false when there is none (or several).
DWORD message_digest(Span attrs, Span& out) {
    Reader top(attrs);
    Tlv set;
    if (!top.next(set) || !top.finish()) return top.error();
    Bytes md_oid = der::oid_value(szOID_RSA_messageDigest);
    bool found = false;
    Reader r(set.value);
    while (!r.at_end()) {
        Tlv attr, type, values, v;
        if (!r.expect(der::kSequence, attr)) return r.error();
        Reader a(attr.value);
        if (!a.expect(der::kOid, type) || !a.expect(der::kSet, values) || !a.finish()) return a.error();
        if (!span_is(type.value, md_oid)) continue;
        Reader vr(values.value);
        if (found || !vr.expect(der::kOctetString, v) || !vr.finish()) return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
        out = v.value;
        found = true;
    }
    return found ? 0 : static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING);
}

}  // namespace

DWORD verify_signer(const SignedView& m, DWORD index, Span content, Span* cert) {
    if (index >= m.signers.size()) return static_cast<DWORD>(CRYPT_E_NO_SIGNER);
    const SignerView& s = m.signers[index];
    Span cert_bytes;
    if (!find_certificate(m, s, cert_bytes)) return static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    if (!gost_engine()) return static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF);
    const unsigned char* p = cert_bytes.p;
    std::unique_ptr<X509, X509Free> x(d2i_X509(nullptr, &p, static_cast<long>(cert_bytes.n)));
    EVP_PKEY* key = x ? X509_get0_pubkey(x.get()) : nullptr;
    if (!key) {
        ERR_clear_error();
        return static_cast<DWORD>(x ? NTE_BAD_KEY : CRYPT_E_ASN1_CORRUPT);
    }
    const EVP_MD* md = digest_by_oid(s.digest_oid);
    if (!md) return static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO);

    Bytes signed_form;
    Span tbs = content;
    if (!s.signed_attrs.empty()) {
        Span expected;
        DWORD err = message_digest(s.signed_attrs, expected);
        if (err) return err;
        Bytes actual;
        if ((err = digest(md, content, actual))) return err;
        if (!span_is(expected, actual)) return static_cast<DWORD>(CRYPT_E_HASH_VALUE);
        // The signature covers the attributes with the SET OF tag in place of [0].
        signed_form = s.signed_attrs.bytes();
        signed_form[0] = der::kSet;
        tbs = Span{signed_form.data(), signed_form.size()};
    }
    if (DWORD err = verify_data(key, md, tbs, s.signature)) return err;
    if (cert) *cert = cert_bytes;
    return 0;
}

}  // namespace msg
}  // namespace gostcsp
