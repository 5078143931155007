// CryptoAPI (advapi32) and cryptographic messages and certificates (crypt32), declared for
// POSIX systems, with the GOST provider of provider type 75 behind them.
#ifndef COMPAT_CRYPT_WINCRYPT_H
#define COMPAT_CRYPT_WINCRYPT_H

#include <windows.h>

#include "wincrypt/base.h"
#include "wincrypt/advapi.h"
#include "wincrypt/crypt32.h"

#endif
