// Smart-card readers for tests, served by a real pcscd through our file-backed reader driver.
//
// A test process runs under tests/pcsc/with-pcscd.sh (pcsc_discover_tests in CMake does this),
// which gives it a private /run/pcscd. There a TestReaders object writes a reader.conf for the
// readers the test names, starts its own pcscd on it, and inserts and removes cards by writing
// their ATR into the files the driver polls:
//
//     pcsctest::TestReaders readers;
//     size_t r = readers.addReader("Считыватель", "3B 02 14 50");   // UTF-8 name, card in it
//     PCSC_TEST_START(readers);              // skips the test outside with-pcscd.sh
//     ... SCardListReadersW lists readers.listedName(r) ...
//     readers.removeCard(r);                 // pcscd sees it within about 400 ms
//     EXPECT_TRUE(pcsctest::waitFor([&] { return ...card gone...; }));
//
// Readers are fixed while the daemon runs: stop(), addReader(), start() serves a new set (contexts
// made before are then invalid). The daemon gets SIGTERM when the thread that started it ends,
// so start it on the test's own thread. Header only; needs PCSC_TEST_DRIVER (the driver's
// path), which the CMake target pcsc_test_support provides.
#ifndef VESK_TESTS_PCSC_TEST_READERS_H
#define VESK_TESTS_PCSC_TEST_READERS_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#ifndef PCSC_TEST_DRIVER
#error "PCSC_TEST_DRIVER must name the test reader driver (link pcsc_test_support)"
#endif

namespace pcsctest {

// pcscd polls card presence about every 400 ms; this leaves room for a loaded machine.
constexpr std::chrono::milliseconds kPresenceDeadline{5000};

// pcscd serves at most this many readers, and cuts longer names (bytes, before its suffix).
constexpr size_t kMaxReaders = 16;
constexpr size_t kMaxNameBytes = 121;

// Asks `done` every few milliseconds until it answers true or `deadline` passes; returns its
// last answer. For changes the daemon notices on its own time, never a fixed sleep.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = kPresenceDeadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline std::string driverPath() { return PCSC_TEST_DRIVER; }

// A new folder, private to the user, in the temporary directory ($TMPDIR when set).
inline std::string makeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    return buf.data();
}

// Writes `content` to `path` through a temporary file and a rename, so that a reader of the
// file (the driver's presence poll) sees the old or the new content, never half of it.
inline void writeFileAtomically(const std::string& path, const std::string& content) {
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename to " + path);
}

// The card file of a reader: the ATR as hexadecimal text ("3B 02 14 50"), or "" for none.
inline void writeAtr(const std::string& path, const std::string& atrHex) { writeFileAtomically(path, atrHex); }

// One reader entry of a reader.conf file.
inline std::string readerConfEntry(const std::string& name, const std::string& device,
                                   const std::string& driver = driverPath()) {
    if (name.find_first_of("\"\n") != std::string::npos || device.find_first_of(" \t\n") != std::string::npos ||
        driver.find_first_of(" \t\n") != std::string::npos)
        throw std::invalid_argument("reader.conf cannot carry this name or path");
    return "FRIENDLYNAME \"" + name + "\"\nDEVICENAME " + device + "\nLIBPATH " + driver + "\n\n";
}

// A reader.conf file with one reader per entry, in pcscd's order. For a config folder handed to
// with-pcscd.sh --config (each reader: its name and the path of its card file, which must exist).
inline void writeReaderConf(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& namesAndDevices) {
    std::string text;
    for (const auto& nd : namesAndDevices) text += readerConfEntry(nd.first, nd.second);
    writeFileAtomically(path, text);
}

// Whether this process has a private /run/pcscd (it runs under with-pcscd.sh); `why` tells
// what is missing otherwise.
inline bool inPrivateNamespace(std::string* why = nullptr) {
    const char* run = getenv("VESK_PCSC_RUN_DIR");
    struct stat mine {
    }, seen{};
    if (!run || !*run) {
        if (why) *why = "not run under tests/pcsc/with-pcscd.sh (no VESK_PCSC_RUN_DIR)";
        return false;
    }
    if (stat(run, &mine) != 0 || stat("/run/pcscd", &seen) != 0 || mine.st_dev != seen.st_dev ||
        mine.st_ino != seen.st_ino) {
        if (why) *why = "/run/pcscd is not the private folder VESK_PCSC_RUN_DIR names";
        return false;
    }
    return true;
}

