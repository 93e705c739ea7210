#include "Views/tree/TreeRows.h"

#include "look/DisplayName.h"

#include "korvel/ui/Texture.h"

#include <imgui.h>

#include <algorithm>

namespace {

// The icon is drawn at this size and the hit area is this high.
constexpr float iconSize = 20.0f;

ImTextureID textureId(const korvel::ui::Texture* texture)
{
    return const_cast<korvel::ui::Texture*>(texture);
}

// ImGui's pointer form of an id is hashed as a number: nothing in it is parsed.
const void* imguiKey(TreeRows::Id id)
{
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id));
}

} // namespace

// A 64-bit FNV-1a hash of the name's bytes.
TreeRows::Id TreeRows::nameId(std::string_view name) noexcept
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

TreeRows::TreeRows(const Look& look, TagInspector& inspector, float visibleTop, float visibleBottom)
    : looks(look), inspector(inspector), top(visibleTop), bottom(visibleBottom)
{
}

bool TreeRows::offScreen() const
{
    if (rowHeight <= 0.0f)
        return false;
    const float y = ImGui::GetCursorScreenPos().y + pending;
    return y + rowHeight <= top || y >= bottom;
}

void TreeRows::skipPending()
{
    if (pending <= 0.0f)
        return;
    // A dummy item advances the cursor by its height plus the item spacing, and keeps
    // the window's content extent in step.
    ImGui::Dummy(ImVec2(0.0f, pending - ImGui::GetStyle().ItemSpacing.y));
    pending = 0.0f;
}

TreeRows::Row TreeRows::row(Id id, std::string_view label, const korvel::ui::Texture* icon, bool leaf, bool failed)
{
    const void* const key = imguiKey(id);
    if (offScreen()) {
        pending += rowHeight;
        if (leaf)
            return {};
        // An open node off screen still has rows below it, perhaps on screen; ImGui keeps
        // the open state under the same id the drawn node uses.
        if (ImGui::GetStateStorage()->GetInt(ImGui::GetID(key), 0) == 0)
            return {};
        ImGui::TreePush(key);
        return {.open = true};
    }
    skipPending();

    const float startY = ImGui::GetCursorPosY();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Hit box and hover highlight of the node cover its arrow only, not the whole width;
    // the icon and the name have their own hit area.
    const ImVec2 nodeCorner = ImGui::GetCursorScreenPos();
    const float arrowWidth = ImGui::GetFontSize() + style.FramePadding.x * 2.0f;
    ImGui::PushClipRect(nodeCorner, ImVec2(nodeCorner.x + arrowWidth, nodeCorner.y + ImGui::GetFrameHeight()), true);
    const ImGuiTreeNodeFlags flags =
        leaf ? ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_Leaf : ImGuiTreeNodeFlags_OpenOnArrow;
    const bool open = ImGui::TreeNodeEx(key, flags, "%s", "");
    ImGui::PopClipRect();
    ImGui::SameLine(0.0f, -1.0f);

    const float lineHeight = ImGui::GetTextLineHeight();
    const float innerSpacing = style.ItemInnerSpacing.x;
    // Escaped so that it stays on its row and no two names look alike.
    const std::string shown = panelDisplayName(label);
    const float labelWidth = ImGui::CalcTextSize(shown.c_str(), shown.c_str() + shown.size(), false, -1.0f).x;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushID(key);
    ImGui::InvisibleButton("##hit", ImVec2(innerSpacing + iconSize + labelWidth, iconSize));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    if (icon)
        drawList->AddImage(textureId(icon), pos, ImVec2(pos.x + iconSize, pos.y + iconSize), ImVec2(0.0f, 0.0f),
                           ImVec2(1.0f, 1.0f), IM_COL32_WHITE);
    drawList->AddText(ImVec2(pos.x + iconSize + innerSpacing, pos.y + (iconSize - lineHeight) * 0.5f),
                      hovered ? looks.textHovered : failed ? looks.textFailed : looks.text, shown.c_str(),
                      shown.c_str() + shown.size());
    // The row ends a gap between items short of the panel's border, which would cut its
    // last pixels when it is the widest row scrolled to the view's edge.
    const float right = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + style.WindowPadding.x +
                        style.ItemSpacing.x + style.WindowBorderSize;
    widest = std::max(widest, right);

    if (rowHeight <= 0.0f)
        rowHeight = ImGui::GetCursorPosY() - startY;
    return {.open = open, .hovered = hovered, .clicked = clicked};
}

void TreeRows::endChildren()
{
    ImGui::TreePop();
}

void TreeRows::finish()
{
    skipPending();
}
