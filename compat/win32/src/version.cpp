// Version information read from the file on disk: the VS_VERSIONINFO block sits in the ELF
// section ".win32.version", which the build fills from the module's resource script.
#include "internal.h"

#include <winver.h>

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

const char kSection[] = ".win32.version";
// Marks the ANSI scratch area that follows the block in a buffer filled by GetFileVersionInfoA.
const char kAnsiMark[4] = {'A', 'N', 'S', '1'};

size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

bool read_at(int fd, uint64_t offset, void* buf, size_t len) {
    char* p = static_cast<char*>(buf);
    while (len > 0) {
        ssize_t n = pread(fd, p, len, static_cast<off_t>(offset));
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        len -= static_cast<size_t>(n);
    }
    return true;
}

template <class Ehdr, class Shdr>
bool find_section(int fd, uint64_t file_size, uint64_t& offset, uint64_t& size) {
    Ehdr eh;
    if (!read_at(fd, 0, &eh, sizeof eh)) return false;
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
    if (eh.e_shoff > file_size || uint64_t{eh.e_shnum} * sizeof(Shdr) > file_size - eh.e_shoff) return false;
    Shdr names;
    if (!read_at(fd, eh.e_shoff + uint64_t{eh.e_shstrndx} * sizeof(Shdr), &names, sizeof names)) return false;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!read_at(fd, eh.e_shoff + uint64_t{i} * sizeof(Shdr), &sh, sizeof sh)) return false;
        if (sh.sh_type == SHT_NOBITS || sh.sh_name >= names.sh_size) continue;
        char name[sizeof kSection];
        size_t want = sizeof kSection;
        if (names.sh_size - sh.sh_name < want) continue;
        if (!read_at(fd, names.sh_offset + sh.sh_name, name, want)) return false;
        if (memcmp(name, kSection, want) != 0) continue;
        if (sh.sh_offset > file_size || sh.sh_size > file_size - sh.sh_offset) return false;
        offset = sh.sh_offset;
        size = sh.sh_size;
        return true;
    }
    return false;
}

// Opens the file and locates the block; its length is the root node's wLength.
bool locate_block(const char* path, int& fd, uint64_t& offset, uint16_t& length) {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : compat::error_from_errno(errno));
        return false;
    }
    struct stat st;
    unsigned char ident[EI_NIDENT];
    uint64_t size = 0;
    bool found = false;
    if (fstat(fd, &st) == 0 && read_at(fd, 0, ident, sizeof ident) && memcmp(ident, ELFMAG, SELFMAG) == 0) {
        uint64_t file_size = static_cast<uint64_t>(st.st_size);
        if (ident[EI_CLASS] == ELFCLASS64)
            found = find_section<Elf64_Ehdr, Elf64_Shdr>(fd, file_size, offset, size);
        else if (ident[EI_CLASS] == ELFCLASS32)
            found = find_section<Elf32_Ehdr, Elf32_Shdr>(fd, file_size, offset, size);
    }
    uint16_t root = 0;
    if (found && size >= 6 && read_at(fd, offset, &root, sizeof root) && root >= 6 && root <= size) {
        length = root;
        return true;
    }
    close(fd);
    fd = -1;
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
}

// Size of a buffer that holds the block, the mark and room for the ANSI form of every text
// (at most three bytes for each UTF-16 code unit, placed at one and a half times its offset).
DWORD buffer_size(uint16_t block) { return static_cast<DWORD>(align4(block) + sizeof kAnsiMark + block * 3u / 2 + 8); }

// A node of the block; its key stays in the block (key_offset, key_units) so that walking the
// block allocates nothing.
struct Node {
    size_t offset, length, value_offset, value_bytes, children, key_offset, key_units;
    uint16_t value_length, type;
};

