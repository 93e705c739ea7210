/*
 * Checks how tag paths become trees. It covers splitting a path into name and index components,
 * case-insensitive substring search, and DatablockItem, which turns a block's tag list into a tree
 * of TagItem nodes. Most tests build trees through BlockTree, which generates tags for the given
 * names and reads the tree back as an indented outline, so each expected tree is written as plain
 * text. Further tests count nodes for several shapes at many sizes, load a tree from the simulated
 * PLC, read type names off attached tags, and check how applyFilter sets visibility.
 */
#include "services/PlcConnection.h"
#include "Views/tree/TagPath.h"
#include "Views/tree/TreeItems.h"
#include "Views/tree/TreeLoad.h"
#include "plcsim_fixture.h"
#include "tag_lists.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// One row of the table: a tag path and the components splitTagPath must return for it.
struct SplitCase {
    std::string path;
    Strings components;
};

TEST(SplitTagPath, CutsNamesAndEveryIndexIntoComponents)
{
    // An index list is cut at its commas into one bracketed component per index, and the space
    // after a comma is kept ("[ 2]"). Empty names between dots vanish. A bracket that is never
    // closed, or a stray closing bracket, stays in the text as it is. Dots inside brackets do not
    // split.
    const std::vector<SplitCase> table{
        {"motor.speed", {"motor", "speed"}},
        {"values[2,3]", {"values", "[2]", "[3]"}},
        {"m[1][2].x", {"m", "[1]", "[2]", "x"}},
        {"b[1]c", {"b", "[1]", "c"}},
        {"x..y.", {"x", "y"}},
        {"[]", {"[]"}},
        {"a[1,]", {"a", "[1]", "[]"}},
        {"a[1", {"a", "[1"}},
        {"a[", {"a", "["}},
        {"a]b", {"a]b"}},
        {"", {}},
        {"[", {"["}},
        {"r[-1, 2].f", {"r", "[-1]", "[ 2]", "f"}},
        {"s[a.b]", {"s", "[a.b]"}},
    };
    for (const SplitCase& row : table)
        EXPECT_EQ(splitTagPath(row.path), row.components) << '"' << row.path << '"';
}

// One row: whether needle occurs in haystack, ignoring case.
struct ContainsCase {
    std::string haystack;
    std::string needle;
    bool contained;
};

TEST(ContainsIgnoreCase, MatchesAnyCaseAnywhere)
{
    // An empty needle is found in any string, even an empty one. A comma-written index does not
    // match the split form a path holds. Case is folded for ASCII letters only.
    const std::vector<ContainsCase> table{
        {"abc", "", true},
        {"", "", true},
        {"", "a", false},
        {"Motor.Speed", "SPEED", true},
        {"Motor.Speed", "r.s", true},
        {"ab", "abc", false},
        {"aab", "ab", true},
        {"DB1.m[1][2]", "m[1,2]", false},
        {"DB1.m[1][2]", "[1][2]", true},
        {"\xC4", "\xE4", false}, // bytes beyond ASCII compare as they are
    };
    for (const ContainsCase& row : table)
        EXPECT_EQ(containsIgnoreCase(row.haystack, row.needle), row.contained)
            << '"' << row.haystack << "\" / \"" << row.needle << '"';
}

// A block "DB1" built from tag names; the tree is read back as one line per node:
// indentation by depth, the name, the path, and "#i" for the i-th tag of the list.
class BlockTree {
public:
    // Every tag gets type code 5 and the given name. firstTag is read before the list is moved
    // into the item, and the "#i" numbers rely on the item keeping pointers into that same tag
    // array.
    explicit BlockTree(const Strings& tagNames, const std::string& blockName = "DB1")
        : blocks(qelm_test::makeDatablockList({blockName}))
    {
        std::vector<qelm_test::TagSpec> specs;
        for (const std::string& name : tagNames)
            specs.push_back({name, 5});
        OwnedTagList tags = qelm_test::makeTagList(specs);
        firstTag = tags.get().tags;
        // The item points at the block's first entry, so blocks must outlive it. Members are built
        // in declaration order, so blocks is constructed before item and destroyed after it.
        item.emplace(&blocks.get().entries[0], std::move(tags));
    }

