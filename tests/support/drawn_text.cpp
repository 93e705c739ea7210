/*
 * Recovers drawn strings from a frame record in two ways. Text widgets supply their string, font
 * and position, which are measured to give a box. ImGui panel draw data is scanned quad by quad:
 * each quad's texture box is matched to an atlas glyph, and consecutive glyphs are merged into
 * runs, with spaces inferred from the gaps between them. Both paths mark each text as shown or
 * whole against its clip.
 */
#include "drawn_text.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "korvel/ui/Font.h"

namespace korvel_test {

namespace ui = korvel::ui;

namespace {

// Gaps wider than this many spaces separate two runs.
constexpr float kMaxSpacesInRun = 3.5f;

struct Glyph {
    const ImFont* font;
    const ImFontGlyph* glyph;
};

// The glyph whose atlas box holds a quad's texture coordinates; glyphs that ImGui
// cut at a clip edge keep coordinates inside their box.
std::optional<Glyph> glyphAt(const ImFontAtlas& atlas, const ImVec2& uvMin, const ImVec2& uvMax) {
    // The slack absorbs float rounding of texture coordinates at box edges. The search is linear
    // over every font's glyphs and returns the first match.
    constexpr float kSlack = 1e-6f;
    for (const ImFont* font : atlas.Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (!glyph.Visible) continue;
            if (uvMin.x >= glyph.U0 - kSlack && uvMin.y >= glyph.V0 - kSlack && uvMax.x <= glyph.U1 + kSlack &&
                uvMax.y <= glyph.V1 + kSlack) {
                return Glyph{font, &glyph};
            }
        }
    }
    return std::nullopt;
}

void appendUtf8(std::string& out, unsigned codepoint) {
    char buffer[5] = {};
    ImTextCharToUtf8(buffer, codepoint);
    out += buffer;
}

struct Run {
    DrawnText drawn;
    ImVec2 min;
    ImVec2 max;
    float penX = 0.0f;      // where the next glyph would start
    float baseY = 0.0f;     // top of the line
    float spaceWidth = 1.0f;
};

bool intersects(const ImVec2& min, const ImVec2& max, const ui::ClipRect& clip) {
    return min.x < clip.x1 && max.x > clip.x0 && min.y < clip.y1 && max.y > clip.y0;
}

bool inside(const ImVec2& min, const ImVec2& max, const ui::ClipRect& clip) {
    return min.x >= clip.x0 && max.x <= clip.x1 && min.y >= clip.y0 && max.y <= clip.y1;
}

// Reads the glyph quads of one draw command (ImGui writes each glyph as four
// vertices: top-left, top-right, bottom-right, bottom-left; six indices).
void readCommand(const ImDrawList& list, const ImDrawCmd& command, const ImFontAtlas& atlas, const ui::PanelRecord& record,
                 std::vector<DrawnText>& out) {
    // Command clip rects are in panel coordinates, so they are shifted by the panel's position
    // before being intersected with the record's clip in window pixels.
    const ui::ClipRect clip = record.clip.intersect({command.ClipRect.x + record.position.x, command.ClipRect.y + record.position.y,
                                                     command.ClipRect.z + record.position.x, command.ClipRect.w + record.position.y});
    std::optional<Run> run;
    // Turns the open run's bounding box into its rect, checks it against the clip, stores it and
    // clears the run, so the next glyph starts a new one.
    auto finish = [&] {
        if (!run) return;
        run->drawn.rect = {run->min.x, run->min.y, run->max.x - run->min.x, run->max.y - run->min.y};
        run->drawn.shown = intersects(run->min, run->max, clip);
        run->drawn.whole = inside(run->min, run->max, clip);
        out.push_back(run->drawn);
        run.reset();
    };
    // Each group of six indices is taken as one quad; a partial group at the end is ignored.
    for (unsigned i = 0; i + 6 <= command.ElemCount; i += 6) {
        const unsigned first = command.IdxOffset + i;
        if (first + 6 > static_cast<unsigned>(list.IdxBuffer.Size)) break;
        // The group's first index plus VtxOffset names the quad's top-left vertex, and its
        // bottom-right vertex is two further on.
        const unsigned base = command.VtxOffset + list.IdxBuffer[static_cast<int>(first)];
        // Lines and borders share the command with the glyphs and are not quads; their
        // groups may name vertices near the end of the buffer. Skip them, keep reading.
        if (base + 4 > static_cast<unsigned>(list.VtxBuffer.Size)) continue;
        const ImDrawVert& topLeft = list.VtxBuffer[static_cast<int>(base)];
        const ImDrawVert& bottomRight = list.VtxBuffer[static_cast<int>(base + 2)];
        const std::optional<Glyph> found = glyphAt(atlas, topLeft.uv, bottomRight.uv);
        // Any quad that matches no glyph, such as a filled rectangle, ends the current run.
        if (!found) {
            finish();
            continue;
        }
        const ImFontGlyph& glyph = *found->glyph;
        const float glyphHeight = glyph.Y1 - glyph.Y0;
        // Atlas glyph metrics are at the font's own size, so the scale is drawn height over glyph
        // height; a glyph 10 high drawn 15 high gives 1.5. Zero-height glyphs keep a scale of 1.
        const float scale = glyphHeight > 0 ? (bottomRight.pos.y - topLeft.pos.y) / glyphHeight : 1.0f;
        // The pen origin and line top undo the glyph's own offset: X0 = 2 at scale 1.5, drawn at x
        // 103, puts the origin at 100, before the panel offset is added.
        const float originX = topLeft.pos.x - glyph.X0 * scale + record.position.x;
        const float lineY = topLeft.pos.y - glyph.Y0 * scale + record.position.y;
        const ImVec2 min(topLeft.pos.x + record.position.x, topLeft.pos.y + record.position.y);
        const ImVec2 max(bottomRight.pos.x + record.position.x, bottomRight.pos.y + record.position.y);
        // The top-left vertex's colour stands for the whole glyph.
        const ui::Color color = topLeft.col;
        if (run) {
            const float gap = originX - run->penX;
            const bool sameLine = std::abs(lineY - run->baseY) < 0.5f && color == run->drawn.color;
            // A new run starts when the line top moves by half a pixel or more, when the colour
            // changes, when the pen steps back by more than half a pixel, or when the gap exceeds
            // kMaxSpacesInRun spaces.
            if (!sameLine || gap < -0.5f || gap > kMaxSpacesInRun * run->spaceWidth) finish();
        }
        if (!run) {
            const ImFontGlyph* space = found->font->FindGlyphNoFallback(' ');
            // The space width is that of the glyph's own font at this scale, or 1 pixel when the
            // font has no space glyph. penX starts at originX, so the first glyph gets no leading
            // spaces.
            run = Run{{"", {}, color, false, false}, min, max, originX, lineY, space ? space->AdvanceX * scale : 1.0f};
        }
        // The gap is rounded to whole spaces: a 14-pixel gap with 7-pixel spaces adds 2, and the
        // small backward steps allowed above clamp to none.
        const int spaces = static_cast<int>(std::lround((originX - run->penX) / run->spaceWidth));
        run->drawn.text.append(static_cast<std::size_t>(std::max(0, spaces)), ' ');
        appendUtf8(run->drawn.text, glyph.Codepoint);
        run->min = ImVec2(std::min(run->min.x, min.x), std::min(run->min.y, min.y));
        run->max = ImVec2(std::max(run->max.x, max.x), std::max(run->max.y, max.y));
        // The next glyph of the run is expected at this glyph's origin plus its scaled advance.
        run->penX = originX + glyph.AdvanceX * scale;
    }
    finish();
}

bool containsPart(const DrawnText& text, std::string_view part) {
    return text.shown && text.text.find(part) != std::string::npos;
}

}  // namespace

