// Property: generated trees of every type and kind, up to 64 levels, encode
// to exactly their predicted size and decode back to an equal tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "value_tree.h"

using qelm_test::describe;
using qelm_test::ValuePtr;

namespace {

class TreeGenerator {
public:
    explicit TreeGenerator(uint32_t seed) : rng_(seed) {}

    // A tree whose deepest value sits exactly at `depth` (the root is 1).
    ValuePtr tree(uint32_t depth) {
        // Each call to value() takes one unit of budget; once it reaches zero, side members and
        // later array elements stop going deeper, which keeps a 64-level tree from growing wide at
        // every level.
        budget_ = 200;
        return ValuePtr(value(1, depth));
    }

private:
    // The modulo needs n greater than zero, and every caller passes a positive bound.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }

    std::vector<uint8_t> bytes() {
        // Between 0 and 11 random bytes, so blobs, wide strings and packed payloads can also be
        // empty.
        std::vector<uint8_t> out(below(12));
        for (auto& b : out) b = static_cast<uint8_t>(rng_());
        return out;
    }

    qelm_s7_value* scalar(uint8_t type) {
        // Shifting by a random amount below the type's width gives small magnitudes as well as
        // full-width ones; shifts of signed values keep the sign.
        const uint64_t r = rng_();
        const std::vector<uint8_t> b = bytes();
        switch (type) {
        case 0: return qelm_s7_value_new_null();
        case 1: return qelm_s7_value_new_bool(r & 1);
        case 2: return qelm_s7_value_new_usint(static_cast<uint8_t>(r));
        case 3: return qelm_s7_value_new_uint(static_cast<uint16_t>(r));
        case 4: return qelm_s7_value_new_udint(static_cast<uint32_t>(r >> below(32)));
        case 5: return qelm_s7_value_new_ulint(r >> below(64));
        case 6: return qelm_s7_value_new_sint(static_cast<int8_t>(r));
        case 7: return qelm_s7_value_new_int(static_cast<int16_t>(r));
        case 8: return qelm_s7_value_new_dint(static_cast<int32_t>(r) >> below(32));
        case 9: return qelm_s7_value_new_lint(static_cast<int64_t>(r) >> below(64));
        case 10: return qelm_s7_value_new_byte(static_cast<uint8_t>(r));
        case 11: return qelm_s7_value_new_word(static_cast<uint16_t>(r));
        case 12: return qelm_s7_value_new_dword(static_cast<uint32_t>(r >> below(32)));
        case 13: return qelm_s7_value_new_lword(r >> below(64));
        case 14: {
            qelm_s7_value* v = qelm_s7_value_new_real(0);
            // The bits are written straight into the payload after construction, because building
            // from a float would not cover every raw bit pattern.
            v->payload.scalar.u32 = static_cast<uint32_t>(r);  // any bit pattern, NaNs included
            return v;
        }
        case 15: {
            qelm_s7_value* v = qelm_s7_value_new_lreal(0);
            v->payload.scalar.u64 = r;
            return v;
        }
        case 16: return qelm_s7_value_new_timestamp(r);
        case 17: return qelm_s7_value_new_timespan(static_cast<int64_t>(r) >> below(64));
        case 18: return qelm_s7_value_new_rid(static_cast<uint32_t>(r >> below(32)));
        case 19: return qelm_s7_value_new_aid(static_cast<uint32_t>(r >> below(32)));
        case 20: return qelm_s7_value_new_blob(b.data(), static_cast<uint32_t>(b.size()));
        default: return qelm_s7_value_new_wstring(reinterpret_cast<const char*>(b.data()), static_cast<uint32_t>(b.size()));
        }
    }

    qelm_s7_value* packed() {
        static const uint32_t ranges[][2] = {{0x90000001, 0x9FFFFFFE}, {0x02000001, 0x02FFFFFE}};
        const auto& range = ranges[below(2)];
        const uint32_t pick = below(3);
        // The id is the lower end, the upper end, or a value in between, with each of the three
        // choices equally likely, so both ends of each of the two ranges are always tried.
        const uint32_t id = pick == 0 ? range[0] : pick == 1 ? range[1] : range[0] + below(range[1] - range[0]);
        // Bit 0x400 is set half the time, with the lower ten bits random either way; when it is
        // set, a random length_prefix is also written after construction.
        const uint32_t flags = chance(50) ? 0x400 | below(0x400) : below(0x400);
        const std::vector<uint8_t> b = bytes();
        qelm_s7_value* v = qelm_s7_value_new_packed_struct(id, rng_(), flags, b.data(), static_cast<uint32_t>(b.size()));
        if (flags & 0x400) v->payload.packed.length_prefix = static_cast<uint32_t>(rng_() >> below(32));
        return v;
    }

