#include "seal.h"

#include "engine.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <string.h>

#include <memory>
#include <mutex>

namespace gostcsp {

namespace {

const size_t kSaltLen = 16, kNonceLen = 12, kTagLen = 16, kKeyLen = 32;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Wiped on every path out.
struct KeyBuf {
    unsigned char b[kKeyLen];
    ~KeyBuf() { OPENSSL_cleanse(b, sizeof b); }
};

struct WipedBytes {
    Bytes v;
    ~WipedBytes() {
        if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    }
};

bool derive(const Secret& pin, const Bytes& salt, unsigned iterations, KeyBuf& key) {
    return PKCS5_PBKDF2_HMAC(pin.str().data(), static_cast<int>(pin.str().size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(), kKeyLen,
                             key.b) == 1;
}

// The key spec, then the hash of the certificate's public key when the seal is bound to one.
struct Aad {
    unsigned char b[1 + 32];
    int size = 1;
};
Aad aad_for(DWORD key_spec, const Bytes& bound) {
    Aad a;
    a.b[0] = static_cast<unsigned char>(key_spec);
    if (bound.size() == 32) {
        memcpy(a.b + 1, bound.data(), 32);
        a.size += 32;
    }
    return a;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

// ThreadSanitizer reports a race inside the GOST engine's public-key decoding when two threads
// decode certificates at once: the checks here decode one at a time (they run once per key
// opened, next to a key derivation that takes far longer).
std::mutex& decode_lock() {
    static auto* m = new std::mutex;
    return *m;
}

Cert decode_cert(const Bytes& der) {
    const unsigned char* p = der.data();
    return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// SHA-256 of the certificate's SubjectPublicKeyInfo; false for no certificate of any kind.
bool public_key_hash(const Bytes& der, Bytes& out) {
    std::lock_guard<std::mutex> g(decode_lock());
    Cert c = decode_cert(der);
    X509_PUBKEY* spki = c ? X509_get_X509_PUBKEY(c.get()) : nullptr;
    out.resize(32);  // before the encoding is held: nothing of OpenSSL's is lost if this throws
    unsigned char* enc = nullptr;
    int n = spki ? i2d_X509_PUBKEY(spki, &enc) : -1;
    bool ok = n > 0 && EVP_Digest(enc, static_cast<size_t>(n), out.data(), nullptr, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(enc);
    ERR_clear_error();
    return ok;
}

bool iterations_allowed(unsigned n) { return n >= kMinIterations && n <= kMaxIterations; }

}  // namespace

Secret& Secret::operator=(const Secret& o) {
    if (this != &o) {
        OPENSSL_cleanse(&m_text[0], m_text.size());
        m_text = o.m_text;
    }
    return *this;
}

Secret::~Secret() {
    if (!m_text.empty()) OPENSSL_cleanse(&m_text[0], m_text.size());
}

void Secret::assign(const char* p, size_t n) {
    if (!m_text.empty()) OPENSSL_cleanse(&m_text[0], m_text.size());
    m_text.assign(p, n);
}

bool key_fits_certificate(EVP_PKEY* key, const Bytes& cert) {
    if (cert.empty()) return true;
    std::lock_guard<std::mutex> g(decode_lock());
    Cert c = decode_cert(cert);
    EVP_PKEY* pub = c ? X509_get0_pubkey(c.get()) : nullptr;
    bool fits = key && pub && EVP_PKEY_eq(key, pub) == 1;
    ERR_clear_error();
    return fits;
}

DWORD seal_key(EVP_PKEY* key, DWORD key_spec, const Bytes& cert, const Secret& pin, unsigned iterations,
               SealedKey& out) {
    out = SealedKey();
    if (!gost_engine() || !key || !iterations_allowed(iterations)) return NTE_FAIL;
    Bytes bound;
    if (!cert.empty() && (!public_key_hash(cert, bound) || !key_fits_certificate(key, cert))) return NTE_BAD_KEY;
    WipedBytes plain;
    {
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
        if (!p8) return NTE_FAIL;
        int n = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
        if (n > 0) {
            plain.v.resize(static_cast<size_t>(n));
            unsigned char* p = plain.v.data();
            n = i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
        }
        PKCS8_PRIV_KEY_INFO_free(p8);
        if (n <= 0) return NTE_FAIL;
    }
    SealedKey s;
    s.iterations = iterations;
    s.bound = bound;
    s.salt.resize(kSaltLen);
    s.nonce.resize(kNonceLen);
    if (RAND_bytes(s.salt.data(), kSaltLen) != 1 || RAND_bytes(s.nonce.data(), kNonceLen) != 1) return NTE_FAIL;
    KeyBuf k;
    if (!derive(pin, s.salt, iterations, k)) return NTE_FAIL;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c) return NTE_NO_MEMORY;
    Aad aad = aad_for(key_spec, s.bound);
    int len = 0;
    s.ciphertext.resize(plain.v.size() + kTagLen);
    if (EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.get(), nullptr, nullptr, k.b, s.nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &len, aad.b, aad.size) != 1 ||
        EVP_EncryptUpdate(c.get(), s.ciphertext.data(), &len, plain.v.data(), static_cast<int>(plain.v.size())) != 1)
        return NTE_FAIL;
    int tail = 0;
    if (EVP_EncryptFinal_ex(c.get(), s.ciphertext.data() + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, s.ciphertext.data() + plain.v.size()) != 1)
        return NTE_FAIL;
    out = s;
    return 0;
}

OpenResult open_key(const SealedKey& s, DWORD key_spec, const Bytes& cert, const Secret& pin, EVP_PKEY** out) {
    *out = nullptr;
    if (!gost_engine() || !iterations_allowed(s.iterations) || s.salt.size() != kSaltLen ||
        s.nonce.size() != kNonceLen || s.ciphertext.size() <= kTagLen || s.ciphertext.size() > 65536)
        return OpenResult::Damaged;
    // A seal bound to another certificate is refused before any PIN is tried on it.
    if (!s.bound.empty()) {
        Bytes h;
        if (!public_key_hash(cert, h) || h != s.bound) return OpenResult::NotItsKey;
    }
    KeyBuf k;
    if (!derive(pin, s.salt, s.iterations, k)) return OpenResult::Damaged;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c) return OpenResult::Damaged;
    size_t body = s.ciphertext.size() - kTagLen;
    WipedBytes plain;
    plain.v.resize(body);
    Aad aad = aad_for(key_spec, s.bound);
    unsigned char tag[kTagLen];
    std::copy(s.ciphertext.begin() + static_cast<long>(body), s.ciphertext.end(), tag);
    int len = 0, tail = 0;
    if (EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.get(), nullptr, nullptr, k.b, s.nonce.data()) != 1 ||
        EVP_DecryptUpdate(c.get(), nullptr, &len, aad.b, aad.size) != 1 ||
        EVP_DecryptUpdate(c.get(), plain.v.data(), &len, s.ciphertext.data(), static_cast<int>(body)) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) != 1)
        return OpenResult::Damaged;
    if (EVP_DecryptFinal_ex(c.get(), plain.v.data() + len, &tail) != 1) return OpenResult::WrongPin;
    const unsigned char* p = plain.v.data();
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(body));
    EVP_PKEY* key = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(p8);
    // The decoders leave notes on the queue while they look for a match.
    ERR_clear_error();
    if (!key) return OpenResult::Damaged;
    if (!key_fits_certificate(key, cert)) {
        EVP_PKEY_free(key);
        return OpenResult::NotItsKey;
    }
    *out = key;
    return OpenResult::Ok;
}

}  // namespace gostcsp
