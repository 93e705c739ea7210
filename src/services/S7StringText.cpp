/*
 * Converts an S7 STRING's bytes to UTF-8. Bytes that isUtf8 accepts, given fillsItsLength, pass
 * through unchanged. Otherwise each byte is mapped to its Windows-1252 code point and encoded as
 * UTF-8.
 */
#include "services/S7StringText.h"

#include "services/Utf8.h"

#include <array>

namespace {

// Where Windows-1252 departs from Latin-1: its bytes 0x80 to 0x9F.
constexpr std::array<char16_t, 32> windows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80 to 0x9F a byte equals its code point (0xE9 gives U+00E9); only that range comes
// from the table.
char16_t windows1252CodePoint(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return windows1252High[byte - 0x80u];
    return byte;
}

// Every code point of Windows-1252 lies below U+10000 and takes at most three bytes.
void appendUtf8(std::string& out, char16_t c)
{
    const auto put = [&out](unsigned bits) { out += static_cast<char>(bits); };
    // For example, U+00E9 takes the two-byte branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0u | (c >> 6));
        put(0x80u | (c & 0x3Fu));
    } else {
        put(0xE0u | (c >> 12));
        put(0x80u | ((c >> 6) & 0x3Fu));
        put(0x80u | (c & 0x3Fu));
    }
}

} // namespace

std::string s7StringText(std::string_view bytes, bool fillsItsLength)
{
    if (isUtf8(bytes, fillsItsLength))
        return std::string(bytes);
    std::string text;
    // Twice the size is a hint only, since table entries can take three bytes.
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes)
        appendUtf8(text, windows1252CodePoint(static_cast<unsigned char>(byte)));
    return text;
}
