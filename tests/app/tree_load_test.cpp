/*
 * Runs loadTree against the simulated PLC and checks the LoadedTree it returns: the block names,
 * one tag list per block in the same order, and the browse status of each block. blockNames and
 * tagNames flatten the library's C-style counted arrays into strings for comparison. The cases are
 * a full conformance program with failing blocks, a PLC that stops answering, and a connection
 * that was never opened.
 */
#include "services/PlcConnection.h"
#include "Views/tree/TreeLoad.h"

#include "plcsim_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> blockNames(const LoadedTree& tree)
{
    std::vector<std::string> names;
    const qelm_s7_datablock_list& blocks = tree.datablocks.get();
    for (std::uint32_t i = 0; i < blocks.count; ++i)
        names.emplace_back(blocks.entries[i].name);
    return names;
}

std::vector<std::string> tagNames(const OwnedTagList& list)
{
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < list.get().count; ++i)
        names.emplace_back(list.get().tags[i].name);
    return names;
}

// A block whose expected status is anything but ok must load an empty tag list, and a read_failed
// block must also report QELM_S7_READ_FAILED. The two flags make sure the program still contains
// both kinds of failing block.
TEST(TreeLoad, EveryBlockLoadsAndABlockWhoseBrowseFailsStaysEmpty)
{
    const std::string program = qelm_test::plcsimProgram("conformance.json");
    qelm_test::PlcSim sim(program);
    PlcConnection plc(2000);
    ASSERT_EQ(plc.connect(sim.host(), sim.port()), QELM_S7_OK);

    const TreeLoadResult result = loadTree(plc);

    ASSERT_EQ(result.status, QELM_S7_OK);
    const qelm_test::ExpectedProgram expected = qelm_test::expectedBrowse(program);
    std::vector<std::string> expectedNames;
    for (const qelm_test::ExpectedBlock& block : expected.blocks)
        expectedNames.push_back(block.name);
    ASSERT_EQ(blockNames(result.tree), expectedNames);
    ASSERT_EQ(result.tree.tagLists.size(), expected.blocks.size());
    bool sawFailingBlock = false;
    bool sawUnreadType = false;
    for (std::size_t i = 0; i < expected.blocks.size(); ++i) {
        SCOPED_TRACE(expected.blocks[i].name);
        std::vector<std::string> names;
        if (expected.blocks[i].status == "ok") {
            for (const qelm_test::ExpectedTag& tag : expected.blocks[i].tags)
                names.push_back(tag.name);
        }
        sawFailingBlock = sawFailingBlock || expected.blocks[i].status == "too_deep";
        // A block whose type could not be read is marked as failed, not left as an empty one.
        if (expected.blocks[i].status == "read_failed") {
            sawUnreadType = true;
            EXPECT_EQ(result.tree.browseStatus[i], QELM_S7_READ_FAILED);
        }
        EXPECT_EQ(tagNames(result.tree.tagLists[i]), names);
    }
    EXPECT_TRUE(sawFailingBlock) << "the program lost its block whose browse fails";
    EXPECT_TRUE(sawUnreadType) << "the program lost its block whose type cannot be read";
}

TEST(TreeLoad, ASilentPlcEndsTheLoadAfterOneTimeOut)
{
    // The data-block listing is answered, then the PLC stops answering: the first
    // block's type listing runs out of time and no further block is tried.
    qelm_test::PlcSim sim(qelm_test::PlcSim::Options(
        qelm_test::plcsimProgram("conformance.json"),
        R"({"rules": [{"action": "drop", "when": "Explore", "nth": 2, "count": 0}]})"));
    // A 300 ms time-out keeps the test short. The second Explore and every one after it are
    // dropped, and a count of exactly 2 shows that no third block was tried.
    PlcConnection plc(300);
    ASSERT_EQ(plc.connect(sim.host(), sim.port()), QELM_S7_OK);

    const TreeLoadResult result = loadTree(plc);

    EXPECT_EQ(result.status, QELM_S7_TIMEOUT);
    EXPECT_EQ(sim.count("Explore"), 2);
}

// Never connected: the load stops at the block listing and leaves no blocks and no tag lists.
TEST(TreeLoad, WithoutAConnectionTheLoadFailsAtTheListing)
{
    PlcConnection plc(300);
    const TreeLoadResult result = loadTree(plc);
    EXPECT_EQ(result.status, QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(result.tree.datablocks.get().count, 0u);
    EXPECT_TRUE(result.tree.tagLists.empty());
}

} // namespace
