// Provider calls (advapi32).
#ifndef COMPAT_CRYPT_WINCRYPT_ADVAPI_H
#define COMPAT_CRYPT_WINCRYPT_ADVAPI_H

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

// CryptAcquireContext flags.
#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040

// Key specs.
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

// Provider parameters.
#define PP_ENUMALGS 1
#define PP_ENUMCONTAINERS 2
#define PP_IMPTYPE 3
#define PP_NAME 4
#define PP_VERSION 5
#define PP_CONTAINER 6
#define PP_PROVTYPE 16
#define PP_KEYEXCHANGE_PIN 32
#define PP_SIGNATURE_PIN 33
#define PP_UNIQUE_CONTAINER 36

// Flags of CryptGetProvParam(PP_ENUMCONTAINERS).
#define CRYPT_FIRST 0x00000001
#define CRYPT_NEXT 0x00000002
// This provider's flags: the unique container name ("HDIMAGE\\name"), or the fully
// qualified one ("\\.\HDIMAGE\name").
#define CRYPT_UNIQUE 0x00000008
#define CRYPT_FQCN 0x00000010

// Key parameters.
#define KP_ALGID 7
#define KP_CERTIFICATE 26

// Hash parameters.
#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

// Algorithm identifiers of the keys: GOST R 34.10-2001 signature and exchange keys.
#define CALG_GR3410EL 0x2E23
#define CALG_DH_EL_SF 0xAA24

WINADVAPI BOOL WINAPI CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                                           DWORD dwFlags) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData,
                                        DWORD dwFlags) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                        DWORD dwFlags) COMPAT_NOEXCEPT;

WINADVAPI BOOL WINAPI CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptDestroyKey(HCRYPTKEY hKey) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                       DWORD dwFlags) COMPAT_NOEXCEPT;

WINADVAPI BOOL WINAPI CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                      HCRYPTHASH* phHash) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen,
                                    DWORD dwFlags) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                        DWORD dwFlags) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags,
                                     BYTE* pbSignature, DWORD* pdwSigLen) COMPAT_NOEXCEPT;
WINADVAPI BOOL WINAPI CryptDestroyHash(HCRYPTHASH hHash) COMPAT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
