// CryptVerifyMessageSignature and CryptVerifyDetachedMessageSignature over arbitrary bytes.
#include <wincrypt.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRYPT_VERIFY_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    DWORD n = 0;
    PCCERT_CONTEXT signer = nullptr;
    if (CryptVerifyMessageSignature(&para, 0, data, static_cast<DWORD>(size), nullptr, &n, &signer)) {
        std::vector<BYTE> out(n);
        CryptVerifyMessageSignature(&para, 0, data, static_cast<DWORD>(size), out.data(), &n, nullptr);
        CertFreeCertificateContext(signer);
    }
    const BYTE content[] = "content";
    const BYTE* parts[] = {content};
    DWORD sizes[] = {sizeof content - 1};
    CryptVerifyDetachedMessageSignature(&para, 1, data, static_cast<DWORD>(size), 1, parts, sizes, nullptr);
    return 0;
}
