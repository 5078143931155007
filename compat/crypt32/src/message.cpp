// Message handles: encoding a signed message, decoding one, adding signers and certificates.
#include "certificate.h"
#include "cms.h"
#include "engine.h"

#include "compat/win_rules.h"
#include <compat/edge.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace gostcsp {
// Internal to the message service.
namespace msg {
namespace {

using der::Bytes;
using der::Span;
using der::Tlv;

const uint32_t kMsgMagic = 0x434D5347;  // "CMSG"

using compat::fail;

// What an encode handle was opened with, loaded from the caller's records.
struct Encoding {
    bool detached = false;
    Bytes content_type;  // OID value
    std::vector<Signer> signers;
    std::vector<Bytes> certs;
    std::vector<Bytes> crls;

    DWORD load(DWORD flags, DWORD type, const void* info, LPSTR inner) {
        if (type != CMSG_SIGNED) return static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE);
        if (flags & ~static_cast<DWORD>(CMSG_DETACHED_FLAG)) return static_cast<DWORD>(E_INVALIDARG);
        detached = (flags & CMSG_DETACHED_FLAG) != 0;
        const CMSG_SIGNED_ENCODE_INFO* si = static_cast<const CMSG_SIGNED_ENCODE_INFO*>(info);
        if (!si || si->cbSize < sizeof(CMSG_SIGNED_ENCODE_INFO)) return static_cast<DWORD>(E_INVALIDARG);
        if ((si->cSigners && !si->rgSigners) || (si->cCertEncoded && !si->rgCertEncoded) ||
            (si->cCrlEncoded && !si->rgCrlEncoded))
            return static_cast<DWORD>(E_INVALIDARG);
        if (!der::oid_from_text(inner ? inner : szOID_RSA_data, content_type)) return static_cast<DWORD>(E_INVALIDARG);
        DWORD err = 0;
        if ((err = copy_blobs(si->cCertEncoded, si->rgCertEncoded, certs))) return err;
        if ((err = copy_blobs(si->cCrlEncoded, si->rgCrlEncoded, crls))) return err;
        if (!gost_engine()) return static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF);
        signers.resize(si->cSigners);
        for (DWORD i = 0; i < si->cSigners; ++i)
            if ((err = load_signer(&si->rgSigners[i], signers[i]))) return err;
        return 0;
    }

    static DWORD copy_blobs(DWORD count, const CRYPT_DATA_BLOB* blobs, std::vector<Bytes>& out) {
        for (DWORD i = 0; i < count; ++i) {
            Tlv t;
            DWORD err = 0;
            if (!blobs[i].pbData || !der::parse_single(Span{blobs[i].pbData, blobs[i].cbData}, t, err))
                return err ? err : static_cast<DWORD>(E_INVALIDARG);
            if (t.tag != der::kSequence) return static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);
            out.emplace_back(blobs[i].pbData, blobs[i].pbData + blobs[i].cbData);
        }
        return 0;
    }

    // Ordinary messages of data are version 1; another content type makes them version 3.
    Bytes version() const {
        Bytes v;
        der::put(v, der::kInteger, Bytes{static_cast<uint8_t>(content_type == der::oid_value(szOID_RSA_data) ? 1 : 3)});
        return v;
    }

    Bytes digest_algs() const {
        std::vector<Bytes> algs;
        for (const auto& s : signers)
            if (std::find(algs.begin(), algs.end(), s.digest_alg) == algs.end()) algs.push_back(s.digest_alg);
        der::sort_set(algs);
        Bytes set;
        for (const auto& a : algs) der::append(set, a);
        return der::wrap(der::kSet, set);
    }

    static Bytes set_of(uint8_t tag, const std::vector<Bytes>& items) {
        if (items.empty()) return Bytes();
        Bytes body;
        for (const auto& i : items) der::append(body, i);
        return der::wrap(tag, body);
    }

    size_t size_bound(size_t content_length) const {
        size_t signer_infos = 0;
        for (const auto& s : signers) signer_infos += signer_info_bound(s, content_type);
        size_t sd = version().size() + digest_algs().size() + encap_size(content_type, content_length, detached) +
                    set_of(der::kContext0, certs).size() + set_of(der::kContext1, crls).size() +
                    element_size(signer_infos);
        return content_info_size(sd);
    }

    DWORD encode(Span content, Bytes& out) const {
        SignedParts p;
        p.version = version();
        p.digest_algs = digest_algs();
        p.encap = encap_content(content_type, content.p, content.n, detached);
        p.certs = set_of(der::kContext0, certs);
        p.crls = set_of(der::kContext1, crls);
        std::vector<Bytes> infos(signers.size());
        for (size_t i = 0; i < signers.size(); ++i) {
            DWORD err = sign_content(signers[i], content_type, content, infos[i]);
            if (err) return err;
        }
        // Signers stay in the order the caller gave them.
        Bytes body;
        for (const auto& i : infos) der::append(body, i);
        p.signers = der::wrap(der::kSet, body);
        out = content_info(p);
        return 0;
    }
};

