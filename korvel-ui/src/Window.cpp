/*
 * Owns the root widget, the renderer and an optional back-end, and turns platform input into
 * widget events. Pointer events walk the tree through dispatch(), which captures top-down and
 * handles bottom-up. InputState remembers the hovered path, the widget that took the press and the
 * focused widget, each through a WidgetRef, so a destroyed widget is skipped once its lifetime
 * token expires. A frame lays out, updates, lays out again, draws and presents.
 */
#include "korvel/ui/Window.h"

#include <algorithm>

#include "korvel/ui/WindowBackend.h"

namespace korvel::ui {

namespace {

// A widget remembered across events, valid only while its lifetime token lives.
struct WidgetRef {
    Widget* widget = nullptr;
    std::weak_ptr<void> token;

    WidgetRef() = default;
    explicit WidgetRef(Widget* w) : widget(w), token(w ? w->lifetime() : std::weak_ptr<void>{}) {}
    // Once the token has expired this returns null instead of the stored pointer.
    Widget* get() const { return widget && !token.expired() ? widget : nullptr; }
};

// Walks from `widget` down to the topmost admitted children under the pointer
// and back up until a handler consumes the event; returns the widget that did.
template <class Event>
Widget* dispatch(Widget& widget, const Event& event, bool (Widget::*capture)(const Event&),
                 bool (Widget::*admits)(const Widget&, const Event&) const, bool (Widget::*handle)(const Event&)) {
    if ((widget.*capture)(event)) return &widget;
    const auto& children = widget.getChildren();
    // Children are tried last to first, the reverse of drawing order, so the one drawn on top gets
    // the first chance.
    for (std::size_t i = children.size(); i-- > 0;) {
        if (i >= children.size()) continue;  // a handler removed children
        Widget& child = *children[i];
        if (!child.isVisible() || !(widget.*admits)(child, event)) continue;
        // The first child whose subtree consumes ends the walk; if none does, the event falls back
        // to this widget's own handler.
        if (Widget* taker = dispatch(child, event, capture, admits, handle)) return taker;
    }
    return (widget.*handle)(event) ? &widget : nullptr;
}

// Key events go to the focused widget and up through its ancestors.
void deliverKey(Widget* target, const KeyEvent& event, bool down) {
    for (Widget* widget = target; widget; widget = widget->getParent()) {
        if (down ? widget->onKeyDown(event) : widget->onKeyUp(event)) return;
    }
}

}  // namespace

struct Window::InputState {
    std::vector<WidgetRef> hovered;  // outermost first
    WidgetRef grab;                  // took the press; gets moves and the release
    WidgetRef focus;                 // gets key events
    // One bit per button, by its enum value.
    unsigned buttonsDown = 0;
    int mods = 0;                    // mod:: bits held, for the wheel
};

Window::Window(const std::string& title, int width, int height, std::uint32_t flags)
    : title_(title),
      flags_(flags),
      width_(std::max(0, width)),
      height_(std::max(0, height)),
      root_(new Widget(context_)),
      input_(std::make_unique<InputState>()) {
    context_.window_ = this;
}

// Widgets first: they may still release GPU resources through the back-end.
Window::~Window() {
    input_.reset();
    root_.reset();
    backend_.reset();
}

void Window::attachBackend(std::unique_ptr<WindowBackend> backend) {
    backend_ = std::move(backend);
    // A minimum set before the back-end existed is applied on attach.
    if (minWidth_ > 0 || minHeight_ > 0) backend_->setMinSize(minWidth_, minHeight_);
}

void Window::setMinSize(int width, int height) {
    minWidth_ = std::max(0, width);
    minHeight_ = std::max(0, height);
    if (backend_) backend_->setMinSize(minWidth_, minHeight_);
    // Re-applying the current size lets a new minimum grow the window's logical size at once.
    handleResize(width_, height_);
}

std::string Window::clipboardText() { return backend_ ? backend_->clipboardText() : std::string(); }

void Window::setClipboardText(const std::string& text) {
    if (backend_) backend_->setClipboardText(text);
}

// Expects a back-end to be attached, as renderFrame does.
void Window::saveScreenshot(const std::string& path) { backend_->saveScreenshot(renderer_.frame(), path); }

void Window::hide() {
    if (backend_) backend_->hide();
}

void Window::updateHover(const MouseMoveEvent& event) {
    // The hover path starts at the root and follows, at each level, the topmost visible child the
    // parent admits, down to a leaf.
    std::vector<Widget*> path{root_.get()};
    for (Widget* widget = root_.get();;) {
        Widget* next = nullptr;
        const auto& children = widget->getChildren();
        for (std::size_t i = children.size(); i-- > 0 && !next;) {
            Widget& child = *children[i];
            if (child.isVisible() && widget->shouldDispatchMouseMoveToChild(child, event)) next = &child;
        }
        if (!next) break;
        path.push_back(next);
        widget = next;
    }
    auto& old = input_->hovered;
    auto inPath = [&path](Widget* widget) { return std::find(path.begin(), path.end(), widget) != path.end(); };
    // Leave events go innermost first to widgets no longer on the path; enter events then go
    // outermost first to new ones. Widgets destroyed meanwhile are skipped.
    for (std::size_t i = old.size(); i-- > 0;) {
        if (Widget* widget = old[i].get(); widget && !inPath(widget)) widget->onMouseLeave(event);
    }
    std::vector<WidgetRef> now;
    for (Widget* widget : path) {
        const bool wasHovered = std::any_of(old.begin(), old.end(), [widget](const WidgetRef& ref) { return ref.get() == widget; });
        if (!wasHovered) widget->onMouseEnter(event);
        now.emplace_back(widget);
    }
    old = std::move(now);
}

void Window::handleMouseMove(const Vec2& position) {
    mousePosition_ = position;
    const MouseMoveEvent event{position};
    updateHover(event);
    // While a button is held, moves go only to the widget that took the press, even outside it;
    // hover is still updated above.
    if (Widget* grab = input_->grab.get(); grab && input_->buttonsDown != 0) {
        grab->onMouseMove(event);
        return;
    }
    dispatch<MouseMoveEvent>(*root_, event, &Widget::onMouseMoveCapture, &Widget::shouldDispatchMouseMoveToChild,
                             &Widget::onMouseMove);
}

void Window::handleMouseButton(MouseButton button, bool down) {
    const MouseButtonEvent event{button, mousePosition_};
    const unsigned bit = 1u << static_cast<unsigned>(button);
    if (down) {
        input_->buttonsDown |= bit;
        Widget* taker = dispatch<MouseButtonEvent>(*root_, event, &Widget::onMouseButtonDownCapture,
                                                   &Widget::shouldDispatchMouseButtonDownToChild, &Widget::onMouseButtonDown);
        // The first taker while no grab is live becomes the grab, so a second button pressed
        // mid-drag leaves it in place. A press nobody takes clears the focus.
        if (!input_->grab.get()) input_->grab = WidgetRef(taker);
        moveFocus(taker);
        return;
    }
    input_->buttonsDown &= ~bit;
    if (Widget* grab = input_->grab.get()) {
        // The grab gets the release wherever the pointer is, without capture or admission checks.
        grab->onMouseButtonUp(event);
    } else {
        dispatch<MouseButtonEvent>(*root_, event, &Widget::onMouseButtonUpCapture,
                                   &Widget::shouldDispatchMouseButtonUpToChild, &Widget::onMouseButtonUp);
    }
    // The grab lasts until every button is up.
    if (input_->buttonsDown == 0) input_->grab = WidgetRef();
}

void Window::handleMouseScroll(const Vec2& delta) {
    // Carries the modifier bits from the last key event, which ScrollView reads for Shift.
    const MouseScrollEvent event{delta, mousePosition_, input_->mods};
    dispatch<MouseScrollEvent>(*root_, event, &Widget::onMouseScrollCapture, &Widget::shouldDispatchMouseScrollToChild,
                               &Widget::onMouseScroll);
}

void Window::handleKey(int key, int mods, bool down) {
    const KeyEvent event{key, mods, 0};
    // Modifiers are updated before delivery; keys go to the focused widget, or to the root when no
    // focus is live.
    input_->mods = modifiersAfter(event, down);
    deliverKey(input_->focus.get() ? input_->focus.get() : root_.get(), event, down);
}

void Window::handleCharacter(char32_t character) {
    // Characters arrive as a key-down with key::None and the character filled in.
    deliverKey(input_->focus.get() ? input_->focus.get() : root_.get(), KeyEvent{key::None, 0, character}, true);
}

void Window::moveFocus(Widget* widget) {
    Widget* previous = input_->focus.get();
    input_->focus = WidgetRef(widget);
    // onFocusLost runs after the new focus is stored, and only when focus actually changes.
    if (previous && previous != widget) previous->onFocusLost();
}

// Releases that happen while the window is inactive never arrive.
void Window::handleFocus(bool focused) {
    if (focused) return;
    input_->buttonsDown = 0;
    input_->mods = 0;
    input_->grab = WidgetRef();
    moveFocus(nullptr);
}

void Window::handleResize(int width, int height) {
    // Stores the size, raised to the minimum; layout waits for the next frame.
    width_ = std::max({0, width, minWidth_});
    height_ = std::max({0, height, minHeight_});
}

void Window::layoutRoot() {
    // The root always fills the window.
    Widget::place(*root_, {0.0f, 0.0f}, {static_cast<float>(width_), static_cast<float>(height_)});
    root_->layout();
}

void Window::renderFrame(std::uint64_t frameTimeMicros) {
    context_.frameTime_ = frameTimeMicros;
    layoutRoot();
    root_->update();
    layoutRoot();  // builds and handlers may have changed sizes
    renderer_.beginFrame(clearColor_, width_, height_);
    root_->draw(&renderer_, 0.0f, 1.0f);
    backend_->present(renderer_.frame());
}

}  // namespace korvel::ui
