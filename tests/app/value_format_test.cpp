/*
 * Checks formatTagValue, which turns a PLC tag's value and the tag's software data type into the
 * text of the watch table. Each row of one table builds a fresh value through the C value API and
 * hands it to a ValuePtr, which frees it. The formatted text is then compared byte for byte. The
 * rows cover integer limits, shortest float forms, time values, wide strings, S7 STRING byte
 * arrays with their encoding choice, types shown as empty, refused flags and a null value. Three
 * further tests check two things: that formatting leaves the value's bytes where they were, and
 * that string conversion frees all it allocates, even when an allocation fails.
 */
#include "services/ValueFormat.h"

#include "alloc_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frees through the C API's own free call, so each value is released at scope end even when an
// expectation fails. unique_ptr never calls the deleter on null, which is what the NoValue rows
// rely on.
struct ValueDeleter {
    void operator()(qelm_s7_value* value) const { qelm_s7_value_free(value); }
};
using ValuePtr = std::unique_ptr<qelm_s7_value, ValueDeleter>;

// Software data types of the tags the values are read for.
enum TagType : std::uint8_t {
    BOOL = 1, BYTE = 2, WORD = 4, INT = 5, DWORD = 6, DINT = 7, REAL = 8, DATE_AND_TIME = 14,
    STRING = 19, POINTER = 20, LREAL = 48, ULINT = 49, LINT = 50, LWORD = 51, USINT = 52,
    UINT = 53, UDINT = 54, SINT = 55, WSTRING = 62, LTIME = 64, DTL = 67, AOM_IDENT = 128,
    BLOCK_DB = 25,
};

// Returns the same value so that flags can be set inside a constructor expression in the table.
qelm_s7_value* withFlags(qelm_s7_value* value, std::uint8_t flags)
{
    qelm_s7_value_set_flags(value, flags);
    return value;
}

qelm_s7_value* usintArray(const std::vector<std::uint8_t>& bytes)
{
    // Each byte becomes its own USINT element. A failed append is reported where the array is
    // built rather than showing up later as a wrong string.
    qelm_s7_value* array = qelm_s7_value_new_array(QELM_S7_TYPE_USINT, QELM_S7_FLAG_ARRAY);
    for (std::uint8_t byte : bytes)
        EXPECT_EQ(qelm_s7_value_array_append(array, qelm_s7_value_new_usint(byte)), QELM_S7_OK);
    return array;
}

