#include "TagInspector.h"

#include "PlcConnection.h"
#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace {

qelm_s7_tag tagNamed(const char* name, std::uint8_t type)
{
    return qelm_s7_tag{type, {}, const_cast<char*>(name)};
}

std::vector<std::string> namesOf(const TagInspector& inspector)
{
    std::vector<std::string> names;
    for (const WatchEntry& entry : inspector.entries())
        names.emplace_back(entry.name);
    return names;
}

// The list alone: no worker, no PLC, and update is never called.
class WatchListTest : public testing::Test {
protected:
    PlcConnection plc;
    ThreadPool pool;
    TagInspector inspector{plc, pool, [] { return std::chrono::steady_clock::time_point{}; }};
    std::array<qelm_s7_tag, 3> tags{tagNamed("Motor.Speed", 5), tagNamed("Motor.On", 1), tagNamed("Tank.Level", 8)};
};

TEST_F(WatchListTest, AddAppendsARowWithNameAndTypeNameAndAnEmptyValue)
{
    inspector.add(&tags[0]);
    ASSERT_EQ(inspector.entries().size(), 1u);
    const WatchEntry& row = inspector.entries()[0];
    EXPECT_EQ(row.name, "Motor.Speed");
    EXPECT_EQ(row.typeName, "INT");
    EXPECT_EQ(row.value, "");
    EXPECT_EQ(row.tag, &tags[0]);
    EXPECT_EQ(inspector.generation(), 1u);
}

TEST_F(WatchListTest, AddingATagTwiceKeepsOneRowAndBumpsTheGenerationOnce)
{
    inspector.add(&tags[0]);
    inspector.add(&tags[0]);
    EXPECT_EQ(namesOf(inspector), std::vector<std::string>{"Motor.Speed"});
    EXPECT_EQ(inspector.generation(), 1u);
}

TEST_F(WatchListTest, RemoveKeepsTheOrderOfTheOthers)
{
    for (const qelm_s7_tag& tag : tags)
        inspector.add(&tag);
    inspector.remove(&tags[1]);
    EXPECT_EQ(namesOf(inspector), (std::vector<std::string>{"Motor.Speed", "Tank.Level"}));
    EXPECT_EQ(inspector.generation(), 4u);
}

TEST_F(WatchListTest, RemovingAnUnwatchedTagOrClearingAnEmptyListLeavesTheGeneration)
{
    inspector.add(&tags[0]);
    inspector.remove(&tags[2]);
    EXPECT_EQ(inspector.generation(), 1u);
    inspector.clear();
    EXPECT_TRUE(inspector.entries().empty());
    EXPECT_EQ(inspector.generation(), 2u);
    inspector.clear();
    EXPECT_EQ(inspector.generation(), 2u);
}

} // namespace
