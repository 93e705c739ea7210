/*
 * Tests the UTF-8-aware truncating copy through a table of cases, then the allocating string
 * helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "qelm_s7.h"

namespace {

struct CutCase {
    const char* label;
    std::string text;
    size_t capacity;
    std::string expected;
};

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8Cut, KeepsWholeCharactersAndTheTerminator) {
    const CutCase& c = GetParam();
    // The buffer has one more byte than the capacity given, filled with '#', so the second check
    // catches any write past the capacity. c_str stops at the terminator the copy writes.
    std::string buffer(c.capacity + 1, '#');
    qelm_s7_utf8_copy_truncated(buffer.data(), c.capacity, c.text.data(), c.text.size());
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
    EXPECT_EQ(buffer[c.capacity], '#') << "wrote past the capacity";
}

const std::string kEuro = "\xE2\x82\xAC";  // three bytes

// The capacity includes the terminator. With capacity 5, "ab" plus the three-byte euro needs 6
// bytes, so the euro is dropped whole and "ab" is left. Capacity 6 keeps all of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Cut,
    ::testing::Values(CutCase{"FitsWhole", "abc", 4, "abc"}, CutCase{"AsciiCut", "abcdef", 4, "abc"},
                      CutCase{"ThreeByteCharacterNotSplit", "ab" + kEuro, 5, "ab"},
                      CutCase{"ThreeByteCharacterFits", "ab" + kEuro, 6, "ab" + kEuro},
                      CutCase{"FourByteCharacter", "a\xF0\x9F\x98\x80", 4, "a"},
                      CutCase{"StrayContinuationBytesCountSingly", "a\x80\x80", 3, "a\x80"},
                      CutCase{"TruncatedSequenceCountsSingly", "a\xE2\x82", 3, "a\xE2"},
                      CutCase{"Long300Bytes", std::string(300, 'x'), 256, std::string(255, 'x')},
                      CutCase{"Long300BytesEndingInEuros", std::string(254, 'x') + kEuro + kEuro, 256,
                              std::string(254, 'x')},
                      CutCase{"CapacityOneIsEmpty", "abc", 1, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// a is freed after b is built from it, so concatenation leaves its inputs to the caller. A null
// input gives null instead of a string.
TEST(Text, ConcatenationsAndCopies) {
    char* a = qelm_s7_str_concat3("DB1", ".", "Speed");
    char* b = qelm_s7_str_concat(a, "[3]");
    // Only the first n bytes are copied, here "xy", and the result is terminated.
    char* c = qelm_s7_str_dup_n("xyz", 2);
    EXPECT_STREQ(a, "DB1.Speed");
    EXPECT_STREQ(b, "DB1.Speed[3]");
    EXPECT_STREQ(c, "xy");
    EXPECT_EQ(qelm_s7_str_dup(nullptr), nullptr);
    EXPECT_EQ(qelm_s7_str_concat(nullptr, "x"), nullptr);
    qelm_s7_free(a);
    qelm_s7_free(b);
    qelm_s7_free(c);
}

}  // namespace
