/*
 * Tests the byte-cursor primitives of codec/buf.h. Each read, skip or write works on a qelm_s7_buf
 * whose cur moves toward end. It returns 0 on success, 1 for a null output or source, and 2 when
 * the cursor is unusable or too short. A table of every primitive lets one test run each against
 * the same set of bad cursors. The rest check big-endian order, that a short access leaves
 * everything untouched, and write_u64's partial write.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "codec/buf.h"

namespace {

// Every primitive, run on one cursor; returns its code.
struct Primitive {
    // isVlqReader matches on name, so the VLQ reader entries must keep "read_" and "vlq" in their
    // names.
    const char* name;
    std::function<uint8_t(qelm_s7_buf*)> run;
};

const std::vector<Primitive>& primitives() {
    // Built once. Each entry passes a valid output or a one-byte source, so only the cursor
    // decides the returned code.
    static const std::vector<Primitive> all = {
        {"skip 1", [](qelm_s7_buf* b) { return qelm_s7_buf_skip(b, 1); }},
        {"read_u8", [](qelm_s7_buf* b) { uint8_t v; return qelm_s7_buf_read_u8(b, &v); }},
        {"read_u16", [](qelm_s7_buf* b) { uint16_t v; return qelm_s7_buf_read_u16(b, &v); }},
        {"read_u32", [](qelm_s7_buf* b) { uint32_t v; return qelm_s7_buf_read_u32(b, &v); }},
        {"read_vlq64", [](qelm_s7_buf* b) { uint64_t v; return qelm_s7_buf_read_vlq64(b, &v); }},
        {"read_vlq32", [](qelm_s7_buf* b) { uint32_t v; return qelm_s7_buf_read_vlq32(b, &v); }},
        {"read_signed_vlq", [](qelm_s7_buf* b) { int64_t v; return qelm_s7_buf_read_signed_vlq(b, &v); }},
        {"write_bytes", [](qelm_s7_buf* b) { const uint8_t x = 1; return qelm_s7_buf_write_bytes(b, &x, 1); }},
        {"write_u8", [](qelm_s7_buf* b) { return qelm_s7_buf_write_u8(b, 1); }},
        {"write_u16", [](qelm_s7_buf* b) { return qelm_s7_buf_write_u16(b, 1); }},
        {"write_u32", [](qelm_s7_buf* b) { return qelm_s7_buf_write_u32(b, 1); }},
        {"write_u64", [](qelm_s7_buf* b) { return qelm_s7_buf_write_u64(b, 1); }},
        {"write_vlq", [](qelm_s7_buf* b) { return qelm_s7_buf_write_vlq(b, 1); }},
        {"write_signed_vlq", [](qelm_s7_buf* b) { return qelm_s7_buf_write_signed_vlq(b, 1); }},
    };
    return all;
}

// True for read_vlq64, read_vlq32 and read_signed_vlq: names starting with read_ that contain vlq.
bool isVlqReader(const std::string& name) { return name.rfind("read_", 0) == 0 && name.find("vlq") != std::string::npos; }

}  // namespace

// Unusable and empty cursors: every primitive refuses with 2, except that the
// VLQ readers answer a null cursor with 1; nothing moves.
TEST(Buf, CursorStateTable) {
    std::array<uint8_t, 16> bytes{};
    uint8_t* base = bytes.data();
    struct State {
        const char* name;
        bool isNull;
        qelm_s7_buf buf;
    };
    const State states[] = {
        {"null cursor", true, {}},
        {"null cur", false, {nullptr, base + 8}},
        {"null end", false, {base, nullptr}},
        {"cur beyond end", false, {base + 9, base + 8}},
        {"empty", false, {base + 8, base + 8}},
    };
    for (const auto& state : states) {
        for (const auto& primitive : primitives()) {
            qelm_s7_buf buf = state.buf;
            const uint8_t code = primitive.run(state.isNull ? nullptr : &buf);
            // Only a null cursor passed to a VLQ reader gives 1; every other pair gives 2.
            const uint8_t expected = state.isNull && isVlqReader(primitive.name) ? 1 : 2;
            EXPECT_EQ(code, expected) << state.name << " / " << primitive.name;
            // The cursor must not move; for the null cursor this compares a zeroed copy that
            // nothing touched.
            EXPECT_EQ(buf.cur, state.buf.cur) << state.name << " / " << primitive.name;
        }
        qelm_s7_buf buf = state.buf;
        EXPECT_EQ(qelm_s7_buf_remaining(state.isNull ? nullptr : &buf), 0u) << state.name;
    }
}

// Zero-length operations succeed even with no room or null pointers. A null source of length 1 on
// an empty cursor gives 1, not 2, so the source is checked before the room.
TEST(Buf, EmptyCursorSkipsZeroAndWritesNothingOfLengthZero) {
    uint8_t byte = 0;
    qelm_s7_buf empty{&byte, &byte};
    EXPECT_EQ(qelm_s7_buf_skip(&empty, 0), 0);
    EXPECT_EQ(qelm_s7_buf_write_bytes(nullptr, nullptr, 0), 0);
    EXPECT_EQ(qelm_s7_buf_write_bytes(&empty, nullptr, 0), 0);
    EXPECT_EQ(qelm_s7_buf_write_bytes(&empty, nullptr, 1), 1);
}

// A null output is refused with 1 before any byte is consumed, so cur stays at the start.
TEST(Buf, NullOutputGivesOne) {
    uint8_t bytes[8] = {};
    qelm_s7_buf buf{bytes, bytes + 8};
    EXPECT_EQ(qelm_s7_buf_read_u8(&buf, nullptr), 1);
    EXPECT_EQ(qelm_s7_buf_read_u16(&buf, nullptr), 1);
    EXPECT_EQ(qelm_s7_buf_read_u32(&buf, nullptr), 1);
    EXPECT_EQ(qelm_s7_buf_read_vlq64(&buf, nullptr), 1);
    EXPECT_EQ(qelm_s7_buf_read_vlq32(&buf, nullptr), 1);
    EXPECT_EQ(qelm_s7_buf_read_signed_vlq(&buf, nullptr), 1);
    EXPECT_EQ(buf.cur, bytes);
}

// Writes 1 + 2 + 4 + 8 = 15 bytes, most significant first, filling the buffer. The u64 reads back
// as two u32 halves, high half first.
TEST(Buf, FixedWidthIntegersAreBigEndian) {
    uint8_t bytes[15] = {};
    qelm_s7_buf w{bytes, bytes + sizeof bytes};
    ASSERT_EQ(qelm_s7_buf_write_u8(&w, 0xA1), 0);
    ASSERT_EQ(qelm_s7_buf_write_u16(&w, 0x0102), 0);
    ASSERT_EQ(qelm_s7_buf_write_u32(&w, 0x03040506), 0);
    ASSERT_EQ(qelm_s7_buf_write_u64(&w, 0x0708090A0B0C0D0Eull), 0);
    const uint8_t expected[15] = {0xA1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof expected));
    EXPECT_EQ(qelm_s7_buf_remaining(&w), 0u);

    qelm_s7_buf r{bytes, bytes + sizeof bytes};
    uint8_t u8;
    uint16_t u16;
    uint32_t u32, hi, lo;
    ASSERT_EQ(qelm_s7_buf_read_u8(&r, &u8), 0);
    ASSERT_EQ(qelm_s7_buf_read_u16(&r, &u16), 0);
    ASSERT_EQ(qelm_s7_buf_read_u32(&r, &u32), 0);
    ASSERT_EQ(qelm_s7_buf_read_u32(&r, &hi), 0);
    ASSERT_EQ(qelm_s7_buf_read_u32(&r, &lo), 0);
    EXPECT_EQ(u8, 0xA1);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(u32, 0x03040506u);
    EXPECT_EQ(hi, 0x0708090Au);
    EXPECT_EQ(lo, 0x0B0C0D0Eu);
}

// A short read or write leaves the cursor and the output untouched.
TEST(Buf, ShortFixedWidthLeavesEverythingUntouched) {
    // Three bytes: each 4-byte access fails with 2, u32 keeps its sentinel, and the bytes and
    // cursor stay unchanged.
    uint8_t bytes[3] = {0x11, 0x22, 0x33};
    qelm_s7_buf buf{bytes, bytes + 3};
    uint32_t u32 = 0xDEADBEEF;
    EXPECT_EQ(qelm_s7_buf_read_u32(&buf, &u32), 2);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(qelm_s7_buf_skip(&buf, 4), 2);
    EXPECT_EQ(qelm_s7_buf_write_u32(&buf, 0), 2);
    const uint8_t src[4] = {};
    EXPECT_EQ(qelm_s7_buf_write_bytes(&buf, src, 4), 2);
    EXPECT_EQ(buf.cur, bytes);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[2], 0x33);
}

// write_u64 writes its halves separately: with five bytes of room the high
// half lands and the call still fails.
TEST(Buf, WriteU64WithRoomForOneHalf) {
    uint8_t bytes[5] = {};
    qelm_s7_buf buf{bytes, bytes + 5};
    EXPECT_EQ(qelm_s7_buf_write_u64(&buf, 0x0102030405060708ull), 2);
    // The cursor has moved past the 4-byte high half, and the fifth byte is still zero.
    EXPECT_EQ(buf.cur, bytes + 4);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 0);
}
