#include "look/PanelTooltip.h"

#include <imgui.h>

void panelTooltip(std::string_view text)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    // The theme gives a panel's own window no padding, which a tooltip would take over: its
    // text would run into its border, whose inset cuts the text's first and last pixels.
    // The text sits in it as a field's text sits in its frame.
    const ImVec2 padding = style.FramePadding;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::BeginTooltip();
    ImGui::PopStyleVar();
    // ImGui places a tooltip within its display, which a panel narrows to the part of it
    // that shows: one no wider than that part fits there beside, below or above the
    // pointer. The wrap position is in the tooltip's coordinates, where the text starts
    // one padding in.
    const float room = ImGui::GetMainViewport()->Size.x - 2.0f * style.DisplaySafeAreaPadding.x;
    ImGui::PushTextWrapPos(room - padding.x);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}
