// The top bar's text fields as ImGui items, for tests that type into them.
#pragma once

#include "imgui_items.h"

#include <cstddef>
#include <optional>

namespace app_test {

// The address field of the panel of the top bar's connection inputs.
inline std::optional<korvel_test::ImGuiItem> addressField(const korvel::ui::ImGuiPanel& panel)
{
    return korvel_test::findItem(panel, "##IP");
}

// The port's text field: the item ImGui adds just before the field's "-" button. A
// click into it selects what it holds, so typing replaces the port.
inline std::optional<korvel_test::ImGuiItem> portField(const korvel::ui::ImGuiPanel& panel)
{
    const auto items = korvel_test::imguiItems(panel);
    const auto minus = korvel_test::findItem(panel, "-");
    for (std::size_t i = 1; minus && i < items.size(); ++i)
        if (items[i].id == minus->id)
            return items[i - 1];
    return std::nullopt;
}

} // namespace app_test
