#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "korvel/ui/Types.h"

struct ImDrawData;

namespace korvel::ui {

class Font;
class Texture;
class ImGuiPanel;

namespace draw {

// Values of Rectangle::mode.
inline constexpr std::uint16_t kModeSolid = 0;
inline constexpr std::uint16_t kModeTextured = 4;  // filled with `texture`, tinted by `color`

// A filled rectangle, turned by `angle` (cos, sin) about `origin` (relative to its corner).
struct Rectangle {
    Vec3 position;
    Vec2 size;
    Vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    std::uint16_t mode = kModeSolid;
    Vec2 angle{1.0f, 0.0f};
    Vec2 origin;
    const Texture* texture = nullptr;
};

// One line of text; `position` is its top-left corner.
struct Text {
    std::string text;
    Vec2 position;
    Vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
    float size = 13.0f;
    const Font* font = nullptr;  // null: the built-in font
};

}  // namespace draw

// Visible area in window pixels: [x0, x1) x [y0, y1).
struct ClipRect {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    friend bool operator==(const ClipRect&, const ClipRect&) = default;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    ClipRect intersect(const ClipRect& other) const;
};

struct RectangleRecord {
    draw::Rectangle rectangle;
    ClipRect clip;
};

struct TextRecord {
    draw::Text text;
    ClipRect clip;
};

// An ImGui panel's output placed in the window; `drawData` is valid until the
// panel's next frame.
struct PanelRecord {
    const ImGuiPanel* panel = nullptr;
    Vec2 position;
    Vec2 size;
    ClipRect clip;
    const ImDrawData* drawData = nullptr;
};

using DrawCommand = std::variant<RectangleRecord, TextRecord, PanelRecord>;

// Everything one frame of a window drew, in drawing order.
struct FrameRecord {
    Color clearColor = 0xFF000000;
    int width = 0;
    int height = 0;
    std::vector<DrawCommand> commands;

    std::vector<RectangleRecord> rectangles() const;
    std::vector<TextRecord> texts() const;
    std::vector<PanelRecord> panels() const;
};

// Collects the draw commands of one frame; widgets submit to it from `draw`.
class Renderer {
public:
    void beginFrame(Color clearColor, int width, int height);
    void submit(const draw::Rectangle& rectangle);
    void submit(const draw::Text& text);
    void submit(const PanelRecord& panel);

    // Clips everything submitted until the matching pop (intersected with the current clip).
    void pushClip(const ClipRect& clip);
    void popClip();
    const ClipRect& currentClip() const { return clips_.back(); }

    const FrameRecord& frame() const { return frame_; }

private:
    FrameRecord frame_;
    std::vector<ClipRect> clips_{ClipRect{}};
};

}  // namespace korvel::ui
