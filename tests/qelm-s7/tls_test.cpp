#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>

#include "alloc_probe.h"
#include "hex.h"
#include "loopback.h"
#include "script_peer.h"
#include "test_clock.h"
#include "transport/tls.h"

using qelm_test::Connection;
using qelm_test::LoopbackListener;
using qelm_test::ScriptPeer;

namespace {

constexpr uint32_t kShort = 100;  // ms: every wait that is meant to run out
constexpr uint32_t kLong = 5000;  // ms: waits that end as soon as the peer answers

struct TransportDeleter {
    void operator()(qelm_s7_cotp* t) const { qelm_s7_cotp_free(t); }
};
struct ChannelDeleter {
    void operator()(qelm_s7_tls_channel* c) const { qelm_s7_tls_free(c); }
};
using Transport = std::unique_ptr<qelm_s7_cotp, TransportDeleter>;
using Channel = std::unique_ptr<qelm_s7_tls_channel, ChannelDeleter>;

// A channel connected through ISO-on-TCP to tls_peer.py in the given mode.
class PeerSession {
public:
    explicit PeerSession(const std::string& mode)
        : peer_({QELM_TEST_PYTHON, QELM_TLS_PEER_SCRIPT, "--mode", mode}) {
        const std::string first = peer_.waitFor("");
        if (first.rfind("SKIP", 0) == 0) {
            skipped = first;
            return;
        }
        const int port = first.rfind("PORT ", 0) == 0 ? std::stoi(first.substr(5)) : 0;
        EXPECT_NE(port, 0) << "peer said: " << first;
        EXPECT_EQ(qelm_s7_cotp_connect(transport.get(), "127.0.0.1", static_cast<uint16_t>(port), kLong),
                  QELM_S7_COTP_OK);
        channel.reset(qelm_s7_tls_new(transport.get()));
        EXPECT_NE(channel, nullptr);
    }

    ScriptPeer& peer() { return peer_; }

    // Closes the connection and returns the peer's verdict ("ok" when every
    // data TPDU it received held exactly one TLS record).
    std::string finish() {
        channel.reset();
        transport.reset();
        return peer_.waitFor("RESULT ");
    }

    // Reads exactly n bytes of application data.
    std::string readExactly(size_t n) {
        std::string out;
        std::vector<uint8_t> buf(n);
        while (out.size() < n) {
            uint32_t got = 0;
            const uint8_t code =
                qelm_s7_tls_read(channel.get(), buf.data(), static_cast<uint32_t>(n - out.size()), &got, kLong);
            if (code != QELM_S7_TLS_OK) {
                ADD_FAILURE() << "read gave " << int(code);
                break;
            }
            out.append(reinterpret_cast<const char*>(buf.data()), got);
        }
        return out;
    }

    uint8_t write(const std::string& text, uint32_t timeout = kLong) {
        return qelm_s7_tls_write(channel.get(), reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<uint32_t>(text.size()), timeout);
    }

    uint8_t readCode(uint32_t timeout) {
        uint8_t buf[64];
        uint32_t got = 0;
        return qelm_s7_tls_read(channel.get(), buf, sizeof buf, &got, timeout);
    }

    std::string skipped;
    Transport transport{qelm_s7_cotp_new(nullptr)};
    Channel channel;

private:
    ScriptPeer peer_;
};

// 100 kB of text lines: the GnuTLS echo server answers line by line.
std::string hundredKilobytes() {
    std::string text;
    for (int line = 0; text.size() < 100 * 1024; ++line) {
        std::string l = "line " + std::to_string(line) + " ";
        while (l.size() < 1023) l += static_cast<char>('a' + (l.size() + line) % 26);
        text += l + "\n";
    }
    return text;
}

}  // namespace

class TlsEcho : public ::testing::TestWithParam<const char*> {};

TEST_P(TlsEcho, HandshakeThenEchoOf100KilobytesBothWays) {
    PeerSession s(GetParam());
    if (!s.skipped.empty()) GTEST_SKIP() << s.skipped;
    ASSERT_EQ(qelm_s7_tls_handshake(s.channel.get(), kLong), QELM_S7_TLS_OK);
    const std::string text = hundredKilobytes();
    const size_t chunk = 10 * 1024;
    for (size_t at = 0; at < text.size(); at += chunk) {
        const std::string part = text.substr(at, chunk);
        ASSERT_EQ(s.write(part), QELM_S7_TLS_OK);
        ASSERT_EQ(s.readExactly(part.size()), part) << "at " << at;
    }
    EXPECT_EQ(s.finish(), "ok");
}

