/*
 * Checks session setup against a recorded client and PLC exchange. The server-session object the
 * client builds must encode with the captured headers and attribute bytes, and building it must
 * leak nothing whichever allocation fails. A CreateObject reply whose session id is 0 must end
 * setup with a protocol error before any request is addressed to that id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "capture_frames.h"
#include "hex.h"
#include "scripted_peer.h"
#include "session/setup.h"

namespace {

// Sizes the buffer with encoded_size first, so encode must fill exactly that many bytes and return
// 0. The hex comes back in the lower-case form the expected strings use.
std::string encodeHex(const qelm_s7_object* object) {
    std::vector<uint8_t> bytes(qelm_s7_object_encoded_size(object));
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    EXPECT_EQ(qelm_s7_object_encode(&buf, object), 0);
    return qelm_test::toHex(bytes);
}

// A real client's server-session object (capture frame 6) carries attribute
// 300 as the RID 01 C9 C3 80, big-endian like every RID.
TEST(SessionSetup, ServerSessionObjectCarriesTheClientRidOfTheCapture) {
    qelm_s7_object* object = qelm_s7_server_session_object_new();
    ASSERT_NE(object, nullptr);
    const std::string bytes = encodeHex(object);
    // rfind from position 0 can only match at the start, so the encoding must begin with this
    // object header.
    EXPECT_EQ(bytes.rfind("a1 00 00 00 d3 82 1f 00 00", 0), 0u) << bytes;
    EXPECT_NE(bytes.find("a3 82 2c 00 12 01 c9 c3 80"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("a1 00 00 00 d3 81 7f 00 00"), std::string::npos) << "the subscription child: " << bytes;
    qelm_s7_object_free(object);
}

TEST(SessionSetup, ServerSessionObjectOutOfMemoryLeaksNothing) {
    qelm_s7_object* object = nullptr;
    // The first callback builds the object and reports whether it came back. The second frees it
    // and clears the pointer, so each round of the sweep starts empty.
    qelm_test::sweepAllocationFailures([&](qelm_test::AllocProbe&) { return (object = qelm_s7_server_session_object_new()) != nullptr; },
                                       [&] {
                                           qelm_s7_object_free(object);
                                           object = nullptr;
                                       });
}

// The PLC's CreateObject reply of the capture (frame 8) with its first object
// id, the session id every later request would carry, replaced by id 0.
TEST(SessionSetup, ACreateObjectReplyWithSessionIdZeroIsAProtocolError) {
    const std::vector<uint8_t> frame = qelm_test::captureFrames(qelm_test::kFrame8);
    // Drops the 4-byte frame header in front and the 4-byte end frame behind, leaving the bare
    // message.
    std::vector<uint8_t> message(frame.begin() + 4, frame.end() - 4);
    const std::vector<uint8_t> ids = qelm_test::hex("02 87 60 87 0d");
    const auto at = std::search(message.begin(), message.end(), ids.begin(), ids.end());
    ASSERT_NE(at, message.end());
    *(at + 1) = 0x00;
    message.erase(at + 2);

    qelm_test::ScriptedPeer peer;
    peer.feed(qelm_test::framed(message, 1));
    qelm_s7_session* session = peer.newSession();
    ASSERT_NE(session, nullptr);
    char info[64] = "old";
    EXPECT_EQ(qelm_s7_session_setup(session, 1000, info, sizeof info), QELM_S7_PROTOCOL_ERROR);
    EXPECT_EQ(qelm_test::sentMessages(peer.sentBytes()).size(), 1u) << "nothing is addressed to object 0";
    qelm_s7_session_free(session);
}

}  // namespace
