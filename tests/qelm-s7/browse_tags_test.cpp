/*
 * Tests how qelm_s7_browse_list_tags flattens a block's type description into tags. Each case
 * builds struct types with the type_builder helpers and hands them to a TypeCache. It then lists
 * one block and compares each tag's name, softdatatype, relation ID, subarea and LID path. The
 * list() helper runs the call, checks that a failure left no tags, frees the C list and returns
 * what it read beforehand, so the tests compare plain vectors. The cases cover index naming, NUL
 * escaping, multi-dimensional and nested struct shapes, depth, tag-count and byte bounds, argument
 * checks, failed type reads and allocation failures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "browse/browse.h"
#include "type_builder.h"

using namespace qelm_test;

namespace {

// Softdatatype codes given to leaves and arrays. kStruct is skipped as a bare leaf but marks
// struct arrays. kBbool arrays pad each row to eight elements, while kBool arrays do not.
constexpr uint8_t kBool = 1, kInt = 5, kReal = 8, kStruct = 17, kBbool = 40;
// Subarea values the expected tags carry: kDb for data blocks and kArea for the area block in
// AreasUseTheirOwnSubarea.
constexpr uint32_t kDb = 2550, kArea = 3736;
// Relation IDs of the DB1 block, its type and the first user type; further user types are kUdt
// plus an offset.
constexpr uint32_t kDb1 = 0x8A0E0001u, kDb1Type = 0x8A110001u, kUdt = 0x8B000001u;

// Builds a block descriptor whose type read is marked OK. The first field is rid's low 16 bits, so
// kDb1 gives 1. The const_cast only fits the C struct's char* field, and the string must outlive
// the listing.
qelm_s7_datablock block(const char* name, uint32_t rid, uint32_t type_rid) {
    return {rid & 0xFFFFu, rid, type_rid, const_cast<char*>(name), QELM_S7_OK};
}

// Result of one listing: the status and the tags read out of the C list before it was freed.
struct Listed {
    qelm_s7_status status;
    std::vector<TagView> tags;
};

// Frees the C list whatever the status, so no test leaks. The EXPECT checks the rule that a failed
// call leaves count 0 and a null array.
Listed list(const TypeCache& cache, const qelm_s7_datablock& b) {
    qelm_s7_tag_list tags{};
    const qelm_s7_status status = qelm_s7_browse_list_tags(&b, cache.get(), &tags);
    Listed out{status, view(tags)};
    EXPECT_TRUE(status == QELM_S7_OK || (tags.count == 0 && tags.tags == nullptr)) << "failure left tags behind";
    qelm_s7_tag_list_free(&tags);
    return out;
}

// Builds the DB1 type from members, puts it first in the cache ahead of the extra types it refers
// to, and lists DB1 against it.
Listed listType(std::vector<MemberSpec> members, std::vector<qelm_s7_object*> extra = {}) {
    extra.insert(extra.begin(), makeType(kDb1Type, members));
    TypeCache cache(extra);
    return list(cache, block("DB1", kDb1, kDb1Type));
}

std::vector<std::string> names(const Listed& l) {
    std::vector<std::string> out;
    for (const auto& t : l.tags) out.push_back(t.name);
    return out;
}

// The last LID of each tag, which for array elements is the flattened element index that the shape
// tests compare.
std::vector<uint32_t> lastLids(const Listed& l) {
    std::vector<uint32_t> out;
    for (const auto& t : l.tags) out.push_back(t.lids.back());
    return out;
}

// Struct types nested `levels` deep below the block: each holds the next,
// the last holds one INT.
std::vector<qelm_s7_object*> chain(uint32_t levels) {
    // For levels = 2 the chain is DB1's type to kUdt+1 to kUdt+2, which holds X. Each tag path
    // therefore has levels + 1 LIDs: one per struct member S plus X.
    std::vector<qelm_s7_object*> types;
    types.push_back(makeType(kDb1Type, {structMember("S", 2, kUdt + 1)}));
    for (uint32_t i = 1; i < levels; ++i) types.push_back(makeType(kUdt + i, {structMember("S", 2, kUdt + i + 1)}));
    types.push_back(makeType(kUdt + levels, {leaf("X", 2, kInt)}));
    return types;
}

// A leaf has a one-LID path. Each BOOL array element has the member's LID followed by a zero-based
// index.
TEST(BrowseTags, LeafAndArrayOfBoolInADataBlock) {
    Listed l = listType({leaf("Speed", 1, kReal), array("Flags", 2, kBool, 0, 3)});
    ASSERT_EQ(l.status, QELM_S7_OK);
    // Each expected tag holds its name, softdatatype, block relation ID, subarea and LID path, in
    // that order.
    std::vector<TagView> expected = {
        {"DB1.Speed", kReal, kDb1, kDb, {1}},
        {"DB1.Flags[0]", kBool, kDb1, kDb, {2, 0}},
        {"DB1.Flags[1]", kBool, kDb1, kDb, {2, 1}},
        {"DB1.Flags[2]", kBool, kDb1, kDb, {2, 2}},
    };
    EXPECT_EQ(l.tags, expected);
}

// The array is given as (lower bound, count), so -2 with count 3 names indices -2, -1 and 0, while
// the element LIDs count 0, 1, 2.
TEST(BrowseTags, NegativeLowerBoundNamesElementsButLidsStayZeroBased) {
    Listed l = listType({array("A", 2, kInt, -2, 3)});
    EXPECT_EQ(names(l), (std::vector<std::string>{"DB1.A[-2]", "DB1.A[-1]", "DB1.A[0]"}));
    EXPECT_EQ(lastLids(l), (std::vector<uint32_t>{0, 1, 2}));
}

// Tag names are C strings: a NUL inside a member name would cut the name
// short and make two members one tag name.
TEST(BrowseTags, ANulInAMemberNameIsWrittenAsBackslashZero) {
    using namespace std::string_literals;
    // Every embedded NUL must come out as a backslash followed by 0, in nested struct names too.
    qelm_s7_object* udt = makeType(kUdt, {leaf("in\0ner"s, 2, kInt)});
    // A member named only NUL becomes \0, with elements \0[0] and \0[1]. Without escaping, both
    // dup members would end at "dup". The last name already spells backslash-zero and is kept
    // unchanged.
    Listed l = listType({leaf("dup\0one"s, 1, kInt), leaf("dup\0two"s, 2, kInt), array("\0"s, 3, kBool, 0, 2),
                         structMember("s\0\0"s, 4, kUdt), leaf("plain\\0"s, 5, kInt)},
                        {udt});
    ASSERT_EQ(l.status, QELM_S7_OK);
    EXPECT_EQ(names(l), (std::vector<std::string>{"DB1.dup\\0one", "DB1.dup\\0two", "DB1.\\0[0]", "DB1.\\0[1]",
                                                  "DB1.s\\0\\0.in\\0ner", "DB1.plain\\0"}));
}

// A lower bound of INT32_MAX with two elements names index 2147483648, one past the int32 range,
// so indices must be formatted as 64-bit numbers.
TEST(BrowseTags, ExtremeBoundsFormatAsSixtyFourBitNumbers) {
    Listed l = listType({array("A", 2, kInt, INT32_MAX, 2), array("B", 3, kInt, INT32_MIN, 1)});
    EXPECT_EQ(names(l), (std::vector<std::string>{"DB1.A[2147483647]", "DB1.A[2147483648]", "DB1.B[-2147483648]"}));
}

// dims holds (lower bound, count) pairs, outermost first. names and lids are the expected tag
// names and last LIDs, in listing order.
struct MultiCase {
    const char* label;
    uint8_t softdatatype;
    std::vector<std::pair<int32_t, uint32_t>> dims;
    std::vector<std::string> names;
    std::vector<uint32_t> lids;
};

class BrowseTagsMulti : public ::testing::TestWithParam<MultiCase> {};

TEST_P(BrowseTagsMulti, NamesOutermostFirstAndElementLids) {
    const MultiCase& c = GetParam();
    Listed l = listType({multiArray("M", 2, c.softdatatype, c.dims)});
    ASSERT_EQ(l.status, QELM_S7_OK);
    EXPECT_EQ(names(l), c.names);
    EXPECT_EQ(lastLids(l), c.lids);
}

std::vector<std::string> matrixNames() {
    return {"DB1.M[1,0]", "DB1.M[1,1]", "DB1.M[1,2]", "DB1.M[2,0]", "DB1.M[2,1]", "DB1.M[2,2]"};
}

std::vector<uint32_t> range(uint32_t n) {
    std::vector<uint32_t> out(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

std::vector<std::string> bboolRowNames() {
    std::vector<std::string> out;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 8; ++c) out.push_back("DB1.M[" + std::to_string(r) + "," + std::to_string(c) + "]");
    return out;
}

// With {{1,2},{0,3}} there are rows 1..2 and columns 0..2, six tags, and the last index varies
// fastest. With kBbool each row starts at a multiple of eight, so row 2 begins at LID 8: 0, 1, 2,
// 8, 9, 10. A row of exactly eight leaves no gap, and kBool is laid out densely.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BrowseTagsMulti,
    ::testing::Values(
        MultiCase{"Int", kInt, {{1, 2}, {0, 3}}, matrixNames(), range(6)},
        MultiCase{"BboolPadsRowsToEight", kBbool, {{1, 2}, {0, 3}}, matrixNames(), {0, 1, 2, 8, 9, 10}},
        MultiCase{"BboolRowOfEightHasNoGaps", kBbool, {{0, 2}, {0, 8}}, bboolRowNames(), range(16)},
        MultiCase{"BoolIsNotPadded", kBool, {{1, 2}, {0, 3}}, matrixNames(), range(6)},
        MultiCase{"ThreeDimensionsNegative", kInt, {{-1, 2}, {0, 1}, {5, 2}},
                  {"DB1.M[-1,0,5]", "DB1.M[-1,0,6]", "DB1.M[0,0,5]", "DB1.M[0,0,6]"}, range(4)}),
    [](const auto& info) { return std::string(info.param.label); });

// 2*1*2*1*2*2 = 16 tags. The innermost index runs -3, -2 and then carries into the fifth counter,
// and each carry must pass through the size-1 dimensions. The last LIDs still count 0..15 as one
// flattened index.
TEST(BrowseTags, SixDimensionsCarryThroughEveryCounter) {
    Listed l = listType({multiArray("M", 2, kInt, {{0, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {-3, 2}})});
    ASSERT_EQ(l.tags.size(), 16u);
    EXPECT_EQ(l.tags.front().name, "DB1.M[0,0,0,0,0,-3]");
    EXPECT_EQ(l.tags[1].name, "DB1.M[0,0,0,0,0,-2]");
    EXPECT_EQ(l.tags[2].name, "DB1.M[0,0,0,0,1,-3]");
    EXPECT_EQ(l.tags.back().name, "DB1.M[1,0,1,0,1,-2]");
    EXPECT_EQ(lastLids(l), range(16));
}

// An array of structs yields the LID path member 4, element index, then 1, then the field's LID 5.
TEST(BrowseTags, ArrayOfStructsPushesElementThenLidOne) {
    qelm_s7_object* udt = makeType(kUdt, {leaf("Field", 5, kInt)});
    Listed l = listType({structArray("Arr", 4, kUdt, 0, 2)}, {udt});
    std::vector<TagView> expected = {
        {"DB1.Arr[0].Field", kInt, kDb1, kDb, {4, 0, 1, 5}},
        {"DB1.Arr[1].Field", kInt, kDb1, kDb, {4, 1, 1, 5}},
    };
    EXPECT_EQ(l.tags, expected);
}

// multiArray is given kStruct, and the shape's struct flag and relation ID are set here. For
// G[1,2], with lower bounds 0 and 1, the flattened index is 1*2 + (2-1) = 3. That gives LIDs 3
// (member), 3 (element), 1 and 2 (field).
TEST(BrowseTags, MultiDimensionalArrayOfStructs) {
    qelm_s7_object* udt = makeType(kUdt, {leaf("F", 2, kInt)});
    MemberSpec m = multiArray("G", 3, kStruct, {{0, 2}, {1, 2}});
    m.shape.is_struct = 1;
    m.shape.struct_relation_id = kUdt;
    Listed l = listType({m}, {udt});
    EXPECT_EQ(names(l), (std::vector<std::string>{"DB1.G[0,1].F", "DB1.G[0,2].F", "DB1.G[1,1].F", "DB1.G[1,2].F"}));
    EXPECT_EQ(l.tags[3].lids, (std::vector<uint32_t>{3, 3, 1, 2}));
}

// Names join with dots and LID paths concatenate level by level. Members come in declaration
// order, so Tank.Level precedes On.
TEST(BrowseTags, NestedUdtsJoinNamesAndLids) {
    qelm_s7_object* inner = makeType(kUdt + 1, {leaf("Level", 2, kReal)});
    qelm_s7_object* outer = makeType(kUdt, {structMember("Tank", 3, kUdt + 1), leaf("On", 4, kBool)});
    Listed l = listType({structMember("Plant", 2, kUdt)}, {outer, inner});
    std::vector<TagView> expected = {
        {"DB1.Plant.Tank.Level", kReal, kDb1, kDb, {2, 3, 2}},
        {"DB1.Plant.On", kBool, kDb1, kDb, {2, 4}},
    };
    EXPECT_EQ(l.tags, expected);
}

// Each of these is skipped without error: softdatatype 0, a bare kStruct leaf, and a struct or
// struct array whose relation ID matches no type in the cache.
TEST(BrowseTags, NonBrowsableLeavesAndMissingTypesYieldNothing) {
    Listed l = listType({leaf("Void", 2, 0), leaf("LooseStruct", 3, kStruct), structMember("Gone", 4, 0x8B0000FFu),
                         structArray("GoneArr", 5, 0x8B0000FFu, 0, 3), leaf("Kept", 6, kInt)});
    EXPECT_EQ(l.status, QELM_S7_OK);
    EXPECT_EQ(names(l), (std::vector<std::string>{"DB1.Kept"}));
}

// Sweeps all 256 codes: exactly 74 are accepted, and every listed code, including 0 and kStruct,
// is refused.
TEST(BrowseTags, BrowsableTypesAreExactlyTheListedOnes) {
    std::vector<int> accepted;
    for (int t = 0; t < 256; ++t)
        if (qelm_s7_is_browsable_type(static_cast<uint8_t>(t))) accepted.push_back(t);
    EXPECT_EQ(accepted.size(), 74u);
    for (int t : {0, 13, 15, 16, 17, 18, 21, 25, 30, 41, 56, 63, 68, 97, 131, 133, 157, 172, 176, 194, 211, 255})
        EXPECT_FALSE(qelm_s7_is_browsable_type(static_cast<uint8_t>(t))) << t;
}

// chain(63) gives a 64-LID path and is listed, while one level more gives QELM_S7_PROTOCOL_ERROR.
// The depth bound lies exactly between them.
TEST(BrowseTags, StructsSixtyThreeDeepPassAndSixtyFourFail) {
    {
        TypeCache cache(chain(63));
        Listed l = list(cache, block("DB1", kDb1, kDb1Type));
        ASSERT_EQ(l.status, QELM_S7_OK);
        ASSERT_EQ(l.tags.size(), 1u);
        EXPECT_EQ(l.tags[0].lids.size(), 64u);
    }
    TypeCache cache(chain(64));
    EXPECT_EQ(list(cache, block("DB1", kDb1, kDb1Type)).status, QELM_S7_PROTOCOL_ERROR);
}

// A struct member of its own type recurses until the depth bound ends the walk with a protocol
// error instead of a hang.
TEST(BrowseTags, AStructTypeThatContainsItselfEndsAtTheDepthBound) {
    Listed l = listType({structMember("Self", 2, kDb1Type)});
    EXPECT_EQ(l.status, QELM_S7_PROTOCOL_ERROR);
}

// A block with relation ID 80 expects kArea as its subarea where data blocks get kDb; its name
// prefixes the tag the same way.
TEST(BrowseTags, AreasUseTheirOwnSubarea) {
    TypeCache cache({makeType(0x90010000u, {leaf("Start", 2, kBool)})});
    Listed l = list(cache, block("I", 80, 0x90010000u));
    ASSERT_EQ(l.tags.size(), 1u);
    EXPECT_EQ(l.tags[0], (TagView{"I.Start", kBool, 80, kArea, {2}}));
}

// A type_rid of 0 counts as no type: the cached type with relation ID 0 is not used, and the
// result is OK with no tags.
TEST(BrowseTags, TypeInfoRidZeroMatchesNoTypeEvenOneWithRidZero) {
    TypeCache cache({makeType(0, {leaf("X", 2, kInt)})});
    Listed l = list(cache, block("DB1", kDb1, 0));
    EXPECT_EQ(l.status, QELM_S7_OK);
    EXPECT_TRUE(l.tags.empty());
}

// Two types share kDb1Type and only the first one's member is listed. A type with another relation
// ID placed before them does not interfere.
TEST(BrowseTags, TheFirstTypeOfARelationIdWins) {
    TypeCache cache({makeType(kUdt, {leaf("Other", 2, kInt)}), makeType(kDb1Type, {leaf("First", 2, kInt)}),
                     makeType(kDb1Type, {leaf("Second", 2, kInt)})});
    EXPECT_EQ(names(list(cache, block("DB1", kDb1, kDb1Type))), (std::vector<std::string>{"DB1.First"}));
}

TEST(BrowseTags, ManyTypesAreFoundByTheirIndex) {
    std::vector<qelm_s7_object*> types;
    // 2000 types with relation IDs kUdt + 7*i are added in descending order. Each probed ID finds
    // its own type, and kUdt + 3, which falls between two IDs, finds none.
    for (uint32_t i = 2000; i-- > 0;) types.push_back(makeType(kUdt + i * 7, {leaf("V" + std::to_string(i), 2, kInt)}));
    TypeCache cache(types);
    for (uint32_t i : {0u, 1u, 999u, 1999u}) {
        EXPECT_EQ(names(list(cache, block("DB1", kDb1, kUdt + i * 7))),
                  (std::vector<std::string>{"DB1.V" + std::to_string(i)}));
    }
    EXPECT_TRUE(list(cache, block("DB1", kDb1, kUdt + 3)).tags.empty());
}

// A null block, a block with a null name, a null cache, a zero-initialized cache and a null output
// each give QELM_S7_INVALID_ARGUMENT.
TEST(BrowseTags, RefusesNullArgumentsAndANamelessBlock) {
    TypeCache cache({makeType(kDb1Type, {leaf("X", 2, kInt)})});
    qelm_s7_tag_list tags{};
    qelm_s7_datablock b = block("DB1", kDb1, kDb1Type);
    qelm_s7_datablock nameless = block(nullptr, kDb1, kDb1Type);
    qelm_s7_type_info_cache empty{};
    EXPECT_EQ(qelm_s7_browse_list_tags(nullptr, cache.get(), &tags), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_browse_list_tags(&nameless, cache.get(), &tags), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_browse_list_tags(&b, nullptr, &tags), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_browse_list_tags(&b, &empty, &tags), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(qelm_s7_browse_list_tags(&b, cache.get(), nullptr), QELM_S7_INVALID_ARGUMENT);
}

// type_status is stored in the block's type_info_status. status and tags are the expected return
// code and tag count.
struct TypeReadCase {
    const char* label;
    uint32_t type_rid;
    qelm_s7_status type_status;
    qelm_s7_status status;
    uint32_t tags;
};

class BrowseTagsTypeRead : public ::testing::TestWithParam<TypeReadCase> {};

// A block whose type description could not be read is a failure, not an
// empty block; one the PLC has no type for is an empty block.
TEST_P(BrowseTagsTypeRead, AFailedTypeReadIsNotAnEmptyBlock) {
    const TypeReadCase& c = GetParam();
    TypeCache cache({makeType(kDb1Type, {leaf("X", 2, kInt)})});
    qelm_s7_datablock b = block("DB1", kDb1, c.type_rid);
    b.type_info_status = c.type_status;
    qelm_s7_tag_list tags{7u, nullptr};  // overwritten whatever happens
    EXPECT_EQ(qelm_s7_browse_list_tags(&b, cache.get(), &tags), c.status);
    EXPECT_EQ(tags.count, c.tags);
    EXPECT_EQ(tags.tags == nullptr, c.tags == 0);
    qelm_s7_tag_list_free(&tags);
}

// A failed read wins even when a matching type is cached. A good read with type_rid 0 gives an
// empty OK list.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BrowseTagsTypeRead,
    ::testing::Values(TypeReadCase{"Read", kDb1Type, QELM_S7_OK, QELM_S7_OK, 1},
                      TypeReadCase{"ReadFailed", 0, QELM_S7_READ_FAILED, QELM_S7_READ_FAILED, 0},
                      TypeReadCase{"ReadFailedDespiteAType", kDb1Type, QELM_S7_READ_FAILED, QELM_S7_READ_FAILED, 0},
                      TypeReadCase{"NoTypeOnThePlc", 0, QELM_S7_OK, QELM_S7_OK, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// After 40 tags are freed, count and pointer are reset, so a second free and a free of null are
// expected to do nothing.
TEST(BrowseTags, FreeLeavesTheListEmptySoASecondFreeIsHarmless) {
    TypeCache cache({makeType(kDb1Type, {array("A", 2, kInt, 0, 40)})});
    qelm_s7_datablock b = block("DB1", kDb1, kDb1Type);
    qelm_s7_tag_list tags{};
    ASSERT_EQ(qelm_s7_browse_list_tags(&b, cache.get(), &tags), QELM_S7_OK);
    ASSERT_EQ(tags.count, 40u);
    qelm_s7_tag_list_free(&tags);
    EXPECT_EQ(tags.count, 0u);
    EXPECT_EQ(tags.tags, nullptr);
    qelm_s7_tag_list_free(&tags);
    qelm_s7_tag_list_free(nullptr);
}

// Shapes a PLC can declare cheaply that would otherwise flatten into
// billions of tags, or loop billions of times for nothing.
struct HugeCase {
    const char* label;
    std::vector<MemberSpec> members;
    qelm_s7_status status;
};

class BrowseTagsHuge : public ::testing::TestWithParam<HugeCase> {};

TEST_P(BrowseTagsHuge, ReturnsAtOnce) {
    const HugeCase& c = GetParam();
    // Types the cases point into: kUdt holds one INT, kUdt+1 only a non-browsable leaf, kUdt+2 an
    // array of 0xFFFFFFFF INTs, and kUdt+3 an array of 1000 INTs.
    std::vector<qelm_s7_object*> types = {
        makeType(kUdt, {leaf("X", 2, kInt)}),
        makeType(kUdt + 1, {leaf("Nothing", 2, 0)}),
        makeType(kUdt + 2, {array("Inner", 2, kInt, 0, 0xFFFFFFFFu)}),
        makeType(kUdt + 3, {array("Inner", 2, kInt, 0, 1000)}),
    };
    const auto start = std::chrono::steady_clock::now();
    Listed l = listType(c.members, types);
    EXPECT_EQ(l.status, c.status);
    if (c.status != QELM_S7_OK) {
        EXPECT_TRUE(l.tags.empty());
    }
    // Generous: the point is "not billions of steps", not a timing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Shapes that yield no tag must finish with OK without visiting each element. Shapes whose product
// of counts passes QELM_S7_MAX_TAGS_PER_BLOCK must fail with TOO_MANY_TAGS. 1001*1000 goes over
// where ExactlyTheBoundIsAccepted's 1000*1000 fits. In LeadingTagsCountToo, 10 earlier tags plus
// bound - 9 is one over.
INSTANTIATE_TEST_SUITE_P(
    Bounds, BrowseTagsHuge,
    ::testing::Values(
        HugeCase{"BillionsOfNonBrowsable", {array("A", 2, 0, 0, 0xFFFFFFFFu)}, QELM_S7_OK},
        HugeCase{"BillionsOfMissingStructs", {structArray("A", 2, 0x8BFFFFFFu, 0, 0xFFFFFFFFu)}, QELM_S7_OK},
        HugeCase{"BillionsOfEmptyStructs", {structArray("A", 2, kUdt + 1, 0, 0xFFFFFFFFu)}, QELM_S7_OK},
        HugeCase{"BillionsOfInts", {array("A", 2, kInt, 0, 0xFFFFFFFFu)}, QELM_S7_TOO_MANY_TAGS},
        HugeCase{"OneMoreThanTheBound", {array("A", 2, kInt, 0, QELM_S7_MAX_TAGS_PER_BLOCK + 1)},
                 QELM_S7_TOO_MANY_TAGS},
        HugeCase{"BillionsOfMultiDimensional", {multiArray("M", 2, kInt, {{0, 65536}, {0, 65535}})},
                 QELM_S7_TOO_MANY_TAGS},
        HugeCase{"StructsOfHugeArrays", {structArray("A", 2, kUdt + 2, 0, 0xFFFFFFFFu)}, QELM_S7_TOO_MANY_TAGS},
        HugeCase{"NestedArraysMultiply", {structArray("A", 2, kUdt + 3, 0, 1001)}, QELM_S7_TOO_MANY_TAGS},
        HugeCase{"LeadingTagsCountToo",
                 {array("Head", 2, kInt, 0, 10), array("A", 3, kInt, 0, QELM_S7_MAX_TAGS_PER_BLOCK - 9)},
                 QELM_S7_TOO_MANY_TAGS}),
    [](const auto& info) { return std::string(info.param.label); });

// Each of 40 types holds 200 members of the next one: 200^39 paths.
std::vector<qelm_s7_object*> fanOut(uint8_t last_softdatatype) {
    std::vector<qelm_s7_object*> types;
    // Level 0 is the DB1 type. All 200 members of level n point to kUdt + n + 1, and kUdt + 40
    // holds one leaf of the given softdatatype.
    for (uint32_t level = 0; level < 40; ++level) {
        std::vector<MemberSpec> members;
        for (uint32_t m = 0; m < 200; ++m) members.push_back(structMember("S" + std::to_string(m), m + 2, kUdt + level + 1));
        types.push_back(makeType(level == 0 ? kDb1Type : kUdt + level, members));
    }
    types.push_back(makeType(kUdt + 40, {leaf("X", 2, last_softdatatype)}));
    return types;
}

// With a non-browsable final leaf no path yields a tag. Finishing in time needs a type that leads
// to no tag to be skipped, not rewalked for each of the 200^39 paths.
TEST(BrowseTags, ATypeGraphFanningOutToNothingIsWalkedOncePerType) {
    TypeCache cache(fanOut(0));
    const auto start = std::chrono::steady_clock::now();
    Listed l = list(cache, block("DB1", kDb1, kDb1Type));
    EXPECT_EQ(l.status, QELM_S7_OK);
    EXPECT_TRUE(l.tags.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// With INT leaves the tag count passes the bound long before the paths run out.
TEST(BrowseTags, ATypeGraphFanningOutToLeavesEndsAtTheBound) {
    TypeCache cache(fanOut(kInt));
    EXPECT_EQ(list(cache, block("DB1", kDb1, kDb1Type)).status, QELM_S7_TOO_MANY_TAGS);
}

// 1000 structs of 1000 INTs each give exactly QELM_S7_MAX_TAGS_PER_BLOCK tags, the last being
// A[999].Inner[999].
TEST(BrowseTags, ExactlyTheBoundIsAccepted) {
    qelm_s7_object* udt = makeType(kUdt, {array("Inner", 2, kInt, 0, 1000)});
    Listed l = listType({structArray("A", 2, kUdt, 0, 1000)}, {udt});
    EXPECT_EQ(l.status, QELM_S7_OK);
    EXPECT_EQ(l.tags.size(), QELM_S7_MAX_TAGS_PER_BLOCK);
    EXPECT_EQ(l.tags.back().name, "DB1.A[999].Inner[999]");
}

// A full listing yields 1 + 40*7 tags: Speed, then per element Field plus the six tags of the 2x3
// BBOOL matrix.
TEST(BrowseTags, OutOfMemoryAnywhereLeavesAnEmptyListAndNoLeak) {
    qelm_s7_object* udt = makeType(kUdt, {leaf("Field", 5, kInt), multiArray("M", 6, kBbool, {{0, 2}, {0, 3}})});
    TypeCache cache({makeType(kDb1Type, {leaf("Speed", 1, kReal), structArray("Arr", 4, kUdt, 0, 40)}), udt});
    qelm_s7_datablock b = block("DB1", kDb1, kDb1Type);
    qelm_s7_tag_list tags{};
    // The body runs with allocations failing in turn and returns false when the listing failed,
    // true when it succeeded. Every failure must be NO_MEMORY with an empty list. The second
    // callback frees the list after each run.
    const size_t runs = sweepAllocationFailures(
        [&](AllocProbe&) {
            const qelm_s7_status status = qelm_s7_browse_list_tags(&b, cache.get(), &tags);
            if (status != QELM_S7_OK) {
                EXPECT_EQ(status, QELM_S7_NO_MEMORY);
                EXPECT_EQ(tags.count, 0u);
                EXPECT_EQ(tags.tags, nullptr);
                return false;
            }
            EXPECT_EQ(tags.count, 1u + 40u * 7u);
            return true;
        },
        [&] { qelm_s7_tag_list_free(&tags); });
    // Every allocation of the walk failed once: its state, the records, the
    // name and LID pools and the list's one block.
    EXPECT_GE(runs, 5u);
}

// Names repeat their prefix in every tag below it: the bytes of one block's
// list are bounded, and a prefix costs nothing where it leads to no tag.
struct ByteBoundCase {
    const char* label;
    size_t blockNameLength;
    std::vector<MemberSpec> (*members)();  // built when the case runs: some names are megabytes
    qelm_s7_status status;
    size_t peakBelow;  // bytes the library may hold at once
};

class BrowseTagsBytes : public ::testing::TestWithParam<ByteBoundCase> {};

// The probe spans the call and the free, so it can require that no block is left live afterwards.
// peak is kept and compared after the probe's scope ends.
TEST_P(BrowseTagsBytes, StayUnderTheBound) {
    const ByteBoundCase& c = GetParam();
    TypeCache cache({makeType(kDb1Type, c.members())});
    const std::string name(c.blockNameLength, 'B');
    const qelm_s7_datablock b = block(name.c_str(), kDb1, kDb1Type);
    qelm_s7_tag_list tags{};
    size_t peak = 0;
    {
        AllocProbe probe;
        EXPECT_EQ(qelm_s7_browse_list_tags(&b, cache.get(), &tags), c.status);
        peak = probe.peakBytes();
        if (c.status != QELM_S7_OK) {
            EXPECT_EQ(tags.count, 0u);
            EXPECT_EQ(tags.tags, nullptr);
        }
        qelm_s7_tag_list_free(&tags);
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
    EXPECT_LT(peak, c.peakBelow);
}

// count INT leaves, each name length copies of one letter cycling a..z, with LIDs from 2.
std::vector<MemberSpec> longLeaves(uint32_t count, size_t length) {
    std::vector<MemberSpec> members;
    for (uint32_t i = 0; i < count; ++i) members.push_back(leaf(std::string(length, 'a' + i % 26), i + 2, kInt));
    return members;
}

// count leaves of softdatatype 0, none of which yields a tag.
std::vector<MemberSpec> hidden(uint32_t count) {
    std::vector<MemberSpec> members;
    for (uint32_t i = 0; i < count; ++i) members.push_back(leaf("N" + std::to_string(i), i + 2, 0));
    return members;
}

constexpr size_t kMiB = 1024 * 1024;

// 17 names of 4 MiB pass QELM_S7_MAX_TAG_BYTES_PER_BLOCK and fail while holding at most one name
// past it, and 15 fit. A 4 MiB block name over 2000 hidden members must peak under 64 KiB, so its
// prefix is never copied.
INSTANTIATE_TEST_SUITE_P(
    Bounds, BrowseTagsBytes,
    ::testing::Values(
        // 1,000,000 names of 4 KiB: 4 GiB, refused before the second element.
        ByteBoundCase{"LongBlockNameOnAMillionElements", 4096,
                      [] { return std::vector<MemberSpec>{array("A", 2, kInt, 0, 999999)}; }, QELM_S7_TOO_MANY_TAGS,
                      kMiB},
        ByteBoundCase{"SeventeenNamesOfFourMegabytes", 8, [] { return longLeaves(17, 4 * kMiB); },
                      QELM_S7_TOO_MANY_TAGS, QELM_S7_MAX_TAG_BYTES_PER_BLOCK + 4 * kMiB},
        ByteBoundCase{"FifteenNamesOfFourMegabytesFit", 8, [] { return longLeaves(15, 4 * kMiB); }, QELM_S7_OK,
                      2 * QELM_S7_MAX_TAG_BYTES_PER_BLOCK + 4 * kMiB},
        ByteBoundCase{"APrefixLeadingToNoTagIsNotCopied", 4 * kMiB, [] { return hidden(2000); }, QELM_S7_OK,
                      64 * 1024}),
    [](const auto& info) { return std::string(info.param.label); });

// An array whose first index is its longest ([-9999] before [0]..[5]): a
// block whose names and LIDs come just under the byte bound is listed, one
// byte more per element's tags is refused.
struct FirstIndexLongestCase {
    const char* label;
    size_t blockNameLength;
    qelm_s7_status status;
};

class BrowseTagsFirstIndexLongest : public ::testing::TestWithParam<FirstIndexLongestCase> {};

TEST_P(BrowseTagsFirstIndexLongest, CountsTheRestByTheirOwnIndexes) {
    const FirstIndexLongestCase& c = GetParam();
    // 99 leaves per element, 10005 elements: 990495 tags of 4 LIDs each.
    std::vector<MemberSpec> leaves;
    for (uint32_t i = 0; i < 99; ++i) {
        std::string name = "X" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        // Lengthens the first leaf's name by 382 bytes so the block's total lands just under the
        // byte bound.
        if (i == 0) name += std::string(382, 'y');
        leaves.push_back(leaf(name, i + 2, kInt));
    }
    // Indices run from -9999 to 5, so 10005 elements times 99 leaves gives 990495 tags with LID
    // paths of member, element, 1, field.
    TypeCache cache({makeType(kDb1Type, {structArray("A", 2, kUdt, -9999, 10005)}), makeType(kUdt, leaves)});
    const std::string name(c.blockNameLength, 'B');
    Listed l = list(cache, block(name.c_str(), kDb1, kDb1Type));
    ASSERT_EQ(l.status, c.status);
    if (c.status != QELM_S7_OK) return;
    ASSERT_EQ(l.tags.size(), 990495u);
    EXPECT_EQ(l.tags.back().name, name + ".A[5].X98");
    uint64_t bytes = 0;
    // Counts each name with its terminator plus four bytes per LID. The total must lie within 8
    // KiB below the bound.
    for (const auto& t : l.tags) bytes += t.name.size() + 1 + t.lids.size() * sizeof(uint32_t);
    EXPECT_LE(bytes, QELM_S7_MAX_TAG_BYTES_PER_BLOCK);
    EXPECT_GT(bytes, QELM_S7_MAX_TAG_BYTES_PER_BLOCK - 8 * 1024);
}

// Block names of 34 and 35 bytes: the extra byte appears in all 990495 names, which pushes the
// total over the bound.
INSTANTIATE_TEST_SUITE_P(Bounds, BrowseTagsFirstIndexLongest,
                         ::testing::Values(FirstIndexLongestCase{"JustUnderTheBound", 34, QELM_S7_OK},
                                           FirstIndexLongestCase{"OneByteMorePerTag", 35, QELM_S7_TOO_MANY_TAGS}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
