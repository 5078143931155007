// A decode handle fed arbitrary bytes (in two updates), then read and co-signed when it decodes.
#include "fake_keys.h"
#include "support.h"

#include <wincrypt.h>

#include <vector>

namespace {

const HCRYPTPROV kProv = 7;
char kGost94[] = "1.2.643.2.2.9";
PCCERT_CONTEXT g_cert = nullptr;
EVP_PKEY* g_key = nullptr;  // kept for the life of the process

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_key = support::make_gost_key();
    support::Bytes der = support::make_certificate(g_key, {{"CN", "Fuzz"}});
    g_cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    fake_keys::set_key(kProv, g_key);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HCRYPTMSG msg = CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr);
    size_t half = size / 2;
    if (CryptMsgUpdate(msg, data, static_cast<DWORD>(half), FALSE) &&
        CryptMsgUpdate(msg, data + half, static_cast<DWORD>(size - half), TRUE)) {
        for (DWORD type : {CMSG_CONTENT_PARAM, CMSG_ENCODED_MESSAGE, CMSG_SIGNER_COUNT_PARAM, CMSG_CERT_COUNT_PARAM,
                           CMSG_CERT_PARAM, CMSG_ENCODED_SIGNER, CMSG_INNER_CONTENT_TYPE_PARAM}) {
            DWORD n = 0;
            if (CryptMsgGetParam(msg, type, 0, nullptr, &n)) {
                std::vector<BYTE> out(n);
                CryptMsgGetParam(msg, type, 0, out.data(), &n);
            }
        }
        CMSG_SIGNER_ENCODE_INFO signer{};
        signer.cbSize = sizeof signer;
        signer.pCertInfo = g_cert->pCertInfo;
        signer.hCryptProv = kProv;
        signer.dwKeySpec = 2;
        signer.HashAlgorithm.pszObjId = kGost94;
        CERT_BLOB cert{g_cert->cbCertEncoded, g_cert->pbCertEncoded};
        CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER, &signer);
        CryptMsgControl(msg, 0, CMSG_CTRL_ADD_CERT, &cert);
        DWORD n = 0;
        if (CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, nullptr, &n)) {
            std::vector<BYTE> out(n);
            CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, out.data(), &n);
            // The re-encoded message must decode again.
            if (CryptGetMessageSignerCount(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, out.data(), n) < 0)
                __builtin_trap();
        }
    }
    CryptMsgClose(msg);
    return 0;
}
