#include "names.h"

#include "compat/hex.h"

#include <string.h>

#include <vector>

namespace gostcsp {

namespace {

const size_t kMaxFileName = 240;  // below NAME_MAX, with room for temporary suffixes

bool convert(UINT from, UINT to, const std::string& in, std::string& out) {
    out.clear();
    if (in.empty()) return true;
    if (in.size() > 0x7FFFFFF) return false;
    int n = static_cast<int>(in.size());
    int wide = MultiByteToWideChar(from, 0, in.data(), n, nullptr, 0);
    if (wide <= 0) return false;
    std::vector<WCHAR> w(static_cast<size_t>(wide));
    if (MultiByteToWideChar(from, 0, in.data(), n, w.data(), wide) != wide) return false;
    for (WCHAR c : w)
        if (c == 0xFFFD) return false;  // an undefined byte of the source code page
    int bytes = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    out.resize(static_cast<size_t>(bytes));
    if (WideCharToMultiByte(to, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr) != bytes) return false;
    return true;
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

bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        unsigned min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        unsigned cp = c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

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
