// A reader driver for pcscd (an IFD handler) whose card is a file: DEVICENAME in reader.conf
// names a file that holds the card's ATR as hexadecimal text. The file is read on every
// presence poll: an empty (or unreadable, or malformed) file is an empty reader. A card that
// answers no command it does not know: every APDU gets "instruction not supported" (6D 00).
//
// The handler interface is pcscd's, declared here from its public description; on Linux its
// DWORD is unsigned long.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using DWORD = unsigned long;
using RESPONSECODE = long;
using UCHAR = unsigned char;

struct IoHeader {
    DWORD Protocol;
    DWORD Length;
};

constexpr RESPONSECODE IFD_SUCCESS = 0;
constexpr RESPONSECODE IFD_ERROR_TAG = 600;
constexpr RESPONSECODE IFD_ERROR_NOT_SUPPORTED = 606;
constexpr RESPONSECODE IFD_PROTOCOL_NOT_SUPPORTED = 607;
constexpr RESPONSECODE IFD_ERROR_POWER_ACTION = 608;
constexpr RESPONSECODE IFD_COMMUNICATION_ERROR = 612;
constexpr RESPONSECODE IFD_NOT_SUPPORTED = 614;
constexpr RESPONSECODE IFD_ICC_PRESENT = 615;
constexpr RESPONSECODE IFD_ICC_NOT_PRESENT = 616;
constexpr RESPONSECODE IFD_ERROR_INSUFFICIENT_BUFFER = 618;

constexpr DWORD IFD_POWER_UP = 500;
constexpr DWORD IFD_POWER_DOWN = 501;
constexpr DWORD IFD_RESET = 502;

constexpr DWORD TAG_IFD_ATR = 0x0303;
constexpr DWORD TAG_IFD_SLOT_THREAD_SAFE = 0x0FAC;
constexpr DWORD TAG_IFD_THREAD_SAFE = 0x0FAD;
constexpr DWORD TAG_IFD_SLOTS_NUMBER = 0x0FAE;
constexpr DWORD TAG_IFD_SIMULTANEOUS_ACCESS = 0x0FAF;

constexpr DWORD kProtocolT0 = 1;
constexpr DWORD kProtocolT1 = 2;
constexpr size_t kMaxAtr = 33;
constexpr UCHAR kMaxReaders = 16;  // pcscd serves at most 16 readers

using Atr = std::vector<UCHAR>;

struct Reader {
    std::string path;
    Atr seen;  // the card last reported present
    Atr powered;  // the ATR of the last power-up
};

std::mutex lock;
std::map<DWORD, Reader>& readers() {
    static auto* m = new std::map<DWORD, Reader>;
    return *m;
}

// The reader part of a logical unit number; the low 16 bits are the slot.
DWORD reader_of(DWORD lun) { return lun >> 16; }

Reader* find(DWORD lun) {
    auto it = readers().find(reader_of(lun));
    return it == readers().end() ? nullptr : &it->second;
}

int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The card in the reader now: empty when there is none. Separators between bytes (blanks,
// colons) are allowed; anything else, an odd digit count or too long an ATR means no card.
Atr card_in(const Reader& r) {
    Atr atr;
    FILE* f = std::fopen(r.path.c_str(), "rb");
    if (!f) return atr;
    char text[512];
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    bool whole = std::feof(f) != 0;
    std::fclose(f);
    if (!whole) return Atr();
    int high = -1;
    for (size_t i = 0; i < n; ++i) {
        int c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c) || c == ':') {
            if (high >= 0) return Atr();
            continue;
        }
        int d = hex_digit(c);
        if (d < 0) return Atr();
        if (high < 0) {
            high = d;
        } else {
            atr.push_back(static_cast<UCHAR>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0 || atr.size() > kMaxAtr) return Atr();
    return atr;
}

RESPONSECODE put_byte(UCHAR value, DWORD* length, UCHAR* out) {
    if (!length || !out || *length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
    out[0] = value;
    *length = 1;
    return IFD_SUCCESS;
}

}  // namespace

#define DRIVER_API extern "C" __attribute__((visibility("default")))

DRIVER_API RESPONSECODE IFDHCreateChannelByName(DWORD Lun, char* DeviceName) {
    if (!DeviceName) return IFD_COMMUNICATION_ERROR;
    std::lock_guard<std::mutex> g(lock);
    Reader& r = readers()[reader_of(Lun)];
    r = Reader();
    r.path = DeviceName;
    return IFD_SUCCESS;
}

// Readers of this driver are always named by a file, never by a port number.
DRIVER_API RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    (void)Lun;
    (void)Channel;
    return IFD_COMMUNICATION_ERROR;
}

