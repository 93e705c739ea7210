/*
 * Turns a name's raw bytes into text that stays on one line, escaping backslashes, controls,
 * invalid UTF-8, edge spaces and non-ASCII characters that are invisible or missing from the font.
 * displayName walks the bytes once, copying plain ASCII and decoding the rest. The two wrappers
 * differ only in which ImGui font supplies the glyph test.
 */
#include "look/DisplayName.h"

#include "services/Utf8.h"

#include "korvel/ui/Font.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Characters that draw nothing visible, draw over their neighbour or look like a plain
// space: shown escaped whatever the font holds.
constexpr std::array<Range, 22> invisible{{
    {0x0080, 0x00A0},  // C1 controls, no-break space
    {0x00AD, 0x00AD},  // soft hyphen
    {0x0300, 0x036F},  // combining diacritical marks
    {0x061C, 0x061C},
    {0x115F, 0x1160},
    {0x17B4, 0x17B5},
    {0x180B, 0x180F},
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x2000, 0x200F},  // spaces, zero-width characters, direction marks
    {0x2028, 0x202F},
    {0x205F, 0x206F},
    {0x20D0, 0x20FF},  // combining marks for symbols
    {0x2800, 0x2800},
    {0x3000, 0x3000},
    {0x3164, 0x3164},
    {0xFE00, 0xFE0F},  // variation selectors
    {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFFF},  // specials, the replacement character among them
    {0xE0000, 0xE0FFF},
}};

// Linear scan of the 22 ranges, each inclusive at both ends, run once per decoded non-ASCII code
// point.
bool isInvisible(char32_t c)
{
    return std::any_of(invisible.begin(), invisible.end(), [c](const Range& r) { return r.first <= c && c <= r.last; });
}

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendByteEscape(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0xF];
}

// At least four hex digits, five or six only when needed: 0x200B gives \U+200B, and 0xE0001 gives
// \U+E0001.
void appendCodePointEscape(std::string& out, char32_t c)
{
    out += "\\U+";
    int digits = 4;
    while (digits < 6 && (c >> (4 * digits)) != 0)
        ++digits;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hexDigits[(c >> shift) & 0xF];
}

// Fast path: true when no byte needs escaping, so the name is returned unchanged; an empty name
// passes too.
bool plainAscii(std::string_view name)
{
    if (!name.empty() && (name.front() == ' ' || name.back() == ' '))
        return false;
    return std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F && ch != '\\'; });
}

// The returned test keeps the raw font pointer, so it must not be called after that font is gone.
GlyphTest glyphsOf(const ImFont* font)
{
    return [font](char32_t c) {
        // Code points past ImGui's character type never reach the atlas.
        return c <= IM_UNICODE_CODEPOINT_MAX && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
    };
}

} // namespace

std::string displayName(std::string_view name, const GlyphTest& hasGlyph)
{
    if (plainAscii(name))
        return std::string(name);
    std::string out;
    out.reserve(name.size() + 8);
    std::size_t at = 0;
    while (at < name.size()) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x80) {
            // A space is escaped only as the first or last byte; a name that is a single space is
            // both and becomes \x20.
            const bool edge = at == 0 || at + 1 == name.size();
            if (byte == '\\')
                out += "\\\\";
            else if (byte == '\n')
                out += "\\n";
            else if (byte == '\r')
                out += "\\r";
            else if (byte == '\t')
                out += "\\t";
            else if (byte < 0x20 || byte == 0x7F || (byte == ' ' && edge))
                appendByteEscape(out, byte);
            else
                out += static_cast<char>(byte);
            ++at;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = decodeUtf8(name, at, c);
        // A length of 0 is taken as no valid sequence at `at`: only that byte is escaped and
        // decoding restarts at the next one, so a broken sequence shows byte by byte.
        if (length == 0) {
            appendByteEscape(out, byte);
            ++at;
            continue;
        }
        // Invisible characters are escaped even when the font has them; the font is asked only
        // about code points above U+007F.
        if (isInvisible(c) || !hasGlyph(c))
            appendCodePointEscape(out, c);
        else
            out.append(name.substr(at, length));
        at += length;
    }
    return out;
}

std::string panelDisplayName(std::string_view name)
{
    // Needs a current ImGui context whose current font is the one the label will be drawn with.
    return displayName(name, glyphsOf(ImGui::GetFont()));
}

std::string widgetDisplayName(std::string_view name, const korvel::ui::Font& font, float pixelSize)
{
    return displayName(name, glyphsOf(font.baked(pixelSize).font));
}
