// Private keys at rest: PKCS#8 DER sealed with AES-256-GCM under a key derived from the PIN by
// PBKDF2-HMAC-SHA256 with a random salt. The tag covers the key spec and the SHA-256 of the
// certificate's public key (its SubjectPublicKeyInfo), so a sealed key moved under another
// certificate is refused, never used to make signatures that certificate does not verify.
#ifndef COMPAT_CRYPT_PROVIDER_SEAL_H
#define COMPAT_CRYPT_PROVIDER_SEAL_H

#include <wincrypt.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace gostcsp {

using Bytes = std::vector<unsigned char>;

// A PIN or other secret: wiped when it goes.
class Secret {
public:
    Secret() = default;
    explicit Secret(const std::string& s) : m_text(s) {}
    Secret(const Secret& o) : m_text(o.m_text) {}
    Secret& operator=(const Secret& o);
    ~Secret();
    const std::string& str() const { return m_text; }
    void assign(const char* p, size_t n);

private:
    std::string m_text;
};

struct SealedKey {
    unsigned iterations = 0;
    Bytes salt;
    Bytes nonce;
    Bytes ciphertext;  // followed by the 16-byte tag
    // SHA-256 of the certificate's public key the seal is bound to; empty in keys sealed before
    // the binding (or with no certificate), which are checked against the certificate at open.
    Bytes bound;
};

// What cspadmin writes, and the range a container file may name: an edited count cannot make
// every open slow (or the derivation trivially cheap).
const unsigned kDefaultIterations = 200000;
const unsigned kMinIterations = 100000;
const unsigned kMaxIterations = 1000000;

// Seals the private key for the key spec and the certificate (DER; empty: no certificate).
// 0, NTE_BAD_KEY when the certificate is not the key's, or NTE_FAIL.
DWORD seal_key(EVP_PKEY* key, DWORD key_spec, const Bytes& cert, const Secret& pin, unsigned iterations,
               SealedKey& out);

enum class OpenResult { Ok, WrongPin, Damaged, NotItsKey };

// Opens a sealed key; a tag that does not match means a wrong PIN. NotItsKey when the seal is
// bound to another certificate or the key opened is not the certificate's.
OpenResult open_key(const SealedKey& sealed, DWORD key_spec, const Bytes& cert, const Secret& pin, EVP_PKEY** out);

// Whether the key is the one of the certificate (DER); true when there is no certificate.
bool key_fits_certificate(EVP_PKEY* key, const Bytes& cert);

}  // namespace gostcsp

#endif