// Python's ssl module, and GnuTLS as an implementation that shares no code
// with the client's TLS library.
INSTANTIATE_TEST_SUITE_P(Servers, TlsEcho, ::testing::Values("echo", "gnutls"));

TEST(Tls, EmptyDataTpduDuringTheHandshakeIsSkipped) {
    PeerSession s("empty-tpdu");
    ASSERT_EQ(qelm_s7_tls_handshake(s.channel.get(), kLong), QELM_S7_TLS_OK);
    ASSERT_EQ(s.write("hello\n"), QELM_S7_TLS_OK);
    EXPECT_EQ(s.readExactly(6), "hello\n");
    EXPECT_EQ(s.finish(), "ok");
}

TEST(Tls, ServerOfferingOnlyTls12FailsTheHandshake) {
    PeerSession s("tls12");
    EXPECT_EQ(qelm_s7_tls_handshake(s.channel.get(), kLong), QELM_S7_TLS_FAILURE);
    EXPECT_EQ(s.write("x"), QELM_S7_TLS_FAILURE) << "no handshake, no write";
    EXPECT_EQ(s.finish(), "ok");
}

TEST(Tls, ReadStoppedMidRecordTimesOutAndALaterReadCompletesIt) {
    PeerSession s("stall");
    ASSERT_EQ(qelm_s7_tls_handshake(s.channel.get(), kLong), QELM_S7_TLS_OK);
    ASSERT_EQ(s.write("ping\n"), QELM_S7_TLS_OK);
    // The reply's frame has arrived up to the middle of the record header.
    ASSERT_EQ(s.peer().waitFor("STALLED"), "");
    EXPECT_EQ(s.readCode(kShort), QELM_S7_TLS_TIMEOUT);
    s.peer().tell("go");
    EXPECT_EQ(s.readExactly(5), "ping\n");
    // The channel goes on working after the interruption.
    ASSERT_EQ(s.write("again\n"), QELM_S7_TLS_OK);
    EXPECT_EQ(s.readExactly(6), "again\n");
    EXPECT_EQ(s.finish(), "ok");
}

// What the first read after the handshake reports when the peer ends the
// connection (a close-notify is its orderly close), or sends more than a
// data TPDU may hold.
TEST(Tls, ReadAfterThePeerEndsOrOverflows) {
    const struct {
        const char* mode;
        uint8_t code;
    } cases[] = {
        {"close", QELM_S7_TLS_PEER_CLOSED},
        {"reset", QELM_S7_TLS_PEER_CLOSED},
        {"close-notify", QELM_S7_TLS_PEER_CLOSED},
        {"big-tpdu", QELM_S7_TLS_FAILURE},
    };
    for (const auto& c : cases) {
        PeerSession s(c.mode);
        ASSERT_EQ(qelm_s7_tls_handshake(s.channel.get(), kLong), QELM_S7_TLS_OK) << c.mode;
        EXPECT_EQ(s.readCode(kLong), c.code) << c.mode;
        EXPECT_EQ(s.finish(), "ok") << c.mode;
    }
}

TEST(Tls, AWriteAfterThePeerResetTheConnectionFindsItGone) {
    PeerSession s("reset");
    ASSERT_EQ(qelm_s7_tls_handshake(s.channel.get(), kLong), QELM_S7_TLS_OK);
    ASSERT_EQ(s.peer().waitFor("RESET"), "");
    EXPECT_EQ(s.write("ping\n"), QELM_S7_TLS_PEER_CLOSED);
    EXPECT_EQ(s.finish(), "ok");
}

