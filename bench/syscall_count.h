// The socket calls the library makes, counted by interposing the C library's
// recv, send, poll and setsockopt in the benchmark executable (the library is
// linked in statically, so its calls land here first).
#pragma once

#include <cstdint>

namespace qelm_bench {

struct SyscallCount {
    uint64_t recv = 0;
    uint64_t recvEmpty = 0;  // of recv: returned no bytes (would block, closed or failed)
    uint64_t receivedBytes = 0;
    uint64_t send = 0;
    uint64_t poll = 0;
    uint64_t setsockopt = 0;
    uint64_t total() const { return recv + send + poll + setsockopt; }
    SyscallCount operator-(const SyscallCount& o) const {
        return {recv - o.recv,   recvEmpty - o.recvEmpty, receivedBytes - o.receivedBytes,
                send - o.send,   poll - o.poll,           setsockopt - o.setsockopt};
    }
    SyscallCount operator+(const SyscallCount& o) const {
        return {recv + o.recv,   recvEmpty + o.recvEmpty, receivedBytes + o.receivedBytes,
                send + o.send,   poll + o.poll,           setsockopt + o.setsockopt};
    }
};

SyscallCount syscallCount();

}  // namespace qelm_bench
