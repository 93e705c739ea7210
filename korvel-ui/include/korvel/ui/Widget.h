#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "korvel/ui/Events.h"
#include "korvel/ui/Types.h"

namespace korvel::ui {

class Renderer;
class Window;

// What every widget of one window shares.
class WindowContext {
public:
    // Time between the previous frame and this one, in microseconds.
    std::uint64_t getFrameTime() const noexcept { return frameTime_; }
    Window* getWindow() const noexcept { return window_; }

private:
    friend class Window;
    std::uint64_t frameTime_ = 0;
    Window* window_ = nullptr;
};

// A node of a window's widget tree. A widget is built with its parent, which owns
// it (see addChild). Handlers return true when they consumed the event.
// Input reaches a widget only while it and its ancestors are visible; the window
// walks the tree from the root: a capture handler that returns true stops the
// walk at its widget; otherwise the event goes to the topmost child under the
// pointer that the parent's shouldDispatch...ToChild admits, and, if no child
// consumed it, to the widget's own handler.
class Widget {
public:
    explicit Widget(Widget* parent);
    // Position relative to the parent; the size becomes the preferred size.
    Widget(Widget* parent, float x, float y, float width, float height);
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    virtual void resized();
    virtual bool onMouseEnter(const MouseMoveEvent& event);
    virtual bool onMouseMove(const MouseMoveEvent& event);
    virtual bool onMouseButtonDown(const MouseButtonEvent& event);
    virtual bool onMouseButtonUp(const MouseButtonEvent& event);
    virtual bool onMouseScroll(const MouseScrollEvent& event);
    virtual bool onMouseLeave(const MouseMoveEvent& event);
    virtual bool onKeyUp(const KeyEvent& event);
    virtual bool onKeyDown(const KeyEvent& event);
    virtual bool onMouseMoveCapture(const MouseMoveEvent& event);
    virtual bool onMouseScrollCapture(const MouseScrollEvent& event);
    virtual bool onMouseButtonDownCapture(const MouseButtonEvent& event);
    virtual bool onMouseButtonUpCapture(const MouseButtonEvent& event);
    virtual bool shouldDispatchMouseMoveToChild(const Widget& child, const MouseMoveEvent& event) const;
    virtual bool shouldDispatchMouseScrollToChild(const Widget& child, const MouseScrollEvent& event) const;
    virtual bool shouldDispatchMouseButtonDownToChild(const Widget& child, const MouseButtonEvent& event) const;
    virtual bool shouldDispatchMouseButtonUpToChild(const Widget& child, const MouseButtonEvent& event) const;
    // Submits this widget and then its visible children. `depth` and `opacity`
    // are handed down unchanged; primitives multiply their alpha by `opacity`.
    virtual void draw(Renderer* renderer, float depth, float opacity);
    // Once a frame on the main thread, before layout and drawing; updates the visible children.
    virtual void update();
    virtual ~Widget();
    // Whether a window point lies inside the widget's box.
    virtual bool contains(const Vec2& point) const;
    // The widget had the keyboard focus and lost it (another widget took a press, or
    // the window was deactivated): it gets no key releases any more, so it lets go of
    // whatever keys and buttons it still holds.
    virtual void onFocusLost();

    // Creates a T with this widget as its parent and appends it to the owned children.
    template <class T, class... Args>
    T* addChild(Args&&... args) {
        auto child = std::make_unique<T>(this, std::forward<Args>(args)...);
        T* raw = child.get();
        children_.push_back(std::move(child));
        return raw;
    }
    // Destroys a direct child; false when `child` is not one.
    bool removeChild(Widget* child);
    const std::vector<std::unique_ptr<Widget>>& getChildren() const noexcept { return children_; }
    Widget* getParent() const noexcept { return parent_; }

    void setPosition(float x, float y) { position_ = {x, y}; }
    const Vec2& getPosition() const noexcept { return position_; }
    void setOrigin(const Vec2& origin) { origin_ = origin; }
    const Vec2& getOrigin() const noexcept { return origin_; }
    // Degrees, clockwise on screen.
    void setRotation(float degrees) { rotation_ = degrees; }
    float getRotation() const noexcept { return rotation_; }

    void setPreferredSize(float width, float height) { preferredSize_ = {width, height}; }
    const Vec2& getPreferredSize() const noexcept { return preferredSize_; }
    void setMinSize(float width, float height) { minSize_ = {width, height}; }
    const Vec2& getMinSize() const noexcept { return minSize_; }
    void setMaxSize(float width, float height) { maxSize_ = {width, height}; }
    const Vec2& getMaxSize() const noexcept { return maxSize_; }
    // The size the last layout gave the widget.
    const Vec2& getActualSize() const noexcept { return actualSize_; }
    // Preferred size within the minimum and maximum, never negative.
    Vec2 constrainedPreferredSize() const;

    void setVisible(bool visible) { visible_ = visible; }
    bool isVisible() const noexcept { return visible_; }

    // Top-left corner in window pixels, with `z` as the third component.
    Vec3 getWorldPosition(float z = 0.0f) const;
    // The summed rotation of the widget and its ancestors as (cos, sin).
    Vec2 getWorldAngle() const;

    const WindowContext& getWindowContext() const noexcept { return *context_; }
    // Expires when the widget is destroyed.
    std::weak_ptr<void> lifetime() const { return lifetime_; }

    // Lays out the children and then their subtrees; run by the window every frame.
    void layout();

protected:
    // Gives every visible child its position and size; the default keeps each
    // child's position and gives it its constrained preferred size.
    virtual void layoutChildren();
    // Sets a child's box; calls the child's `resized` when its size changed.
    static void place(Widget& child, const Vec2& position, const Vec2& size);
    // Shift of the children's world positions (a scroll view's scrolling).
    void setChildOffset(const Vec2& offset) { childOffset_ = offset; }

private:
    friend class Window;
    explicit Widget(WindowContext& context);  // a window's root

    Widget* parent_ = nullptr;
    WindowContext* context_;
    std::vector<std::unique_ptr<Widget>> children_;
    Vec2 position_;
    Vec2 origin_;
    float rotation_ = 0.0f;
    Vec2 preferredSize_;
    Vec2 minSize_;
    Vec2 maxSize_;
    Vec2 actualSize_;
    Vec2 childOffset_;
    bool visible_ = true;
    std::shared_ptr<char> lifetime_ = std::make_shared<char>();
};

}  // namespace korvel::ui