    uint32_t plainStructId() {
        // Draws again until the id is not one that qelm_s7_struct_id_is_packed accepts, so a plain
        // struct never takes a packed id.
        for (;;) {
            const uint32_t id = static_cast<uint32_t>(rng_() >> below(32));
            if (!qelm_s7_struct_id_is_packed(id)) return id;
        }
    }

    // Distinct non-zero keys, in ascending or descending order.
    std::vector<uint32_t> keys(uint32_t n) {
        std::vector<uint32_t> out;
        uint32_t key = 0;
        // Each key adds a gap of 1 to 1000 to the last one, so keys are strictly increasing and at
        // least 1; with n = 3 and gaps 4, 1 and 7 the keys are 4, 5 and 12.
        for (uint32_t i = 0; i < n; ++i) out.push_back(key += 1 + below(1000));
        if (chance(50)) std::reverse(out.begin(), out.end());
        return out;
    }

    // Every generated value has its deepest descendant exactly at `reach`;
    // one member or element (the leader) leads there, the others stay
    // shallow so the trees stay small.
    qelm_s7_value* value(uint32_t depth, uint32_t reach) {
        if (budget_ > 0) --budget_;
        if (depth == reach) return leaf();
        // An array built here sits at depth and its scalar elements sit at depth + 1, which equals
        // reach, so the depth contract still holds.
        if (depth + 1 == reach && chance(40)) return scalarArray();
        return chance(30) ? structArray(depth, reach) : structure(depth, reach);
    }

    // A shallow value at `depth` that stays within `reach`.
    qelm_s7_value* side(uint32_t depth, uint32_t reach) {
        // With budget left, the target is depth or depth + 1, capped at reach; for depth 3 and
        // reach 10 it is 3 or 4. Without budget it is depth, which makes a leaf.
        return value(depth, budget_ > 0 ? std::min(reach, depth + below(2)) : depth);
    }

    qelm_s7_value* leaf() {
        switch (below(8)) {
        // Containers created empty here still count as one level, because depthOf gives a value
        // with no entries depth 1.
        case 0: return qelm_s7_value_new_array(static_cast<uint8_t>(below(22)), QELM_S7_FLAG_ARRAY);
        case 1: return qelm_s7_value_new_array(4, QELM_S7_FLAG_SPARSE_ARRAY);
        case 2: return qelm_s7_value_new_struct(plainStructId());
        case 3: return packed();
        default: {
            qelm_s7_value* v = scalar(static_cast<uint8_t>(below(22)));
            if (chance(20)) qelm_s7_value_set_flags(v, 0x80);  // a single value keeps its flags byte
            return v;
        }
        }
    }

    qelm_s7_value* scalarArray() {
        if (chance(30)) {
            // Sparse arrays are built only from these four element types.
            static const uint8_t sparseTypes[] = {4, 8, 20, 21};
            const uint8_t type = sparseTypes[below(4)];
            qelm_s7_value* a = qelm_s7_value_new_array(type, QELM_S7_FLAG_SPARSE_ARRAY);
            // Statuses are checked with EXPECT so that a refused element shows up as a failure,
            // since the tree would otherwise end up shallower than requested.
            for (uint32_t key : keys(1 + below(5))) EXPECT_EQ(qelm_s7_value_sparse_set(a, key, scalar(type)), 0);
            return a;
        }
        const uint8_t type = static_cast<uint8_t>(1 + below(21));  // an array of Null can only be empty
        qelm_s7_value* a = qelm_s7_value_new_array(type, chance(50) ? QELM_S7_FLAG_ARRAY : QELM_S7_FLAG_ADDRESS_ARRAY);
        for (uint32_t n = 1 + below(8); n > 0; --n) EXPECT_EQ(qelm_s7_value_array_append(a, scalar(type)), 0);
        return a;
    }

