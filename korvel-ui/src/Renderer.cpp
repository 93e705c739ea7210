/*
 * Records a frame rather than drawing it. Each submit appends a rectangle, text or panel record to
 * frame_, tagged with the clip rectangle current at that moment. beginFrame empties the record
 * list and resets the clip stack to the whole frame. Each pushClip intersects the new clip with
 * the current top, so clips only ever shrink. The FrameRecord accessors pull out the records of
 * one type, keeping their order.
 */
#include "korvel/ui/Renderer.h"

#include <algorithm>

namespace korvel::ui {

ClipRect ClipRect::intersect(const ClipRect& other) const {
    ClipRect result{std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
    // A disjoint intersection collapses to zero size instead of inverting: for example,
    // {0,0,10,10} and {20,0,30,10} give x0 = 20 and x1 = 20.
    result.x1 = std::max(result.x1, result.x0);
    result.y1 = std::max(result.y1, result.y0);
    return result;
}

namespace {
template <class T>
std::vector<T> commandsOf(const std::vector<DrawCommand>& commands) {
    std::vector<T> out;
    for (const auto& command : commands) {
        if (const T* record = std::get_if<T>(&command)) out.push_back(*record);
    }
    return out;
}
}  // namespace

std::vector<RectangleRecord> FrameRecord::rectangles() const { return commandsOf<RectangleRecord>(commands); }
std::vector<TextRecord> FrameRecord::texts() const { return commandsOf<TextRecord>(commands); }
std::vector<PanelRecord> FrameRecord::panels() const { return commandsOf<PanelRecord>(commands); }

void Renderer::beginFrame(Color clearColor, int width, int height) {
    frame_.clearColor = clearColor;
    frame_.width = width;
    frame_.height = height;
    frame_.commands.clear();
    // The base clip covers the whole frame and is the only entry after beginFrame.
    clips_.assign(1, ClipRect{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)});
}

void Renderer::submit(const draw::Rectangle& rectangle) {
    frame_.commands.emplace_back(RectangleRecord{rectangle, currentClip()});
}

void Renderer::submit(const draw::Text& text) {
    // Empty text produces no record.
    if (text.text.empty()) return;
    frame_.commands.emplace_back(TextRecord{text, currentClip()});
}

void Renderer::submit(const PanelRecord& panel) {
    PanelRecord placed = panel;
    placed.clip = currentClip();
    frame_.commands.emplace_back(placed);
}

void Renderer::pushClip(const ClipRect& clip) { clips_.push_back(currentClip().intersect(clip)); }

void Renderer::popClip() {
    // The base clip is never removed, so an unmatched popClip does nothing.
    if (clips_.size() > 1) clips_.pop_back();
}

}  // namespace korvel::ui
