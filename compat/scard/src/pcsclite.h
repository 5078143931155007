// pcsc-lite's client library, loaded at run time. Its calls carry the same names as ours but
// other types (on Linux its DWORD is unsigned long and its LONG is long), so it is reached only
// through pointers declared here with its own ABI, never linked.
#ifndef COMPAT_SCARD_PCSCLITE_H
#define COMPAT_SCARD_PCSCLITE_H

#include <windows.h>

#include <cstddef>

namespace scard {
namespace lite {

using Long = long;
using Dword = unsigned long;
using Context = long;
using Handle = long;

constexpr std::size_t kMaxAtr = 33;
constexpr Dword kInfinite = 0xFFFFFFFFul;

// pcsc-lite's own protocol bits and card state bits (SCardStatus).
constexpr Dword kProtocolT0 = 0x0001;
constexpr Dword kProtocolT1 = 0x0002;
constexpr Dword kProtocolRaw = 0x0004;
constexpr Dword kStateAbsent = 0x0002;
constexpr Dword kStatePresent = 0x0004;
constexpr Dword kStateSwallowed = 0x0008;
constexpr Dword kStatePowered = 0x0010;
constexpr Dword kStateNegotiable = 0x0020;
constexpr Dword kStateSpecific = 0x0040;

struct ReaderState {
    const char* szReader;
    void* pvUserData;
    Dword dwCurrentState;
    Dword dwEventState;
    Dword cbAtr;
    unsigned char rgbAtr[kMaxAtr];
};

struct Api {
    Long (*EstablishContext)(Dword scope, const void* reserved1, const void* reserved2, Context* context);
    Long (*ReleaseContext)(Context context);
    Long (*IsValidContext)(Context context);
    Long (*Cancel)(Context context);
    Long (*ListReaders)(Context context, const char* groups, char* readers, Dword* length);
    Long (*Connect)(Context context, const char* reader, Dword share, Dword protocols, Handle* card,
                    Dword* active_protocol);
    Long (*Disconnect)(Handle card, Dword disposition);
    Long (*Status)(Handle card, char* reader, Dword* reader_length, Dword* state, Dword* protocol, unsigned char* atr,
                   Dword* atr_length);
    Long (*GetStatusChange)(Context context, Dword timeout, ReaderState* states, Dword count);
};

// The loaded library, or null when libpcsclite.so.1 or one of its calls is missing.
const Api* api();

// pcsc-lite's codes have Windows' values in a wider type.
inline LONG code(Long rv) { return static_cast<LONG>(static_cast<DWORD>(static_cast<unsigned long>(rv))); }

}  // namespace lite
}  // namespace scard

#endif
