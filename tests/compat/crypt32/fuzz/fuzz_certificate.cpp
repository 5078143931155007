// CertCreateCertificateContext and the name reads over arbitrary bytes.
#include <wincrypt.h>

#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, data, static_cast<DWORD>(size));
    if (!c) return 0;
    char buf[16];
    char cn[] = szOID_COMMON_NAME;
    for (DWORD flags : {0u, static_cast<DWORD>(CERT_NAME_ISSUER_FLAG)}) {
        CertGetNameStringA(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, buf, sizeof buf);
        CertGetNameStringA(c, CERT_NAME_EMAIL_TYPE, flags, nullptr, nullptr, 0);
        CertGetNameStringA(c, CERT_NAME_ATTR_TYPE, flags, cn, buf, 3);
    }
    CertFreeCertificateContext(c);
    return 0;
}