    DatablockItem& root() { return *item; }

    // Every node, or only the visible ones.
    Strings outline(bool visibleOnly = false) const
    {
        Strings lines;
        if (!visibleOnly || item->isVisible())
            outlineOf(nullptr, 0, visibleOnly, lines);
        return lines;
    }

private:
    // Walks depth first, writing each node's line before its children's, with two spaces per
    // level. A node carrying the list's third tag ends in " #2"; a node carrying no tag gets no
    // suffix. In visible mode a hidden node drops its whole subtree.
    void outlineOf(const TagItem* parent, std::size_t depth, bool visibleOnly, Strings& lines) const
    {
        for (const TagItem* node : item->getChildren(parent)) {
            if (visibleOnly && !node->isVisible())
                continue;
            std::string line = std::string(depth * 2, ' ') + std::string(node->getName()) + " " + item->getPath(*node);
            if (const qelm_s7_tag* tag = node->getTag())
                line += " #" + std::to_string(tag - firstTag);
            lines.push_back(line);
            outlineOf(node, depth + 1, visibleOnly, lines);
        }
    }

    OwnedDatablockList blocks;
    const qelm_s7_tag* firstTag = nullptr;
    // Held in an optional so it can be built in the constructor body, once the tag list exists.
    std::optional<DatablockItem> item;
};

struct BuildCase {
    const char* what;
    Strings tagNames;
    Strings outline;
};

TEST(DatablockItem, BuildsOneNodePerDistinctPathInOrderOfFirstAppearance)
{
    // A repeated path keeps a single node at its first position, but the later tag is attached to
    // it (#2). A name starting with '[' is an index component, so its path has no dot after the
    // block name. Names that reduce to no components add no node, yet they still take list
    // positions, which is why "ok" is #3.
    const std::vector<BuildCase> table{
        {"a top-level tag", {"DB1.speed"}, {"speed DB1.speed #0"}},
        {"a structure", {"DB1.s.a", "DB1.s.b"}, {"s DB1.s", "  a DB1.s.a #0", "  b DB1.s.b #1"}},
        {"an array", {"DB1.arr[0]", "DB1.arr[1]"}, {"arr DB1.arr", "  [0] DB1.arr[0] #0", "  [1] DB1.arr[1] #1"}},
        {"a two-dimensional index", {"DB1.m[1,2]"}, {"m DB1.m", "  [1] DB1.m[1]", "    [2] DB1.m[1][2] #0"}},
        {"a duplicate path keeps the later tag", {"DB1.x", "DB1.y", "DB1.x"}, {"x DB1.x #2", "y DB1.y #1"}},
        {"a name that starts with [", {"DB1.[3]", "DB1.[3].f"}, {"[3] DB1[3] #0", "  f DB1[3].f #1"}},
        {"first appearance decides the order", {"DB1.b.x", "DB1.a", "DB1.b.y"},
         {"b DB1.b", "  x DB1.b.x #0", "  y DB1.b.y #2", "a DB1.a #1"}},
        {"names without components add nothing", {"DB1", "DB1.", "DB1..", "DB1.ok"}, {"ok DB1.ok #3"}},
        {"an inner node that is a tag too", {"DB1.s", "DB1.s.a"}, {"s DB1.s #0", "  a DB1.s.a #1"}},
    };
    for (const BuildCase& row : table) {
        SCOPED_TRACE(row.what);
        BlockTree tree(row.tagNames);
        EXPECT_EQ(tree.outline(), row.outline);
    }
}

// Forty elements, with index 17 given a second time at the end. The node stays at position 17 and
// carries tag #40, so the lookup among many children finds the existing child instead of appending
// a new one.
TEST(DatablockItem, ManyChildrenAreFoundByNameAndKeepTheirOrder)
{
    Strings names;
    Strings expected{"arr DB1.arr"};
    for (int i = 0; i < 40; ++i) {
        names.push_back("DB1.arr[" + std::to_string(i) + "]");
        expected.push_back("  [" + std::to_string(i) + "] DB1.arr[" + std::to_string(i) + "] #" +
                           std::to_string(i == 17 ? 40 : i));
    }
    names.push_back("DB1.arr[17]");
    BlockTree tree(names);
    EXPECT_EQ(tree.outline(), expected);
}

