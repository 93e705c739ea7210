#pragma once
#include <optional>

#include "korvel/ui/Widget.h"

namespace korvel::ui {

// Shows its children through its own box: drawing and input are clipped to it,
// and the mouse wheel scrolls the content (the children's extent); with Shift
// held, the wheel scrolls sideways. While the content is taller than the view,
// a vertical scrollbar at the right edge, over the content, shows where the view
// is; while it is wider, a horizontal one does so at the bottom edge. A grab can
// be dragged, and a press on its track brings the grab there.
//
// The horizontal scrollbar lies over the content's last line, and the vertical
// one over its right end when both show: the content then scrolls that much
// further, so no part of it stays hidden under a bar.
class ScrollView : public Widget {
public:
    using Widget::Widget;

    enum class Axis { Vertical, Horizontal };

    // Pixels per wheel notch.
    static constexpr float kScrollStep = 40.0f;
    static constexpr float kScrollbarWidth = 10.0f;
    static constexpr float kMinGrabLength = 10.0f;
    static constexpr Color kTrackColor = 0x87050505;
    static constexpr Color kGrabColor = 0xFF4F4F4F;
    static constexpr Color kGrabHoveredColor = 0xFF696969;
    static constexpr Color kGrabDraggedColor = 0xFF828282;

    const Vec2& getScroll() const noexcept { return scroll_; }
    void setScroll(const Vec2& scroll);
    // Whether the scrollbar of that axis shows.
    bool hasScrollbar(Axis axis) const;
    // The scrollbar's track and grab in window pixels; empty without that scrollbar.
    Rect scrollbarTrack(Axis axis) const;
    Rect scrollbarGrab(Axis axis) const;
    // The part of the view that no scrollbar covers, in window pixels.
    Rect uncoveredArea() const;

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
    struct Bars {
        bool vertical = false;
        bool horizontal = false;
    };

    Vec2 contentSize() const;
    Bars bars() const;
    // How far the content scrolls each way.
    Vec2 scrollRange() const;
    bool admits(const Widget& child, const Vec2& point) const;
    // Scrolls so that the grab of `axis` starts at `grabStart` (window pixels).
    void dragGrabTo(Axis axis, float grabStart);

    Vec2 scroll_;
    std::optional<Axis> dragged_;
    float dragOffset_ = 0.0f;  // from the grab's start to the pointer
    std::optional<Axis> grabHovered_;
};

}  // namespace korvel::ui
