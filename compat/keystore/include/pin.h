// PIN checks against the container's try count, and the PIN prompt.
#ifndef COMPAT_CRYPT_PROVIDER_PIN_H
#define COMPAT_CRYPT_PROVIDER_PIN_H

#include "store.h"

#include <chrono>
#include <string>

namespace gostcsp {

// Opens the key of that key spec with the PIN and counts the try: 0 and the key, SCARD_W_WRONG_CHV
// (one try used), SCARD_W_CHV_BLOCKED (the container's limit is used up; no PIN opens it),
// NTE_BAD_KEY (the sealed key is not the certificate's; no try used), or NTE_KEYSET_ENTRY_BAD /
// NTE_FAIL. A right PIN resets the count.
DWORD unlock_with_pin(const std::string& dir, const ContainerData& data, DWORD key_spec, const Secret& pin,
                      EVP_PKEY** out);

// Opens the key when the container has an empty PIN (no try is used otherwise): 0 and the key,
// SCARD_W_CHV_BLOCKED, or *pin_needed set and 0 returned with *out null.
DWORD unlock_without_pin(const std::string& dir, const ContainerData& data, DWORD key_spec, EVP_PKEY** out,
                         bool* pin_needed);

// Environment setting that names the PIN-entry program (Assuan protocol, as pinentry).
extern const char kPinentryVariable[];

// Environment setting: the time limit of one PIN prompt in seconds (1 to 3600, default 300). It
// bounds the wait for the prompt's turn and, again, the whole dialogue with the program.
extern const char kPinTimeoutVariable[];
unsigned pin_timeout_seconds();

// The longest PIN taken (bytes); a longer one is no PIN.
const size_t kMaxPinBytes = 1024;

// Asks the user through the PIN-entry program: 0 and the PIN, or SCARD_W_CANCELLED_BY_USER
// when no program is set, it cannot start, the user cancels, the time limit passes or the
// answer is longer than a PIN. One prompt runs at a time in a process; the others wait.
DWORD ask_pin(const std::string& description_utf8, Secret& pin);

// The client side of an Assuan conversation on a socket, all of it bounded by one deadline.
class AssuanPeer {
public:
    AssuanPeer(int fd, std::chrono::steady_clock::time_point deadline);
    ~AssuanPeer();
    AssuanPeer(const AssuanPeer&) = delete;
    AssuanPeer& operator=(const AssuanPeer&) = delete;
    bool send(const std::string& line);
    // One line (without its newline); false at the end of input, after timeout_ms or the
    // deadline, or for a line longer than 4096 bytes.
    bool read_line(std::string& line, int timeout_ms);
    // Reads up to the final OK (true) or ERR (false); with data, the D lines are unescaped into
    // it, and more than kMaxPinBytes of them ends the reply as a failure.
    bool response(Secret* data, int timeout_ms);

private:
    int remaining_ms() const;
    int m_fd;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_buf;
};

}  // namespace gostcsp

#endif
