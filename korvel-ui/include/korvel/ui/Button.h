#pragma once
#include <functional>

#include "korvel/ui/Rectangle.h"

namespace korvel::ui {

class TextElement;

// A rectangle that runs its click handler when the left button is pressed and
// released inside it. Its colour follows its state (locked, pressed, hovered,
// normal); a texture is drawn over that colour; the label is centred.
class Button : public Rectangle {
public:
    explicit Button(Widget* parent, float x = 0.0f, float y = 0.0f, float width = 0.0f, float height = 0.0f);

    TextElement* getText() const noexcept { return text_; }
    // Runs on the main thread, once per completed click.
    void setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }
    // A locked button ignores presses and shows the locked colour.
    void setLocked(bool locked);
    bool isLocked() const noexcept { return locked_; }
    bool isHovered() const noexcept { return hovered_; }
    bool isPressed() const noexcept { return pressed_; }

    void setBackgroundColor(Color color) { setColor(color); }
    void setHoveredColor(Color color) { hoveredColor_ = color; }
    void setPressedColor(Color color) { pressedColor_ = color; }
    void setLockedColor(Color color) { lockedColor_ = color; }
    Color currentColor() const noexcept;

    bool onMouseEnter(const MouseMoveEvent& event) override;
    bool onMouseLeave(const MouseMoveEvent& event) override;
    bool onMouseButtonDown(const MouseButtonEvent& event) override;
    bool onMouseButtonUp(const MouseButtonEvent& event) override;
    void draw(Renderer* renderer, float depth, float opacity) override;

protected:
    void layoutChildren() override;

private:
    TextElement* text_;
    std::function<void()> onClick_;
    Color hoveredColor_ = 0xFFFFFFFF;
    Color pressedColor_ = 0xFFFFFFFF;
    Color lockedColor_ = 0xFFFFFFFF;
    bool locked_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
};

}  // namespace korvel::ui
