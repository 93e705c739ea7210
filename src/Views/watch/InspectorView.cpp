#include "Views/watch/InspectorView.h"

#include "look/AppTextures.h"
#include "look/DisplayName.h"
#include "look/PanelTooltip.h"
#include "look/Theme.h"
#include "services/StatusName.h"
#include "Views/watch/TagInspector.h"

#include "korvel/ui/ImGuiPanel.h"
#include "korvel/ui/ScrollView.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

constexpr float typeColumnWidth = 96.0f;
constexpr float removeColumnWidth = 24.0f;
constexpr float removeIconSide = 20.0f;

// Draws `shown` in `column`; true when the column cuts it.
bool cellText(int column, std::string_view shown)
{
    ImGui::TableSetColumnIndex(column);
    const float room = ImGui::GetContentRegionAvail().x;
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x > room;
}

// Two names, types or values may differ only past where their column cuts them: while
// the pointer rests on the cell just drawn, a cut text shows whole in a tooltip, and the
// row's status, where it has one, on a line below (a shown text keeps to one line).
void cellTooltip(std::string_view shown, bool cut, std::uint8_t status = QELM_S7_OK)
{
    if ((!cut && status == QELM_S7_OK) || !ImGui::IsItemHovered())
        return;
    std::string lines(cut ? shown : std::string_view{});
    if (status != QELM_S7_OK)
        lines += (lines.empty() ? "" : "\n") + statusName(status);
    panelTooltip(lines);
}

void textCell(int column, std::string_view shown)
{
    cellTooltip(shown, cellText(column, shown));
}

// The value, or that its read failed: a short text in the error colour, the status in
// a tooltip, so a failed read never looks like an empty value. A value that is not a
// live one (no connection, the last refresh failed, or the request that carried it
// failed) is dimmed, so no one takes it for live, and its tooltip says why when
// something failed.
void valueCell(const WatchEntry& entry, bool connected, std::uint8_t refreshFailure)
{
    const bool live = connected && refreshFailure == QELM_S7_OK;
    const bool failing = entry.read == ItemRead::Failing;
    std::uint8_t why = refreshFailure;
    if (why == QELM_S7_OK && entry.read != ItemRead::Good)
        why = QELM_S7_READ_FAILED;
    const bool dimmed = !live || entry.read == ItemRead::Unsure;
    if (dimmed)
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    else if (failing)
        ImGui::PushStyleColor(ImGuiCol_Text, ImU32{Theme::instance().errorColor()});
    // A value text is the PLC's bytes, as a name is: shown by the same rule.
    const std::string shown = failing ? "read failed" : panelDisplayName(entry.value);
    const bool cut = cellText(2, shown);
    if (dimmed || failing)
        ImGui::PopStyleColor();
    cellTooltip(shown, cut, why);
}

} // namespace

InspectorView::InspectorView(korvel::ui::Widget* parent)
    : korvel::ui::Widget(parent), inspector(&TagInspector::instance())
{
    const Theme& theme = Theme::instance();
    const korvel::ui::Vec2 size = getActualSize();
    scrollView = addChild<korvel::ui::ScrollView>(0.0f, 0.0f, size.x, size.y);
    panel = scrollView->addChild<korvel::ui::ImGuiPanel>(0.0f, 0.0f, getActualSize().x, getActualSize().y);
    panel->setDefaultFont(theme.defaultFont(), theme.fontSize() * theme.fontScale());
    theme.applyImGuiStyle(panel->getImGuiContext());
    panel->setBuildImGuiFunction([this] { drawTable(); });
    removeTexture = AppTextures::svg("icons/remove.svg", 256, 256);
}

void InspectorView::resized()
{
    korvel::ui::Widget::resized();
    panel->setPreferredSize(getActualSize().x, panel->getActualSize().y);
    scrollView->setPreferredSize(getActualSize().x, getActualSize().y);
}

void InspectorView::drawTable()
{
    const qelm_s7_tag* removed = nullptr;
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders;
    if (ImGui::BeginTable("Variables", 4, flags, ImVec2(0.0f, 0.0f), 0.0f)) {
        ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 1.5f);
        ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, typeColumnWidth);
        ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, removeColumnWidth);
        ImGui::TableHeadersRow();

        const std::vector<WatchEntry>& entries = inspector->entries();
        const bool connected = inspector->connected();
        const std::uint8_t refreshFailure = inspector->refreshFailure();
        // Rows outside the visible part are skipped, so a long list costs what a screenful does.
        // The clipper is told the height every row has: measured from the first row it
        // comes out short, and the skipped rows then leave the table (and the panel
        // sized from it) shorter than the rows drawn at its end.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(entries.size()), rowHeight());
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                const WatchEntry& entry = entries.at(static_cast<std::size_t>(row));
                ImGui::TableNextRow(ImGuiTableRowFlags_None, 0.0f);
                // The row's identity is its tag: names may share an id (a "###" in a name).
                ImGui::PushID(entry.tag);
                // A name is the PLC's bytes: shown by the display rule.
                textCell(0, panelDisplayName(entry.name));
                textCell(1, entry.typeName);
                valueCell(entry, connected, refreshFailure);
                ImGui::TableSetColumnIndex(3);
                if (removeButton())
                    removed = entry.tag;
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    // The list changes only after the loop: the rows stay put while they are drawn.
    if (removed != nullptr)
        inspector->remove(removed);
    // As tall as the table, and at least as the view: the panel draws its tooltips only
    // within itself, and a short table would leave them no room.
    panel->setPreferredSize(getActualSize().x, std::max(ImGui::GetCursorPosY(), getActualSize().y));
}

float InspectorView::rowHeight()
{
    return std::max(ImGui::GetTextLineHeight(), removeIconSide) + 2.0f * ImGui::GetStyle().CellPadding.y;
}

bool InspectorView::removeButton() const
{
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 1.0f, 1.0f, 0.15f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1.0f, 1.0f, 1.0f, 0.25f));
    // Without its icon (the asset failed to load) the row keeps a way to be removed.
    const bool clicked =
        removeTexture != nullptr
            ? ImGui::ImageButton(const_cast<korvel::ui::Texture*>(removeTexture), ImVec2(removeIconSide, removeIconSide),
                                 ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), -1, ImVec4(0.0f, 0.0f, 0.0f, 0.0f),
                                 ImVec4(1.0f, 1.0f, 1.0f, 1.0f))
            : ImGui::Button("x", ImVec2(removeIconSide, removeIconSide));
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
    return clicked;
}
