#include <windows.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

class NamedMutex : public ::testing::Test {
protected:
    TempDir m_runtime;
    ScopedEnv env{"XDG_RUNTIME_DIR", m_runtime.path()};

    static bool exists(const char* name) {
        HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name);
        if (!h) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
            return false;
        }
        CloseHandle(h);
        return true;
    }
};

TEST_F(NamedMutex, ExistsWhileAnyHandleIsOpen) {
    const char* name = "vesk_crypto_pro_mutex";
    EXPECT_FALSE(exists(name));
    SetLastError(1);
    HANDLE first = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0u, GetLastError());
    HANDLE second = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(exists(name));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_FALSE(exists(name));
    // Created anew once the last handle is gone.
    HANDLE again = CreateMutexA(nullptr, FALSE, name);
    EXPECT_EQ(0u, GetLastError());
    CloseHandle(again);
}

TEST_F(NamedMutex, SeenAcrossProcessesAndGoneWithTheHolder) {
    const char* name = "cross/process name";  // any character is allowed in a name
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = CreateMutexA(nullptr, FALSE, name);
        char c = h ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        pause();  // holds the handle until killed
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    close(ready[0]);
    ASSERT_EQ('y', c);
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    CloseHandle(h);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(exists(name));
}

TEST_F(NamedMutex, HandleErrors) {
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    int not_a_handle;
    EXPECT_FALSE(CloseHandle(&not_a_handle));
    HANDLE h = CreateMutexA(nullptr, FALSE, "twice");
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    HANDLE anonymous = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_NE(nullptr, anonymous);
    EXPECT_TRUE(CloseHandle(anonymous));
    EXPECT_EQ(nullptr, CreateMutexA(nullptr, FALSE, std::string(MAX_PATH, 'm').c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), GetLastError());
}

}  // namespace
