#pragma once
#include <imgui.h>

#include <cstddef>
#include <vector>

#include "korvel/ui/Renderer.h"

namespace korvel::ui::detail {

// Triangles in ImGui's vertex layout, as every back-end draws them.
struct Mesh {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
};

// A textured rectangle without its texture draws nothing (no white box).
bool isDrawn(const draw::Rectangle& box);
// An ImGui command draws only with a texture: a null texture id is an image the
// view could not load.
bool isDrawn(const ImDrawCmd& command);

// Appends the rectangle's two triangles, turned about its origin, if it is drawn.
void appendRectangle(const draw::Rectangle& box, Mesh& mesh);
// Appends one quad per visible glyph of the line, in the glyphs' atlas coordinates.
void appendText(const draw::Text& line, Mesh& mesh);

// Indices (three per triangle) that a frame sends to the GPU, before clipping.
std::size_t drawnIndexCount(const FrameRecord& frame);

}  // namespace korvel::ui::detail
