// The texts a window drew in its last frame, read back from the headless back-end's
// draw record, for view tests ("the status reads CONNECTED in the success colour").
// Text widgets give their strings directly; an ImGui panel's texts are read from its
// draw data, glyph by glyph through the panel's font atlas, and joined into runs:
// one run per stretch of glyphs on one line in one colour (a gap wider than a few
// spaces, such as between two items, starts a new run).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/Renderer.h"
#include "korvel/ui/Types.h"

namespace korvel_test {

struct DrawnText {
    std::string text;
    korvel::ui::Rect rect;       // window pixels; glyph boxes of an ImGui run, the line of a text widget
    korvel::ui::Color color = 0;
    bool shown = false;          // some of it lies inside its clip
    bool whole = false;          // all of it does: no part of it is cut
};

// Texts drawn by text widgets (outside ImGui panels).
std::vector<DrawnText> widgetTexts(const korvel::ui::FrameRecord& frame);
// Texts drawn by `panel` in `frame`; none when the panel did not draw in it.
std::vector<DrawnText> panelTexts(const korvel::ui::FrameRecord& frame, const korvel::ui::ImGuiPanel& panel);
// The first shown text that contains `part`: of a text widget, or of `panel`.
std::optional<DrawnText> findText(const korvel::ui::FrameRecord& frame, std::string_view part);
std::optional<DrawnText> findText(const korvel::ui::FrameRecord& frame, const korvel::ui::ImGuiPanel& panel,
                                  std::string_view part);

}  // namespace korvel_test
