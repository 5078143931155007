// Test support of the message service: where it takes the private keys of contexts from.
// A test of the message calls alone puts a key source of its own in the provider's place.
#ifndef COMPAT_CRYPT32_KEY_SOURCE_TESTING_H
#define COMPAT_CRYPT32_KEY_SOURCE_TESTING_H

#include "gostcsp/seam.h"

namespace gostcsp {

// From now on the message service asks `source` for keys (null: the provider again). The
// source must outlive every call of the message service.
__attribute__((visibility("default"))) void use_key_source(KeySource* source);

}  // namespace gostcsp

#endif
