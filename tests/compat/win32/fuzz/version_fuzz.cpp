// The version-resource reader: a block of any bytes put into a buffer of any size, as
// GetFileVersionInfoA fills it, then looked up. Input: the buffer size (two bytes, little
// endian), then the block. Nothing may be read or written outside the buffer.
#include <compat/version_buffer.h>

#include <winver.h>

#include <string.h>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    DWORD len = static_cast<DWORD>(data[0] | data[1] << 8);
    const uint8_t* block = data + 2;
    size_t length = size - 2;
    if (len < 6 || length < 6 || length > 0xFFFF) return 0;
    // The root's own length is what the file's block is cut to.
    uint16_t root;
    memcpy(&root, block, sizeof root);
    if (root < 6 || root > length) return 0;
    if (len > compat::version_buffer_size(root)) len = compat::version_buffer_size(root);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);
    compat::fill_version_buffer(block, root, len, buf.get());
    static const char* const kPaths[] = {
        "\\",
        "\\VarFileInfo\\Translation",
        "\\StringFileInfo\\041904b0\\FileVersion",
        "\\StringFileInfo\\040904b0\\ProductName",
        "\\StringFileInfo",
        "\\\\x\\\\",
        "",
    };
    for (const char* path : kPaths) {
        void* p = nullptr;
        UINT n = 0;
        if (VerQueryValueA(buf.get(), path, &p, &n) && n) {
            volatile uint8_t sink = static_cast<uint8_t*>(p)[n - 1];
            (void)sink;
        }
    }
    return 0;
}
