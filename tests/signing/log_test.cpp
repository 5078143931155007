#include "log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "log_cases.h"
#include "test_support.h"

#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

std::string day_file_name(time_t t) {
    struct tm lt;
    localtime_r(&t, &lt);
    char name[64];
    snprintf(name, sizeof name, "liborvex_%02d_%02d_%04d.log", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900);
    return name;
}

class LibraryLog : public ::testing::Test {
protected:
    TempDir m_tmp;
    std::string m_appdata = m_tmp / "appdata";
    ScopedEnv m_env{"APPDATA", m_appdata};
    std::string m_folder = m_appdata + "/vesk";

    void SetUp() override { mkdir(m_appdata.c_str(), 0700); }

    // The lines of the only file in the log folder, which must be the file of the day.
    std::vector<std::string> day_lines() {
        std::vector<std::string> files = list_dir(m_folder);
        EXPECT_EQ(1u, files.size());
        if (files.empty()) return {};
        EXPECT_EQ(day_file_name(time(nullptr)), files[0]);
        return split_lines(read_file(m_folder + "/" + files[0]));
    }
};

TEST_F(LibraryLog, LevelTagsAndLineFormat) {
    const auto& cases = log_cases::kLevelTags;
    CapturedStdout out;
    for (const auto& c : cases) log_write(c.level, "level %d, %s, 0x%08X", c.level, "text", 0x8010006Bu);
    std::string echoed = out.finish();

    std::vector<std::string> lines = day_lines();
    ASSERT_EQ(std::size(cases), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string message = "level " + std::to_string(cases[i].level) + ", text, 0x8010006B";
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(log_cases::kLinePattern))) << lines[i];
        EXPECT_EQ(std::string(cases[i].tag) + message, lines[i].substr(11)) << lines[i];
    }
    // Every line that reached the file is echoed to standard output, byte for byte.
    EXPECT_EQ(read_file(m_folder + "/" + day_file_name(time(nullptr))), echoed);
}

TEST_F(LibraryLog, MessageLengths) {
    std::string exact(1023, 'a');
    std::string longer(1500, 'b');
    log_write(LOG_INFO, "%s", "");
    log_write(LOG_INFO, "%s", exact.c_str());
    log_write(LOG_INFO, "%s", longer.c_str());
    log_write(LOG_INFO, "%s-%s", exact.c_str(), "tail");
    std::vector<std::string> lines = day_lines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("[  INFO   ]: ", lines[0].substr(11));
    EXPECT_EQ(exact, lines[1].substr(24));
    EXPECT_EQ(std::string(1023, 'b'), lines[2].substr(24));
    EXPECT_EQ(exact, lines[3].substr(24));
    EXPECT_EQ(11u + 13u + 1023u, lines[3].size());
}

