// What the Windows build's tests share: a private application-data folder and the library log
// read back. The shell's AppData folder of the user (in the tests' own Wine prefix) is pointed
// at a fresh folder for the length of a test; the tests that use it never run at once.
#ifndef TESTS_WINDOWS_WINE_SANDBOX_H
#define TESTS_WINDOWS_WINE_SANDBOX_H

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wine_testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines of a Windows text file: each must end with CR LF.
inline std::vector<std::string> split_crlf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        EXPECT_NE(std::string::npos, end) << "last line without its end";
        if (end == std::string::npos) end = text.size();
        EXPECT_TRUE(end > start && text[end - 1] == '\r') << "line without CR LF: " << text.substr(start, 60);
        size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

inline std::vector<std::string> files_in(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    return names;
}

// The user's AppData shell folder, pointed at FOLDER until the object goes.
class ScopedAppData {
public:
    explicit ScopedAppData(const fs::path& folder) {
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &m_key));
        DWORD size = sizeof m_saved;
        m_had = RegQueryValueExW(m_key, L"AppData", nullptr, &m_type, reinterpret_cast<BYTE*>(m_saved), &size) ==
                ERROR_SUCCESS;
        set(folder.wstring(), REG_EXPAND_SZ);
    }
    ~ScopedAppData() {
        if (m_had) set(m_saved, m_type);
        else RegDeleteValueW(m_key, L"AppData");
        RegCloseKey(m_key);
    }
    ScopedAppData(const ScopedAppData&) = delete;
    ScopedAppData& operator=(const ScopedAppData&) = delete;

private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    void set(const std::wstring& value, DWORD kind) {
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(m_key, L"AppData", 0, kind, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
    }
    HKEY m_key = nullptr;
    wchar_t m_saved[MAX_PATH] = {0};
    DWORD m_type = REG_EXPAND_SZ;
    bool m_had = false;
};

// A fresh folder of the test's own with "appdata" inside, which is the user's AppData folder.
class Sandbox {
protected:
    fs::path m_root = make_root();
    fs::path m_appdata = m_root / "appdata";
    fs::path m_vesk = m_appdata / "vesk";
    ScopedAppData m_shellFolder{m_appdata};

    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // The library log's messages written since the last call (time prefix dropped); the files go.
    std::vector<std::string> take_log() {
        std::vector<std::string> lines;
        for (const auto& file : files_in(m_vesk, "liborvex_")) {
            for (const auto& line : split_crlf(read_file(m_vesk / file))) lines.push_back(line.substr(11));
            fs::remove(m_vesk / file);
        }
        return lines;
    }

private:
    static fs::path make_root() {
        static int serial = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        fs::path root = fs::current_path() / ("sandbox-" + std::to_string(GetCurrentProcessId()) + "-" +
                                              std::string(info ? info->name() : "x") + "-" + std::to_string(++serial));
        fs::remove_all(root);
        fs::create_directories(root / "appdata");
        return root;
    }
};

// The local date as the logs name their files.
inline std::string library_log_name() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char name[64];
    snprintf(name, sizeof name, "liborvex_%02d_%02d_%04d.log", now.wDay, now.wMonth, now.wYear);
    return name;
}

inline std::string D(const std::string& m) { return "[  DEBUG  ]: " + m; }
inline std::string I(const std::string& m) { return "[  INFO   ]: " + m; }
inline std::string E(const std::string& m) { return "[  ERROR  ]: " + m; }

}  // namespace wine_testing

#endif
