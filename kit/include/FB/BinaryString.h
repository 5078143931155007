// Binary data in script strings. A page holds bytes in a string as one character per byte,
// U+0000 to U+00FF (the form atob and btoa use); the kit carries strings as UTF-8, which would
// turn every byte above 0x7F into two. These convert between such a string's UTF-8 form and
// the bytes it stands for.
#pragma once

#include <string>

namespace FB {

// The bytes of a script string of characters U+0000 to U+00FF given as UTF-8. A character above
// U+00FF, or text that is not UTF-8, raises FB::script_error.
std::string bytesFromScriptString(const std::string& utf8);

// The UTF-8 form of the script string that holds each byte as the character of that value.
std::string scriptStringFromBytes(const std::string& bytes);

}  // namespace FB
