// The ImGui items a panel submitted in its last frame, for view tests: find one by
// its label or id, with its box in window pixels and whether ImGui sees it hovered
// or active. Items are recorded as ImGui adds them (the link option of the
// korvel_ui_test_kit target routes ImGui::ItemAdd through the recorder), so any
// widget ImGui draws is found, however deep in trees and ID scopes it sits.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/Types.h"

namespace korvel_test {

struct ImGuiItem {
    unsigned id = 0;         // ImGuiID
    korvel::ui::Rect rect;   // window pixels
    bool shown = false;      // not clipped away (inside the panel's visible part)
    bool hovered = false;
    bool active = false;     // e.g. a text field being edited, a button held down
    korvel::ui::Vec2 centre() const { return {rect.x + rect.width / 2, rect.y + rect.height / 2}; }
};

// Every item with an id that `panel` added in its last frame, in submission order.
std::vector<ImGuiItem> imguiItems(const korvel::ui::ImGuiPanel& panel);
// The first item whose id is the label's under the ID scope it was added in; the
// label as given to ImGui, "##" parts included ("Connect", "##address").
std::optional<ImGuiItem> findItem(const korvel::ui::ImGuiPanel& panel, std::string_view label);
std::optional<ImGuiItem> findItem(const korvel::ui::ImGuiPanel& panel, unsigned id);
// Whether any item of the panel is active (a field is being edited).
bool anyItemActive(const korvel::ui::ImGuiPanel& panel);

}  // namespace korvel_test
