/*
 * Exercises three object-level requests, CreateObject, GetVarSubStreamed and Explore, both as full
 * calls against a scripted peer and through their standalone encoders and reply decoders. Fixture
 * tests run a call on a session created from the peer, then check the bytes written and the
 * decoded response. They also read the session's two integrity counters to see which request drew
 * an id. Parameterised suites feed hand-written reply bodies to each decoder, with one shared case
 * struct giving the expected status, count and presence flag. The fixture's teardown frees every
 * response and the session, whether or not a test filled them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_frames.h"
#include "codec/value_codec.h"
#include "hex.h"
#include "requests/object_requests.h"
#include "requests/variables.h"
#include "scripted_peer.h"

using qelm_test::captureFrames;
using qelm_test::framed;
using qelm_test::hex;
using qelm_test::response;
using qelm_test::ScriptedPeer;
using qelm_test::toHex;

namespace {

// Hex shared by the expected GetVarSubStreamed body below, spliced between the address bytes and
// the closing bytes.
const char* kTrailer = "00 00 04 E8 89 69 00 12 00 00 00 00 89 6A 00 13 00 89 6B 00 04 00 00";

// Copies an encoder-allocated body into a vector and releases the original with qelm_s7_free, so
// tests compare vectors and leak nothing.
std::vector<uint8_t> bodyOf(uint8_t* body, uint32_t length) {
    std::vector<uint8_t> bytes(body, body + length);
    qelm_s7_free(body);
    return bytes;
}

// The object a real client created (capture frame 6), decoded from its bytes.
qelm_s7_object* frame6Object() {
    auto frame = captureFrames(qelm_test::kFrame6);
    // 4 + 13 + 12 = 29 bytes into capture frame 6 is where the object is decoded from; the cursor
    // runs to the frame's end, so any bytes after the object stay unread.
    const size_t objectAt = 4 + 13 + 12;
    qelm_s7_buf cursor{frame.data() + objectAt, frame.data() + frame.size()};
    qelm_s7_object* object = nullptr;
    // Returns null when decoding fails, which each caller catches with ASSERT_NE before using the
    // object.
    return qelm_s7_object_decode(&cursor, &object) == QELM_S7_WIRE_OK ? object : nullptr;
}

// Each test gets a fresh ScriptedPeer and a session on it; feed() queues reply frames and writes()
// records what the session sent.
class ObjectRequestsTest : public ::testing::Test {
protected:
    void SetUp() override { session = peer.newSession(); }
    // The three responses start zeroed, so a test that never fills one still hands it to its free
    // function; the session is freed last.
    void TearDown() override {
        qelm_s7_create_object_response_free(&created);
        qelm_s7_get_var_substreamed_response_free(&read);
        qelm_s7_explore_response_free(&explored);
        qelm_s7_session_free(session);
    }

    ScriptedPeer peer;
    qelm_s7_session* session = nullptr;
    qelm_s7_create_object_response created{};
    qelm_s7_get_var_substreamed_response read{};
    qelm_s7_explore_response explored{};
};

// ---- CreateObject ----

TEST_F(ObjectRequestsTest, CaptureFrame6IsSentByteForByteAndFrame8Decodes) {
    qelm_s7_object* object = frame6Object();
    ASSERT_NE(object, nullptr);
    qelm_s7_value* zero = qelm_s7_value_new_udint(0);
    // The last request field becomes the body's first byte, as the 0x37 case below shows.
    const qelm_s7_create_object_request request{285, zero, object, 0};
    peer.feed(captureFrames(qelm_test::kFrame8));
    ASSERT_EQ(qelm_s7_create_object(session, &request, 1, false, 1000, &created), QELM_S7_OK);
    ASSERT_EQ(peer.writes().size(), 1u);
    // The request must come out as exactly capture frame 6, byte for byte.
    EXPECT_EQ(toHex(peer.writes()[0]), toHex(captureFrames(qelm_test::kFrame6)));
    EXPECT_EQ(created.transport_flags, 0x36);
    ASSERT_EQ(created.object_id_count, 2u);
    // In the reply these ids are the VLQs 87 60 (7*128+96 = 992) and 87 0D (7*128+13 = 909).
    EXPECT_EQ(created.object_ids[0], 992u);
    EXPECT_EQ(created.object_ids[1], 909u);
    ASSERT_NE(created.object, nullptr);
    EXPECT_EQ(created.object->relation_id, 0x120u);
    EXPECT_EQ(created.object->class_id, 287u);
    qelm_s7_value* version = nullptr;
    EXPECT_EQ(qelm_s7_object_get_attribute(created.object, 306, &version), QELM_S7_WIRE_OK);
    EXPECT_TRUE(qelm_s7_value_is_struct(version));
    // This call draws no id from counter A, which stays at 0.
    EXPECT_EQ(session->integrity_counter_a, 0u);
    qelm_s7_value_free(zero);
    qelm_s7_object_free(object);
}

TEST_F(ObjectRequestsTest, CreateObjectBodyLengthFollowsItsFormula) {
    qelm_s7_object* object = frame6Object();
    ASSERT_NE(object, nullptr);
    qelm_s7_value* value = qelm_s7_value_new_udint(300);
    const qelm_s7_create_object_request request{285, value, object, 0x37};
    // The fixed part of the body is 13 bytes; the value and the object add their own encoded
    // sizes, and integrity adds the id's VLQ bytes.
    const uint32_t parts = qelm_s7_value_encoded_size(value) + qelm_s7_object_encoded_size(object);
    for (bool integrity : {false, true}) {
        session->integrity_counter_a = 199;  // the id 200 takes two VLQ bytes
        uint8_t* body = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(qelm_s7_create_object_encode(session, &request, integrity, &body, &length), QELM_S7_OK);
        // With integrity the id 200 adds exactly two bytes, so the length is parts + 15 instead of
        // parts + 13.
        EXPECT_EQ(length, parts + 13 + (integrity ? 2u : 0u));
        const auto bytes = bodyOf(body, length);
        EXPECT_EQ(bytes[0], 0x37);
        // Bytes 1 to 11 hold 285 as the big-endian 00 00 01 1D and the udint 300 as 00 04 followed
        // by its VLQ 82 2C (2*128+44).
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 12), hex("00 00 01 1D 00 04 82 2C 00 00 00"));
        if (integrity) {
            // 200 = 1*128 + 72 gives 81 48, the high bit of the first byte marking a continuation.
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 15), hex("81 48"));
        }
        // The counter advances from 199 to 200 only in the run whose body carries an integrity id.
        EXPECT_EQ(session->integrity_counter_a, integrity ? 200u : 199u);
        // Both variants end in the same four zero bytes.
        EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), hex("00 00 00 00"));
    }
    qelm_s7_value_free(value);
    qelm_s7_object_free(object);
}

// One row of a reply-decoder table: the hex body, the status the decoder must return, and the
// expected count and presence flag.
struct ReplyCase {
    const char* name;
    std::string body;
    qelm_s7_status status;
    uint32_t count;  // ids or objects
    // GetVarSubStreamed rows read this flag as "a value was decoded"; Explore rows do not check
    // it.
    bool object;
};

class CreateObjectReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CreateObjectReplyTest, Decodes) {
    auto bytes = hex(GetParam().body);
    qelm_s7_buf cursor{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_create_object_response r{};
    EXPECT_EQ(qelm_s7_create_object_decode_response(&cursor, &r), GetParam().status);
    EXPECT_EQ(r.object_id_count, GetParam().count);
    EXPECT_EQ(r.object != nullptr, GetParam().object);
    // A failed decode must leave no id array behind, on top of the count the row expects.
    if (GetParam().status != QELM_S7_OK) {
        EXPECT_EQ(r.object_ids, nullptr);
    }
    qelm_s7_create_object_response_free(&r);
}

// Bodies start with 36 and a 00 byte, then the id count, the VLQ ids, and either an object (A1 …
// A2) or 00; 90 80 80 80 00 is 16*2^28 = 2^32 and is refused, while 8F FF FF FF 7F, 2^32 - 1,
// still decodes.
INSTANTIATE_TEST_SUITE_P(
    Replies, CreateObjectReplyTest,
    ::testing::Values(ReplyCase{"TwoIdsAndAnObject", "36 00 02 87 60 87 0D A1 00 00 01 20 82 1F 00 00 A2", 0, 2, true},
                      ReplyCase{"NoObjectAfterTheIds", "36 00 02 87 60 87 0D 00", 0, 2, false},
                      ReplyCase{"EndsRightAfterTheIds", "36 00 02 87 60 87 0D", 5, 0, false},
                      ReplyCase{"NoIds", "36 00 00 00", 0, 0, false},
                      ReplyCase{"IdBeyond32Bits", "36 00 01 90 80 80 80 00 00", 10, 0, false},
                      ReplyCase{"LargestId", "36 00 01 8F FF FF FF 7F 00", 0, 1, false},
                      ReplyCase{"IdMissing", "36 00 02 87 60", 10, 0, false},
                      ReplyCase{"IdCountMissing", "36 00", 10, 0, false},
                      ReplyCase{"ReturnValueMissing", "36", 5, 0, false},
                      ReplyCase{"MalformedObject", "36 00 01 07 A1 00 00 01 20 82 1F 00 00 FF", 5, 0, false},
                      ReplyCase{"ObjectCutShort", "36 00 01 07 A1 00 00", 5, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each malformed call must return QELM_S7_INVALID_ARGUMENT: a null response pointer, session,
// request, value or object is refused.
TEST_F(ObjectRequestsTest, CreateObjectRefusesBadArgumentsBeforeSending) {
    qelm_s7_object* object = qelm_s7_object_new(211, 287, 0);
    qelm_s7_value* value = qelm_s7_value_new_udint(0);
    const qelm_s7_create_object_request good{285, value, object, 0};
    const qelm_s7_create_object_request noValue{285, nullptr, object, 0};
    const qelm_s7_create_object_request noObject{285, value, nullptr, 0};
    EXPECT_EQ(qelm_s7_create_object(session, &good, 1, false, 10, nullptr), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_create_object(nullptr, &good, 1, false, 10, &created), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_create_object(session, nullptr, 1, false, 10, &created), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_create_object(session, &noValue, 1, false, 10, &created), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_create_object(session, &noObject, 1, false, 10, &created), QELM_S7_INVALID_ARGUMENT);
    // None of the five refusals reached the peer.
    EXPECT_TRUE(peer.writes().empty());
    qelm_s7_value_free(value);
    qelm_s7_object_free(object);
}

// ---- GetVarSubStreamed ----

TEST_F(ObjectRequestsTest, GetVarSubStreamedRequestWithoutIntegrity) {
    // 288 is 0x120 and 1842 is 14*128 + 50, which the expected body shows as 00 00 01 20 and the
    // VLQ 8E 32.
    const qelm_s7_attribute_address address{288, 1842};
    uint8_t* body = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qelm_s7_get_var_substreamed_encode(session, &address, false, &body, &length), QELM_S7_OK);
    EXPECT_EQ(toHex(bodyOf(body, length)),
              toHex(hex(std::string("34 00 00 01 20 20 04 01 8E 32") + kTrailer + "00 01 00 00 00 00")));
}

TEST_F(ObjectRequestsTest, GetVarSubStreamedCycleReadsTheValueWithTheFirstIdOfCounterB) {
    const qelm_s7_attribute_address address{0x3E0, 1842};
    // The reply carries the udint 00 04 03 and a trailing integrity id 01, the byte whose absence
    // the NoIntegrityId row below refuses.
    peer.feed(framed(response(QELM_S7_FN_GET_VAR_SUBSTREAMED, 1, hex("34 00 00 00 04 03 01"))));
    ASSERT_EQ(qelm_s7_get_var_substreamed(session, &address, 2, true, 1000, &read), QELM_S7_OK);
    const auto sent = qelm_test::sentMessages(peer.sentBytes());
    ASSERT_EQ(sent.size(), 1u);
    // Compared with the body without integrity, the tail gains 01, the first id drawn from counter
    // B, before the closing zeros.
    EXPECT_EQ(toHex(std::vector<uint8_t>(sent[0].end() - 7, sent[0].end())), "00 01 01 00 00 00 00");
    uint32_t level = 0;
    EXPECT_EQ(qelm_s7_value_get_udint(read.value, &level), QELM_S7_OK);
    EXPECT_EQ(level, 3u);
    EXPECT_EQ(read.integrity_id, 1u);
    EXPECT_EQ(session->integrity_counter_b, 1u);
}

TEST_F(ObjectRequestsTest, FirstGetMultiVariablesAfterSetUpCarriesTheIdAfterTheGetVarSubStreamed) {
    const qelm_s7_attribute_address address{0x3E0, 1842};
    peer.feed(framed(response(QELM_S7_FN_GET_VAR_SUBSTREAMED, 1, hex("34 00 00 00 04 03 01"))));
    ASSERT_EQ(qelm_s7_get_var_substreamed(session, &address, 2, true, 1000, &read), QELM_S7_OK);
    qelm_s7_item_address limit{201, 1037, nullptr, 0};
    const qelm_s7_item_address* items[] = {&limit};
    const qelm_s7_address_list list{items, 1};
    uint8_t* body = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qelm_s7_get_multi_variables_encode(session, &list, true, &body, &length), QELM_S7_OK);
    const auto bytes = bodyOf(body, length);
    // GetVarSubStreamed with integrity took id 1, so this GetMultiVariables with integrity carries
    // 02 while counter A stays at 0.
    EXPECT_EQ(toHex(std::vector<uint8_t>(bytes.end() - 5, bytes.end())), "02 00 00 00 00");
    EXPECT_EQ(session->integrity_counter_a, 0u);
}

class GetVarSubStreamedReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// The count field goes unchecked here; only the status and whether a value came back matter.
TEST_P(GetVarSubStreamedReplyTest, Decodes) {
    auto bytes = hex(GetParam().body);
    qelm_s7_buf cursor{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_get_var_substreamed_response r{};
    EXPECT_EQ(qelm_s7_get_var_substreamed_decode_response(&cursor, &r), GetParam().status);
    EXPECT_EQ(r.value != nullptr, GetParam().object);
    qelm_s7_get_var_substreamed_response_free(&r);
}

// UnknownType swaps the type byte 04 for 63 and is refused like the truncated bodies.
INSTANTIATE_TEST_SUITE_P(Replies, GetVarSubStreamedReplyTest,
                         ::testing::Values(ReplyCase{"Value", "34 00 00 00 04 03 01", 0, 0, true},
                                           ReplyCase{"NoIntegrityId", "34 00 00 00 04 03", 5, 0, false},
                                           ReplyCase{"UnknownType", "34 00 00 00 63 03 01", 5, 0, false},
                                           ReplyCase{"NoValue", "34 00 00", 5, 0, false},
                                           ReplyCase{"Empty", "", 5, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Explore ----

TEST_F(ObjectRequestsTest, ExploreRequestWithoutIntegrity) {
    // 537 is 0x219, sent as 00 00 02 19 right after the leading 34.
    const qelm_s7_explore_request request{537, 0, 1, 0, 0, nullptr, nullptr};
    uint8_t* body = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qelm_s7_explore_encode(session, &request, false, &body, &length), QELM_S7_OK);
    EXPECT_EQ(toHex(bodyOf(body, length)), toHex(hex("34 00 00 02 19 00 01 01 00 00 00 00 00 00 00 00")));
}

TEST_F(ObjectRequestsTest, ExploreRequestWithFilterAttributesAndIntegrity) {
    qelm_s7_value* filter = qelm_s7_value_new_udint(5);
    const uint32_t attributes[] = {233, 2468};
    const qelm_s7_explore_request request{0x8A11000F, 300, 2, 1, 2, attributes, filter};
    uint8_t* body = nullptr;
    uint32_t length = 0;
    // 0x8A11000F goes out as 8A 11 00 0F, 300 as the VLQ 82 2C, the filter udint 5 as 00 04 05,
    // the attribute ids 233 and 2468 as 81 69 (128+105) and 93 24 (19*128+36), and the integrity
    // id 01 after them.
    ASSERT_EQ(qelm_s7_explore_encode(session, &request, true, &body, &length), QELM_S7_OK);
    // A recursive flag other than 1 is sent as 0.
    EXPECT_EQ(toHex(bodyOf(body, length)),
              toHex(hex("34 8A 11 00 0F 82 2C 00 01 01 01 00 04 05 00 02 81 69 93 24 01 00 00 00 00 00")));
    // Explore draws its integrity id from counter B, which moves from 0 to 1.
    EXPECT_EQ(session->integrity_counter_b, 1u);
    qelm_s7_value_free(filter);
}

TEST_F(ObjectRequestsTest, ExploreRefusesBadArgumentsBeforeSendingAndDrawsTheIdWhenTheFilterFails) {
    const qelm_s7_explore_request noIds{537, 0, 1, 0, 2, nullptr, nullptr};
    const qelm_s7_explore_request good{537, 0, 1, 0, 0, nullptr, nullptr};
    EXPECT_EQ(qelm_s7_explore(session, &good, 2, true, 10, nullptr), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_explore(session, nullptr, 2, true, 10, &explored), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_explore(nullptr, &good, 2, true, 10, &explored), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_explore(session, &noIds, 2, true, 10, &explored), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_get_var_substreamed(session, nullptr, 2, true, 10, &read), QELM_S7_INVALID_ARGUMENT);
    // None of the refusals above draws an id, so counter B is still 0.
    EXPECT_EQ(session->integrity_counter_b, 0u);

    qelm_s7_value* filter = qelm_s7_value_new_udint(5);
    qelm_s7_value_set_flags(filter, QELM_S7_FLAG_ARRAY);  // refused by the value encoder
    const qelm_s7_explore_request badFilter{537, 0, 1, 0, 0, nullptr, filter};
    // The id is drawn before the filter is encoded, so this failed call still moves counter B to 1
    // while writing nothing.
    EXPECT_EQ(qelm_s7_explore(session, &badFilter, 2, true, 10, &explored), QELM_S7_BAD_VALUE);
    EXPECT_EQ(session->integrity_counter_b, 1u);
    EXPECT_TRUE(peer.writes().empty());
    qelm_s7_value_free(filter);
}

// Repeats a ten-byte minimal object with relation id 0xD3 (211) and class id VLQ 82 1F, 2*128+31 =
// 287, the class every decoded object is checked for.
std::string objects(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "A1 00 00 00 D3 82 1F 00 00 A2 ";
    return out;
}

class ExploreReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ExploreReplyTest, Decodes) {
    auto bytes = hex(GetParam().body);
    qelm_s7_buf cursor{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_explore_response r{};
    EXPECT_EQ(qelm_s7_explore_decode_response(&cursor, &r), GetParam().status);
    EXPECT_EQ(r.object_count, GetParam().count);
    // On success the explore id taken from the head's 00 00 02 19 is 0x219; on failure no object
    // array may remain.
    if (GetParam().status == QELM_S7_OK) {
        EXPECT_EQ(r.explore_id, 0x219u);
        for (uint32_t i = 0; i < r.object_count; ++i) EXPECT_EQ(r.objects[i]->class_id, 287u);
    } else {
        EXPECT_EQ(r.objects, nullptr);
    }
    qelm_s7_explore_response_free(&r);
}

// Reply head shared by the Explore rows; on its own it forms the EndsAfterTheIntegrityId body,
// which must be refused.
const std::string kExploreHead = "34 00 00 00 02 19 05 ";

// EndsAfterAnObject omits the closing bytes and MalformedObject ends its second object with FF
// instead of A2; both must fail with no objects kept.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExploreReplyTest,
    ::testing::Values(ReplyCase{"NoObjects", (kExploreHead + "00"), 0, 0, false},
                      ReplyCase{"OneObject", (kExploreHead + objects(1) + "00"), 0, 1, false},
                      ReplyCase{"FortyObjects", (kExploreHead + objects(40) + "00 00"), 0, 40, false},
                      ReplyCase{"EndsAfterAnObject", (kExploreHead + objects(2)), 5, 0, false},
                      ReplyCase{"EndsAfterTheIntegrityId", kExploreHead, 5, 0, false},
                      ReplyCase{"MalformedObject", (kExploreHead + objects(1) + "A1 00 00 00 D3 82 1F 00 00 FF"), 5, 0, false},
                      ReplyCase{"ExploreIdMissing", "34 00 00 00", 5, 0, false},
                      ReplyCase{"Empty", "", 5, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
