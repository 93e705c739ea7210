/*
 * Checks TagInspector in two parts. The list tests add, remove and clear watched tags and follow a
 * generation counter that goes up once for each real change and stays the same when nothing
 * changes. The refresh tests give the inspector a clock they move by hand, plus a one-thread pool
 * and a PLC connection that is never opened. They check that update starts a background read at
 * most once per second of that clock, and that a failed allocation while copying tag addresses
 * skips one refresh and leaves no live block behind.
 */
#include "Views/watch/TagInspector.h"

#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "alloc_probe.h"
#include "headless_app.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

// Builds a tag from its type byte, an empty address and a borrowed name. The cast is there because
// the tag's name field is a non-const char*, so the name must outlive the tag, as string literals
// do.
qelm_s7_tag tagNamed(const char* name, std::uint8_t type)
{
    return qelm_s7_tag{type, {}, const_cast<char*>(name)};
}

// Copies the row names out so the tests can compare whole lists by value.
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
    // The clock always returns the epoch; these tests never call update, so it is never used.
    TagInspector inspector{plc, pool, [] { return std::chrono::steady_clock::time_point{}; }};
    // Type 5 must give the type name "INT", as the first test checks; the other two types are used
    // only for their names.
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
    // Three adds and one remove give generation 4.
    EXPECT_EQ(inspector.generation(), 4u);
}

TEST_F(WatchListTest, RemovingAnUnwatchedTagOrClearingAnEmptyListLeavesTheGeneration)
{
    inspector.add(&tags[0]);
    inspector.remove(&tags[2]);
    EXPECT_EQ(inspector.generation(), 1u);
    inspector.clear();
    EXPECT_TRUE(inspector.entries().empty());
    // Clearing a non-empty list counts as one change, and clearing it again counts as none.
    EXPECT_EQ(inspector.generation(), 2u);
    inspector.clear();
    EXPECT_EQ(inspector.generation(), 2u);
}

// The once-a-second window on the test clock. The holder is never connected, so
// every read ends at once without touching the network.
class RefreshWindowTest : public korvel_test::HeadlessApp {
protected:
    // One worker thread is enough to run the reads.
    RefreshWindowTest() { pool.init(1); }

    // Runs one frame's update; true when it started a read. Waits for the read's end.
    bool updateStartsARead()
    {
        inspector.update();
        // Taken right after update: busy here means this update started a read.
        const bool started = inspector.busy();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Steps frames until the read is finished, giving up after ten real seconds.
        while (inspector.busy() && std::chrono::steady_clock::now() < deadline) {
            step();
            std::this_thread::yield();
        }
        EXPECT_FALSE(inspector.busy()) << "the read never came back";
        return started;
    }

    PlcConnection plc;
    ThreadPool pool;
    // The clock starts at five hours, so going back one hour below still leaves a valid time of
    // four hours.
    std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
    TagInspector inspector{plc, pool, [this] { return now; }};
    qelm_s7_tag tag = tagNamed("Motor.Speed", 5);
};

TEST_F(RefreshWindowTest, ReadsStartOnceASecondOfTheClockTheInspectorIsGiven)
{
    using std::chrono::milliseconds;
    struct Step {
        milliseconds advance; // negative: the clock goes back
        bool reads;
    };
    // The first frame finds the list empty, yet restarts the window.
    EXPECT_FALSE(updateStartsARead());
    inspector.add(&tag);
    // Worked through: 999 ms after the empty first frame there is no read and 1 ms later there is
    // one. A read restarts the window, so the next 0 and 999 ms give none, and 5000 ms gives one.
    // After the clock goes back an hour there is no read, and from that point 999 ms gives none,
    // the next 1 ms gives one, and 1000 ms after that gives another.
    const Step steps[] = {
        {milliseconds(999), false}, {milliseconds(1), true},      {milliseconds(0), false},
        {milliseconds(999), false}, {milliseconds(5000), true},   {milliseconds(-3'600'000), false},
        {milliseconds(999), false}, {milliseconds(1), true},      {milliseconds(1000), true},
    };
    for (const Step& step : steps) {
        now += step.advance;
        EXPECT_EQ(updateStartsARead(), step.reads) << "after " << step.advance.count() << " ms";
    }
}

TEST_F(RefreshWindowTest, OutOfMemoryWhileCopyingTheAddressesSkipsOneRefreshAndLeaksNothing)
{
    qelm_s7_tag other = tagNamed("Motor.On", 1);
    for (qelm_s7_tag* watched : {&tag, &other}) {
        // Gives each tag's address an allocated part, so that update has something to copy.
        ASSERT_EQ(qelm_s7_item_address_push_lid(&watched->address, 3), QELM_S7_OK);
        inspector.add(watched);
    }
    {
        // The probe makes an allocation fail while update copies the two addresses. No read may
        // start, and every block allocated before the failure must be freed again.
        qelm_test::AllocProbe probe;
        probe.failAt(2);
        EXPECT_FALSE(updateStartsARead());
        EXPECT_EQ(probe.liveBlocks(), 0u);
    }
    // One second later, with allocation working again, the next update reads as usual.
    now += std::chrono::seconds(1);
    EXPECT_TRUE(updateStartsARead());
    // The list is cleared before the addresses are freed, because its rows point at these tags.
    inspector.clear();
    qelm_s7_item_address_clear(&tag.address);
    qelm_s7_item_address_clear(&other.address);
}

} // namespace
