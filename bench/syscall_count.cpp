/*
 * Counts the process's socket calls by defining recv, send, poll and setsockopt itself. Each
 * definition bumps a relaxed atomic counter and forwards to the next definition found by
 * dlsym(RTLD_NEXT). syscallCount snapshots every counter, and callers subtract two snapshots.
 */
#include "syscall_count.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>

namespace {

std::atomic<uint64_t> gRecv{0};
std::atomic<uint64_t> gRecvEmpty{0};
std::atomic<uint64_t> gReceivedBytes{0};
std::atomic<uint64_t> gSend{0};
std::atomic<uint64_t> gPoll{0};
std::atomic<uint64_t> gSetsockopt{0};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t recv(int fd, void* buf, size_t n, int flags) {
    // Looked up once, on the first call; static initialization keeps concurrent first calls to one
    // lookup.
    static const auto real = next<ssize_t (*)(int, void*, size_t, int)>("recv");
    gRecv.fetch_add(1, std::memory_order_relaxed);
    const ssize_t r = real(fd, buf, n, flags);
    // Only positive results add bytes; 0 (peer closed) and -1 (would block or failed) both count
    // as empty.
    if (r > 0) {
        gReceivedBytes.fetch_add(static_cast<uint64_t>(r), std::memory_order_relaxed);
    } else {
        gRecvEmpty.fetch_add(1, std::memory_order_relaxed);
    }
    return r;
}

extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    gSend.fetch_add(1, std::memory_order_relaxed);
    return real(fd, buf, n, flags);
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
    gPoll.fetch_add(1, std::memory_order_relaxed);
    return real(fds, count, timeout);
}

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    static const auto real = next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt");
    gSetsockopt.fetch_add(1, std::memory_order_relaxed);
    return real(fd, level, name, value, length);
}

namespace qelm_bench {

// Each counter is loaded separately, so a snapshot taken during another thread's calls may mix
// earlier and later counts.
SyscallCount syscallCount() { return {gRecv.load(), gRecvEmpty.load(), gReceivedBytes.load(), gSend.load(), gPoll.load(), gSetsockopt.load()}; }

}  // namespace qelm_bench
