/*
 * Tests the value codec with golden byte strings, refusal cases and batch decoding. Each golden
 * row is decoded, described as text by the value_tree helpers, sized and encoded again, and the
 * result is compared with the input or with the normalized bytes given. Every proper prefix of
 * each input must then fail without a live allocation, both alone and in a batch. Other tests
 * check refusal codes and peak memory, the nesting limit of 64, repeated keys in long containers,
 * and the encoder's refusal of values whose flags and shape disagree. They also check how a value
 * batch shares one block among several values until the last value is freed and the batch is
 * closed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_probe.h"
#include "hex.h"
#include "value_tree.h"

using qelm_test::decode;
using qelm_test::describe;
using qelm_test::encode;
using qelm_test::hex;
using qelm_test::toHex;
using qelm_test::ValuePtr;

namespace {

// One decode case: the hex input, the tree that describe() must print, and the bytes the encoder
// must write back.
struct Golden {
    const char* input;
    const char* tree;
    const char* reencoded;  // null: the input itself
};

// Attribute 306 of the PLC's CreateObject response (capture frame 8).
constexpr const char* kFrame8Attribute306 =
    "00 17 00 00 01 3a 82 3b 00 04 82 00 82 3c 00 04 81 40 82 3d 00 04 84 80 c0 40 82 3e 00 04 84 80 c0 40"
    " 82 3f 00 15 1b 31 3b 36 45 53 37 20 32 31 34 2d 31 48 45 33 30 2d 30 58 42 30 20 3b 56 32 2e 32"
    " 82 40 00 15 05 32 3b 37 39 33 82 41 00 03 00 03 00";

// Each input starts with a flags byte and a type id. Unsigned VLQs carry 7 bits per byte with the
// top bit as continuation, so 81 00 is (1 << 7) | 0 = 128. A ninth byte carries a full 8 bits,
// which is why eight ff bytes then 7f give 2^56 - 1. Signed VLQs take their sign from bit 6 of the
// first byte: 3f is 63, 7f is -1, and 64 needs 80 40. A nonzero Bool byte such as 07 is written
// back as 01.
const Golden kGolden[] = {
    {"00 00", "Null", nullptr},
    {"00 01 01", "Bool 1", nullptr},
    {"00 01 07", "Bool 1", "00 01 01"},
    {"80 01 01", "[80]Bool 1", nullptr},
    {"30 08 05", "[30]DInt 5", nullptr},
    {"00 02 ff", "USInt 255", nullptr},
    {"00 03 12 34", "UInt 4660", nullptr},
    {"00 04 00", "UDInt 0", nullptr},
    {"00 04 7f", "UDInt 127", nullptr},
    {"00 04 81 00", "UDInt 128", nullptr},
    {"00 04 8f ff ff ff 7f", "UDInt 4294967295", nullptr},
    {"00 05 ff ff ff ff ff ff ff 7f", "ULInt 72057594037927935", nullptr},
    {"00 05 80 c0 80 80 80 80 80 80 00", "ULInt 72057594037927936", nullptr},
    {"00 05 ff ff ff ff ff ff ff ff ff", "ULInt 18446744073709551615", nullptr},
    {"00 06 80", "SInt -128", nullptr},
    {"00 07 80 00", "Int -32768", nullptr},
    {"00 08 3f", "DInt 63", nullptr},
    {"00 08 7f", "DInt -1", nullptr},
    {"00 08 80 40", "DInt 64", nullptr},
    {"00 08 87 ff ff ff 7f", "DInt 2147483647", nullptr},
    {"00 08 f8 80 80 80 00", "DInt -2147483648", nullptr},
    {"00 09 c0 80 80 80 80 80 80 80 00", "LInt -9223372036854775808", nullptr},
    {"00 09 80 a0 80 80 80 80 80 80 00", "LInt 36028797018963968", nullptr},
    {"00 09 ff 3f", "LInt -65", nullptr},
    {"00 0a ab", "Byte 171", nullptr},
    {"00 0b be ef", "Word 48879", nullptr},
    {"00 0c de ad be ef", "DWord 3735928559", nullptr},
    {"00 0d 01 02 03 04 05 06 07 08", "LWord 72623859790382856", nullptr},
    {"00 0e 3f 80 00 00", "Real 0x3f800000", nullptr},
    {"00 0e 80 00 00 00", "Real 0x80000000", nullptr},
    {"00 0e 7f c0 00 01", "Real 0x7fc00001", nullptr},
    {"00 0e 7f 80 00 01", "Real 0x7f800001", nullptr},
    {"00 0f 3f f0 00 00 00 00 00 00", "LReal 0x3ff0000000000000", nullptr},
    {"00 0f 80 00 00 00 00 00 00 00", "LReal 0x8000000000000000", nullptr},
    {"00 0f 7f f8 00 00 00 00 00 01", "LReal 0x7ff8000000000001", nullptr},
    {"00 10 00 05 f0 00 00 00 00 01", "Timestamp 1671257674219521", nullptr},
    {"00 11 7f", "Timespan -1", nullptr},
    {"00 11 ff c0 00", "Timespan -8192", nullptr},
    {"00 11 87 ff ff ff 7f", "Timespan 2147483647", nullptr},
    {"00 12 8a 0e 00 01", "RID 2316173313", nullptr},
    {"00 13 82 2c", "AID 300", nullptr},
    {"00 13 8f ff ff ff 7f", "AID 4294967295", nullptr},
    // Blobs: root ids 0 and 1 have no header, above 1 a 9-byte one. Neither
    // root id nor header is kept, so they go back out as root 0.
    {"00 14 00 03 01 02 03", "Blob [01 02 03]", nullptr},
    {"00 14 00 00", "Blob []", nullptr},
    {"00 14 01 02 aa bb", "Blob [aa bb]", "00 14 00 02 aa bb"},
    {"00 14 02 00 00 00 01 00 00 00 02 03 02 aa bb", "Blob [aa bb]", "00 14 00 02 aa bb"},
    {"00 14 82 00 00 00 00 01 00 00 00 02 02 01 cc", "Blob [cc]", "00 14 00 01 cc"},
    {"00 15 05 68 65 6c 6c 6f", "WString \"hello\"", nullptr},
    {"00 15 00", "WString \"\"", nullptr},
    {"00 15 90 80 80 80 02 68 69", "WString \"hi\"", "00 15 02 68 69"},
    // Arrays: DWord, RID and LWord elements are VLQs, Real ones fixed width.
    {"10 0c 03 00 7f 8f ff ff ff 7f", "Array<DWord>[DWord 0, DWord 127, DWord 4294967295]", nullptr},
    {"10 12 02 81 00 05", "Array<RID>[RID 128, RID 5]", nullptr},
    {"10 0d 02 ff ff ff ff ff ff ff ff ff 00", "Array<LWord>[LWord 18446744073709551615, LWord 0]", nullptr},
    {"10 0e 02 3f 80 00 00 c0 00 00 00", "Array<Real>[Real 0x3f800000, Real 0xc0000000]", nullptr},
    {"20 04 02 05 81 00", "AddressArray<UDInt>[UDInt 5, UDInt 128]", nullptr},
    {"10 01 03 01 00 01", "Array<Bool>[Bool 1, Bool 0, Bool 1]", nullptr},
    {"10 01 00", "Array<Bool>[]", nullptr},
    {"10 00 00", "Array<Null>[]", nullptr},
    {"10 08 02 7f 81 25", "Array<DInt>[DInt -1, DInt 165]", nullptr},
    {"10 15 02 01 61 00", "Array<WString>[WString \"a\", WString \"\"]", nullptr},
    {"10 14 02 00 01 aa 02 00 00 00 00 00 00 00 00 02 00", "Array<Blob>[Blob [aa], Blob []]",
     "10 14 02 00 01 aa 00 00"},
    {"10 17 02 00 00 00 05 00 00 00 00 06 01 00 02 05 00",
     "Array<Struct>[Struct 5 {}, Struct 6 {1: USInt 5}]", nullptr},
    {"10 17 01 90 00 00 01 00 00 00 00 00 00 00 01 00 01 ee",
     "Array<Struct>[Packed 0x90000001 ts=0x1 tf=0x0 pre=0 [ee]]", nullptr},
    // Sparse arrays of each allowed type; a sparse Blob never has a header.
    {"40 04 05 07 00", "Sparse<UDInt>{5: UDInt 7}", nullptr},
    {"40 04 00", "Sparse<UDInt>{}", nullptr},
    {"40 08 82 2c 3f 01 7f 00", "Sparse<DInt>{300: DInt 63, 1: DInt -1}", nullptr},
    {"40 14 07 05 02 aa bb 00", "Sparse<Blob>{7: Blob [aa bb]}", "40 14 07 00 02 aa bb 00"},
    {"40 15 01 02 68 69 03 00 00", "Sparse<WString>{1: WString \"hi\", 3: WString \"\"}", nullptr},
    // Plain structs; a repeated key keeps the later member in the first place.
    {"00 17 00 00 04 de 89 5f 00 08 08 00", "Struct 1246 {1247: DInt 8}", nullptr},
    {"00 17 00 00 00 01 00", "Struct 1 {}", nullptr},
    {"00 17 00 00 00 01 03 00 02 01 02 00 02 02 01 00 02 03 00",
     "Struct 1 {3: USInt 1, 2: USInt 2, 1: USInt 3}", nullptr},
    {"00 17 00 00 00 01 01 00 02 05 02 00 02 06 01 00 02 07 00", "Struct 1 {1: USInt 7, 2: USInt 6}",
     "00 17 00 00 00 01 01 00 02 07 02 00 02 06 00"},
    {"00 17 00 00 00 01 01 10 02 01 09 00", "Struct 1 {1: Array<USInt>[USInt 9]}", nullptr},
    {"00 17 90 00 00 00 00", "Struct 2415919104 {}", nullptr},
    {"00 17 9f ff ff ff 00", "Struct 2684354559 {}", nullptr},
    {"00 17 02 00 00 00 00", "Struct 33554432 {}", nullptr},
    {"00 17 02 ff ff ff 00", "Struct 50331647 {}", nullptr},
    // Packed structs at each bound of both id ranges.
    {"00 17 90 00 00 01 00 00 00 00 00 00 00 01 00 02 aa bb", "Packed 0x90000001 ts=0x1 tf=0x0 pre=0 [aa bb]",
     nullptr},
    {"00 17 9f ff ff fe 01 02 03 04 05 06 07 08 05 00", "Packed 0x9ffffffe ts=0x102030405060708 tf=0x5 pre=0 []",
     nullptr},
    {"00 17 02 00 00 01 00 00 00 00 00 00 00 00 00 01 11", "Packed 0x2000001 ts=0x0 tf=0x0 pre=0 [11]", nullptr},
    {"00 17 02 ff ff fe 00 00 00 00 00 00 00 00 00 00", "Packed 0x2fffffe ts=0x0 tf=0x0 pre=0 []", nullptr},
    // Transport flag 0x400: the number before the length is kept and written back.
    {"00 17 02 00 00 01 00 00 00 00 00 00 00 07 88 00 03 02 aa bb",
     "Packed 0x2000001 ts=0x7 tf=0x400 pre=3 [aa bb]", nullptr},
    {"80 17 90 00 00 02 00 00 00 00 00 00 00 00 88 01 81 00 00",
     "[80]Packed 0x90000002 ts=0x0 tf=0x401 pre=128 []", nullptr},
    {kFrame8Attribute306,
     "Struct 314 {315: UDInt 256, 316: UDInt 192, 317: UDInt 8396864, 318: UDInt 8396864, "
     "319: WString \"1;6ES7 214-1HE30-0XB0 ;V2.2\", 320: WString \"2;793\", 321: UInt 3}",
     nullptr},
};

// encoded_size must match the bytes written, and normalized rows (overlong VLQs, Blob headers,
// repeated keys) come out in their shorter form.
TEST(ValueCodec, GoldenTableDecodesSizesAndReencodes) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.input);
        const auto input = hex(g.input);
        uint8_t code = 0;
        size_t consumed = 0;
        ValuePtr v = decode(input, &code, &consumed);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(consumed, input.size());
        EXPECT_EQ(describe(v.get()), g.tree);
        const auto expected = hex(g.reencoded ? g.reencoded : g.input);
        EXPECT_EQ(qelm_s7_value_encoded_size(v.get()), expected.size());
        EXPECT_EQ(toHex(encode(v.get())), toHex(expected));
    }
}

// Alone and into a batch (as a read reply's values are decoded).
TEST(ValueCodec, EveryProperPrefixOfAGoldenInputFailsWithoutLeaking) {
    for (const bool batched : {false, true}) {
        for (const Golden& g : kGolden) {
            const auto input = hex(g.input);
            for (size_t n = 0; n < input.size(); ++n) {
                SCOPED_TRACE(std::string(g.input) + " cut at " + std::to_string(n) + (batched ? " in a batch" : ""));
                qelm_test::AllocProbe probe;
                qelm_s7_value_batch* batch =
                    batched ? qelm_s7_value_batch_open(1, static_cast<uint32_t>(input.size())) : nullptr;
                uint8_t code = 0;
                ValuePtr v = decode(std::vector<uint8_t>(input.begin(), input.begin() + n), &code, nullptr, batch);
                qelm_s7_value_batch_close(batch);
                // Any failure code is accepted here; only the absence of live blocks after close
                // is checked.
                EXPECT_NE(code, 0);
                EXPECT_EQ(probe.liveBlocks(), 0u);
            }
        }
    }
}

struct Refusal {
    const char* input;
    uint8_t code;
};

// Code 2 means the input ran out; code 3 means the bytes are complete but not allowed. Examples
// are unknown type ids, out-of-range numbers, repeated sparse keys, and element counts the
// remaining bytes cannot hold.
const Refusal kRefusals[] = {
    {"", 2},
    {"00", 2},
    {"00 16", 3},                    // Variant
    {"00 18", 3},                    // first id past Struct
    {"00 ff", 3},
    {"10 16 00", 3},                 // array of Variant, even empty
    {"20 18 00", 3},
    {"40 07 00", 3},                 // sparse Int
    {"40 16 00", 3},
    {"00 04 90 80 80 80 00", 3},     // UDInt 2^32
    {"00 13 90 80 80 80 00", 3},     // AID 2^32
    {"00 04 81", 2},                 // UDInt cut short
    {"00 08 88 80 80 80 00", 3},     // DInt 2^31
    {"00 08 f7 ff ff ff 7f", 3},     // DInt -2^31 - 1
    {"00 14 02 00 00 00 00 00 00 00 00 04 00", 3},  // Blob header type byte 4
    {"00 14 02 00 00 00 00 00 00 00 00 01 00", 3},
    {"00 14 90 80 80 80 00 00", 3},  // Blob root id above 32 bits
    {"00 14 00 05 aa", 2},           // Blob longer than the input
    {"00 15 05 68 69", 2},
    {"00 15", 3},                    // WString length missing
    {"40 04 05 07 05 08 00", 3},     // repeated sparse key
    {"40 04 05 07 01 02 05 08 00", 3},
    {"40 04 90 80 80 80 00 07 00", 3},  // sparse key above 32 bits
    {"10 00 8f ff ff ff 7f", 3},     // 4294967295 Nulls from seven bytes
    {"10 02 8f ff ff ff 7f 00", 3},  // 4294967295 USInts from one byte
    {"20 0c 8f ff ff ff 7f", 3},
    {"10 00 02", 3},                 // any non-empty array of Null
    {"10 04 90 80 80 80 00", 3},     // count above 32 bits
    {"10 04 81", 3},                 // count cut short
    {"10 0c 01 90 80 80 80 00", 3},  // DWord element above 32 bits
    {"10 0c 02 05 81", 2},           // DWord element cut short
    {"00 17 00 00 00 01 90 80 80 80 00 00 00", 3},  // struct key above 32 bits
    {"00 17 00 00 00 01 01 00 16", 3},              // member of a refused type
    {"00 17 00 00", 2},                             // struct id cut short
    {"00 17 90 00 00 01 00 00 00 00", 3},           // packed timestamp cut short
    {"00 17 90 00 00 01 00 00 00 00 00 00 00 00 00 05 aa", 2},
    {"00 17 90 00 00 01 00 00 00 00 00 00 00 00 88 00 02", 3},  // second length missing
};

TEST(ValueCodec, RefusalsGiveTheirCodeQuicklyAndLeaveNothing) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.input);
        qelm_test::AllocProbe probe;
        uint8_t code = 0;
        ValuePtr v = decode(hex(r.input), &code);
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(probe.liveBlocks(), 0u);
        // A refusal costs no more than a few records, whatever count it claims.
        EXPECT_LE(probe.peakBytes(), 1024u);
    }
}

// Values nested `levels` deep: structs holding one struct each, the innermost
// holding an empty array (which decodes at any depth).
std::vector<uint8_t> nestedStructs(int levels) {
    // Each outer level is flags 00, type 17, struct id 1 and member key 1. The innermost level is
    // an empty UDInt array, and each struct is then closed by a 00 end mark. With 2 levels the
    // bytes are 00 17 00 00 00 01 01 10 04 00 00.
    std::vector<uint8_t> out;
    for (int i = 1; i < levels; ++i) out.insert(out.end(), {0x00, 0x17, 0, 0, 0, 1, 0x01});
    out.insert(out.end(), {0x10, 0x04, 0x00});
    for (int i = 1; i < levels; ++i) out.push_back(0x00);
    return out;
}

TEST(ValueCodec, SixtyFourLevelsDecodeAndSixtyFiveAreRefused) {
    uint8_t code = 0;
    // Sixty-four levels, counting the innermost array, are the most that decode; one more gives
    // code 3 with nothing left allocated.
    EXPECT_NE(decode(nestedStructs(64), &code), nullptr);
    EXPECT_EQ(code, 0);
    qelm_test::AllocProbe probe;
    EXPECT_EQ(decode(nestedStructs(65), &code), nullptr);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

// Long containers whose keys do not ascend: the repeated-key checks must
// find a repeat far from its twin and stay fast (a scan per key would take
// minutes here).
std::vector<uint8_t> descendingKeys(uint8_t flags, uint8_t type, uint32_t count, uint32_t repeatAtEnd) {
    // Keys are written from count down to 1, and then the optional repeat. A 9-byte scratch holds
    // the longest VLQ. Struct members also get the USInt type bytes 00 02. Each value is key &
    // 0x7F, so it always fits one VLQ byte.
    std::vector<uint8_t> out = {flags, type};
    if (type == QELM_S7_TYPE_STRUCT) out.insert(out.end(), {0, 0, 0, 1});
    auto entry = [&](uint32_t key) {
        uint8_t scratch[9];
        qelm_s7_buf buf{scratch, scratch + sizeof scratch};
        qelm_s7_buf_write_vlq(&buf, key);
        out.insert(out.end(), scratch, buf.cur);
        if (type == QELM_S7_TYPE_STRUCT) out.insert(out.end(), {0x00, 0x02});
        out.push_back(static_cast<uint8_t>(key & 0x7F));  // a one-byte UDInt or USInt
    };
    for (uint32_t key = count; key >= 1; --key) entry(key);
    if (repeatAtEnd) entry(repeatAtEnd);
    out.push_back(0);
    return out;
}

TEST(ValueCodec, LongContainersWithDescendingKeysSettleRepeatsInOnePass) {
    uint8_t code = 0;
    EXPECT_NE(decode(descendingKeys(0x40, QELM_S7_TYPE_UDINT, 100000, 0), &code), nullptr);
    EXPECT_EQ(code, 0);
    // A repeated sparse key is refused with code 3, even when the twin is 100000 entries back.
    EXPECT_EQ(decode(descendingKeys(0x40, QELM_S7_TYPE_UDINT, 100000, 100000), &code), nullptr);
    EXPECT_EQ(code, 3);
    // In a struct, a repeated key is accepted: the later value replaces the earlier one in its
    // first place. So entry 0 still has key 100000, the count stays 100000, and the member's
    // parent is the struct.
    ValuePtr s = decode(descendingKeys(0x00, QELM_S7_TYPE_STRUCT, 100000, 100000), &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(qelm_s7_value_struct_count(s.get()), 100000u);
    uint32_t key = 0;
    qelm_s7_value* first = nullptr;
    ASSERT_EQ(qelm_s7_value_struct_get_entry(s.get(), 0, &key, &first), 0);
    EXPECT_EQ(key, 100000u);
    EXPECT_EQ(first->parent, s.get());
}

TEST(ValueCodec, CaptureFrame8SessionAttributeDecodesAndEncodesBackByteForByte) {
    const auto input = hex(kFrame8Attribute306);
    uint8_t code = 0;
    ValuePtr v = decode(input, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(qelm_s7_value_struct_count(v.get()), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        uint32_t key = 0;
        qelm_s7_value* member = nullptr;
        ASSERT_EQ(qelm_s7_value_struct_get_entry(v.get(), i, &key, &member), 0);
        EXPECT_EQ(key, 315 + i);
    }
    qelm_s7_value* info = nullptr;
    const char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(qelm_s7_value_struct_find(v.get(), 319, &info), 0);
    ASSERT_EQ(qelm_s7_value_get_wstring(info, &text, &length), 0);
    EXPECT_EQ(std::string(text, length), "1;6ES7 214-1HE30-0XB0 ;V2.2");
    // The returned text is NUL-terminated just past its length, so it can also be used as a C
    // string.
    EXPECT_EQ(text[length], '\0');
    EXPECT_EQ(toHex(encode(v.get())), toHex(input));
}

TEST(ValueCodec, CaptureFrame30ValuesDecodeAsDInts) {
    // GetMultiVariables response: item number (VLQ), then the item's PValue.
    auto body = hex("01 00 08 01 02 00 08 21 03 00 08 81 25 04 00 08 32 05 00 08 32 00");
    qelm_s7_buf buf{body.data(), body.data() + body.size()};
    const int32_t expected[] = {1, 33, 165, 50, 50};
    for (uint32_t item = 1; item <= 5; ++item) {
        uint32_t number = 0;
        ASSERT_EQ(qelm_s7_buf_read_vlq32(&buf, &number), 0);
        EXPECT_EQ(number, item);
        qelm_s7_value* v = nullptr;
        ASSERT_EQ(qelm_s7_value_decode(&buf, &v), 0);
        int32_t dint = 0;
        EXPECT_EQ(qelm_s7_value_get_dint(v, &dint), 0);
        EXPECT_EQ(dint, expected[item - 1]);
        qelm_s7_value_free(v);
    }
    uint8_t terminator = 1;
    EXPECT_EQ(qelm_s7_buf_read_u8(&buf, &terminator), 0);
    EXPECT_EQ(terminator, 0);
}

// Encodes into a 64-byte zeroed buffer and returns the encoder's code, so refusals can be checked
// apart from space.
uint8_t encodeInto(const qelm_s7_value* v, std::vector<uint8_t>& out) {
    out.assign(64, 0);
    qelm_s7_buf buf{out.data(), out.data() + out.size()};
    return qelm_s7_value_encode(&buf, v);
}

TEST(ValueCodec, EncoderRefusesShapesAPeerWouldReadDifferently) {
    std::vector<uint8_t> out;
    // An array keeps its array header whatever set_flags did to it.
    ValuePtr array(qelm_s7_value_new_array(QELM_S7_TYPE_USINT, QELM_S7_FLAG_ARRAY));
    ASSERT_EQ(qelm_s7_value_array_append(array.get(), qelm_s7_value_new_usint(3)), 0);
    qelm_s7_value_set_flags(array.get(), 0x00);
    // A size of 0 is how encoded_size reports a value the encoder refuses, and the encoder then
    // returns 1.
    EXPECT_EQ(qelm_s7_value_encoded_size(array.get()), 0u);
    EXPECT_EQ(encodeInto(array.get(), out), 1);
    // A plain array turned sparse would write its index 0 as the end mark.
    qelm_s7_value_set_flags(array.get(), QELM_S7_FLAG_SPARSE_ARRAY);
    EXPECT_EQ(qelm_s7_value_encoded_size(array.get()), 0u);
    // ... and a single value cannot pose as an array.
    ValuePtr dint(qelm_s7_value_new_dint(5));
    qelm_s7_value_set_flags(dint.get(), QELM_S7_FLAG_ARRAY);
    EXPECT_EQ(qelm_s7_value_encoded_size(dint.get()), 0u);
    EXPECT_EQ(encodeInto(dint.get(), out), 1);
    ValuePtr null(qelm_s7_value_new_null());
    qelm_s7_value_set_flags(null.get(), QELM_S7_FLAG_SPARSE_ARRAY);
    EXPECT_EQ(encodeInto(null.get(), out), 1);
    // Struct kind and id range must agree.
    ValuePtr plainInPackedRange(qelm_s7_value_new_struct(0x90000001));
    EXPECT_EQ(qelm_s7_value_encoded_size(plainInPackedRange.get()), 0u);
    EXPECT_EQ(encodeInto(plainInPackedRange.get(), out), 1);
    ValuePtr packedOutOfRange(qelm_s7_value_new_packed_struct(0x02FFFFFF, 0, 0, nullptr, 0));
    EXPECT_EQ(qelm_s7_value_encoded_size(packedOutOfRange.get()), 0u);
    EXPECT_EQ(encodeInto(packedOutOfRange.get(), out), 1);
    // Sparse arrays of a type the wire does not allow.
    ValuePtr sparseInt(qelm_s7_value_new_array(QELM_S7_TYPE_INT, QELM_S7_FLAG_SPARSE_ARRAY));
    EXPECT_EQ(qelm_s7_value_encoded_size(sparseInt.get()), 0u);
    EXPECT_EQ(encodeInto(sparseInt.get(), out), 1);
    // A refused member refuses its struct, and size agrees.
    ValuePtr outer(qelm_s7_value_new_struct(7));
    // release() hands the DInt to the struct, so outer owns it and frees it with itself.
    ASSERT_EQ(qelm_s7_value_struct_set(outer.get(), 1, dint.release()), 0);
    EXPECT_EQ(qelm_s7_value_encoded_size(outer.get()), 0u);
    EXPECT_EQ(encodeInto(outer.get(), out), 1);
    // A null output buffer is also code 1.
    EXPECT_EQ(qelm_s7_value_encode(nullptr, outer.get()), 1);
}

TEST(ValueCodec, EncoderReportsACursorThatIsTooShort) {
    ValuePtr v(qelm_s7_value_new_wstring("hello", 5));
    // A buffer one byte short of encoded_size gives code 2, the same code decoding uses for short
    // input.
    std::vector<uint8_t> out(qelm_s7_value_encoded_size(v.get()) - 1);
    qelm_s7_buf buf{out.data(), out.data() + out.size()};
    EXPECT_EQ(qelm_s7_value_encode(&buf, v.get()), 2);
}

TEST(ValueCodec, ConstructedPackedStructWithPrefixFlagRoundTrips) {
    const uint8_t data[] = {1, 2};
    ValuePtr v(qelm_s7_value_new_packed_struct(0x90000010, 9, 0x400, data, 2));
    const auto bytes = encode(v.get());
    // Transport flags 0x400 are written as the VLQ 88 00, then the prefix number 0, the length 02
    // and the two data bytes.
    EXPECT_EQ(toHex(bytes), toHex(hex("00 17 90 00 00 10 00 00 00 00 00 00 00 09 88 00 00 02 01 02")));
    uint8_t code = 0;
    EXPECT_EQ(describe(decode(bytes, &code).get()), describe(v.get()));
}

// A read reply's single values share one block. Decoding into it must give
// the same trees; each value is freed on its own, in any order, and the block
// goes back once, after the last of them and the decoder's close.
TEST(ValueBatch, GoldenTableDecodesTheSameIntoABatch) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.input);
        const auto input = hex(g.input);
        qelm_test::AllocProbe probe;
        // Room for one record and the input's size in bytes; closing the batch before the value is
        // freed must not release the block while the value still uses it.
        qelm_s7_value_batch* batch = qelm_s7_value_batch_open(1, static_cast<uint32_t>(input.size()));
        ASSERT_NE(batch, nullptr);
        uint8_t code = 0;
        size_t consumed = 0;
        ValuePtr v = decode(input, &code, &consumed, batch);
        qelm_s7_value_batch_close(batch);  // the value keeps the block
        ASSERT_EQ(code, 0);
        EXPECT_EQ(consumed, input.size());
        EXPECT_EQ(describe(v.get()), g.tree);
        EXPECT_EQ(toHex(encode(v.get())), toHex(hex(g.reencoded ? g.reencoded : g.input)));
        v.reset();
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
}

// Int, WString "hello", Blob [aa bb], Real, WString "".
constexpr const char* kReplyValues = "00 07 80 01 00 15 05 68 65 6c 6c 6f 00 14 00 02 aa bb 00 0e 3f 80 00 00 00 15 00";
const char* const kReplyTrees[] = {"Int -32767", "WString \"hello\"", "Blob [aa bb]", "Real 0x3f800000",
                                   "WString \"\""};

// Decodes values one after another until the cursor reaches the end, stopping early if a decode
// yields no value.
std::vector<qelm_s7_value*> decodeAll(const std::vector<uint8_t>& input, qelm_s7_value_batch* batch) {
    std::vector<uint8_t> bytes = input;
    qelm_s7_buf buf{bytes.data(), bytes.data() + bytes.size()};
    std::vector<qelm_s7_value*> values;
    while (buf.cur != buf.end) {
        qelm_s7_value* v = nullptr;
        EXPECT_EQ(qelm_s7_value_decode_batched(&buf, batch, &v), 0);
        if (v == nullptr) break;
        values.push_back(v);
    }
    // Nothing may point into the reply's bytes.
    std::fill(bytes.begin(), bytes.end(), uint8_t{0xEE});
    return values;
}

TEST(ValueBatch, TheBlockGoesBackAfterTheLastOfItsValuesInAnyOrder) {
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}};
    const auto input = hex(kReplyValues);
    for (const auto& order : orders) {
        qelm_test::AllocProbe probe;
        // Five records and a few bytes more than the input hold all five values and their strings,
        // so the probe sees exactly one allocation.
        qelm_s7_value_batch* batch = qelm_s7_value_batch_open(5, static_cast<uint32_t>(input.size()) + 5);
        std::vector<qelm_s7_value*> values = decodeAll(input, batch);
        qelm_s7_value_batch_close(batch);
        ASSERT_EQ(values.size(), 5u);
        EXPECT_EQ(probe.allocations(), 1u) << "records and strings all in the batch";
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(describe(values[i]), kReplyTrees[i]);
        for (size_t k = 0; k < order.size(); ++k) {
            EXPECT_EQ(probe.liveBlocks(), 1u);
            qelm_s7_value_free(values[order[k]]);
            // The values not yet freed are intact.
            for (size_t rest = k + 1; rest < order.size(); ++rest)
                EXPECT_EQ(describe(values[order[rest]]), kReplyTrees[order[rest]]);
        }
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
}

TEST(ValueBatch, ValuesBeyondItsRoomGetAllocationsOfTheirOwn) {
    struct Room {
        uint32_t records;
        uint32_t bytes;
    };
    // No room at all, records without bytes, bytes for the Blob but not for
    // "hello", and fewer records than values.
    const Room rooms[] = {{0, 0}, {5, 0}, {5, 3}, {2, 64}};
    const auto input = hex(kReplyValues);
    for (const Room& room : rooms) {
        SCOPED_TRACE(std::to_string(room.records) + " records, " + std::to_string(room.bytes) + " bytes");
        qelm_test::AllocProbe probe;
        qelm_s7_value_batch* batch = qelm_s7_value_batch_open(room.records, room.bytes);
        std::vector<qelm_s7_value*> values = decodeAll(input, batch);
        ASSERT_EQ(values.size(), 5u);
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(describe(values[i]), kReplyTrees[i]);
        for (qelm_s7_value* v : values) qelm_s7_value_free(v);
        // Values that fell back to their own allocations are gone, but the batch block stays until
        // close.
        EXPECT_EQ(probe.liveBlocks(), 1u) << "the batch until its decoder closes it";
        qelm_s7_value_batch_close(batch);
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
}

TEST(ValueBatch, ArraysAndStructsInABatchStayRecordsOfTheirOwn) {
    // A two-element WString array, a struct with one WString member, and a USInt; only the last is
    // a single value of the kind a batch holds.
    const auto input = hex("10 15 02 01 61 00 00 17 00 00 00 01 01 00 15 02 68 69 00 00 02 07");
    qelm_test::AllocProbe probe;
    qelm_s7_value_batch* batch = qelm_s7_value_batch_open(3, static_cast<uint32_t>(input.size()) + 3);
    std::vector<qelm_s7_value*> values = decodeAll(input, batch);
    qelm_s7_value_batch_close(batch);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(describe(values[0]), "Array<WString>[WString \"a\", WString \"\"]");
    EXPECT_EQ(describe(values[1]), "Struct 1 {1: WString \"hi\"}");
    EXPECT_EQ(describe(values[2]), "USInt 7");
    for (qelm_s7_value* v : values) qelm_s7_value_free(v);
    // Freeing the values after the close returns every block, including the batch's.
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

TEST(ValueCodec, NullArgumentsAreRefused) {
    uint8_t byte = 0;
    qelm_s7_buf buf{&byte, &byte + 1};
    qelm_s7_value* out = nullptr;
    // Every null buffer, output or value gives 1 or a size of 0, and closing a null batch is a
    // no-op.
    EXPECT_EQ(qelm_s7_value_decode(nullptr, &out), 1);
    EXPECT_EQ(qelm_s7_value_decode(&buf, nullptr), 1);
    EXPECT_EQ(qelm_s7_value_decode_batched(nullptr, nullptr, &out), 1);
    EXPECT_EQ(qelm_s7_value_decode_batched(&buf, nullptr, nullptr), 1);
    qelm_s7_value_batch_close(nullptr);
    EXPECT_EQ(qelm_s7_value_encoded_size(nullptr), 0u);
    EXPECT_EQ(qelm_s7_value_scalar_size(nullptr), 0u);
    EXPECT_EQ(qelm_s7_value_encode(&buf, nullptr), 1);
}

}  // namespace
