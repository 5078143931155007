// The PIN-entry program's replies: any bytes on the socket end in an answer or a failure, never
// in a PIN longer than the limit, and the reader never waits past the end of input.
#include "pin.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    int buf = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    {
        gostcsp::AssuanPeer peer(sv[0], std::chrono::steady_clock::now() + std::chrono::seconds(5));
        // The greeting, then the answer to GETPIN, as ask_pin reads them.
        peer.response(nullptr, 1000);
        gostcsp::Secret pin;
        if (peer.response(&pin, 1000) && pin.str().size() > gostcsp::kMaxPinBytes) abort();
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
