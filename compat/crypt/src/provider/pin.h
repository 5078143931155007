// PIN checks against the container's try count, and the PIN prompt.
#ifndef COMPAT_CRYPT_PROVIDER_PIN_H
#define COMPAT_CRYPT_PROVIDER_PIN_H

#include "store.h"

namespace gostcsp {

// Opens the key of that key spec with the PIN and counts the try: 0 and the key, SCARD_W_WRONG_CHV
// (one try used), SCARD_W_CHV_BLOCKED (the container's limit is used up; no PIN opens it),
// NTE_BAD_KEY (the sealed key is not the certificate's; no try used), or NTE_KEYSET_ENTRY_BAD /
// NTE_FAIL. A right PIN resets the count.
DWORD unlock_with_pin(const std::string& dir, const ContainerData& data, DWORD key_spec, const Secret& pin,
                      EVP_PKEY** out);

// Opens the key when the container has an empty PIN (no try is used otherwise): 0 and the key,
// SCARD_W_CHV_BLOCKED, or *pin_needed set and 0 returned with *out null.
DWORD unlock_without_pin(const std::string& dir, const ContainerData& data, DWORD key_spec, EVP_PKEY** out,
                         bool* pin_needed);

// Environment setting that names the PIN-entry program (Assuan protocol, as pinentry).
extern const char kPinentryVariable[];

// Asks the user through the PIN-entry program: 0 and the PIN, or SCARD_W_CANCELLED_BY_USER
// when no program is set, it cannot start, or the user cancels.
DWORD ask_pin(const std::string& description_utf8, Secret& pin);

}  // namespace gostcsp

#endif
