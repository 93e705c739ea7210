#include "korvel/ui/Button.h"

#include "korvel/ui/Renderer.h"
#include "korvel/ui/TextElement.h"

namespace korvel::ui {

Button::Button(Widget* parent, float x, float y, float width, float height)
    : Rectangle(parent, x, y, width, height), text_(addChild<TextElement>()) {}

void Button::setLocked(bool locked) {
    locked_ = locked;
    if (locked) pressed_ = false;
}

Color Button::currentColor() const noexcept {
    if (locked_) return lockedColor_;
    if (pressed_) return pressedColor_;
    if (hovered_) return hoveredColor_;
    return getColor();
}

bool Button::onMouseEnter(const MouseMoveEvent&) {
    hovered_ = true;
    return false;
}

bool Button::onMouseLeave(const MouseMoveEvent&) {
    hovered_ = false;
    return false;
}

bool Button::onMouseButtonDown(const MouseButtonEvent& event) {
    if (event.button != MouseButton::Left) return false;
    pressed_ = !locked_;
    return true;
}

// The window sends the release to the widget that took the press, wherever the
// pointer is: a click needs the release inside, and no lock in between.
bool Button::onMouseButtonUp(const MouseButtonEvent& event) {
    if (event.button != MouseButton::Left) return false;
    const bool clicked = pressed_ && !locked_ && contains(event.position);
    pressed_ = false;
    if (clicked && onClick_) onClick_();
    return true;
}

void Button::draw(Renderer* renderer, float depth, float opacity) {
    // The icon fades with the state colour's alpha (pressed and locked look dimmer).
    const Color state = currentColor();
    submitBox(*renderer, depth, state, nullptr, opacity);
    if (getTexture()) submitBox(*renderer, depth, (state & 0xFF000000u) | 0x00FFFFFFu, getTexture(), opacity);
    Widget::draw(renderer, depth, opacity);
}

void Button::layoutChildren() {
    Widget::layoutChildren();
    const Vec2 size = getActualSize();
    const Vec2 label = text_->constrainedPreferredSize();
    place(*text_, {(size.x - label.x) / 2, (size.y - label.y) / 2}, label);
}

}  // namespace korvel::ui
