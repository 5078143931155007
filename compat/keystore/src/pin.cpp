#include "pin.h"

#include "keycache.h"

#include "compat/hex.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

extern char** environ;

namespace gostcsp {

const char kPinentryVariable[] = "GOSTCSP_PINENTRY";

namespace {

DWORD count_try(const std::string& dir, const ContainerData& data, bool right) {
    TryLock lock;
    if (lock.lock(dir)) return NTE_FAIL;
    if (lock.failed() >= data.max_tries) return SCARD_W_CHV_BLOCKED;
    if (right) {
        if (lock.failed() != 0 && lock.set_failed(0)) return NTE_FAIL;
        return 0;
    }
    if (lock.set_failed(lock.failed() + 1)) return NTE_FAIL;
    return SCARD_W_WRONG_CHV;
}

// A right PIN: a look under a shared lock is enough while the count is 0, so threads signing
// with one container do not queue; a count to reset takes the exclusive lock.
DWORD right_try(const std::string& dir, const ContainerData& data) {
    {
        TryLock look;
        if (look.lock(dir, true)) return NTE_FAIL;
        if (look.failed() >= data.max_tries) return SCARD_W_CHV_BLOCKED;
        if (look.failed() == 0) return 0;
    }
    return count_try(dir, data, true);
}

// Whether a key from this thread's cache fits its container's certificate. Decoding the
// certificate is the costly part, so a key is checked again only when it or the certificate
// differs from the last pair found to fit on this thread.
bool cached_key_fits(EVP_PKEY* key, const Bytes& cert) {
    thread_local EVP_PKEY* fitted_key = nullptr;
    thread_local Bytes fitted_cert;
    if (key == fitted_key && cert == fitted_cert) return true;
    fitted_key = nullptr;
    if (!key_fits_certificate(key, cert)) return false;
    fitted_cert = cert;
    fitted_key = key;
    return true;
}

DWORD unlock(const std::string& dir, const ContainerData& data, DWORD key_spec, const Secret& pin, EVP_PKEY** out,
             bool* pin_needed) {
    *out = nullptr;
    int i = key_index(key_spec);
    if (i < 0 || !data.keys[i].present) return NTE_NO_KEY;
    // A key this process opened before with this PIN skips the derivation; the try count still
    // has the last word (a blocked container stays blocked, a right PIN resets the count).
    // The keys are held so that an exception on the way (memory running out) frees them.
    using KeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
    KeyPtr cached(cached_key(dir, i, data.keys[i].sealed, pin), EVP_PKEY_free);
    if (cached && !cached_key_fits(cached.get(), data.keys[i].cert)) return NTE_BAD_KEY;
    if (cached) {
        DWORD e = right_try(dir, data);
        if (e) return e;
        *out = cached.release();
        return 0;
    }
    // A key that another thread of the process opened with this PIN: a copy of it, no derivation.
    KeyPtr shared(shared_key(dir, i, data.keys[i].sealed, pin), EVP_PKEY_free);
    if (shared) {
        DWORD e = right_try(dir, data);
        if (e) return e;
        remember_key(dir, i, data.keys[i].sealed, pin, shared.get());
        *out = shared.release();
        return 0;
    }
    // The key derivation runs outside the lock; only the count is serialised.
    EVP_PKEY* opened = nullptr;
    OpenResult r = open_key(data.keys[i].sealed, key_spec, data.keys[i].cert, pin, &opened);
    KeyPtr key(opened, EVP_PKEY_free);
    if (r == OpenResult::Damaged) return NTE_KEYSET_ENTRY_BAD;
    // A key that is not the certificate's costs no try: the PIN may well be right.
    if (r == OpenResult::NotItsKey) return NTE_BAD_KEY;
    if (r == OpenResult::WrongPin && pin_needed) {
        TryLock lock;
        if (lock.lock(dir)) return NTE_FAIL;
        if (lock.failed() >= data.max_tries) return SCARD_W_CHV_BLOCKED;
        *pin_needed = true;
        return 0;
    }
    DWORD e = count_try(dir, data, r == OpenResult::Ok);
    if (e) return e;
    share_key(dir, i, data.keys[i].sealed, pin, key.get());
    remember_key(dir, i, data.keys[i].sealed, pin, key.get());
    *out = key.release();
    return 0;
}

std::string escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '%' || c < 0x20) {
            out += '%';
            out += compat::to_hex(&c, 1, compat::HexCase::Upper);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string unescape(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = compat::hex_digit(s[i + 1])) >= 0 &&
            (lo = compat::hex_digit(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            continue;
        }
        out += s[i];
    }
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    return out;
}

void reap(pid_t pid) {
    // Give the program a moment to leave after BYE, then stop it.
    for (int i = 0; i < 100; ++i) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// One prompt at a time in the process: the user answers one dialogue after the other, and a
// flood of calls does not start a program each. A flag under a plain mutex, not a timed mutex,
// so that ThreadSanitizer sees every hand-over.
class PromptTurn {
public:
    // Waits for the turn until the deadline; false when it did not come.
    bool take(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> l(m_mutex);
        while (m_busy) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Short waits on the system clock (pthread_cond_timedwait), each deadline checked
            // on the steady one.
            m_cv.wait_until(l, std::chrono::system_clock::now() + std::chrono::milliseconds(100));
        }
        m_busy = true;
        return true;
    }
    void give() {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_busy = false;
        }
        m_cv.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_busy = false;
};

PromptTurn& prompt_turn() {
    static auto* t = new PromptTurn;
    return *t;
}

struct TurnHeld {
    ~TurnHeld() { prompt_turn().give(); }
};

}  // namespace

