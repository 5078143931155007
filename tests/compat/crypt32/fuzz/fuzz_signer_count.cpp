// CryptGetMessageSignerCount over arbitrary bytes.
#include <wincrypt.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CryptGetMessageSignerCount(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data, static_cast<DWORD>(size));
    return 0;
}
