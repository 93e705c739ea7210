/*
 * Drives the S7 session layer through scripted and endless in-memory streams and checks both what
 * goes out on the wire and what comes back. SessionTest builds one session on a ScriptedPeer in
 * SetUp and frees the last reply and the session in TearDown. Its exchange and receive helpers
 * free the previous reply before each call, so a test can call them again and again. Bytes fed to
 * the peer are read by the session at its own pace. The tests inspect the peer's writes and read
 * count and the session's own fields to see what was kept, skipped or lost between calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "alloc_probe.h"
#include "hex.h"
#include "scripted_peer.h"
#include "test_clock.h"
#include "session/session.h"

using qelm_test::framed;
using qelm_test::hex;
using qelm_test::response;
using qelm_test::ScriptedPeer;

namespace {

// The function code most exchanges use. Answers fed as response(kGet, ...) carry the same code, so
// they match the request.
constexpr uint16_t kGet = QELM_S7_FN_GET_MULTI_VARIABLES;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { session = peer.newSession(); }
    void TearDown() override {
        qelm_s7_message_free(&reply);
        qelm_s7_session_free(session);
    }

    // Sends body as one request with the given function code and protocol version, then waits up
    // to 1000 ms for its answer in reply. The request only points at body, which outlives the
    // call.
    qelm_s7_status exchange(const std::vector<uint8_t>& body, uint16_t functionCode = kGet, uint8_t version = 2) {
        qelm_s7_message_free(&reply);
        const qelm_s7_request request{body.data(), static_cast<uint32_t>(body.size()), functionCode, version};
        return qelm_s7_session_exchange(session, &request, &reply, 1000);
    }

    // Takes the next whole message from the stream, whatever it is. It uses the same 1000 ms wait
    // and first frees the previous reply.
    qelm_s7_status receive() {
        qelm_s7_message_free(&reply);
        return qelm_s7_session_receive(session, &reply, 1000);
    }

    // Copies the reply's bytes so they can still be compared after the next call frees the reply.
    std::vector<uint8_t> replyBytes() const { return {reply.data, reply.data + reply.length}; }

    // The sequence number of a received response.
    uint16_t replySequence() const { return static_cast<uint16_t>(reply.data[7] << 8 | reply.data[8]); }

    ScriptedPeer peer;
    qelm_s7_session* session = nullptr;
    // Starts zeroed. Every helper frees it before reuse, and TearDown frees the last one.
    qelm_s7_message reply{};
};

// The header is nine bytes: the opcode at 0, the function code at 3 and 4, and the sequence at 7
// and 8. The tenth byte, 0x34, is where the cursor must stop.
TEST(ResponseHeader, DecodesTheFieldsAndLeavesTheCursorOnTheBody) {
    auto bytes = hex("32 00 00 05 4C 00 00 00 07 34");
    qelm_s7_buf cursor{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_response_header header{};
    ASSERT_EQ(qelm_s7_response_header_decode(&cursor, &header), QELM_S7_OK);
    EXPECT_EQ(header.opcode, 0x32);
    EXPECT_EQ(header.function_code, 0x054C);
    EXPECT_EQ(header.sequence_number, 7);
    EXPECT_EQ(*cursor.cur, 0x34);
}

// Eight bytes are one short of the nine-byte header, so decoding gives a protocol error.
TEST(ResponseHeader, RefusesShortInputAndNullArguments) {
    auto bytes = hex("32 00 00 05 4C 00 00 00");
    qelm_s7_buf cursor{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_response_header header{};
    EXPECT_EQ(qelm_s7_response_header_decode(&cursor, &header), QELM_S7_PROTOCOL_ERROR);
    EXPECT_EQ(qelm_s7_response_header_decode(nullptr, &header), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_response_header_decode(&cursor, nullptr), QELM_S7_INVALID_ARGUMENT);
}

// The 13-byte request header plus 974 body bytes make 987 = 0x03DB, the most one sent frame
// carries. So the frame header reads 72 02 03 DB, the end frame follows in the same write, and the
// body's first byte sits at 4 + 13. Nobody answers, so the exchange times out.
TEST_F(SessionTest, BodyOf974BytesLeavesAsOneFrameWithTheEndFrameInOneWrite) {
    EXPECT_EQ(exchange(std::vector<uint8_t>(974, 0xAB)), QELM_S7_TIMEOUT);
    ASSERT_EQ(peer.writes().size(), 1u);
    const auto& w = peer.writes()[0];
    ASSERT_EQ(w.size(), 4u + 987u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.begin() + 4), hex("72 02 03 DB"));
    EXPECT_EQ(std::vector<uint8_t>(w.end() - 4, w.end()), hex("72 02 00 00"));
    EXPECT_EQ(w[4 + 13], 0xAB);
}

// One more byte spills over. The first write is a full 987-byte frame, and the second holds a
// one-byte frame and the end frame together.
TEST_F(SessionTest, BodyOf975BytesLeavesAsAFullFrameThenOneByteWithTheEndFrame) {
    EXPECT_EQ(exchange(std::vector<uint8_t>(975, 0xAB)), QELM_S7_TIMEOUT);
    ASSERT_EQ(peer.writes().size(), 2u);
    EXPECT_EQ(peer.writes()[0].size(), 4u + 987u);
    EXPECT_EQ(peer.writes()[1], hex("72 02 00 01 AB 72 02 00 00"));
}

// The whole request is pinned down: 0x0E = 14 bytes in the frame, which are the 13-byte header
// with opcode 0x31, function code 04 CA, sequence 1 and session id 288 = 0x120, plus the one body
// byte. The end frame follows in the same write.
TEST_F(SessionTest, FirstRequestCarriesSequenceOneAndSessionId288) {
    EXPECT_EQ(exchange(hex("36"), QELM_S7_FN_CREATE_OBJECT, 1), QELM_S7_TIMEOUT);
    ASSERT_EQ(peer.writes().size(), 1u);
    EXPECT_EQ(peer.writes()[0], hex("72 01 00 0E | 31 00 00 04 CA 00 00 00 01 00 00 01 20 | 36 | 72 01 00 00"));
}

// From 0xFFFE the next request carries 0xFFFF and the one after wraps to 1, skipping 0. The
// statuses are ignored because both exchanges simply time out.
TEST_F(SessionTest, SequenceNumberAfter0xFFFFIsOne) {
    session->sequence_number = 0xFFFE;
    exchange(hex("34"));
    exchange(hex("34"));
    ASSERT_EQ(peer.writes().size(), 2u);
    EXPECT_EQ(peer.writes()[0][4 + 7], 0xFF);
    EXPECT_EQ(peer.writes()[0][4 + 8], 0xFF);
    EXPECT_EQ(peer.writes()[1][4 + 7], 0x00);
    EXPECT_EQ(peer.writes()[1][4 + 8], 0x01);
}

// Both frames arrive in one read. The second message has to be kept in the session and handed out
// by the next receive without another read, as the read count of 1 shows.
TEST_F(SessionTest, TwoMessagesInOneReadComeOutAsTwo) {
    auto first = hex("32 01 02"), second = hex("32 03 04 05");
    auto both = framed(first);
    auto tail = framed(second);
    both.insert(both.end(), tail.begin(), tail.end());
    peer.feed(both);
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), first);
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), second);
    EXPECT_EQ(peer.reads(), 1u);
}

// 5000 bytes of a changing pattern, framed as version 3, come back in order and with that version
// on the reply.
TEST_F(SessionTest, MessageOfManyFramesIsReassembled) {
    std::vector<uint8_t> message(5000);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
    peer.feed(framed(message, 3, 1978));
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), message);
    EXPECT_EQ(reply.protocol_version, 3);
}

// The timed-out receive hands out nothing. The first frame and the two header bytes stay inside
// the session until the rest arrives.
TEST_F(SessionTest, PartialMessageSurvivesATimeoutAndIsCompletedByTheNextReceive) {
    std::vector<uint8_t> message(3000, 0x5A);
    const auto bytes = framed(message);
    // Cut inside the second frame's header, so both the frame buffer and the
    // reassembled part have to survive.
    const size_t cut = 4 + 1978 + 2;
    peer.feed({bytes.begin(), bytes.begin() + cut});
    EXPECT_EQ(receive(), QELM_S7_TIMEOUT);
    EXPECT_EQ(reply.data, nullptr);
    peer.feed({bytes.begin() + cut, bytes.end()});
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), message);
}

// Builds count frames of size bytes each, every byte 0x11, each led by the marker 0x72, the
// version and a big-endian 16-bit length. No end frame is added, and size must fit in 16 bits.
std::vector<uint8_t> dataFrames(size_t count, size_t size, uint8_t version = 2) {
    std::vector<uint8_t> out;
    out.reserve(count * (size + 4));
    for (size_t i = 0; i < count; ++i) {
        out.insert(out.end(), {0x72, version, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
        out.insert(out.end(), size, 0x11);
    }
    return out;
}

// Appends second to first, which is taken by value so the caller's vector is left untouched.
std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One byte over 16 MiB in well-formed frames, end frame included.
std::vector<uint8_t> messageOver16MiB() {
    // 8481 frames of 1978 bytes hold 16,775,418 bytes, and 1799 more make 16,777,217, one past 16
    // MiB (16,777,216).
    return joined(joined(dataFrames(8481, 1978), dataFrames(1, 1799)), hex("72 02 00 00"));
}

// A named byte stream for the parameterised tests. The name becomes the test's suffix.
struct FrameErrorCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

class LostBoundaryTest : public SessionTest, public ::testing::WithParamInterface<FrameErrorCase> {};

// After a header that cannot be a frame's, no later byte can be placed: the
// message behind it in the same read goes with it, and the call that met it
// and every later one report the connection as gone, without touching the
// stream again.
TEST_P(LostBoundaryTest, GivesSevenAtOnceAndOnEveryLaterCallWithNothingSentOrRead) {
    // The well-formed message behind the bad bytes is never handed out.
    peer.feed(joined(GetParam().bytes, framed(hex("32 AA"))));
    EXPECT_EQ(receive(), QELM_S7_TRANSPORT_FAILED);
    // Everything half-read is dropped at once: no frame bytes, no message buffer, no counted
    // fragments.
    EXPECT_EQ(session->frame_fill, 0u);
    EXPECT_EQ(session->message_data, nullptr);
    EXPECT_EQ(session->fragment_count, 0u);
    // From here on the peer's read count must not move, however many calls follow.
    const size_t reads = peer.reads();
    // Even a valid answer fed now is never read.
    peer.feed(framed(response(kGet, 1, hex("34"))));
    EXPECT_EQ(receive(), QELM_S7_TRANSPORT_FAILED);
    EXPECT_EQ(exchange(hex("34")), QELM_S7_TRANSPORT_FAILED);
    EXPECT_EQ(exchange(hex("34")), QELM_S7_TRANSPORT_FAILED);
    EXPECT_EQ(peer.reads(), reads);
    EXPECT_TRUE(peer.writes().empty());
}

// The four cases are a first byte other than 0x72, version 4, a length of 0x07BB = 1979 (one past
// the 1978-byte frame), and a bad marker where the next frame of an unfinished message should
// start.
INSTANTIATE_TEST_SUITE_P(Frames, LostBoundaryTest,
                         ::testing::Values(FrameErrorCase{"BadMarker", hex("73 02 00 01 32")},
                                           FrameErrorCase{"UnknownVersion", hex("72 04 00 01 32")},
                                           FrameErrorCase{"FrameOf1979Bytes", hex("72 02 07 BB")},
                                           FrameErrorCase{"BadMarkerInsideAMessage", hex("72 02 00 01 32 71 02 00 01")}),
                         [](const auto& info) { return std::string(info.param.name); });

class RefusedMessageTest : public SessionTest, public ::testing::WithParamInterface<FrameErrorCase> {};

// A message refused for what it holds, in well-formed frames, is read to its
// end frame with nothing kept; the message behind it is the next one.
TEST_P(RefusedMessageTest, GivesProtocolErrorAndTheNextMessageIsReceived) {
    peer.feed(joined(GetParam().bytes, framed(hex("32 AA"))));
    EXPECT_EQ(receive(), QELM_S7_PROTOCOL_ERROR);
    EXPECT_EQ(session->message_data, nullptr);
    EXPECT_EQ(session->message_capacity, 0u);
    EXPECT_EQ(session->fragment_count, 0u);
    // A refused status back at OK means skipping the refused message is finished and no later call
    // inherits it.
    EXPECT_EQ(session->refused, QELM_S7_OK);
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), hex("32 AA"));
    // Only the two messages were fed, so one more receive just times out.
    EXPECT_EQ(receive(), QELM_S7_TIMEOUT);
    peer.feed(framed(hex("32 BB")));
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), hex("32 BB"));
}

// Each case is correctly framed but unacceptable as a message. The version changes inside the
// message or at its end frame, the end frame comes with no data, there are 16385 frames (one more
// than the 16384 accepted below), or the body is 16 MiB plus one byte.
INSTANTIATE_TEST_SUITE_P(
    Messages, RefusedMessageTest,
    ::testing::Values(FrameErrorCase{"VersionChangeInsideAMessage", hex("72 02 00 01 32 72 03 00 01 33 72 03 00 00")},
                      FrameErrorCase{"VersionChangeAtTheEndFrame", hex("72 02 00 01 32 72 01 00 00")},
                      FrameErrorCase{"EndFrameFirst", hex("72 02 00 00")},
                      FrameErrorCase{"TooManyFrames", joined(dataFrames(16385, 1), hex("72 02 00 00"))},
                      FrameErrorCase{"MessageOver16MiB", messageOver16MiB()}),
    [](const auto& info) { return std::string(info.param.name); });

// The cut leaves two bytes of the end frame unread. The first receive times out while skipping.
// The next reads those two bytes and reports the refusal only then, and the message behind it is
// left for the receive after.
TEST_F(SessionTest, ARefusedMessageIsSkippedAcrossATimeOut) {
    const auto over = messageOver16MiB();
    const size_t cut = over.size() - 2;  // inside the end frame, past the frame that broke the limit
    peer.feed({over.begin(), over.begin() + static_cast<std::ptrdiff_t>(cut)});
    EXPECT_EQ(receive(), QELM_S7_TIMEOUT);
    EXPECT_EQ(session->message_data, nullptr) << "nothing of it is kept while it is skipped";
    peer.feed(joined({over.begin() + static_cast<std::ptrdiff_t>(cut), over.end()}, framed(hex("32 AA"))));
    EXPECT_EQ(receive(), QELM_S7_PROTOCOL_ERROR);
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), hex("32 AA"));
}

// Streams whose bytes are always there, so no read ever has to wait: each
// read hands out one piece and takes a millisecond of the test's clock. None
// of them ever brings the answer. A stream gives up (closes) after
// kGiveUpReads, far past the time-out, so a receive that overlooks its
// deadline ends in 9 instead of hanging the test.
class EndlessStream {
public:
    using Piece = std::vector<uint8_t> (*)(size_t read);
    // At 1 ms a read, 20000 reads are twenty times the 1000 ms time-out used below.
    static constexpr size_t kGiveUpReads = 20000;

    explicit EndlessStream(Piece piece) : piece_(piece) {}
    // Binds a session to this stream's read and write, so the stream must outlive the session.
    qelm_s7_session* newSession() { return qelm_s7_session_new_with_io(&kIo, this); }

private:
    // Hands out the rest of the current piece, up to capacity, and calls piece_ with the read
    // count only when that piece is used up, so one piece may span several reads. The clock moves
    // 1 ms before each copy, and the time-out argument is ignored. Once kGiveUpReads reads are
    // done, every call reports the peer closed without moving the clock.
    static uint8_t read(void* self, uint8_t* dst, uint32_t capacity, uint32_t* received, uint32_t) {
        auto* stream = static_cast<EndlessStream*>(self);
        *received = 0;
        if (stream->reads_ == kGiveUpReads) return QELM_S7_TLS_PEER_CLOSED;
        qelm_test::TestClock::advance(1);
        if (stream->at_ == stream->pending_.size()) {
            stream->pending_ = stream->piece_(stream->reads_);
            stream->at_ = 0;
        }
        ++stream->reads_;
        const size_t n = std::min<size_t>(capacity, stream->pending_.size() - stream->at_);
        std::memcpy(dst, stream->pending_.data() + stream->at_, n);
        stream->at_ += n;
        *received = static_cast<uint32_t>(n);
        return QELM_S7_TLS_OK;
    }
    // Every write succeeds and is discarded, so the request always goes out whole.
    static uint8_t write(void*, const uint8_t*, uint32_t, uint32_t) { return QELM_S7_TLS_OK; }

    static constexpr qelm_s7_session_io kIo = {read, write};
    Piece piece_;
    // pending_ is the piece being handed out, at_ is how far into it the reads have got, and
    // reads_ counts reads and is what piece_ receives.
    std::vector<uint8_t> pending_;
    size_t at_ = 0;
    size_t reads_ = 0;
};

// One frame of size bytes of fill. Unlike dataFrames, the version and fill are chosen per call.
std::vector<uint8_t> dataFrame(uint8_t version, size_t size, uint8_t fill) {
    std::vector<uint8_t> frame{0x72, version, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    frame.resize(4 + size, fill);
    return frame;
}

struct EndlessStreamCase {
    const char* name;
    EndlessStream::Piece piece;
    bool skipsOnInTheNextCall;  // a refused message is still being read to its end
};

class EndlessStreamTest : public ::testing::TestWithParam<EndlessStreamCase> {};

// The test clock starts when it is constructed. elapsed must land on the 1000 ms deadline or at
// most one read past it, because each read costs 1 ms. lost must stay OK, since running out of
// time leaves the connection usable, and refused shows whether a message is still being skipped
// when the call ends.
TEST_P(EndlessStreamTest, EndsInTimeOutAtTheDeadlineWithTheConnectionSound) {
    constexpr uint32_t kTimeoutMs = 1000;
    qelm_test::TestClock clock;
    EndlessStream stream(GetParam().piece);
    qelm_s7_session* session = stream.newSession();
    ASSERT_NE(session, nullptr);
    const std::vector<uint8_t> body = hex("34");
    const qelm_s7_request request{body.data(), 1, kGet, 2};
    qelm_s7_message reply{};
    EXPECT_EQ(qelm_s7_session_exchange(session, &request, &reply, kTimeoutMs), QELM_S7_TIMEOUT);
    EXPECT_GE(clock.elapsed(), kTimeoutMs);
    EXPECT_LE(clock.elapsed(), kTimeoutMs + 1) << "the call went on past its time-out";
    EXPECT_EQ(session->lost, QELM_S7_OK);
    EXPECT_EQ(session->refused, GetParam().skipsOnInTheNextCall ? QELM_S7_PROTOCOL_ERROR : QELM_S7_OK);
    qelm_s7_session_free(session);
}

// In about 1001 reads at most about 1,979,978 bytes of 1978-byte frames arrive, far under 16 MiB.
// So the over-size stream is never refused before time runs out, and only the last case ends with
// a message half-skipped.
INSTANTIATE_TEST_SUITE_P(
    Streams, EndlessStreamTest,
    ::testing::Values(
        // A one-byte notification in version 2 ended by a version 1 end frame:
        // refused at its end frame, then dropped as none of this request's business.
        EndlessStreamCase{"MessagesRefusedAtTheirEndFrame", [](size_t) { return hex("72 02 00 01 33 72 01 00 00"); },
                          false},
        // Full frames that never end, long before 16 MiB is reached.
        EndlessStreamCase{"AnOverSizeMessage",
                          [](size_t read) { return dataFrame(2, 1978, read == 0 ? 0x32 : 0x11); }, false},
        EndlessStreamCase{"Notifications", [](size_t) { return framed(hex("33 10 00 00 6A 04")); }, false},
        // A version 2 frame, then version 3 frames for ever: refused at the second.
        EndlessStreamCase{"ARefusedMessageWithoutEnd",
                          [](size_t read) { return dataFrame(read == 0 ? 2 : 3, 0x40, 0x5A); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// After the allocation failure, the rest of the 3000-byte message is skipped and nothing of it is
// kept. The next receive yields the small message behind it, and once reply and session are freed,
// no block the probe saw is still live.
TEST(SessionNoMemory, AMessageThatFindsNoMemoryGivesTwoAndTheNextIsReceived) {
    qelm_test::AllocProbe probe;
    ScriptedPeer peer;
    qelm_s7_session* session = peer.newSession();
    ASSERT_NE(session, nullptr);
    probe.failAt(2);  // the first frame's buffer, then its growth for the second frame
    peer.feed(joined(framed(std::vector<uint8_t>(3000, 0x11)), framed(hex("32 AA"))));
    qelm_s7_message reply{};
    EXPECT_EQ(qelm_s7_session_receive(session, &reply, 1000), QELM_S7_NO_MEMORY);
    EXPECT_EQ(session->message_data, nullptr);
    ASSERT_EQ(qelm_s7_session_receive(session, &reply, 1000), QELM_S7_OK);
    EXPECT_EQ(std::vector<uint8_t>(reply.data, reply.data + reply.length), hex("32 AA"));
    qelm_s7_message_free(&reply);
    qelm_s7_session_free(session);
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

// A response over the limit fails its own request; the next request's
// response behind it is found, and so is every later one.
TEST_F(SessionTest, AResponseOverTheLimitFailsItsRequestOnlyAndTheNextGetsItsOwn) {
    // The body alone is the full limit, so with the response header added the message is over it.
    std::vector<uint8_t> huge = response(kGet, 1, std::vector<uint8_t>(QELM_S7_MESSAGE_MAX_BYTES, 0x00));
    peer.feed(joined(framed(huge), framed(response(kGet, 2, hex("34 02")))));
    huge = {};
    // Sequence 1 matches this request, so the over-limit answer fails it instead of being dropped
    // as late.
    EXPECT_EQ(exchange(hex("34")), QELM_S7_PROTOCOL_ERROR);
    EXPECT_EQ(session->message_data, nullptr);
    // The second request, sequence 2, finds its own answer behind the skipped one.
    ASSERT_EQ(exchange(hex("34")), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), response(kGet, 2, hex("34 02")));
    peer.feed(framed(response(kGet, 3, hex("34 03"))));
    ASSERT_EQ(exchange(hex("34")), QELM_S7_OK);
    EXPECT_EQ(replySequence(), 3);
}

// Numbered for a request that timed out, it is dropped like any late answer,
// without failing the request that finds it.
TEST_F(SessionTest, ALateResponseOverTheLimitIsDroppedLikeAnyLateAnswer) {
    // Request 1 times out. Its over-limit answer then arrives numbered 1 and is dropped during
    // request 2, which still gets its own answer.
    EXPECT_EQ(exchange(hex("34")), QELM_S7_TIMEOUT);
    peer.feed(framed(response(kGet, 1, std::vector<uint8_t>(QELM_S7_MESSAGE_MAX_BYTES, 0x00))));
    peer.feed(framed(response(kGet, 2, hex("34 02"))));
    ASSERT_EQ(exchange(hex("34")), QELM_S7_OK);
    EXPECT_EQ(replySequence(), 2);
}

// 16384 one-byte frames, and 8482 frames holding 16,775,418 + 1798 = 16,777,216 bytes, sit exactly
// on the frame-count and size limits, and both pass.
TEST_F(SessionTest, LimitsThemselvesAreAccepted) {
    auto frames = dataFrames(16384, 1);
    frames.insert(frames.end(), {0x72, 2, 0, 0});
    peer.feed(frames);
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(reply.length, 16384u);

    auto big = dataFrames(8481, 1978);
    auto rest = dataFrames(1, 1798);
    big.insert(big.end(), rest.begin(), rest.end());
    big.insert(big.end(), {0x72, 2, 0, 0});
    peer.feed(big);
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_EQ(reply.length, 16777216u);
}

// Each case feeds a frame that announces two bytes but holds one, then the given failure code. The
// half message must be dropped and the failure must stick to the session. Code 4 is translated
// like an invalid argument.
TEST(SessionFailedRead, TranslatesDropsThePartialMessageAndLosesTheStream) {
    const struct {
        uint8_t code;
        qelm_s7_status status;
        qelm_s7_status later;
    } cases[] = {{QELM_S7_TLS_PEER_CLOSED, QELM_S7_NOT_CONNECTED, QELM_S7_NOT_CONNECTED},
                 {QELM_S7_TLS_FAILURE, QELM_S7_TLS_FAILED, QELM_S7_TLS_FAILED},
                 {QELM_S7_TLS_INVALID_ARGUMENT, QELM_S7_TRANSPORT_FAILED, QELM_S7_TRANSPORT_FAILED},
                 {4, QELM_S7_TRANSPORT_FAILED, QELM_S7_TRANSPORT_FAILED}};
    for (const auto& c : cases) {
        ScriptedPeer peer;
        qelm_s7_session* session = peer.newSession();
        ASSERT_NE(session, nullptr);
        peer.feed(hex("72 02 00 02 32"));
        peer.feedCode(c.code);
        qelm_s7_message reply{};
        EXPECT_EQ(qelm_s7_session_receive(session, &reply, 1000), c.status) << int{c.code};
        EXPECT_EQ(session->frame_fill, 0u);
        EXPECT_EQ(session->message_data, nullptr);
        peer.feed(framed(hex("32 AA")));
        EXPECT_EQ(qelm_s7_session_receive(session, &reply, 1000), c.later) << int{c.code};
        EXPECT_EQ(peer.pending(), 1u) << "nothing more is read";
        qelm_s7_session_free(session);
    }
}

// A send that fails ends the connection as a failed read does: the request
// that found it and every later one give its status, with nothing more
// written or read. So does a send that ran out of time: the rest of its
// request can never follow, and no other request may take its place.
TEST(SessionFailedWrite, TranslatesAndAFailureLosesTheStream) {
    const struct {
        uint8_t code;
        qelm_s7_status status;
        qelm_s7_status later;
    } cases[] = {{QELM_S7_TLS_TIMEOUT, QELM_S7_TIMEOUT, QELM_S7_TIMEOUT},
                 {QELM_S7_TLS_PEER_CLOSED, QELM_S7_NOT_CONNECTED, QELM_S7_NOT_CONNECTED},
                 {QELM_S7_TLS_FAILURE, QELM_S7_TLS_FAILED, QELM_S7_TLS_FAILED},
                 {4, QELM_S7_TRANSPORT_FAILED, QELM_S7_TRANSPORT_FAILED}};
    const std::vector<uint8_t> body = hex("34");
    const qelm_s7_request request{body.data(), 1, kGet, 2};
    for (const auto& c : cases) {
        ScriptedPeer peer;
        qelm_s7_session* session = peer.newSession();
        ASSERT_NE(session, nullptr);
        // Every write now fails with the case's code.
        peer.failWrites(c.code);
        qelm_s7_message reply{};
        EXPECT_EQ(qelm_s7_session_exchange(session, &request, &reply, 1000), c.status) << int{c.code};
        EXPECT_EQ(peer.reads(), 0u) << "nothing is awaited after a failed send";
        // Writes work again and an answer is fed, yet the session must use neither.
        peer.failWrites(QELM_S7_TLS_OK);
        peer.feed(framed(response(kGet, 2, hex("00"))));
        EXPECT_EQ(qelm_s7_session_exchange(session, &request, &reply, 1000), c.later) << int{c.code};
        EXPECT_EQ(qelm_s7_session_receive(session, &reply, 1000), c.later == QELM_S7_OK ? qelm_s7_status{QELM_S7_TIMEOUT} : c.later);
        if (c.later != QELM_S7_OK) {
            EXPECT_TRUE(peer.writes().empty()) << int{c.code};
            EXPECT_EQ(peer.reads(), 0u) << int{c.code};
        }
        qelm_s7_message_free(&reply);
        qelm_s7_session_free(session);
    }
}

// The 0x33 message is skipped, then the response numbered 1 matches the first request. The reply
// comes with the request's version 2.
TEST_F(SessionTest, ExchangeAcceptsItsResponseAndSkipsANotificationBeforeIt) {
    peer.feed(framed(hex("33 00 00 04 00 00 00 00 01 00")));
    peer.feed(framed(response(kGet, 1, hex("34 00"))));
    ASSERT_EQ(exchange(hex("34")), QELM_S7_OK);
    EXPECT_EQ(replyBytes(), response(kGet, 1, hex("34 00")));
    EXPECT_EQ(reply.protocol_version, 2);
}

// A response built with 0x02 as its last argument is still taken as this request's answer.
TEST_F(SessionTest, SecondOpcodeForResponsesIsAccepted) {
    peer.feed(framed(response(kGet, 1, hex("34"), 0x02)));
    EXPECT_EQ(exchange(hex("34")), QELM_S7_OK);
}

// A message framed with version 0xFE ends the exchange with system-event status. The answer
// numbered 1 then arrives late and must be dropped, so the next exchange returns sequence 2.
TEST_F(SessionTest, SystemEventGivesEightAndTheResponseBehindItDoesNotLeakIntoTheNextExchange) {
    peer.feed(framed(hex("32 00 00 00 00 00 00 00 01"), 0xFE));
    EXPECT_EQ(exchange(hex("34")), QELM_S7_SYSTEM_EVENT);
    peer.feed(framed(response(kGet, 1, hex("34 01"))));
    peer.feed(framed(response(kGet, 2, hex("34 02"))));
    ASSERT_EQ(exchange(hex("34")), QELM_S7_OK);
    EXPECT_EQ(replySequence(), 2);
}

// Sequences go 1, 2, 3, and each exchange takes only the answer carrying its own number, dropping
// older ones on the way.
TEST_F(SessionTest, LateAnswerToATimedOutRequestIsDroppedAndEveryLaterExchangeGetsItsOwn) {
    EXPECT_EQ(exchange(hex("34")), QELM_S7_TIMEOUT);  // request 1: the PLC is slow
    peer.feed(framed(response(kGet, 1, hex("34 01"))));
    peer.feed(framed(response(kGet, 2, hex("34 02"))));
    ASSERT_EQ(exchange(hex("34")), QELM_S7_OK);
    EXPECT_EQ(replySequence(), 2);
    peer.feed(framed(response(kGet, 3, hex("34 03"))));
    ASSERT_EQ(exchange(hex("34")), QELM_S7_OK);
    EXPECT_EQ(replySequence(), 3);
}

// With only the late answer in the stream, the second exchange drops it and then waits out its
// time.
TEST_F(SessionTest, LateAnswerAloneEndsInTimeout) {
    EXPECT_EQ(exchange(hex("34")), QELM_S7_TIMEOUT);
    peer.feed(framed(response(kGet, 1, hex("34 01"))));
    EXPECT_EQ(exchange(hex("34")), QELM_S7_TIMEOUT);
    // The late answer is gone; only its buffer stays, for the next message.
    EXPECT_EQ(session->message_length, 0u);
    EXPECT_EQ(session->fragment_count, 0u);
}

// Small replies point into the session's kept buffer, so the second receive allocates nothing and
// reuses the first address. Once a 2 MiB message has grown the buffer past
// QELM_S7_MESSAGE_KEEP_BYTES, the next receive gives that buffer up for a small one.
TEST_F(SessionTest, TheMessageBufferServesMessageAfterMessageUntilALargeOneGrewIt) {
    peer.feed(framed(hex("32 01")));
    ASSERT_EQ(receive(), QELM_S7_OK);
    const uint8_t* first = reply.data;
    {
        qelm_test::AllocProbe probe;
        peer.feed(framed(hex("32 02 03")));
        ASSERT_EQ(receive(), QELM_S7_OK);
        EXPECT_EQ(probe.allocations(), 0u) << "a kept buffer needs no allocation";
    }
    EXPECT_EQ(reply.data, first);
    EXPECT_EQ(replyBytes(), hex("32 02 03"));

    std::vector<uint8_t> large(2 * 1024 * 1024, 0x44);
    large[0] = 0x32;
    peer.feed(framed(large));
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_GT(session->message_capacity, QELM_S7_MESSAGE_KEEP_BYTES);
    peer.feed(framed(hex("32 04")));
    ASSERT_EQ(receive(), QELM_S7_OK);
    EXPECT_LE(session->message_capacity, QELM_S7_MESSAGE_KEEP_BYTES) << "the large buffer was released";
    EXPECT_EQ(replyBytes(), hex("32 04"));
}

// release_message frees a buffer above the keep size outright and nulls reply.data. A small
// buffer's capacity is left as it was.
TEST_F(SessionTest, ALargeMessageGivesItsBufferBackWhenReleased) {
    std::vector<uint8_t> large(2 * 1024 * 1024, 0x44);
    large[0] = 0x32;
    peer.feed(framed(large));
    ASSERT_EQ(receive(), QELM_S7_OK);
    qelm_s7_session_release_message(session, &reply);
    EXPECT_EQ(session->message_capacity, 0u) << "nothing of a large reply outlives its decoding";
    EXPECT_EQ(reply.data, nullptr);

    peer.feed(framed(hex("32 01")));
    ASSERT_EQ(receive(), QELM_S7_OK);
    const uint32_t small = session->message_capacity;
    qelm_s7_session_release_message(session, &reply);
    EXPECT_EQ(session->message_capacity, small) << "a small buffer is kept for the next message";
}

// Four answers, each wrong in one way: a different function code, version 3 against the request's
// 2, the request opcode 0x31 where a response opcode belongs, and a header cut to four bytes. Each
// carries the sequence of the exchange that meets it, fails only that exchange, and leaves reply
// empty.
TEST_F(SessionTest, MismatchedResponsesGiveProtocolError) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"function code", framed(response(QELM_S7_FN_EXPLORE, 1, hex("34")))},
        {"protocol version", framed(response(kGet, 2, hex("34")), 3)},
        {"request opcode", framed(response(kGet, 3, hex("34"), 0x31))},
        {"short header", framed(hex("32 00 00 05"))},
    };
    for (const auto& c : cases) {
        peer.feed(c.bytes);
        EXPECT_EQ(exchange(hex("34")), QELM_S7_PROTOCOL_ERROR) << c.name;
        EXPECT_EQ(reply.data, nullptr) << c.name;
    }
}

// The mismatched first answer is consumed on its own. The matching answer behind it in the same
// read stays for the next exchange.
TEST_F(SessionTest, BytesBehindAMismatchedResponseStay) {
    auto bytes = framed(response(QELM_S7_FN_EXPLORE, 1, hex("34")));
    auto next = framed(response(kGet, 2, hex("34")));
    bytes.insert(bytes.end(), next.begin(), next.end());
    peer.feed(bytes);
    EXPECT_EQ(exchange(hex("34")), QELM_S7_PROTOCOL_ERROR);
    EXPECT_EQ(exchange(hex("34")), QELM_S7_OK);
}

// No refused call sends anything or uses up a sequence number.
TEST_F(SessionTest, RefusesNullArgumentsAndAnEmptyBody) {
    const uint8_t byte = 0x34;
    const qelm_s7_request request{&byte, 1, kGet, 2};
    const qelm_s7_request empty{&byte, 0, kGet, 2};
    const qelm_s7_request noBody{nullptr, 1, kGet, 2};
    EXPECT_EQ(qelm_s7_session_exchange(nullptr, &request, &reply, 10), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_session_exchange(session, nullptr, &reply, 10), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_session_exchange(session, &request, nullptr, 10), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_session_exchange(session, &empty, &reply, 10), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_session_exchange(session, &noBody, &reply, 10), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_session_receive(nullptr, &reply, 10), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_session_receive(session, nullptr, 10), QELM_S7_INVALID_ARGUMENT);
    EXPECT_TRUE(peer.writes().empty());
    EXPECT_EQ(session->sequence_number, 0);
}

// Codes in the first list advance counter A, and the others listed, 0 and 0xFFFF included, advance
// counter B. Each counter counts from 1 on its own. B wraps from 0xFFFFFFFF to 0 and then 1, and a
// null session gives 0.
TEST(SessionIntegrity, CountersAdvanceByFunctionCodeAndWrap) {
    ScriptedPeer peer;
    qelm_s7_session* session = peer.newSession();
    ASSERT_NE(session, nullptr);
    const uint16_t counterA[] = {0x04CA, 0x04D4, 0x04F2, 0x0542, 0x057C};
    const uint16_t counterB[] = {0x04BB, 0x054C, 0x0586, 0x05B3, 0x0000, 0xFFFF};
    uint32_t expected = 0;
    for (uint16_t code : counterA) EXPECT_EQ(qelm_s7_session_next_integrity_id(session, code), ++expected) << code;
    EXPECT_EQ(session->integrity_counter_b, 0u);
    expected = 0;
    for (uint16_t code : counterB) EXPECT_EQ(qelm_s7_session_next_integrity_id(session, code), ++expected) << code;
    EXPECT_EQ(session->integrity_counter_a, 5u);
    session->integrity_counter_b = 0xFFFFFFFF;
    EXPECT_EQ(qelm_s7_session_next_integrity_id(session, 0x054C), 0u);
    EXPECT_EQ(qelm_s7_session_next_integrity_id(session, 0x054C), 1u);
    EXPECT_EQ(qelm_s7_session_next_integrity_id(nullptr, 0x054C), 0u);
    qelm_s7_session_free(session);
}

// A fresh session has id 288 and zeroed counters, and free accepts null. new_with_io refuses a
// null io, and also one whose functions are both null.
TEST(SessionRecord, NewSessionIsZeroedWithSessionId288) {
    ScriptedPeer peer;
    qelm_s7_session* session = peer.newSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->session_id, 288u);
    EXPECT_EQ(session->sequence_number, 0);
    EXPECT_EQ(session->integrity_counter_a, 0u);
    EXPECT_EQ(session->integrity_counter_b, 0u);
    EXPECT_EQ(session->frame_fill, 0u);
    qelm_s7_session_free(session);
    qelm_s7_session_free(nullptr);
    const qelm_s7_session_io incomplete{nullptr, nullptr};
    EXPECT_EQ(qelm_s7_session_new_with_io(&incomplete, nullptr), nullptr);
    EXPECT_EQ(qelm_s7_session_new_with_io(nullptr, nullptr), nullptr);
}

}  // namespace