std::vector<DrawnText> widgetTexts(const ui::FrameRecord& frame) {
    std::vector<DrawnText> texts;
    for (const ui::TextRecord& record : frame.texts()) {
        const ui::draw::Text& line = record.text;
        // Texts without a font of their own are measured with the builtin font.
        const ui::Font& font = line.font ? *line.font : ui::Font::builtin();
        const ui::Vec2 size = font.measure(line.text, line.size);
        const ImVec2 min(line.position.x, line.position.y);
        const ImVec2 max(line.position.x + size.x, line.position.y + size.y);
        texts.push_back({line.text, {min.x, min.y, size.x, size.y}, ui::vec4ToColor(line.color), intersects(min, max, record.clip),
                         inside(min, max, record.clip)});
    }
    return texts;
}

std::vector<DrawnText> panelTexts(const ui::FrameRecord& frame, const ui::ImGuiPanel& panel) {
    std::vector<DrawnText> texts;
    const ImFontAtlas& atlas = *panel.getImGuiContext()->IO.Fonts;
    for (const ui::PanelRecord& record : frame.panels()) {
        // Skips records of other panels and records whose draw data is missing or invalid.
        if (record.panel != &panel || !record.drawData || !record.drawData->Valid) continue;
        for (int i = 0; i < record.drawData->CmdListsCount; ++i) {
            const ImDrawList& list = *record.drawData->CmdLists[i];
            for (const ImDrawCmd& command : list.CmdBuffer) {
                // Only plain commands that sample the font atlas can hold glyphs; callbacks and
                // draws with other textures are skipped.
                if (!command.UserCallback && command.TextureId == atlas.TexID) readCommand(list, command, atlas, record, texts);
            }
        }
    }
    return texts;
}

std::optional<DrawnText> findText(const ui::FrameRecord& frame, std::string_view part) {
    // Searches text widgets only, and texts that are not shown are passed over; the panel overload
    // below searches only that panel.
    for (const DrawnText& text : widgetTexts(frame)) {
        if (containsPart(text, part)) return text;
    }
    return std::nullopt;
}

std::optional<DrawnText> findText(const ui::FrameRecord& frame, const ui::ImGuiPanel& panel, std::string_view part) {
    for (const DrawnText& text : panelTexts(frame, panel)) {
        if (containsPart(text, part)) return text;
    }
    return std::nullopt;
}

}  // namespace korvel_test
