/*
 * Tests the COTP transport over loopback TCP. Connect must send one fixed connection request and
 * judge the single answer. Receive must cut TPKT data frames out of the byte stream into the
 * caller's buffer, and send must wrap each payload in one data TPDU. Linked gives receive and send
 * tests a transport that is TCP-connected, with no COTP exchange, together with the accepted peer
 * end, so one thread alternates peer writes with transport calls. connectAgainst runs connect
 * against a scripted peer thread, and the last tests check who frees the socket holder and that
 * creation survives allocation failures.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "alloc_probe.h"
#include "hex.h"
#include "loopback.h"
#include "transport/cotp.h"

using qelm_test::Connection;
using qelm_test::hex;
using qelm_test::LoopbackListener;

namespace {

constexpr uint32_t kShort = 100;  // ms: every wait that is meant to run out

// The connection request, byte for byte.
const char* const kRequest =
    "03 00 00 24  1f e0 00 00 00 01 00  c0 01 0a  c1 02 06 00  c2 10"
    "53 49 4d 41 54 49 43 2d 52 4f 4f 54 2d 48 4d 49";  // "SIMATIC-ROOT-HMI"
// A connection confirm as a PLC sent it (from a capture).
const char* const kConfirm =
    "03 00 00 24 1f d0 00 09 00 09 00 c0 01 0a c1 02 06 00 c2 10"
    "53 49 4d 41 54 49 43 2d 52 4f 4f 54 2d 48 4d 49";

// Lets std::unique_ptr free a transport through qelm_s7_cotp_free on every exit, a failed ASSERT
// included.
struct TransportDeleter {
    void operator()(qelm_s7_cotp* t) const { qelm_s7_cotp_free(t); }
};
using Transport = std::unique_ptr<qelm_s7_cotp, TransportDeleter>;

// A transport with its own holder, connected to a listener at the TCP level
// only, and the listener's end: receive tests drive both ends in turn.
struct Linked {
    // Members are built in declaration order, so the listener has its port before the constructor
    // connects. They are destroyed in reverse: the peer end, then the transport, then the
    // listener.
    LoopbackListener listener;
    Transport transport{qelm_s7_cotp_new(nullptr)};
    Connection peer;

    Linked() {
        // Only the socket layer connects here, so no request or confirm crosses the stream and
        // each receive test starts from an empty stream. EXPECT is used because a constructor
        // cannot ASSERT.
        EXPECT_EQ(qelm_s7_socket_connect(transport->holder, "127.0.0.1", listener.port(), 1000), QELM_S7_SOCK_OK);
        peer = listener.accept();
    }

    uint8_t receive(uint32_t capacity, std::vector<uint8_t>* payload, uint32_t timeout = kShort) {
        std::vector<uint8_t> buf(capacity + 1);
        // Starts at 99 rather than 0, so an expected empty payload matches only when receive
        // itself writes length, failure codes included.
        uint32_t length = 99;
        const uint8_t code = qelm_s7_cotp_receive(transport.get(), buf.data(), capacity, &length, timeout);
        payload->assign(buf.begin(), buf.begin() + length);
        return code;
    }
};

// Runs cotp_connect against a peer that checks the request and answers with
// `answer` (no answer: the peer stays silent; "close": it closes).
uint8_t connectAgainst(const std::string& answer, std::vector<uint8_t>* request = nullptr) {
    LoopbackListener listener;
    Transport transport(qelm_s7_cotp_new(nullptr));
    qelm_test::Gate done;
    std::thread peer([&] {
        Connection c = listener.accept();
        std::vector<uint8_t> got = c.receive(QELM_S7_COTP_REQUEST_SIZE);
        if (request) *request = got;
        // Returning destroys c, which closes the peer's end before any answer is sent.
        if (answer == "close") return;
        if (!answer.empty()) c.sendHex(answer);
        // Keeps the connection open until connect returns, so an empty or incomplete answer ends
        // in a time-out rather than a close.
        done.wait();
    });
    const uint8_t code = qelm_s7_cotp_connect(transport.get(), "127.0.0.1", listener.port(), 1000);
    // Opened before join; otherwise the peer thread would wait on the gate forever and join would
    // never return.
    done.open();
    peer.join();
    return code;
}

}  // namespace

// The bytes the peer read and the exported qelm_s7_cotp_request table must both equal the same
// 36-byte request (0x24 in its TPKT length).
TEST(Cotp, ConnectSendsTheExact36RequestBytesAndAcceptsTheConfirm) {
    std::vector<uint8_t> request;
    EXPECT_EQ(connectAgainst(kConfirm, &request), QELM_S7_COTP_OK);
    EXPECT_EQ(request, hex(kRequest));
    EXPECT_EQ(std::vector<uint8_t>(qelm_s7_cotp_request, qelm_s7_cotp_request + QELM_S7_COTP_REQUEST_SIZE),
              hex(kRequest));
}

// Past the d0 code byte the COTP part goes unchecked, so "03 00 00 07 ff d0 ee" passes. A TPKT
// length under 7, version 2 or a set reserved byte fails even with d0 present. A data frame of
// TPKT length 0x4c leaves 76 - 7 = 69 payload bytes and gives TOO_LARGE, where the 3-byte data
// frame gives PROTOCOL_ERROR.
TEST(Cotp, ConnectJudgesTheAnswer) {
    const struct {
        const char* name;
        std::string answer;
        uint8_t code;
    } cases[] = {
        {"confirm with an odd COTP part", "03 00 00 07 ff d0 ee", QELM_S7_COTP_OK},
        {"confirm with TPKT length 6", "03 00 00 06 01 d0", QELM_S7_COTP_PROTOCOL_ERROR},
        {"TPKT version 2", "02 00 00 24 1f d0 00 09 00 09 00 c0 01 0a c1 02 06 00 c2 10"
                           "53 49 4d 41 54 49 43 2d 52 4f 4f 54 2d 48 4d 49",
         QELM_S7_COTP_PROTOCOL_ERROR},
        {"reserved byte set", "03 01 00 07 02 d0 00", QELM_S7_COTP_PROTOCOL_ERROR},
        {"data frame", "03 00 00 0a 02 f0 80 01 02 03", QELM_S7_COTP_PROTOCOL_ERROR},
        {"data frame over 68 bytes", "03 00 00 4c 02 f0 80" + std::string(69 * 2, '0'), QELM_S7_COTP_TOO_LARGE},
        {"disconnect request", "03 00 00 0b 06 80 00 01 00 09 00", QELM_S7_COTP_PROTOCOL_ERROR},
        {"peer closes", "close", QELM_S7_COTP_CLOSED},
    };
    for (const auto& c : cases) EXPECT_EQ(connectAgainst(c.answer), c.code) << c.name;
}

// The listener never accepts, but its backlog completes the TCP connect, so only the wait for an
// answer runs out at kShort.
TEST(Cotp, ConnectToASilentPeerTimesOut) {
    LoopbackListener listener;
    Transport transport(qelm_s7_cotp_new(nullptr));
    EXPECT_EQ(qelm_s7_cotp_connect(transport.get(), "127.0.0.1", listener.port(), kShort), QELM_S7_COTP_TIMEOUT);
}

TEST(Cotp, ConnectFailuresAreTranslated) {
    const qelm_test::RefusingPort refusing;
    Transport transport(qelm_s7_cotp_new(nullptr));
    EXPECT_EQ(qelm_s7_cotp_connect(transport.get(), "127.0.0.1", refusing.port(), 1000),
              QELM_S7_COTP_CONNECT_FAILED);
    EXPECT_EQ(qelm_s7_cotp_connect(transport.get(), nullptr, 102, 1000), QELM_S7_COTP_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_cotp_connect(transport.get(), "127.0.0.1", 0, 1000), QELM_S7_COTP_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_cotp_connect(nullptr, "127.0.0.1", 102, 1000), QELM_S7_COTP_INVALID_ARGUMENT);
}

// Each case gets a fresh Linked, but the steps of one case share a transport, so what one call
// leaves behind is seen by the next. In "too large twice", TPKT length 0x0b = 11 gives 4 payload
// bytes: capacity 3 refuses the frame twice without dropping it, and capacity 4 delivers it. After
// "02 00 00 07" the error comes from the 4-byte header alone, and the next frame parses from its
// own first byte.
TEST(Cotp, ReceiveTable) {
    // Each step: what the peer sends, then one receive with the capacity;
    // the expected code and payload.
    struct Step {
        const char* peerSends;
        uint32_t capacity;
        uint8_t code;
        const char* payload;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"data frame", {{"03 00 00 0a 02 f0 80 aa bb cc", 16, QELM_S7_COTP_OK, "aa bb cc"}}},
        {"zero payload", {{"03 00 00 07 02 f0 80", 16, QELM_S7_COTP_OK, ""}}},
        {"too large twice, then delivered",
         {{"03 00 00 0b 02 f0 80 01 02 03 04", 3, QELM_S7_COTP_TOO_LARGE, ""},
          {"", 3, QELM_S7_COTP_TOO_LARGE, ""},
          {"", 4, QELM_S7_COTP_OK, "01 02 03 04"}}},
        {"header split across a time-out",
         {{"03 00", 16, QELM_S7_COTP_TIMEOUT, ""}, {"00 09 02 f0 80 11 22", 16, QELM_S7_COTP_OK, "11 22"}}},
        {"body split across a time-out",
         {{"03 00 00 0c 02 f0 80 01", 16, QELM_S7_COTP_TIMEOUT, ""},
          {"02 03 04 05", 16, QELM_S7_COTP_OK, "01 02 03 04 05"}}},
        {"TPKT version 2, then a good frame",
         {{"02 00 00 07", 16, QELM_S7_COTP_PROTOCOL_ERROR, ""}, {"03 00 00 08 02 f0 80 7e", 16, QELM_S7_COTP_OK, "7e"}}},
        {"TPKT length 6", {{"03 00 00 06 02 f0", 16, QELM_S7_COTP_PROTOCOL_ERROR, ""}}},
        {"confirm where data is expected", {{"03 00 00 07 02 d0 00", 16, QELM_S7_COTP_CONFIRM_RECEIVED, ""}}},
        {"data TPDU without end of TSDU", {{"03 00 00 08 02 f0 00 01", 16, QELM_S7_COTP_PROTOCOL_ERROR, ""}}},
        {"disconnect request", {{"03 00 00 0b 06 80 00 01 00 09 00", 16, QELM_S7_COTP_PROTOCOL_ERROR, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Linked link;
        for (const Step& step : c.steps) {
            link.peer.sendHex(step.peerSends);
            std::vector<uint8_t> payload;
            EXPECT_EQ(link.receive(step.capacity, &payload), step.code);
            EXPECT_EQ(payload, hex(step.payload));
        }
    }
}

// The TPKT length ff ff is the 16-bit maximum. The loop makes the whole frame QELM_S7_TPKT_MAX
// bytes long, and the receive has capacity for every payload byte.
TEST(Cotp, ReceivesTheLargestFrame) {
    Linked link;
    std::vector<uint8_t> frame = hex("03 00 ff ff 02 f0 80");
    for (uint32_t i = 0; i < QELM_S7_TPKT_MAX - 7; ++i) frame.push_back(static_cast<uint8_t>(i));
    // Written on its own thread because a 64 KiB write can block until the receive below drains
    // the socket; 2000 ms leaves room for that.
    std::thread sender([&] { link.peer.send(frame); });
    std::vector<uint8_t> payload;
    EXPECT_EQ(link.receive(QELM_S7_TPKT_MAX, &payload, 2000), QELM_S7_COTP_OK);
    sender.join();
    EXPECT_EQ(payload, std::vector<uint8_t>(frame.begin() + 7, frame.end()));
}

// Frames that arrive together are read together: each is delivered whole and
// in order, one refused for the caller's capacity stays for the next call,
// and none loses the bytes of the frame behind it.
TEST(Cotp, FramesThatArriveInOneWriteAreDeliveredOneByOne) {
    Linked link;
    // One write carries frames of 7, 10 and 8 bytes with 0, 3 and 1 payload bytes. Capacity 2
    // refuses the 3-byte payload, which the next call then delivers, and the fifth call times out
    // because nothing is left.
    link.peer.sendHex("03 00 00 07 02 f0 80  03 00 00 0a 02 f0 80 01 02 03  03 00 00 08 02 f0 80 ff");
    std::vector<uint8_t> payload;
    EXPECT_EQ(link.receive(16, &payload), QELM_S7_COTP_OK);
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(link.receive(2, &payload), QELM_S7_COTP_TOO_LARGE);
    EXPECT_EQ(link.receive(16, &payload), QELM_S7_COTP_OK);
    EXPECT_EQ(payload, hex("01 02 03"));
    EXPECT_EQ(link.receive(16, &payload), QELM_S7_COTP_OK);
    EXPECT_EQ(payload, hex("ff"));
    EXPECT_EQ(link.receive(16, &payload), QELM_S7_COTP_TIMEOUT);
}

// Only 5 of the 12 bytes the header declares arrive before the close; buffered back at 0 shows the
// part was dropped, not kept.
TEST(Cotp, PeerCloseMidFrameGivesClosedAndDropsThePart) {
    Linked link;
    link.peer.sendHex("03 00 00 0c 02");
    link.peer.close();
    std::vector<uint8_t> payload;
    EXPECT_EQ(link.receive(16, &payload), QELM_S7_COTP_CLOSED);
    EXPECT_EQ(link.transport->buffered, 0u);
}

// The TPKT length is payload + 7: 0 gives 0x07, 3 gives 0x0a, and 65528 gives 0xffff. So 65529
// cannot be framed, and 0xFFFFFFFF, which would wrap in 32 bits once 7 is added, is refused as
// well.
TEST(Cotp, SendWrapsEachPayloadInOneDataTpdu) {
    const struct {
        uint32_t length;
        uint8_t code;
        const char* header;  // expected frame header, empty: nothing sent
    } cases[] = {
        {0, QELM_S7_COTP_OK, "03 00 00 07 02 f0 80"},
        {3, QELM_S7_COTP_OK, "03 00 00 0a 02 f0 80"},
        {65528, QELM_S7_COTP_OK, "03 00 ff ff 02 f0 80"},
        {65529, QELM_S7_COTP_TOO_LARGE, ""},
        {0xFFFFFFFFu, QELM_S7_COTP_TOO_LARGE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Linked link;
        // Past 65529 only one byte is allocated, so send has to refuse on the length alone.
        std::vector<uint8_t> payload(c.length <= 65529 ? c.length : 1);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i ^ 0x5a);
        std::vector<uint8_t> got;
        // The peer reads concurrently because a 64 KiB frame may not fit the socket buffers and
        // send would block. With an empty expected header it reads nothing.
        std::thread reader([&] {
            const std::vector<uint8_t> header = hex(c.header);
            if (header.empty()) return;
            got = link.peer.receive(c.length + 7);
        });
        EXPECT_EQ(qelm_s7_cotp_send(link.transport.get(), payload.data(), c.length, 2000), c.code);
        reader.join();
        if (*c.header == '\0') {
            // Nothing went out: the next frame is the first the peer sees.
            const uint8_t one = 0x01;
            ASSERT_EQ(qelm_s7_cotp_send(link.transport.get(), &one, 1, kShort), QELM_S7_COTP_OK);
            EXPECT_EQ(link.peer.receive(8), hex("03 00 00 08 02 f0 80 01"));
            continue;
        }
        std::vector<uint8_t> expected = hex(c.header);
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(got, expected);
    }
}

// Without a connected socket, send and receive return CLOSED once their null checks pass, and
// receive still sets length to 0.
TEST(Cotp, SendArgumentChecks) {
    Transport transport(qelm_s7_cotp_new(nullptr));
    const uint8_t byte = 0;
    EXPECT_EQ(qelm_s7_cotp_send(nullptr, &byte, 1, kShort), QELM_S7_COTP_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_cotp_send(transport.get(), nullptr, 1, kShort), QELM_S7_COTP_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_cotp_send(transport.get(), &byte, 1, kShort), QELM_S7_COTP_CLOSED) << "no socket";
    uint8_t buf[4];
    uint32_t length = 5;
    EXPECT_EQ(qelm_s7_cotp_receive(transport.get(), nullptr, 4, &length, kShort), QELM_S7_COTP_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_cotp_receive(transport.get(), buf, 4, nullptr, kShort), QELM_S7_COTP_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_cotp_receive(transport.get(), buf, 4, &length, kShort), QELM_S7_COTP_CLOSED);
    EXPECT_EQ(length, 0u);
}

// A 65528-byte payload makes a 65535-byte frame against a 4096-byte send buffer on this side. The
// expected code is SOCKET_ERROR, not TIMEOUT.
TEST(Cotp, SendTimeOutAfterPartOfTheFrameIsASocketError) {
    // The peer never reads and both buffers are small: the frame gets stuck
    // part of the way, and the stream can carry no further frame.
    LoopbackListener listener(2048);
    Transport transport(qelm_s7_cotp_new(nullptr));
    ASSERT_EQ(qelm_s7_socket_connect(transport->holder, "127.0.0.1", listener.port(), 1000), QELM_S7_SOCK_OK);
    const int small = 4096;
    setsockopt(static_cast<int>(transport->holder->handle), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Connection peer = listener.accept();
    const std::vector<uint8_t> payload(65528, 0x33);
    EXPECT_EQ(qelm_s7_cotp_send(transport.get(), payload.data(), 65528, kShort), QELM_S7_COTP_SOCKET_ERROR);
}

// The holder is made before the probe opens and freed after it closes. Inside the probe,
// owns_holder of 0 marks the holder as the caller's, and no block the transport made outlives
// qelm_s7_cotp_free.
TEST(Cotp, TransportOverAGivenHolderLeavesItToItsOwner) {
    qelm_s7_socket* holder = qelm_s7_socket_new();
    {
        qelm_test::AllocProbe probe;
        qelm_s7_cotp* transport = qelm_s7_cotp_new(holder);
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(transport->holder, holder);
        EXPECT_EQ(transport->owns_holder, 0);
        qelm_s7_cotp_free(transport);
        EXPECT_EQ(probe.liveBlocks(), 0u) << "the holder was freed with the transport";
    }
    qelm_s7_socket_free(holder);
}

// The second callback frees a transport that was made and resets the pointer, so the next run
// under an injected allocation failure starts from null.
TEST(Cotp, NewSurvivesEveryAllocationFailure) {
    qelm_s7_cotp* transport = nullptr;
    qelm_test::sweepAllocationFailures(
        [&](qelm_test::AllocProbe&) {
            transport = qelm_s7_cotp_new(nullptr);
            return transport != nullptr;
        },
        [&] {
            qelm_s7_cotp_free(transport);
            transport = nullptr;
        });
}
