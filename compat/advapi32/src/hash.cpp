// Hashes (GOST R 34.11-94) and signatures over them (GOST R 34.10-2001).
#include "context.h"

#include "engine.h"

#include <compat/edge.h>

#include <algorithm>

#define CRYPT_API extern "C" __attribute__((visibility("default")))

using namespace gostcsp;

namespace {

// Ends the hash once; later data is refused.
bool finish(Hash& h) {
    if (h.final) return true;
    h.md.final(h.value);
    h.final = true;
    return true;
}

}  // namespace

CRYPT_API BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                      HCRYPTHASH* phHash) noexcept try {
    if (!phHash) return fail(E_INVALIDARG);
    *phHash = 0;
    std::shared_ptr<Context> ctx = contexts().get(hProv);
    if (!ctx) return fail(NTE_BAD_UID);
    if (Algid != CALG_GR3411) return fail(NTE_BAD_ALGID);
    if (hKey) return fail(NTE_BAD_KEY);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    // The hash is our own; the engine is still needed for the signatures over it.
    if (!gost_engine()) return fail(NTE_BAD_ALGID);
    auto h = std::make_shared<Hash>();
    h->ctx = ctx;
    *phHash = hashes().add(std::move(h));
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) noexcept try {
    std::shared_ptr<Hash> h = hashes().get(hHash);
    if (!h) return fail(NTE_BAD_HASH);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    if (!pbData && dwDataLen) return fail(E_INVALIDARG);
    std::lock_guard<std::mutex> g(h->lock);
    if (h->final) return fail(NTE_BAD_HASH_STATE);
    if (dwDataLen) h->md.update(pbData, dwDataLen);
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                        DWORD dwFlags) noexcept try {
    std::shared_ptr<Hash> h = hashes().get(hHash);
    if (!h) return fail(NTE_BAD_HASH);
    if (!pdwDataLen) return fail(E_INVALIDARG);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    std::lock_guard<std::mutex> g(h->lock);
    const DWORD size = Gost94::kSize;
    switch (dwParam) {
    case HP_ALGID: return put_dword(CALG_GR3411, pbData, pdwDataLen);
    case HP_HASHSIZE: return put_dword(size, pbData, pdwDataLen);
    case HP_HASHVAL:
        // A size query leaves the hash open; reading the value ends it.
        if (!pbData || *pdwDataLen < size) return put_bytes(nullptr, size, pbData, pdwDataLen);
        if (!finish(*h)) return fail(NTE_FAIL);
        return put_bytes(h->value, size, pbData, pdwDataLen);
    default: return fail(NTE_BAD_TYPE);
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

// The signature is given in CryptoAPI's byte order: the reverse of the big-endian s || r that
// GOST R 34.10-2001 defines (as OpenSSL writes it).
CRYPT_API BOOL WINAPI CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                                     BYTE* pbSignature, DWORD* pdwSigLen) noexcept try {
    (void)szDescription;
    std::shared_ptr<Hash> h = hashes().get(hHash);
    if (!h) return fail(NTE_BAD_HASH);
    if (!pdwSigLen) return fail(E_INVALIDARG);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    // The first use of the private key, a length query too, checks the PIN.
    EVP_PKEY* key = nullptr;
    if (DWORD e = h->ctx->private_key(dwKeySpec, &key)) return fail(e);
    BOOL ok = FALSE;
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t siglen = 0;
    if (!pctx || EVP_PKEY_sign_init(pctx) != 1 || EVP_PKEY_sign(pctx, nullptr, &siglen, nullptr, 32) != 1 ||
        siglen == 0 || siglen > 1024) {
        SetLastError(NTE_FAIL);
    } else if (!pbSignature || *pdwSigLen < siglen) {
        ok = put_bytes(nullptr, static_cast<DWORD>(siglen), pbSignature, pdwSigLen);
    } else {
        std::lock_guard<std::mutex> g(h->lock);
        unsigned char sig[1024];
        size_t n = siglen;
        if (!finish(*h) || EVP_PKEY_sign(pctx, sig, &n, h->value, sizeof h->value) != 1 || n != siglen) {
            SetLastError(NTE_FAIL);
        } else {
            std::reverse(sig, sig + n);
            ok = put_bytes(sig, static_cast<DWORD>(n), pbSignature, pdwSigLen);
        }
    }
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    return ok;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}

CRYPT_API BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) noexcept try {
    if (!hashes().remove(hHash)) return fail(NTE_BAD_HASH);
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE, NTE_NO_MEMORY, NTE_FAIL);
}
