// UTF-8 and UTF-16 through the stand-in's code pages (MultiByteToWideChar and back), for text
// that must convert without loss.
#ifndef COMPAT_COMMON_TEXT_H
#define COMPAT_COMMON_TEXT_H

#include <windows.h>

#include <string>

namespace compat {

// UTF-8 to UTF-16; empty when the text is empty or does not convert.
std::u16string to_utf16(const std::string& utf8);

// UTF-16 to text in code page cp (CP_UTF8, CP_ACP...); empty when it is empty or does not convert.
std::string from_utf16(UINT cp, const std::u16string& text);

}  // namespace compat

#endif
