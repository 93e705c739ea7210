#pragma once
#include "korvel/ui/Widget.h"

namespace korvel::ui {

// Shows its children through its own box: drawing and input are clipped to it,
// and the mouse wheel scrolls the content (the children's extent).
class ScrollView : public Widget {
public:
    using Widget::Widget;

    // Pixels per wheel notch.
    static constexpr float kScrollStep = 40.0f;

    const Vec2& getScroll() const noexcept { return scroll_; }
    void setScroll(const Vec2& scroll);

    bool onMouseScroll(const MouseScrollEvent& event) override;
    bool shouldDispatchMouseMoveToChild(const Widget& child, const MouseMoveEvent& event) const override;
    bool shouldDispatchMouseScrollToChild(const Widget& child, const MouseScrollEvent& event) const override;
    bool shouldDispatchMouseButtonDownToChild(const Widget& child, const MouseButtonEvent& event) const override;
    bool shouldDispatchMouseButtonUpToChild(const Widget& child, const MouseButtonEvent& event) const override;
    void draw(Renderer* renderer, float depth, float opacity) override;

protected:
    void layoutChildren() override;

private:
    Vec2 contentSize() const;
    bool admits(const Widget& child, const Vec2& point) const;

    Vec2 scroll_;
};

}  // namespace korvel::ui
