/*
 * Lets a Window run without a platform window. Each inject call and resize queues a closure that
 * calls one of the window's handlers, and nothing reaches the window until pollEvents runs the
 * queue front to back. present keeps the last frame, its drawn index count and a running frame
 * count for inspection, and saveScreenshot always throws because there are no pixels.
 */
#include "korvel/ui/HeadlessBackend.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "Tessellation.h"
#include "korvel/ui/Exceptions.h"
#include "korvel/ui/Window.h"

namespace korvel::ui {

HeadlessWindow& HeadlessWindow::of(Window& window) {
    // The backend must itself be a HeadlessWindow; any other backend gives RenderException 6.
    if (auto* headless = dynamic_cast<HeadlessWindow*>(&window.getBackend())) return *headless;
    throw RenderException(6, "Window '" + window.getTitle() + "' is not headless");
}

void HeadlessWindow::resize(int width, int height) {
    pending_.push_back([this, width, height] { window_.handleResize(width, height); });
}

void HeadlessWindow::injectMouseMove(float x, float y) {
    pending_.push_back([this, x, y] { window_.handleMouseMove({x, y}); });
}

void HeadlessWindow::injectMouseButton(MouseButton button, bool down) {
    pending_.push_back([this, button, down] { window_.handleMouseButton(button, down); });
}

void HeadlessWindow::injectScroll(float dx, float dy) {
    pending_.push_back([this, dx, dy] { window_.handleMouseScroll({dx, dy}); });
}

void HeadlessWindow::injectKey(int key, bool down, int mods) {
    pending_.push_back([this, key, down, mods] { window_.handleKey(key, mods, down); });
}

void HeadlessWindow::injectText(std::string_view utf8) {
    const char* cursor = utf8.data();
    const char* end = utf8.data() + utf8.size();
    // One event is queued per decoded code point, so "é" (two UTF-8 bytes) gives one event;
    // decoding stops where the decoder reports no progress.
    while (cursor < end) {
        unsigned int character = 0;
        const int length = ImTextCharFromUtf8(&character, cursor, end);
        if (length <= 0) break;
        cursor += length;
        pending_.push_back([this, character] { window_.handleCharacter(static_cast<char32_t>(character)); });
    }
}

void HeadlessWindow::injectClose() {
    pending_.push_back([this] { window_.requestClose(); });
}

void HeadlessWindow::injectFocus(bool focused) {
    pending_.push_back([this, focused] { window_.handleFocus(focused); });
}

void HeadlessWindow::pollEvents() {
    while (!pending_.empty()) {
        // The event is taken out of the queue before it runs, so a handler can queue more events,
        // and those run in this same drain.
        auto event = std::move(pending_.front());
        pending_.pop_front();
        event();
    }
}

std::uint64_t HeadlessWindow::frameTime() { return frameTime_; }

void HeadlessWindow::present(const FrameRecord& frame) {
    lastFrame_ = frame;
    lastFrameIndexCount_ = detail::drawnIndexCount(frame);  // while the panels' draw data is current
    ++framesPresented_;
}

void HeadlessWindow::saveScreenshot(const FrameRecord&, const std::string&) {
    throw RenderException(7, "The headless back-end has no pixels to save");
}

}  // namespace korvel::ui
