// Simplified message calls: verifying a signer of a message and counting its signers.
#include "certificate.h"
#include "cms.h"

#include "compat/win_rules.h"
#include <compat/edge.h>

#include <cstring>
#include <new>

namespace gostcsp {
// Internal to the message service.
namespace msg {
namespace {

using der::Bytes;
using der::Span;

using compat::fail;

DWORD check_para(const CRYPT_VERIFY_MESSAGE_PARA* para) {
    if (!para || para->cbSize < sizeof(CRYPT_VERIFY_MESSAGE_PARA)) return static_cast<DWORD>(E_INVALIDARG);
    if ((para->dwMsgAndCertEncodingType & PKCS_7_ASN_ENCODING) == 0) return static_cast<DWORD>(E_INVALIDARG);
    // The signer's certificate always comes from the message.
    if (para->pfnGetSignerCertificate) return static_cast<DWORD>(E_INVALIDARG);
    return 0;
}

DWORD signer_cert(Span cert, PCCERT_CONTEXT* out) {
    if (!out) return 0;
    return create_certificate_context(cert.p, static_cast<DWORD>(cert.n), *out);
}

BOOL verify(const CRYPT_VERIFY_MESSAGE_PARA* para, DWORD index, const BYTE* blob, DWORD cb, const Bytes* detached,
            BYTE* decoded, DWORD* pcb_decoded, PCCERT_CONTEXT* cert_out) {
    if (cert_out) *cert_out = nullptr;
    DWORD err = check_para(para);
    if (err) return fail(err);
    if (!blob) return fail(static_cast<DWORD>(E_INVALIDARG));
    if (decoded && !pcb_decoded) return fail(static_cast<DWORD>(E_INVALIDARG));
    SignedView m;
    Bytes normalized;
    if ((err = decode_signed(Span{blob, cb}, normalized, m))) {
        if (pcb_decoded) *pcb_decoded = 0;
        return fail(err);
    }
    Span content = detached ? Span{detached->data(), detached->size()} : m.content;
    Span cert;
    if ((err = verify_signer(m, index, content, &cert))) {
        if (pcb_decoded) *pcb_decoded = 0;
        return fail(err);
    }
    if (pcb_decoded) {
        DWORD have = *pcb_decoded;
        *pcb_decoded = static_cast<DWORD>(m.content.n);
        if (decoded) {
            if (have < m.content.n) return fail(ERROR_MORE_DATA);
            if (m.content.n) memcpy(decoded, m.content.p, m.content.n);
        }
    }
    if ((err = signer_cert(cert, cert_out))) return fail(err);
    return TRUE;
}

}  // namespace
}  // namespace msg
}  // namespace gostcsp

using namespace gostcsp::msg;

extern "C" BOOL WINAPI CryptVerifyMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                                   const BYTE* pbSignedBlob, DWORD cbSignedBlob, BYTE* pbDecoded,
                                                   DWORD* pcbDecoded, PCCERT_CONTEXT* ppSignerCert) noexcept try {
    try {
        return verify(pVerifyPara, dwSignerIndex, pbSignedBlob, cbSignedBlob, nullptr, pbDecoded, pcbDecoded,
                      ppSignerCert);
    } catch (const std::bad_alloc&) {
        return fail(static_cast<DWORD>(E_OUTOFMEMORY));
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, E_OUTOFMEMORY, E_FAIL);
}

extern "C" BOOL WINAPI CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara, DWORD dwSignerIndex,
                                                           const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                                           DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                                                           DWORD rgcbToBeSigned[],
                                                           PCCERT_CONTEXT* ppSignerCert) noexcept try {
    try {
        if (cToBeSigned && (!rgpbToBeSigned || !rgcbToBeSigned)) return fail(static_cast<DWORD>(E_INVALIDARG));
        Bytes content;
        for (DWORD i = 0; i < cToBeSigned; ++i) {
            if (!rgpbToBeSigned[i] && rgcbToBeSigned[i]) return fail(static_cast<DWORD>(E_INVALIDARG));
            if (rgcbToBeSigned[i])
                content.insert(content.end(), rgpbToBeSigned[i], rgpbToBeSigned[i] + rgcbToBeSigned[i]);
        }
        return verify(pVerifyPara, dwSignerIndex, pbDetachedSignBlob, cbDetachedSignBlob, &content, nullptr, nullptr,
                      ppSignerCert);
    } catch (const std::bad_alloc&) {
        return fail(static_cast<DWORD>(E_OUTOFMEMORY));
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, E_OUTOFMEMORY, E_FAIL);
}

extern "C" LONG WINAPI CryptGetMessageSignerCount(DWORD dwMsgEncodingType, const BYTE* pbSignedBlob,
                                                  DWORD cbSignedBlob) noexcept try {
    try {
        if ((dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0 || !pbSignedBlob) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return -1;
        }
        SignedView m;
        Bytes normalized;
        DWORD err = decode_signed(Span{pbSignedBlob, cbSignedBlob}, normalized, m);
        if (err) {
            SetLastError(err);
            return -1;
        }
        return static_cast<LONG>(m.signers.size());
    } catch (const std::bad_alloc&) {
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return -1;
    }
} catch (...) {
    return compat::edge_failure<LONG>(-1, E_OUTOFMEMORY, E_FAIL);
}
