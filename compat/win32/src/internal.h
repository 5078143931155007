// Helpers shared by the POSIX implementations of the Windows calls.
#ifndef COMPAT_WIN32_INTERNAL_H
#define COMPAT_WIN32_INTERNAL_H

#include <windows.h>

#include <string>

namespace compat {

// Windows error code closest to a POSIX errno value.
DWORD error_from_errno(int err);

// Sets the last-error value from errno and returns FALSE, for the failure paths of BOOL calls.
BOOL fail_errno();

// UTF-16 (NUL-terminated) to UTF-8 and back, for file names; invalid sequences fail.
bool utf16_to_utf8(LPCWSTR text, std::string& out);
bool utf8_to_utf16(const std::string& text, std::u16string& out);

// True when the path is the file of an object the loader has mapped, with the loader's state in
// generation: while that stays the same, the object and its file stay what they were.
bool loaded_module_file(const char* path, unsigned long long& generation);

}  // namespace compat

#endif
