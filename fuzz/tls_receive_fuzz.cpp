// The TLS channel's transport callbacks over a real socket pair: the peer's
// bytes (TPKT frames of any length, empty data TPDUs, records cut anywhere)
// reach the receive callback directly or through a handshake, and bytes of
// the input go out through the record splitter. The first byte picks the
// path and how many bytes go out. Oracle: every call ends with a defined
// result, within a bounded number of calls, and nothing stays allocated.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_alloc.h"
#include "transport/cotp.h"
#include "transport/tls.h"

namespace {

// Larger inputs could fill the socket pair's buffer before a read begins.
constexpr size_t kMaxInput = 100000;

void require(bool condition) {
    if (!condition) std::abort();
}

// Hands the outgoing bytes to the splitter in pieces of 1 to 64 bytes.
void sendThroughTheSplitter(qelm_s7_tls_channel* channel, const uint8_t* data, size_t size) {
    size_t used = 0;
    for (size_t piece = 1 + size % 64; used < size; piece = 1 + (piece * 7 + 3) % 64) {
        const size_t n = piece < size - used ? piece : size - used;
        const int r = qelm_s7_tls_bio_send(channel, data + used, n);
        require(r <= static_cast<int>(n) && r >= QELM_S7_TLS_BIO_FAILED);
        if (r < 0) return;
        used += static_cast<size_t>(r);
    }
}

void receiveUntilTheEnd(qelm_s7_tls_channel* channel, size_t size) {
    static unsigned char buf[4096];
    for (size_t calls = 0;; ++calls) {
        require(calls <= 2 * size + 4);  // every call takes bytes or ends
        const size_t want = 1 + calls * 13 % sizeof buf;
        const int r = qelm_s7_tls_bio_recv(channel, buf, want);
        require(r <= static_cast<int>(want) && r >= QELM_S7_TLS_BIO_FAILED);
        if (r == 0 || r == QELM_S7_TLS_BIO_FAILED) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > kMaxInput) return 0;
    const bool handshake = (data[0] & 0x80) != 0;
    size_t outgoing = static_cast<size_t>(data[0] & 0x7F) * 8;
    const uint8_t* rest = data + 1;
    size_t restSize = size - 1;
    if (outgoing > restSize) outgoing = restSize;

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const int buffer = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const size_t incoming = restSize - outgoing;
    require(write(fds[1], rest + outgoing, incoming) == static_cast<ssize_t>(incoming));
    // The peer says no more but still takes what the client sends.
    shutdown(fds[1], SHUT_WR);

    {
        qelm_fuzz::LeakGuard guard;
        qelm_s7_cotp* transport = qelm_s7_cotp_new(nullptr);
        require(transport != nullptr);
        transport->holder->handle = static_cast<qelm_s7_os_socket>(fds[0]);
        qelm_s7_tls_channel* channel = qelm_s7_tls_new(transport);
        require(channel != nullptr);
        sendThroughTheSplitter(channel, rest, outgoing);
        if (handshake) {
            // Every byte and the end of the stream are there before the
            // handshake starts, so no wait ever starts: it fails, or its
            // time-out ends it only on a machine far too slow.
            const uint8_t code = qelm_s7_tls_handshake(channel, 1000);
            require(code == QELM_S7_TLS_TIMEOUT || code == QELM_S7_TLS_FAILURE);
        } else {
            receiveUntilTheEnd(channel, size);
        }
        qelm_s7_tls_free(channel);
        qelm_s7_cotp_free(transport);  // closes fds[0]
    }
    close(fds[1]);
    return 0;
}