// An S7 STRING as the PLC sends it: maximum length, current length, characters, padding.
qelm_s7_value* s7String(std::uint8_t maxLength, const std::string& text)
{
    // For s7String(10, "abc") the bytes are 10, 3, 'a', 'b', 'c' and seven zeros: 12 in all, two
    // header bytes plus maxLength.
    std::vector<std::uint8_t> bytes{maxLength, static_cast<std::uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.resize(2u + maxLength, 0);
    return usintArray(bytes);
}

qelm_s7_value* wstring(const std::string& text)
{
    // The explicit length keeps embedded NUL bytes, as the WStringEmbeddedNul row needs.
    return qelm_s7_value_new_wstring(text.data(), static_cast<std::uint32_t>(text.size()));
}

// make is called once per test run, so each run formats a value of its own. expected is compared
// as a whole std::string, embedded NULs included.
struct FormatCase {
    const char* name;
    std::function<qelm_s7_value*()> make;
    std::uint8_t tagType;
    std::string expected;
};

// Lets gtest print a case by its name instead of dumping the bytes of the struct and its
// std::function.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

constexpr float floatNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float floatInf = std::numeric_limits<float>::infinity();
constexpr double doubleInf = std::numeric_limits<double>::infinity();
const std::string multiByte = "Grüße, 東京 🙂";
const std::uint8_t blobBytes[] = {1, 2, 3};

// Rows worth tracing: 1e-3f gives 0.001 because the fixed and exponent forms tie at five
// characters, while 100000 takes 1e+05 as the shorter form. A timestamp of UINT64_MAX shows -1,
// being read as signed. BYTE through LWORD show decimal, not hex. RID, AID, blob and struct values
// show nothing. A scalar carrying an array flag is refused and shows zero, false or empty, while a
// flag value of 0x80 leaves the value shown.
const FormatCase formatCases[] = {
    {"BoolTrue", [] { return qelm_s7_value_new_bool(1); }, BOOL, "true"},
    {"BoolFalse", [] { return qelm_s7_value_new_bool(0); }, BOOL, "false"},
    {"USIntMax", [] { return qelm_s7_value_new_usint(255); }, USINT, "255"},
    {"UIntMax", [] { return qelm_s7_value_new_uint(65535); }, UINT, "65535"},
    {"UDIntMax", [] { return qelm_s7_value_new_udint(4294967295u); }, UDINT, "4294967295"},
    {"ULIntMax", [] { return qelm_s7_value_new_ulint(UINT64_MAX); }, ULINT, "18446744073709551615"},
    {"SIntNegative", [] { return qelm_s7_value_new_sint(-5); }, SINT, "-5"},
    {"SIntMinimum", [] { return qelm_s7_value_new_sint(-128); }, SINT, "-128"},
    {"IntMinimum", [] { return qelm_s7_value_new_int(-32768); }, INT, "-32768"},
    {"DIntMinimum", [] { return qelm_s7_value_new_dint(INT32_MIN); }, DINT, "-2147483648"},
    {"LIntMinimum", [] { return qelm_s7_value_new_lint(INT64_MIN); }, LINT, "-9223372036854775808"},
    {"ByteIsDecimal", [] { return qelm_s7_value_new_byte(255); }, BYTE, "255"},
    {"WordIsDecimal", [] { return qelm_s7_value_new_word(0xFFFF); }, WORD, "65535"},
    {"DWordIsDecimal", [] { return qelm_s7_value_new_dword(0xFFFFFFFFu); }, DWORD, "4294967295"},
    {"LWordIsDecimal", [] { return qelm_s7_value_new_lword(UINT64_MAX); }, LWORD, "18446744073709551615"},
    {"RealShortest", [] { return qelm_s7_value_new_real(0.1f); }, REAL, "0.1"},
    {"RealExponentWhenShorter", [] { return qelm_s7_value_new_real(100000.0f); }, REAL, "1e+05"},
    {"RealSmallExponent", [] { return qelm_s7_value_new_real(1e-4f); }, REAL, "1e-04"},
    {"RealFixedOnTie", [] { return qelm_s7_value_new_real(1e-3f); }, REAL, "0.001"},
    {"RealFraction", [] { return qelm_s7_value_new_real(1450.25f); }, REAL, "1450.25"},
    {"RealNaN", [] { return qelm_s7_value_new_real(floatNaN); }, REAL, "nan"},
    {"RealInfinity", [] { return qelm_s7_value_new_real(floatInf); }, REAL, "inf"},
    {"RealNegativeInfinity", [] { return qelm_s7_value_new_real(-floatInf); }, REAL, "-inf"},
    {"RealNegativeZero", [] { return qelm_s7_value_new_real(-0.0f); }, REAL, "-0"},
    {"RealLargest", [] { return qelm_s7_value_new_real(3.4028235e38f); }, REAL, "3.4028235e+38"},
    {"LRealExponent", [] { return qelm_s7_value_new_lreal(1e300); }, LREAL, "1e+300"},
    {"LRealShortest", [] { return qelm_s7_value_new_lreal(0.1); }, LREAL, "0.1"},
    {"LRealSmallExponent", [] { return qelm_s7_value_new_lreal(1e-4); }, LREAL, "1e-04"},
    {"LRealAllDigitsNeeded", [] { return qelm_s7_value_new_lreal(0.1 + 0.2); }, LREAL, "0.30000000000000004"},
    {"LRealNegativeInfinity", [] { return qelm_s7_value_new_lreal(-doubleInf); }, LREAL, "-inf"},
    {"TimestampAsSigned", [] { return qelm_s7_value_new_timestamp(UINT64_MAX); }, DATE_AND_TIME, "-1"},
    {"Timestamp", [] { return qelm_s7_value_new_timestamp(1700000000000000000u); }, DATE_AND_TIME,
     "1700000000000000000"},
    {"TimespanNegative", [] { return qelm_s7_value_new_timespan(-1500000000); }, LTIME, "-1500000000"},
    {"WStringMultiByte", [] { return wstring(multiByte); }, WSTRING, multiByte},
    {"WStringEmpty", [] { return qelm_s7_value_new_wstring(nullptr, 0); }, WSTRING, ""},
    {"WStringEmbeddedNul", [] { return wstring(std::string("a\0b", 3)); }, WSTRING, std::string("a\0b", 3)},
    {"NullIsEmpty", [] { return qelm_s7_value_new_null(); }, INT, ""},
    {"RidIsEmpty", [] { return qelm_s7_value_new_rid(0x8A0E0001u); }, BLOCK_DB, ""},
    {"AidIsEmpty", [] { return qelm_s7_value_new_aid(233); }, AOM_IDENT, ""},
    {"BlobIsEmpty", [] { return qelm_s7_value_new_blob(blobBytes, 3); }, POINTER, ""},
    {"StructIsEmpty", [] { return qelm_s7_value_new_struct(314); }, DTL, ""},
    {"PackedStructIsEmpty",
     [] { return qelm_s7_value_new_packed_struct(0x02000043u, 0, 0, blobBytes, 3); }, DTL, ""},
    {"StringTagShowsItsCharacters", [] { return s7String(10, "abc"); }, STRING, "abc"},
    {"StringTagEmptyString", [] { return s7String(10, ""); }, STRING, ""},
    {"StringTagStopsAtLength", [] { return usintArray({10, 2, 'a', 'b', 'c'}); }, STRING, "ab"},
    // The PLC's Western code page, unless the string is UTF-8.
    {"StringTagUtf8StaysAsItIs", [] { return s7String(10, "Gr\xC3\xBC\xC3\x9F" "e"); }, STRING,
     "Gr\xC3\xBC\xC3\x9F" "e"},
    {"StringTagLatin1Letters", [] { return s7String(20, "Gr\xF6\xDF" "e 5\xB0" "C \xB5m"); }, STRING,
     "Gr\xC3\xB6\xC3\x9F" "e 5\xC2\xB0" "C \xC2\xB5m"},
    {"StringTagWindows1252From80To9F",
     [] {
         // Puts each byte from 0x80 to 0x9F into one 32-byte string that fills its maximum length.
         // None of these bytes can begin a UTF-8 sequence, so the whole string takes the
         // Windows-1252 path and every byte in the range is checked at once.
         std::string bytes;
         for (int byte = 0x80; byte <= 0x9F; ++byte)
             bytes += static_cast<char>(byte);
         return s7String(32, bytes);
     },
     STRING,
     "\xE2\x82\xAC\xC2\x81\xE2\x80\x9A\xC6\x92\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1"
     "\xCB\x86\xE2\x80\xB0\xC5\xA0\xE2\x80\xB9\xC5\x92\xC2\x8D\xC5\xBD\xC2\x8F"
     "\xC2\x90\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94"
     "\xCB\x9C\xE2\x84\xA2\xC5\xA1\xE2\x80\xBA\xC5\x93\xC2\x9D\xC5\xBE\xC5\xB8"},
    {"StringTagOneStrayByteTurnsTheWholeStringToWindows1252", [] { return s7String(10, "\xE9 \xC3\xA9"); }, STRING,
     "\xC3\xA9 \xC3\x83\xC2\xA9"},
    // A last character cut within its bytes by the string's length leaves a string that
    // fills that length UTF-8, the cut bytes as they are, when a whole multi-byte character
    // before it shows the string is UTF-8; a shorter string was not cut, and a sequence
    // broken anywhere else, or one no byte could complete, is no UTF-8.
    {"StringTagUtf8CutAtItsEndStaysUtf8", [] { return s7String(11, "Gr\xC3\xB6\xC3\x9F" "e Gr\xC3"); }, STRING,
     "Gr\xC3\xB6\xC3\x9F" "e Gr\xC3"},
    {"StringTagUtf8CutAfterThreeOfFourBytesStaysUtf8", [] { return s7String(9, "\xC3\xA9 ok \xF0\x9F\x99"); },
     STRING, "\xC3\xA9 ok \xF0\x9F\x99"},
    {"StringTagCutWithNoWholeUtf8CharacterBeforeItIsWindows1252", [] { return s7String(6, "ok \xF0\x9F\x99"); },
     STRING, "ok \xC3\xB0\xC5\xB8\xE2\x84\xA2"},
    {"StringTagWindows1252LetterLastInAFullStringIsWindows1252", [] { return s7String(4, "Caf\xE9"); }, STRING,
     "Caf\xC3\xA9"},
    {"StringTagSharpSLastInAFullStringIsWindows1252", [] { return s7String(5, "Stra\xDF"); }, STRING,
     "Stra\xC3\x9F"},
    {"StringTagOneLeadByteFillingItsLengthIsWindows1252", [] { return s7String(1, "\xC3"); }, STRING, "\xC3\x83"},
    {"StringTagLoneLeadByteAtTheEndOfAFullStringStaysUtf8", [] { return s7String(4, "\xC3\xA9 \xE9"); }, STRING,
     "\xC3\xA9 \xE9"},
    {"StringTagWindows1252LetterAtTheEndOfAShorterStringIsWindows1252", [] { return s7String(10, "Caf\xE9"); },
     STRING, "Caf\xC3\xA9"},
    {"StringTagUtf8CutShortOfItsLengthIsWindows1252", [] { return s7String(10, "ok \xF0\x9F\x99"); }, STRING,
     "ok \xC3\xB0\xC5\xB8\xE2\x84\xA2"},
    {"StringTagCutSequenceBeforeTheEndIsWindows1252", [] { return s7String(5, "Gr\xC3 e"); }, STRING,
     "Gr\xC3\x83 e"},
    {"StringTagStrayContinuationAtTheEndIsWindows1252", [] { return s7String(3, "\xC3\xA9\xA9"); }, STRING,
     "\xC3\x83\xC2\xA9\xC2\xA9"},
    // E0 80 begins only overlong forms, ED A0 only surrogates, F4 90 only values past U+10FFFF.
    {"StringTagCutOverlongFormIsWindows1252", [] { return s7String(4, "\xC3\xA9\xE0\x80"); }, STRING,
     "\xC3\x83\xC2\xA9\xC3\xA0\xE2\x82\xAC"},
    {"StringTagCutSurrogateIsWindows1252", [] { return s7String(4, "\xC3\xA9\xED\xA0"); }, STRING,
     "\xC3\x83\xC2\xA9\xC3\xAD\xC2\xA0"},
    {"StringTagCutValuePastTheLastCodePointIsWindows1252", [] { return s7String(4, "\xC3\xA9\xF4\x90"); }, STRING,
     "\xC3\x83\xC2\xA9\xC3\xB4\xC2\x90"},
    {"StringTagControlCharactersStayBytes", [] { return s7String(10, "\t\xB0" "C"); }, STRING, "\t\xC2\xB0" "C"},
    {"StringTagWithoutArrayIsEmpty", [] { return wstring("abc"); }, STRING, ""},
    {"StringTagWithScalarIsEmpty", [] { return qelm_s7_value_new_usint(65); }, STRING, ""},
    {"StringTagMalformedIsEmpty",
     [] {
         // Hand-built so that the element in the current-length position carries the array flag.
         // One refused element makes the whole string empty rather than partly shown.
         qelm_s7_value* array = qelm_s7_value_new_array(QELM_S7_TYPE_USINT, QELM_S7_FLAG_ARRAY);
         qelm_s7_value_array_append(array, qelm_s7_value_new_usint(10));
         qelm_s7_value_array_append(array, withFlags(qelm_s7_value_new_usint(1), QELM_S7_FLAG_ARRAY));
         qelm_s7_value_array_append(array, qelm_s7_value_new_usint('a'));
         return array;
     },
     STRING, ""},
    {"USIntArrayUnderOtherTagIsZero", [] { return s7String(10, "abc"); }, USINT, "0"},
    {"RefusedDIntIsZero", [] { return withFlags(qelm_s7_value_new_dint(42), QELM_S7_FLAG_ARRAY); }, DINT, "0"},
    {"RefusedBoolIsFalse", [] { return withFlags(qelm_s7_value_new_bool(1), QELM_S7_FLAG_SPARSE_ARRAY); }, BOOL,
     "false"},
    {"RefusedRealIsZero", [] { return withFlags(qelm_s7_value_new_real(2.5f), QELM_S7_FLAG_ADDRESS_ARRAY); },
     REAL, "0"},
    {"RefusedWStringIsEmpty", [] { return withFlags(wstring("abc"), QELM_S7_FLAG_ARRAY); }, WSTRING, ""},
    {"OtherScalarFlagsAreKept", [] { return withFlags(qelm_s7_value_new_dint(-7), 0x80); }, DINT, "-7"},
    {"NoValueIsEmpty", [] { return nullptr; }, INT, ""},
    {"NoValueUnderStringTagIsEmpty", [] { return nullptr; }, STRING, ""},
};

class FormatTagValueTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTagValueTest, RendersTheWatchTableText)
{
    const FormatCase& c = GetParam();
    // The value is owned before formatting, so it is freed after the check whatever the outcome.
    const ValuePtr value(c.make());
    EXPECT_EQ(formatTagValue(value.get(), c.tagType), c.expected);
}

