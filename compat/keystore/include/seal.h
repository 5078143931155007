// Private keys at rest: PKCS#8 DER sealed with AES-256-GCM under a key derived from the PIN by
// PBKDF2-HMAC-SHA256 with a random salt.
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
    explicit Secret(const std::string& s) : text_(s) {}
    Secret(const Secret& o) : text_(o.text_) {}
    Secret& operator=(const Secret& o);
    ~Secret();
    const std::string& str() const { return text_; }
    void assign(const char* p, size_t n);

private:
    std::string text_;
};

struct SealedKey {
    unsigned iterations = 0;
    Bytes salt;
    Bytes nonce;
    Bytes ciphertext;  // followed by the 16-byte tag
};

const unsigned kDefaultIterations = 200000;

// Seals the private key for the key spec (bound into the tag). Returns 0 or NTE_FAIL.
DWORD seal_key(EVP_PKEY* key, DWORD key_spec, const Secret& pin, unsigned iterations, SealedKey& out);

enum class OpenResult { Ok, WrongPin, Damaged };

// Opens a sealed key; a tag that does not match means a wrong PIN.
OpenResult open_key(const SealedKey& sealed, DWORD key_spec, const Secret& pin, EVP_PKEY** out);

}  // namespace gostcsp

#endif
