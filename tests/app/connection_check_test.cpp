// The look at the connection that finds a PLC which closed it, against the simulated
// PLC, on a clock the test moves and a worker of its own.
#include "services/ConnectionCheck.h"

#include "services/PlcConnection.h"
#include "services/ThreadPool.h"
#include "log_capture.h"
#include "plcsim_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t testTimeoutMs = 2000;

class ConnectionCheckTest : public testing::Test {
protected:
    ConnectionCheckTest() { pool.init(1); }
    ~ConnectionCheckTest() override
    {
        plc.disconnect();
        drainPool();
    }

    // Returns when the worker has run every job submitted so far.
    void drainPool()
    {
        std::promise<void> drained;
        pool.submit([&drained] { drained.set_value(); });
        drained.get_future().wait();
    }

    // One frame's update, `advance` later on the test clock; returns once the look it
    // may have queued has run.
    void updateAfter(std::chrono::milliseconds advance)
    {
        now += advance;
        check.update();
        drainPool();
    }

    // The simulator's requests so far, without its connection count.
    std::map<std::string, int> requests()
    {
        std::map<std::string, int> counters = sim.counters();
        counters.erase("connections");
        return counters;
    }

    qelm_test::PlcSim sim{qelm_test::plcsimProgram("demo.json")};
    PlcConnection plc{testTimeoutMs};
    ThreadPool pool;
    std::chrono::steady_clock::time_point now{std::chrono::hours(3)};
    std::atomic<int> looks{0};
    ConnectionCheck check{plc, pool, [this] { return now; }, [this](qelm_s7_client* client) {
                              ++looks;
                              return qelm_s7_check_connection(client);
                          }};
};

TEST_F(ConnectionCheckTest, ALiveConnectionIsLookedAtOnceASecondOneLookAtATimeAndNothingIsSent)
{
    updateAfter(5s);
    EXPECT_EQ(looks, 0) << "a look without a connection";
    ASSERT_EQ(plc.connect(sim.host(), sim.port()), QELM_S7_OK);
    const std::map<std::string, int> connected = requests();

    struct Step {
        std::chrono::milliseconds advance; // negative: the clock goes back
        int looks;
    };
    const Step steps[] = {
        {0ms, 1}, {0ms, 1}, {999ms, 1}, {1ms, 2}, {5000ms, 3}, {-60000ms, 3}, {999ms, 3}, {1ms, 4},
    };
    for (const Step& step : steps) {
        updateAfter(step.advance);
        EXPECT_EQ(looks, step.looks) << "after " << step.advance.count() << " ms";
    }

    // Behind a busy worker, seconds of frames queue one look.
    std::promise<void> gate;
    pool.submit([opening = gate.get_future()]() mutable { opening.wait(); });
    for (int frame = 0; frame < 5; ++frame) {
        now += 1s;
        check.update();
    }
    gate.set_value();
    drainPool();
    EXPECT_EQ(looks, 5);

    // A PLC gone silent cannot be told from a live one without a request.
    sim.setFaults(R"({"silence": true})");
    updateAfter(1s);
    EXPECT_EQ(looks, 6);
    EXPECT_EQ(plc.state(), ConnectionState::Connected);
    EXPECT_EQ(plc.lossCount(), 0u);
    EXPECT_EQ(requests(), connected) << "a look sent a request";
}

TEST_F(ConnectionCheckTest, NoLookAfterADisconnectEvenOneAlreadyQueued)
{
    ASSERT_EQ(plc.connect(sim.host(), sim.port()), QELM_S7_OK);
    updateAfter(0ms);
    ASSERT_EQ(looks, 1);

    std::promise<void> gate;
    pool.submit([opening = gate.get_future()]() mutable { opening.wait(); });
    now += 1s;
    check.update();
    plc.disconnect();
    gate.set_value();
    drainPool();
    updateAfter(1s);
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(plc.lossCount(), 0u);
}

TEST_F(ConnectionCheckTest, AConnectionThePlcClosedIsLostAtTheNextLookWithOneWarning)
{
    ASSERT_EQ(plc.connect(sim.host(), sim.port()), QELM_S7_OK);
    updateAfter(0ms);
    ASSERT_EQ(plc.state(), ConnectionState::Connected);

    std::optional<app_test::LogCapture> log(std::in_place);
    sim.stop();
    updateAfter(1s);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    EXPECT_EQ(plc.lossCount(), 1u);
    updateAfter(1s);
    EXPECT_EQ(looks, 2) << "a look after the loss";
    const std::string logged = log->text();
    log.reset();
    EXPECT_EQ(app_test::occurrences(logged, "connection to PLC lost: "), 1u) << logged;
    EXPECT_NE(logged.find("connection to PLC lost: NOT_CONNECTED (9)"), std::string::npos) << logged;
}

} // namespace
