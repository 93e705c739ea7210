#pragma once
#include "korvel/ui/Widget.h"

namespace korvel::ui {

// Shows its children through its own box: drawing and input are clipped to it,
// and the mouse wheel scrolls the content (the children's extent). While the
// content is taller than the view, a vertical scrollbar at the right edge, over
// the content, shows where the view is; its grab can be dragged, and a press on
// its track brings the grab there.
class ScrollView : public Widget {
public:
    using Widget::Widget;

    // Pixels per wheel notch.
    static constexpr float kScrollStep = 40.0f;
    static constexpr float kScrollbarWidth = 10.0f;
    static constexpr float kMinGrabHeight = 10.0f;
    static constexpr Color kTrackColor = 0x87050505;
    static constexpr Color kGrabColor = 0xFF4F4F4F;
    static constexpr Color kGrabHoveredColor = 0xFF696969;
    static constexpr Color kGrabDraggedColor = 0xFF828282;

    const Vec2& getScroll() const noexcept { return scroll_; }
    void setScroll(const Vec2& scroll);
    // Whether the content is taller than the view, so the scrollbar shows.
    bool hasScrollbar() const;
    // The scrollbar's track and grab in window pixels; empty without a scrollbar.
    Rect scrollbarTrack() const;
    Rect scrollbarGrab() const;

    bool onMouseScroll(const MouseScrollEvent& event) override;
    bool onMouseMoveCapture(const MouseMoveEvent& event) override;
    bool onMouseButtonDownCapture(const MouseButtonEvent& event) override;
    bool onMouseMove(const MouseMoveEvent& event) override;
    bool onMouseButtonUp(const MouseButtonEvent& event) override;
    bool onMouseLeave(const MouseMoveEvent& event) override;
    bool shouldDispatchMouseMoveToChild(const Widget& child, const MouseMoveEvent& event) const override;
    bool shouldDispatchMouseScrollToChild(const Widget& child, const MouseScrollEvent& event) const override;
    bool shouldDispatchMouseButtonDownToChild(const Widget& child, const MouseButtonEvent& event) const override;
    bool shouldDispatchMouseButtonUpToChild(const Widget& child, const MouseButtonEvent& event) const override;
    void draw(Renderer* renderer, float depth, float opacity) override;
    void onFocusLost() override;

protected:
    void layoutChildren() override;

private:
    Vec2 contentSize() const;
    bool admits(const Widget& child, const Vec2& point) const;
    // Scrolls so that the grab's top edge is at window y `grabTop`.
    void dragGrabTo(float grabTop);

    Vec2 scroll_;
    bool dragging_ = false;
    float dragOffset_ = 0.0f;  // from the grab's top edge to the pointer
    bool grabHovered_ = false;
};

}  // namespace korvel::ui
