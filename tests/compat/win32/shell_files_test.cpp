#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <string>
#include <sys/stat.h>

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

struct FolderCase {
    const char* name;
    const char* appdata;  // null: unset
    const char* xdg;
    const char* home;
    std::string expected;  // relative to the temp folder; empty: failure
};

TEST(ShellFolder, AppDataLookupOrder) {
    TempDir tmp;
    mkdir((tmp / "app").c_str(), 0700);
    mkdir((tmp / "xdg").c_str(), 0700);
    mkdir((tmp / "home").c_str(), 0700);
    mkdir((tmp / "home/.local").c_str(), 0700);
    mkdir((tmp / "home/.local/share").c_str(), 0700);
    const FolderCase cases[] = {
        {"APPDATA first", "app", "xdg", "home", "app"},
        {"trailing slash dropped", "app/", nullptr, "home", "app"},
        {"XDG_DATA_HOME next", nullptr, "xdg", "home", "xdg"},
        {"empty APPDATA is unset", "", "xdg", "home", "xdg"},
        {"then HOME", nullptr, nullptr, "home", "home/.local/share"},
        {"nothing resolves", nullptr, nullptr, nullptr, ""},
    };
    auto value = [&](const char* v) { return v && *v ? tmp / v : std::string(v ? v : ""); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv a = c.appdata ? ScopedEnv("APPDATA", value(c.appdata)) : ScopedEnv::unset("APPDATA");
        ScopedEnv x = c.xdg ? ScopedEnv("XDG_DATA_HOME", value(c.xdg)) : ScopedEnv::unset("XDG_DATA_HOME");
        ScopedEnv h = c.home ? ScopedEnv("HOME", value(c.home)) : ScopedEnv::unset("HOME");
        char path[MAX_PATH] = "junk";
        WCHAR wide[MAX_PATH];
        HRESULT hr = SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
        HRESULT hw = SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, wide);
        if (c.expected.empty()) {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_TRUE(FAILED(hw));
            continue;
        }
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(S_OK, hw);
        EXPECT_EQ(tmp / c.expected, path);
        std::u16string expected_wide(path, path + strlen(path));
        EXPECT_EQ(expected_wide, std::u16string(wide));
    }
}

TEST(ShellFolder, MissingFolderAndLimits) {
    TempDir tmp;
    char path[MAX_PATH];
    WCHAR wide[MAX_PATH];
    {
        // As on Windows: the ANSI form answers S_FALSE with the path, the wide form fails.
        ScopedEnv a("APPDATA", tmp / "missing");
        EXPECT_EQ(S_FALSE, SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path));
        EXPECT_EQ(tmp / "missing", path);
        EXPECT_EQ(E_FAIL, SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, wide));
        EXPECT_EQ(S_OK, SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path));
        EXPECT_TRUE(testing_support::file_exists(tmp / "missing"));
    }
    {
        ScopedEnv a("APPDATA", "/" + std::string(MAX_PATH, 'x'));
        EXPECT_TRUE(FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)));
    }
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathA(nullptr, 0x0005 /* CSIDL_PERSONAL */, nullptr, 0, path));
}

TEST(CreateDirectory, WindowsCodes) {
    TempDir tmp;
    testing_support::write_file(tmp / "file", "x");
    struct Case {
        std::string path;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {tmp / "new", TRUE, 0},
        {tmp / "new", FALSE, ERROR_ALREADY_EXISTS},
        {tmp / "no/such", FALSE, ERROR_PATH_NOT_FOUND},  // only the last level is created
        {tmp / "file/sub", FALSE, ERROR_PATH_NOT_FOUND},
        {"", FALSE, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.ok, CreateDirectoryA(c.path.c_str(), nullptr)) << c.path;
        if (!c.ok) {
            EXPECT_EQ(c.error, GetLastError()) << c.path;
        }
    }
    std::u16string wide;
    for (char ch : tmp / "wide") wide += static_cast<char16_t>(ch);
    wide += u"\u0436";  // a Cyrillic letter, stored as UTF-8
    EXPECT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
    EXPECT_TRUE(testing_support::file_exists(tmp / "wide\xD0\xB6"));
    EXPECT_FALSE(CreateDirectoryW(wide.c_str(), nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
}

}  // namespace
