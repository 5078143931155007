// Test stand-in for the provider side of the key seam (a KeySource that the message service uses
// in this test program in place of the provider): contexts are numbers the test registers,
// each mapped to a GOST key the test made, or to the error a use of its key gives.
#ifndef TESTS_CRYPT_MESSAGES_FAKE_KEYS_H
#define TESTS_CRYPT_MESSAGES_FAKE_KEYS_H

#include <wincrypt.h>

#include <openssl/evp.h>

namespace fake_keys {

void set_key(HCRYPTPROV prov, EVP_PKEY* key);  // takes a reference of its own
void set_error(HCRYPTPROV prov, DWORD error);  // every use of the key fails with it
void clear(HCRYPTPROV prov);
int uses(HCRYPTPROV prov);  // calls of the seam for this context so far

}  // namespace fake_keys

#endif
