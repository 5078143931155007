// Code-page conversion of container names and certificate subjects.
#ifndef ORVEX_ENCODING_H
#define ORVEX_ENCODING_H

#include <string>

// Well-formed UTF-8 of printable ASCII, TAB, LF, CR and shortest-form multi-byte sequences
// without surrogates; reads up to the first zero byte. A null pointer is not UTF-8.
bool is_utf8(const char* text);

// Conversions through UTF-16 with fixed work areas of 1024 UTF-16 code units and 1024 bytes.
// A text whose UTF-16 form needs more than 1024 code units, or whose result needs more than
// 1023 bytes, is refused with the empty result, as a failed conversion step gives: cutting it
// would hand on a different name. The result ends at the first zero byte.
std::string utf8_to_ansi(const std::string& text);
std::string ansi_to_utf8(const std::string& text);

#endif