// A record that comes one byte per data TPDU, every byte already there: the
// read never has to wait, and only a look at the clock before each TPDU ends
// it at its deadline. What arrived is kept for the next read.
TEST(Tls, ARecordInOneByteTpdusEndsTheReadAtItsDeadlineAndTheNextReadCompletesIt) {
    PeerSession s("tiny-tpdus");
    ASSERT_EQ(qelm_s7_tls_handshake(s.channel.get(), kLong), QELM_S7_TLS_OK);
    ASSERT_EQ(s.peer().waitFor("SENT"), "");
    {
        qelm_test::TestClock clock(1);
        EXPECT_EQ(s.readCode(50), QELM_S7_TLS_TIMEOUT);
        EXPECT_LE(clock.elapsed(), 50u + 5u) << "the read went on past its time-out";
    }
    const std::string record = s.readExactly(4000);
    EXPECT_EQ(record.size(), 4000u);
    EXPECT_EQ(record.find_first_not_of('r'), std::string::npos);
    ASSERT_EQ(s.write("again\n"), QELM_S7_TLS_OK);
    EXPECT_EQ(s.readExactly(6), "again\n");
    EXPECT_EQ(s.finish(), "ok");
}

// A peer that stops reading: the write whose record cannot go out in time
// times out, whether its TPDU got stuck part of the way out (one large
// write) or could not start (small writes that fill the buffers). Either
// way the record is held back or cut: anything sent behind it would be read
// as its rest, or the held record would go out in place of the next write's
// bytes. So every later call fails and sends nothing.
TEST(Tls, ASendThatTimesOutEndsTheChannel) {
    const struct {
        const char* name;
        size_t writeSize;
    } cases[] = {{"large", 100 * 1024}, {"small", 40}};
    for (const auto& c : cases) {
        PeerSession s("stop-reading");
        ASSERT_EQ(qelm_s7_tls_handshake(s.channel.get(), kLong), QELM_S7_TLS_OK) << c.name;
        const int small = 4096;
        setsockopt(static_cast<int>(s.transport->holder->handle), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const std::string text(c.writeSize, 'z');
        uint8_t code = QELM_S7_TLS_OK;
        for (int i = 0; i < 100000 && code == QELM_S7_TLS_OK; ++i) code = s.write(text, kShort);
        EXPECT_EQ(code, QELM_S7_TLS_TIMEOUT) << c.name;
        EXPECT_EQ(s.write(text, kShort), QELM_S7_TLS_FAILURE) << c.name << ": the same bytes again";
        EXPECT_EQ(s.write("x", kShort), QELM_S7_TLS_FAILURE) << c.name;
        EXPECT_EQ(s.readCode(kShort), QELM_S7_TLS_FAILURE) << c.name;
        EXPECT_EQ(qelm_s7_tls_handshake(s.channel.get(), kShort), QELM_S7_TLS_FAILURE) << c.name;
        s.peer().tell("go");
        EXPECT_EQ(s.finish(), "ok") << c.name;
    }
}

TEST(Tls, ReadAndWriteBeforeTheHandshakeFail) {
    Channel channel(qelm_s7_tls_new(nullptr));
    ASSERT_NE(channel, nullptr);
    uint8_t buf[8];
    uint32_t got = 9;
    EXPECT_EQ(qelm_s7_tls_read(channel.get(), buf, sizeof buf, &got, kShort), QELM_S7_TLS_FAILURE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(qelm_s7_tls_write(channel.get(), buf, sizeof buf, kShort), QELM_S7_TLS_FAILURE);
}

TEST(Tls, ArgumentChecks) {
    Channel channel(qelm_s7_tls_new(nullptr));
    uint8_t buf[8];
    uint32_t got = 9;
    EXPECT_EQ(qelm_s7_tls_read(channel.get(), buf, 0, &got, kShort), QELM_S7_TLS_INVALID_ARGUMENT);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(qelm_s7_tls_read(channel.get(), nullptr, 8, &got, kShort), QELM_S7_TLS_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_tls_read(channel.get(), buf, 8, nullptr, kShort), QELM_S7_TLS_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_tls_read(nullptr, buf, 8, &got, kShort), QELM_S7_TLS_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_tls_write(nullptr, buf, 8, kShort), QELM_S7_TLS_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_tls_write(channel.get(), nullptr, 8, kShort), QELM_S7_TLS_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_tls_handshake(nullptr, kShort), QELM_S7_TLS_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_tls_bio_send(nullptr, buf, 1), QELM_S7_TLS_BIO_FAILED);
    EXPECT_EQ(qelm_s7_tls_bio_recv(channel.get(), nullptr, 1), QELM_S7_TLS_BIO_FAILED);
    qelm_s7_tls_free(nullptr);
}

TEST(Tls, HandshakeWithoutAConnectionFails) {
    Channel channel(qelm_s7_tls_new(nullptr));
    EXPECT_EQ(qelm_s7_tls_handshake(channel.get(), kShort), QELM_S7_TLS_FAILURE);
}

TEST(Tls, NewSurvivesEveryAllocationFailure) {
    qelm_s7_tls_channel* channel = nullptr;
    qelm_test::sweepAllocationFailures(
        [&](qelm_test::AllocProbe&) {
            channel = qelm_s7_tls_new(nullptr);
            return channel != nullptr;
        },
        [&] {
            qelm_s7_tls_free(channel);
            channel = nullptr;
        });
}

TEST(Tls, ChannelOverAGivenTransportLeavesItToItsOwner) {
    Transport transport(qelm_s7_cotp_new(nullptr));
    qelm_test::AllocProbe probe;
    qelm_s7_tls_free(qelm_s7_tls_new(transport.get()));
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

namespace {

// What the tests look at in a ClientHello.
struct ClientHello {
    std::vector<uint16_t> suites;
    std::vector<uint16_t> versions;  // supported_versions extension
    bool serverName = false;
};

uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1)); }

ClientHello parseClientHello(const std::vector<uint8_t>& record) {
    ClientHello hello;
    EXPECT_EQ(record.at(0), 0x16) << "a handshake record";
    EXPECT_EQ(record.at(5), 0x01) << "a ClientHello";
    size_t at = 5 + 4 + 2 + 32;  // record header, handshake header, version, random
    at += 1 + record.at(at);     // session id
    const size_t suitesEnd = at + 2 + be16(record, at);
    // 0x00FF is not a suite but the renegotiation signal, which OpenSSL adds.
    for (at += 2; at < suitesEnd; at += 2)
        if (be16(record, at) != 0x00FF) hello.suites.push_back(be16(record, at));
    at += 1 + record.at(at);  // compression methods
    const size_t extensionsEnd = at + 2 + be16(record, at);
    for (at += 2; at < extensionsEnd;) {
        const uint16_t type = be16(record, at);
        const size_t length = be16(record, at + 2);
        if (type == 0x0000) hello.serverName = true;
        if (type == 0x002b)
            for (size_t v = at + 5; v < at + 4 + length; v += 2) hello.versions.push_back(be16(record, v));
        at += 4 + length;
    }
    return hello;
}

}  // namespace

