#include "encoding.h"

#include <windows.h>

#include <limits.h>
#include <string.h>

namespace {

const int kWideArea = 1024;
const int kResultArea = 1024;

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

std::string convert(const std::string& text, UINT from, UINT to) {
    WCHAR wide[kWideArea];
    char result[kResultArea];
    memset(wide, 0, sizeof wide);
    memset(result, 0, sizeof result);
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return std::string();
    int length = static_cast<int>(text.size());
    int needed = MultiByteToWideChar(from, 0, text.data(), length, NULL, 0);
    if (needed <= 0 || needed > kWideArea) return std::string();
    int units = MultiByteToWideChar(from, 0, text.data(), length, wide, kWideArea);
    if (units <= 0) return std::string();
    int bytes = WideCharToMultiByte(to, 0, wide, units, NULL, 0, NULL, NULL);
    if (bytes <= 0 || bytes > kResultArea - 1) return std::string();
    WideCharToMultiByte(to, 0, wide, units, result, kResultArea - 1, NULL, NULL);
    return std::string(result);
}

}  // namespace

bool is_utf8(const char* text) {
    if (!text) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        if (c == 0x09 || c == 0x0A || c == 0x0D || in(c, 0x20, 0x7E)) {
            p += 1;
            continue;
        }
        // Range of the second byte and the count of bytes, by the first byte; the bytes after
        // the second are 0x80 to 0xBF. A zero byte is outside every range, so no byte after the
        // terminator is read.
        unsigned char low, high;
        int length;
        if (in(c, 0xC2, 0xDF)) {
            low = 0x80;
            high = 0xBF;
            length = 2;
        } else if (c == 0xE0) {
            low = 0xA0;
            high = 0xBF;
            length = 3;
        } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
            low = 0x80;
            high = 0xBF;
            length = 3;
        } else if (c == 0xED) {
            low = 0x80;
            high = 0x9F;
            length = 3;
        } else if (c == 0xF0) {
            low = 0x90;
            high = 0xBF;
            length = 4;
        } else if (in(c, 0xF1, 0xF3)) {
            low = 0x80;
            high = 0xBF;
            length = 4;
        } else if (c == 0xF4) {
            low = 0x80;
            high = 0x8F;
            length = 4;
        } else return false;
        if (!in(p[1], low, high)) return false;
        for (int i = 2; i < length; ++i)
            if (!in(p[i], 0x80, 0xBF)) return false;
        p += length;
    }
    return true;
}

std::string utf8_to_ansi(const std::string& text) { return convert(text, CP_UTF8, CP_ACP); }

std::string ansi_to_utf8(const std::string& text) { return convert(text, CP_ACP, CP_UTF8); }
