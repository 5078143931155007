#include "names.h"

#include "compat/hex.h"
#include "compat/text.h"

#include <string.h>

#include <vector>

namespace gostcsp {

namespace {

const size_t kMaxFileName = 240;  // below NAME_MAX, with room for temporary suffixes

bool convert(UINT from, UINT to, const std::string& in, std::string& out) {
    out.clear();
    if (in.empty()) return true;
    if (in.size() > 0x7FFFFFF) return false;
    std::u16string wide = compat::to_utf16(in, from);
    if (wide.empty()) return false;
    for (char16_t c : wide)
        if (c == 0xFFFD) return false;  // an undefined byte of the source code page
    out = compat::from_utf16(to, wide);
    return !out.empty();
}

// Conversion with a check that the way back gives the same bytes: a character the target
// lacks becomes "?" on the way, which must never be taken for the name.
bool convert_exact(UINT from, UINT to, const std::string& in, std::string& out) {
    std::string back;
    if (!convert(from, to, in, out) || !convert(to, from, out, back) || back != in) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

namespace {

bool equals_word(const std::string& s, const char* word) { return strcasecmp(s.c_str(), word) == 0; }

bool kept_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c >= 0x80;
}

// Only upper case is ever written.
int hex_value(char c) { return compat::hex_digit(c, compat::HexCase::Upper); }

}  // namespace

bool ansi_to_utf8(const std::string& ansi, std::string& utf8) { return convert_exact(CP_ACP, CP_UTF8, ansi, utf8); }

bool utf8_to_ansi(const std::string& utf8, std::string& ansi) { return convert_exact(CP_UTF8, CP_ACP, utf8, ansi); }

bool valid_container_name(const std::string& utf8) {
    if (utf8.empty() || !valid_utf8(utf8)) return false;
    for (unsigned char c : utf8)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    return encode_file_name(utf8).size() <= kMaxFileName;
}

DWORD parse_container_name(const std::string& text, Location& out) {
    out = Location();
    static const char kPrefix[] = "\\\\.\\";
    bool qualified = text.compare(0, 4, kPrefix) == 0;
    std::string rest = qualified ? text.substr(4) : text;
    size_t slash = rest.find('\\');
    if (slash == std::string::npos) {
        if (qualified) {
            // A bare reader name: the container of the card in that reader.
            if (rest.empty()) return NTE_BAD_KEYSET;
            for (unsigned char c : rest)
                if (c < 0x20) return NTE_BAD_KEYSET;
            out.kind = StoreKind::Card;
            out.reader = rest;
            return 0;
        }
        if (!valid_container_name(rest)) return NTE_BAD_KEYSET;
        out.kind = StoreKind::Any;
        out.name = rest;
        return 0;
    }
    std::string word = rest.substr(0, slash);
    std::string name = rest.substr(slash + 1);
    StoreKind kind;
    if (equals_word(word, "HDIMAGE")) {
        kind = StoreKind::HDImage;
    } else if (equals_word(word, "REGISTRY")) {
        kind = StoreKind::Registry;
    } else if (qualified && !word.empty()) {
        kind = StoreKind::Card;
    } else {
        return NTE_BAD_KEYSET;
    }
    // The unique form doubles the separator.
    if (!name.empty() && name[0] == '\\') name.erase(0, 1);
    if (!valid_container_name(name)) return NTE_BAD_KEYSET;
    if (kind == StoreKind::Card) {
        for (unsigned char c : word)
            if (c < 0x20) return NTE_BAD_KEYSET;
        out.reader = word;
    }
    out.kind = kind;
    out.name = name;
    return 0;
}

const char* store_word(StoreKind kind) {
    switch (kind) {
    case StoreKind::HDImage: return "HDIMAGE";
    case StoreKind::Registry: return "REGISTRY";
    default: return "";
    }
}

bool valid_card_serial(const std::string& serial) {
    if (serial.empty() || serial.size() > kMaxSerialLen) return false;
    for (unsigned char c : serial)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool has_store_word(const std::string& text) {
    return text.find("REGISTRY") != std::string::npos || text.find("HDIMAGE") != std::string::npos;
}

std::string unique_name(const Location& loc) {
    if (loc.kind == StoreKind::Card) return qualified_name(loc);
    return std::string(store_word(loc.kind)) + "\\\\" + loc.name;
}

std::string qualified_name(const Location& loc) {
    if (loc.kind == StoreKind::Card) return "\\\\.\\" + loc.reader + (loc.name.empty() ? "" : "\\" + loc.name);
    return std::string("\\\\.\\") + store_word(loc.kind) + "\\" + loc.name;
}

std::string encode_file_name(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if (kept_byte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += compat::to_hex(&c, 1, compat::HexCase::Upper);
        }
    }
    return out;
}

bool decode_file_name(const std::string& file, std::string& utf8) {
    utf8.clear();
    for (size_t i = 0; i < file.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(file[i]);
        if (c == '%') {
            if (i + 2 >= file.size()) return false;
            int hi = hex_value(file[i + 1]), lo = hex_value(file[i + 2]);
            if (hi < 0 || lo < 0) return false;
            unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
            if (kept_byte(b)) return false;  // not the canonical form
            utf8 += static_cast<char>(b);
            i += 2;
        } else if (kept_byte(c)) {
            utf8 += static_cast<char>(c);
        } else {
            return false;
        }
    }
    return valid_container_name(utf8);
}

}  // namespace gostcsp
