// The GOST engine of OpenSSL, loaded in-process once; the system configuration is left alone.
#ifndef COMPAT_CRYPT_ENGINE_H
#define COMPAT_CRYPT_ENGINE_H

#include <openssl/engine.h>
#include <openssl/evp.h>

namespace gostcsp {

// The initialised engine, or null when it cannot be loaded. Thread-safe; lives until exit.
ENGINE* gost_engine();

// GOST R 34.11-94 (md_gost94), or null without the engine.
const EVP_MD* gost94_digest();

}  // namespace gostcsp

#endif
