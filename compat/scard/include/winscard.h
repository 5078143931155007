// Smart-card service (WinSCard) subset used by this project, declared for POSIX systems and
// served by pcsc-lite. Types, values and layouts are Windows' own: DWORD is 32 bits, LONG is
// 32 bits, wide text is UTF-16. pcsc-lite's headers use other types under the same names,
// so they are never included next to this one.
#ifndef COMPAT_SCARD_WINSCARD_H
#define COMPAT_SCARD_WINSCARD_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINSCARDAPI __attribute__((visibility("default")))

typedef ULONG_PTR SCARDCONTEXT;
typedef SCARDCONTEXT* PSCARDCONTEXT;
typedef SCARDCONTEXT* LPSCARDCONTEXT;
typedef ULONG_PTR SCARDHANDLE;
typedef SCARDHANDLE* PSCARDHANDLE;
typedef SCARDHANDLE* LPSCARDHANDLE;

// Scopes of a context.
#define SCARD_SCOPE_USER 0
#define SCARD_SCOPE_TERMINAL 1
#define SCARD_SCOPE_SYSTEM 2

// A length argument holding this value asks the service to allocate the result; the caller
// passes the address of a pointer and gives the memory back with SCardFreeMemory.
#define SCARD_AUTOALLOCATE ((DWORD)-1)

#define SCARD_INFINITE 0xFFFFFFFF
#define SCARD_ATR_LENGTH 33

// Reader groups. The service here keeps no groups: every reader is in all of them.
#define SCARD_ALL_READERS "SCard$AllReaders\000"
#define SCARD_DEFAULT_READERS "SCard$DefaultReaders\000"
#define SCARD_LOCAL_READERS "SCard$LocalReaders\000"
#define SCARD_SYSTEM_READERS "SCard$SystemReaders\000"

// Share modes, protocols and dispositions.
#define SCARD_SHARE_EXCLUSIVE 1
#define SCARD_SHARE_SHARED 2
#define SCARD_SHARE_DIRECT 3

#define SCARD_PROTOCOL_UNDEFINED 0x00000000
#define SCARD_PROTOCOL_OPTIMAL 0x00000000
#define SCARD_PROTOCOL_T0 0x00000001
#define SCARD_PROTOCOL_T1 0x00000002
#define SCARD_PROTOCOL_RAW 0x00010000
#define SCARD_PROTOCOL_DEFAULT 0x80000000
#define SCARD_PROTOCOL_Tx (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)

#define SCARD_LEAVE_CARD 0
#define SCARD_RESET_CARD 1
#define SCARD_UNPOWER_CARD 2
#define SCARD_EJECT_CARD 3

// Card states reported by SCardStatus (a value, not bits).
#define SCARD_UNKNOWN 0
#define SCARD_ABSENT 1
#define SCARD_PRESENT 2
#define SCARD_SWALLOWED 3
#define SCARD_POWERED 4
#define SCARD_NEGOTIABLE 5
#define SCARD_SPECIFIC 6

// Reader states of SCardGetStatusChange (bits; the upper 16 bits count events).
#define SCARD_STATE_UNAWARE 0x00000000
#define SCARD_STATE_IGNORE 0x00000001
#define SCARD_STATE_CHANGED 0x00000002
#define SCARD_STATE_UNKNOWN 0x00000004
#define SCARD_STATE_UNAVAILABLE 0x00000008
#define SCARD_STATE_EMPTY 0x00000010
#define SCARD_STATE_PRESENT 0x00000020
#define SCARD_STATE_ATRMATCH 0x00000040
#define SCARD_STATE_EXCLUSIVE 0x00000080
#define SCARD_STATE_INUSE 0x00000100
#define SCARD_STATE_MUTE 0x00000200
#define SCARD_STATE_UNPOWERED 0x00000400

typedef struct {
    LPCSTR szReader;
    LPVOID pvUserData;
    DWORD dwCurrentState;
    DWORD dwEventState;
    DWORD cbAtr;
    BYTE rgbAtr[36];
} SCARD_READERSTATEA, *PSCARD_READERSTATEA, *LPSCARD_READERSTATEA;