const char kPinTimeoutVariable[] = "GOSTCSP_PIN_TIMEOUT";

unsigned pin_timeout_seconds() {
    const char* v = getenv(kPinTimeoutVariable);
    if (v && *v) {
        char* end = nullptr;
        unsigned long n = strtoul(v, &end, 10);
        if (!*end && n >= 1 && n <= 3600) return static_cast<unsigned>(n);
    }
    return 300;
}

AssuanPeer::AssuanPeer(int fd, std::chrono::steady_clock::time_point deadline) : m_fd(fd), m_deadline(deadline) {}

AssuanPeer::~AssuanPeer() {
    if (!m_buf.empty()) OPENSSL_cleanse(&m_buf[0], m_buf.size());
}

int AssuanPeer::remaining_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : left.count() > 3600000 ? 3600000 : static_cast<int>(left.count());
}

bool AssuanPeer::send(const std::string& line) {
    std::string s = line + "\n";
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(m_fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AssuanPeer::read_line(std::string& line, int timeout_ms) {
    for (;;) {
        size_t nl = m_buf.find('\n');
        if (nl != std::string::npos) {
            line.assign(m_buf, 0, nl);
            OPENSSL_cleanse(&m_buf[0], nl + 1);
            m_buf.erase(0, nl + 1);
            return true;
        }
        if (m_buf.size() > 4096) return false;
        // Every wait ends by the dialogue's deadline: lines that keep coming do not extend it.
        int wait = std::min(timeout_ms, remaining_ms());
        if (wait <= 0) return false;
        struct pollfd p = {m_fd, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[512];
        ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        m_buf.append(chunk, static_cast<size_t>(n));
        OPENSSL_cleanse(chunk, sizeof chunk);
    }
}

bool AssuanPeer::response(Secret* data, int timeout_ms) {
    std::string line;
    std::string collected;
    bool ok = false;
    while (read_line(line, timeout_ms)) {
        if (line == "OK" || line.compare(0, 3, "OK ") == 0) {
            ok = true;
            break;
        }
        if (line.compare(0, 3, "ERR") == 0) break;
        if (line.compare(0, 2, "D ") == 0 && data) {
            collected += unescape(line.substr(2));
            // Longer than any PIN: no answer, and nothing to try.
            if (collected.size() > kMaxPinBytes) break;
        }
        // "S", "#" and "INQUIRE" lines carry nothing we need.
    }
    if (!line.empty()) OPENSSL_cleanse(&line[0], line.size());
    if (ok && data) data->assign(collected.data(), collected.size());
    if (!collected.empty()) OPENSSL_cleanse(&collected[0], collected.size());
    return ok;
}

DWORD unlock_with_pin(const std::string& dir, const ContainerData& data, DWORD key_spec, const Secret& pin,
                      EVP_PKEY** out) {
    return unlock(dir, data, key_spec, pin, out, nullptr);
}

DWORD unlock_without_pin(const std::string& dir, const ContainerData& data, DWORD key_spec, EVP_PKEY** out,
                         bool* pin_needed) {
    *pin_needed = false;
    return unlock(dir, data, key_spec, Secret(), out, pin_needed);
}

DWORD ask_pin(const std::string& description_utf8, Secret& pin) {
    const char* program = getenv(kPinentryVariable);
    if (!program || !*program) return SCARD_W_CANCELLED_BY_USER;
    // Each prompt waits its turn for at most its time limit, then has its own.
    const auto limit = std::chrono::seconds(pin_timeout_seconds());
    if (!prompt_turn().take(std::chrono::steady_clock::now() + limit)) return SCARD_W_CANCELLED_BY_USER;
    TurnHeld turn;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return SCARD_W_CANCELLED_BY_USER;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(sv[1]);
    if (rc != 0) {
        close(sv[0]);
        return SCARD_W_CANCELLED_BY_USER;
    }
    DWORD result = SCARD_W_CANCELLED_BY_USER;
    {
        AssuanPeer peer(sv[0], deadline);
        // Commands other than GETPIN are answered at once; the whole dialogue ends by the deadline.
        const int kShort = 10 * 1000, kUser = 3600 * 1000;
        Secret got;
        bool greeted = peer.response(nullptr, kShort);
        // A terminal program needs to know the terminal; a refusal of an option is no failure.
        char tty_name[256];
        const char* tty = isatty(0) && ttyname_r(0, tty_name, sizeof tty_name) == 0 ? tty_name : nullptr;
        const char* term = getenv("TERM");
        if (greeted && tty && peer.send(std::string("OPTION ttyname=") + escape(tty))) peer.response(nullptr, kShort);
        if (greeted && tty && term && peer.send(std::string("OPTION ttytype=") + escape(term)))
            peer.response(nullptr, kShort);
        if (greeted && peer.send("SETDESC " + escape(description_utf8)) && peer.response(nullptr, kShort) &&
            peer.send("SETPROMPT PIN:") && peer.response(nullptr, kShort) && peer.send("GETPIN") &&
            peer.response(&got, kUser)) {
            pin = got;
            result = 0;
        }
        peer.send("BYE");
    }
    close(sv[0]);
    reap(pid);
    return result;
}

}  // namespace gostcsp