struct Message {
    uint32_t magic = kMsgMagic;
    bool encoding = false;
    bool final = false;
    DWORD failed = 0;  // a decode that failed stays failed
    // Encoding.
    Encoding enc;
    Bytes data;
    // Both: the encoded message once final.
    Bytes encoded;
    SignedView view;

    DWORD reparse() {
        DWORD err = parse_signed(Span{encoded.data(), encoded.size()}, view);
        return err;
    }
};

Message* message_of(HCRYPTMSG h) {
    Message* m = static_cast<Message*>(h);
    return m && m->magic == kMsgMagic ? m : nullptr;
}

bool encoding_ok(DWORD type) { return (type & PKCS_7_ASN_ENCODING) != 0; }

SignedParts parts_of(const SignedView& v) {
    SignedParts p;
    p.version = v.version.bytes();
    Bytes algs;
    for (Span a : v.digest_algs) der::append(algs, a);
    p.digest_algs = der::wrap(der::kSet, algs);
    p.encap = v.encap.bytes();
    if (v.has_certs) {
        Bytes certs;
        for (Span c : v.certs) der::append(certs, c);
        p.certs = der::wrap(der::kContext0, certs);
    }
    p.crls = v.crls.bytes();
    Bytes signers;
    for (const auto& s : v.signers) der::append(signers, s.whole);
    p.signers = der::wrap(der::kSet, signers);
    return p;
}

// Puts the rebuilt message in place; when it does not read back, the message stays as it was.
DWORD replace_encoded(Message& m, Bytes rebuilt) {
    Bytes old;
    old.swap(m.encoded);
    m.encoded.swap(rebuilt);
    DWORD err = m.reparse();
    if (err) {
        m.encoded.swap(old);
        m.reparse();
    }
    return err;
}

DWORD add_signer(Message& m, const CMSG_SIGNER_ENCODE_INFO* info) {
    if (!m.view.has_content) return static_cast<DWORD>(CRYPT_E_MSG_ERROR);
    if (!gost_engine()) return static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF);
    Signer s;
    DWORD err = load_signer(info, s);
    if (err) return err;
    Bytes content_type = m.view.content_type.bytes();
    Bytes si;
    if ((err = sign_content(s, content_type, m.view.content, si))) return err;
    // The new SignerInfo goes behind the others, whose bytes stay as they are.
    SignedParts p = parts_of(m.view);
    Bytes algs;
    bool known = false;
    for (Span a : m.view.digest_algs) {
        der::append(algs, a);
        known = known || (a.n == s.digest_alg.size() && memcmp(a.p, s.digest_alg.data(), a.n) == 0);
    }
    if (!known) der::append(algs, s.digest_alg);
    p.digest_algs = der::wrap(der::kSet, algs);
    Bytes signers;
    for (const auto& v : m.view.signers) der::append(signers, v.whole);
    der::append(signers, si);
    p.signers = der::wrap(der::kSet, signers);
    return replace_encoded(m, content_info(p));
}

