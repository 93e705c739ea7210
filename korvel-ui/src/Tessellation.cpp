/*
 * Turns recorded rectangles and text into triangles in ImGui's vertex layout and counts the
 * indices a frame would send. appendRectangle and appendText append to a shared mesh, offsetting
 * each quad's indices by the vertices already in it. drawnIndexCount tessellates each command into
 * a scratch mesh only to count, and adds the element counts of ImGui panels' own commands.
 */
#include "Tessellation.h"

#include <imgui_internal.h>

#include "korvel/ui/Font.h"

namespace korvel::ui::detail {

bool isDrawn(const draw::Rectangle& box) { return box.mode != draw::kModeTextured || box.texture; }

bool isDrawn(const ImDrawCmd& command) { return !command.UserCallback && command.TextureId && command.ElemCount > 0; }

void appendRectangle(const draw::Rectangle& box, Mesh& mesh) {
    if (!isDrawn(box)) return;
    const ImU32 color = vec4ToColor(box.color);
    // Corners relative to the origin, turned by (cos, sin), then moved back.
    const ImVec2 corners[4] = {{0, 0}, {box.size.x, 0}, {box.size.x, box.size.y}, {0, box.size.y}};
    const ImVec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const auto base = static_cast<ImDrawIdx>(mesh.vertices.size());
    for (int i = 0; i < 4; ++i) {
        const float dx = corners[i].x - box.origin.x;
        const float dy = corners[i].y - box.origin.y;
        // With angle = (cos, sin) each corner turns about the origin point. Example: angle (0, 1)
        // with origin (0, 0) sends corner (width, 0) to (position.x, position.y + width).
        mesh.vertices.push_back({ImVec2(box.position.x + box.origin.x + dx * box.angle.x - dy * box.angle.y,
                                        box.position.y + box.origin.y + dx * box.angle.y + dy * box.angle.x),
                                 uvs[i], color});
    }
    // Triangles 0-1-2 and 0-2-3 share the quad's diagonal; adding base lets many shapes share one
    // vertex buffer.
    for (ImDrawIdx offset : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<ImDrawIdx>(base + offset));
}

void appendText(const draw::Text& line, Mesh& mesh) {
    const Font& font = line.font ? *line.font : Font::builtin();
    const Font::Baked& baked = font.baked(line.size);
    // The baked font is scaled to the requested size: a font baked at 16 and drawn at 24 scales by
    // 1.5.
    const float scale = line.size / baked.font->FontSize;
    const ImU32 color = vec4ToColor(line.color);
    float x = line.position.x;
    const char* cursor = line.text.data();
    const char* end = cursor + line.text.size();
    // Stops adding glyphs once another quad would push the vertex count past 0xFFFF, keeping every
    // index within 16 bits.
    while (cursor < end && mesh.vertices.size() + 4 <= 0xFFFF) {
        unsigned int character = 0;
        const int length = ImTextCharFromUtf8(&character, cursor, end);
        // A non-positive length ends the line, since the cursor could not advance.
        if (length <= 0) break;
        cursor += length;
        const ImFontGlyph* glyph = baked.font->FindGlyph(static_cast<ImWchar>(character));
        // A character missing from the font is dropped without advancing the pen.
        if (!glyph) continue;
        // Invisible glyphs add no quad but still advance the pen.
        if (glyph->Visible) {
            const auto base = static_cast<ImDrawIdx>(mesh.vertices.size());
            const float x0 = x + glyph->X0 * scale;
            const float x1 = x + glyph->X1 * scale;
            const float y0 = line.position.y + glyph->Y0 * scale;
            const float y1 = line.position.y + glyph->Y1 * scale;
            mesh.vertices.push_back({ImVec2(x0, y0), ImVec2(glyph->U0, glyph->V0), color});
            mesh.vertices.push_back({ImVec2(x1, y0), ImVec2(glyph->U1, glyph->V0), color});
            mesh.vertices.push_back({ImVec2(x1, y1), ImVec2(glyph->U1, glyph->V1), color});
            mesh.vertices.push_back({ImVec2(x0, y1), ImVec2(glyph->U0, glyph->V1), color});
            for (ImDrawIdx offset : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<ImDrawIdx>(base + offset));
        }
        x += glyph->AdvanceX * scale;
    }
}

std::size_t drawnIndexCount(const FrameRecord& frame) {
    std::size_t count = 0;
    for (const DrawCommand& command : frame.commands) {
        Mesh mesh;
        if (const auto* box = std::get_if<RectangleRecord>(&command)) appendRectangle(box->rectangle, mesh);
        if (const auto* text = std::get_if<TextRecord>(&command)) appendText(text->text, mesh);
        // Each command gets its own scratch mesh, so the vertex cap applies per text line, not per
        // frame.
        count += mesh.indices.size();
        const auto* panel = std::get_if<PanelRecord>(&command);
        if (!panel || !panel->drawData || !panel->drawData->Valid) continue;
        for (int list = 0; list < panel->drawData->CmdListsCount; ++list) {
            for (const ImDrawCmd& imguiCommand : panel->drawData->CmdLists[list]->CmdBuffer) {
                if (isDrawn(imguiCommand)) count += imguiCommand.ElemCount;
            }
        }
    }
    return count;
}

}  // namespace korvel::ui::detail
