#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvel::ui {
class Font;
}

// Names come from the PLC as bytes: any UTF-8, control characters, invalid sequences.
// A name is drawn through displayName so that it stays on its line and two different
// names never look the same:
//   - a backslash shows doubled (it starts every escape below);
//   - newline, carriage return and tab show as \n, \r and \t; other control bytes and
//     bytes that are not valid UTF-8 show as \xHH;
//   - a character that draws nothing visible or draws like another (C1 controls, spaces
//     other than the ASCII one, joiners, direction marks, combining marks, variation
//     selectors) shows as \U+XXXX, and so does one the font cannot draw;
//   - an ASCII space at either end shows as \x20;
//   - everything else shows as it is.

// Whether the font in use can draw a code point (asked only for those above U+007F).
using GlyphTest = std::function<bool(char32_t)>;

std::string displayName(std::string_view name, const GlyphTest& hasGlyph);

// displayName with the font of the current ImGui context: for the watch table's and the
// tree's labels, called inside a panel's build function.
std::string panelDisplayName(std::string_view name);

// displayName with `font` as a text widget draws it at `pixelSize`: for the top bar's lines.
std::string widgetDisplayName(std::string_view name, const korvel::ui::Font& font, float pixelSize);
