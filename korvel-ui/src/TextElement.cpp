/*
 * Shows one line of text and keeps its preferred size equal to the text's measured size: each
 * setter stores its value and re-measures with the current font, or the built-in font when none is
 * set.
 */
#include "korvel/ui/TextElement.h"

#include "korvel/ui/Font.h"
#include "korvel/ui/Renderer.h"

namespace korvel::ui {

TextElement::TextElement(Widget* parent, const Font* font) : Widget(parent), font_(font) {}

void TextElement::setText(std::string text) {
    text_ = std::move(text);
    remeasure();
}

void TextElement::setFont(const Font* font) {
    font_ = font;
    remeasure();
}

void TextElement::setFontSize(float size) {
    // Sizes at or below zero fall back to 1, so measuring and drawing always get a positive size.
    fontSize_ = size > 0.0f ? size : 1.0f;
    remeasure();
}

void TextElement::remeasure() {
    const Font& font = font_ ? *font_ : Font::builtin();
    const Vec2 size = font.measure(text_, fontSize_);
    setPreferredSize(size.x, size.y);
}

void TextElement::draw(Renderer* renderer, float depth, float opacity) {
    draw::Text line;
    const Vec3 world = getWorldPosition(depth);
    line.text = text_;
    line.position = {world.x, world.y};
    line.color = colorToVec4(color_);
    line.color.w *= opacity;
    line.size = fontSize_;
    line.font = font_;
    renderer->submit(line);
    // Children draw after the text, over it.
    Widget::draw(renderer, depth, opacity);
}

}  // namespace korvel::ui