class TestReaders {
public:
    TestReaders() {
        m_folder = makeTempFolder("pcsc-readers");
        m_configDir = m_folder + "/config";
        if (mkdir(m_configDir.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + m_configDir);
    }
    ~TestReaders() {
        stop();
        m_socket.reset();
        removeTree(m_folder);
    }
    TestReaders(const TestReaders&) = delete;
    TestReaders& operator=(const TestReaders&) = delete;

    // Adds a reader before start(): `name` in UTF-8 (any text without '"' or a line break);
    // `atrHex` the card it holds at start, "" for none. Returns the reader's index.
    size_t addReader(const std::string& name, const std::string& atrHex = "") {
        if (m_pid > 0) throw std::logic_error("readers are added before start()");
        if (m_names.size() >= kMaxReaders) throw std::length_error("pcscd serves at most 16 readers");
        size_t index = m_names.size();
        readerConfEntry(name, cardFile(index));  // checks the name
        m_names.push_back(name);
        writeAtr(cardFile(index), atrHex);
        return index;
    }

    // The name pcscd lists for reader `index`: its name (cut to 121 bytes), a blank, the
    // reader's number in the daemon and the slot, both as two hexadecimal digits. Our readers
    // are numbered from 0 in the order they were added.
    std::string listedName(size_t index) const {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " %02X 00", static_cast<unsigned>(index));
        return m_names.at(index).substr(0, kMaxNameBytes) + suffix;
    }

    void insertCard(size_t index, const std::string& atrHex) { writeAtr(cardFile(index), atrHex); }
    void removeCard(size_t index) { writeAtr(cardFile(index), ""); }

    size_t readerCount() const { return m_names.size(); }
    const std::string& folder() const { return m_folder; }
    const std::string& configDir() const { return m_configDir; }
    std::string cardFile(size_t index) const { return m_folder + "/card" + std::to_string(index) + ".atr"; }

    // Writes the reader.conf, starts pcscd on it and waits until it accepts clients; points
    // pcsc-lite clients of this process at it (PCSCLITE_CSOCK_NAME). False, with the reason in
    // error(), outside with-pcscd.sh or when pcscd fails.
    bool start() {
        if (m_pid > 0) return true;
        std::string why;
        if (!inPrivateNamespace(&why)) return fail(why);
        std::string run = getenv("VESK_PCSC_RUN_DIR");
        std::string socketPath = run + "/pcscd.comm";
        const char* daemon = getenv("VESK_PCSCD");
        std::string program = daemon && *daemon ? daemon : "/usr/sbin/pcscd";

        std::string conf;
        for (size_t i = 0; i < m_names.size(); ++i) conf += readerConfEntry(m_names[i], cardFile(i));
        // An empty folder serves no reader; pcscd needs no file for that.
        if (!m_names.empty()) writeFileAtomically(m_configDir + "/readers.conf", conf);
        ::unlink(socketPath.c_str());  // left by a daemon of ours that was killed

        std::string logPath = m_folder + "/pcscd.log";
        pid_t pid = fork();
        if (pid < 0) return fail("fork failed");
        if (pid == 0) {
            // The daemon ends with this process, even when a test crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in >= 0) dup2(in, 0);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            execl(program.c_str(), "pcscd", "--foreground", "--config", m_configDir.c_str(), (char*)nullptr);
            _exit(127);
        }
        m_pid = pid;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!accepts(socketPath)) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return fail("pcscd ended at start: " + daemonLog());
            }
            if (std::chrono::steady_clock::now() >= end) {
                stop();
                return fail("pcscd did not open its socket: " + daemonLog());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_socket.reset();  // the setting from before this object, restored first
        m_socket = std::make_unique<testing_support::ScopedEnv>("PCSCLITE_CSOCK_NAME", socketPath);
        return true;
    }

    // Stops the daemon this object started, by its PID, and waits for it.
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_pid = -1;
    }

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const std::string& error() const { return m_error; }

    std::string daemonLog() const {
        std::ifstream in(m_folder + "/pcscd.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    bool fail(const std::string& why) {
        m_error = why;
        return false;
    }

    static bool accepts(const std::string& path) {
        sockaddr_un addr{};
        if (path.size() >= sizeof addr.sun_path) return false;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    static void removeTree(const std::string& dir) {
        // Only the files this object made: the config, the card files and the daemon's log.
        std::string conf = dir + "/config";
        ::unlink((conf + "/readers.conf").c_str());
        ::unlink((conf + "/readers.conf.new").c_str());
        ::rmdir(conf.c_str());
        for (size_t i = 0; i < kMaxReaders; ++i) {
            std::string card = dir + "/card" + std::to_string(i) + ".atr";
            ::unlink(card.c_str());
            ::unlink((card + ".new").c_str());
        }
        ::unlink((dir + "/pcscd.log").c_str());
        ::rmdir(dir.c_str());
    }

    std::string m_folder;
    std::string m_configDir;
    std::unique_ptr<testing_support::ScopedEnv> m_socket;  // restored when the object goes
    std::vector<std::string> m_names;
    pid_t m_pid = -1;
    std::string m_error;
};

}  // namespace pcsctest

// Starts the daemon of `readers`, or skips the test (GoogleTest) when no private /run/pcscd
// is there; fails it when the daemon does not start.
#define PCSC_TEST_START(readers)                                                                                      \
    do {                                                                                                              \
        std::string pcsc_test_why_;                                                                                   \
        if (!::pcsctest::inPrivateNamespace(&pcsc_test_why_)) GTEST_SKIP() << "no private pcscd: " << pcsc_test_why_; \
        ASSERT_TRUE((readers).start()) << (readers).error();                                                          \
    } while (0)

#endif
