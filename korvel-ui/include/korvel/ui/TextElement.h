#pragma once
#include <string>

#include "korvel/ui/Widget.h"

namespace korvel::ui {

class Font;

// One line of text. Its preferred size follows the measured text.
class TextElement : public Widget {
public:
    // `font` is not owned; null uses the built-in font.
    explicit TextElement(Widget* parent, const Font* font = nullptr);

    void setText(std::string text);
    const std::string& getText() const noexcept { return text_; }
    void setColor(Color color) { color_ = color; }
    Color getColor() const noexcept { return color_; }
    void setFont(const Font* font);
    const Font* getFont() const noexcept { return font_; }
    void setFontSize(float size);
    float getFontSize() const noexcept { return fontSize_; }

    void draw(Renderer* renderer, float depth, float opacity) override;

private:
    void remeasure();

    std::string text_;
    Color color_ = 0xFFFFFFFF;
    const Font* font_ = nullptr;
    float fontSize_ = 13.0f;
};

}  // namespace korvel::ui