    // A struct at `depth` whose deepest descendant is at `reach`.
    qelm_s7_value* structure(uint32_t depth, uint32_t reach) {
        // At the target depth the struct has no members, so a packed struct or an empty plain
        // struct can stand there.
        if (depth == reach) return chance(50) ? packed() : qelm_s7_value_new_struct(plainStructId());
        qelm_s7_value* s = qelm_s7_value_new_struct(plainStructId());
        const std::vector<uint32_t> memberKeys = keys(1 + below(3));
        // Only the leader is forced to reach the target; the other members are side values and
        // stay within one level.
        const size_t leader = below(static_cast<uint32_t>(memberKeys.size()));
        for (size_t i = 0; i < memberKeys.size(); ++i) {
            qelm_s7_value* member = i == leader ? value(depth + 1, reach) : side(depth + 1, reach);
            EXPECT_EQ(qelm_s7_value_struct_set(s, memberKeys[i], member), 0);
        }
        return s;
    }

    qelm_s7_value* structArray(uint32_t depth, uint32_t reach) {
        qelm_s7_value* a = qelm_s7_value_new_array(23, chance(50) ? QELM_S7_FLAG_ARRAY : QELM_S7_FLAG_ADDRESS_ARRAY);
        const uint32_t count = 1 + below(3);
        for (uint32_t i = 0; i < count; ++i) {
            // Element 0 always goes to reach; the others go one or two levels below the array
            // while budget lasts, and one level once it is spent, always capped at reach.
            const uint32_t deepest = i == 0 ? reach : budget_ > 0 ? depth + 1 + below(2) : depth + 1;
            EXPECT_EQ(qelm_s7_value_array_append(a, structure(depth + 1, std::min(deepest, reach))), 0);
        }
        return a;
    }

    std::mt19937_64 rng_;
    // Stays at zero until tree() sets it, so value() never decrements a negative count into deeper
    // branches.
    int budget_ = 0;
};

// Counts a value with no entries as 1 and every other value as one more than its deepest entry;
// scalars, packed structs and empty containers all give 1.
uint32_t depthOf(const qelm_s7_value* v) {
    uint32_t deepest = 0;
    const qelm_s7_value_entry* entries = v->kind == QELM_S7_KIND_ARRAY    ? v->payload.array.entries
                                         : v->kind == QELM_S7_KIND_STRUCT ? v->payload.structure.entries
                                                                          : nullptr;
    const uint32_t count = v->kind == QELM_S7_KIND_ARRAY    ? v->payload.array.count
                           : v->kind == QELM_S7_KIND_STRUCT ? v->payload.structure.count
                                                            : 0;
    for (uint32_t i = 0; i < count; ++i) deepest = std::max(deepest, depthOf(entries[i].value));
    return deepest + 1;
}

TEST(ValueRoundTrip, GeneratedTreesUpTo64LevelsEncodeToTheirSizeAndDecodeEqual) {
    // A fixed seed makes every run generate the same trees, so a failure can be reproduced.
    TreeGenerator generate(20240611);
    for (int i = 0; i < 2000; ++i) {
        // The first 200 trees are 64 levels deep, and the rest cycle through depths 1 to 64; for i
        // = 200, 200 % 64 is 8, so the depth is 9.
        const uint32_t depth = i < 200 ? 64 : 1 + static_cast<uint32_t>(i % 64);
        ValuePtr tree = generate.tree(depth);
        // This checks the generator itself first, so that a later mismatch is blamed on encoding
        // or decoding rather than on a tree of the wrong depth.
        ASSERT_EQ(depthOf(tree.get()), depth) << describe(tree.get());
        const std::vector<uint8_t> bytes = qelm_test::encode(tree.get());
        uint8_t code = 0;
        size_t consumed = 0;
        ValuePtr back = qelm_test::decode(bytes, &code, &consumed);
        ASSERT_EQ(code, 0) << describe(tree.get());
        // The decoder must use up exactly the encoded bytes, so there is no trailing or missing
        // data.
        EXPECT_EQ(consumed, bytes.size());
        // Equal descriptions stand in for equal trees, which covers NaN bit patterns that a
        // floating-point comparison would treat as unequal.
        ASSERT_EQ(describe(back.get()), describe(tree.get()));
    }
}

TEST(ValueRoundTrip, ATreeOf65LevelsEncodesButDecodesAsMalformed) {
    TreeGenerator generate(7);
    for (int i = 0; i < 50; ++i) {
        ValuePtr tree = generate.tree(65);
        ASSERT_EQ(depthOf(tree.get()), 65u);
        uint8_t code = 0;
        // The tree is one level past what decoding accepts, so encoding still produces bytes while
        // decoding gives null with code 3, the code this test expects for malformed input.
        EXPECT_EQ(qelm_test::decode(qelm_test::encode(tree.get()), &code), nullptr);
        EXPECT_EQ(code, 3);
    }
}

}  // namespace
