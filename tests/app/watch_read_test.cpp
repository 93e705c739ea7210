// The watch list's reads against the simulated PLC: chunks of the read limit, values
// in the rows, failed items, failed connections and reads dropped after a change.
#include "Views/watch/TagInspector.h"

#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "browsed_tags.h"
#include "headless_app.h"
#include "plcsim_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int plainTags = 40;

std::string plainName(int i)
{
    return "Plant.V" + std::to_string(i);
}

std::string plainValue(int i)
{
    return std::to_string(100 + i);
}

// One block: V0..V39 (INT 100..139), Bad (an INT every read of which fails) and
// Ticks (a DINT that counts up ten times a second); a read limit of 16.
std::string watchProgram()
{
    std::string members;
    for (int i = 0; i < plainTags; ++i)
        members += R"({"name": "V)" + std::to_string(i) + R"(", "type": "Int", "value": )" + plainValue(i) + "},";
    members += R"({"name": "Bad", "type": "Int", "value": 5, "read_error": true},)";
    members += R"({"name": "Ticks", "type": "DInt", "dynamic": {"kind": "counter", "period": 1}})";
    return R"({"identification": "1;WATCH TEST ;V1", "limits": {"max_read": 16, "max_write": 16},
               "datablocks": [{"number": 1, "name": "Plant", "members": [)" +
           members + "]}]}";
}

qelm_test::PlcSim::Options liveOptions(const std::string& program, const std::string& faults = "{}")
{
    qelm_test::PlcSim::Options options(program, faults);
    options.isStatic = false;
    return options;
}

// Holds the single worker until released, so a read stays in flight.
class WorkerGate {
public:
    explicit WorkerGate(ThreadPool& pool)
    {
        pool.submit([opened = open.get_future().share()] { opened.wait(); });
    }
    ~WorkerGate() { release(); }
    void release()
    {
        if (!released)
            open.set_value();
        released = true;
    }

private:
    std::promise<void> open;
    bool released = false;
};

class WatchReadTest : public korvel_test::HeadlessApp {
protected:
    static void SetUpTestSuite()
    {
        program = std::make_unique<qelm_test::TempProgram>(watchProgram());
        sim = std::make_unique<qelm_test::PlcSim>(liveOptions(program->path()));
        tags = std::make_unique<app_test::BrowsedTags>(*sim);
    }
    static void TearDownTestSuite()
    {
        tags.reset();
        sim.reset();
        program.reset();
    }

    WatchReadTest() { pool.init(1); }

    void connect(qelm_test::PlcSim& plcSim)
    {
        ASSERT_EQ(plc.connect(plcSim.host(), plcSim.port()), QELM_S7_OK);
        plcSim.resetCounters();
    }

    void watch(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            const qelm_s7_tag* tag = tags->find(name);
            ASSERT_NE(tag, nullptr) << name;
            inspector.add(tag);
        }
    }

    void watchPlainTags()
    {
        for (int i = 0; i < plainTags; ++i)
            ASSERT_NO_FATAL_FAILURE(watch({plainName(i)}));
    }

    // A second later on the test clock: the frame's update starts a read.
    void startRefresh()
    {
        now += 1s;
        inspector.update();
        ASSERT_TRUE(inspector.busy());
    }

    // Frames until the read's result has reached the rows.
    void finishRefresh()
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (inspector.busy()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the read never came back";
            step();
            std::this_thread::sleep_for(1ms);
        }
    }

    void refresh()
    {
        ASSERT_NO_FATAL_FAILURE(startRefresh());
        ASSERT_NO_FATAL_FAILURE(finishRefresh());
    }

    // The counter's row shows a new number after the next refresh.
    void expectTicksToMove()
    {
        const std::string before = valueOf("Plant.Ticks");
        ASSERT_NE(before, "");
        std::this_thread::sleep_for(250ms);
        ASSERT_NO_FATAL_FAILURE(refresh());
        EXPECT_NE(valueOf("Plant.Ticks"), before);
        EXPECT_NE(valueOf("Plant.Ticks"), "");
    }

    std::string valueOf(std::string_view name) const
    {
        for (const WatchEntry& entry : inspector.entries()) {
            if (entry.name == name)
                return entry.value;
        }
        return "(not watched)";
    }

    // One letter per row: G good, U unsure, F failing.
    std::string states() const
    {
        std::string letters;
        for (const WatchEntry& entry : inspector.entries())
            letters += entry.read == ItemRead::Good ? 'G' : entry.read == ItemRead::Unsure ? 'U' : 'F';
        return letters;
    }

    std::vector<std::string> values() const
    {
        std::vector<std::string> texts;
        for (const WatchEntry& entry : inspector.entries())
            texts.push_back(entry.value);
        return texts;
    }

    static std::vector<std::string> plainValues()
    {
        std::vector<std::string> texts;
        for (int i = 0; i < plainTags; ++i)
            texts.push_back(plainValue(i));
        return texts;
    }

    static inline std::unique_ptr<qelm_test::TempProgram> program;
    static inline std::unique_ptr<qelm_test::PlcSim> sim;
    static inline std::unique_ptr<app_test::BrowsedTags> tags;

    PlcConnection plc{2000};
    ThreadPool pool;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    TagInspector inspector{plc, pool, [this] { return now; }};
};

