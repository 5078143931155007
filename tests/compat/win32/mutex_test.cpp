#include <windows.h>

#include <gtest/gtest.h>

#include "test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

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

TEST_F(NamedMutex, OtherProcessesSeeItUntilTheProcessClosesItsLastHandle) {
    const char* name = "vesk_crypto_pro_mutex";
    int go[2], answer[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(answer));
    // Made before this process has a handle, the child has no object of the name of its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        for (int round = 0; round < 2; ++round) {
            if (read(go[0], &c, 1) != 1) _exit(2);
            c = exists(name) ? 'y' : 'n';
            if (write(answer[1], &c, 1) != 1) _exit(2);
        }
        _exit(0);
    }
    auto ask = [&] {
        char c = 'g';
        EXPECT_EQ(1, write(go[1], &c, 1));
        EXPECT_EQ(1, read(answer[0], &c, 1));
        return c;
    };
    HANDLE first = CreateMutexA(nullptr, FALSE, name);
    HANDLE second = CreateMutexA(nullptr, FALSE, name);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ('y', ask());
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ('n', ask());
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {go[0], go[1], answer[0], answer[1]}) close(fd);
}

TEST_F(NamedMutex, ThreadsOpenAndCloseItAtOnce) {
    const char* name = "vesk_crypto_pro_mutex";
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                HANDLE h = CreateMutexA(nullptr, FALSE, name);
                if (!h || !exists(name) || !CloseHandle(h)) ++failed;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, failed.load());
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
