// Message and certificate calls (crypt32).
#ifndef COMPAT_CRYPT_WINCRYPT_CRYPT32_H
#define COMPAT_CRYPT_WINCRYPT_CRYPT32_H

#include "base.h"

#endif
