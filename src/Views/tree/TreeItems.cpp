#include "Views/tree/TreeItems.h"

#include "look/PanelTooltip.h"
#include "services/DataTypeNames.h"
#include "services/StatusName.h"
#include "Views/tree/TagPath.h"
#include "Views/tree/TreeLoad.h"
#include "Views/tree/TreeRows.h"
#include "Views/watch/TagInspector.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>
#include <utility>

namespace {

std::uint32_t hashOf(std::uint32_t parent, std::string_view name)
{
    const std::size_t hash = std::hash<std::string_view>{}(name) ^ (parent * 0x9E3779B97F4A7C15ull);
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// A node's path puts a dot before its name unless the name is an index.
bool dotBefore(std::string_view name)
{
    return !name.starts_with('[');
}

} // namespace

// Finds a node by its parent and name while the block is built: open addressing over
// the whole block, a power of two at most three quarters full, so a miss probes a few
// neighbouring slots. Every node is in it, the one that made it grow included.
class DatablockItem::ChildIndex {
public:
    // The node `name` below `parent`, or none.
    std::uint32_t find(const std::vector<TagItem>& nodes, std::uint32_t parent, std::string_view name) const
    {
        if (slots.empty())
            return TagItem::none;
        const std::uint32_t hash = hashOf(parent, name);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t slot = hash & mask; slots[slot].position != 0; slot = (slot + 1) & mask) {
            if (slots[slot].hash != hash)
                continue;
            const TagItem& node = nodes[slots[slot].position - 1];
            if (node.parent == parent && node.name == name)
                return slots[slot].position - 1;
        }
        return TagItem::none;
    }

    // Room for `count` nodes without growing.
    void reserve(std::size_t count)
    {
        slots.assign(std::bit_ceil(count * 2), Slot{});
        lastChildren.reserve(count);
    }

    // The last child of the node at `position` so far, of the block for none.
    std::uint32_t& lastChild(std::uint32_t position)
    {
        if (position == TagItem::none)
            return lastTopLevel;
        if (position >= lastChildren.size())
            lastChildren.resize(static_cast<std::size_t>(position) + 1, TagItem::none);
        return lastChildren[position];
    }

    // Indexes the node at `position`, which the caller has just appended.
    void add(std::uint32_t position, std::uint32_t parent, std::string_view name)
    {
        const std::size_t count = static_cast<std::size_t>(position) + 1;
        if (count * 4 > slots.size() * 3) {
            std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(std::bit_ceil(count * 2)));
            // The stored hashes place the nodes again without a visit to each.
            for (const Slot& entry : old) {
                if (entry.position != 0)
                    place(entry);
            }
        }
        place(Slot{position + 1, hashOf(parent, name)});
    }

private:
    // A position in the nodes plus one (0: a free slot) and the hash of the node's
    // parent and name, which spares most comparisons and every growth a visit.
    struct Slot {
        std::uint32_t position = 0;
        std::uint32_t hash = 0;
    };

    void place(const Slot& entry)
    {
        const std::size_t mask = slots.size() - 1;
        std::size_t slot = entry.hash & mask;
        while (slots[slot].position != 0)
            slot = (slot + 1) & mask;
        slots[slot] = entry;
    }

    std::vector<Slot> slots;
    std::vector<std::uint32_t> lastChildren;
    std::uint32_t lastTopLevel = TagItem::none;
};

std::string_view TagItem::getTypeName() const noexcept
{
    return tag ? dataTypeName(tag->softdatatype) : std::string_view("");
}

DatablockItem::DatablockItem(const qelm_s7_datablock* block, OwnedTagList tags, qelm_s7_status browseStatus)
    : datablock(block), browseStatus(browseStatus), tagList(std::move(tags))
{
    // Every tag name starts with the block's name and a dot.
    const std::size_t prefix = blockName().size() + 1;
    const qelm_s7_tag_list& list = tagList.get();
    // Most tags end at a node of their own and most nodes carry a tag: room for one
    // node per tag spares the growths (and their fresh pages) of a large block.
    ChildIndex index;
    index.reserve(list.count);
    nodes.reserve(list.count);
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const qelm_s7_tag& tag = list.tags[i];
        const std::string_view tagName = tag.name ? tag.name : "";
        std::uint32_t node = TagItem::none;
        forEachTagPathComponent(tagName.size() > prefix ? tagName.substr(prefix) : std::string_view{},
                                [&](std::string_view component, bool inTagName) {
                                    node = getOrCreateChild(index, node, component, inTagName);
                                });
        // A later tag of the same path replaces the earlier one.
        if (node != TagItem::none)
            nodes[node].tag = &tag;
    }
    if (nodes.capacity() - nodes.size() > nodes.size() / 4)
        nodes.shrink_to_fit();
    // Children come after their parents: each hands its longest path up.
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
        if (node->parent != TagItem::none)
            nodes[node->parent].longestPath = std::max(nodes[node->parent].longestPath, node->longestPath);
    }
}

std::string_view DatablockItem::blockName() const noexcept
{
    return datablock->name ? datablock->name : "";
}

