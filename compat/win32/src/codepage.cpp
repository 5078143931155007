// Code-page conversion over iconv, with Windows' substitution under flags 0: a byte that is
// not valid in the source code page becomes U+FFFD, a character the target code page lacks
// becomes its default character ("?", or U+FFFD in UTF-8).
#include "internal.h"

#include <compat/edge.h>

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

const UINT kDefaultAnsiCodePage = 1251;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char kUtf16[] = "UTF-16LE";
#else
const char kUtf16[] = "UTF-16BE";
#endif

// The ANSI code page: 1251 unless WIN32_ANSI_CODEPAGE names another (e.g. 1252, 65001).
UINT ansi_code_page() {
    const char* v = getenv("WIN32_ANSI_CODEPAGE");
    if (!v || !*v) return kDefaultAnsiCodePage;
    char* end = nullptr;
    unsigned long cp = strtoul(v, &end, 10);
    if (*end != '\0' || cp == 0 || cp > 65535) return kDefaultAnsiCodePage;
    return static_cast<UINT>(cp);
}

bool charset_name(UINT cp, char (&name)[16]) {
    if (cp == CP_ACP) cp = ansi_code_page();
    if (cp == CP_UTF8) {
        snprintf(name, sizeof name, "UTF-8");
        return true;
    }
    if (cp == CP_OEMCP || cp == 1200 || cp == 1201) return false;
    snprintf(name, sizeof name, "CP%u", cp);
    return true;
}

// Counts or writes the converted output; writing past the capacity only counts.
struct Sink {
    char* out;
    size_t capacity;  // bytes
    size_t used = 0;  // bytes
    void put(const char* p, size_t n) {
        if (out && used + n <= capacity) memcpy(out + used, p, n);
        used += n;
    }
};

// iconv_open loads glibc's conversion module each time: far dearer than the conversion of a
// short name. Each thread keeps the few descriptors it has used (a descriptor is not for two
// threads at once); they close when the thread ends.
class Descriptors {
public:
    Descriptors() = default;
    ~Descriptors() {
        for (const Item& i : m_items) iconv_close(i.cd);
    }
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    iconv_t get(const char* to, const char* from) {
        for (const Item& i : m_items)
            if (strcmp(i.to, to) == 0 && strcmp(i.from, from) == 0) return i.cd;
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        if (m_items.size() >= kKept) {
            iconv_close(m_items.front().cd);
            m_items.erase(m_items.begin());
        }
        Item item;
        snprintf(item.to, sizeof item.to, "%s", to);
        snprintf(item.from, sizeof item.from, "%s", from);
        item.cd = cd;
        try {
            m_items.push_back(item);
        } catch (...) {
            iconv_close(cd);
            return reinterpret_cast<iconv_t>(-1);
        }
        return cd;
    }

private:
    static const size_t kKept = 8;
    struct Item {
        char to[16];
        char from[16];
        iconv_t cd;
    };
    std::vector<Item> m_items;
};