bool parse_node(const uint8_t* base, size_t limit, size_t at, Node& n) {
    if (at + 6 > limit) return false;
    uint16_t hdr[3];
    memcpy(hdr, base + at, sizeof hdr);
    n.offset = at;
    n.length = hdr[0];
    n.value_length = hdr[1];
    n.type = hdr[2];
    if (n.length < 6 || at + n.length > limit) return false;
    size_t end = at + n.length;
    size_t p = at + 6;
    n.key_offset = p;
    n.key_units = 0;
    for (;;) {
        if (p + 2 > end) return false;
        char16_t c;
        memcpy(&c, base + p, 2);
        p += 2;
        if (!c) break;
        ++n.key_units;
    }
    n.value_offset = align4(p);
    n.value_bytes = n.type == 1 ? size_t{n.value_length} * 2 : n.value_length;
    if (n.value_offset > end || n.value_bytes > end - n.value_offset) return false;
    n.children = align4(n.value_offset + n.value_bytes);
    return true;
}

bool key_equals(const uint8_t* base, const Node& n, const char* part, size_t len) {
    if (n.key_units != len) return false;
    for (size_t i = 0; i < len; ++i) {
        char16_t a;
        memcpy(&a, base + n.key_offset + 2 * i, 2);
        char16_t b = static_cast<unsigned char>(part[i]);
        if (a < 128 && a >= 'A' && a <= 'Z') a = static_cast<char16_t>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char16_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

extern "C" DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    if (!lptstrFilename) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int fd;
    uint64_t offset;
    uint16_t length;
    if (!locate_block(lptstrFilename, fd, offset, length)) return 0;
    close(fd);
    return buffer_size(length);
}

extern "C" BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (!lptstrFilename || !lpData || dwLen < 6) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fd;
    uint64_t offset;
    uint16_t length;
    if (!locate_block(lptstrFilename, fd, offset, length)) return FALSE;
    auto* out = static_cast<uint8_t*>(lpData);
    // A short buffer gets the start of the block, with the root length cut to what was copied.
    size_t copy = length < dwLen ? length : dwLen;
    bool ok = read_at(fd, offset, out, copy);
    close(fd);
    if (!ok) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    uint16_t root = static_cast<uint16_t>(copy);
    memcpy(out, &root, sizeof root);
    if (dwLen >= buffer_size(length)) {
        memset(out + copy, 0, dwLen - copy);
        memcpy(out + align4(copy), kAnsiMark, sizeof kAnsiMark);
    }
    return TRUE;
}

extern "C" BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lplpBuffer = nullptr;
    *puLen = 0;
    auto* base = static_cast<uint8_t*>(const_cast<void*>(pBlock));
    uint16_t limit;
    memcpy(&limit, base, sizeof limit);
    Node node;
    if (!parse_node(base, limit, 0, node)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    const char* p = lpSubBlock;
    for (;;) {
        while (*p == '\\') ++p;
        if (!*p) break;
        const char* end = p;
        while (*end && *end != '\\') ++end;
        size_t at = node.children;
        bool found = false;
        Node child;
        while (at + 6 <= node.offset + node.length) {
            if (!parse_node(base, node.offset + node.length, at, child)) break;
            if (key_equals(base, child, p, static_cast<size_t>(end - p))) {
                found = true;
                break;
            }
            at = align4(at + child.length);
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        node = child;
        p = end;
    }
    if (node.value_bytes == 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (node.type != 1) {
        *lplpBuffer = base + node.value_offset;
        *puLen = static_cast<UINT>(node.value_bytes);
        return TRUE;
    }
    // Texts are handed out in the ANSI code page, converted into the scratch area.
    size_t mark = align4(limit);
    if (memcmp(base + mark, kAnsiMark, sizeof kAnsiMark) != 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    char* ansi = reinterpret_cast<char*>(base + mark + sizeof kAnsiMark + node.value_offset * 3 / 2);
    size_t units = node.value_length;
    const auto* text = reinterpret_cast<LPCWCH>(base + node.value_offset);
    while (units > 0 && text[units - 1] == 0) --units;
    int n = units ? WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), ansi,
                                        static_cast<int>(units * 3), nullptr, nullptr)
                  : 0;
    if (n < 0) n = 0;
    ansi[n] = '\0';
    *lplpBuffer = ansi;
    *puLen = static_cast<UINT>(n + 1);
    return TRUE;
}
