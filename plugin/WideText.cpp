#include "WideText.h"

#include <windows.h>

#include <vector>

std::wstring wideFromUtf16(const char16_t* text, size_t length) {
    std::wstring out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char32_t unit = text[i];
        if (sizeof(wchar_t) >= 4 && unit >= 0xD800 && unit < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out += static_cast<wchar_t>(unit);
    }
    return out;
}

std::wstring cp1251ToWide(const std::string& text) {
    // Once for the length (with the terminator), once to convert.
    int n = MultiByteToWideChar(1251, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::vector<WCHAR> buffer(static_cast<size_t>(n));
    n = MultiByteToWideChar(1251, 0, text.c_str(), -1, buffer.data(), n);
    if (n <= 0) return std::wstring();
    return wideFromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<size_t>(n - 1));
}
