// Keys opened before, kept for each thread, so that a PIN proven once does not run the key
// derivation again on every new context of that thread. An entry belongs to one container folder, one key spec and one sealed
// blob (a new PIN or a new key makes a new blob, so the entry no longer matches), and is found
// only with the PIN that opened it: a keyed verifier (HMAC-SHA256 under a random key of this
// process over salt || PIN) is kept, never the PIN. The try count stays the caller's business.
#ifndef COMPAT_CRYPT_PROVIDER_KEYCACHE_H
#define COMPAT_CRYPT_PROVIDER_KEYCACHE_H

#include "seal.h"

#include <string>

namespace gostcsp {

// Entries kept at most; the one used longest ago goes first.
const size_t kKeyCacheEntries = 64;

// A new reference to the key opened before for this container, spec, blob and PIN, or null.
EVP_PKEY* cached_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin);

// Keeps the key (a reference of its own) for later cached_key calls.
void remember_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin, EVP_PKEY* key);

}  // namespace gostcsp

#endif