// Names of the shapes real programs have, for n elements or members, each reached by
// two tags: the children of every node pass the sizes at which a child index grows.
struct ShapeCase {
    const char* what;
    // names builds the tag names for size n; nodes gives the node count expected for that size.
    Strings (*names)(int n);
    int (*nodes)(int n);
};

// Each element's members come in turn. Nodes: pairs, n elements and 2n members, so 1 + 3n.
Strings pairsElementByElement(int n)
{
    Strings names;
    for (int i = 0; i < n; ++i) {
        names.push_back("DB1.pairs[" + std::to_string(i) + "].a");
        names.push_back("DB1.pairs[" + std::to_string(i) + "].b");
    }
    return names;
}

// The same names as above, but every .a comes before any .b. Each element node is therefore looked
// up again only after all n exist.
Strings pairsMemberByMember(int n)
{
    Strings names;
    for (const char* member : {".a", ".b"}) {
        for (int i = 0; i < n; ++i)
            names.push_back("DB1.pairs[" + std::to_string(i) + "]" + member);
    }
    return names;
}

// Each row index gives one row node and three element nodes, plus the grid node: 1 + 4n.
Strings rowsOfThree(int n)
{
    Strings names;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < 3; ++j)
            names.push_back("DB1.grid[" + std::to_string(i) + "," + std::to_string(j) + "]");
    }
    return names;
}

// n top-level structures with two members each, with nothing shared above them: 3n nodes.
Strings structuredMembers(int n)
{
    Strings names;
    for (int i = 0; i < n; ++i) {
        names.push_back("DB1.station" + std::to_string(i) + ".a");
        names.push_back("DB1.station" + std::to_string(i) + ".b");
    }
    return names;
}

// The nodes below `parent` (the block for null) and their descendants; fails the test
// on a name seen twice among the children of one node.
std::size_t countDistinctNodes(const DatablockItem& block, const TagItem* parent = nullptr)
{
    std::set<std::string_view> seen;
    std::size_t count = 0;
    // Each node counts once plus its subtree. A name repeated among siblings fails the test but is
    // still counted.
    for (const TagItem* node : block.getChildren(parent)) {
        EXPECT_TRUE(seen.insert(node->getName()).second)
            << node->getName() << " twice below " << (parent ? block.getPath(*parent) : "the block");
        count += 1 + countDistinctNodes(block, node);
    }
    return count;
}

TEST(DatablockItem, EveryNodeHasOneChildPerNameAcrossTheSizesAChildIndexGrowsAt)
{
    const std::vector<ShapeCase> shapes{
        {"array of structures", pairsElementByElement, [](int n) { return 1 + 3 * n; }},
        {"array of structures, member by member", pairsMemberByMember, [](int n) { return 1 + 3 * n; }},
        {"two-dimensional array", rowsOfThree, [](int n) { return 1 + 4 * n; }},
        {"structured members", structuredMembers, [](int n) { return 3 * n; }},
    };
    for (const ShapeCase& shape : shapes) {
        // Sizes on both sides of the growth points the ShapeCase comment refers to.
        for (const int n : {7, 8, 9, 12, 13, 14, 24, 25, 26, 48, 49, 50, 96, 97, 100, 193, 400}) {
            SCOPED_TRACE(std::string(shape.what) + ", n = " + std::to_string(n));
            BlockTree tree(shape.names(n));
            EXPECT_EQ(countDistinctNodes(tree.root()), static_cast<std::size_t>(shape.nodes(n)));
            // nodeCount must agree with the walked tree for every size.
            EXPECT_EQ(tree.root().nodeCount(), static_cast<std::size_t>(shape.nodes(n)));
        }
    }
}

