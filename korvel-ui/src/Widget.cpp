/*
 * Base of the widget tree: each widget owns its children, keeps a position relative to its parent
 * and shares its parent's window context. Layout runs top-down: layoutChildren() gives each child
 * a position and size through place(), then each visible child lays out its own children. Handlers
 * here consume nothing and a child is admitted when it contains the pointer, so subclasses
 * override only what they react to.
 */
#include "korvel/ui/Widget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvel::ui {

namespace {
// Widgets not (yet) in a window see a context that never advances.
WindowContext& detachedContext() {
    static WindowContext context;
    return context;
}
}  // namespace

// A child takes its parent's context; the maximum starts at the largest float, so nothing caps a
// widget until a maximum is set.
Widget::Widget(Widget* parent)
    : parent_(parent), context_(parent ? parent->context_ : &detachedContext()), maxSize_{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()} {}

Widget::Widget(Widget* parent, float x, float y, float width, float height) : Widget(parent) {
    position_ = {x, y};
    preferredSize_ = {width, height};
    // The actual size starts as the preferred size fitted into the min and max.
    actualSize_ = constrainedPreferredSize();
}

Widget::Widget(WindowContext& context) : context_(&context), maxSize_{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()} {}

Widget::~Widget() = default;

void Widget::resized() {}
// Every default handler returns false, so the window's dispatch passes the event on to the parent.
bool Widget::onMouseEnter(const MouseMoveEvent&) { return false; }
bool Widget::onMouseMove(const MouseMoveEvent&) { return false; }
bool Widget::onMouseButtonDown(const MouseButtonEvent&) { return false; }
bool Widget::onMouseButtonUp(const MouseButtonEvent&) { return false; }
bool Widget::onMouseScroll(const MouseScrollEvent&) { return false; }
bool Widget::onMouseLeave(const MouseMoveEvent&) { return false; }
bool Widget::onKeyUp(const KeyEvent&) { return false; }
bool Widget::onKeyDown(const KeyEvent&) { return false; }
bool Widget::onMouseMoveCapture(const MouseMoveEvent&) { return false; }
bool Widget::onMouseScrollCapture(const MouseScrollEvent&) { return false; }
bool Widget::onMouseButtonDownCapture(const MouseButtonEvent&) { return false; }
bool Widget::onMouseButtonUpCapture(const MouseButtonEvent&) { return false; }
void Widget::onFocusLost() {}

bool Widget::shouldDispatchMouseMoveToChild(const Widget& child, const MouseMoveEvent& event) const {
    return child.contains(event.position);
}
bool Widget::shouldDispatchMouseScrollToChild(const Widget& child, const MouseScrollEvent& event) const {
    return child.contains(event.position);
}
bool Widget::shouldDispatchMouseButtonDownToChild(const Widget& child, const MouseButtonEvent& event) const {
    return child.contains(event.position);
}
bool Widget::shouldDispatchMouseButtonUpToChild(const Widget& child, const MouseButtonEvent& event) const {
    return child.contains(event.position);
}

// Children may add or remove siblings while being visited: index, never iterators.
void Widget::draw(Renderer* renderer, float depth, float opacity) {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Widget& child = *children_[i];
        if (child.visible_) child.draw(renderer, depth, opacity);
    }
}

void Widget::update() {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Widget& child = *children_[i];
        if (child.visible_) child.update();
    }
}

// Half-open box: at world (10, 10) with width 20, x = 30 is already outside, so neighbours never
// both hold a point on their shared edge.
bool Widget::contains(const Vec2& point) const {
    const Vec3 world = getWorldPosition();
    return point.x >= world.x && point.y >= world.y && point.x < world.x + actualSize_.x &&
           point.y < world.y + actualSize_.y;
}

bool Widget::removeChild(Widget* child) {
    auto found = std::find_if(children_.begin(), children_.end(), [child](const auto& owned) { return owned.get() == child; });
    if (found == children_.end()) return false;
    // Detach first so the child's destructor never sees itself among its parent's children.
    std::unique_ptr<Widget> doomed = std::move(*found);
    children_.erase(found);
    return true;
}

Vec2 Widget::constrainedPreferredSize() const {
    // The minimum wins over a smaller maximum and the result is never negative: preferred 50, min
    // 80, max 60 gives 80.
    auto fit = [](float preferred, float low, float high) {
        return std::max(0.0f, std::min(std::max(preferred, low), std::max(high, low)));
    };
    return {fit(preferredSize_.x, minSize_.x, maxSize_.x), fit(preferredSize_.y, minSize_.y, maxSize_.y)};
}

Vec3 Widget::getWorldPosition(float z) const {
    Vec2 world = position_;
    for (const Widget* ancestor = parent_; ancestor; ancestor = ancestor->parent_) {
        // Each ancestor adds its position plus its child offset, which is how a ScrollView's
        // scroll moves its content; a widget's own offset never moves itself.
        world.x += ancestor->position_.x + ancestor->childOffset_.x;
        world.y += ancestor->position_.y + ancestor->childOffset_.y;
    }
    return {world.x, world.y, z};
}

Vec2 Widget::getWorldAngle() const {
    float degrees = 0.0f;
    // Rotations in degrees add up from the widget to the root and come back as a (cos, sin) pair.
    for (const Widget* widget = this; widget; widget = widget->parent_) degrees += widget->rotation_;
    const float radians = degrees * std::numbers::pi_v<float> / 180.0f;
    return {std::cos(radians), std::sin(radians)};
}

void Widget::layout() {
    // The parent sizes its children before they lay out their own, so each child works from the
    // size it was just given.
    layoutChildren();
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Widget& child = *children_[i];
        if (child.visible_) child.layout();
    }
}

void Widget::layoutChildren() {
    for (const auto& child : children_) {
        if (child->visible_) place(*child, child->position_, child->constrainedPreferredSize());
    }
}

void Widget::place(Widget& child, const Vec2& position, const Vec2& size) {
    child.position_ = position;
    const Vec2 clamped{std::max(0.0f, size.x), std::max(0.0f, size.y)};
    // resized() fires only on a real change, so repeated layouts of an unchanged tree call no
    // hooks; the position is updated either way.
    if (clamped == child.actualSize_) return;
    child.actualSize_ = clamped;
    child.resized();
}

}  // namespace korvel::ui
