// Version information read from the file on disk: the VS_VERSIONINFO block sits in the ELF
// section ".win32.version", which the build fills from the module's resource script.
#include "internal.h"

#include <compat/version_buffer.h>

#include <compat/edge.h>

#include <winver.h>

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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

// The section headers and their name table are read in one piece each: the library reads its
// own version on every call, and a read per header would cost more than the rest of the call.
template <class Ehdr, class Shdr>
bool find_section(int fd, uint64_t file_size, uint64_t& offset, uint64_t& size) {
    Ehdr eh;
    if (!read_at(fd, 0, &eh, sizeof eh)) return false;
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
    if (eh.e_shoff > file_size || uint64_t{eh.e_shnum} * sizeof(Shdr) > file_size - eh.e_shoff) return false;
    std::vector<Shdr> headers(eh.e_shnum);
    if (!read_at(fd, eh.e_shoff, headers.data(), headers.size() * sizeof(Shdr))) return false;
    const Shdr& names = headers[eh.e_shstrndx];
    const uint64_t kMaxNames = 1 << 20;
    if (names.sh_offset > file_size || names.sh_size > file_size - names.sh_offset || names.sh_size > kMaxNames)
        return false;
    std::vector<char> table(static_cast<size_t>(names.sh_size));
    if (!table.empty() && !read_at(fd, names.sh_offset, table.data(), table.size())) return false;
    for (const Shdr& sh : headers) {
        if (sh.sh_type == SHT_NOBITS || sh.sh_name >= table.size()) continue;
        size_t want = sizeof kSection;
        if (table.size() - sh.sh_name < want) continue;
        if (memcmp(&table[sh.sh_name], kSection, want) != 0) continue;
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
        if (ident[EI_CLASS] == ELFCLASS64) found = find_section<Elf64_Ehdr, Elf64_Shdr>(fd, file_size, offset, size);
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

// The block of a file, kept with the file's identity: a library reads its own version at every
// call, and a stat tells whether the file is still the one read before.
struct Block {
    unsigned long long generation = 0;  // the loader's state when read from a loaded object's file, else 0
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
    std::vector<uint8_t> bytes;
};

bool same_file(const Block& b, const struct stat& st) {
    return b.dev == st.st_dev && b.ino == st.st_ino && b.size == st.st_size && b.mtime.tv_sec == st.st_mtim.tv_sec &&
           b.mtime.tv_nsec == st.st_mtim.tv_nsec && b.ctime.tv_sec == st.st_ctim.tv_sec &&
           b.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

std::mutex& blocks_lock() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::shared_ptr<const Block>>& blocks() {
    static auto* m = new std::map<std::string, std::shared_ptr<const Block>>;
    return *m;
}

std::shared_ptr<const Block> load_block_or_throw(const char* path);

// The file's block, or null with the last error set; never an exception out of the API.
std::shared_ptr<const Block> load_block(const char* path) {
    try {
        return load_block_or_throw(path);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::shared_ptr<const Block> load_block_or_throw(const char* path) {
    // The file of a loaded object stays what the loader mapped, as Windows keeps a loaded DLL's
    // file: its block is taken again without a look at the file.
    unsigned long long generation = 0;
    if (compat::loaded_module_file(path, generation)) {
        std::lock_guard<std::mutex> g(blocks_lock());
        auto it = blocks().find(path);
        if (it != blocks().end() && it->second->generation == generation) return it->second;
    }
    struct stat st;
    if (stat(path, &st) == 0) {
        std::lock_guard<std::mutex> g(blocks_lock());
        auto it = blocks().find(path);
        if (it != blocks().end() && same_file(*it->second, st)) {
            if (it->second->generation != generation) {
                auto again = std::make_shared<Block>(*it->second);
                again->generation = generation;
                it->second = again;
            }
            return it->second;
        }
    }
    int fd = -1;
    uint64_t offset = 0;
    uint16_t length = 0;
    if (!locate_block(path, fd, offset, length)) return nullptr;
    std::shared_ptr<Block> block;
    try {
        block = std::make_shared<Block>();
        block->bytes.resize(length);
    } catch (...) {
        close(fd);
        throw;
    }
    struct stat opened;
    bool ok = fstat(fd, &opened) == 0 && read_at(fd, offset, block->bytes.data(), length);
    close(fd);
    if (!ok) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    block->generation = generation;
    block->dev = opened.st_dev;
    block->ino = opened.st_ino;
    block->size = opened.st_size;
    block->mtime = opened.st_mtim;
    block->ctime = opened.st_ctim;
    std::lock_guard<std::mutex> g(blocks_lock());
    const size_t kKept = 16;
    if (blocks().size() >= kKept && !blocks().count(path)) blocks().erase(blocks().begin());
    blocks()[path] = block;
    return block;
}

// Size of a buffer that holds the block, the mark and room for the ANSI form of every text
// (at most three bytes for each UTF-16 code unit, placed at one and a half times its offset).
DWORD buffer_size(uint16_t block) { return static_cast<DWORD>(align4(block) + sizeof kAnsiMark + block * 3u / 2 + 8); }

bool fits_whole(size_t length, DWORD len) { return len >= buffer_size(static_cast<uint16_t>(length)); }

struct Node {
    size_t offset, length, value_offset, value_bytes, children;
    uint16_t value_length, type;
    std::u16string key;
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
    n.key.clear();
    for (;;) {
        if (p + 2 > end) return false;
        char16_t c;
        memcpy(&c, base + p, 2);
        p += 2;
        if (!c) break;
        n.key += c;
    }
    n.value_offset = align4(p);
    n.value_bytes = n.type == 1 ? size_t{n.value_length} * 2 : n.value_length;
    if (n.value_offset > end || n.value_bytes > end - n.value_offset) return false;
    n.children = align4(n.value_offset + n.value_bytes);
    return true;
}

bool key_equals(const std::u16string& key, const char* part, size_t len) {
    if (key.size() != len) return false;
    for (size_t i = 0; i < len; ++i) {
        char16_t a = key[i];
        char16_t b = static_cast<unsigned char>(part[i]);
        if (a < 128 && a >= 'A' && a <= 'Z') a = static_cast<char16_t>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char16_t>(b + 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

extern "C" DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) noexcept try {
    if (lpdwHandle) *lpdwHandle = 0;
    if (!lptstrFilename) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::shared_ptr<const Block> block = load_block(lptstrFilename);
    if (!block) return 0;
    return buffer_size(static_cast<uint16_t>(block->bytes.size()));
} catch (...) {
    return compat::edge_failure<DWORD>(0);
}

extern "C" BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) noexcept try {
    if (!lptstrFilename || !lpData || dwLen < 6) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<const Block> block = load_block(lptstrFilename);
    if (!block) return FALSE;
    compat::fill_version_buffer(block->bytes.data(), block->bytes.size(), dwLen, static_cast<uint8_t*>(lpData));
    return TRUE;
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE);
}

void compat::fill_version_buffer(const uint8_t* block, size_t length, DWORD len, uint8_t* out) {
    if (fits_whole(length, len)) {
        memcpy(out, block, length);
        memset(out + length, 0, len - length);
        memcpy(out + align4(length), kAnsiMark, sizeof kAnsiMark);
        return;
    }
    // A short buffer gets the start of the block, the root length cut so that the four bytes
    // where VerQueryValueA looks for the mark still lie inside it (and hold no mark): texts are
    // not found there, and nothing past the buffer is read.
    size_t root = len >= 4 ? std::min(length, (size_t{len} - 4) & ~size_t{3}) : 0;
    memcpy(out, block, std::min(root, size_t{len}));
    if (len >= 2) {
        uint16_t r = static_cast<uint16_t>(root);
        memcpy(out, &r, sizeof r);
    }
    if (len >= 4) memset(out + align4(root), 0, sizeof kAnsiMark);
}

DWORD compat::version_buffer_size(size_t block_length) { return buffer_size(static_cast<uint16_t>(block_length)); }

namespace {

BOOL query_value(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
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
            if (key_equals(child.key, p, static_cast<size_t>(end - p))) {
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
    int n = units ? WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), ansi, static_cast<int>(units * 3),
                                        nullptr, nullptr)
                  : 0;
    if (n < 0) n = 0;
    ansi[n] = '\0';
    *lplpBuffer = ansi;
    *puLen = static_cast<UINT>(n + 1);
    return TRUE;
}

}  // namespace

// Keys are read into strings: short of memory that is a failure with a code, never an exception.
extern "C" BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) noexcept try {
    try {
        return query_value(pBlock, lpSubBlock, lplpBuffer, puLen);
    } catch (const std::bad_alloc&) {
        if (lplpBuffer) *lplpBuffer = nullptr;
        if (puLen) *puLen = 0;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
} catch (...) {
    return compat::edge_failure<BOOL>(FALSE);
}
