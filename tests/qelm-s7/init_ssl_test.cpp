/*
 * Checks the InitSsl exchange: each hex reply frame goes through qelm_s7_init_ssl_decode_reply,
 * which returns a status code and, on success, fills a result with the return value and an error
 * flag. The refused frames each differ from an accepted one in the marker, the version, the 32
 * byte, the function bytes or where the return value ends. Two plain tests fix the 64-byte reply
 * limit and the fixed 26-byte request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/status.h"
#include "hex.h"
#include "session/init_ssl.h"

using qelm_test::hex;

namespace {

// One reply frame as hex text and the status it must decode to; returnValue and error are checked
// only when code is QELM_S7_COTP_OK.
struct ReplyCase {
    const char* label;
    std::string bytes;
    uint8_t code;
    // The VLQ after the 30 byte, with a full eighth bit in its ninth byte: A0 and then seven 80
    // bytes and 00 put 0x20 under 7*7+8 = 57 bits, which is 1 << 62.
    uint64_t returnValue;
    // Only the case with bit 62 set expects 1; the values 0 and 5 expect 0.
    uint8_t error;
};

class InitSslReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(InitSslReply, Decodes) {
    const ReplyCase& c = GetParam();
    const std::vector<uint8_t> bytes = hex(c.bytes);
    // Seeded with nonzero values, so a decoder that answers OK without writing the fields fails
    // the checks below.
    qelm_s7_init_ssl_result result{0xDEAD, 7};
    EXPECT_EQ(qelm_s7_init_ssl_decode_reply(bytes.data(), static_cast<uint32_t>(bytes.size()), &result), c.code);
    if (c.code == QELM_S7_COTP_OK) {
        EXPECT_EQ(result.return_value, c.returnValue);
        EXPECT_EQ(result.error, c.error);
    }
}

// frame header | 32 00 00 05 B3 | reserved, sequence, flags | return value | end frame
INSTANTIATE_TEST_SUITE_P(
    Replies, InitSslReply,
    ::testing::Values(
        ReplyCase{"Accepted", "72 01 00 0E 32 00 00 05 B3 00 00 00 00 30 00 00 00 00 00 72 01 00 00", 0, 0, 0},
        // Bit 62 takes a nine-byte VLQ: 31 bytes in all, well over 26.
        ReplyCase{"RefusedWithBitSixtyTwo",
                  "72 01 00 17 32 00 00 05 B3 00 00 00 00 30 A0 80 80 80 80 80 80 80 00 00 00 00 00 72 01 00 00", 0,
                  uint64_t{1} << 62, 1},
        ReplyCase{"ShortestReply", "72 01 00 07 32 00 00 05 B3 00 00 00 00 30 05 72 01 00 00", 0, 5, 0},
        ReplyCase{"TooShort", "72 01 00 03 32 00 00 72 01 00 00", QELM_S7_COTP_PROTOCOL_ERROR, 0, 0},
        ReplyCase{"WrongMarker", "71 01 00 0E 32 00 00 05 B3 00 00 00 00 30 00 00 00 00 00 72 01 00 00",
                  QELM_S7_COTP_PROTOCOL_ERROR, 0, 0},
        ReplyCase{"WrongVersion", "72 02 00 0E 32 00 00 05 B3 00 00 00 00 30 00 00 00 00 00 72 01 00 00",
                  QELM_S7_COTP_PROTOCOL_ERROR, 0, 0},
        ReplyCase{"NotAResponse", "72 01 00 0E 31 00 00 05 B3 00 00 00 00 30 00 00 00 00 00 72 01 00 00",
                  QELM_S7_COTP_PROTOCOL_ERROR, 0, 0},
        ReplyCase{"OtherFunction", "72 01 00 0E 32 00 00 05 4C 00 00 00 00 30 00 00 00 00 00 72 01 00 00",
                  QELM_S7_COTP_PROTOCOL_ERROR, 0, 0},
        // The return value must end before the end frame.
        ReplyCase{"ReturnValueRunsIntoTheEndFrame", "72 01 00 0A 32 00 00 05 B3 00 00 00 00 30 80 72 01 00 00",
                  QELM_S7_COTP_PROTOCOL_ERROR, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Nineteen reply bytes, padded with zeros to 60, plus the 4-byte end frame make exactly 64 bytes,
// and they decode OK despite the zeros after the return value. One byte inserted at offset 20
// makes 65, which is refused.
TEST(InitSsl, RepliesUpToSixtyFourBytesAreReadLongerOnesRefused) {
    std::vector<uint8_t> reply = hex("72 01 00 0E 32 00 00 05 B3 00 00 00 00 30 00 00 00 00 00");
    reply.resize(60, 0);
    const std::vector<uint8_t> end = hex("72 01 00 00");
    reply.insert(reply.end(), end.begin(), end.end());
    qelm_s7_init_ssl_result result{};
    EXPECT_EQ(qelm_s7_init_ssl_decode_reply(reply.data(), 64, &result), QELM_S7_COTP_OK);
    reply.insert(reply.begin() + 20, 0);
    EXPECT_EQ(qelm_s7_init_ssl_decode_reply(reply.data(), 65, &result), QELM_S7_COTP_PROTOCOL_ERROR);
}

TEST(InitSsl, RequestIsTheFixedTwentySixBytes) {
    const std::vector<uint8_t> expected =
        hex("72 01 00 12 31 00 00 05 B3 00 00 00 00 00 00 00 00 30 00 00 00 00 72 01 00 00");
    // It carries 31 where the replies carry 32, the byte that the NotAResponse case shows the
    // decoder checking.
    EXPECT_EQ(std::vector<uint8_t>(qelm_s7_init_ssl_request, qelm_s7_init_ssl_request + 26), expected);
}

}  // namespace
