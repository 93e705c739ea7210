#pragma once

#include "services/S7Lists.h"
#include "qelm_s7.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

class PathMatcher;
class TreeRows;

// An item of the tag tree; the filter decides whether it is shown.
class TreeItem {
public:
    TreeItem() = default;
    virtual ~TreeItem() = default;
    TreeItem(const TreeItem&) = delete;
    TreeItem& operator=(const TreeItem&) = delete;

    virtual void applyFilter(const std::string& filter) = 0;
    bool isVisible() const noexcept { return visible; }

protected:
    void setVisible(bool shown) noexcept { visible = shown; }

private:
    bool visible = true;
};

// One distinct component path of a block's tag names: an inner node (a structure, an
// array, an index of a multi-dimensional array) or the leaf a tag name ends at. It
// keeps its own component only, as a view into a tag name of the block's list, so the
// tree costs the same per node however deep its names go; its block knows the rest.
class TagItem {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    std::string_view getName() const noexcept { return name; }
    // Null for a node no tag name ends at.
    const qelm_s7_tag* getTag() const noexcept { return tag; }
    // Empty until a tag is attached; NUL-terminated.
    std::string_view getTypeName() const noexcept;
    bool isVisible() const noexcept { return visible; }

private:
    friend class DatablockItem;

    TagItem(std::string_view name, std::uint32_t parent, std::uint32_t pathLength)
        : name(name), parent(parent), longestPath(pathLength)
    {
    }

    std::string_view name;
    const qelm_s7_tag* tag = nullptr;
    // Positions in the block's nodes; none for no such node.
    std::uint32_t parent;
    std::uint32_t firstChild = none;
    std::uint32_t nextSibling = none;
    // The length of the longest path in the node's subtree: a filter text longer than
    // that is found nowhere in it, so the filter passes it without a look at a name.
    std::uint32_t longestPath;
    // The filter's match state at the end of the node's path (PathMatcher::State).
    std::uint32_t filterState = 0;
    bool visible = true;
};

// A data block or area with its tags as a tree of nodes, children in order of first
// appearance. Owns the block's tag list, into whose names the nodes look; the block
// entry belongs to the data-block list of the same load, which outlives the item.
// Built whole (on the job-pool worker), then only filtered and drawn (main thread).
class DatablockItem final : public TreeItem {
public:
    // `browseStatus`: how the block's tag browse ended; a block whose browse failed is
    // marked, so that an empty folder means a block without tags.
    DatablockItem(const qelm_s7_datablock* block, OwnedTagList tags, qelm_s7_status browseStatus = QELM_S7_OK);

    const qelm_s7_datablock& getDatablock() const noexcept { return *datablock; }
    // The children of `parent`, or the top-level nodes for null.
    std::vector<const TagItem*> getChildren(const TagItem* parent = nullptr) const;
    // The block's name and the components down to `node`, "." before each name, none
    // before an index: DB1.motor.speed, DB1.values[2][3].
    std::string getPath(const TagItem& node) const;
    std::size_t nodeCount() const noexcept { return nodes.size(); }

    // Every node is shown when its path contains the filter (any case) or one of its
    // descendants is shown; the block when the filter is empty or one of its nodes is
    // shown (its own name is not matched).
    void applyFilter(const std::string& filter) override;
    // The same with the filter text's matcher, made once for all blocks.
    void applyFilter(const PathMatcher& filter);
    // Draws the block's row and, when it is open, its shown nodes. The block's row is
    // known by the block's RID, not its name: a data block and an area of one name
    // open and close on their own. A node's row is known by its name under its parent.
    void draw(TreeRows& rows) const;

private:
    class ChildIndex;

    std::string_view blockName() const noexcept;
    std::uint32_t getOrCreateChild(ChildIndex& index, std::uint32_t parent, std::string_view name, bool inTagName);
    std::uint32_t pathLength(std::uint32_t parent, std::string_view name) const noexcept;
    void drawNodes(TreeRows& rows, std::uint32_t first) const;

    const qelm_s7_datablock* datablock;
    qelm_s7_status browseStatus;
    OwnedTagList tagList;
    // Components that are no piece of a tag name (the indexes of a bracket with several).
    std::deque<std::string> madeNames;
    // Parents before their children, so the filter runs in two straight passes.
    std::vector<TagItem> nodes;
    std::uint32_t firstChild = TagItem::none;
};
