/*
 * Tests the value model's C API: typed getters, constructors, plain accessors, array, sparse-array
 * and struct containers, and the S7-string conversion. A table of getters is run against one value
 * of each type id under several flag bytes. Only the getter of the matching scalar type may
 * accept, and a refusal must leave its output untouched. The container tests check parent links
 * and the refusal of wrong element types, repeated keys and cycles. An allocation probe counts
 * live blocks and allocations, and each ValuePtr frees its tree at scope end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "value_tree.h"

using qelm_test::describe;
using qelm_test::ValuePtr;

namespace {

// ---- getter matrix ------------------------------------------------------

// Each getter writes into a scratch area; a refusal must leave it as it was.
struct Getter {
    const char* name;
    uint8_t type;  // the only type it accepts
    // Wraps the typed getter so every getter shares one signature. The 16-byte scratch holds
    // either one scalar at offset 0, or a pointer at offset 0 and a uint32 length at offset 8 for
    // blob and wstring.
    std::function<qelm_s7_status(const qelm_s7_value*, unsigned char* scratch)> call;
};

// T is deduced from the getter's own pointer type, and the lambda reinterprets the scratch as T*.
// The getter therefore writes at most sizeof(T) bytes, which is at most 8 for these types.
template <typename T>
Getter scalarGetter(const char* name, uint8_t type, qelm_s7_status (*get)(const qelm_s7_value*, T*)) {
    return {name, type, [get](const qelm_s7_value* v, unsigned char* scratch) {
                return get(v, reinterpret_cast<T*>(scratch));
            }};
}

// Entries follow type ids 1 to 21 in order. Null (id 0) and the two struct kinds get no entry, so
// every one of their values must be refused by all getters.
std::vector<Getter> getters() {
    return {
        scalarGetter("bool", 1, qelm_s7_value_get_bool), scalarGetter("usint", 2, qelm_s7_value_get_usint),
        scalarGetter("uint", 3, qelm_s7_value_get_uint), scalarGetter("udint", 4, qelm_s7_value_get_udint),
        scalarGetter("ulint", 5, qelm_s7_value_get_ulint), scalarGetter("sint", 6, qelm_s7_value_get_sint),
        scalarGetter("int", 7, qelm_s7_value_get_int), scalarGetter("dint", 8, qelm_s7_value_get_dint),
        scalarGetter("lint", 9, qelm_s7_value_get_lint), scalarGetter("byte", 10, qelm_s7_value_get_byte),
        scalarGetter("word", 11, qelm_s7_value_get_word), scalarGetter("dword", 12, qelm_s7_value_get_dword),
        scalarGetter("lword", 13, qelm_s7_value_get_lword), scalarGetter("real", 14, qelm_s7_value_get_real),
        scalarGetter("lreal", 15, qelm_s7_value_get_lreal),
        scalarGetter("timestamp", 16, qelm_s7_value_get_timestamp),
        scalarGetter("timespan", 17, qelm_s7_value_get_timespan), scalarGetter("rid", 18, qelm_s7_value_get_rid),
        scalarGetter("aid", 19, qelm_s7_value_get_aid),
        {"blob", 20,
         [](const qelm_s7_value* v, unsigned char* s) {
             // The data pointer goes to scratch bytes 0-7 and the length to bytes 8-11, so a
             // refusal can be checked over the whole 16 bytes.
             return qelm_s7_value_get_blob(v, reinterpret_cast<const uint8_t**>(s), reinterpret_cast<uint32_t*>(s + 8));
         }},
        {"wstring", 21,
         [](const qelm_s7_value* v, unsigned char* s) {
             return qelm_s7_value_get_wstring(v, reinterpret_cast<const char**>(s), reinterpret_cast<uint32_t*>(s + 8));
         }},
    };
}

// A single value of every type id a value can have (Struct twice: plain and
// packed).
std::vector<ValuePtr> oneOfEachType() {
    // Shared payload for the blob and the packed struct. Both constructors are given length 2.
    const uint8_t bytes[] = {1, 2};
    std::vector<ValuePtr> v;
    v.emplace_back(qelm_s7_value_new_null());
    v.emplace_back(qelm_s7_value_new_bool(1));
    v.emplace_back(qelm_s7_value_new_usint(2));
    v.emplace_back(qelm_s7_value_new_uint(3));
    v.emplace_back(qelm_s7_value_new_udint(4));
    v.emplace_back(qelm_s7_value_new_ulint(5));
    v.emplace_back(qelm_s7_value_new_sint(-6));
    v.emplace_back(qelm_s7_value_new_int(-7));
    v.emplace_back(qelm_s7_value_new_dint(-8));
    v.emplace_back(qelm_s7_value_new_lint(-9));
    v.emplace_back(qelm_s7_value_new_byte(10));
    v.emplace_back(qelm_s7_value_new_word(11));
    v.emplace_back(qelm_s7_value_new_dword(12));
    v.emplace_back(qelm_s7_value_new_lword(13));
    v.emplace_back(qelm_s7_value_new_real(14.5f));
    v.emplace_back(qelm_s7_value_new_lreal(15.25));
    v.emplace_back(qelm_s7_value_new_timestamp(16));
    v.emplace_back(qelm_s7_value_new_timespan(-17));
    v.emplace_back(qelm_s7_value_new_rid(18));
    v.emplace_back(qelm_s7_value_new_aid(19));
    v.emplace_back(qelm_s7_value_new_blob(bytes, 2));
    v.emplace_back(qelm_s7_value_new_wstring("x", 1));
    v.emplace_back(qelm_s7_value_new_struct(23));
    v.emplace_back(qelm_s7_value_new_packed_struct(0x90000001, 1, 2, bytes, 2));
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(v[i]->type, i);
    return v;
}

TEST(ValueGetters, EachGetterAcceptsExactlyItsOwnTypeAsAScalar) {
    const std::vector<Getter> all = getters();
    const std::vector<ValuePtr> values = oneOfEachType();
    // Mixes 0, arbitrary bits (0x80, 0x01), a combination (0x30) and the three array flavours, so
    // that only a lone array marker decides refusal and other flag bits do not.
    const uint8_t flagBytes[] = {0x00, 0x80, 0x30, 0x01, QELM_S7_FLAG_ARRAY, QELM_S7_FLAG_ADDRESS_ARRAY,
                                 QELM_S7_FLAG_SPARSE_ARRAY};
    for (const Getter& g : all) {
        for (const ValuePtr& value : values) {
            for (uint8_t flags : flagBytes) {
                SCOPED_TRACE(std::string(g.name) + " on " + describe(value.get()) + " flags " + std::to_string(flags));
                qelm_s7_value_set_flags(value.get(), flags);
                // Both buffers are filled with 0xA5 so that memcmp can prove a refused call wrote
                // nothing.
                unsigned char scratch[16], before[16];
                std::memset(scratch, 0xA5, sizeof scratch);
                std::memcpy(before, scratch, sizeof scratch);
                // Only a flag byte exactly equal to 0x10, 0x20 or 0x40 counts as an array marker.
                // A scalar Int with flags 0x30 is therefore still expected to be accepted.
                const bool arrayMarker = flags == 0x10 || flags == 0x20 || flags == 0x40;
                // This relies on the kind enum ordering scalar and bytes kinds at or below
                // QELM_S7_KIND_BYTES. Struct, packed-struct and array kinds fall above it and are
                // refused even when their type id matches.
                const bool accept = value->type == g.type && value->kind <= QELM_S7_KIND_BYTES && !arrayMarker;
                EXPECT_EQ(g.call(value.get(), scratch), accept ? 0 : 1);
                if (!accept) {
                    EXPECT_EQ(std::memcmp(scratch, before, sizeof scratch), 0);
                }
                // The same values are reused for every getter and flag byte, so the flags are
                // reset before the next iteration.
                qelm_s7_value_set_flags(value.get(), 0);
            }
        }
        // Arrays of its own type in every flavour, null value, null output.
        for (uint8_t flavour : {QELM_S7_FLAG_ARRAY, QELM_S7_FLAG_ADDRESS_ARRAY, QELM_S7_FLAG_SPARSE_ARRAY}) {
            ValuePtr array(qelm_s7_value_new_array(g.type, flavour));
            unsigned char scratch[16] = {};
            // A real array of the getter's own type is refused, unlike a scalar that merely
            // carries the flag.
            EXPECT_EQ(g.call(array.get(), scratch), 1) << g.name;
        }
        unsigned char scratch[16] = {};
        EXPECT_EQ(g.call(nullptr, scratch), 1) << g.name;
        // values[g.type] is the matching scalar, so only the null output pointer causes this
        // refusal.
        EXPECT_EQ(g.call(values[g.type].get(), nullptr), 1) << g.name;
    }
}

// Each expected value proves that the getter wrote the output. The outputs start at values that
// differ from the expected result: length 9, and data pointing at length.
TEST(ValueGetters, GettersHandOutTheStoredPayload) {
    int64_t lint = 0;
    ValuePtr l(qelm_s7_value_new_lint(INT64_MIN));
    EXPECT_EQ(qelm_s7_value_get_lint(l.get(), &lint), 0);
    EXPECT_EQ(lint, INT64_MIN);
    float real = 0;
    ValuePtr r(qelm_s7_value_new_real(-0.0f));
    EXPECT_EQ(qelm_s7_value_get_real(r.get(), &real), 0);
    // -0.0 equals 0 under ==, so signbit is what shows that the sign bit survived.
    EXPECT_TRUE(std::signbit(real));
    uint8_t b = 0;
    ValuePtr seven(qelm_s7_value_new_bool(7));
    EXPECT_EQ(qelm_s7_value_get_bool(seven.get(), &b), 0);
    // Bool 7 is stored and returned as 1.
    EXPECT_EQ(b, 1);
    const char* text = nullptr;
    uint32_t length = 9;
    ValuePtr empty(qelm_s7_value_new_wstring(nullptr, 0));
    ASSERT_EQ(qelm_s7_value_get_wstring(empty.get(), &text, &length), 0);
    EXPECT_EQ(length, 0u);
    // An empty wstring built from a null source still yields a non-null, zero-terminated empty
    // text.
    EXPECT_STREQ(text, "");
    const uint8_t* data = reinterpret_cast<const uint8_t*>(&length);
    ValuePtr blob(qelm_s7_value_new_blob(nullptr, 0));
    ASSERT_EQ(qelm_s7_value_get_blob(blob.get(), &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    const uint8_t raw[] = {9, 8, 7};
    ValuePtr packed(qelm_s7_value_new_packed_struct(0x02000005, 77, 0x400, raw, 3));
    uint32_t id = 0, flags = 0;
    uint64_t timestamp = 0;
    ASSERT_EQ(qelm_s7_value_get_packed_struct(packed.get(), &id, &timestamp, &flags, &data, &length), 0);
    EXPECT_EQ(id, 0x02000005u);
    EXPECT_EQ(timestamp, 77u);
    EXPECT_EQ(flags, 0x400u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + length), std::vector<uint8_t>(raw, raw + 3));
    ValuePtr plain(qelm_s7_value_new_struct(0x02000005));
    // The packed getter refuses a plain struct even when its id is the same.
    EXPECT_EQ(qelm_s7_value_get_packed_struct(plain.get(), &id, &timestamp, &flags, &data, &length), 1);
}

// ---- constructors and accessors -----------------------------------------

TEST(ValueModel, ConstructorsRefuseWhatTheyCannotHold) {
    // Flavour 0x30 combines two array markers and 0x00 names no flavour, so neither makes an
    // array.
    EXPECT_EQ(qelm_s7_value_new_array(QELM_S7_TYPE_INT, 0x30), nullptr);
    EXPECT_EQ(qelm_s7_value_new_array(QELM_S7_TYPE_INT, 0x00), nullptr);
    // A null source with a nonzero length has nothing to copy, so each of these constructors
    // answers null.
    EXPECT_EQ(qelm_s7_value_new_blob(nullptr, 1), nullptr);
    EXPECT_EQ(qelm_s7_value_new_wstring(nullptr, 1), nullptr);
    EXPECT_EQ(qelm_s7_value_new_packed_struct(0x90000001, 0, 0, nullptr, 1), nullptr);
}

TEST(ValueModel, WStringOfTheLargestLengthIsRefusedNotWrapped) {
    // length + 1 must not wrap to 0: a 4 GiB + 1 buffer is asked for, which
    // the probe refuses, and nothing is copied from the short source.
    qelm_test::AllocProbe probe;
    // The probe's failure point makes the oversized buffer request fail.
    probe.failFrom(2);
    const char text[] = "x";
    EXPECT_EQ(qelm_s7_value_new_wstring(text, 0xFFFFFFFFu), nullptr);
    // Zero live blocks means that anything allocated before the refused buffer was released again.
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

TEST(ValueModel, PlainAccessorsAnswerNullAndOtherKinds) {
    // Type and flags of a null value read as 0, and set_flags and free accept null without effect.
    EXPECT_EQ(qelm_s7_value_type(nullptr), 0);
    EXPECT_EQ(qelm_s7_value_flags(nullptr), 0);
    qelm_s7_value_set_flags(nullptr, 1);
    qelm_s7_value_free(nullptr);
    ValuePtr packed(qelm_s7_value_new_packed_struct(0x90000003, 0, 0, nullptr, 0));
    ValuePtr array(qelm_s7_value_new_array(QELM_S7_TYPE_DINT, QELM_S7_FLAG_ADDRESS_ARRAY));
    EXPECT_EQ(qelm_s7_value_struct_id(packed.get()), 0x90000003u);
    EXPECT_EQ(qelm_s7_value_struct_count(packed.get()), 0u);
    // A struct id asked of a non-struct answers 0.
    EXPECT_EQ(qelm_s7_value_struct_id(array.get()), 0u);
    EXPECT_TRUE(qelm_s7_value_is_packed_struct(packed.get()));
    // A packed struct counts as packed only, not as a plain struct.
    EXPECT_FALSE(qelm_s7_value_is_struct(packed.get()));
    EXPECT_TRUE(qelm_s7_value_is_array(array.get()));
    EXPECT_EQ(qelm_s7_value_type(array.get()), QELM_S7_TYPE_DINT);
    // An array reports its element type as its type and its flavour as its flags.
    EXPECT_EQ(qelm_s7_value_flags(array.get()), QELM_S7_FLAG_ADDRESS_ARRAY);
}

// ---- containers ---------------------------------------------------------

TEST(ValueContainers, ArraysTakeOnlyTheirOwnElementType) {
    ValuePtr array(qelm_s7_value_new_array(QELM_S7_TYPE_INT, QELM_S7_FLAG_ARRAY));
    ValuePtr other(qelm_s7_value_new_dint(1));
    ValuePtr nested(qelm_s7_value_new_array(QELM_S7_TYPE_INT, QELM_S7_FLAG_ARRAY));
    // A DInt and a nested Int array are both refused, and a plain array refuses a sparse key as
    // well.
    EXPECT_EQ(qelm_s7_value_array_append(array.get(), other.get()), 1);
    EXPECT_EQ(qelm_s7_value_array_append(array.get(), nested.get()), 1);
    ValuePtr same(qelm_s7_value_new_int(1));
    EXPECT_EQ(qelm_s7_value_sparse_set(array.get(), 1, same.get()), 1) << "plain array";
    // The new values are not kept elsewhere, so on success the array is relied upon to free them
    // with itself.
    for (int16_t i = 0; i < 3; ++i) ASSERT_EQ(qelm_s7_value_array_append(array.get(), qelm_s7_value_new_int(i)), 0);
    uint32_t key = 9;
    qelm_s7_value* element = nullptr;
    ASSERT_EQ(qelm_s7_value_array_get_entry(array.get(), 2, &key, &element), 0);
    // In a plain array the entry key is the index, so element 2 has key 2.
    EXPECT_EQ(key, 2u);
    EXPECT_EQ(element->parent, array.get());
    // Index 3 is past the last of the three elements.
    EXPECT_EQ(qelm_s7_value_array_get(array.get(), 3, &element), 1);
    EXPECT_EQ(qelm_s7_value_array_count(array.get()), 3u);
    // A count asked of a scalar answers 0.
    EXPECT_EQ(qelm_s7_value_array_count(other.get()), 0u);
}

TEST(ValueContainers, SparseArraysRefuseKeyZeroRepeatsAndAppend) {
    ValuePtr sparse(qelm_s7_value_new_array(QELM_S7_TYPE_UDINT, QELM_S7_FLAG_SPARSE_ARRAY));
    ValuePtr loose(qelm_s7_value_new_udint(1));
    // Append is refused on a sparse array, and so are key 0 and a second use of key 5.
    EXPECT_EQ(qelm_s7_value_array_append(sparse.get(), loose.get()), 1);
    EXPECT_EQ(qelm_s7_value_sparse_set(sparse.get(), 0, loose.get()), 1);
    ASSERT_EQ(qelm_s7_value_sparse_set(sparse.get(), 5, qelm_s7_value_new_udint(7)), 0);
    EXPECT_EQ(qelm_s7_value_sparse_set(sparse.get(), 5, loose.get()), 1);
    // After the refused set, loose has no parent and is still owned by its ValuePtr.
    EXPECT_EQ(loose->parent, nullptr);
    EXPECT_EQ(describe(sparse.get()), "Sparse<UDInt>{5: UDInt 7}");
}

TEST(ValueContainers, StructSetReplacesInPlaceAndRefusesCycles) {
    qelm_test::AllocProbe probe;
    ValuePtr s(qelm_s7_value_new_struct(1));
    ASSERT_EQ(qelm_s7_value_struct_set(s.get(), 10, qelm_s7_value_new_usint(1)), 0);
    ASSERT_EQ(qelm_s7_value_struct_set(s.get(), 20, qelm_s7_value_new_usint(2)), 0);
    qelm_s7_value* replacement = qelm_s7_value_new_usint(3);
    // The replacement is allocated before the snapshot, so the only change left to count is the
    // freeing of the old member at key 10.
    const size_t live = probe.liveBlocks();
    ASSERT_EQ(qelm_s7_value_struct_set(s.get(), 10, replacement), 0);
    // Key 10 stays first, so a replacement keeps its position instead of being appended.
    EXPECT_EQ(describe(s.get()), "Struct 1 {10: USInt 3, 20: USInt 2}");
    EXPECT_EQ(probe.liveBlocks(), live - 1) << "the replaced member was not freed";
    // Setting the very member already held at that key succeeds and changes nothing.
    EXPECT_EQ(qelm_s7_value_struct_set(s.get(), 10, replacement), 0) << "same element again";
    qelm_s7_value* found = nullptr;
    ASSERT_EQ(qelm_s7_value_struct_find(s.get(), 20, &found), 0);
    // Key 30 is absent, so find answers 1.
    EXPECT_EQ(qelm_s7_value_struct_find(s.get(), 30, &found), 1);
    // Cycles: a struct into itself, or into one of its own members.
    qelm_s7_value* inner = qelm_s7_value_new_struct(2);
    ASSERT_EQ(qelm_s7_value_struct_set(s.get(), 30, inner), 0);
    EXPECT_EQ(qelm_s7_value_struct_set(s.get(), 40, s.get()), 1);
    EXPECT_EQ(qelm_s7_value_struct_set(inner, 1, s.get()), 1);
    EXPECT_EQ(qelm_s7_value_struct_set(inner, 1, replacement), 1) << "already has a parent";
    EXPECT_EQ(qelm_s7_value_struct_set(s.get(), 20, s.get()), 1) << "replacement by an ancestor";
    // Only keys 10, 20 and 30 remain after all the refused sets.
    EXPECT_EQ(qelm_s7_value_struct_count(s.get()), 3u);
}

TEST(ValueContainers, EntriesGrowByDoubling) {
    qelm_test::AllocProbe probe;
    ValuePtr array(qelm_s7_value_new_array(QELM_S7_TYPE_USINT, QELM_S7_FLAG_ARRAY));
    std::vector<qelm_s7_value*> elements;
    // All elements are created before the snapshot, so only growth of the entry table is counted.
    for (int i = 0; i < 100000; ++i) elements.push_back(qelm_s7_value_new_usint(static_cast<uint8_t>(i)));
    const size_t before = probe.allocations();
    for (qelm_s7_value* e : elements) ASSERT_EQ(qelm_s7_value_array_append(array.get(), e), 0);
    // Doubling needs about 17 growths for 100000 entries (2^17 = 131072), which stays within 20.
    EXPECT_LE(probe.allocations() - before, 20u);
}

// ---- S7 strings ---------------------------------------------------------

ValuePtr usintArray(const std::vector<int>& items) {
    // Each int is narrowed to uint8 and appended as a USInt.
    ValuePtr array(qelm_s7_value_new_array(QELM_S7_TYPE_USINT, QELM_S7_FLAG_ARRAY));
    for (int item : items) EXPECT_EQ(qelm_s7_value_array_append(array.get(), qelm_s7_value_new_usint(static_cast<uint8_t>(item))), 0);
    return array;
}

TEST(ValueS7String, ConvertsTheCurrentLength) {
    struct Case {
        std::vector<int> items;
        const char* text;
    };
    // Judging by these cases, the second item gives how many characters are taken, clipped to
    // those present: {10,5,'a','b','c'} yields "abc". An empty array yields "". EXPECT_STREQ stops
    // at an embedded zero, so the last case compares only "a".
    const Case cases[] = {
        {{10, 3, 'a', 'b', 'c', 'd'}, "abc"},
        {{10, 5, 'a', 'b', 'c'}, "abc"},
        {{10, 0, 'a'}, ""},
        {{10, 2}, ""},
        {{}, ""},
        {{10, 3, 'a', 0, 'c'}, "a"},
    };
    for (const Case& c : cases) {
        ValuePtr array = usintArray(c.items);
        char* text = nullptr;
        ASSERT_EQ(qelm_s7_value_get_s7string(array.get(), &text), 0);
        EXPECT_STREQ(text, c.text);
        // The converted text is allocated by the library and released with qelm_s7_free.
        qelm_s7_free(text);
    }
}

TEST(ValueS7String, RefusesWhatIsNotAnS7String) {
    char* text = nullptr;
    ValuePtr scalar(qelm_s7_value_new_usint(3));
    EXPECT_EQ(qelm_s7_value_get_s7string(scalar.get(), &text), 1);
    ValuePtr bytes(qelm_s7_value_new_array(QELM_S7_TYPE_BYTE, QELM_S7_FLAG_ARRAY));
    // Only USInt arrays convert; a Byte array is refused.
    EXPECT_EQ(qelm_s7_value_get_s7string(bytes.get(), &text), 1);
    ValuePtr badCharacter = usintArray({10, 3, 'a', 'b', 'c'});
    qelm_s7_value* element = nullptr;
    ASSERT_EQ(qelm_s7_value_array_get(badCharacter.get(), 3, &element), 0);
    // The character element at index 3 is given an array flag, so it no longer reads as a plain
    // USInt.
    qelm_s7_value_set_flags(element, QELM_S7_FLAG_ARRAY);
    {
        qelm_test::AllocProbe probe;
        EXPECT_EQ(qelm_s7_value_get_s7string(badCharacter.get(), &text), 10);
        // The failed conversion answers 10 and leaves no block allocated.
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
    // text keeps its null value after every refusal.
    EXPECT_EQ(text, nullptr);
}

}  // namespace
