// A strict, bounds-checked DER reader and a small writer: the messages keep the bytes of every part
// they did not build themselves, so signers and certificates survive re-encoding unchanged.
#ifndef COMPAT_CRYPT_MESSAGES_DER_H
#define COMPAT_CRYPT_MESSAGES_DER_H

#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gostcsp {
// Internal to the message service.
namespace msg {
namespace der {

using Bytes = std::vector<uint8_t>;

// Identifier octets of the tags used here.
enum : uint8_t {
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kOid = 0x06,
    kUtf8String = 0x0C,
    kPrintableString = 0x13,
    kT61String = 0x14,
    kIa5String = 0x16,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kVisibleString = 0x1A,
    kUniversalString = 0x1C,
    kBmpString = 0x1E,
    kNumericString = 0x12,
    kSequence = 0x30,
    kSet = 0x31,
    kContext0 = 0xA0,  // [0] constructed
    kContext1 = 0xA1,
    kContext2 = 0xA2,
    kContext3 = 0xA3,
};

struct Span {
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool empty() const { return n == 0; }
    Bytes bytes() const { return Bytes(p, p + n); }
    bool operator==(const Span& o) const;
};

// One element: the identifier octet (high tag numbers keep their first octet, 0x1F in its low bits),
// its whole encoding and its value.
struct Tlv {
    uint8_t tag = 0;
    Span whole;
    Span value;
};

// Reads consecutive elements out of a span. Every failure leaves a Windows code in error().
class Reader {
public:
    Reader() = default;
    explicit Reader(Span s) : m_p(s.p), m_left(s.n) {}
    bool at_end() const { return m_left == 0; }
    DWORD error() const { return m_error; }
    // Next element, whatever its tag.
    bool next(Tlv& out);
    // Next element with this tag; CRYPT_E_ASN1_BADTAG otherwise.
    bool expect(uint8_t tag, Tlv& out);
    // The next element's tag (0 at the end) without consuming it.
    uint8_t peek() const { return m_left ? *m_p : 0; }
    // Fails with CRYPT_E_ASN1_CORRUPT unless every byte was consumed.
    bool finish();

private:
    bool fail(DWORD code) {
        if (!m_error) m_error = code;
        return false;
    }
    const uint8_t* m_p = nullptr;
    size_t m_left = 0;
    DWORD m_error = 0;
};

// Exactly one element filling the whole span.
bool parse_single(Span s, Tlv& out, DWORD& error);

// Dotted text of an OID's value octets; false when it is malformed or an arc overflows.
bool oid_to_text(Span value, std::string& out);
// Value octets of a dotted OID; false when the text is not an OID.
bool oid_from_text(const char* text, Bytes& out);
// The value of a dotted OID that is known to be well formed (the names of wincrypt.h).
Bytes oid_value(const char* text);

// BER to DER for one element that fills the span: indefinite lengths become definite ones and
// constructed OCTET STRINGs primitive ones; elements already in DER keep their bytes. 0 or a code.
DWORD ber_to_der(Span in, Bytes& out);

// Writer.
void put_length(Bytes& out, size_t length);
void put_header(Bytes& out, uint8_t tag, size_t length);
size_t header_size(size_t length);
void put(Bytes& out, uint8_t tag, const uint8_t* value, size_t length);
inline void put(Bytes& out, uint8_t tag, const Bytes& value) { put(out, tag, value.data(), value.size()); }
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void append(Bytes& out, Span more) { out.insert(out.end(), more.p, more.p + more.n); }
Bytes wrap(uint8_t tag, const Bytes& value);
// DER order of the elements of a SET OF: by their encodings.
void sort_set(std::vector<Bytes>& items);

}  // namespace der
}  // namespace msg
}  // namespace gostcsp

#endif
