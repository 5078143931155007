// Small helpers shared by the tests: private temporary folders, scoped environment settings,
// file reads and captured standard output.
#ifndef TESTS_SUPPORT_TEST_SUPPORT_H
#define TESTS_SUPPORT_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or, with unset(), removes) one environment variable; restores it at the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    static ScopedEnv unset(const char* name);
    ScopedEnv(ScopedEnv&& other) noexcept;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    explicit ScopedEnv(const char* name);
    std::string m_name;
    bool m_had = false;
    std::string m_old;
    bool m_active = true;
};

// Changes the working directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();

private:
    std::string m_old;
};

// Everything written to file descriptor 1 while the scope is open.
class CapturedStdout {
public:
    CapturedStdout();
    ~CapturedStdout();
    std::string finish();

private:
    int m_saved = -1;
    std::string m_file;
    bool m_done = false;
};

// Two digits a byte, upper case unless asked otherwise.
std::string hex(const std::string& bytes, bool upper = true);

bool file_exists(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
std::vector<std::string> split_lines(const std::string& text);
std::vector<std::string> list_dir(const std::string& path);

// Runs a program with extra environment settings; returns its exit status (-1 when it did not
// exit normally) and what it printed to standard output.
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* out = nullptr);

}  // namespace testing_support

#endif