// Each test is named after its row, so row names must stay unique and made of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(EveryValueType, FormatTagValueTest, testing::ValuesIn(formatCases),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(FormatTagValueOwnershipTest, WStringBytesStayWithTheValue)
{
    const ValuePtr value(wstring(multiByte));
    // Taken before formatting so that the pointer and the bytes can be compared afterwards.
    const std::uint8_t* before = value->payload.bytes.data;

    const std::string text = formatTagValue(value.get(), WSTRING);

    EXPECT_EQ(text, multiByte);
    // The text lives in its own buffer, and the value still holds its original bytes in place:
    // formatting copies them and neither takes nor moves the payload.
    EXPECT_NE(static_cast<const void*>(text.data()), before);
    EXPECT_EQ(value->payload.bytes.data, before);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(before), value->payload.bytes.length), multiByte);
}

TEST(FormatTagValueOwnershipTest, StringConversionLeavesNothingAllocated)
{
    // The watch list formats every string tag once a second: a kept buffer would add up.
    qelm_test::AllocProbe probe;
    {
        const ValuePtr value(s7String(20, "Recipe 7"));
        const std::size_t liveWithValue = probe.liveBlocks();
        EXPECT_EQ(formatTagValue(value.get(), STRING), "Recipe 7");
        EXPECT_EQ(probe.liveBlocks(), liveWithValue);
        // allocations counts the value's blocks as well, so exceeding their live count shows the
        // call allocated. The equal live count checked above shows it freed all of that.
        EXPECT_GT(probe.allocations(), liveWithValue); // the conversion did allocate
    }
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

TEST(FormatTagValueOwnershipTest, StringConversionOutOfMemoryIsEmpty)
{
    // Built before the probe, so the value's blocks stay out of the probe's counts and the one
    // failed allocation falls on the conversion.
    const ValuePtr value(s7String(20, "Recipe 7"));
    qelm_test::AllocProbe probe;
    probe.failAt(1);
    // The failed conversion comes back as empty text, and zero live blocks afterwards show it left
    // nothing behind.
    EXPECT_EQ(formatTagValue(value.get(), STRING), "");
    EXPECT_EQ(probe.failures(), 1u);
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

} // namespace
