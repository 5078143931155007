// Wide text for the page: the kit carries wide strings as std::wstring, the Windows calls hand
// out UTF-16.
#ifndef TOVU_WIDE_TEXT_H
#define TOVU_WIDE_TEXT_H

#include <cstddef>
#include <string>

// UTF-16 code units as the kit's wide string (pairs of surrogates joined where wchar_t is 32 bits).
std::wstring wideFromUtf16(const char16_t* text, size_t length);

// The bytes before the first zero byte, decoded with the table of code page 1251 (Cyrillic),
// whatever the system's ANSI code page is. Does not fail.
std::wstring cp1251ToWide(const std::string& text);

#endif
