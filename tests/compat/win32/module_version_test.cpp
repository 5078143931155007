#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "test_support.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

std::string module_of(const void* address) {
    HMODULE h = nullptr;
    EXPECT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &h));
    char path[MAX_PATH] = {0};
    EXPECT_GT(GetModuleFileNameA(h, path, MAX_PATH), 0u);
    return path;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Module, FileNameOfTheModuleHoldingAnAddress) {
    static int in_program;
    std::string program = module_of(&in_program);
    EXPECT_EQ('/', program[0]);
    EXPECT_TRUE(ends_with(program, "/win32_tests")) << program;
    EXPECT_TRUE(ends_with(module_of(reinterpret_cast<const void*>(&GetLastError)), "/libcompat_win32.so"));

    char path[MAX_PATH];
    EXPECT_EQ(program.size(), GetModuleFileNameA(nullptr, path, MAX_PATH));
    EXPECT_EQ(program, path);

    char small[8];
    EXPECT_EQ(8u, GetModuleFileNameA(nullptr, small, sizeof small));  // cut, terminated, reported
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(program.substr(0, 7), small);

    HMODULE h;
    EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(8), &h));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

// The loader's objects are read again once it has loaded another: a table of the objects kept from
// before must not hide it.
TEST(Module, ObjectLoadedAfterALookupIsFound) {
    static int in_program;
    module_of(&in_program);
    void* library = dlopen(ORVEX_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    void* symbol = dlsym(library, "sign");
    ASSERT_NE(nullptr, symbol);
    char real[PATH_MAX];
    ASSERT_NE(nullptr, realpath(ORVEX_LIBRARY_FILE, real));
    EXPECT_EQ(std::string(real), module_of(symbol));
    dlclose(library);
}

class VersionBlock {
public:
    explicit VersionBlock(const std::string& file) {
        DWORD handle = 7;
        DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
        EXPECT_EQ(0u, handle);
        if (size == 0) return;
        m_data.assign(size, 0);
        m_ok = GetFileVersionInfoA(file.c_str(), 0, size, m_data.data());
    }
    bool ok() const { return m_ok; }
    const VS_FIXEDFILEINFO* fixed() {
        void* p = nullptr;
        UINT len = 0;
        if (!VerQueryValueA(m_data.data(), "\\", &p, &len) || len != sizeof(VS_FIXEDFILEINFO)) return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(p);
    }
    std::string text(const std::string& path) {
        void* p = nullptr;
        UINT len = 0;
        if (!VerQueryValueA(m_data.data(), path.c_str(), &p, &len)) return "<none>";
        return std::string(static_cast<const char*>(p));
    }
    std::vector<WORD> words(const char* path) {
        void* p = nullptr;
        UINT len = 0;
        if (!VerQueryValueA(m_data.data(), path, &p, &len)) return {};
        const WORD* w = static_cast<const WORD*>(p);
        return std::vector<WORD>(w, w + len / 2);
    }

private:
    std::vector<unsigned char> m_data;
    bool m_ok = false;
};

TEST(Version, LibraryCarriesItsBlock) {
    ScopedEnv acp = ScopedEnv::unset("WIN32_ANSI_CODEPAGE");
    VersionBlock v(ORVEX_LIBRARY_FILE);
    ASSERT_TRUE(v.ok());
    const VS_FIXEDFILEINFO* f = v.fixed();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0xFEEF04BDu, f->dwSignature);
    EXPECT_EQ(0x00010000u, f->dwFileVersionMS);
    EXPECT_EQ(23u, f->dwFileVersionLS);
    EXPECT_EQ(0x00010000u, f->dwProductVersionMS);
    EXPECT_EQ(23u, f->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), f->dwFileType);
    const std::string table = "\\StringFileInfo\\041904b0\\";
    // The Russian description, handed out in the ANSI code page 1251.
    EXPECT_EQ(
        "\xC1\xE8\xE1\xEB\xE8\xEE\xF2\xE5\xEA\xE0 \xE0\xE2\xF2\xEE\xF0\xE8\xE7\xE0\xF6\xE8\xE8 \xE8 "
        "\xEF\xEE\xE4\xEF\xE8\xF1\xE0\xED\xE8\xFF \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xEE\xE2",
        v.text(table + "FileDescription"));
    EXPECT_EQ("1.0.0.23", v.text(table + "FileVersion"));
    EXPECT_EQ("1.0.0.23", v.text(table + "ProductVersion"));
    EXPECT_EQ("libOrvex", v.text(table + "InternalName"));
    EXPECT_EQ("libOrvex.dll", v.text(table + "OriginalFilename"));
    EXPECT_EQ((std::vector<WORD>{0x0419, 1200}), v.words("\\VarFileInfo\\Translation"));
}

