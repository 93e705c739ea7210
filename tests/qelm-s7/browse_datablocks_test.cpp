/*
 * Tests how data blocks are listed from Explore replies. qelm_s7_datablocks_collect filters the
 * reply's objects by RID, class and name into a growing entry list, drops blocks already listed
 * and fills one item address per new block; qelm_s7_datablocks_append_areas then adds five fixed
 * area entries. qelm_s7_browse_list_datablocks runs the whole cycle through a scripted peer, one
 * Explore and one multi-variable read for the type information. Further tests cover the filter
 * value sent with the request, out-of-memory handling, freeing, and refusing counts that would
 * overflow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "browse/browse.h"
#include "codec/value_codec.h"
#include "hex.h"
#include "scripted_peer.h"

namespace {

using qelm_test::hex;

// Builds an object of the given RID and class; the name, when given, is set as attribute 233, and
// the object takes the value, so the caller frees only the object.
qelm_s7_object* named(uint32_t rid, uint32_t class_id, qelm_s7_value* name) {
    qelm_s7_object* object = qelm_s7_object_new(rid, class_id, 0);
    if (name != nullptr) qelm_s7_object_set_attribute(object, 233, name);
    return object;
}

// The length passed is the byte count from strlen, so a name given this way cannot hold a NUL.
qelm_s7_value* wstring(const char* text) {
    return qelm_s7_value_new_wstring(text, static_cast<uint32_t>(std::strlen(text)));
}

// The objects of an Explore reply, freed with the fixture.
class Reply {
public:
    // Takes ownership of every object; the destructor frees each one.
    explicit Reply(std::vector<qelm_s7_object*> objects) : objects_(std::move(objects)) {}
    ~Reply() {
        for (auto* o : objects_) qelm_s7_object_free(o);
    }
    // Copying is deleted so that no two Reply objects free the same objects.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    qelm_s7_object* const* data() const { return objects_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(objects_.size()); }

private:
    std::vector<qelm_s7_object*> objects_;
};

// The data blocks collected from a reply into an empty list.
struct Collected {
    // One address slot per reply object, since any of them may turn out to be a new block; the
    // list starts empty with capacity 0, so collect allocates it.
    explicit Collected(const Reply& reply) : addresses(reply.size()) {
        status = qelm_s7_datablocks_collect(reply.data(), reply.size(), &list, &capacity, addresses.data());
    }
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;
    qelm_s7_status status;
    qelm_s7_datablock_list list{};
    uint32_t capacity = 0;
    std::vector<qelm_s7_item_address> addresses;
    ~Collected() {
        // Every slot is cleared, used or not; unused slots keep a lid count of 0.
        qelm_s7_datablock_list_free(&list);
        for (auto& a : addresses) qelm_s7_item_address_clear(&a);
    }
};

TEST(BrowseDatablocks, KeepsNamedDataBlocksOnlyThenAppendsTheAreas) {
    // Only Motors and Last pass: OtherUpperBits has different upper RID bits, OtherClass has class
    // 2575, one has no name and one has a number in place of a string name.
    Reply reply({
        named(0x8A0E0005u, 2574, wstring("Motors")),
        named(0x8A0F0006u, 2574, wstring("OtherUpperBits")),
        named(0x8A0E0007u, 2575, wstring("OtherClass")),
        named(0x8A0E0008u, 2574, nullptr),
        named(0x8A0E0009u, 2574, qelm_s7_value_new_udint(9)),
        named(0x8A0EFFFFu, 2574, wstring("Last")),
    });
    Collected c(reply);
    ASSERT_EQ(c.status, QELM_S7_OK);
    ASSERT_EQ(c.list.count, 2u);
    // Two entries get a first allocation of 16.
    EXPECT_EQ(c.capacity, 16u);
    EXPECT_EQ(c.list.entries[0].number, 5u);
    EXPECT_EQ(c.list.entries[0].rid, 0x8A0E0005u);
    EXPECT_EQ(c.list.entries[0].type_info_rid, 0u);
    EXPECT_STREQ(c.list.entries[0].name, "Motors");
    // The low 16 bits 0xFFFF give the highest number, 65535.
    EXPECT_EQ(c.list.entries[1].number, 65535u);
    // Address slots follow the listed blocks: slot 1 is Last's, with the block's RID as area,
    // subarea 2550 and the single lid 1.
    EXPECT_EQ(c.addresses[1].access_area, 0x8A0EFFFFu);
    EXPECT_EQ(c.addresses[1].access_subarea, 2550u);
    ASSERT_EQ(c.addresses[1].lid_count, 1u);
    EXPECT_EQ(c.addresses[1].lids[0], 1u);
    // A third slot was never filled because only two blocks were listed.
    EXPECT_EQ(c.addresses[2].lid_count, 0u);

    // The five areas follow the data blocks in a fixed order, numbered 0, with RIDs 80 to 84 and
    // fixed type-information RIDs.
    ASSERT_EQ(qelm_s7_datablocks_append_areas(&c.list, &c.capacity), QELM_S7_OK);
    const char* names[] = {"Motors", "Last", "I", "Q", "M", "S7Counters", "S7Timers"};
    const uint32_t type_rids[] = {0x90010000u, 0x90020000u, 0x90030000u, 0x90060000u, 0x90050000u};
    ASSERT_EQ(c.list.count, 7u);
    for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(c.list.entries[i].name, names[i]);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c.list.entries[2 + i].number, 0u);
        EXPECT_EQ(c.list.entries[2 + i].rid, 80u + i);
        EXPECT_EQ(c.list.entries[2 + i].type_info_rid, type_rids[i]);
    }
}

TEST(BrowseDatablocks, EntryArrayGrowsByDoublingWithRoomForTheAreas) {
    std::vector<qelm_s7_object*> objects;
    // Forty blocks with distinct RIDs, each named DB1 to DB40.
    for (uint32_t i = 1; i <= 40; ++i) objects.push_back(named(0x8A0E0000u + i, 2574, wstring(("DB" + std::to_string(i)).c_str())));
    Reply reply(objects);
    Collected c(reply);
    ASSERT_EQ(c.status, QELM_S7_OK);
    EXPECT_EQ(c.list.count, 40u);
    // Capacity doubles from 16 to 32 to 64 to hold 40 entries.
    EXPECT_EQ(c.capacity, 64u);
    ASSERT_EQ(qelm_s7_datablocks_append_areas(&c.list, &c.capacity), QELM_S7_OK);
    // 40 + 5 = 45 entries still fit, so adding the areas needs no growth.
    EXPECT_EQ(c.capacity, 64u);
    // Index 44 is the last of the 45 entries, the fifth area.
    EXPECT_STREQ(c.list.entries[44].name, "S7Timers");
}

struct NameCase {
    std::string sent;
    const char* listed;
};

class BrowseDatablockNames : public ::testing::TestWithParam<NameCase> {};

// A name keeps its bytes, but for a NUL, which is escaped as in tag names
// so that the C string holds the whole name.
TEST_P(BrowseDatablockNames, KeepTheirBytesButNul) {
    const NameCase& c = GetParam();
    // The length is the string's size, not strlen, so embedded NULs reach the value.
    Reply reply({named(0x8A0E0001u, 2574,
                       qelm_s7_value_new_wstring(c.sent.data(), static_cast<uint32_t>(c.sent.size())))});
    Collected collected(reply);
    ASSERT_EQ(collected.status, QELM_S7_OK);
    EXPECT_STREQ(collected.list.entries[0].name, c.listed);
}

// The first name is UTF-8 and passes unchanged; each NUL turns into a backslash followed by '0'.
INSTANTIATE_TEST_SUITE_P(Names, BrowseDatablockNames,
                         ::testing::Values(NameCase{"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
                                           NameCase{std::string("D\0B", 3), "D\\0B"},
                                           NameCase{std::string("\0\0", 2), "\\0\\0"},
                                           NameCase{"", ""}));

// A block's number is 16 bits of its RID: a block named again, in the same
// reply or already in the list, is not listed again.
TEST(BrowseDatablocks, ABlockNamedAgainIsListedOnce) {
    // Only the first object for each RID counts, even when a later one gives the same RID a
    // different name.
    Reply reply({
        named(0x8A0E0005u, 2574, wstring("Motors")),
        named(0x8A0E0006u, 2574, wstring("Valves")),
        named(0x8A0E0005u, 2574, wstring("Motors")),
        named(0x8A0E0005u, 2574, wstring("Renamed")),
        named(0x8A0E0006u, 2574, wstring("Valves")),
    });
    Collected c(reply);
    ASSERT_EQ(c.status, QELM_S7_OK);
    ASSERT_EQ(c.list.count, 2u);
    EXPECT_STREQ(c.list.entries[0].name, "Motors");
    EXPECT_STREQ(c.list.entries[1].name, "Valves");
    // Slot 1 belongs to Valves, the second distinct block; slots past the two new blocks stay
    // empty.
    EXPECT_EQ(c.addresses[1].access_area, 0x8A0E0006u);
    EXPECT_EQ(c.addresses[2].lid_count, 0u);

    // A second reply into the same list adds only what is new.
    Reply more({named(0x8A0E0006u, 2574, wstring("Valves")), named(0x8A0E0007u, 2574, wstring("Pumps"))});
    // A second address array, one slot per object in the new reply; only Pumps is new, so it fills
    // slot 0.
    std::vector<qelm_s7_item_address> addresses(more.size());
    ASSERT_EQ(qelm_s7_datablocks_collect(more.data(), more.size(), &c.list, &c.capacity, addresses.data()),
              QELM_S7_OK);
    ASSERT_EQ(c.list.count, 3u);
    EXPECT_STREQ(c.list.entries[2].name, "Pumps");
    EXPECT_EQ(addresses[0].access_area, 0x8A0E0007u);
    for (auto& a : addresses) qelm_s7_item_address_clear(&a);
}

// The listing through the request cycle: repeats listed once and read once;
// a block whose type-information read answers with an error item says so.
TEST(BrowseDatablocks, RepeatsReadOnceAndAFailedTypeReadMarksItsBlock) {
    // The reply is assembled as bytes: a fixed header, then one object per call below and a
    // closing zero byte.
    std::vector<uint8_t> explore = hex("34 00 00 00 00 03 00");
    const auto object = [&](const char* rid, const char* name) {
        const std::string n(name);
        // Each object is the RID bytes between fixed bytes, then the name's length as one byte and
        // its bytes, then a closing byte.
        std::vector<uint8_t> o = hex(std::string("A1 ") + rid + " 94 0E 00 00 A3 81 69 00 15");
        o.push_back(static_cast<uint8_t>(n.size()));
        o.insert(o.end(), n.begin(), n.end());
        o.push_back(0xA2);
        explore.insert(explore.end(), o.begin(), o.end());
    };
    // Forty repeats of the same RID, followed by Valves, Motors once more and Broken, leave three
    // distinct blocks.
    for (int i = 0; i < 40; ++i) object("8A 0E 00 05", "Motors");
    object("8A 0E 00 06", "Valves");
    object("8A 0E 00 05", "Motors");
    object("8A 0E 00 07", "Broken");
    explore.push_back(0x00);
    qelm_test::ScriptedPeer peer;
    // The sequence numbers 1 and 2 order the two replies the session must consume.
    peer.feed(qelm_test::framed(qelm_test::response(QELM_S7_FN_EXPLORE, 1, explore)));
    // Items 1 and 2 are RIDs, item 3 an error; no value, error list, integrity.
    peer.feed(qelm_test::framed(qelm_test::response(
        QELM_S7_FN_GET_MULTI_VARIABLES, 2,
        hex("34 00 01 00 12 91 00 00 05 02 00 12 91 00 00 06 00 03 85 80 00 00 00"))));
    qelm_s7_session* session = peer.newSession();
    ASSERT_NE(session, nullptr);
    qelm_s7_datablock_list list{};
    // One Explore reply and one read for three items suffice, which shows repeated blocks are read
    // once.
    ASSERT_EQ(qelm_s7_browse_list_datablocks(session, 16, 1000, &list), QELM_S7_OK);
    // No fed reply was left unread.
    EXPECT_EQ(peer.pending(), 0u);
    // Three data blocks plus the five areas.
    ASSERT_EQ(list.count, 3u + 5u);
    // Broken's type read answered with an error item, so its RID stays 0 and its status says the
    // read failed.
    const uint32_t rids[] = {0x91000005u, 0x91000006u, 0};
    const qelm_s7_status statuses[] = {QELM_S7_OK, QELM_S7_OK, QELM_S7_READ_FAILED};
    const char* names[] = {"Motors", "Valves", "Broken"};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(list.entries[i].name, names[i]);
        EXPECT_EQ(list.entries[i].number, 5u + i);
        EXPECT_EQ(list.entries[i].type_info_rid, rids[i]);
        EXPECT_EQ(list.entries[i].type_info_status, statuses[i]);
    }
    // The areas are not read, so their status stays OK.
    for (uint32_t i = 3; i < list.count; ++i) EXPECT_EQ(list.entries[i].type_info_status, QELM_S7_OK);
    qelm_s7_datablock_list_free(&list);
    qelm_s7_session_free(session);
}

TEST(BrowseDatablocks, FilterSelectsDataBlocks) {
    qelm_s7_value* filter = nullptr;
    // The filter is a struct value with id 1246.
    ASSERT_EQ(qelm_s7_datablock_filter_new(&filter), QELM_S7_OK);
    EXPECT_EQ(qelm_s7_value_struct_id(filter), 1246u);
    qelm_s7_value* element = nullptr;
    int32_t depth = 0;
    uint32_t rid = 0;
    ASSERT_EQ(qelm_s7_value_struct_find(filter, 1247, &element), QELM_S7_OK);
    EXPECT_EQ(qelm_s7_value_get_dint(element, &depth), QELM_S7_OK);
    EXPECT_EQ(depth, 8);
    ASSERT_EQ(qelm_s7_value_struct_find(filter, 1250, &element), QELM_S7_OK);
    EXPECT_EQ(qelm_s7_value_array_count(element), 32u);
    EXPECT_EQ(qelm_s7_value_flags(element), QELM_S7_FLAG_ARRAY);
    ASSERT_EQ(qelm_s7_value_struct_find(filter, 1251, &element), QELM_S7_OK);
    EXPECT_EQ(qelm_s7_value_get_rid(element, &rid), QELM_S7_OK);
    EXPECT_EQ(rid, 2574u);
    uint32_t key = 0;
    std::vector<uint32_t> order;
    // Entries are read by index until the call fails; this gives the field keys in the order
    // stored.
    for (uint32_t i = 0; qelm_s7_value_struct_get_entry(filter, i, &key, &element) == QELM_S7_OK; ++i) order.push_back(key);
    EXPECT_EQ(order, (std::vector<uint32_t>{1247, 1249, 1250, 1251}));
    qelm_s7_value_free(filter);
}

TEST(BrowseDatablocks, OutOfMemoryInTheFilterOrTheListLeaksNothing) {
    qelm_s7_value* filter = nullptr;
    qelm_test::sweepAllocationFailures(
        [&](qelm_test::AllocProbe&) {
            // Any failure must be reported as no-memory, never as another status.
            const qelm_s7_status status = qelm_s7_datablock_filter_new(&filter);
            EXPECT_TRUE(status == QELM_S7_OK || status == QELM_S7_NO_MEMORY);
            // Only full success ends an attempt; the second function frees what the attempt built
            // and resets the pointer for the next one.
            return status == QELM_S7_OK;
        },
        [&] {
            qelm_s7_value_free(filter);
            filter = nullptr;
        });
    qelm_s7_datablock_list list{};
    uint32_t capacity = 0;
    qelm_test::sweepAllocationFailures(
        [&](qelm_test::AllocProbe&) {
            // Freeing the list empties it but does not touch this separate capacity, so it is
            // reset to match the empty list.
            capacity = 0;
            const qelm_s7_status status = qelm_s7_datablocks_append_areas(&list, &capacity);
            // On a fresh list success means exactly the five area entries.
            return status == QELM_S7_OK && list.count == 5;
        },
        [&] { qelm_s7_datablock_list_free(&list); });
}

TEST(BrowseDatablocks, FreeLeavesTheListEmpty) {
    qelm_s7_datablock_list list{};
    uint32_t capacity = 0;
    ASSERT_EQ(qelm_s7_datablocks_append_areas(&list, &capacity), QELM_S7_OK);
    qelm_s7_datablock_list_free(&list);
    // Freeing resets the entries and the count, so a second free is harmless.
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(list.count, 0u);
    qelm_s7_datablock_list_free(&list);
    // A null list is accepted and ignored.
    qelm_s7_datablock_list_free(nullptr);
}

TEST(BrowseDatablocks, ACountThatWouldOverflowIsRefused) {
    // Adding the five areas to UINT32_MAX - 4 entries would wrap the count to 0, so the call is
    // refused.
    qelm_s7_datablock_list list{nullptr, UINT32_MAX - 4};
    uint32_t capacity = UINT32_MAX;
    EXPECT_EQ(qelm_s7_datablocks_append_areas(&list, &capacity), QELM_S7_INVALID_ARGUMENT);
    // A null session is refused before anything is sent.
    EXPECT_EQ(qelm_s7_browse_list_datablocks(nullptr, 16, 1000, &list), QELM_S7_INVALID_ARGUMENT);
}

}  // namespace
