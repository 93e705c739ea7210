#include "Views/TreeItems.h"

#include "DataTypeNames.h"
#include "TagInspector.h"
#include "Views/TagPath.h"
#include "Views/TreeRows.h"

#include <imgui.h>

namespace {

// Below this many children a linear search is cheaper than keeping an index.
constexpr std::size_t indexedFrom = 8;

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

} // namespace

TagChildren::TagChildren() = default;
TagChildren::~TagChildren() = default;

TagItem* TagChildren::find(std::string_view name) const
{
    if (index) {
        const auto found = index->find(name);
        return found == index->end() ? nullptr : found->second;
    }
    for (const auto& child : list) {
        if (child->getName() == name)
            return child.get();
    }
    return nullptr;
}

TagItem& TagChildren::getOrCreate(std::string_view name, std::string_view parentPath)
{
    if (TagItem* existing = find(name))
        return *existing;
    std::string path = childPath(parentPath, name);
    const std::size_t nameStart = path.size() - name.size();
    TagItem& child = *list.emplace_back(std::make_unique<TagItem>(std::move(path), nameStart));
    if (index) {
        index->emplace(child.getName(), &child);
    } else if (list.size() >= indexedFrom) {
        index = std::make_unique<std::unordered_map<std::string_view, TagItem*>>();
        for (const auto& item : list)
            index->emplace(item->getName(), item.get());
    }
    return child;
}

bool TagChildren::applyFilter(const std::string& filter)
{
    bool anyShown = false;
    for (const auto& child : list) {
        child->applyFilter(filter);
        anyShown = anyShown || child->isVisible();
    }
    return anyShown;
}

void TagChildren::draw(TreeRows& rows) const
{
    for (const auto& child : list)
        child->draw(rows);
}

TagItem::TagItem(std::string path, std::size_t nameStart) : fullPath(std::move(path)), nameStart(nameStart) {}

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
    for (const std::string& component : components)
        node = node->getOrCreateChild(component);
    node->setTag(tagToShow);
}

void TagItem::applyFilter(const std::string& filter)
{
    const bool childShown = children.applyFilter(filter);
    // The name is the end of the path, so matching the path matches the name too.
    setVisible(childShown || containsIgnoreCase(fullPath, filter));
}

void TagItem::draw(TreeRows& rows) const
{
    if (!isVisible())
        return;
    const TreeRows::Row row = rows.row(fullPath, getName(), rows.look().tagIcon, children.items().empty());
    if (tag) {
        if (row.hovered)
            ImGui::SetTooltip("Datatype: %s", getTypeName().data());
        if (row.clicked)
            rows.watchList().add(tag);
    }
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
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const qelm_s7_tag& tag = list.tags[i];
        const std::string_view tagName = tag.name ? tag.name : "";
        const std::vector<std::string> components =
            splitTagPath(tagName.size() > prefix ? tagName.substr(prefix) : std::string_view{});
        if (components.empty())
            continue;
        children.getOrCreate(components.front(), blockName).insert(std::span(components).subspan(1), &tag);
    }
}

void DatablockItem::applyFilter(const std::string& filter)
{
    const bool childShown = children.applyFilter(filter);
    setVisible(filter.empty() || childShown);
}

void DatablockItem::draw(TreeRows& rows) const
{
    if (!isVisible())
        return;
    const std::string_view blockName = datablock->name ? datablock->name : "";
    const TreeRows::Row row = rows.row(blockName, blockName, rows.look().folderIcon, false);
    if (row.hovered)
        ImGui::SetTooltip("DB-Number: %u", static_cast<unsigned>(datablock->number));
    if (row.open) {
        children.draw(rows);
        rows.endChildren();
    }
}
