#pragma once

#include "korvel/ui/Types.h"

#include <cstdint>
#include <string_view>

namespace korvel::ui {
class Texture;
}
class TagInspector;

// One frame of drawing the tag tree inside the tree panel's ImGui build: the shared
// row layout of every item (arrow, icon, label, hit area) and what the rows need from
// outside (icons, colours, the watch list).
//
// Only the rows inside the visible band are drawn. A row outside it is counted, and the
// cursor advances over a run of such rows at once when the next drawn row or the end
// comes, so the tree's height (the scroll extent) stays exact while off-screen rows cost
// no ImGui items and no vertices. All rows are as high as the first one drawn, which
// therefore is always drawn.
class TreeRows {
public:
    struct Look {
        const korvel::ui::Texture* folderIcon = nullptr; // null: rows without image
        const korvel::ui::Texture* tagIcon = nullptr;
        korvel::ui::Color text = 0;
        korvel::ui::Color textHovered = 0;
        korvel::ui::Color textFailed = 0; // a block whose tags could not be loaded
    };

    struct Row {
        bool open = false;    // the children follow, then endChildren()
        bool hovered = false; // only for a drawn row
        bool clicked = false;
    };

    // visibleTop and visibleBottom in the ImGui screen coordinates of the panel.
    TreeRows(const Look& look, TagInspector& inspector, float visibleTop, float visibleBottom);

    // A row's identity among its siblings: ImGui keeps whether the row is open under it,
    // hashed under its parent's. Never parsed, so a name holding ImGui's "##" or "###"
    // is only drawn.
    using Id = std::uint64_t;
    // The id of a node named `name`, from every byte of it: siblings (distinct names)
    // never share one, and a node of the same path in a reloaded tree has the same ids,
    // so it stays open or closed.
    static Id nameId(std::string_view name) noexcept;

    // A row with the id `id` showing `label`, escaped for display.
    // A leaf has no arrow; its row still opens, as ImGui tree nodes do.
    // A failed row shows its label in the failure colour.
    Row row(Id id, std::string_view label, const korvel::ui::Texture* icon, bool leaf, bool failed = false);
    void endChildren();
    // Advances over the rows still counted; call once after the last row.
    void finish();
    // The right edge of the widest row drawn, in the window's local coordinates.
    float width() const noexcept { return widest; }

    const Look& look() const noexcept { return looks; }
    TagInspector& watchList() const noexcept { return inspector; }

private:
    bool offScreen() const;
    void skipPending();

    const Look& looks;
    TagInspector& inspector;
    const float top;
    const float bottom;
    float rowHeight = 0.0f; // 0 until the first row has been drawn
    float pending = 0.0f;   // height of the rows counted but not yet advanced over
    float widest = 0.0f;
};
