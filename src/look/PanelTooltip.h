#pragma once

#include <string_view>

// Shows `text` (lines end at '\n') in a tooltip by the pointer, whole within the part
// of the ImGui panel that shows: right of or below the pointer, else left of or above
// it, and wrapped at that part's width where it is wider. Called in a panel's build
// function while the item the tooltip belongs to is hovered.
void panelTooltip(std::string_view text);
