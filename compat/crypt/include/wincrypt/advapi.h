// Provider calls (advapi32).
#ifndef COMPAT_CRYPT_WINCRYPT_ADVAPI_H
#define COMPAT_CRYPT_WINCRYPT_ADVAPI_H

#include "base.h"

#endif
