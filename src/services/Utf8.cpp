#include "services/Utf8.h"

namespace {

// The length of the sequence a byte leads, and the range its second byte must lie in: the
// narrower ranges after E0, ED, F0 and F4 are what rules out overlong forms, surrogates
// and values past U+10FFFF, so that a sequence cut short can be judged by the bytes it has.
struct LeadByte {
    std::size_t length = 0; // 0: the byte leads no sequence
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
};

LeadByte leadByte(unsigned char byte)
{
    if (byte < 0x80)
        return {1};
    if (byte >= 0xC2 && byte <= 0xDF)
        return {2};
    if (byte == 0xE0)
        return {3, 0xA0, 0xBF};
    if (byte == 0xED)
        return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF)
        return {3};
    if (byte == 0xF0)
        return {4, 0x90, 0xBF};
    if (byte == 0xF4)
        return {4, 0x80, 0x8F};
    if (byte >= 0xF1 && byte <= 0xF3)
        return {4};
    return {};
}

// How many bytes from `at` on belong to the sequence the byte there leads, as far as they
// are allowed where they stand: its length when it is whole, fewer when a byte breaks it
// or `text` ends first; 0 when the byte leads none.
std::size_t validBytes(std::string_view text, std::size_t at, const LeadByte& lead)
{
    if (lead.length == 0)
        return 0;
    std::size_t count = 1;
    while (count < lead.length && at + count < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at + count]);
        const unsigned char min = count == 1 ? lead.secondMin : 0x80;
        const unsigned char max = count == 1 ? lead.secondMax : 0xBF;
        if (byte < min || byte > max)
            break;
        ++count;
    }
    return count;
}

} // namespace

std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& c)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const LeadByte shape = leadByte(lead);
    if (shape.length == 0 || validBytes(text, at, shape) < shape.length)
        return 0;
    if (shape.length == 1) {
        c = lead;
        return 1;
    }
    // The lead byte's value bits: below its length's marker of ones and a zero.
    c = lead & (0xFFu >> (shape.length + 1));
    for (std::size_t i = 1; i < shape.length; ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    return shape.length;
}

bool isUtf8(std::string_view text, bool lastMayBeCut)
{
    std::size_t at = 0;
    bool multiByteSeen = false;
    while (at < text.size()) {
        char32_t c = 0;
        const std::size_t length = decodeUtf8(text, at, c);
        if (length == 0) {
            // Only the last sequence may be cut, and only by the end of the text. A lead
            // byte there proves nothing on its own: a single-byte code page has letters
            // with those values ("Caf\xE9"), so only a whole sequence before it does.
            const LeadByte lead = leadByte(static_cast<unsigned char>(text[at]));
            return lastMayBeCut && multiByteSeen && at + validBytes(text, at, lead) == text.size();
        }
        multiByteSeen = multiByteSeen || length > 1;
        at += length;
    }
    return true;
}
