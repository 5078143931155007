// The seam between the provider (advapi32: contexts, keys, PINs) and the message service
// (crypt32): the message service signs with the private key of a context's key without knowing
// how it is stored. The provider implements it; the message tests put a stand-in of their own
// in its place (compat/crypt32/testing/key_source_testing.h).
#ifndef COMPAT_ADVAPI32_GOSTCSP_SEAM_H
#define COMPAT_ADVAPI32_GOSTCSP_SEAM_H

#include <wincrypt.h>

#include <openssl/evp.h>

namespace gostcsp {

// Where the private keys of provider contexts come from.
class KeySource {
public:
    // The private key of the context's key of the given spec (AT_KEYEXCHANGE or AT_SIGNATURE),
    // with the PIN recorded in the context checked as a use of the key would check it: a wrong
    // PIN costs a try (SCARD_W_WRONG_CHV), a blocked one gives SCARD_W_CHV_BLOCKED, no PIN where
    // one is needed gives NTE_SILENT_CONTEXT or prompts. Returns 0 and a new reference in *key
    // (the caller frees it with EVP_PKEY_free), or a Windows error code and leaves *key null.
    virtual DWORD context_private_key(HCRYPTPROV prov, DWORD key_spec, EVP_PKEY** key) = 0;

protected:
    ~KeySource() = default;
};

// The provider's contexts: what the message service uses.
__attribute__((visibility("default"))) KeySource& provider_keys();

// provider_keys().context_private_key(...), for callers of the provider itself.
__attribute__((visibility("default"))) DWORD context_private_key(HCRYPTPROV prov, DWORD key_spec, EVP_PKEY** key);

}  // namespace gostcsp

#endif