TEST(Version, FixtureBlockOfTheProgram) {
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    VersionBlock v(self);
    ASSERT_TRUE(v.ok());
    const VS_FIXEDFILEINFO* f = v.fixed();
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0x00020005u, f->dwFileVersionMS);
    EXPECT_EQ(0x00070009u, f->dwFileVersionLS);
    EXPECT_EQ(0x00010004u, f->dwProductVersionMS);
    EXPECT_EQ(0xFFFF0000u, f->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VS_FF_DEBUG | VS_FF_PATCHED), f->dwFileFlags);
    EXPECT_EQ(static_cast<DWORD>(VOS_NT_WINDOWS32), f->dwFileOS);
    const std::string table = "\\StringFileInfo\\040904B0\\";  // keys compare without case
    EXPECT_EQ("quote \" and \\ backslash", v.text(table + "comments"));
    EXPECT_EQ("2.5.7.9", v.text(table + "FileVersion"));
    EXPECT_EQ("", v.text(table + "Empty"));
    EXPECT_EQ("build 7 of 2.5", v.text(table + "Joined"));  // adjacent texts are one
    EXPECT_EQ("???", v.text(table + "Greek"));  // 1251 has no Greek letters
    EXPECT_EQ("<none>", v.text(table + "Missing"));
    EXPECT_EQ("<none>", v.text("\\StringFileInfo\\041904b0\\FileVersion"));
    EXPECT_EQ((std::vector<WORD>{0x409, 1200, 0x419, 1251}), v.words("\\VarFileInfo\\Translation"));
}

TEST(Version, FilesWithoutABlock) {
    TempDir tmp;
    testing_support::write_file(tmp / "text", "not an ELF file");
    testing_support::write_file(tmp / "short",
                                "\x7f"
                                "ELF");
    struct Case {
        std::string file;
        DWORD error;
    } cases[] = {
        {tmp / "missing", ERROR_FILE_NOT_FOUND},
        {tmp / "text", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {tmp / "short", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {module_of(reinterpret_cast<const void*>(&GetLastError)), ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        DWORD handle;
        EXPECT_EQ(0u, GetFileVersionInfoSizeA(c.file.c_str(), &handle)) << c.file;
        EXPECT_EQ(c.error, GetLastError()) << c.file;
        char buf[64];
        EXPECT_FALSE(GetFileVersionInfoA(c.file.c_str(), 0, sizeof buf, buf));
    }
}

TEST(Version, ShortBufferIsCutSafely) {
    DWORD handle;
    DWORD size = GetFileVersionInfoSizeA(ORVEX_LIBRARY_FILE, &handle);
    ASSERT_GT(size, 200u);
    std::vector<unsigned char> buf(100, 0xAA);
    ASSERT_TRUE(GetFileVersionInfoA(ORVEX_LIBRARY_FILE, 0, static_cast<DWORD>(buf.size()), buf.data()));
    void* p;
    UINT len;
    EXPECT_TRUE(VerQueryValueA(buf.data(), "\\", &p, &len));  // the fixed part fits
    EXPECT_FALSE(VerQueryValueA(buf.data(), "\\StringFileInfo\\041904b0\\FileVersion", &p, &len));
}

// A buffer of every size below the one asked for, its last byte just before an unmapped page:
// a read past it crashes. The fixed part and the texts are looked up in each.
TEST(Version, NoQueryReadsPastAShortBuffer) {
    DWORD handle;
    DWORD size = GetFileVersionInfoSizeA(ORVEX_LIBRARY_FILE, &handle);
    ASSERT_GT(size, 200u);
    long page = sysconf(_SC_PAGESIZE);
    size_t span = (size / page + 2) * page;
    void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* guard = static_cast<unsigned char*>(map) + span - page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    for (DWORD n = 6; n <= size; ++n) {
        unsigned char* buf = guard - n;
        memset(buf, 0xAA, n);
        ASSERT_TRUE(GetFileVersionInfoA(ORVEX_LIBRARY_FILE, 0, n, buf)) << n;
        void* p;
        UINT len;
        bool whole = n == size;
        VerQueryValueA(buf, "\\", &p, &len);
        EXPECT_EQ(whole, bool(VerQueryValueA(buf, "\\StringFileInfo\\041904b0\\FileVersion", &p, &len))) << n;
        if (whole) {
            EXPECT_STREQ(static_cast<char*>(p), "1.0.0.23");
        }
        VerQueryValueA(buf, "\\VarFileInfo\\Translation", &p, &len);
    }
    munmap(map, span);
}

TEST(Version, CompilerRejectsBadScripts) {
    TempDir tmp;
    const char* scripts[] = {
        "1 ICON \"x.ico\"\n",  // no VERSIONINFO
        "1 VERSIONINFO\nFILEVERSION 1,2,3\nBEGIN\nEND\n",  // three parts
        "1 VERSIONINFO\nFILEVERSION 1,2,3,70000\nBEGIN\nEND\n",  // part too large
        "1 VERSIONINFO\nBEGIN\nBLOCK \"StringFileInfo\"\nBEGIN\n",  // unterminated
        "1 VERSIONINFO\nBEGIN\nVALUE \"Name\", \"\xC0\x80\"\nEND\n",  // not UTF-8
        "1 VERSIONINFO\nFILEOS NO_SUCH_CONSTANT\nBEGIN\nEND\n",
    };
    for (const char* s : scripts) {
        testing_support::write_file(tmp / "bad.rc", s);
        EXPECT_EQ(1, testing_support::run_program({RCVERSION_TOOL, tmp / "bad.rc", tmp / "out.bin"}, {})) << s;
    }
    testing_support::write_file(tmp / "good.rc", "1 VERSIONINFO\nFILEVERSION 1,2,3,4\n{\n}\n");
    EXPECT_EQ(0, testing_support::run_program({RCVERSION_TOOL, tmp / "good.rc", tmp / "out.bin"}, {}));
}

}  // namespace
