// The signing library on Windows' own API (Wine): its log, its code pages, and its eight exports
// over the real CryptoAPI, which has no GOST provider here, so every container call fails.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "encoding.h"
#include "encoding_cases.h"
#include "codepage_cases.h"
#include "export_cases.h"
#include "log.h"
#include "log_cases.h"
#include "orvex.h"
#include "wine_sandbox.h"

#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace wine_testing;

namespace {

// ------------------------------------------------------------------------------ the log

class LibraryLog : public ::testing::Test, protected Sandbox {
protected:
    // The lines of the only file in the log folder, which must be the file of the day.
    std::vector<std::string> day_lines() {
        std::vector<std::string> files = files_in(m_vesk, "");
        EXPECT_EQ(std::vector<std::string>{library_log_name()}, files);
        return split_crlf(read_file(m_vesk / library_log_name()));
    }
};

TEST_F(LibraryLog, LevelTagsLineFormatAndFolder) {
    char expected_folder[MAX_PATH];
    snprintf(expected_folder, sizeof expected_folder, "%s\\vesk\\", m_appdata.string().c_str());
    EXPECT_EQ(expected_folder, log_directory());
    for (const auto& c : log_cases::kLevelTags)
        log_write(c.level, "level %d, %s, 0x%08X", c.level, "text", 0x8010006Bu);
    std::vector<std::string> lines = day_lines();
    ASSERT_EQ(std::size(log_cases::kLevelTags), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& c = log_cases::kLevelTags[i];
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(log_cases::kLinePattern))) << lines[i];
        EXPECT_EQ(std::string(c.tag) + "level " + std::to_string(c.level) + ", text, 0x8010006B", lines[i].substr(11));
    }
}

TEST_F(LibraryLog, MessageLengths) {
    std::string exact(1023, 'a');
    log_write(LOG_INFO, "%s", "");
    log_write(LOG_INFO, "%s", exact.c_str());
    log_write(LOG_INFO, "%s", std::string(1500, 'b').c_str());
    std::vector<std::string> lines = day_lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("[  INFO   ]: ", lines[0].substr(11));
    EXPECT_EQ(exact, lines[1].substr(24));
    EXPECT_EQ(std::string(1023, 'b'), lines[2].substr(24));
}

// No AppData folder to be found: the shell's lookup fails and the log goes to c:\vesk.
TEST_F(LibraryLog, FallsBackToTheFolderOnDriveC) {
    ScopedAppData missing(m_root / "not-there");
    char path[MAX_PATH];
    EXPECT_FALSE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)));
    fs::path fallback = "c:\\vesk";
    bool existed = fs::exists(fallback);
    fs::path file = fallback / library_log_name();
    std::string before = existed ? read_file(file) : std::string();
    EXPECT_EQ("c:\\vesk\\", log_directory());
    log_write(LOG_ERROR, "in the fallback folder");
    std::string after = read_file(file);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ("[  ERROR  ]: in the fallback folder\r\n", after.substr(before.size() + 11));
    if (!existed) fs::remove_all(fallback);
}

TEST_F(LibraryLog, FileThatCannotBeOpenedDropsTheLine) {
    fs::create_directories(m_vesk / library_log_name());  // a folder in the place of the day's file
    log_write(LOG_INFO, "lost");
    EXPECT_TRUE(fs::is_directory(m_vesk / library_log_name()));
    EXPECT_EQ(std::vector<std::string>{library_log_name()}, files_in(m_vesk, ""));
}

// Each line is one WriteFile on a handle opened for appending: lines of eight threads at once,
// and of a reader that holds the file open meanwhile, stay whole and in each writer's order.
TEST_F(LibraryLog, LinesOfEightThreadsStayWhole) {
    const int kThreads = 8, kLines = 150;
    std::string payload(900, 'x');
    log_write(LOG_DEBUG, "first");
    HANDLE reader =
        CreateFileA((m_vesk / library_log_name()).string().c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log_write(LOG_DEBUG, "writer %03d line %03d %s end", t, i, payload.c_str());
        });
    for (auto& t : threads) t.join();
    CloseHandle(reader);
    std::vector<std::string> lines = day_lines();
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines + 1), lines.size());
    std::regex whole("[0-9]{2}:[0-9]{2}:[0-9]{2} > \\[  DEBUG  \\]: writer ([0-9]{3}) line ([0-9]{3}) x{900} end");
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i].substr(0, 80);
        EXPECT_EQ(next[std::stoi(m[1])]++, std::stoi(m[2]));
    }
}

TEST(FormatString, FormatsAndCuts) {
    EXPECT_EQ("rc=-2146434965|0x8010006B", format_string("rc=%d|0x%08X", -2146434965, 0x8010006Bu));
    EXPECT_EQ(std::string(1023, 'z'), format_string("%s", std::string(5000, 'z').c_str()));
}

// ------------------------------------------------------------------------------ code pages

TEST(CodePages, WindowsGivesWhatTheStandInGives) {
    ASSERT_EQ(1251u, GetACP());  // the tests run in a Russian locale
    codepage_cases::expectTables();
}

TEST(CodePages, LibraryConversionsAndUtf8Test) {
    for (const auto& c : encoding_cases::kUtf8)
        EXPECT_EQ(c.expected, is_utf8(c.text)) << testing::PrintToString(std::string(c.text));
    for (const auto& c : encoding_cases::kRoundTrips) {
        EXPECT_EQ(c.ansi, utf8_to_ansi(c.utf8));
        EXPECT_EQ(c.utf8, ansi_to_utf8(c.ansi));
    }
    for (const auto& c : encoding_cases::kOneWay)
        EXPECT_EQ(c.expected(), c.from_utf8 ? utf8_to_ansi(c.in) : ansi_to_utf8(c.in)) << testing::PrintToString(c.in);
}

}  // namespace
