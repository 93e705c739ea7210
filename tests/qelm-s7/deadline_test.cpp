// Each step with a time-out ends within it, whatever the peer sends
// meanwhile: bytes trickled one at a time, or empty data TPDUs that ask the
// TLS layer to read again.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "hex.h"
#include "loopback.h"
#include "transport/cotp.h"
#include "transport/tls.h"

using qelm_test::Connection;
using qelm_test::hex;
using qelm_test::LoopbackListener;

namespace {

// Every measured call gets 1000 ms. Connects that only set up a test get 5000, so setup cannot be
// what runs out.
constexpr uint32_t kTimeoutMs = 1000;
// What a loaded machine may add to a time-out before the call returns.
constexpr auto kMargin = std::chrono::milliseconds(400);
// Pieces come every 200 ms, well inside the 1000 ms time-out, so a wait that restarted on each
// arriving byte would never expire. Only a deadline for the whole call ends it within kTimeoutMs +
// kMargin.
constexpr auto kPeriod = std::chrono::milliseconds(200);

// The shortest confirm connect accepts: TPKT length 7 with the d0 code byte.
const char* const kConfirm = "03 00 00 07 02 d0 00";
// A PLC's confirm from a capture, 36 bytes.
const char* const kCaptureConfirm =
    "03 00 00 24 1f d0 00 09 00 09 00 c0 01 0a c1 02 06 00 c2 10 53 49 4d 41 54 49 43 2d 52 4f 4f 54 2d 48 4d 49";
// A data TPDU with end of TSDU and no payload. Receive returns it as OK with length 0, so each
// piece ends a receive without giving the TLS layer any bytes.
const char* const kEmptyDataTpdu = "03 00 00 07 02 f0 80";

struct TransportDeleter {
    void operator()(qelm_s7_cotp* t) const { qelm_s7_cotp_free(t); }
};
struct ChannelDeleter {
    void operator()(qelm_s7_tls_channel* c) const { qelm_s7_tls_free(c); }
};

// A peer that, after an optional opening (answering the connection request),
// sends one piece every period until the test ends: a stream that never
// completes what the client waits for but never lets a wait run out either.
class TricklingPeer {
public:
    // thread_ is declared after listener_ and stop_, so both exist before the thread body runs.
    TricklingPeer(bool confirmFirst, std::vector<std::vector<uint8_t>> pieces, bool repeat)
        : thread_([this, confirmFirst, pieces = std::move(pieces), repeat] {
              Connection c = listener_.accept();
              if (confirmFirst) {
                  c.receive(QELM_S7_COTP_REQUEST_SIZE);
                  c.sendHex(kConfirm);
              }
              // With repeat, i stays 0 and the first piece is sent every period. Without it, each
              // piece goes once and the loop ends after the last.
              for (size_t i = 0; !stop_; i = repeat ? i : i + 1) {
                  if (i >= pieces.size()) break;
                  // MSG_NOSIGNAL turns a write to a closed client into an error instead of
                  // SIGPIPE, and that error ends the trickle.
                  if (::send(c.fd(), pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) < 0) break;
                  std::this_thread::sleep_for(kPeriod);
              }
              while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }) {}
    // Setting stop_ before join lets either loop end after its current sleep of one period or 10
    // ms.
    ~TricklingPeer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Bytes one piece each.
std::vector<std::vector<uint8_t>> byteByByte(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> pieces;
    for (uint8_t b : bytes) pieces.push_back({b});
    return pieces;
}

template <typename Call>
std::chrono::milliseconds timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

// 36 bytes at one per 200 ms take about 7.2 s, so connect has to give TIMEOUT within 1400 ms
// instead of waiting for the last byte.
TEST(Deadline, AConfirmTrickledByteByByteEndsTheConnectWithinItsTimeOut) {
    TricklingPeer peer(false, byteByByte(hex(kCaptureConfirm)),
                       false);
    std::unique_ptr<qelm_s7_cotp, TransportDeleter> transport(qelm_s7_cotp_new(nullptr));
    uint8_t code = 0;
    const auto took = timed([&] { code = qelm_s7_cotp_connect(transport.get(), "127.0.0.1", peer.port(), kTimeoutMs); });
    EXPECT_EQ(code, QELM_S7_COTP_TIMEOUT);
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
}

// TPKT length 0x27 is 39 bytes: the 7-byte header, then 32 bytes of 0x41. Trickled, they take
// about 7.8 s, far past the 1000 ms receive.
TEST(Deadline, AReplyTrickledByteByByteEndsTheReceiveWithinItsTimeOut) {
    std::vector<uint8_t> reply = hex("03 00 00 27 02 f0 80");
    reply.resize(0x27, 0x41);
    TricklingPeer peer(true, byteByByte(reply), false);
    std::unique_ptr<qelm_s7_cotp, TransportDeleter> transport(qelm_s7_cotp_new(nullptr));
    ASSERT_EQ(qelm_s7_cotp_connect(transport.get(), "127.0.0.1", peer.port(), 5000), QELM_S7_COTP_OK);
    uint8_t payload[64];
    uint32_t length = 0;
    uint8_t code = 0;
    const auto took =
        timed([&] { code = qelm_s7_cotp_receive(transport.get(), payload, sizeof payload, &length, kTimeoutMs); });
    EXPECT_EQ(code, QELM_S7_COTP_TIMEOUT);
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
}

// After the connect, an empty data TPDU arrives every 200 ms for as long as the handshake waits.
// Each one wakes the channel's read with nothing, and the handshake still has to end in
// TLS_TIMEOUT within the bound.
TEST(Deadline, EmptyDataTpdusEveryFifthOfASecondEndTheHandshakeWithinItsTimeOut) {
    TricklingPeer peer(true, {hex(kEmptyDataTpdu)}, true);
    std::unique_ptr<qelm_s7_cotp, TransportDeleter> transport(qelm_s7_cotp_new(nullptr));
    ASSERT_EQ(qelm_s7_cotp_connect(transport.get(), "127.0.0.1", peer.port(), 5000), QELM_S7_COTP_OK);
    std::unique_ptr<qelm_s7_tls_channel, ChannelDeleter> channel(qelm_s7_tls_new(transport.get()));
    ASSERT_NE(channel, nullptr);
    uint8_t code = 0;
    const auto took = timed([&] { code = qelm_s7_tls_handshake(channel.get(), kTimeoutMs); });
    EXPECT_EQ(code, QELM_S7_TLS_TIMEOUT);
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
}

// The same trickled confirm against qelm_s7_connect checks that the client's whole connect, not
// only the transport step, keeps its time-out.
TEST(Deadline, ATrickledConfirmEndsTheClientsConnectWithFourWithinItsTimeOut) {
    TricklingPeer peer(false, byteByByte(hex(kCaptureConfirm)),
                       false);
    qelm_s7_client* client = qelm_s7_client_new();
    ASSERT_NE(client, nullptr);
    qelm_s7_status status = 0;
    const auto took = timed([&] { status = qelm_s7_connect(client, "127.0.0.1", peer.port(), kTimeoutMs); });
    EXPECT_EQ(status, QELM_S7_TIMEOUT);
    EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs) + kMargin);
    qelm_s7_client_free(client);
}