// A caller's value cannot end its line or forge the next one: control characters are escaped,
// and the escaped message still ends within 1023 characters, never inside an escape.
TEST_F(LibraryLog, ControlCharactersOfValuesAreEscaped) {
    const struct {
        std::string value, written;
    } cases[] = {
        {"a\nb", "a\\nb"},
        {"\r\t", "\\r\\t"},
        {std::string("\x01\x1F\x7F", 3), "\\x01\\x1F\\x7F"},
        {"x\n12:00:00 > [  INFO   ]: forged", "x\\n12:00:00 > [  INFO   ]: forged"},
        {"\\.\\REGISTRY\\\xD0\x9F \xCF\xF0 ~", "\\.\\REGISTRY\\\xD0\x9F \xCF\xF0 ~"},  // other bytes unchanged
        {std::string(1022, 'a') + "\n", std::string(1022, 'a')},
        {std::string(1019, 'b') + "\x02", std::string(1019, 'b') + "\\x02"},
        {std::string(1020, 'c') + "\x02", std::string(1020, 'c')},
    };
    for (const auto& c : cases) log_write(LOG_DEBUG, "%s", c.value.c_str());
    std::vector<std::string> lines = day_lines();
    ASSERT_EQ(std::size(cases), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ("[  DEBUG  ]: " + cases[i].written, lines[i].substr(11)) << i;
}

// The log tells who signed what and when: whatever the umask, only its owner may read it.
TEST_F(LibraryLog, FolderAndFileAreTheOwnersOnly) {
    const mode_t old = umask(022);
    log_write(LOG_INFO, "private");
    umask(old);
    struct stat folder_stat, file_stat;
    ASSERT_EQ(0, stat(m_folder.c_str(), &folder_stat));
    ASSERT_EQ(0, stat((m_folder + "/" + day_file_name(time(nullptr))).c_str(), &file_stat));
    EXPECT_EQ(0700u, folder_stat.st_mode & 0777u);
    EXPECT_EQ(0600u, file_stat.st_mode & 0777u);
}

TEST_F(LibraryLog, ExistingFolderAndFolderMadeAgain) {
    mkdir(m_folder.c_str(), 0700);
    log_write(LOG_DEBUG, "first");
    std::string file = m_folder + "/" + day_file_name(time(nullptr));
    unlink(file.c_str());
    rmdir(m_folder.c_str());
    log_write(LOG_DEBUG, "second");  // the folder is tested again for every line
    EXPECT_EQ(1u, day_lines().size());
}

TEST_F(LibraryLog, FolderThatCannotBeCreatedUsesTheCurrentDirectory) {
    write_file(m_tmp / "not-a-folder", "x");
    ScopedEnv blocked("APPDATA", m_tmp / "not-a-folder");
    mkdir((m_tmp / "cwd").c_str(), 0700);
    ScopedCwd cwd(m_tmp / "cwd");
    EXPECT_EQ("", log_directory());
    log_write(LOG_ERROR, "in the current directory");
    std::vector<std::string> files = list_dir(m_tmp / "cwd");
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(day_file_name(time(nullptr)), files[0]);
    EXPECT_NE(std::string::npos, read_file(m_tmp / "cwd/" + files[0]).find("[  ERROR  ]: in the current directory\n"));
}

TEST_F(LibraryLog, FileThatCannotBeOpenedDropsTheLineAndTheEcho) {
    EXPECT_EQ(m_folder + "/", log_directory());
    // A folder in the place of the day's file makes the open fail.
    time_t now = time(nullptr);
    mkdir((m_folder + "/" + day_file_name(now)).c_str(), 0700);
    mkdir((m_folder + "/" + day_file_name(now + 2)).c_str(), 0700);
    CapturedStdout out;
    log_write(LOG_INFO, "lost");
    EXPECT_EQ("", out.finish());
}

TEST_F(LibraryLog, FolderFollowsTheApplicationDataFolder) {
    EXPECT_EQ(m_folder + "/", log_directory());
    EXPECT_TRUE(file_exists(m_folder));
    SetLastError(77);
    log_write(LOG_DEBUG, "x");
    EXPECT_NE(77u, GetLastError());  // the log's own calls set the last-error value
}

// Lines written at the same moment by many threads and processes stay whole.
TEST_F(LibraryLog, ConcurrentLinesNeverSplit) {
    const int kThreads = 16, kProcesses = 4, kLines = 100;
    std::string payload(900, 'x');
    auto writer = [&](int id) {
        for (int i = 0; i < kLines; ++i) log_write(LOG_DEBUG, "writer %03d line %03d %s end", id, i, payload.c_str());
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout)) _exit(3);
            writer(100 + p);
            _exit(0);
        }
        children.push_back(pid);
    }
    {
        CapturedStdout quiet;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(writer, t);
        for (auto& t : threads) t.join();
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> lines = day_lines();
    ASSERT_EQ(static_cast<size_t>((kThreads + kProcesses) * kLines), lines.size());
    std::regex whole("[0-9]{2}:[0-9]{2}:[0-9]{2} > \\[  DEBUG  \\]: writer ([0-9]{3}) line ([0-9]{3}) x{900} end");
    std::vector<int> next(100 + kProcesses, 0);
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
        int id = std::stoi(m[1]);
        EXPECT_EQ(next[id]++, std::stoi(m[2]));  // each writer's lines in its own order
    }
}

// The clock is driven through libfaketime, one reading per line.
TEST_F(LibraryLog, ZeroPaddingAndTheFileOfTheDay) {
    std::string clock = m_tmp / "clock";
    write_file(clock, "2015-12-04 23:59:59\n");
    std::string out;
    int rc = run_program({LOG_CLOCK_WRITER, "2015-12-04 23:59:59", "before midnight", "2015-12-05 00:00:00",
                          "after midnight", "2016-01-04 07:05:09", "padded"},
                         {"LD_PRELOAD=" FAKETIME_LIBRARY, "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
                          "TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"},
                         &out);
    ASSERT_EQ(0, rc);
    EXPECT_EQ("23:59:59 > [  INFO   ]: before midnight\n", read_file(m_folder + "/liborvex_04_12_2015.log"));
    EXPECT_EQ("00:00:00 > [  INFO   ]: after midnight\n", read_file(m_folder + "/liborvex_05_12_2015.log"));
    EXPECT_EQ("07:05:09 > [  INFO   ]: padded\n", read_file(m_folder + "/liborvex_04_01_2016.log"));
    EXPECT_EQ(3u, list_dir(m_folder).size());
    EXPECT_EQ(
        "23:59:59 > [  INFO   ]: before midnight\n00:00:00 > [  INFO   ]: after midnight\n"
        "07:05:09 > [  INFO   ]: padded\n",
        out);
}

TEST(FormatString, FormatsAndCuts) {
    EXPECT_EQ("rc=-2146434965|0x8010006B", format_string("rc=%d|0x%08X", -2146434965, 0x8010006Bu));
    EXPECT_EQ("1.0.0.23", format_string("%u.%u.%u.%u", 1u, 0u, 0u, 23u));
    EXPECT_EQ("", format_string("%s", ""));
    EXPECT_EQ(std::string(1023, 'z'), format_string("%s", std::string(5000, 'z').c_str()));
}

}  // namespace
