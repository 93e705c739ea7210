#pragma once

#include "korvel/ui/Font.h"
#include "korvel/ui/Types.h"

#include <memory>

// The program's look: a fixed palette, a few sizes, the one font from the asset
// package and the Dear ImGui style of every panel. Built once on the main thread by
// the first instance() call and read-only afterwards.
class Theme {
public:
    // Throws std::runtime_error "Failed to load default font asset" when the package
    // holds no font, and the UI layer's exception when the font cannot be read; the
    // next call tries again.
    static Theme& instance();

    Theme(const Theme&) = delete;
    Theme& operator=(const Theme&) = delete;

    korvel::ui::Color accentColor() const { return accent; }
    korvel::ui::Color accentHoveredColor() const { return accentHovered; }
    korvel::ui::Color accentPressedColor() const { return accentPressed; }
    korvel::ui::Color accentLockedColor() const { return accentLocked; }
    float buttonHeight() const { return buttonHeightPx; }
    korvel::ui::Color backgroundColor() const { return background; }
    korvel::ui::Color surfaceColor() const { return surface; }
    korvel::ui::Color textColor() const { return text; }
    korvel::ui::Color textHoveredColor() const { return textHovered; }
    korvel::ui::Color warningColor() const { return warning; }
    korvel::ui::Color errorColor() const { return error; }
    korvel::ui::Color successColor() const { return success; }
    float fontSize() const { return fontSizePx; }
    float largeFontSize() const { return largeFontSizePx; }
    // ImGui panels bake their font at fontSize() or largeFontSize() times this.
    float fontScale() const { return fontScaleFactor; }
    // Valid until the program exits. Characters it lacks come from the fallback font of
    // the package, where the package holds one.
    const korvel::ui::Font* defaultFont() const { return font.get(); }

    // Makes `imguiContext` current (it stays current) and writes the program's style
    // and colours into it; every other field keeps its value.
    void applyImGuiStyle(void* imguiContext) const;

private:
    Theme();
    void loadFonts();

    korvel::ui::Color accent = 0xFFDC5825;
    korvel::ui::Color accentHovered = 0xFFE27950;
    korvel::ui::Color accentPressed = 0xFFAF461D;
    korvel::ui::Color accentLocked = 0x50DC5825;  // the accent at alpha 0x50
    float buttonHeightPx = 28.0f;
    korvel::ui::Color background = 0xFF101010;
    korvel::ui::Color surface = 0xFF181818;
    korvel::ui::Color text = 0xFFF0F0F0;
    korvel::ui::Color textHovered = 0xFFFFE999;
    korvel::ui::Color warning = 0xFF00C8FF;
    korvel::ui::Color error = 0xFF3232FF;
    korvel::ui::Color success = 0xFF32C832;
    float fontSizePx = 14.0f;
    float largeFontSizePx = 18.0f;
    float fontScaleFactor = 1.2f;
    // Glyphs the font lacks; declared first, so it goes after the font that uses it.
    std::unique_ptr<korvel::ui::Font> fallbackFont;
    std::unique_ptr<korvel::ui::Font> font;
};
