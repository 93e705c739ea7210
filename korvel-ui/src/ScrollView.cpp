#include "korvel/ui/ScrollView.h"

#include <algorithm>

#include "korvel/ui/Renderer.h"

namespace korvel::ui {

namespace {

void fill(Renderer& renderer, const Rect& box, Color color, float depth, float opacity) {
    draw::Rectangle rectangle;
    rectangle.position = {box.x, box.y, depth};
    rectangle.size = {box.width, box.height};
    Vec4 channels = colorToVec4(color);
    channels.w *= opacity;
    rectangle.color = channels;
    renderer.submit(rectangle);
}

}  // namespace

Vec2 ScrollView::contentSize() const {
    Vec2 extent;
    for (const auto& child : getChildren()) {
        if (!child->isVisible()) continue;
        extent.x = std::max(extent.x, child->getPosition().x + child->getActualSize().x);
        extent.y = std::max(extent.y, child->getPosition().y + child->getActualSize().y);
    }
    return extent;
}

void ScrollView::setScroll(const Vec2& scroll) {
    const Vec2 content = contentSize();
    const Vec2 view = getActualSize();
    scroll_ = {std::clamp(scroll.x, 0.0f, std::max(0.0f, content.x - view.x)),
               std::clamp(scroll.y, 0.0f, std::max(0.0f, content.y - view.y))};
    setChildOffset({-scroll_.x, -scroll_.y});
}

bool ScrollView::hasScrollbar() const {
    const Vec2 view = getActualSize();
    return contentSize().y > view.y && view.x >= kScrollbarWidth && view.y > 0.0f;
}

Rect ScrollView::scrollbarTrack() const {
    if (!hasScrollbar()) return {};
    const Vec3 world = getWorldPosition();
    const Vec2 view = getActualSize();
    return {world.x + view.x - kScrollbarWidth, world.y, kScrollbarWidth, view.y};
}

// The grab is to the track what the view is to the content, but never shorter
// than kMinGrabHeight, so it stays easy to take with a long content.
Rect ScrollView::scrollbarGrab() const {
    const Rect track = scrollbarTrack();
    if (track.height <= 0.0f) return {};
    const float content = contentSize().y;
    const float height = std::min(track.height, std::max(kMinGrabHeight, track.height * track.height / content));
    const float range = content - track.height;
    const float top = track.y + (track.height - height) * (range > 0.0f ? scroll_.y / range : 0.0f);
    return {track.x, top, track.width, height};
}

void ScrollView::dragGrabTo(float grabTop) {
    const Rect track = scrollbarTrack();
    const Rect grab = scrollbarGrab();
    const float travel = track.height - grab.height;
    if (travel <= 0.0f) return;
    const float fraction = std::clamp((grabTop - track.y) / travel, 0.0f, 1.0f);
    setScroll({scroll_.x, fraction * (contentSize().y - track.height)});
}

bool ScrollView::onMouseScroll(const MouseScrollEvent& event) {
    const Vec2 before = scroll_;
    setScroll({scroll_.x - event.delta.x * kScrollStep, scroll_.y - event.delta.y * kScrollStep});
    return !(before == scroll_);
}

bool ScrollView::onMouseMoveCapture(const MouseMoveEvent& event) {
    grabHovered_ = scrollbarGrab().contains(event.position);
    return false;
}

// A press on the scrollbar is the view's own: the content under it gets nothing.
bool ScrollView::onMouseButtonDownCapture(const MouseButtonEvent& event) {
    if (event.button != MouseButton::Left || !scrollbarTrack().contains(event.position)) return false;
    Rect grab = scrollbarGrab();
    if (!grab.contains(event.position)) {
        dragGrabTo(event.position.y - grab.height / 2);
        grab = scrollbarGrab();
    }
    dragging_ = true;
    dragOffset_ = event.position.y - grab.y;
    return true;
}

// While dragging the view holds the pointer: moves and the release come here.
bool ScrollView::onMouseMove(const MouseMoveEvent& event) {
    if (!dragging_) return false;
    dragGrabTo(event.position.y - dragOffset_);
    return true;
}

bool ScrollView::onMouseButtonUp(const MouseButtonEvent& event) {
    if (!dragging_ || event.button != MouseButton::Left) return false;
    dragging_ = false;
    return true;
}

bool ScrollView::onMouseLeave(const MouseMoveEvent&) {
    grabHovered_ = false;
    return false;
}

void ScrollView::onFocusLost() { dragging_ = false; }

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
    renderer->pushClip({world.x, world.y, world.x + size.x, world.y + size.y});
    Widget::draw(renderer, depth, opacity);
    if (hasScrollbar()) {
        fill(*renderer, scrollbarTrack(), kTrackColor, depth, opacity);
        const Color grab = dragging_ ? kGrabDraggedColor : grabHovered_ ? kGrabHoveredColor : kGrabColor;
        fill(*renderer, scrollbarGrab(), grab, depth, opacity);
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
