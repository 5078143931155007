#include "seal.h"

#include "engine.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace gostcsp {

namespace {

const size_t kSaltLen = 16, kNonceLen = 12, kTagLen = 16, kKeyLen = 32;
const unsigned kMaxIterations = 10000000;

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

unsigned char aad_for(DWORD key_spec) { return static_cast<unsigned char>(key_spec); }

}  // namespace

Secret& Secret::operator=(const Secret& o) {
    if (this != &o) {
        OPENSSL_cleanse(&text_[0], text_.size());
        text_ = o.text_;
    }
    return *this;
}

Secret::~Secret() {
    if (!text_.empty()) OPENSSL_cleanse(&text_[0], text_.size());
}

void Secret::assign(const char* p, size_t n) {
    if (!text_.empty()) OPENSSL_cleanse(&text_[0], text_.size());
    text_.assign(p, n);
}

DWORD seal_key(EVP_PKEY* key, DWORD key_spec, const Secret& pin, unsigned iterations, SealedKey& out) {
    out = SealedKey();
    if (!gost_engine() || !key || iterations == 0 || iterations > kMaxIterations) return NTE_FAIL;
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
    s.salt.resize(kSaltLen);
    s.nonce.resize(kNonceLen);
    if (RAND_bytes(s.salt.data(), kSaltLen) != 1 || RAND_bytes(s.nonce.data(), kNonceLen) != 1) return NTE_FAIL;
    KeyBuf k;
    if (!derive(pin, s.salt, iterations, k)) return NTE_FAIL;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c) return NTE_NO_MEMORY;
    unsigned char aad = aad_for(key_spec);
    int len = 0;
    s.ciphertext.resize(plain.v.size() + kTagLen);
    if (EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.get(), nullptr, nullptr, k.b, s.nonce.data()) != 1 ||
        EVP_EncryptUpdate(c.get(), nullptr, &len, &aad, 1) != 1 ||
        EVP_EncryptUpdate(c.get(), s.ciphertext.data(), &len, plain.v.data(), static_cast<int>(plain.v.size())) != 1)
        return NTE_FAIL;
    int tail = 0;
    if (EVP_EncryptFinal_ex(c.get(), s.ciphertext.data() + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, s.ciphertext.data() + plain.v.size()) != 1)
        return NTE_FAIL;
    out = s;
    return 0;
}

OpenResult open_key(const SealedKey& s, DWORD key_spec, const Secret& pin, EVP_PKEY** out) {
    *out = nullptr;
    if (!gost_engine() || s.iterations == 0 || s.iterations > kMaxIterations || s.salt.size() != kSaltLen ||
        s.nonce.size() != kNonceLen || s.ciphertext.size() <= kTagLen || s.ciphertext.size() > 65536)
        return OpenResult::Damaged;
    KeyBuf k;
    if (!derive(pin, s.salt, s.iterations, k)) return OpenResult::Damaged;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c) return OpenResult::Damaged;
    size_t body = s.ciphertext.size() - kTagLen;
    WipedBytes plain;
    plain.v.resize(body);
    unsigned char aad = aad_for(key_spec);
    unsigned char tag[kTagLen];
    std::copy(s.ciphertext.begin() + static_cast<long>(body), s.ciphertext.end(), tag);
    int len = 0, tail = 0;
    if (EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.get(), nullptr, nullptr, k.b, s.nonce.data()) != 1 ||
        EVP_DecryptUpdate(c.get(), nullptr, &len, &aad, 1) != 1 ||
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
    *out = key;
    return OpenResult::Ok;
}

}  // namespace gostcsp
