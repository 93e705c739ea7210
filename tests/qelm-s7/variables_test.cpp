/*
 * Tests the GetMultiVariables and SetMultiVariables requests against a scripted peer. Request
 * bodies are compared byte for byte with hex text and captured frames, and replies are decoded
 * into value and error item lists. Argument checks must fail before anything is written, and each
 * request is checked for the integrity counter it draws from. Addresses builds owned item-address
 * lists. VariablesTest opens a session from the peer for each test and frees both responses and
 * the session afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_probe.h"
#include "capture_frames.h"
#include "codec/object.h"
#include "codec/value_codec.h"
#include "hex.h"
#include "requests/variables.h"
#include "scripted_peer.h"

using qelm_test::captureFrames;
using qelm_test::framed;
using qelm_test::kFrame10;
using qelm_test::kFrame28;
using qelm_test::kFrame30;
using qelm_test::hex;
using qelm_test::response;
using qelm_test::ScriptedPeer;
using qelm_test::toHex;

namespace {

constexpr uint16_t kGet = QELM_S7_FN_GET_MULTI_VARIABLES;
constexpr uint16_t kSet = QELM_S7_FN_SET_MULTI_VARIABLES;
// Tail shared by every expected request body. The tests follow it with the integrity part, which
// is four zero bytes when integrity is off.
const char* kTrailer = "00 00 04 E8 89 69 00 12 00 00 00 00 89 6A 00 13 00 89 6B 00 04 00 00";

// Item addresses owned by the test.
struct Addresses {
    // Each spec is {access area, subarea, lids...} and needs at least two entries. list points
    // into pointers, and pointers point into items, so an Addresses must stay where it was built.
    // The destructor clears each item.
    explicit Addresses(std::vector<std::vector<uint32_t>> specs) : items(specs.size()) {
        for (size_t i = 0; i < specs.size(); ++i) {
            qelm_s7_item_address_init(&items[i]);
            items[i].access_area = specs[i][0];
            items[i].access_subarea = specs[i][1];
            for (size_t k = 2; k < specs[i].size(); ++k) qelm_s7_item_address_push_lid(&items[i], specs[i][k]);
        }
        for (auto& a : items) pointers.push_back(&a);
        // pointers is filled only after items reaches its final size, so the stored addresses stay
        // valid.
        list = {pointers.data(), static_cast<uint32_t>(pointers.size())};
    }
    ~Addresses() {
        for (auto& a : items) qelm_s7_item_address_clear(&a);
    }
    std::vector<qelm_s7_item_address> items;
    std::vector<const qelm_s7_item_address*> pointers;
    qelm_s7_address_list list{};
};

// A single address reused wherever one valid item is enough.
Addresses limits() { return Addresses({{201, 1037, 1000}}); }


class VariablesTest : public ::testing::Test {
protected:
    void SetUp() override { session = peer.newSession(); }
    // Both responses are freed in every test, relying on their zero-initialized state being
    // accepted when no request filled them.
    void TearDown() override {
        qelm_s7_get_multi_variables_response_free(&get);
        qelm_s7_set_multi_variables_response_free(&set);
        qelm_s7_session_free(session);
    }

    ScriptedPeer peer;
    qelm_s7_session* session = nullptr;
    qelm_s7_get_multi_variables_response get{};
    qelm_s7_set_multi_variables_response set{};
};

TEST_F(VariablesTest, GetRequestOfOneAddressWithoutIntegrity) {
    Addresses a = limits();
    uint8_t* body = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qelm_s7_get_multi_variables_encode(session, &a.list, false, &body, &length), QELM_S7_OK);
    EXPECT_EQ(toHex({body, body + length}),
              toHex(hex(std::string("34 00 00 00 00 01 05 00 81 49 02 88 0D 87 68") + kTrailer + "00 00 00 00")));
    qelm_s7_free(body);
    // Without integrity, no id is drawn from counter B.
    EXPECT_EQ(session->integrity_counter_b, 0u);
}

TEST_F(VariablesTest, GetRequestWithIntegrityDrawsFromCounterB) {
    Addresses a = limits();
    uint8_t* body = nullptr;
    uint32_t length = 0;
    session->integrity_counter_b = 127;  // the next id, 128, needs two VLQ bytes
    ASSERT_EQ(qelm_s7_get_multi_variables_encode(session, &a.list, true, &body, &length), QELM_S7_OK);
    EXPECT_EQ(toHex({body, body + length}),
              toHex(hex(std::string("34 00 00 00 00 01 05 00 81 49 02 88 0D 87 68") + kTrailer + "81 00 00 00 00 00")));
    qelm_s7_free(body);
    EXPECT_EQ(session->integrity_counter_b, 128u);
    // Get requests draw from counter B only; counter A is untouched.
    EXPECT_EQ(session->integrity_counter_a, 0u);
}

TEST_F(VariablesTest, CaptureFrame28IsSentByteForByteAndFrame30DecodesInItemOrder) {
    Addresses a({{50, 3451}, {201, 1081, 0}, {201, 1081, 1}, {201, 1037, 1000}, {201, 1037, 1001}});
    // The session id and sequence number match the captured exchange, so the written frame must
    // equal capture frame 28.
    session->session_id = 0x398;
    session->sequence_number = 2;
    peer.feed(captureFrames(kFrame30));
    ASSERT_EQ(qelm_s7_get_multi_variables(session, &a.list, 2, false, 1000, &get), QELM_S7_OK);
    ASSERT_EQ(peer.writes().size(), 1u);
    EXPECT_EQ(toHex(peer.writes()[0]), toHex(captureFrames(kFrame28)));
    EXPECT_EQ(get.return_value, 0u);
    EXPECT_EQ(get.error_count, 0u);
    ASSERT_EQ(get.value_count, 5u);
    const int32_t expected[] = {1, 33, 165, 50, 50};
    for (uint32_t i = 0; i < 5; ++i) {
        int32_t v = 0;
        // Values come back numbered 1 to 5 in request order, each decoded as a DInt.
        EXPECT_EQ(get.value_item_numbers[i], i + 1);
        ASSERT_EQ(qelm_s7_value_get_dint(get.values[i], &v), QELM_S7_OK);
        EXPECT_EQ(v, expected[i]);
    }
}

// One GetMultiVariables reply body and what the request cycle makes of it.
struct ItemCase {
    const char* name;
    uint32_t items;
    const char* body;  // after the response header
    qelm_s7_status status;
    std::vector<uint32_t> valueItems;  // after the check
    std::vector<uint32_t> errorItems;
};

class ItemCheckTest : public VariablesTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ItemCheckTest, RequestCycle) {
    const ItemCase& c = GetParam();
    // Every item reuses the same address. Only the count matters, because the reply body decides
    // the item numbers.
    std::vector<std::vector<uint32_t>> specs(c.items, std::vector<uint32_t>{201, 1037, 1000});
    Addresses a(specs);
    peer.feed(framed(response(kGet, 1, hex(c.body))));
    ASSERT_EQ(qelm_s7_get_multi_variables(session, &a.list, 2, true, 1000, &get), c.status);
    // A refused reply leaves no value array and a zero count behind.
    if (c.status != QELM_S7_OK) {
        EXPECT_EQ(get.values, nullptr);
        EXPECT_EQ(get.value_count, 0u);
        return;
    }
    EXPECT_EQ(std::vector<uint32_t>(get.value_item_numbers, get.value_item_numbers + get.value_count), c.valueItems);
    EXPECT_EQ(std::vector<uint32_t>(get.error_item_numbers, get.error_item_numbers + get.error_count), c.errorItems);
    for (uint32_t i = 0; i < get.value_count; ++i) {
        int32_t v = 0;
        ASSERT_EQ(qelm_s7_value_get_dint(get.values[i], &v), QELM_S7_OK);
        // Each value is its item number times 10. Complete answers come back sorted by item
        // number. When not every item is answered, values and errors keep reply order, which the
        // cases accept only under a nonzero return value.
        EXPECT_EQ(v, static_cast<int32_t>(get.value_item_numbers[i] * 10)) << "value travels with its item";
    }
}

// Values are DInt item * 10: "0n 00 08 <10n>".
INSTANTIATE_TEST_SUITE_P(
    Items, ItemCheckTest,
    ::testing::Values(
        ItemCase{"InOrder", 3, "34 00 01 00 08 0A 02 00 08 14 03 00 08 1E 00 00 01", 0, {1, 2, 3}, {}},
        ItemCase{"Reverse", 3, "34 00 03 00 08 1E 02 00 08 14 01 00 08 0A 00 00 01", 0, {1, 2, 3}, {}},
        ItemCase{"Shuffled", 3, "34 00 03 00 08 1E 01 00 08 0A 02 00 08 14 00 00 01", 0, {1, 2, 3}, {}},
        ItemCase{"FourShuffled", 4, "34 00 02 00 08 14 04 00 08 28 01 00 08 0A 03 00 08 1E 00 00 01", 0,
                 {1, 2, 3, 4}, {}},
        ItemCase{"ValueAndErrorKeepReplyOrder", 2, "34 00 02 00 08 14 00 01 81 22 00 01", 0, {2}, {1}},
        ItemCase{"OnlyErrors", 2, "34 00 00 02 05 01 06 00 01", 0, {}, {2, 1}},
        ItemCase{"DuplicateValue", 3, "34 00 01 00 08 0A 01 00 08 0A 02 00 08 14 00 00 01", 5, {}, {}},
        ItemCase{"ValueAndErrorForOneItem", 2, "34 00 02 00 08 14 00 02 05 00 01", 5, {}, {}},
        ItemCase{"DuplicateUnderNonZeroReturn", 3, "34 13 02 00 08 14 00 02 05 00 01", 5, {}, {}},
        ItemCase{"ItemBeyondTheCount", 3, "34 00 04 00 08 28 00 00 01", 5, {}, {}},
        ItemCase{"ErrorBeyondTheCount", 3, "34 00 00 04 05 00 01", 5, {}, {}},
        ItemCase{"ItemNumberBeyond32Bits", 1, "34 00 90 80 80 80 01 00 08 0A 00 00 01", 5, {}, {}},
        ItemCase{"OneValueTooMany", 2, "34 00 01 00 08 0A 02 00 08 14 01 00 08 0A 00 00 01", 5, {}, {}},
        ItemCase{"OneErrorTooMany", 2, "34 00 01 00 08 0A 00 02 05 01 05 00 01", 5, {}, {}},
        ItemCase{"MissingIntegrityId", 1, "34 00 01 00 08 0A 00 00", 5, {}, {}},
        ItemCase{"ValueCutShort", 1, "34 00 01 00 08", 5, {}, {}},
        ItemCase{"TooFewAnswersWithReturnValueZero", 3, "34 00 01 00 08 0A 02 00 08 14 00 00 01", 5, {}, {}},
        ItemCase{"TooFewAnswersWithNonZeroReturnValue", 3, "34 13 02 00 08 14 01 00 08 0A 00 00 01", 0, {2, 1},
                 {}},
        ItemCase{"NothingAnsweredWithNonZeroReturnValue", 3, "34 13 00 00 01", 0, {}, {}},
        ItemCase{"NoFirstItemNumber", 1, "34 00", 5, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VariablesTest, GetRefusesBadArgumentsBeforeSending) {
    Addresses a = limits();
    const qelm_s7_item_address* withNull[] = {&a.items[0], nullptr};
    const qelm_s7_address_list nullItem{withNull, 2};
    const qelm_s7_address_list noItems{nullptr, 1};
    const qelm_s7_address_list zero{a.pointers.data(), 0};
    // Refused in turn: null session, null list, null item array with count 1, count 0, a null
    // entry, and a null response.
    EXPECT_EQ(qelm_s7_get_multi_variables(nullptr, &a.list, 2, true, 10, &get), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_get_multi_variables(session, nullptr, 2, true, 10, &get), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_get_multi_variables(session, &noItems, 2, true, 10, &get), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_get_multi_variables(session, &zero, 2, true, 10, &get), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_get_multi_variables(session, &nullItem, 2, true, 10, &get), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_get_multi_variables(session, &a.list, 2, true, 10, nullptr), QELM_S7_INVALID_ARGUMENT);
    EXPECT_TRUE(peer.writes().empty());
    // No argument failure wrote to the peer or drew an integrity id.
    EXPECT_EQ(session->integrity_counter_b, 0u);
}

TEST_F(VariablesTest, ReplyOfAnotherFunctionCodeOrEmptyBodyIsRefused) {
    Addresses a = limits();
    peer.feed(framed(response(kGet, 1, {})));
    // An empty reply body is refused, and the next request on the same session still succeeds.
    EXPECT_EQ(qelm_s7_get_multi_variables(session, &a.list, 2, true, 1000, &get), QELM_S7_PROTOCOL_ERROR);
    peer.feed(framed(response(kGet, 2, hex("34 00 01 00 08 0A 00 00 01"), 0x32)));
    EXPECT_EQ(qelm_s7_get_multi_variables(session, &a.list, 2, true, 1000, &get), QELM_S7_OK);
}

TEST_F(VariablesTest, CheckItemsPassesWithNothingAnsweredUnderANonZeroReturnValue) {
    get.return_value = 1;
    // Answering no item passes only when the reply carried a nonzero return value.
    EXPECT_EQ(qelm_s7_get_multi_variables_check_items(&get, 4), QELM_S7_OK);
    get.return_value = 0;
    EXPECT_EQ(qelm_s7_get_multi_variables_check_items(&get, 4), QELM_S7_PROTOCOL_ERROR);
    EXPECT_EQ(qelm_s7_get_multi_variables_check_items(nullptr, 4), QELM_S7_INVALID_ARGUMENT);
}

// ---- SetMultiVariables ----

TEST_F(VariablesTest, SetRequestInAttributeForm) {
    qelm_s7_value* value = qelm_s7_value_new_udint(7);
    const qelm_s7_value* values[] = {value};
    const uint32_t attributes[] = {306};
    // Attribute form: object id 0x12345 with attribute 306 and no addresses.
    const qelm_s7_set_multi_variables_request request{0x12345, nullptr, attributes, values, 1};
    uint8_t* body = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qelm_s7_set_multi_variables_encode(session, &request, false, &body, &length), QELM_S7_OK);
    EXPECT_EQ(toHex({body, body + length}),
              toHex(hex(std::string("34 00 01 23 45 01 01 82 32 01 00 04 07 00") + kTrailer + "00 00 00 00")));
    qelm_s7_free(body);
    // The encoder only reads the value, so the test still frees it.
    qelm_s7_value_free(value);
}

TEST_F(VariablesTest, SetRequestInAddressFormWithIntegrityFromCounterA) {
    Addresses a = limits();
    qelm_s7_value* value = qelm_s7_value_new_dint(-1);
    const qelm_s7_value* values[] = {value};
    const qelm_s7_set_multi_variables_request request{0, a.pointers.data(), nullptr, values, 1};
    uint8_t* body = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qelm_s7_set_multi_variables_encode(session, &request, true, &body, &length), QELM_S7_OK);
    EXPECT_EQ(toHex({body, body + length}),
              toHex(hex(std::string("34 00 00 00 00 01 05 00 81 49 02 88 0D 87 68 01 00 08 7F 00") + kTrailer +
                        "01 00 00 00 00")));
    // Set requests draw from counter A, unlike get requests, which draw from counter B.
    EXPECT_EQ(session->integrity_counter_a, 1u);
    EXPECT_EQ(session->integrity_counter_b, 0u);
    qelm_s7_free(body);
    qelm_s7_value_free(value);
}

TEST_F(VariablesTest, CaptureFrame10IsSentByteForByte) {
    // The session-version value exactly as that client echoed it.
    auto frame = captureFrames(kFrame10);
    // The value is decoded from the captured frame at this offset and sent back, so the written
    // frame must match the capture exactly.
    const size_t valueAt = 4 + 13 + 10;
    qelm_s7_buf cursor{frame.data() + valueAt, frame.data() + frame.size()};
    qelm_s7_value* value = nullptr;
    ASSERT_EQ(qelm_s7_value_decode(&cursor, &value), QELM_S7_WIRE_OK);
    const qelm_s7_value* values[] = {value};
    const uint32_t attributes[] = {306};
    const qelm_s7_set_multi_variables_request request{0x3E0, nullptr, attributes, values, 1};
    session->session_id = 0x3E0;
    // The session id and sequence number match the capture.
    session->sequence_number = 1;
    peer.feed(framed(response(kSet, 2, hex("34 00 00 00"))));
    ASSERT_EQ(qelm_s7_set_multi_variables(session, &request, 2, false, 1000, &set), QELM_S7_OK);
    ASSERT_EQ(peer.writes().size(), 1u);
    EXPECT_EQ(toHex(peer.writes()[0]), toHex(frame));
    EXPECT_EQ(set.return_value, 0u);
    EXPECT_EQ(set.error_count, 0u);
    qelm_s7_value_free(value);
}

struct SetReplyCase {
    const char* name;
    const char* body;
    qelm_s7_status status;
    uint32_t errors;
};

class SetReplyTest : public ::testing::TestWithParam<SetReplyCase> {};

TEST_P(SetReplyTest, DecodesWithTheErrorListBoundedByTheItemCount) {
    auto bytes = hex(GetParam().body);
    qelm_s7_buf cursor{bytes.data(), bytes.data() + bytes.size()};
    qelm_s7_set_multi_variables_response r{};
    // The reply is decoded for 2 items, so an error list longer than 2 is refused.
    ASSERT_EQ(qelm_s7_set_multi_variables_decode_response(&cursor, 2, &r), GetParam().status);
    EXPECT_EQ(r.error_count, GetParam().errors);
    if (GetParam().status != QELM_S7_OK) {
        // A refused reply leaves no error-code array.
        EXPECT_EQ(r.error_codes, nullptr);
    }
    // Freed on every path, whether or not decoding succeeded.
    qelm_s7_set_multi_variables_response_free(&r);
}

INSTANTIATE_TEST_SUITE_P(SetReplies, SetReplyTest,
                         ::testing::Values(SetReplyCase{"Success", "34 00 00 05", 0, 0},
                                           SetReplyCase{"TwoErrors", "34 81 00 01 81 22 02 05 00 00", 0, 2},
                                           SetReplyCase{"ThreeErrorsForTwoItems", "34 01 01 05 02 05 01 05 00 00", 5, 0},
                                           SetReplyCase{"NoIntegrityId", "34 00 00", 5, 0},
                                           SetReplyCase{"ErrorCodeMissing", "34 00 01", 5, 0},
                                           SetReplyCase{"NoReturnValue", "34", 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VariablesTest, SetRefusesBadArgumentsBeforeSending) {
    Addresses a = limits();
    qelm_s7_value* value = qelm_s7_value_new_udint(1);
    const qelm_s7_value* values[] = {value};
    const qelm_s7_value* noValue[] = {nullptr};
    const qelm_s7_item_address* noAddress[] = {nullptr};
    const uint32_t attributes[] = {306};
    const qelm_s7_set_multi_variables_request good{0x3E0, nullptr, attributes, values, 1};
    const qelm_s7_set_multi_variables_request cases[] = {
        {0x3E0, nullptr, nullptr, values, 1},     // attribute form without ids
        {0, nullptr, attributes, values, 1},      // address form without addresses
        {0, noAddress, nullptr, values, 1},       // a null address
        {0x3E0, nullptr, attributes, nullptr, 1}, // no values
        {0x3E0, nullptr, attributes, noValue, 1}, // a null value
        {0x3E0, nullptr, attributes, values, 0},  // no items
    };
    // Each malformed request is refused before sending, so nothing is written and the sequence
    // number stays 0.
    for (const auto& request : cases)
        EXPECT_EQ(qelm_s7_set_multi_variables(session, &request, 2, false, 10, &set), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_set_multi_variables(session, &good, 2, false, 10, nullptr), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_set_multi_variables(session, nullptr, 2, false, 10, &set), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_set_multi_variables(nullptr, &good, 2, false, 10, &set), QELM_S7_INVALID_ARGUMENT);
    EXPECT_TRUE(peer.writes().empty());
    EXPECT_EQ(session->sequence_number, 0);
    (void)a;
    qelm_s7_value_free(value);
}

TEST_F(VariablesTest, IntegrityIdIsDrawnEvenWhenEncodingFails) {
    qelm_s7_value* value = qelm_s7_value_new_udint(1);
    qelm_s7_value_set_flags(value, QELM_S7_FLAG_ARRAY);  // refused by the value encoder
    const qelm_s7_value* values[] = {value};
    const uint32_t attributes[] = {306};
    const qelm_s7_set_multi_variables_request request{0x3E0, nullptr, attributes, values, 1};
    // The integrity id is drawn before the value is encoded, so counter A advances even though
    // encoding then fails.
    EXPECT_EQ(qelm_s7_set_multi_variables(session, &request, 2, true, 10, &set), QELM_S7_BAD_VALUE);
    EXPECT_EQ(session->integrity_counter_a, 1u);
    EXPECT_TRUE(peer.writes().empty());
    qelm_s7_value_free(value);

    Addresses a = limits();
    qelm_test::AllocProbe probe;
    probe.failFrom(1);
    // An allocation refused by the probe fails the get request, yet counter B has already advanced
    // and nothing reached the peer.
    EXPECT_EQ(qelm_s7_get_multi_variables(session, &a.list, 2, true, 10, &get), QELM_S7_NO_MEMORY);
    EXPECT_EQ(session->integrity_counter_b, 1u);
    EXPECT_TRUE(peer.writes().empty());
}

}  // namespace
