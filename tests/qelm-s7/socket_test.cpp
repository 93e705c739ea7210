/*
 * Exercises the TCP socket holder over real loopback connections and socket pairs. It covers
 * connecting, sending and receiving under time-outs, the read-ahead buffer that serves later
 * receives, the stop another thread can raise to shut a published socket, and the check for a peer
 * that hung up. Connected pairs a fresh holder with the accepted listener end, so a test can write
 * from the peer side. Holder frees its holder through qelm_s7_socket_free when it goes out of
 * scope. Timing checks allow a few milliseconds of slack around kShort.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "alloc_probe.h"
#include "hex.h"
#include "loopback.h"
#include "transport/socket.h"

using qelm_test::Connection;
using qelm_test::hex;
using qelm_test::LoopbackListener;

namespace {

constexpr uint32_t kShort = 100;  // ms: every wait that is meant to run out

// Lets unique_ptr free a holder with the library's own free function.
struct HolderDeleter {
    void operator()(qelm_s7_socket* h) const { qelm_s7_socket_free(h); }
};
using Holder = std::unique_ptr<qelm_s7_socket, HolderDeleter>;

// A holder connected to a listener, and the listener's end of it.
struct Connected {
    LoopbackListener listener;
    Holder holder{qelm_s7_socket_new()};
    Connection peer;

    // Connects within 1000 ms, then accepts. It uses EXPECT rather than ASSERT because a
    // constructor cannot return early on failure.
    Connected() {
        EXPECT_EQ(qelm_s7_socket_connect(holder.get(), "127.0.0.1", listener.port(), 1000), QELM_S7_SOCK_OK);
        peer = listener.accept();
        EXPECT_GE(peer.fd(), 0);
    }
};

// Reads an int-valued socket option. getsockopt's result is not checked, so -1 comes back if it
// leaves value untouched.
int intOption(qelm_s7_os_socket s, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(static_cast<int>(s), level, name, &value, &length);
    return value;
}

}  // namespace

// A new holder has no descriptor. Sends of any length, and receives of at least one byte, report
// closed and set received to 0.
TEST(Socket, NewHolderHasNoSocketAndRefusesUse) {
    Holder holder(qelm_s7_socket_new());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->handle, QELM_S7_OS_NO_SOCKET);
    uint8_t byte = 0;
    uint32_t received = 7;
    EXPECT_EQ(qelm_s7_socket_send_all(holder.get(), &byte, 1, nullptr, kShort), QELM_S7_SOCK_CLOSED);
    EXPECT_EQ(qelm_s7_socket_send_all(holder.get(), &byte, 0, nullptr, kShort), QELM_S7_SOCK_CLOSED);
    EXPECT_EQ(qelm_s7_socket_recv_all(holder.get(), &byte, 1, &received, kShort), QELM_S7_SOCK_CLOSED);
    EXPECT_EQ(received, 0u);
    // Nothing to receive needs no socket and no wait.
    EXPECT_EQ(qelm_s7_socket_recv_all(holder.get(), &byte, 0, &received, kShort), QELM_S7_SOCK_OK);
}

// Port 0 counts as invalid, and so does a null buffer even when received is null. An invalid
// receive leaves received as it was.
TEST(Socket, NullArgumentsGiveInvalidArgument) {
    Holder holder(qelm_s7_socket_new());
    uint8_t byte = 0;
    uint32_t received = 7;
    EXPECT_EQ(qelm_s7_socket_connect(nullptr, "127.0.0.1", 102, kShort), QELM_S7_SOCK_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_socket_connect(holder.get(), nullptr, 102, kShort), QELM_S7_SOCK_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_socket_connect(holder.get(), "127.0.0.1", 0, kShort), QELM_S7_SOCK_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_socket_recv_all(nullptr, &byte, 1, &received, kShort), QELM_S7_SOCK_INVALID_ARGUMENT);
    EXPECT_EQ(received, 7u) << "an invalid call leaves received alone";
    EXPECT_EQ(qelm_s7_socket_recv_all(holder.get(), nullptr, 1, nullptr, kShort), QELM_S7_SOCK_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_socket_send_all(nullptr, &byte, 1, nullptr, kShort), QELM_S7_SOCK_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_socket_send_all(holder.get(), nullptr, 1, nullptr, kShort), QELM_S7_SOCK_INVALID_ARGUMENT);
    qelm_s7_socket_free(nullptr);
}

// With the first allocation failing, new returns null and leaves no live block behind.
TEST(Socket, NewReturnsNullWhenMemoryRunsOut) {
    qelm_test::AllocProbe probe;
    probe.failAt(1);
    EXPECT_EQ(qelm_s7_socket_new(), nullptr);
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

// A refused connect leaves the holder without a socket rather than with a half-open one.
TEST(Socket, RefusedPortGivesConnectFailed) {
    const qelm_test::RefusingPort refusing;
    Holder holder(qelm_s7_socket_new());
    EXPECT_EQ(qelm_s7_socket_connect(holder.get(), "127.0.0.1", refusing.port(), 1000),
              QELM_S7_SOCK_CONNECT_FAILED);
    EXPECT_EQ(holder->handle, QELM_S7_OS_NO_SOCKET);
}

// With the listener built with these arguments, the first connect completes and the second never
// does. The second must wait at least kShort less 5 ms of slack, then leave no socket.
TEST(Socket, PeerThatNeverCompletesTheConnectTimesOut) {
    LoopbackListener listener(0, 0);
    Holder first(qelm_s7_socket_new());
    ASSERT_EQ(qelm_s7_socket_connect(first.get(), "127.0.0.1", listener.port(), 1000), QELM_S7_SOCK_OK);
    Holder second(qelm_s7_socket_new());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qelm_s7_socket_connect(second.get(), "127.0.0.1", listener.port(), kShort), QELM_S7_SOCK_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShort - 5));
    EXPECT_EQ(second->handle, QELM_S7_OS_NO_SOCKET);
}

TEST(Socket, ConnectSetsNoDelayAndCloseOnExec) {
    // A non-blocking connect on Linux always completes through the wait;
    // Nagle's algorithm must be off all the same.
    Connected c;
    EXPECT_EQ(intOption(c.holder->handle, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_TRUE(fcntl(static_cast<int>(c.holder->handle), F_GETFD) & FD_CLOEXEC);
}

// Connecting again closes the first connection, which the first accepted end sees as the peer's
// close.
TEST(Socket, ConnectOnAHolderWithASocketClosesItFirst) {
    Connected c;
    ASSERT_EQ(qelm_s7_socket_connect(c.holder.get(), "127.0.0.1", c.listener.port(), 1000), QELM_S7_SOCK_OK);
    Connection second = c.listener.accept();
    EXPECT_GE(second.fd(), 0);
    EXPECT_TRUE(c.peer.peerClosed()) << "the first connection was left open";
}

// Nothing is sent, so a 4-byte receive waits once for kShort and reports 0 bytes.
TEST(Socket, PeerThatNeverAnswersTimesOutAfterOneWait) {
    Connected c;
    uint8_t buf[4];
    uint32_t received = 9;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), buf, 4, &received, kShort), QELM_S7_SOCK_TIMEOUT);
    EXPECT_EQ(received, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShort - 5));
}

// A receive that times out keeps what did arrive and counts it. The caller resumes at buf +
// received, and the next call's count covers only its own bytes.
TEST(Socket, PartialReceiveReportsItsCountAndTheNextCallCompletes) {
    Connected c;
    c.peer.sendHex("0a 0b 0c");
    uint8_t buf[4] = {};
    uint32_t received = 0;
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), buf, 4, &received, kShort), QELM_S7_SOCK_TIMEOUT);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), hex("0a 0b 0c"));
    c.peer.sendHex("0d");
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), buf + received, 4 - received, &received, kShort),
              QELM_S7_SOCK_OK);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), hex("0a 0b 0c 0d"));
}

// One receive reads ahead whatever has arrived: those bytes are the next
// calls', in order, before the peer's close is reported; a request larger
// than the read-ahead buffer takes them first and the rest from the socket.
TEST(Socket, BytesReadAheadComeFirstAndInOrder) {
    Connected c;
    std::vector<uint8_t> data(QELM_S7_SOCKET_READ_AHEAD + 1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    std::thread sender([&] {
        c.peer.send(data);
        c.peer.close();
    });
    std::vector<uint8_t> got(data.size());
    size_t at = 0;
    for (const uint32_t n : {1u, 7u, 100u, QELM_S7_SOCKET_READ_AHEAD, 892u}) {
        uint32_t received = 0;
        ASSERT_EQ(qelm_s7_socket_recv_all(c.holder.get(), got.data() + at, n, &received, 2000), QELM_S7_SOCK_OK);
        EXPECT_EQ(received, n);
        at += n;
    }
    sender.join();
    EXPECT_EQ(got, data);
    uint8_t byte = 0;
    uint32_t received = 9;
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), &byte, 1, &received, kShort), QELM_S7_SOCK_CLOSED);
    EXPECT_EQ(received, 0u);
}

// A long answer that streams in piece by piece is gathered; the wait for
// the next answer's first bytes must not keep waiting for a buffer's worth.
TEST(Socket, AShortAnswerAfterAStreamedOneIsNotHeldBack) {
    Connected c;
    // Eight pieces of a quarter of GATHER_AFTER each, two GATHER_AFTER in all, arrive with 1 and 5
    // ms gaps. So the first receive has to gather across several waits.
    constexpr size_t kPiece = QELM_S7_SOCKET_GATHER_AFTER / 4;
    constexpr int kPieces = 8;
    std::jthread peer([&] {
        for (int piece = 0; piece < kPieces; ++piece) {
            c.peer.send(std::vector<uint8_t>(kPiece, static_cast<uint8_t>(piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(piece % 2 == 0 ? 1 : 5));
        }
        // The peer sends the short answer only after taking the 2-byte request, so the answer
        // cannot already be waiting when that exchange starts.
        c.peer.receive(2);
        c.peer.sendHex("0a 0b 0c");
    });
    std::vector<uint8_t> got(kPiece * kPieces);
    ASSERT_EQ(qelm_s7_socket_recv_all(c.holder.get(), got.data(), static_cast<uint32_t>(got.size()), nullptr, 2000),
              QELM_S7_SOCK_OK);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i / kPiece) << "byte " << i;
    const uint8_t request[2] = {1, 2};
    ASSERT_EQ(qelm_s7_socket_send_all(c.holder.get(), request, 2, nullptr, 1000), QELM_S7_SOCK_OK);
    uint8_t answer[3] = {};
    uint32_t received = 0;
    // Asks for exactly 3 bytes, and must return as soon as they are in.
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), answer, 3, &received, 1000), QELM_S7_SOCK_OK);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + received), hex("0a 0b 0c"));
}

// Gathering never stretches a receive past its time-out, and the peer's
// close ends it.
TEST(Socket, ALongStreamThatStopsTimesOutAndOneThatClosesEnds) {
    // A first receive takes exactly GATHER_AFTER bytes, leaving two in the stream. The second asks
    // for 8 with kShort and returns those two, with timeout if the peer stays or closed if it
    // closed, in both cases in under kShort + 50 ms.
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "closes" : "stops");
        Connected c;
        std::vector<uint8_t> data(QELM_S7_SOCKET_GATHER_AFTER + 2, 0x11);
        data[data.size() - 2] = 0x03;
        data[data.size() - 1] = 0x04;
        c.peer.send(data);
        std::vector<uint8_t> buf(data.size() + 8);
        ASSERT_EQ(qelm_s7_socket_recv_all(c.holder.get(), buf.data(), QELM_S7_SOCKET_GATHER_AFTER, nullptr, 1000),
                  QELM_S7_SOCK_OK);
        if (closes) c.peer.close();
        uint32_t received = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), buf.data(), 8, &received, kShort),
                  closes ? QELM_S7_SOCK_CLOSED : QELM_S7_SOCK_TIMEOUT);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShort + 50));
        EXPECT_EQ(received, 2u);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2), hex("03 04"));
    }
}

// The first receive reads ahead the other three bytes. After reconnecting, the next byte must come
// from the new peer, 0xaa, not 0x02 from the old buffer.
TEST(Socket, AReconnectDropsWhatTheOldConnectionHadSentAhead) {
    Connected c;
    c.peer.sendHex("01 02 03 04");
    uint8_t byte = 0;
    ASSERT_EQ(qelm_s7_socket_recv_all(c.holder.get(), &byte, 1, nullptr, 1000), QELM_S7_SOCK_OK);
    EXPECT_EQ(byte, 0x01);
    LoopbackListener other;
    ASSERT_EQ(qelm_s7_socket_connect(c.holder.get(), "127.0.0.1", other.port(), 1000), QELM_S7_SOCK_OK);
    Connection peer = other.accept();
    peer.sendHex("aa");
    ASSERT_EQ(qelm_s7_socket_recv_all(c.holder.get(), &byte, 1, nullptr, 1000), QELM_S7_SOCK_OK);
    EXPECT_EQ(byte, 0xaa);
}

// The peer's close after two bytes gives closed with those two counted, not a timeout.
TEST(Socket, PeerCloseGivesClosedWithTheBytesThatCame) {
    Connected c;
    c.peer.sendHex("01 02");
    c.peer.close();
    uint8_t buf[4];
    uint32_t received = 0;
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), buf, 4, &received, kShort), QELM_S7_SOCK_CLOSED);
    EXPECT_EQ(received, 2u);
}

TEST(Socket, SendToAClosedPeerFailsWithoutSigpipe) {
    Connected c;
    c.peer.close();
    // The first sends may still be taken by the kernel; once the peer's reset
    // is back, a send finds the connection closed. SIGPIPE would end this
    // test process.
    const std::vector<uint8_t> data(1000, 0x55);
    uint8_t code = QELM_S7_SOCK_OK;
    // Tries up to 200 sends, 1 ms apart, until one reports anything other than OK.
    for (int i = 0; i < 200 && code == QELM_S7_SOCK_OK; ++i) {
        code = qelm_s7_socket_send_all(c.holder.get(), data.data(), static_cast<uint32_t>(data.size()), nullptr,
                                       kShort);
        if (code == QELM_S7_SOCK_OK) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(code, QELM_S7_SOCK_CLOSED);
}

// 300000 bytes go out while a thread reads them at the peer, so the sender is not left blocked on
// full buffers. sent must count every byte.
TEST(Socket, SendAllDeliversEveryByteAndCountsThem) {
    Connected c;
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> got;
    std::thread reader([&] { got = c.peer.receive(data.size()); });
    uint32_t sent = 0;
    EXPECT_EQ(qelm_s7_socket_send_all(c.holder.get(), data.data(), static_cast<uint32_t>(data.size()), &sent, 2000),
              QELM_S7_SOCK_OK);
    reader.join();
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(got, data);
}

// The peer never reads, so 8 MiB cannot all fit in the socket buffers. The send times out after
// part has gone out, and sent reports that part, more than 0 and less than all.
TEST(Socket, SendThatTimesOutReportsWhatWentOut) {
    LoopbackListener listener(2048);
    Holder holder(qelm_s7_socket_new());
    ASSERT_EQ(qelm_s7_socket_connect(holder.get(), "127.0.0.1", listener.port(), 1000), QELM_S7_SOCK_OK);
    Connection peer = listener.accept();  // never reads
    const std::vector<uint8_t> data(8u << 20, 0x42);
    uint32_t sent = 0;
    EXPECT_EQ(qelm_s7_socket_send_all(holder.get(), data.data(), static_cast<uint32_t>(data.size()), &sent, kShort),
              QELM_S7_SOCK_TIMEOUT);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, data.size());
}

namespace {

// Both ends of a stream socket pair; the test closes what is still open.
struct Pair {
    // ends[0] goes to the code under test, which may close it. The destructor closes only the ends
    // fcntl still finds open.
    int ends[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~Pair() {
        for (int end : ends)
            if (end >= 0 && fcntl(end, F_GETFD) != -1) close(end);
    }
    qelm_s7_os_socket ours() const { return static_cast<qelm_s7_os_socket>(ends[0]); }
    bool oursOpen() const { return fcntl(ends[0], F_GETFD) != -1; }
    // A shut-down end reads the end of the stream at once.
    bool oursShutDown() const {
        // A recv of 0 means end of stream. An open end with nothing waiting gives -1 instead,
        // because MSG_DONTWAIT keeps it from blocking.
        char byte = 0;
        return recv(ends[0], &byte, 1, MSG_DONTWAIT) == 0;
    }
};

}  // namespace

// Publishing registers the descriptor. A raise shuts it down but leaves it open, a second raise is
// harmless, and retire then closes it.
TEST(SocketStop, ShutsDownThePublishedSocketWithoutClosingIt) {
    qelm_s7_socket_stop stop{};
    Pair pair;
    EXPECT_EQ(qelm_s7_socket_stop_publish(&stop, pair.ours()), 0);
    EXPECT_FALSE(qelm_s7_socket_stop_raised(&stop));
    EXPECT_FALSE(pair.oursShutDown());
    qelm_s7_socket_stop_raise(&stop);
    EXPECT_TRUE(qelm_s7_socket_stop_raised(&stop));
    EXPECT_TRUE(pair.oursShutDown());
    EXPECT_TRUE(pair.oursOpen());
    qelm_s7_socket_stop_raise(&stop);  // a second raise changes nothing
    qelm_s7_socket_stop_retire(&stop, pair.ours());
    EXPECT_FALSE(pair.oursOpen());
}

// A raise before publish makes publish return 1 and leave the socket untouched. clear resets the
// stop so the next publish works, and after retire a raise only sets the flag.
TEST(SocketStop, ARaiseBeforeThePublishRefusesItAndAClearForgetsTheRaise) {
    qelm_s7_socket_stop stop{};
    qelm_s7_socket_stop_raise(&stop);
    Pair refused;
    EXPECT_EQ(qelm_s7_socket_stop_publish(&stop, refused.ours()), 1);
    EXPECT_FALSE(refused.oursShutDown());

    qelm_s7_socket_stop_clear(&stop);
    EXPECT_FALSE(qelm_s7_socket_stop_raised(&stop));
    Pair next;
    EXPECT_EQ(qelm_s7_socket_stop_publish(&stop, next.ours()), 0);
    EXPECT_FALSE(next.oursShutDown());
    qelm_s7_socket_stop_retire(&stop, next.ours());
    EXPECT_FALSE(next.oursOpen());
    // Nothing published: a raise touches no descriptor.
    qelm_s7_socket_stop_raise(&stop);
    EXPECT_TRUE(qelm_s7_socket_stop_raised(&stop));
}

// With the holder's stop raised, send and receive report closed at once and sent is set to 0. The
// stop is unhooked before it goes out of scope, because c was declared first and outlives it.
TEST(SocketStop, AHolderWithARaisedStopSendsAndReceivesNothing) {
    Connected c;
    qelm_s7_socket_stop stop{};
    c.holder->stop = &stop;
    qelm_s7_socket_stop_raise(&stop);
    const uint8_t byte = 1;
    uint32_t sent = 9;
    EXPECT_EQ(qelm_s7_socket_send_all(c.holder.get(), &byte, 1, &sent, kShort), QELM_S7_SOCK_CLOSED);
    EXPECT_EQ(sent, 0u);
    uint8_t in = 0;
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), &in, 1, nullptr, kShort), QELM_S7_SOCK_CLOSED);
    c.holder->stop = nullptr;
}

// How the peer left the connection, and what a look at the socket then tells,
// without taking the bytes still waiting in it.
struct HangUpCase {
    const char* name;
    bool sendFirst;  // the peer's last bytes wait unread in the socket
    bool reset;      // the peer aborts the connection instead of closing it
    // The peer closes its end; otherwise the connection stays open.
    bool closes;
};

class SocketHangUp : public ::testing::TestWithParam<HangUpCase> {};

// The close travels through the loopback device, not necessarily at once.
int hungUpSoon(const qelm_s7_socket* holder) {
    // Polls up to 500 times, 2 ms apart, for about one second in all.
    for (int i = 0; i < 500; ++i) {
        if (qelm_s7_socket_hung_up(holder) != 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// hung_up must see a close or reset whether or not bytes are waiting, and must not take them.
// After an orderly close the seven bytes can still be received.
TEST_P(SocketHangUp, IsSeenWithoutTakingTheBytesWaiting) {
    const HangUpCase& c = GetParam();
    Connected link;
    if (c.sendFirst) link.peer.sendHex("03 00 00 07 02 F0 80");
    EXPECT_EQ(qelm_s7_socket_hung_up(link.holder.get()), 0);
    if (c.reset) {
        // l_onoff 1 with l_linger 0 makes the peer's close send a reset instead of an orderly
        // close.
        const linger abort{1, 0};
        setsockopt(link.peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    if (c.closes) {
        link.peer.close();
        EXPECT_EQ(hungUpSoon(link.holder.get()), 1);
    } else {
        EXPECT_EQ(qelm_s7_socket_hung_up(link.holder.get()), 0);
    }
    if (c.sendFirst && !c.reset) {
        uint8_t bytes[7] = {};
        uint32_t received = 0;
        EXPECT_EQ(qelm_s7_socket_recv_all(link.holder.get(), bytes, 7, &received, kShort), QELM_S7_SOCK_OK);
        EXPECT_EQ(bytes[0], 0x03);
    }
    // A reset is the peer's going as a close is, whether a send or a receive
    // is the first to find it.
    if (c.reset) {
        const uint8_t data[1] = {0x55};
        EXPECT_EQ(qelm_s7_socket_send_all(link.holder.get(), data, 1, nullptr, kShort), QELM_S7_SOCK_CLOSED);
        uint8_t bytes[8] = {};
        EXPECT_EQ(qelm_s7_socket_recv_all(link.holder.get(), bytes, 8, nullptr, kShort), QELM_S7_SOCK_CLOSED);
    }
}

// The first receive reads ahead 03 04 along with the two it returns. With a time-out of 0, the
// next receive returns only those and reports timeout, leaving 05 06 in the socket for the call
// after.
TEST(Socket, AReceiveWhoseTimeIsUpTakesOnlyWhatWasReadAhead) {
    Connected c;
    c.peer.sendHex("01 02 03 04");
    uint8_t buf[2];
    ASSERT_EQ(qelm_s7_socket_recv_all(c.holder.get(), buf, 2, nullptr, kShort), QELM_S7_SOCK_OK);
    c.peer.sendHex("05 06");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint8_t rest[4] = {};
    uint32_t received = 0;
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), rest, 4, &received, 0), QELM_S7_SOCK_TIMEOUT);
    EXPECT_EQ(received, 2u) << "the bytes waiting in the socket are not read once the time is up";
    EXPECT_EQ(qelm_s7_socket_recv_all(c.holder.get(), rest + 2, 2, nullptr, kShort), QELM_S7_SOCK_OK);
    EXPECT_EQ(rest[0], 0x03);
    EXPECT_EQ(rest[3], 0x06);
}

INSTANTIATE_TEST_SUITE_P(Peer, SocketHangUp,
                         ::testing::Values(HangUpCase{"Open", false, false, false},
                                           HangUpCase{"OpenWithBytesWaiting", true, false, false},
                                           HangUpCase{"Closed", false, false, true},
                                           HangUpCase{"ClosedWithBytesWaiting", true, false, true},
                                           HangUpCase{"Reset", false, true, true},
                                           HangUpCase{"ResetWithBytesWaiting", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null holder, or one with no socket, counts as hung up, and so does a connected one once its
// stop is raised. The holder is freed here because stop, declared after link, would otherwise go
// out of scope first.
TEST(Socket, AHolderWithoutASocketOrWithItsStopRaisedHasHungUp) {
    Holder empty(qelm_s7_socket_new());
    EXPECT_EQ(qelm_s7_socket_hung_up(empty.get()), 1);
    EXPECT_EQ(qelm_s7_socket_hung_up(nullptr), 1);
    Connected link;
    qelm_s7_socket_stop stop{};
    link.holder->stop = &stop;
    EXPECT_EQ(qelm_s7_socket_hung_up(link.holder.get()), 0);
    qelm_s7_socket_stop_raise(&stop);
    EXPECT_EQ(qelm_s7_socket_hung_up(link.holder.get()), 1);
    link.holder.reset();
}