TEST(Tls, ClientHelloCarriesTheSettingsAndASilentPeerTimesTheHandshakeOut) {
    LoopbackListener listener;
    qelm_test::Gate done;
    std::vector<uint8_t> frame;
    std::thread peer([&] {
        Connection c = listener.accept();
        c.receive(QELM_S7_COTP_REQUEST_SIZE);
        c.sendHex("03 00 00 07 02 d0 00");
        frame = c.receive(4);
        if (frame.size() == 4) {
            const std::vector<uint8_t> rest = c.receive(static_cast<size_t>(frame[2] << 8 | frame[3]) - 4);
            frame.insert(frame.end(), rest.begin(), rest.end());
        }
        done.wait();
    });
    Transport transport(qelm_s7_cotp_new(nullptr));
    ASSERT_EQ(qelm_s7_cotp_connect(transport.get(), "127.0.0.1", listener.port(), kLong), QELM_S7_COTP_OK);
    Channel channel(qelm_s7_tls_new(transport.get()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qelm_s7_tls_handshake(channel.get(), kShort), QELM_S7_TLS_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    done.open();
    peer.join();

    ASSERT_GT(frame.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 2), qelm_test::hex("03 00"));
    EXPECT_EQ(be16(frame, 2), frame.size());
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.begin() + 7), qelm_test::hex("02 f0 80"));
    const std::vector<uint8_t> record(frame.begin() + 7, frame.end());
    EXPECT_EQ(record.size(), 5u + be16(record, 3)) << "one whole record in the TPDU";
    const ClientHello hello = parseClientHello(record);
    EXPECT_EQ(hello.suites, (std::vector<uint16_t>{0x1301, 0x1302}));
    EXPECT_EQ(hello.versions, (std::vector<uint16_t>{0x0304}));
    EXPECT_FALSE(hello.serverName);
}
