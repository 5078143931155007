// The seam between the provider (contexts, keys, PINs) and the message service: the message
// service signs with the private key of a context's key without knowing how it is stored.
#ifndef COMPAT_CRYPT_KEYS_H
#define COMPAT_CRYPT_KEYS_H

#include <wincrypt.h>

#include <openssl/evp.h>

namespace gostcsp {

// The private key of the context's key of the given spec (AT_KEYEXCHANGE or AT_SIGNATURE),
// with the PIN recorded in the context checked as a use of the key would check it: a wrong PIN
// costs a try (SCARD_W_WRONG_CHV), a blocked one gives SCARD_W_CHV_BLOCKED, no PIN where one is
// needed gives NTE_SILENT_CONTEXT or prompts. Returns 0 and a new reference in *key (the caller
// frees it with EVP_PKEY_free), or a Windows error code and leaves *key null.
DWORD context_private_key(HCRYPTPROV prov, DWORD key_spec, EVP_PKEY** key);

}  // namespace gostcsp

#endif