typedef struct {
    LPCWSTR szReader;
    LPVOID pvUserData;
    DWORD dwCurrentState;
    DWORD dwEventState;
    DWORD cbAtr;
    BYTE rgbAtr[36];
} SCARD_READERSTATEW, *PSCARD_READERSTATEW, *LPSCARD_READERSTATEW;

// Result codes, as Windows defines them (the same definitions as the CryptoAPI headers use,
// so that both may be included together).
#define SCARD_S_SUCCESS NO_ERROR
#ifndef SCARD_F_INTERNAL_ERROR
#define SCARD_F_INTERNAL_ERROR ((HRESULT)0x80100001L)
#endif
#ifndef SCARD_E_CANCELLED
#define SCARD_E_CANCELLED ((HRESULT)0x80100002L)
#endif
#ifndef SCARD_E_INVALID_HANDLE
#define SCARD_E_INVALID_HANDLE ((HRESULT)0x80100003L)
#endif
#ifndef SCARD_E_INVALID_PARAMETER
#define SCARD_E_INVALID_PARAMETER ((HRESULT)0x80100004L)
#endif
#ifndef SCARD_E_INVALID_TARGET
#define SCARD_E_INVALID_TARGET ((HRESULT)0x80100005L)
#endif
#ifndef SCARD_E_NO_MEMORY
#define SCARD_E_NO_MEMORY ((HRESULT)0x80100006L)
#endif
#ifndef SCARD_F_WAITED_TOO_LONG
#define SCARD_F_WAITED_TOO_LONG ((HRESULT)0x80100007L)
#endif
#ifndef SCARD_E_INSUFFICIENT_BUFFER
#define SCARD_E_INSUFFICIENT_BUFFER ((HRESULT)0x80100008L)
#endif
#ifndef SCARD_E_UNKNOWN_READER
#define SCARD_E_UNKNOWN_READER ((HRESULT)0x80100009L)
#endif
#ifndef SCARD_E_TIMEOUT
#define SCARD_E_TIMEOUT ((HRESULT)0x8010000AL)
#endif
#ifndef SCARD_E_SHARING_VIOLATION
#define SCARD_E_SHARING_VIOLATION ((HRESULT)0x8010000BL)
#endif
#ifndef SCARD_E_NO_SMARTCARD
#define SCARD_E_NO_SMARTCARD ((HRESULT)0x8010000CL)
#endif
#ifndef SCARD_E_UNKNOWN_CARD
#define SCARD_E_UNKNOWN_CARD ((HRESULT)0x8010000DL)
#endif
#ifndef SCARD_E_CANT_DISPOSE
#define SCARD_E_CANT_DISPOSE ((HRESULT)0x8010000EL)
#endif
#ifndef SCARD_E_PROTO_MISMATCH
#define SCARD_E_PROTO_MISMATCH ((HRESULT)0x8010000FL)
#endif
#ifndef SCARD_E_NOT_READY
#define SCARD_E_NOT_READY ((HRESULT)0x80100010L)
#endif
#ifndef SCARD_E_INVALID_VALUE
#define SCARD_E_INVALID_VALUE ((HRESULT)0x80100011L)
#endif
#ifndef SCARD_E_SYSTEM_CANCELLED
#define SCARD_E_SYSTEM_CANCELLED ((HRESULT)0x80100012L)
#endif
#ifndef SCARD_F_COMM_ERROR
#define SCARD_F_COMM_ERROR ((HRESULT)0x80100013L)
#endif
#ifndef SCARD_F_UNKNOWN_ERROR
#define SCARD_F_UNKNOWN_ERROR ((HRESULT)0x80100014L)
#endif
#ifndef SCARD_E_INVALID_ATR
#define SCARD_E_INVALID_ATR ((HRESULT)0x80100015L)
#endif
#ifndef SCARD_E_NOT_TRANSACTED
#define SCARD_E_NOT_TRANSACTED ((HRESULT)0x80100016L)
#endif
#ifndef SCARD_E_READER_UNAVAILABLE
#define SCARD_E_READER_UNAVAILABLE ((HRESULT)0x80100017L)
#endif
#ifndef SCARD_P_SHUTDOWN
#define SCARD_P_SHUTDOWN ((HRESULT)0x80100018L)
#endif
#ifndef SCARD_E_PCI_TOO_SMALL
#define SCARD_E_PCI_TOO_SMALL ((HRESULT)0x80100019L)
#endif
#ifndef SCARD_E_READER_UNSUPPORTED
#define SCARD_E_READER_UNSUPPORTED ((HRESULT)0x8010001AL)
#endif
#ifndef SCARD_E_DUPLICATE_READER
#define SCARD_E_DUPLICATE_READER ((HRESULT)0x8010001BL)
#endif
#ifndef SCARD_E_CARD_UNSUPPORTED
#define SCARD_E_CARD_UNSUPPORTED ((HRESULT)0x8010001CL)
#endif
#ifndef SCARD_E_NO_SERVICE
#define SCARD_E_NO_SERVICE ((HRESULT)0x8010001DL)
#endif
#ifndef SCARD_E_SERVICE_STOPPED
#define SCARD_E_SERVICE_STOPPED ((HRESULT)0x8010001EL)
#endif
#ifndef SCARD_E_UNEXPECTED
#define SCARD_E_UNEXPECTED ((HRESULT)0x8010001FL)
#endif
#ifndef SCARD_E_ICC_INSTALLATION
#define SCARD_E_ICC_INSTALLATION ((HRESULT)0x80100020L)
#endif
#ifndef SCARD_E_ICC_CREATEORDER
#define SCARD_E_ICC_CREATEORDER ((HRESULT)0x80100021L)
#endif
#ifndef SCARD_E_UNSUPPORTED_FEATURE
#define SCARD_E_UNSUPPORTED_FEATURE ((HRESULT)0x80100022L)
#endif
#ifndef SCARD_E_DIR_NOT_FOUND
#define SCARD_E_DIR_NOT_FOUND ((HRESULT)0x80100023L)
#endif
#ifndef SCARD_E_FILE_NOT_FOUND
#define SCARD_E_FILE_NOT_FOUND ((HRESULT)0x80100024L)
#endif
#ifndef SCARD_E_NO_DIR
#define SCARD_E_NO_DIR ((HRESULT)0x80100025L)
#endif
#ifndef SCARD_E_NO_FILE
#define SCARD_E_NO_FILE ((HRESULT)0x80100026L)
#endif
#ifndef SCARD_E_NO_ACCESS
#define SCARD_E_NO_ACCESS ((HRESULT)0x80100027L)
#endif
#ifndef SCARD_E_WRITE_TOO_MANY
#define SCARD_E_WRITE_TOO_MANY ((HRESULT)0x80100028L)
#endif
#ifndef SCARD_E_BAD_SEEK
#define SCARD_E_BAD_SEEK ((HRESULT)0x80100029L)
#endif
#ifndef SCARD_E_INVALID_CHV
#define SCARD_E_INVALID_CHV ((HRESULT)0x8010002AL)
#endif
#ifndef SCARD_E_UNKNOWN_RES_MNG
#define SCARD_E_UNKNOWN_RES_MNG ((HRESULT)0x8010002BL)
#endif
#ifndef SCARD_E_NO_SUCH_CERTIFICATE
#define SCARD_E_NO_SUCH_CERTIFICATE ((HRESULT)0x8010002CL)
#endif
#ifndef SCARD_E_CERTIFICATE_UNAVAILABLE
#define SCARD_E_CERTIFICATE_UNAVAILABLE ((HRESULT)0x8010002DL)
#endif
#ifndef SCARD_E_NO_READERS_AVAILABLE
#define SCARD_E_NO_READERS_AVAILABLE ((HRESULT)0x8010002EL)
#endif
#ifndef SCARD_E_COMM_DATA_LOST
#define SCARD_E_COMM_DATA_LOST ((HRESULT)0x8010002FL)
#endif
#ifndef SCARD_E_NO_KEY_CONTAINER
#define SCARD_E_NO_KEY_CONTAINER ((HRESULT)0x80100030L)
#endif
#ifndef SCARD_E_SERVER_TOO_BUSY
#define SCARD_E_SERVER_TOO_BUSY ((HRESULT)0x80100031L)
#endif
#ifndef SCARD_W_UNSUPPORTED_CARD
#define SCARD_W_UNSUPPORTED_CARD ((HRESULT)0x80100065L)
#endif
#ifndef SCARD_W_UNRESPONSIVE_CARD
#define SCARD_W_UNRESPONSIVE_CARD ((HRESULT)0x80100066L)
#endif
#ifndef SCARD_W_UNPOWERED_CARD
#define SCARD_W_UNPOWERED_CARD ((HRESULT)0x80100067L)
#endif
#ifndef SCARD_W_RESET_CARD
#define SCARD_W_RESET_CARD ((HRESULT)0x80100068L)
#endif
#ifndef SCARD_W_REMOVED_CARD
#define SCARD_W_REMOVED_CARD ((HRESULT)0x80100069L)
#endif
#ifndef SCARD_W_SECURITY_VIOLATION
#define SCARD_W_SECURITY_VIOLATION ((HRESULT)0x8010006AL)
#endif
#ifndef SCARD_W_WRONG_CHV
#define SCARD_W_WRONG_CHV ((HRESULT)0x8010006BL)
#endif
#ifndef SCARD_W_CHV_BLOCKED
#define SCARD_W_CHV_BLOCKED ((HRESULT)0x8010006CL)
#endif
#ifndef SCARD_W_EOF
#define SCARD_W_EOF ((HRESULT)0x8010006DL)
#endif
#ifndef SCARD_W_CANCELLED_BY_USER
#define SCARD_W_CANCELLED_BY_USER ((HRESULT)0x8010006EL)
#endif
#ifndef SCARD_W_CARD_NOT_AUTHENTICATED
#define SCARD_W_CARD_NOT_AUTHENTICATED ((HRESULT)0x8010006FL)
#endif

