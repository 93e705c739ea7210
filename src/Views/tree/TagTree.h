#pragma once

#include "services/S7Lists.h"
#include "Views/tree/TreeLoad.h"
#include "Views/tree/TreeRows.h"

#include <memory>
#include <string>
#include <vector>

class DatablockItem;
class TagInspector;

// The items of one load and the lists they point into. Built whole where the load
// runs (the job-pool worker) and handed to the main thread, which alone filters and
// draws it.
class TagTree {
public:
    // No blocks.
    TagTree();
    // One item per block of the loaded lists, all visible; takes the lists over.
    explicit TagTree(LoadedTree loaded);
    ~TagTree();
    TagTree(const TagTree&) = delete;
    TagTree& operator=(const TagTree&) = delete;

    void applyFilter(const std::string& filter);
    // Draws the visible rows into the current ImGui window and returns the width of
    // the widest of them and the height of the whole tree.
    korvel::ui::Vec2 draw(const TreeRows::Look& look, TagInspector& inspector, float visibleTop, float visibleBottom) const;

    const std::vector<std::unique_ptr<DatablockItem>>& getItems() const noexcept { return items; }

private:
    // The items point into this list: declared before them, freed after them.
    OwnedDatablockList datablocks;
    std::vector<std::unique_ptr<DatablockItem>> items;
};
