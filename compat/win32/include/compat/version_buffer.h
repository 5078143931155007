// How GetFileVersionInfoA fills a caller's buffer from a file's version block, for the fuzz
// target of the version-resource reader (the file part needs a real file).
#ifndef COMPAT_VERSION_BUFFER_H
#define COMPAT_VERSION_BUFFER_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

namespace compat {

// The buffer GetFileVersionInfoA fills from a version block of that length (len bytes at out,
// len >= 6), and the size GetFileVersionInfoSizeA asks for: VerQueryValueA reads only inside it.
__attribute__((visibility("default"))) void fill_version_buffer(const uint8_t* block, size_t length, DWORD len,
                                                                uint8_t* out);
__attribute__((visibility("default"))) DWORD version_buffer_size(size_t block_length);

}  // namespace compat

#endif