// Contexts and memory.
WINSCARDAPI LONG WINAPI SCardEstablishContext(DWORD dwScope, LPCVOID pvReserved1, LPCVOID pvReserved2,
                                              LPSCARDCONTEXT phContext) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardReleaseContext(SCARDCONTEXT hContext) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardIsValidContext(SCARDCONTEXT hContext) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardCancel(SCARDCONTEXT hContext) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardFreeMemory(SCARDCONTEXT hContext, LPCVOID pvMem) COMPAT_NOEXCEPT;

// Readers. The narrow forms carry names in the ANSI code page; the wide forms in UTF-16.
WINSCARDAPI LONG WINAPI SCardListReadersA(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders,
                                          LPDWORD pcchReaders) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR mszGroups, LPWSTR mszReaders,
                                          LPDWORD pcchReaders) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT hContext, DWORD dwTimeout,
                                              LPSCARD_READERSTATEA rgReaderStates, DWORD cReaders) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardGetStatusChangeW(SCARDCONTEXT hContext, DWORD dwTimeout,
                                              LPSCARD_READERSTATEW rgReaderStates, DWORD cReaders) COMPAT_NOEXCEPT;

// Cards.
WINSCARDAPI LONG WINAPI SCardConnectA(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode,
                                      DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                                      LPDWORD pdwActiveProtocol) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode,
                                      DWORD dwPreferredProtocols, LPSCARDHANDLE phCard,
                                      LPDWORD pdwActiveProtocol) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardStatusA(SCARDHANDLE hCard, LPSTR mszReaderNames, LPDWORD pcchReaderLen, LPDWORD pdwState,
                                     LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) COMPAT_NOEXCEPT;
WINSCARDAPI LONG WINAPI SCardStatusW(SCARDHANDLE hCard, LPWSTR mszReaderNames, LPDWORD pcchReaderLen, LPDWORD pdwState,
                                     LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) COMPAT_NOEXCEPT;

#ifdef UNICODE
#define SCardListReaders SCardListReadersW
#define SCardGetStatusChange SCardGetStatusChangeW
#define SCardConnect SCardConnectW
#define SCardStatus SCardStatusW
typedef SCARD_READERSTATEW SCARD_READERSTATE, *PSCARD_READERSTATE, *LPSCARD_READERSTATE;
#else
#define SCardListReaders SCardListReadersA
#define SCardGetStatusChange SCardGetStatusChangeA
#define SCardConnect SCardConnectA
#define SCardStatus SCardStatusA
typedef SCARD_READERSTATEA SCARD_READERSTATE, *PSCARD_READERSTATE, *LPSCARD_READERSTATE;
#endif

#ifdef __cplusplus
}
#endif

#endif