DWORD add_cert(Message& m, const CERT_BLOB* blob) {
    if (!blob || !blob->pbData) return static_cast<DWORD>(E_INVALIDARG);
    Span cert{blob->pbData, blob->cbData};
    CertFields f;
    DWORD err = parse_certificate(cert, f);
    if (err) return err;
    for (Span c : m.view.certs)
        if (c == cert) return 0;  // already there: one copy is enough
    SignedParts p = parts_of(m.view);
    Bytes certs;
    for (Span c : m.view.certs) der::append(certs, c);
    der::append(certs, cert);
    p.certs = der::wrap(der::kContext0, certs);
    return replace_encoded(m, content_info(p));
}

}  // namespace
}  // namespace msg
}  // namespace gostcsp

using namespace gostcsp::msg;

extern "C" DWORD WINAPI CryptMsgCalculateEncodedLength(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                                       const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                                       DWORD cbData) noexcept try {
    try {
        if (!encoding_ok(dwMsgEncodingType)) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return 0;
        }
        // Loading the signers takes their private keys: a wrong or blocked PIN shows here.
        Encoding enc;
        DWORD err = enc.load(dwFlags, dwMsgType, pvMsgEncodeInfo, pszInnerContentObjID);
        if (err) {
            SetLastError(err);
            return 0;
        }
        size_t size = enc.size_bound(cbData);
        if (size > 0xFFFFFFFFu) {
            SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
            return 0;
        }
        return static_cast<DWORD>(size);
    } catch (const std::bad_alloc&) {
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return 0;
    }
} catch (...) {
    return compat::edge_failure<DWORD>(0, E_OUTOFMEMORY, E_FAIL);
}

extern "C" HCRYPTMSG WINAPI CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                                 const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                                 PCMSG_STREAM_INFO pStreamInfo) noexcept try {
    try {
        if (!encoding_ok(dwMsgEncodingType) || pStreamInfo) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
        std::unique_ptr<Message> m(new Message);
        m->encoding = true;
        DWORD err = m->enc.load(dwFlags, dwMsgType, pvMsgEncodeInfo, pszInnerContentObjID);
        if (err) {
            SetLastError(err);
            return nullptr;
        }
        return m.release();
    } catch (const std::bad_alloc&) {
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return nullptr;
    }
} catch (...) {
    return compat::edge_failure<HCRYPTMSG>(nullptr, E_OUTOFMEMORY, E_FAIL);
}

extern "C" HCRYPTMSG WINAPI CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                                 HCRYPTPROV_LEGACY, PCERT_INFO pRecipientInfo,
                                                 PCMSG_STREAM_INFO pStreamInfo) noexcept try {
    try {
        if (!encoding_ok(dwMsgEncodingType) || pStreamInfo || pRecipientInfo || dwFlags != 0) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
        if (dwMsgType != 0 && dwMsgType != CMSG_SIGNED) {
            SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
            return nullptr;
        }
        return new Message;
    } catch (const std::bad_alloc&) {
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return nullptr;
    }
} catch (...) {
    return compat::edge_failure<HCRYPTMSG>(nullptr, E_OUTOFMEMORY, E_FAIL);
}

