/*
 * Builds and shows the tag tree: a DatablockItem splits each tag name of its owned list into path
 * components and inserts them, one node per distinct component path, through TagChildren.
 * TagChildren keeps children in order of first appearance and finds a name by linear search, or,
 * once eight or more children exist, through an open-addressing hash index of slots that grows to
 * stay at most three quarters full. Filtering runs bottom up, children before their parent;
 * drawing walks the visible nodes through TreeRows and goes into children only for rows that are
 * open.
 */
#include "Views/TreeItems.h"

#include "DataTypeNames.h"
#include "TagInspector.h"
#include "Views/TagPath.h"
#include "Views/TreeRows.h"

#include <imgui.h>

#include <bit>
#include <functional>
#include <utility>

namespace {

// Below this many children a linear search is cheaper than keeping an index.
constexpr std::size_t indexedFrom = 8;

// Examples: "DB1" and "motor" give "DB1.motor"; "DB1.values" and "[2]" give "DB1.values[2]"; an
// empty parent gives the name alone.
std::string childPath(std::string_view parentPath, std::string_view name)
{
    std::string path;
    path.reserve(parentPath.size() + 1 + name.size());
    path.append(parentPath);
    if (!parentPath.empty() && !name.starts_with('['))
        path.push_back('.');
    path.append(name);
    return path;
}

std::uint32_t hashOf(std::string_view name)
{
    // Cut to 32 bits to fit a Slot; colliding hashes are told apart by comparing names.
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

} // namespace

TagChildren::TagChildren() = default;
TagChildren::~TagChildren() = default;

TagItem* TagChildren::find(std::string_view name) const
{
    // No index yet: a small node is searched in order.
    if (!slots) {
        for (const auto& child : list) {
            if (child->getName() == name)
                return child.get();
        }
        return nullptr;
    }
    const std::uint32_t hash = hashOf(name);
    const std::vector<Slot>& index = *slots;
    const std::size_t mask = index.size() - 1;
    // Linear probing stops at the first free slot; the table is never more than three quarters
    // full, so a free slot always ends the loop.
    for (std::size_t slot = hash & mask; index[slot].position != 0; slot = (slot + 1) & mask) {
        if (index[slot].hash != hash)
            continue;
        // Slot positions are offset by one so that 0 can mean a free slot.
        TagItem* child = list[index[slot].position - 1].get();
        if (child->getName() == name)
            return child;
    }
    return nullptr;
}

// Places the entry in the first free slot from its hash on; it does not look for an entry already
// there, so each child must be indexed once.
void TagChildren::index(const Slot& entry)
{
    std::vector<Slot>& index = *slots;
    const std::size_t mask = index.size() - 1;
    std::size_t slot = entry.hash & mask;
    while (index[slot].position != 0)
        slot = (slot + 1) & mask;
    index[slot] = entry;
}

void TagChildren::rebuildIndex(std::size_t slotCount)
{
    std::unique_ptr<std::vector<Slot>> old = std::exchange(slots, std::make_unique<std::vector<Slot>>(slotCount));
    // First index: every child so far is hashed by name.
    if (!old) {
        for (std::uint32_t position = 0; position < list.size(); ++position)
            index(Slot{position + 1, hashOf(list[position]->getName())});
        return;
    }
    // The stored hashes place the indexed children again without a visit to each; the
    // children appended since the old index was filled are placed by name.
    std::size_t placed = 0;
    // The old entries hold the first children in the list, so after the loop placed is their count
    // and the rest are the ones not yet indexed.
    for (const Slot& entry : *old) {
        if (entry.position != 0) {
            index(entry);
            ++placed;
        }
    }
    for (std::size_t position = placed; position < list.size(); ++position)
        index(Slot{static_cast<std::uint32_t>(position + 1), hashOf(list[position]->getName())});
}

TagItem& TagChildren::getOrCreate(std::string_view name, std::string_view parentPath)
{
    if (TagItem* existing = find(name))
        return *existing;
    std::string path = childPath(parentPath, name);
    // The name is the tail of the path, so it starts at the path's length minus the name's length.
    const auto nameStart = static_cast<std::uint32_t>(path.size() - name.size());
    TagItem& child = *list.emplace_back(std::make_unique<TagItem>(std::move(path), nameStart));
    // At most three quarters full: a miss probes a few neighbouring slots, all in one
    // or two cache lines.
    if (list.size() * 4 > (slots ? slots->size() : 0) * 3) {
        if (list.size() >= indexedFrom)
            rebuildIndex(std::bit_ceil(list.size() * 2));
    } else {
        // The new child is last in the list, so its position plus one is list.size().
        index(Slot{static_cast<std::uint32_t>(list.size()), hashOf(name)});
    }
    return child;
}

bool TagChildren::applyFilter(const std::string& filter)
{
    bool anyShown = false;
    for (const auto& child : list) {
        child->applyFilter(filter);
        // applyFilter runs before the || test, so every child is filtered even after one is shown.
        anyShown = anyShown || child->isVisible();
    }
    return anyShown;
}

void TagChildren::draw(TreeRows& rows) const
{
    for (const auto& child : list)
        child->draw(rows);
}

TagItem::TagItem(std::string path, std::uint32_t nameStart) : nameStart(nameStart), fullPath(std::move(path)) {}

std::string_view TagItem::getTypeName() const noexcept
{
    return tag ? dataTypeName(tag->softdatatype) : std::string_view("");
}

TagItem* TagItem::getOrCreateChild(std::string_view childName)
{
    return &children.getOrCreate(childName, fullPath);
}

void TagItem::insert(std::span<const std::string> components, const qelm_s7_tag* tagToShow)
{
    // A loop, not recursion: a PLC's member names may hold many dots.
    TagItem* node = this;
    // Empty components leave node at this item, so the tag is attached here.
    for (const std::string& component : components)
        node = node->getOrCreateChild(component);
    node->setTag(tagToShow);
}

void TagItem::applyFilter(const std::string& filter)
{
    // Children are filtered first, so a node whose own path does not match stays shown when any
    // child is shown.
    const bool childShown = children.applyFilter(filter);
    // The name is the end of the path, so matching the path matches the name too.
    setVisible(childShown || containsIgnoreCase(fullPath, filter));
}

void TagItem::draw(TreeRows& rows) const
{
    if (!isVisible())
        return;
    // The path serves as the row's identity and the name as its label; a node without children is
    // drawn as a leaf.
    const TreeRows::Row row = rows.row(fullPath, getName(), rows.look().tagIcon, children.items().empty());
    if (tag) {
        if (row.hovered)
            ImGui::SetTooltip("Datatype: %s", getTypeName().data());
        if (row.clicked)
            rows.watchList().add(tag);
    }
    // endChildren is paired only with a row that was opened.
    if (row.open) {
        children.draw(rows);
        rows.endChildren();
    }
}

DatablockItem::DatablockItem(const qelm_s7_datablock* block, OwnedTagList tags)
    : datablock(block), tagList(std::move(tags))
{
    const std::string_view blockName = block->name ? block->name : "";
    // Every tag name starts with the block's name and a dot.
    const std::size_t prefix = blockName.size() + 1;
    const qelm_s7_tag_list& list = tagList.get();
    std::vector<std::string> components;
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const qelm_s7_tag& tag = list.tags[i];
        const std::string_view tagName = tag.name ? tag.name : "";
        // A name no longer than the prefix is split as empty; a tag that yields no components is
        // skipped.
        splitTagPath(tagName.size() > prefix ? tagName.substr(prefix) : std::string_view{}, components);
        if (components.empty())
            continue;
        // The first component is made under the block's name; insert places the tag below it. The
        // tag pointer points into tagList, which this item owns.
        children.getOrCreate(components.front(), blockName).insert(std::span(components).subspan(1), &tag);
    }
}

void DatablockItem::applyFilter(const std::string& filter)
{
    const bool childShown = children.applyFilter(filter);
    // The block's own name is not matched: with a filter, it is shown only through its tags.
    setVisible(filter.empty() || childShown);
}

void DatablockItem::draw(TreeRows& rows) const
{
    if (!isVisible())
        return;
    const std::string_view blockName = datablock->name ? datablock->name : "";
    // A block row is drawn as openable even when it has no tags.
    const TreeRows::Row row = rows.row(blockName, blockName, rows.look().folderIcon, false);
    if (row.hovered)
        ImGui::SetTooltip("DB-Number: %u", static_cast<unsigned>(datablock->number));
    if (row.open) {
        children.draw(rows);
        rows.endChildren();
    }
}
