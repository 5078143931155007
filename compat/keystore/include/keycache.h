// Keys opened before, kept for each thread, so that a PIN proven once does not run the key
// derivation again on every new context of that thread. An entry belongs to one container folder, one key spec and one
// sealed blob (a new PIN or a new key makes a new blob, so the entry no longer matches), and is found only with the PIN
// that opened it: a keyed verifier (HMAC-SHA256 under a random key of this process over salt || PIN) is kept, never the
// PIN. The try count stays the caller's business.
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

// Keys opened before, for the whole process, so that a PIN proven on one thread opens the key
// on another without the key derivation (asynchronous calls each run on a new thread). Bound like
// the keys above: container folder, spec, sealed blob and the keyed verifier of the PIN. The table
// holds a copy of its own that nobody signs with, and hands each thread a new copy of it: no key
// object is shared between threads. The keys are freed, their private values wiped, when they
// leave the table and when the process ends.
const size_t kSharedKeyEntries = 64;

// A new key object of the caller's own, copied from the key opened before for this container,
// spec, blob and PIN on any thread, or null.
EVP_PKEY* shared_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin);

// Keeps a copy of the key for later shared_key calls on any thread.
void share_key(const std::string& dir, int index, const SealedKey& sealed, const Secret& pin, EVP_PKEY* key);

}  // namespace gostcsp

#endif
