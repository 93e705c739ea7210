#include "korvel/ui/ScrollView.h"

#include <algorithm>

#include "korvel/ui/Renderer.h"

namespace korvel::ui {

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

bool ScrollView::onMouseScroll(const MouseScrollEvent& event) {
    const Vec2 before = scroll_;
    setScroll({scroll_.x - event.delta.x * kScrollStep, scroll_.y - event.delta.y * kScrollStep});
    return !(before == scroll_);
}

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
    renderer->popClip();
}

// Children keep their positions and preferred sizes; the scroll stays within
// the content, which may have shrunk.
void ScrollView::layoutChildren() {
    Widget::layoutChildren();
    setScroll(scroll_);
}

}  // namespace korvel::ui