TEST(DatablockItem, ATreeLoadedFromAPlcWithArraysOfStructuresHasOneNodePerName)
{
    // Needs the simulator to be running. 2000 matches the fixture's testTimeoutMs.
    qelm_test::PlcSim sim(qelm_test::plcsimProgram("structured_arrays.json"));
    PlcConnection plc(2000);
    ASSERT_EQ(plc.connect(sim.host(), sim.port()), QELM_S7_OK);
    TreeLoadResult loaded = loadTree(plc);
    ASSERT_EQ(loaded.status, QELM_S7_OK);
    ASSERT_GE(loaded.tree.tagLists.size(), 1u);

    // The tag list is moved out of the load result into the item, while the block entry stays
    // owned by loaded, which outlives plant.
    const DatablockItem plant(&loaded.tree.datablocks.get().entries[0], std::move(loaded.tree.tagLists[0]));
    // 100 pairs (1 + 100 + 200), a 50 x 3 grid (1 + 50 + 150), 20 stations (20 + 40).
    EXPECT_EQ(countDistinctNodes(plant), 562u);
}

// The test expects type code 1 to read as BOOL and 8 as REAL. The inner node s carries no tag, so
// its type name is empty.
TEST(DatablockItem, AttachedTagsCarryTheirTypeName)
{
    const OwnedDatablockList blocks = qelm_test::makeDatablockList({"DB1"});
    const DatablockItem item(&blocks.get().entries[0], qelm_test::makeTagList({{"DB1.on", 1}, {"DB1.s.level", 8}}));
    const auto top = item.getChildren();
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0]->getTypeName(), "BOOL");
    EXPECT_EQ(top[1]->getTypeName(), "") << "an inner node";
    EXPECT_EQ(item.getChildren(top[1])[0]->getTypeName(), "REAL");
}

struct FilterCase {
    std::string filter;
    Strings visible;
};

TEST(DatablockItem, FilterShowsMatchesWithTheirAncestorsAndDescendants)
{
    BlockTree tree({"DB1.motor.speed", "DB1.motor.on", "DB1.tank.level", "DB1.m[1,2]"});
    const Strings all = tree.outline();
    // The filter is matched against a node's whole path, not only its name. A match shows the
    // node's ancestors, and a match on an inner node such as motor shows all its descendants. A
    // comma-written index never matches, because paths hold split indexes. The empty filter shows
    // every node.
    const std::vector<FilterCase> table{
        {"SPEED", {"motor DB1.motor", "  speed DB1.motor.speed #0"}},
        {"motor", {"motor DB1.motor", "  speed DB1.motor.speed #0", "  on DB1.motor.on #1"}},
        {"tank.lev", {"tank DB1.tank", "  level DB1.tank.level #2"}}, // the path matches, the name does not
        {"[1][2]", {"m DB1.m", "  [1] DB1.m[1]", "    [2] DB1.m[1][2] #3"}},
        {"m[1,2]", {}},
        {"db1", all}, // every path starts with the block's name
        {"DB1.MOTOR.SPEED", {"motor DB1.motor", "  speed DB1.motor.speed #0"}}, // as long as the longest path
        {"DB1.m[1][2]", {"m DB1.m", "  [1] DB1.m[1]", "    [2] DB1.m[1][2] #3"}},
        {"zzz", {}},
        {"", all},
    };
    for (const FilterCase& row : table) {
        SCOPED_TRACE(row.filter);
        tree.root().applyFilter(row.filter);
        EXPECT_EQ(tree.outline(true), row.visible);
        // The block itself is visible exactly when some node under it is.
        EXPECT_EQ(tree.root().isVisible(), !row.visible.empty());
    }
}

// With no tags, any non-empty filter hides the block; clearing the filter shows it again, empty as
// it is.
TEST(DatablockItem, ABlockWithoutTagsShowsOnlyWithoutFilter)
{
    BlockTree tree({});
    tree.root().applyFilter("x");
    EXPECT_FALSE(tree.root().isVisible());
    tree.root().applyFilter("");
    EXPECT_TRUE(tree.root().isVisible());
}

} // namespace