std::uint32_t DatablockItem::getOrCreateChild(ChildIndex& index, std::uint32_t parent, std::string_view name,
                                              bool inTagName)
{
    const std::uint32_t found = index.find(nodes, parent, name);
    if (found != TagItem::none)
        return found;
    if (nodes.size() >= TagItem::none)
        throw std::length_error("too many tag tree nodes");
    const auto position = static_cast<std::uint32_t>(nodes.size());
    const std::string_view kept = inTagName ? name : std::string_view(madeNames.emplace_back(name));
    nodes.push_back(TagItem(kept, parent, pathLength(parent, kept)));
    index.add(position, parent, kept);
    std::uint32_t& first = parent == TagItem::none ? firstChild : nodes[parent].firstChild;
    std::uint32_t& last = index.lastChild(parent);
    if (last == TagItem::none)
        first = position;
    else
        nodes[last].nextSibling = position;
    last = position;
    return position;
}

// The length of the path of a node `name` below `parent`, as the filter sees it; while
// the block is built a node's longestPath is its own path's length.
std::uint32_t DatablockItem::pathLength(std::uint32_t parent, std::string_view name) const noexcept
{
    const std::size_t before = parent == TagItem::none ? blockName().size() : nodes[parent].longestPath;
    const std::size_t length = before + (before > 0 && dotBefore(name) ? 1 : 0) + name.size();
    return static_cast<std::uint32_t>(std::min<std::size_t>(length, TagItem::none));
}

std::vector<const TagItem*> DatablockItem::getChildren(const TagItem* parent) const
{
    std::vector<const TagItem*> children;
    for (std::uint32_t i = parent ? parent->firstChild : firstChild; i != TagItem::none; i = nodes[i].nextSibling)
        children.push_back(&nodes[i]);
    return children;
}

std::string DatablockItem::getPath(const TagItem& node) const
{
    std::vector<std::string_view> names;
    for (const TagItem* at = &node;; at = &nodes[at->parent]) {
        names.push_back(at->name);
        if (at->parent == TagItem::none)
            break;
    }
    std::string path(blockName());
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty() && dotBefore(*name))
            path.push_back('.');
        path.append(*name);
    }
    return path;
}

void DatablockItem::applyFilter(const std::string& filter)
{
    applyFilter(PathMatcher(filter));
}

void DatablockItem::applyFilter(const PathMatcher& matcher)
{
    const PathMatcher::State matched = matcher.matched();
    if (matched == 0) {
        for (TagItem& node : nodes)
            node.visible = true;
        setVisible(true);
        return;
    }
    const PathMatcher::State blockState = matcher.feed(0, blockName());
    // Parents come first: each node goes on from the state its parent's path left.
    std::size_t shownUpTo = 0; // past the last node that matched
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        TagItem& node = nodes[i];
        if (node.longestPath < matched) {
            node.visible = false;
            continue;
        }
        PathMatcher::State state = node.parent == TagItem::none ? blockState : nodes[node.parent].filterState;
        if (state != matched) {
            const bool pathBefore = node.parent != TagItem::none || !blockName().empty();
            if (pathBefore && dotBefore(node.name))
                state = matcher.feed(state, ".");
            state = matcher.feed(state, node.name);
        }
        node.filterState = state;
        node.visible = state == matched;
        if (node.visible)
            shownUpTo = i + 1;
    }
    // Children come last: a shown node shows its parent. Past the last match nothing
    // is shown.
    bool anyShown = false;
    for (auto node = nodes.rend() - static_cast<std::ptrdiff_t>(shownUpTo); node != nodes.rend(); ++node) {
        if (!node->visible)
            continue;
        if (node->parent == TagItem::none)
            anyShown = true;
        else
            nodes[node->parent].visible = true;
    }
    setVisible(anyShown);
}

void DatablockItem::draw(TreeRows& rows) const
{
    if (!isVisible())
        return;
    const bool failed = browseStatus != QELM_S7_OK;
    // The block's RID tells it from every other block and area, whatever their names.
    const TreeRows::Row row = rows.row(datablock->rid, blockName(), rows.look().folderIcon, false, failed);
    if (row.hovered && failed)
        panelTooltip(fmt::format("DB-Number: {}\nTags could not be loaded:\n{}", datablock->number,
                                 statusName(browseStatus)));
    else if (row.hovered)
        panelTooltip(fmt::format("DB-Number: {}", datablock->number));
    if (row.open) {
        drawNodes(rows, firstChild);
        rows.endChildren();
    }
}

void DatablockItem::drawNodes(TreeRows& rows, std::uint32_t first) const
{
    for (std::uint32_t i = first; i != TagItem::none; i = nodes[i].nextSibling) {
        const TagItem& node = nodes[i];
        if (!node.visible)
            continue;
        const TreeRows::Row row =
            rows.row(TreeRows::nameId(node.name), node.name, rows.look().tagIcon, node.firstChild == TagItem::none);
        if (node.tag) {
            if (row.hovered)
                panelTooltip(fmt::format("Datatype: {}", node.getTypeName()));
            if (row.clicked)
                rows.watchList().add(node.tag);
        }
        if (row.open) {
            drawNodes(rows, node.firstChild);
            rows.endChildren();
        }
    }
}