DRIVER_API RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    std::lock_guard<std::mutex> g(lock);
    readers().erase(reader_of(Lun));
    return IFD_SUCCESS;
}

DRIVER_API RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, DWORD* Length, UCHAR* Value) {
    std::lock_guard<std::mutex> g(lock);
    switch (Tag) {
    case TAG_IFD_ATR: {
        Reader* r = find(Lun);
        if (!r || !Length || !Value) return IFD_COMMUNICATION_ERROR;
        if (*Length < r->powered.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
        if (!r->powered.empty()) std::memcpy(Value, r->powered.data(), r->powered.size());
        *Length = r->powered.size();
        return IFD_SUCCESS;
    }
    case TAG_IFD_SIMULTANEOUS_ACCESS: return put_byte(kMaxReaders, Length, Value);
    case TAG_IFD_SLOTS_NUMBER: return put_byte(1, Length, Value);
    case TAG_IFD_THREAD_SAFE: return put_byte(1, Length, Value);  // one lock guards every reader
    case TAG_IFD_SLOT_THREAD_SAFE: return put_byte(0, Length, Value);
    default: return IFD_ERROR_TAG;
    }
}

DRIVER_API RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, UCHAR* Value) {
    (void)Lun;
    (void)Tag;
    (void)Length;
    (void)Value;
    return IFD_NOT_SUPPORTED;
}

DRIVER_API RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags, UCHAR PTS1, UCHAR PTS2,
                                                  UCHAR PTS3) {
    (void)Lun;
    (void)Flags;
    (void)PTS1;
    (void)PTS2;
    (void)PTS3;
    return Protocol == kProtocolT0 || Protocol == kProtocolT1 ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
}

DRIVER_API RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, UCHAR* Atr, DWORD* AtrLength) {
    std::lock_guard<std::mutex> g(lock);
    Reader* r = find(Lun);
    if (!r) return IFD_COMMUNICATION_ERROR;
    if (Action == IFD_POWER_DOWN) {
        r->powered.clear();
        if (AtrLength) *AtrLength = 0;
        return IFD_SUCCESS;
    }
    if (Action != IFD_POWER_UP && Action != IFD_RESET) return IFD_NOT_SUPPORTED;
    ::Atr atr = card_in(*r);
    if (atr.empty() || !Atr || !AtrLength) {
        if (AtrLength) *AtrLength = 0;
        return IFD_ERROR_POWER_ACTION;
    }
    r->powered = atr;
    r->seen = atr;
    std::memcpy(Atr, atr.data(), atr.size());
    *AtrLength = atr.size();
    return IFD_SUCCESS;
}

DRIVER_API RESPONSECODE IFDHTransmitToICC(DWORD Lun, IoHeader SendPci, UCHAR* TxBuffer, DWORD TxLength, UCHAR* RxBuffer,
                                          DWORD* RxLength, IoHeader* RecvPci) {
    (void)SendPci;
    (void)TxBuffer;
    (void)RecvPci;
    std::lock_guard<std::mutex> g(lock);
    Reader* r = find(Lun);
    if (!r || !RxLength) return IFD_COMMUNICATION_ERROR;
    if (r->powered.empty() || card_in(*r).empty()) {
        *RxLength = 0;
        return IFD_ICC_NOT_PRESENT;
    }
    if (TxLength < 4 || !RxBuffer || *RxLength < 2) {
        *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    RxBuffer[0] = 0x6D;
    RxBuffer[1] = 0x00;
    *RxLength = 2;
    return IFD_SUCCESS;
}

DRIVER_API RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, UCHAR* TxBuffer, DWORD TxLength, UCHAR* RxBuffer,
                                    DWORD RxLength, DWORD* pdwBytesReturned) {
    (void)Lun;
    (void)dwControlCode;
    (void)TxBuffer;
    (void)TxLength;
    (void)RxBuffer;
    (void)RxLength;
    if (pdwBytesReturned) *pdwBytesReturned = 0;
    return IFD_ERROR_NOT_SUPPORTED;
}

DRIVER_API RESPONSECODE IFDHICCPresence(DWORD Lun) {
    std::lock_guard<std::mutex> g(lock);
    Reader* r = find(Lun);
    if (!r) return IFD_COMMUNICATION_ERROR;
    ::Atr atr = card_in(*r);
    if (atr.empty()) {
        r->seen.clear();
        r->powered.clear();
        return IFD_ICC_NOT_PRESENT;
    }
    // Another card in place of the last one: show its removal first, so that pcscd powers
    // the new card up and reads its ATR.
    if (!r->seen.empty() && r->seen != atr) {
        r->seen.clear();
        r->powered.clear();
        return IFD_ICC_NOT_PRESENT;
    }
    r->seen = atr;
    return IFD_ICC_PRESENT;
}