TEST_F(WatchReadTest, FortyTagsAreReadInChunksOfTheLimitAndFillTheRowsInOrder)
{
    ASSERT_NO_FATAL_FAILURE(connect(*sim));
    ASSERT_NO_FATAL_FAILURE(watchPlainTags());
    ASSERT_NO_FATAL_FAILURE(refresh());
    EXPECT_EQ(sim->itemCounts("GetMultiVariables"), (std::vector<int>{16, 16, 8}));
    EXPECT_EQ(values(), plainValues());
}

TEST_F(WatchReadTest, ValuesThatChangeInThePlcChangeInTheRows)
{
    ASSERT_NO_FATAL_FAILURE(connect(*sim));
    ASSERT_NO_FATAL_FAILURE(watch({"Plant.Ticks"}));
    ASSERT_NO_FATAL_FAILURE(refresh());
    ASSERT_NO_FATAL_FAILURE(expectTicksToMove());
}

// Variables that fail on their own cost requests of the read limit, not one each: a
// request that fails makes its variables unsure; the unsure and failing ones are read
// together but for one, whose turn it is to be read alone. A read limit of 4 here.
TEST_F(WatchReadTest, FailingVariablesAreReadInChunksAndOneAloneInTurn)
{
    struct Round {
        const char* faults; // set before the refresh; null keeps them
        std::vector<int> requests;
        const char* states;
    };
    struct Case {
        const char* name;
        std::vector<std::string> watched;
        const char* faults; // after connecting
        std::vector<Round> rounds;
    };
    const char* const allItemsFail =
        R"({"rules": [{"action": "error_items", "when": "GetMultiVariables", "items": "all", "count": 0}]})";
    const std::vector<Case> cases{
        {"one failing among six",
         {"Plant.V0", "Plant.V1", "Plant.Bad", "Plant.V3", "Plant.V4", "Plant.V5"},
         "{}",
         {
             {nullptr, {4, 2}, "UUUUGG"},    // the first chunk fails: unsure, no more requests
             {nullptr, {2, 3, 1}, "GUUUGG"}, // V0 alone reads
             {nullptr, {3, 2, 1}, "GGUUGG"}, // V1 alone reads
             {nullptr, {4, 1, 1}, "GGFGGG"}, // Bad alone fails, V3 without it reads
             {nullptr, {4, 1, 1}, "GGFGGG"}, // from now on: the good ones, and Bad alone
         }},
        {"all failing, then all reading again",
         {"Plant.V0", "Plant.V1", "Plant.V2", "Plant.V3", "Plant.V4", "Plant.V5"},
         allItemsFail,
         {
             {nullptr, {4, 2}, "UUUUUU"},
             {nullptr, {4, 1, 1}, "FUUUUU"}, // ceil(5 / 4) chunks and one alone, not six
             {nullptr, {4, 1, 1}, "FFUUUU"},
             {"{}", {4, 1, 1}, "GGGGGG"},    // every chunk reads: all good at once
             {nullptr, {4, 2}, "GGGGGG"},
         }},
        {"one reads again beside one that keeps failing",
         {"Plant.Bad", "Plant.V1"},
         allItemsFail,
         {
             {nullptr, {2}, "UU"},
             {nullptr, {1, 1}, "FU"},
             {"{}", {1, 1}, "FG"}, // its turn comes though its chunk still fails
             {nullptr, {1, 1}, "FG"},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qelm_test::PlcSim own(liveOptions(program->path(), R"({"max_read": 4})"));
        ASSERT_NO_FATAL_FAILURE(connect(own));
        ASSERT_NO_FATAL_FAILURE(watch(c.watched));
        own.setFaults(c.faults);
        for (std::size_t i = 0; i < c.rounds.size(); ++i) {
            SCOPED_TRACE(i);
            if (c.rounds[i].faults != nullptr)
                own.setFaults(c.rounds[i].faults);
            own.resetCounters();
            ASSERT_NO_FATAL_FAILURE(refresh());
            EXPECT_EQ(own.itemCounts("GetMultiVariables"), c.rounds[i].requests);
            EXPECT_EQ(states(), c.rounds[i].states);
            EXPECT_EQ(inspector.refreshFailure(), QELM_S7_OK);
        }
        // Every good row shows its variable's value; the failing one never had one.
        for (const WatchEntry& entry : inspector.entries()) {
            if (entry.read == ItemRead::Good)
                EXPECT_EQ(entry.value, plainValue(std::stoi(std::string(entry.name.substr(7))))) << entry.name;
            else
                EXPECT_EQ(entry.value, "") << entry.name;
        }
        EXPECT_EQ(plc.state(), ConnectionState::Connected);
        EXPECT_EQ(plc.lossCount(), 0u);
        inspector.clear();
    }
}

// A PLC that stops or falls silent while watched: the connection ends at the next
// refresh (the silent one after one time-out), once, and the rows keep their last values.
TEST_F(WatchReadTest, AStoppedOrSilentPlcIsALossAndTheRowsKeepTheirValues)
{
    struct Case {
        const char* name;
        void (*fail)(qelm_test::PlcSim&);
    };
    const Case cases[] = {
        {"stopped", [](qelm_test::PlcSim& s) { s.stop(); }},
        {"silent", [](qelm_test::PlcSim& s) { s.setFaults(R"({"silence": true})"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qelm_test::PlcSim own(liveOptions(program->path()));
        ASSERT_NO_FATAL_FAILURE(connect(own));
        const std::uint64_t losses = plc.lossCount();
        ASSERT_NO_FATAL_FAILURE(watch({"Plant.V1", "Plant.V2"}));
        ASSERT_NO_FATAL_FAILURE(refresh());
        ASSERT_TRUE(inspector.connected());

        c.fail(own);
        ASSERT_NO_FATAL_FAILURE(refresh());
        EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
        EXPECT_FALSE(inspector.connected());
        EXPECT_EQ(plc.lossCount(), losses + 1);
        EXPECT_EQ(values(), (std::vector<std::string>{"101", "102"}));
        // The next refresh sends nothing and counts no second loss.
        ASSERT_NO_FATAL_FAILURE(refresh());
        EXPECT_EQ(plc.lossCount(), losses + 1);
        inspector.clear();
    }
}

TEST_F(WatchReadTest, ADisconnectStopsTheReadBeforeItsNextRequest)
{
    qelm_test::PlcSim own(liveOptions(program->path()));
    ASSERT_NO_FATAL_FAILURE(connect(own));
    ASSERT_NO_FATAL_FAILURE(watchPlainTags());
    own.setFaults(R"({"delay_ms": 300})");
    ASSERT_NO_FATAL_FAILURE(startRefresh());
    // The first of three chunks has reached the PLC, which answers it late.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (own.count("GetMultiVariables") == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the read never reached the PLC";
        std::this_thread::sleep_for(5ms);
    }
    plc.disconnect();
    ASSERT_NO_FATAL_FAILURE(finishRefresh());
    EXPECT_EQ(own.itemCounts("GetMultiVariables"), std::vector<int>{16});
    EXPECT_EQ(values(), std::vector<std::string>(plainTags));
    EXPECT_EQ(plc.lossCount(), 0u);
}

TEST_F(WatchReadTest, AConnectionLostInTheSecondChunkAppliesNothing)
{
    // Per connection: the limits read at connect, the first chunk, then the close.
    qelm_test::PlcSim closing(
        liveOptions(program->path(), R"({"rules": [{"action": "close", "when": "GetMultiVariables", "nth": 3}]})"));
    ASSERT_EQ(plc.connect(closing.host(), closing.port()), QELM_S7_OK);
    ASSERT_EQ(closing.count("GetMultiVariables"), 1);
    ASSERT_NO_FATAL_FAILURE(watchPlainTags());
    ASSERT_NO_FATAL_FAILURE(refresh());
    EXPECT_EQ(values(), std::vector<std::string>(plainTags));
}

TEST_F(WatchReadTest, DisconnectedSendsNoRequestAndKeepsTheTexts)
{
    ASSERT_NO_FATAL_FAILURE(connect(*sim));
    ASSERT_NO_FATAL_FAILURE(watch({"Plant.V1", "Plant.V2"}));
    ASSERT_NO_FATAL_FAILURE(refresh());
    plc.disconnect();
    sim->resetCounters();

    ASSERT_NO_FATAL_FAILURE(refresh());
    EXPECT_EQ(sim->count("GetMultiVariables"), 0);
    EXPECT_EQ(values(), (std::vector<std::string>{"101", "102"}));
}

TEST_F(WatchReadTest, NoSecondReadStartsWhileOneIsInFlight)
{
    ASSERT_NO_FATAL_FAILURE(connect(*sim));
    ASSERT_NO_FATAL_FAILURE(watch({"Plant.V1", "Plant.V2"}));
    {
        WorkerGate gate(pool);
        ASSERT_NO_FATAL_FAILURE(startRefresh());
        for (int frame = 0; frame < 3; ++frame) {
            now += 5s;
            inspector.update();
        }
    }
    ASSERT_NO_FATAL_FAILURE(finishRefresh());
    // Anything queued behind the first read would have run before this.
    std::promise<void> drained;
    pool.submit([&drained] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(sim->itemCounts("GetMultiVariables"), std::vector<int>{2});
}

TEST_F(WatchReadTest, AChangeOfTheListDropsTheReadInFlight)
{
    ASSERT_NO_FATAL_FAILURE(connect(*sim));
    ASSERT_NO_FATAL_FAILURE(watch({"Plant.V1", "Plant.V2", "Plant.V3"}));
    {
        WorkerGate gate(pool);
        ASSERT_NO_FATAL_FAILURE(startRefresh());
        // As many rows as the read carries, but no longer the same ones.
        inspector.remove(tags->find("Plant.V2"));
        ASSERT_NO_FATAL_FAILURE(watch({"Plant.V4"}));
    }
    ASSERT_NO_FATAL_FAILURE(finishRefresh());
    EXPECT_EQ(values(), std::vector<std::string>(3));

    ASSERT_NO_FATAL_FAILURE(refresh());
    EXPECT_EQ(values(), (std::vector<std::string>{"101", "103", "104"}));
}

} // namespace
