/*
 * Holds one DatablockItem per loaded block and forwards filtering and drawing to them. One matcher
 * is shared by all blocks, and every row is drawn under a taller vertical item spacing.
 */
#include "Views/tree/TagTree.h"

#include "Views/tree/TagPath.h"
#include "Views/tree/TreeItems.h"

#include <imgui.h>

namespace {

// Vertical distance between the rows of the tree.
constexpr float rowSpacing = 8.0f;

} // namespace

TagTree::TagTree() = default;
TagTree::~TagTree() = default;

TagTree::TagTree(LoadedTree loaded) : datablocks(std::move(loaded.datablocks))
{
    const qelm_s7_datablock_list& blocks = datablocks.get();
    items.reserve(blocks.count);
    // Stops at the shorter of the block list and the tag lists. A block with no browse status
    // counts as browsed without error.
    for (std::uint32_t i = 0; i < blocks.count && i < loaded.tagLists.size(); ++i)
        items.push_back(std::make_unique<DatablockItem>(
            &blocks.entries[i], std::move(loaded.tagLists[i]),
            i < loaded.browseStatus.size() ? loaded.browseStatus[i] : qelm_s7_status{QELM_S7_OK}));
}

void TagTree::applyFilter(const std::string& filter)
{
    // Built once here, so the lowering and the tables are not rebuilt for each block.
    const PathMatcher matcher(filter);
    for (const auto& item : items)
        item->applyFilter(matcher);
}

korvel::ui::Vec2 TagTree::draw(const TreeRows::Look& look, TagInspector& inspector, float visibleTop, float visibleBottom) const
{
    TreeRows rows(look, inspector, visibleTop, visibleBottom);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, rowSpacing));
    for (const auto& item : items)
        item->draw(rows);
    rows.finish();
    ImGui::PopStyleVar();
    // The height is the cursor's position after the last row, so it includes the spacing of every
    // row drawn.
    return {rows.width(), ImGui::GetCursorPosY()};
}