extern "C" BOOL WINAPI CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal) noexcept try {
    Message* m = message_of(hCryptMsg);
    if (!m || (!pbData && cbData)) return fail(static_cast<DWORD>(E_INVALIDARG));
    if (m->failed) return fail(m->failed);
    if (m->final) return fail(static_cast<DWORD>(CRYPT_E_MSG_ERROR));
    try {
        if (cbData) m->data.insert(m->data.end(), pbData, pbData + cbData);
        if (!fFinal) return TRUE;
        m->final = true;
        DWORD err = 0;
        if (m->encoding) {
            err = m->enc.encode(Span{m->data.data(), m->data.size()}, m->encoded);
            if (!err) err = m->reparse();
        } else {
            m->encoded.swap(m->data);
            Bytes normalized;
            err = decode_signed(Span{m->encoded.data(), m->encoded.size()}, normalized, m->view);
            if (!err && !normalized.empty()) {
                m->encoded.swap(normalized);
                err = m->reparse();
            }
        }
        Bytes().swap(m->data);
        if (err) {
            m->failed = err;
            return fail(err);
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        m->failed = static_cast<DWORD>(E_OUTOFMEMORY);
        return fail(m->failed);
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, E_OUTOFMEMORY, E_FAIL);
}

extern "C" BOOL WINAPI CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData,
                                        DWORD* pcbData) noexcept try {
    Message* m = message_of(hCryptMsg);
    if (!m || !pcbData) return fail(static_cast<DWORD>(E_INVALIDARG));
    if (m->failed) return fail(m->failed);
    if (dwParamType == CMSG_TYPE_PARAM) return compat::put_dword(CMSG_SIGNED, pvData, pcbData);
    if (!m->final) return fail(static_cast<DWORD>(CRYPT_E_STREAM_MSG_NOT_READY));
    const SignedView& v = m->view;
    switch (dwParamType) {
    case CMSG_CONTENT_PARAM:
        // An encoded message gives itself; a decoded one the content it carries.
        if (m->encoding) return compat::put_bytes(m->encoded.data(), m->encoded.size(), pvData, pcbData);
        return compat::put_bytes(v.content.p, v.content.n, pvData, pcbData);
    case CMSG_ENCODED_MESSAGE: return compat::put_bytes(m->encoded.data(), m->encoded.size(), pvData, pcbData);
    case CMSG_SIGNER_COUNT_PARAM: return compat::put_dword(static_cast<DWORD>(v.signers.size()), pvData, pcbData);
    case CMSG_CERT_COUNT_PARAM: return compat::put_dword(static_cast<DWORD>(v.certs.size()), pvData, pcbData);
    case CMSG_CERT_PARAM:
        if (dwIndex >= v.certs.size()) return fail(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
        return compat::put_bytes(v.certs[dwIndex].p, v.certs[dwIndex].n, pvData, pcbData);
    case CMSG_ENCODED_SIGNER:
        if (dwIndex >= v.signers.size()) return fail(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
        return compat::put_bytes(v.signers[dwIndex].whole.p, v.signers[dwIndex].whole.n, pvData, pcbData);
    case CMSG_INNER_CONTENT_TYPE_PARAM: {
        std::string text;
        try {
            if (!der::oid_to_text(v.content_type, text)) return fail(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
        } catch (const std::bad_alloc&) {
            return fail(static_cast<DWORD>(E_OUTOFMEMORY));
        }
        return compat::put_bytes(text.c_str(), text.size() + 1, pvData, pcbData);
    }
    default: return fail(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, E_OUTOFMEMORY, E_FAIL);
}

extern "C" BOOL WINAPI CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                       const void* pvCtrlPara) noexcept try {
    Message* m = message_of(hCryptMsg);
    if (!m || dwFlags != 0) return fail(static_cast<DWORD>(E_INVALIDARG));
    if (m->failed) return fail(m->failed);
    if (m->encoding) return fail(static_cast<DWORD>(CRYPT_E_CONTROL_TYPE));
    if (!m->final) return fail(static_cast<DWORD>(CRYPT_E_STREAM_MSG_NOT_READY));
    try {
        DWORD err = 0;
        switch (dwCtrlType) {
        case CMSG_CTRL_ADD_SIGNER: err = add_signer(*m, static_cast<const CMSG_SIGNER_ENCODE_INFO*>(pvCtrlPara)); break;
        case CMSG_CTRL_ADD_CERT: err = add_cert(*m, static_cast<const CERT_BLOB*>(pvCtrlPara)); break;
        default: err = static_cast<DWORD>(CRYPT_E_CONTROL_TYPE); break;
        }
        return err ? fail(err) : TRUE;
    } catch (const std::bad_alloc&) {
        return fail(static_cast<DWORD>(E_OUTOFMEMORY));
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, E_OUTOFMEMORY, E_FAIL);
}

extern "C" BOOL WINAPI CryptMsgClose(HCRYPTMSG hCryptMsg) noexcept try {
    if (!hCryptMsg) return TRUE;
    Message* m = message_of(hCryptMsg);
    if (!m) return fail(static_cast<DWORD>(E_INVALIDARG));
    m->magic = 0;
    delete m;
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, E_OUTOFMEMORY, E_FAIL);
}
