/*
 * Checks the library's variable-length integer codec against fixed vectors and random values.
 * Unsigned numbers go out as 7-bit groups, most significant first, with bit 7 set on every byte
 * but the last; a ninth byte, once reached, carries a full 8 bits. Signed numbers use the same
 * layout with bit 6 of the first byte as the sign. Each vector is written, sized and read back.
 * The remaining tests cover non-minimal input, 32-bit truncation, short input and short output
 * room, where readers and writers return 2.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/buf.h"
#include "hex.h"

using qelm_test::hex;
using qelm_test::toHex;

namespace {

// One expected encoding per value, as space-separated hex pairs parsed by hex(). Example: 300 is
// 2·128 + 44, so the high group 2 gains bit 7 to give 82, and the low group 44 is 2C.
struct UnsignedCase {
    uint64_t value;
    const char* bytes;
};

// Lengths step at each multiple of 7 bits: 127 fits one byte and 128 needs two. 2^56 − 1 fills
// eight 7-bit groups, while 2^56 already takes the nine-byte form, whose last byte holds 8 bits,
// so UINT64_MAX is nine FF bytes.
const UnsignedCase kUnsigned[] = {
    {0, "00"},
    {127, "7F"},
    {128, "81 00"},
    {300, "82 2C"},
    {16383, "FF 7F"},
    {16384, "81 80 00"},
    {1000, "87 68"},
    {1037, "88 0D"},
    {(uint64_t{1} << 56) - 1, "FF FF FF FF FF FF FF 7F"},
    {uint64_t{1} << 56, "80 C0 80 80 80 80 80 80 00"},
    {UINT64_MAX, "FF FF FF FF FF FF FF FF FF"},
};

struct SignedCase {
    int64_t value;
    const char* bytes;
};

// Bit 6 of the first byte is the sign, so 63 fits one byte as 3F while 64 needs a leading 80
// before its 40, and −1 is 7F.
const SignedCase kSigned[] = {
    {0, "00"},
    {63, "3F"},
    {-1, "7F"},
    {64, "80 40"},
    {-64, "FF 40"},
    {-65, "FF 3F"},
    {8191, "BF 7F"},
    {-8192, "FF C0 00"},
    {2147483647, "87 FF FF FF 7F"},
    {-2147483648LL, "F8 80 80 80 00"},
    {(int64_t{1} << 55) - 1, "BF FF FF FF FF FF FF 7F"},
    {int64_t{1} << 55, "80 A0 80 80 80 80 80 80 00"},
    {INT64_MIN, "C0 80 80 80 80 80 80 80 00"},
};

// Encodes into `room` bytes prefilled with 0xEE and returns only the bytes the cursor moved past.
// On a writer error it returns an empty vector, which can never equal an expected encoding. Room
// 16 exceeds the nine-byte maximum, so these calls never run short.
std::vector<uint8_t> writeUnsigned(uint64_t value, size_t room) {
    std::vector<uint8_t> out(room, 0xEE);
    qelm_s7_buf buf{out.data(), out.data() + room};
    if (qelm_s7_buf_write_vlq(&buf, value) != 0) return {};
    out.resize(static_cast<size_t>(buf.cur - out.data()));
    return out;
}

// Signed counterpart of writeUnsigned, with the same empty result on error.
std::vector<uint8_t> writeSigned(int64_t value, size_t room) {
    std::vector<uint8_t> out(room, 0xEE);
    qelm_s7_buf buf{out.data(), out.data() + room};
    if (qelm_s7_buf_write_signed_vlq(&buf, value) != 0) return {};
    out.resize(static_cast<size_t>(buf.cur - out.data()));
    return out;
}

}  // namespace

TEST(Vlq, UnsignedVectorsBothWays) {
    for (const auto& c : kUnsigned) {
        const auto expected = hex(c.bytes);
        EXPECT_EQ(toHex(writeUnsigned(c.value, 16)), toHex(expected)) << c.value;
        EXPECT_EQ(qelm_s7_vlq_size(c.value), expected.size()) << c.value;
        auto bytes = expected;
        qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
        uint64_t read = 0;
        ASSERT_EQ(qelm_s7_buf_read_vlq64(&buf, &read), 0) << c.value;
        EXPECT_EQ(read, c.value);
        // The reader must stop exactly at the end of the encoding, not short of it.
        EXPECT_EQ(qelm_s7_buf_remaining(&buf), 0u);
    }
}

TEST(Vlq, SignedVectorsBothWays) {
    for (const auto& c : kSigned) {
        const auto expected = hex(c.bytes);
        EXPECT_EQ(toHex(writeSigned(c.value, 16)), toHex(expected)) << c.value;
        EXPECT_EQ(qelm_s7_signed_vlq_size(c.value), expected.size()) << c.value;
        auto bytes = expected;
        qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
        int64_t read = 0;
        ASSERT_EQ(qelm_s7_buf_read_signed_vlq(&buf, &read), 0) << c.value;
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(qelm_s7_buf_remaining(&buf), 0u);
    }
}

// Decoders accept what a PLC may send even if our encoder never would.
TEST(Vlq, NonMinimalAndNineByteStopForms) {
    // Each input is read from its start by both decoders, and `consumed` is where both cursors
    // must stop.
    struct Case {
        const char* bytes;
        uint64_t unsignedValue;
        int64_t signedValue;
        size_t consumed;
    };
    // The last case is eight zero groups followed by a ninth byte taken whole, giving 0xFF; the
    // first byte has bit 6 clear, so the signed reader also sees a positive value.
    const Case cases[] = {
        {"80 00", 0, 0, 2},
        {"80 80 01", 1, 1, 3},
        {"81 80 80 80 00", 1ull << 28, 1ll << 28, 5},
        // The ninth byte ends the number even with bit 7 set; the tenth stays.
        {"FF FF FF FF FF FF FF FF FF 05", UINT64_MAX, -1, 9},
        {"80 80 80 80 80 80 80 80 FF", 0xFF, 0xFF, 9},
    };
    for (const auto& c : cases) {
        auto bytes = hex(c.bytes);
        qelm_s7_buf u{bytes.data(), bytes.data() + bytes.size()};
        uint64_t uv = 0;
        ASSERT_EQ(qelm_s7_buf_read_vlq64(&u, &uv), 0) << c.bytes;
        EXPECT_EQ(uv, c.unsignedValue) << c.bytes;
        EXPECT_EQ(static_cast<size_t>(u.cur - bytes.data()), c.consumed) << c.bytes;
        qelm_s7_buf s{bytes.data(), bytes.data() + bytes.size()};
        int64_t sv = 0;
        ASSERT_EQ(qelm_s7_buf_read_signed_vlq(&s, &sv), 0) << c.bytes;
        EXPECT_EQ(sv, c.signedValue) << c.bytes;
        EXPECT_EQ(static_cast<size_t>(s.cur - bytes.data()), c.consumed) << c.bytes;
    }
}

TEST(Vlq, Read32TruncatesWithoutRefusing) {
    // 2^32 has no set bits below bit 32, so the 32-bit reader yields 0 and still reports success.
    auto bytes = hex("90 80 80 80 00");  // 2^32
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    uint32_t value = 7;
    EXPECT_EQ(qelm_s7_buf_read_vlq32(&buf, &value), 0);
    EXPECT_EQ(value, 0u);
}

// Every proper prefix of every encoding runs out: code 2, output untouched,
// cursor past the bytes that were there.
TEST(Vlq, ProperPrefixesFailWithTwo) {
    // Every prefix length from 0 (empty input) up to one byte short of the full encoding is tried.
    std::vector<std::vector<uint8_t>> encodings;
    for (const auto& c : kUnsigned) encodings.push_back(hex(c.bytes));
    for (const auto& c : kSigned) encodings.push_back(hex(c.bytes));
    for (const auto& encoding : encodings) {
        for (size_t n = 0; n < encoding.size(); ++n) {
            std::vector<uint8_t> bytes = encoding;  // the cursor ends after n of them
            uint8_t* start = bytes.data();
            qelm_s7_buf u{start, start + n};
            // The 0x1234 fill shows that a failed read leaves its destination alone.
            uint64_t u64 = 0x1234;
            EXPECT_EQ(qelm_s7_buf_read_vlq64(&u, &u64), 2) << toHex(encoding) << " prefix " << n;
            EXPECT_EQ(u64, 0x1234u);
            // Only the 64-bit unsigned reader's cursor position is checked; the other readers are
            // checked for their code and output.
            EXPECT_EQ(u.cur, start + n);
            qelm_s7_buf u32c{start, start + n};
            uint32_t u32 = 0x1234;
            EXPECT_EQ(qelm_s7_buf_read_vlq32(&u32c, &u32), 2);
            EXPECT_EQ(u32, 0x1234u);
            qelm_s7_buf s{start, start + n};
            int64_t s64 = 0x1234;
            EXPECT_EQ(qelm_s7_buf_read_signed_vlq(&s, &s64), 2) << toHex(encoding) << " prefix " << n;
            EXPECT_EQ(s64, 0x1234);
        }
    }
}

// One byte too little room: 2 and not a byte written.
TEST(Vlq, WritersWithOneByteTooLittleRoomWriteNothing) {
    // `need` comes from the size function, so this also ties the size function to the writer's
    // bounds check. The buffer stops one byte before the vector ends, so the final 0xEE byte would
    // reveal any write past the limit.
    for (const auto& c : kUnsigned) {
        const size_t need = qelm_s7_vlq_size(c.value);
        std::vector<uint8_t> out(need, 0xEE);  // the last byte guards the room
        qelm_s7_buf buf{out.data(), out.data() + need - 1};
        EXPECT_EQ(qelm_s7_buf_write_vlq(&buf, c.value), 2) << c.value;
        EXPECT_EQ(buf.cur, out.data());
        for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
    }
    for (const auto& c : kSigned) {
        const size_t need = qelm_s7_signed_vlq_size(c.value);
        std::vector<uint8_t> out(need, 0xEE);
        qelm_s7_buf buf{out.data(), out.data() + need - 1};
        EXPECT_EQ(qelm_s7_buf_write_signed_vlq(&buf, c.value), 2) << c.value;
        EXPECT_EQ(buf.cur, out.data());
        for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
    }
}

// Random values spread over every encoded length: size matches the bytes
// written and the reader gives the value back.
TEST(Vlq, RandomValuesRoundTripAcrossAllLengths) {
    // A fixed seed keeps the random values the same on every run.
    std::mt19937_64 rng(20261214);
    for (int bits = 0; bits <= 64; ++bits) {
        for (int i = 0; i < 200; ++i) {
            const uint64_t raw = rng();
            // Keeps only the low `bits` bits of raw, for example raw & 0x7F when bits is 7. The
            // cases 0 and 64 are handled separately because shifting a 64-bit one by 64 is
            // undefined.
            const uint64_t u = bits == 64 ? raw : (bits == 0 ? 0 : raw & ((uint64_t{1} << bits) - 1));
            // Room 9 is exactly the longest encoding, so any overlong write fails the size check.
            const auto ubytes = writeUnsigned(u, 9);
            ASSERT_EQ(ubytes.size(), qelm_s7_vlq_size(u)) << u;
            auto copy = ubytes;
            qelm_s7_buf ub{copy.data(), copy.data() + copy.size()};
            uint64_t uread = 0;
            ASSERT_EQ(qelm_s7_buf_read_vlq64(&ub, &uread), 0);
            ASSERT_EQ(uread, u);

            // Odd i reuses u as a signed value, which at 64 bits may wrap negative. Even i gives
            // −(u>>1)−1, a negative value of about the same width that cannot overflow; for
            // example, u = 9 gives −5, and the widest case reaches INT64_MIN.
            const int64_t s = (i % 2) ? static_cast<int64_t>(u) : -static_cast<int64_t>(u >> 1) - 1;
            const auto sbytes = writeSigned(s, 9);
            ASSERT_EQ(sbytes.size(), qelm_s7_signed_vlq_size(s)) << s;
            auto scopy = sbytes;
            qelm_s7_buf sb{scopy.data(), scopy.data() + scopy.size()};
            int64_t sread = 0;
            ASSERT_EQ(qelm_s7_buf_read_signed_vlq(&sb, &sread), 0);
            ASSERT_EQ(sread, s);
        }
    }
}
