#include "transport/socket_stop.h"

namespace {

constexpr uint64_t kSocketBits = 0xFFFFFFFFull;  // descriptor + 1; 0: none published
constexpr uint64_t kRaised = 1ull << 32;         // the connection was stopped
constexpr uint64_t kShut = 1ull << 33;           // the published socket is shut down already
constexpr uint64_t kBusy = 1ull << 34;           // a raise is shutting a socket down
constexpr uint64_t kOrphaned = 1ull << 35;       // the owner retired that socket meanwhile: the raise closes it

uint64_t published(uint64_t word) { return word & kSocketBits; }
qelm_s7_os_socket socketOf(uint64_t word) { return static_cast<qelm_s7_os_socket>(published(word) - 1); }
uint64_t bitsOf(qelm_s7_os_socket s) { return (static_cast<uint64_t>(s) + 1) & kSocketBits; }

// A published socket that nobody has shut down or is shutting down.
bool needsShutdown(uint64_t word) { return published(word) != 0 && (word & (kShut | kBusy)) == 0; }

}  // namespace

extern "C" {

void qelm_s7_socket_stop_raise(qelm_s7_socket_stop* stop) {
    uint64_t word = stop->word.load();
    for (;;) {
        // Take the published socket (kBusy) if it still needs shutting down.
        const bool take = needsShutdown(word);
        if (!stop->word.compare_exchange_weak(word, word | kRaised | (take ? kBusy : 0))) continue;
        if (!take) return;
        const qelm_s7_os_socket s = socketOf(word);
        qelm_s7_os_shutdown(s);
        // Give it back. Retired meanwhile, it is this raise's to close; otherwise
        // it stays published, marked shut down. The owner may have published
        // another socket in between (kBusy never stops it): go round for it,
        // unless a new connect has cleared the stop this raise was for.
        uint64_t now = stop->word.load();
        uint64_t next = 0;
        do {
            next = now & ~(kBusy | kOrphaned);
            if ((now & kOrphaned) == 0) next |= kShut;
        } while (!stop->word.compare_exchange_weak(now, next));
        if (now & kOrphaned) qelm_s7_os_close(s);
        word = next;
        if ((word & kRaised) == 0 || !needsShutdown(word)) return;
    }
}

int qelm_s7_socket_stop_raised(const qelm_s7_socket_stop* stop) { return (stop->word.load() & kRaised) != 0; }

void qelm_s7_socket_stop_clear(qelm_s7_socket_stop* stop) { stop->word.fetch_and(~kRaised); }

int qelm_s7_socket_stop_publish(qelm_s7_socket_stop* stop, qelm_s7_os_socket s) {
    uint64_t word = stop->word.load();
    do {
        if (word & kRaised) return 1;
    } while (!stop->word.compare_exchange_weak(word, (word & ~(kSocketBits | kShut)) | bitsOf(s)));
    return 0;
}

void qelm_s7_socket_stop_retire(qelm_s7_socket_stop* stop, qelm_s7_os_socket s) {
    uint64_t word = stop->word.load();
    uint64_t next = 0;
    bool handedOver = false;
    do {
        // A raise busy with a socket not yet orphaned is busy with this one, the
        // published one: a socket retired before was orphaned when it was.
        handedOver = (word & (kBusy | kOrphaned)) == kBusy;
        next = (word & ~(kSocketBits | kShut)) | (handedOver ? kOrphaned : 0);
    } while (!stop->word.compare_exchange_weak(word, next));
    if (!handedOver) qelm_s7_os_close(s);
}

}  // extern "C"
