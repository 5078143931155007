#include "der.h"

#include <algorithm>
#include <cstring>

namespace gostcsp {
// Internal to the message service.
namespace msg {
namespace der {

bool Span::operator==(const Span& o) const { return n == o.n && (n == 0 || memcmp(p, o.p, n) == 0); }

bool Reader::next(Tlv& out) {
    if (m_error) return false;
    if (m_left == 0) return fail(CRYPT_E_ASN1_EOD);
    const uint8_t* start = m_p;
    size_t pos = 0;
    uint8_t tag = start[pos++];
    if ((tag & 0x1F) == 0x1F) {
        // High tag number: base-128 octets, the last without the top bit.
        for (int i = 0;; ++i) {
            if (pos >= m_left) return fail(CRYPT_E_ASN1_EOD);
            if (i >= 4) return fail(CRYPT_E_ASN1_CORRUPT);
            if (!(start[pos++] & 0x80)) break;
        }
    }
    if (pos >= m_left) return fail(CRYPT_E_ASN1_EOD);
    uint8_t first = start[pos++];
    size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x80) {
        return fail(CRYPT_E_ASN1_CORRUPT);  // indefinite length: BER, not DER
    } else {
        size_t count = first & 0x7F;
        if (count > sizeof(uint32_t)) return fail(CRYPT_E_ASN1_CORRUPT);
        if (m_left - pos < count) return fail(CRYPT_E_ASN1_EOD);
        for (size_t i = 0; i < count; ++i) length = (length << 8) | start[pos++];
    }
    if (length > m_left - pos) return fail(CRYPT_E_ASN1_EOD);
    out.tag = tag;
    out.whole = Span{start, pos + length};
    out.value = Span{start + pos, length};
    m_p += pos + length;
    m_left -= pos + length;
    return true;
}

bool Reader::expect(uint8_t tag, Tlv& out) {
    if (m_error) return false;
    if (m_left == 0) return fail(CRYPT_E_ASN1_EOD);
    if (*m_p != tag) return fail(CRYPT_E_ASN1_BADTAG);
    return next(out);
}

bool Reader::finish() {
    if (m_error) return false;
    return m_left == 0 || fail(CRYPT_E_ASN1_CORRUPT);
}

bool parse_single(Span s, Tlv& out, DWORD& error) {
    Reader r(s);
    if (!r.next(out) || !r.finish()) {
        error = r.error();
        return false;
    }
    return true;
}

bool oid_to_text(Span value, std::string& out) {
    out.clear();
    if (value.n == 0 || (value.p[value.n - 1] & 0x80)) return false;
    uint64_t arc = 0;
    bool first = true;
    for (size_t i = 0; i < value.n; ++i) {
        uint8_t b = value.p[i];
        if (arc == 0 && b == 0x80) return false;  // non-minimal
        if (arc > (UINT64_MAX >> 7)) return false;
        arc = (arc << 7) | (b & 0x7F);
        if (b & 0x80) continue;
        if (first) {
            uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            out += std::to_string(top);
            out += '.';
            out += std::to_string(arc - top * 40);
            first = false;
        } else {
            out += '.';
            out += std::to_string(arc);
        }
        arc = 0;
    }
    return true;
}

Bytes oid_value(const char* text) {
    Bytes b;
    oid_from_text(text, b);
    return b;
}

bool oid_from_text(const char* text, Bytes& out) {
    out.clear();
    if (!text) return false;
    std::vector<uint64_t> arcs;
    const char* p = text;
    while (true) {
        if (*p < '0' || *p > '9') return false;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v > (UINT64_MAX - 9) / 10) return false;
            v = v * 10 + static_cast<uint64_t>(*p - '0');
            ++p;
        }
        arcs.push_back(v);
        if (*p == '\0') break;
        if (*p != '.') return false;
        ++p;
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return false;
    if (arcs[1] > UINT64_MAX - 80) return false;
    arcs[1] += arcs[0] * 40;
    for (size_t i = 1; i < arcs.size(); ++i) {
        uint8_t tmp[10];
        int n = 0;
        uint64_t v = arcs[i];
        do {
            tmp[n++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v);
        while (n > 0) {
            --n;
            out.push_back(static_cast<uint8_t>(tmp[n] | (n ? 0x80 : 0)));
        }
    }
    return true;
}

namespace {

struct Header {
    size_t id_len = 0;
    size_t header_len = 0;
    bool constructed = false;
    bool indefinite = false;
    size_t length = 0;
};

DWORD read_header(const uint8_t* p, size_t left, Header& h) {
    h = Header{};
    if (left == 0) return static_cast<DWORD>(CRYPT_E_ASN1_EOD);
    size_t pos = 1;
    h.constructed = (p[0] & 0x20) != 0;
    if ((p[0] & 0x1F) == 0x1F) {
        for (int i = 0;; ++i) {
            if (pos >= left) return static_cast<DWORD>(CRYPT_E_ASN1_EOD);
            if (i >= 4) return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
            if (!(p[pos++] & 0x80)) break;
        }
    }
    h.id_len = pos;
    if (pos >= left) return static_cast<DWORD>(CRYPT_E_ASN1_EOD);
    uint8_t first = p[pos++];
    if (first == 0x80) {
        if (!h.constructed) return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
        h.indefinite = true;
    } else if (first < 0x80) {
        h.length = first;
    } else {
        size_t count = first & 0x7F;
        if (count > sizeof(uint32_t)) return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
        if (left - pos < count) return static_cast<DWORD>(CRYPT_E_ASN1_EOD);
        for (size_t i = 0; i < count; ++i) h.length = (h.length << 8) | p[pos++];
        if (h.length > left - pos) return static_cast<DWORD>(CRYPT_E_ASN1_EOD);
    }
    if (!h.indefinite && h.length > left - pos) return static_cast<DWORD>(CRYPT_E_ASN1_EOD);
    h.header_len = pos;
    return 0;
}

const int kMaxDepth = 64;

// Normalises the element at p; `used` gets the count of input bytes it took.
DWORD normalize(const uint8_t* p, size_t left, size_t& used, Bytes& out, int depth) {
    if (depth > kMaxDepth) return static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
    Header h;
    DWORD err = read_header(p, left, h);
    if (err) return err;
    if (!h.constructed) {
        out.insert(out.end(), p, p + h.id_len);
        put_length(out, h.length);
        out.insert(out.end(), p + h.header_len, p + h.header_len + h.length);
        used = h.header_len + h.length;
        return 0;
    }
    const uint8_t* c = p + h.header_len;
    size_t room = h.indefinite ? left - h.header_len : h.length;
    size_t pos = 0;
    Bytes body;
    bool ended = !h.indefinite;
    while (pos < room) {
        if (h.indefinite && room - pos >= 2 && c[pos] == 0 && c[pos + 1] == 0) {
            pos += 2;
            ended = true;
            break;
        }
        size_t n = 0;
        size_t start = body.size();
        if ((err = normalize(c + pos, room - pos, n, body, depth + 1))) return err;
        if (p[0] == kOctetString + 0x20) {
            // A segment of a constructed OCTET STRING: keep only its octets.
            if (body[start] != kOctetString) return static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);
            Tlv t;
            Reader r(Span{body.data() + start, body.size() - start});
            if (!r.next(t)) return r.error();
            Bytes value(t.value.p, t.value.p + t.value.n);
            body.resize(start);
            body.insert(body.end(), value.begin(), value.end());
        }
        pos += n;
    }
    if (!ended) return static_cast<DWORD>(CRYPT_E_ASN1_EOD);
    if (p[0] == kOctetString + 0x20) {
        put(out, kOctetString, body);
    } else {
        out.insert(out.end(), p, p + h.id_len);
        put_length(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
    }
    used = h.header_len + pos;
    return 0;
}

}  // namespace

DWORD ber_to_der(Span in, Bytes& out) {
    out.clear();
    size_t used = 0;
    DWORD err = normalize(in.p, in.n, used, out, 0);
    if (err) return err;
    return used == in.n ? 0 : static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT);
}

size_t header_size(size_t length) {
    if (length < 0x80) return 2;
    size_t n = 2;
    for (size_t l = length; l; l >>= 8) ++n;
    return n;
}

void put_header(Bytes& out, uint8_t tag, size_t length) {
    out.push_back(tag);
    put_length(out, length);
}

void put_length(Bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    uint8_t tmp[sizeof(size_t)];
    int n = 0;
    for (size_t l = length; l; l >>= 8) tmp[n++] = static_cast<uint8_t>(l & 0xFF);
    out.push_back(static_cast<uint8_t>(0x80 | n));
    while (n > 0) out.push_back(tmp[--n]);
}

void put(Bytes& out, uint8_t tag, const uint8_t* value, size_t length) {
    put_header(out, tag, length);
    if (length) out.insert(out.end(), value, value + length);
}

Bytes wrap(uint8_t tag, const Bytes& value) {
    Bytes out;
    out.reserve(value.size() + 6);
    put(out, tag, value);
    return out;
}

void sort_set(std::vector<Bytes>& items) {
    std::sort(items.begin(), items.end(), [](const Bytes& a, const Bytes& b) {
        // Shorter encodings are padded with zero octets for the comparison.
        size_t n = std::max(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            uint8_t x = i < a.size() ? a[i] : 0;
            uint8_t y = i < b.size() ? b[i] : 0;
            if (x != y) return x < y;
        }
        return false;
    });
}

}  // namespace der
}  // namespace msg
}  // namespace gostcsp
