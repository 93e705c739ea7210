#pragma once

#include "S7Lists.h"
#include "TreeLoad.h"
#include "Views/TreeRows.h"

#include <memory>
#include <string>
#include <vector>

class DatablockItem;
class TagInspector;

// The shown tag tree: the items of one load and the lists they point into. Main thread.
class TagTree {
public:
    TagTree();
    ~TagTree();
    TagTree(const TagTree&) = delete;
    TagTree& operator=(const TagTree&) = delete;

    // Frees the old items and lists and builds items from the new ones, all visible.
    // The watch list must name no tag of the old lists any more.
    void replace(LoadedTree loaded);
    void applyFilter(const std::string& filter);
    // Draws the visible rows into the current ImGui window and returns the height of
    // the whole tree.
    float draw(const TreeRows::Look& look, TagInspector& inspector, float visibleTop, float visibleBottom) const;

    const std::vector<std::unique_ptr<DatablockItem>>& getItems() const noexcept { return items; }

private:
    // The items point into this list: declared before them, freed after them.
    OwnedDatablockList datablocks;
    std::vector<std::unique_ptr<DatablockItem>> items;
};
