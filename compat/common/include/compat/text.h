// UTF-8 and UTF-16 through the stand-in's code pages (MultiByteToWideChar and back).
#ifndef COMPAT_COMMON_TEXT_H
#define COMPAT_COMMON_TEXT_H

#include <windows.h>

#include <string>

namespace compat {

// Whether the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool valid_utf8(const std::string& text);

// Text in code page cp (UTF-8 unless told) to UTF-16; empty when it is empty or does not convert.
// Bytes that do not decode become U+FFFD, as MultiByteToWideChar makes them.
std::u16string to_utf16(const std::string& text, UINT cp = CP_UTF8);

// UTF-16 to text in code page cp (CP_UTF8, CP_ACP...); empty when it is empty or does not convert.
std::string from_utf16(UINT cp, const std::u16string& text);

}  // namespace compat

#endif