thread_local Descriptors descriptors;

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(descriptors.get(to, from)) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts len bytes; an invalid source unit is skipped (skip_invalid gives its size) and
    // replaced by substitute.
    template <class Skip>
    void run(const char* src, size_t len, Sink& sink, const char* substitute, size_t substitute_len, Skip skip_invalid,
             BOOL* substituted) {
        char chunk[256];
        char* in = const_cast<char*>(src);
        size_t left = len;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        while (left > 0) {
            char* out = chunk;
            size_t room = sizeof chunk;
            size_t r = iconv(m_cd, &in, &left, &out, &room);
            sink.put(chunk, static_cast<size_t>(out - chunk));
            if (r != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ (invalid or unmappable) or EINVAL (cut short at the end): substitute and go on.
            size_t n = errno == EINVAL ? left : skip_invalid(in, left);
            if (n == 0 || n > left) n = left;
            sink.put(substitute, substitute_len);
            if (substituted) *substituted = TRUE;
            in += n;
            left -= n;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        char* out = chunk;
        size_t room = sizeof chunk;
        iconv(m_cd, nullptr, nullptr, &out, &room);
        sink.put(chunk, static_cast<size_t>(out - chunk));
    }

private:
    iconv_t m_cd;
};

const char kReplacementUtf16[] = {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    '\xFD', '\xFF'
#else
    '\xFF', '\xFD'
#endif
};

// Code pages in which every ASCII character is its own byte: the single-byte Windows pages and
// UTF-8. Text of ASCII alone (names, mostly) is copied without iconv's two table steps.
bool ascii_is_itself(UINT cp) {
    if (cp == CP_ACP) cp = ansi_code_page();
    return cp == CP_UTF8 || cp == 874 || (cp >= 1250 && cp <= 1258);
}

template <class Unit>
bool all_ascii(const Unit* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned>(p[i]) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" UINT WINAPI GetACP(void) { return ansi_code_page(); }

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar) noexcept try {
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwFlags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t len = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    Sink sink{reinterpret_cast<char*>(lpWideCharStr), static_cast<size_t>(cchWideChar) * sizeof(WCHAR)};
    if (ascii_is_itself(CodePage) && all_ascii(reinterpret_cast<const unsigned char*>(lpMultiByteStr), len)) {
        for (size_t i = 0; i < len; ++i) {
            WCHAR u = static_cast<unsigned char>(lpMultiByteStr[i]);
            sink.put(reinterpret_cast<const char*>(&u), sizeof u);
        }
    } else {
        char from[16];
        if (!charset_name(CodePage, from)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        Converter conv(kUtf16, from);
        if (!conv.ok()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        conv.run(
            lpMultiByteStr, len, sink, kReplacementUtf16, sizeof kReplacementUtf16,
            [](const char*, size_t) { return size_t{1}; }, nullptr);
    }
    size_t units = sink.used / sizeof(WCHAR);
    if (units > 0x7fffffff) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchWideChar > 0 && sink.used > sink.capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(units);
} catch (...) {
    return compat::edge_failure<int>(0);
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar) noexcept try {
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwFlags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    char to[16];
    if (!charset_name(CodePage, to)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool utf8 = strcmp(to, "UTF-8") == 0;
    // Windows refuses a default character for UTF-8.
    if (utf8 && (lpDefaultChar || lpUsedDefaultChar)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t units = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[units]) ++units;
        ++units;
    } else {
        units = static_cast<size_t>(cchWideChar);
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = FALSE;
    Sink sink{lpMultiByteStr, static_cast<size_t>(cbMultiByte)};
    if (ascii_is_itself(CodePage) && all_ascii(lpWideCharStr, units)) {
        for (size_t i = 0; i < units; ++i) {
            char c = static_cast<char>(lpWideCharStr[i]);
            sink.put(&c, 1);
        }
    } else {
        Converter conv(to, kUtf16);
        if (!conv.ok()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const char* substitute = utf8 ? "\xEF\xBF\xBD" : (lpDefaultChar ? lpDefaultChar : "?");
        size_t substitute_len = utf8 ? 3 : 1;
        // A character the target lacks is one code point: a surrogate pair counts as one.
        auto skip = [](const char* p, size_t left) -> size_t {
            WCHAR u;
            memcpy(&u, p, sizeof u);
            if (u >= 0xD800 && u <= 0xDBFF && left >= 4) {
                WCHAR v;
                memcpy(&v, p + 2, sizeof v);
                if (v >= 0xDC00 && v <= 0xDFFF) return 4;
            }
            return 2;
        };
        conv.run(reinterpret_cast<const char*>(lpWideCharStr), units * sizeof(WCHAR), sink, substitute, substitute_len,
                 skip, lpUsedDefaultChar);
    }
    if (sink.used > 0x7fffffff) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cbMultiByte > 0 && sink.used > sink.capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(sink.used);
} catch (...) {
    return compat::edge_failure<int>(0);
}

namespace compat {

bool utf16_to_utf8(LPCWSTR text, std::string& out) {
    out.clear();
    if (!*text) return true;
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr) != n) return false;
    out.pop_back();  // the terminating NUL
    return true;
}

bool utf8_to_utf16(const std::string& text, std::u16string& out) {
    out.clear();
    if (text.empty()) return true;
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n) == n;
}

}  // namespace compat
