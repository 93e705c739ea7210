/*
 * Scrolls its children inside a clipped box and draws up to two scrollbars over them. bars()
 * decides which bars fit, scrollRange() turns that into the furthest scroll, and track, grab and
 * drag geometry are recomputed from those two on every call, with nothing cached. setScroll() is
 * where the scroll is clamped and the children are shifted. A drag starts with a press consumed in
 * the capture phase, which makes the view the window's grab for the moves and the release that
 * follow.
 */
#include "korvel/ui/ScrollView.h"

#include <algorithm>

#include "korvel/ui/Renderer.h"

namespace korvel::ui {

namespace {

using Axis = ScrollView::Axis;

// Opacity scales only the alpha of the fill color.
void fill(Renderer& renderer, const Rect& box, Color color, float depth, float opacity) {
    draw::Rectangle rectangle;
    rectangle.position = {box.x, box.y, depth};
    rectangle.size = {box.width, box.height};
    Vec4 channels = colorToVec4(color);
    channels.w *= opacity;
    rectangle.color = channels;
    renderer.submit(rectangle);
}

// A vector's or a box's part along one axis.
float along(const Vec2& v, Axis axis) { return axis == Axis::Vertical ? v.y : v.x; }
float startOf(const Rect& box, Axis axis) { return axis == Axis::Vertical ? box.y : box.x; }
float lengthOf(const Rect& box, Axis axis) { return axis == Axis::Vertical ? box.height : box.width; }

// `box` moved and resized along `axis` only.
Rect spanning(Rect box, Axis axis, float start, float length) {
    if (axis == Axis::Vertical) {
        box.y = start;
        box.height = length;
    } else {
        box.x = start;
        box.width = length;
    }
    return box;
}

// Replaces only the `axis` component, so dragging one bar keeps the other scroll.
Vec2 with(Vec2 v, Axis axis, float value) {
    (axis == Axis::Vertical ? v.y : v.x) = value;
    return v;
}

constexpr Axis kAxes[] = {Axis::Vertical, Axis::Horizontal};

}  // namespace

// Uses the children's local positions, which exclude the scroll offset, so the extent is the same
// at any scroll.
Vec2 ScrollView::contentSize() const {
    Vec2 extent;
    for (const auto& child : getChildren()) {
        if (!child->isVisible()) continue;
        extent.x = std::max(extent.x, child->getPosition().x + child->getActualSize().x);
        extent.y = std::max(extent.y, child->getPosition().y + child->getActualSize().y);
    }
    return extent;
}

// A bar needs room across the view for itself. The horizontal bar comes first: it
// covers the content's last line, which makes a content that fits only just taller.
ScrollView::Bars ScrollView::bars() const {
    const Vec2 content = contentSize();
    const Vec2 view = getActualSize();
    Bars shown;
    // Example: content 300 by 95 in a 200 by 100 view that can hold both bars shows the horizontal
    // bar, and then the vertical one too whenever kScrollbarWidth exceeds 5.
    shown.horizontal = content.x > view.x && view.y >= kScrollbarWidth && view.x > 0.0f;
    shown.vertical = content.y + (shown.horizontal ? kScrollbarWidth : 0.0f) > view.y && view.x >= kScrollbarWidth &&
                     view.y > 0.0f;
    return shown;
}

Vec2 ScrollView::scrollRange() const {
    const Vec2 content = contentSize();
    const Vec2 view = getActualSize();
    const Bars shown = bars();
    // The vertical bar costs width only when the horizontal bar shows too. In the same example the
    // range is 100 + kScrollbarWidth across and kScrollbarWidth - 5 down.
    const float underVertical = shown.vertical && shown.horizontal ? kScrollbarWidth : 0.0f;
    const float underHorizontal = shown.horizontal ? kScrollbarWidth : 0.0f;
    return {std::max(0.0f, content.x + underVertical - view.x), std::max(0.0f, content.y + underHorizontal - view.y)};
}

void ScrollView::setScroll(const Vec2& scroll) {
    const Vec2 range = scrollRange();
    // scroll_ stays in [0, range] on both axes, which the grab and drag math rely on.
    scroll_ = {std::clamp(scroll.x, 0.0f, range.x), std::clamp(scroll.y, 0.0f, range.y)};
    setChildOffset({-scroll_.x, -scroll_.y});
}

bool ScrollView::hasScrollbar(Axis axis) const {
    const Bars shown = bars();
    return axis == Axis::Vertical ? shown.vertical : shown.horizontal;
}

// Each track runs along its edge, short of the corner the other one takes.
Rect ScrollView::scrollbarTrack(Axis axis) const {
    // World coordinates, as pointer events use; an absent bar gives a default Rect.
    const Bars shown = bars();
    const Vec3 world = getWorldPosition();
    const Vec2 view = getActualSize();
    if (axis == Axis::Vertical) {
        if (!shown.vertical) return {};
        return {world.x + view.x - kScrollbarWidth, world.y, kScrollbarWidth,
                view.y - (shown.horizontal ? kScrollbarWidth : 0.0f)};
    }
    if (!shown.horizontal) return {};
    return {world.x, world.y + view.y - kScrollbarWidth, view.x - (shown.vertical ? kScrollbarWidth : 0.0f),
            kScrollbarWidth};
}

Rect ScrollView::uncoveredArea() const {
    const Bars shown = bars();
    const Vec3 world = getWorldPosition();
    const Vec2 view = getActualSize();
    return {world.x, world.y, view.x - (shown.vertical ? kScrollbarWidth : 0.0f),
            view.y - (shown.horizontal ? kScrollbarWidth : 0.0f)};
}

// The grab is to the track what the view is to all it can show, but never shorter
// than kMinGrabLength, so it stays easy to take with a long content.
Rect ScrollView::scrollbarGrab(Axis axis) const {
    const Rect track = scrollbarTrack(axis);
    const float trackLength = lengthOf(track, axis);
    if (trackLength <= 0.0f) return {};
    const float view = along(getActualSize(), axis);
    const float range = along(scrollRange(), axis);
    // Example: track 100, view 100, range 300 gives 100 * 100 / 400 = 25, before the
    // kMinGrabLength floor and the track-length cap.
    const float length = std::min(trackLength, std::max(kMinGrabLength, trackLength * view / (view + range)));
    const float travelled = range > 0.0f ? along(scroll_, axis) / range : 0.0f;
    // A scroll of 150 is 0.5 of that range, so a 25-long grab starts 37.5 into the track.
    const float start = startOf(track, axis) + (trackLength - length) * travelled;
    return spanning(track, axis, start, length);
}

void ScrollView::dragGrabTo(Axis axis, float grabStart) {
    const Rect track = scrollbarTrack(axis);
    // Inverse of scrollbarGrab. A grab filling its track, or no track at all, leaves no travel and
    // no change.
    const float travel = lengthOf(track, axis) - lengthOf(scrollbarGrab(axis), axis);
    if (travel <= 0.0f) return;
    // Past either end of the track the scroll sticks at 0 or at the range.
    const float fraction = std::clamp((grabStart - startOf(track, axis)) / travel, 0.0f, 1.0f);
    setScroll(with(scroll_, axis, fraction * along(scrollRange(), axis)));
}

// Shift turns the wheel sideways, as desktop programs do.
bool ScrollView::onMouseScroll(const MouseScrollEvent& event) {
    const Vec2 delta = (event.mods & mod::Shift) != 0 ? Vec2{event.delta.y, event.delta.x} : event.delta;
    const Vec2 before = scroll_;
    // A positive wheel delta scrolls toward the start.
    setScroll({scroll_.x - delta.x * kScrollStep, scroll_.y - delta.y * kScrollStep});
    // False at a limit, so the wheel passes on to the ancestors' handlers.
    return !(before == scroll_);
}

bool ScrollView::onMouseMoveCapture(const MouseMoveEvent& event) {
    // Hover only picks the grab color; returning false lets the move still reach the content.
    grabHovered_.reset();
    for (const Axis axis : kAxes) {
        if (scrollbarGrab(axis).contains(event.position)) grabHovered_ = axis;
    }
    return false;
}

// A press on a scrollbar is the view's own: the content under it gets nothing.
bool ScrollView::onMouseButtonDownCapture(const MouseButtonEvent& event) {
    if (event.button != MouseButton::Left) return false;
    for (const Axis axis : kAxes) {
        if (!scrollbarTrack(axis).contains(event.position)) continue;
        const float pointer = along(event.position, axis);
        Rect grab = scrollbarGrab(axis);
        // A track press outside the grab first centres the grab on the pointer, then drags from
        // there.
        if (!grab.contains(event.position)) {
            dragGrabTo(axis, pointer - lengthOf(grab, axis) / 2);
            grab = scrollbarGrab(axis);
        }
        dragged_ = axis;
        // Where in the grab the pointer holds it, so later moves do not make the grab jump.
        dragOffset_ = pointer - startOf(grab, axis);
        // Consumed in capture, so the window makes this view its grab for the moves and the
        // release.
        return true;
    }
    return false;
}

// While dragging the view holds the pointer: moves and the release come here.
bool ScrollView::onMouseMove(const MouseMoveEvent& event) {
    if (!dragged_) return false;
    dragGrabTo(*dragged_, along(event.position, *dragged_) - dragOffset_);
    return true;
}

bool ScrollView::onMouseButtonUp(const MouseButtonEvent& event) {
    if (!dragged_ || event.button != MouseButton::Left) return false;
    dragged_.reset();
    return true;
}

bool ScrollView::onMouseLeave(const MouseMoveEvent&) {
    grabHovered_.reset();
    return false;
}

// Focus loss, including the window deactivating, ends any drag.
void ScrollView::onFocusLost() { dragged_.reset(); }

// Content scrolled out of view takes no input.
bool ScrollView::admits(const Widget& child, const Vec2& point) const { return contains(point) && child.contains(point); }

bool ScrollView::shouldDispatchMouseMoveToChild(const Widget& child, const MouseMoveEvent& event) const {
    return admits(child, event.position);
}
bool ScrollView::shouldDispatchMouseScrollToChild(const Widget& child, const MouseScrollEvent& event) const {
    return admits(child, event.position);
}
bool ScrollView::shouldDispatchMouseButtonDownToChild(const Widget& child, const MouseButtonEvent& event) const {
    return admits(child, event.position);
}
bool ScrollView::shouldDispatchMouseButtonUpToChild(const Widget& child, const MouseButtonEvent& event) const {
    return admits(child, event.position);
}

void ScrollView::draw(Renderer* renderer, float depth, float opacity) {
    const Vec3 world = getWorldPosition();
    const Vec2 size = getActualSize();
    // pushClip takes two corners; children scrolled past the edges are cut off.
    renderer->pushClip({world.x, world.y, world.x + size.x, world.y + size.y});
    Widget::draw(renderer, depth, opacity);
    for (const Axis axis : kAxes) {
        // Bars draw after the children at the same depth; a dragged grab's color outranks a
        // hovered one.
        if (!hasScrollbar(axis)) continue;
        fill(*renderer, scrollbarTrack(axis), kTrackColor, depth, opacity);
        const Color grab = dragged_ == axis ? kGrabDraggedColor : grabHovered_ == axis ? kGrabHoveredColor : kGrabColor;
        fill(*renderer, scrollbarGrab(axis), grab, depth, opacity);
    }
    renderer->popClip();
}

// Children keep their positions and preferred sizes; the scroll stays within
// the content, which may have shrunk.
void ScrollView::layoutChildren() {
    Widget::layoutChildren();
    setScroll(scroll_);
}

}  // namespace korvel::ui
