// Feeds arbitrary bytes, as a PLC might send them, to the ISO-on-TCP receive
// path through a real socket pair. The first byte picks the caller's buffer
// size. Every call must end with a defined code, a payload within the buffer,
// and nothing left allocated.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_alloc.h"
#include "transport/cotp.h"

namespace {

// Larger inputs could fill the socket pair's buffer before a read begins.
constexpr size_t kMaxInput = 100000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (write(fds[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
    close(fds[1]);

    qelm_fuzz::LeakGuard guard;
    qelm_s7_cotp* transport = qelm_s7_cotp_new(nullptr);
    if (transport == nullptr) std::abort();
    transport->holder->handle = static_cast<qelm_s7_os_socket>(fds[0]);

    static uint8_t dst[QELM_S7_TPKT_MAX];
    const uint32_t capacity = static_cast<uint32_t>(data[0]) * 260u;
    // Each call consumes bytes or keeps a too-large frame for the next call,
    // which then has room for any frame: the loop always reaches the end.
    uint32_t room = capacity;
    for (size_t calls = 0; calls <= 2 * size + 2; ++calls) {
        uint32_t length = 12345;
        // Every byte and the end of the stream are there before the first
        // call, so no wait ever starts; the time-out only has to be open.
        const uint8_t code = qelm_s7_cotp_receive(transport, dst, room, &length, 1000);
        if (code > QELM_S7_COTP_CONFIRM_RECEIVED || code == QELM_S7_COTP_INVALID_ARGUMENT) std::abort();
        if (code == QELM_S7_COTP_OK ? length > room : length != 0) std::abort();
        if (code == QELM_S7_COTP_CLOSED) break;
        if (code == QELM_S7_COTP_TIMEOUT || code == QELM_S7_COTP_SOCKET_ERROR) std::abort();
        room = code == QELM_S7_COTP_TOO_LARGE ? QELM_S7_TPKT_MAX : capacity;
        if (calls == 2 * size + 2) std::abort();  // never reached the end
    }
    qelm_s7_cotp_free(transport);
    return 0;
}
