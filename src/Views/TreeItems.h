#pragma once

#include "S7Lists.h"
#include "qelm_s7.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TreeRows;
class TagItem;

// A node of the tag tree; the filter decides whether it is shown.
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

// The children of a node in order of first appearance. Beyond a few children they are
// also found by name through a hash index, so a block with one array of 100,000
// elements builds in linear time.
class TagChildren {
public:
    TagChildren();
    ~TagChildren();
    TagChildren(const TagChildren&) = delete;
    TagChildren& operator=(const TagChildren&) = delete;

    // The child named `name`, made with the path parentPath + name if absent.
    TagItem& getOrCreate(std::string_view name, std::string_view parentPath);
    const std::vector<std::unique_ptr<TagItem>>& items() const noexcept { return list; }
    // Filters every child; true when at least one is shown.
    bool applyFilter(const std::string& filter);
    void draw(TreeRows& rows) const;

private:
    TagItem* find(std::string_view name) const;
    // A position in `list` plus one (0: a free slot) and the hash of the child's name,
    // which spares most comparisons, and every rebuild, a visit to the child.
    struct Slot {
        std::uint32_t position = 0;
        std::uint32_t hash = 0;
    };

    void index(const Slot& entry);
    void rebuildIndex(std::size_t slotCount);

    std::vector<std::unique_ptr<TagItem>> list;
    // Open addressing, a power of two at most three quarters full; none while a linear
    // search is cheaper, which is so for most nodes, so they do without the vector.
    std::unique_ptr<std::vector<Slot>> slots;
};

// One distinct component path of the block's tag names: an inner node (a structure, an
// array, an index of a multi-dimensional array) or the leaf a tag name ends at.
class TagItem final : public TreeItem {
public:
    // `name` is the end of `path`, from nameStart on.
    TagItem(std::string path, std::uint32_t nameStart);

    std::string_view getName() const noexcept { return std::string_view(fullPath).substr(nameStart); }
    // The block's name and the components down to this node, "." before each name,
    // none before an index: DB1.motor.speed, DB1.values[2][3].
    const std::string& getPath() const noexcept { return fullPath; }
    // Null for a node no tag name ends at.
    const qelm_s7_tag* getTag() const noexcept { return tag; }
    // Empty until a tag is attached; NUL-terminated.
    std::string_view getTypeName() const noexcept;
    const std::vector<std::unique_ptr<TagItem>>& getChildren() const noexcept { return children.items(); }

    // Attaches the tag, replacing one attached before.
    void setTag(const qelm_s7_tag* tagToShow) noexcept { tag = tagToShow; }
    TagItem* getOrCreateChild(std::string_view childName);
    // Places the tag at the node the components lead to below this one.
    void insert(std::span<const std::string> components, const qelm_s7_tag* tagToShow);

    // Shown when its name or path contains the filter (any case) or a child is shown.
    void applyFilter(const std::string& filter) override;
    // A click on a tag's row hands the tag to the watch list.
    void draw(TreeRows& rows) const;

private:
    // The name is kept as the end of the path: a tree of 100,000 tags holds one string
    // per node, not two. First, so that it fills the room the base leaves after its flag.
    const std::uint32_t nameStart;
    const qelm_s7_tag* tag = nullptr;
    const std::string fullPath;
    TagChildren children;
};

// A data block or area with its tags. Owns the block's tag list; the block entry
// belongs to the data-block list of the same load, which outlives the item.
class DatablockItem final : public TreeItem {
public:
    DatablockItem(const qelm_s7_datablock* block, OwnedTagList tags);

    const qelm_s7_datablock& getDatablock() const noexcept { return *datablock; }
    const std::vector<std::unique_ptr<TagItem>>& getChildren() const noexcept { return children.items(); }

    // Shown when the filter is empty or one of its tags' nodes is shown; the block's own
    // name is not matched.
    void applyFilter(const std::string& filter) override;
    void draw(TreeRows& rows) const;

private:
    const qelm_s7_datablock* datablock;
    OwnedTagList tagList;
    // Declared after the list: the nodes pointing into it go first.
    TagChildren children;
};
