/*
 * Exercises PlcConnection against simulated PLCs started per test from JSON programs. Tests drive
 * connect, disconnect, beginShutdown and request, and read the results back through state,
 * plcType, connectCount, lossCount and link; withClient lends the library's client record to a
 * callback. They pin several rules: one record lives as long as the holder, and a request runs
 * only for the connection its link names. Only connection failures end a connection and count as
 * losses, and a disconnect from another thread stops a blocked connect or request at once.
 */
#include "services/PlcConnection.h"

#include "alloc_probe.h"
#include "loopback.h"
#include "plcsim_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string demoIdentification = "1;QELM-SIM 1500 DEMO ;V3.1";
const std::string conformanceIdentification = "1;QELM-SIM CONFORMANCE ;V1.0";

// Long enough for a loaded machine, short enough for a silent PLC not to hold up the suite.
constexpr std::uint32_t testTimeoutMs = 2000;

// Waits until `condition` holds; false after 10 s.
bool eventually(const std::function<bool()>& condition)
{
    // Polls every millisecond, so a condition that never holds costs the full 10 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

qelm_s7_client* recordOf(PlcConnection& plc)
{
    // Captures the pointer withClient hands out; comparing it across connects shows whether the
    // record is reused.
    qelm_s7_client* record = nullptr;
    plc.withClient([&](qelm_s7_client* client) { record = client; });
    return record;
}

// Whether the record itself is connected, asked the way the read jobs ask the library.
bool recordConnected(PlcConnection& plc)
{
    // Stays NOT_CONNECTED if the callback never runs.
    qelm_s7_status status = QELM_S7_NOT_CONNECTED;
    plc.withClient([&](qelm_s7_client* client) {
        std::int32_t maxRead = 0;
        status = qelm_s7_get_max_read_vars(client, &maxRead);
    });
    return status == QELM_S7_OK;
}

class PlcConnectionTest : public testing::Test {
protected:
    // Each test gets its own demo simulator, so connection counts start fresh.
    qelm_test::PlcSim demo{qelm_test::plcsimProgram("demo.json")};
};

TEST_F(PlcConnectionTest, RefusedPortFailsWithConnectFailed)
{
    const qelm_test::RefusingPort refusing;
    PlcConnection plc(testTimeoutMs);
    EXPECT_EQ(plc.connect("127.0.0.1", refusing.port()), QELM_S7_CONNECT_FAILED);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    EXPECT_EQ(plc.plcType(), "");
    // Only successful connects are counted.
    EXPECT_EQ(plc.connectCount(), 0u);
}

TEST_F(PlcConnectionTest, PortZeroIsRefusedAndClosesTheOpenConnection)
{
    PlcConnection plc(testTimeoutMs);
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);

    // The library leaves a connection alone when it refuses the arguments; the holder
    // reports Disconnected after any failed connect, so the record must be closed too.
    EXPECT_EQ(plc.connect(demo.host(), 0), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    EXPECT_EQ(plc.plcType(), "");
    EXPECT_FALSE(recordConnected(plc));
}

TEST_F(PlcConnectionTest, SilentPlcTimesOut)
{
    qelm_test::PlcSim silent(qelm_test::PlcSim::Options(qelm_test::plcsimProgram("demo.json"), R"({"silence": true})"));
    // A 300 ms timeout keeps the silent case short.
    PlcConnection plc(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(plc.connect(silent.host(), silent.port()), QELM_S7_TIMEOUT);
    // The connect must have waited at least its full timeout before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    EXPECT_EQ(plc.plcType(), "");
}

TEST_F(PlcConnectionTest, ConnectAfterAFailureShowsTheNewPlcOnTheSameRecord)
{
    const qelm_test::RefusingPort refusing;
    PlcConnection plc(testTimeoutMs);
    // Taken before any connect; the record exists from construction.
    qelm_s7_client* const record = recordOf(plc);
    ASSERT_NE(record, nullptr);

    ASSERT_EQ(plc.connect("127.0.0.1", refusing.port()), QELM_S7_CONNECT_FAILED);
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    EXPECT_EQ(plc.state(), ConnectionState::Connected);
    EXPECT_EQ(plc.plcType(), demoIdentification);
    // The failed attempt was not counted, so the first success gives 1.
    EXPECT_EQ(plc.connectCount(), 1u);
    EXPECT_EQ(recordOf(plc), record);

    // A failed attempt in between empties the text; the next PLC brings its own.
    ASSERT_EQ(plc.connect("127.0.0.1", refusing.port()), QELM_S7_CONNECT_FAILED);
    EXPECT_EQ(plc.plcType(), "");
    qelm_test::PlcSim conformance(qelm_test::plcsimProgram("conformance.json"));
    ASSERT_EQ(plc.connect(conformance.host(), conformance.port()), QELM_S7_OK);
    EXPECT_EQ(plc.plcType(), conformanceIdentification);
    EXPECT_EQ(plc.connectCount(), 2u);
    EXPECT_EQ(recordOf(plc), record);
}

TEST_F(PlcConnectionTest, ReconnectIsCountedThoughTheStateReadsConnectedBeforeAndAfter)
{
    PlcConnection plc(testTimeoutMs);
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    const std::uint64_t seen = plc.connectCount();

    plc.disconnect();
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    EXPECT_EQ(plc.state(), ConnectionState::Connected);
    EXPECT_EQ(plc.connectCount(), seen + 1);
    // The simulator saw two TCP connections, so the disconnect really closed the first.
    EXPECT_EQ(demo.count("connections"), 2);
    // The text stays after a disconnect; only a connect replaces it.
    plc.disconnect();
    EXPECT_EQ(plc.plcType(), demoIdentification);
}

TEST_F(PlcConnectionTest, DisconnectWhileAJobHoldsTheClientReturnsAtOnceAndTheJobClosesIt)
{
    PlcConnection plc(testTimeoutMs);
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);

    qelm_test::Gate release;
    std::promise<void> entered;
    // The job takes the client and blocks on the gate; waiting on `entered` ensures it holds the
    // client before disconnect runs.
    auto job = std::async(std::launch::async, [&] {
        plc.withClient([&](qelm_s7_client*) {
            entered.set_value();
            release.wait();
        });
    });
    entered.get_future().wait();

    // Run apart, so that a disconnect that waits for the job fails the test instead of hanging it.
    auto disconnect = std::async(std::launch::async, [&] { plc.disconnect(); });
    const bool returned = disconnect.wait_for(5s) == std::future_status::ready;
    // The state is Disconnected already, though the job still holds the record.
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    // Releasing the gate lets the job return; afterwards the record is found closed.
    release.open();
    job.get();
    disconnect.get();
    EXPECT_TRUE(returned) << "disconnect waited for the job holding the client";
    EXPECT_FALSE(recordConnected(plc));
    // A requested disconnect is not a loss.
    EXPECT_EQ(plc.lossCount(), 0u);
}

TEST_F(PlcConnectionTest, RequestsOfAnEndedConnectionAreNotRun)
{
    PlcConnection plc(testTimeoutMs);
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    // The link names this connection; a request carrying it runs only while that connection is
    // current.
    const std::uint64_t first = plc.link();
    int runs = 0;
    const PlcConnection::Request counted = [&](qelm_s7_client*) {
        ++runs;
        return QELM_S7_OK;
    };
    EXPECT_EQ(plc.request(first, counted), QELM_S7_OK);

    plc.disconnect();
    EXPECT_EQ(plc.request(first, counted), QELM_S7_NOT_CONNECTED);
    // A new connection is not the one the job started on.
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    EXPECT_NE(plc.link(), first);
    EXPECT_EQ(plc.request(first, counted), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(plc.request(plc.link(), counted), QELM_S7_OK);
    // Only the first request and the one on the new link ran.
    EXPECT_EQ(runs, 2);
}

TEST_F(PlcConnectionTest, AfterShutDownBegunNothingTouchesTheNetwork)
{
    PlcConnection plc(testTimeoutMs);
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    const std::uint64_t link = plc.link();
    plc.beginShutdown();
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    EXPECT_FALSE(recordConnected(plc));
    bool ran = false;
    EXPECT_EQ(plc.request(link, [&](qelm_s7_client*) {
        ran = true;
        return QELM_S7_OK;
    }), QELM_S7_NOT_CONNECTED);
    EXPECT_FALSE(ran);
    // The connect is refused, and the simulator still counts one connection, so no new socket was
    // opened.
    EXPECT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(demo.count("connections"), 1);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
}

// What a request's status means for its connection: those of a connection that is gone
// or silent end it; a failed item, a bad value or a reply that cannot be decoded do not.
TEST_F(PlcConnectionTest, OnlyAFailureOfTheConnectionItselfEndsIt)
{
    struct Case {
        qelm_s7_status status;
        bool lost;
    };
    const Case cases[] = {
        {QELM_S7_TIMEOUT, true},        {QELM_S7_TLS_FAILED, true},  {QELM_S7_TRANSPORT_FAILED, true},
        {QELM_S7_NOT_CONNECTED, true},  {QELM_S7_OK, false},         {QELM_S7_READ_FAILED, false},
        {QELM_S7_BAD_VALUE, false},     {QELM_S7_PROTOCOL_ERROR, false}, {QELM_S7_SYSTEM_EVENT, false},
        {QELM_S7_TOO_MANY_VARS, false},
    };
    PlcConnection plc(testTimeoutMs);
    std::uint64_t losses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // Each case reconnects first: after a lost case the link is down, and after a kept one
        // connect on a live connection still returns OK.
        ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
        // The callback returns the status under test, and request must pass it back unchanged.
        EXPECT_EQ(plc.request(plc.link(), [&](qelm_s7_client*) { return c.status; }), c.status);
        losses += c.lost ? 1 : 0;
        // Losses accumulate across the loop: four of the ten statuses count as one each.
        EXPECT_EQ(plc.lossCount(), losses);
        EXPECT_EQ(plc.state(), c.lost ? ConnectionState::Disconnected : ConnectionState::Connected);
        EXPECT_EQ(recordConnected(plc), !c.lost);
    }
}

TEST_F(PlcConnectionTest, AStoppedPlcIsLostAtTheNextRequest)
{
    qelm_test::PlcSim stopping(qelm_test::plcsimProgram("demo.json"));
    PlcConnection plc(testTimeoutMs);
    ASSERT_EQ(plc.connect(stopping.host(), stopping.port()), QELM_S7_OK);
    const std::uint64_t link = plc.link();
    stopping.stop();

    qelm_s7_datablock_list blocks{};
    const qelm_s7_status status =
        plc.request(link, [&](qelm_s7_client* client) { return qelm_s7_browse_datablocks(client, &blocks); });
    // Whatever the library reports for the stopped simulator must be a connection failure, and
    // exactly one loss is counted.
    EXPECT_TRUE(isConnectionFailure(status)) << static_cast<int>(status);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    EXPECT_EQ(plc.lossCount(), 1u);
    EXPECT_FALSE(recordConnected(plc));
    // A second failing request of the same connection is not run, and no second loss.
    EXPECT_EQ(plc.request(link, [&](qelm_s7_client*) { return QELM_S7_TIMEOUT; }), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(plc.lossCount(), 1u);
    // A connect after the loss works as any.
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    EXPECT_TRUE(recordConnected(plc));
}

TEST_F(PlcConnectionTest, ASilentPlcIsLostAfterOneTimeOut)
{
    PlcConnection plc(300);
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    // The simulator goes silent after the connect, so the browse below waits out the 300 ms.
    demo.setFaults(R"({"silence": true})");
    qelm_s7_datablock_list blocks{};
    EXPECT_EQ(plc.request(plc.link(), [&](qelm_s7_client* client) { return qelm_s7_browse_datablocks(client, &blocks); }),
              QELM_S7_TIMEOUT);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    EXPECT_EQ(plc.lossCount(), 1u);
}

// A disconnect stops the library call running on the connection: it returns 9 at once
// instead of the 4 of its time-out, and the connection is not counted as lost.
TEST_F(PlcConnectionTest, DisconnectStopsTheRunningConnect)
{
    qelm_test::PlcSim silent(qelm_test::PlcSim::Options(qelm_test::plcsimProgram("demo.json"), R"({"silence": true})"));
    PlcConnection plc(testTimeoutMs);
    // Connect runs on another thread so this one can disconnect while it waits on the silent
    // simulator.
    auto connect = std::async(std::launch::async, [&] { return plc.connect(silent.host(), silent.port()); });
    // Once the simulator has the TCP connection, the connect holds the record.
    ASSERT_TRUE(eventually([&] { return silent.count("connections") == 1; }));

    plc.disconnect();

    // The status tells a stopped connect apart from a timed-out one.
    EXPECT_EQ(connect.get(), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    EXPECT_FALSE(recordConnected(plc));
    // The holder connects normally afterwards.
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
}

TEST_F(PlcConnectionTest, DisconnectStopsARequestWaitingOnASilentPlc)
{
    PlcConnection plc(testTimeoutMs);
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
    // The simulator now drops Explore requests, which the browse call sends, so the request
    // blocks.
    demo.setFaults(R"({"rules": [{"action": "drop", "when": "Explore", "count": 0}]})");
    // Counters restart so that the wait below sees exactly this request's Explore.
    demo.resetCounters();
    auto request = std::async(std::launch::async, [&] {
        qelm_s7_datablock_list blocks{};
        return plc.request(plc.link(), [&](qelm_s7_client* client) { return qelm_s7_browse_datablocks(client, &blocks); });
    });
    ASSERT_TRUE(eventually([&] { return demo.count("Explore") == 1; }));

    plc.disconnect();

    EXPECT_EQ(request.get(), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    // Stopping a request by disconnect is not a loss.
    EXPECT_EQ(plc.lossCount(), 0u);
    EXPECT_FALSE(recordConnected(plc));
    // Faults are cleared so that the following connect can succeed.
    demo.setFaults("{}");
    ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
}

TEST_F(PlcConnectionTest, PlcTypeReadsWhileASecondConnectRewritesIt)
{
    qelm_test::PlcSim conformance(qelm_test::plcsimProgram("conformance.json"));
    PlcConnection plc(testTimeoutMs);
    std::atomic<bool> done{false};
    std::set<std::string> seen;
    // Reads state and plcType while the main thread connects; `seen` is touched only here until
    // join.
    std::thread reader([&] {
        while (!done.load()) {
            if (plc.state() == ConnectionState::Connected)
                seen.insert(plc.plcType());
        }
    });

    // Six connects alternating between the two simulators rewrite the identification each time.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
        EXPECT_EQ(plc.connect(conformance.host(), conformance.port()), QELM_S7_OK);
    }
    done.store(true);
    reader.join();

    // Every text seen while Connected must be one of the two whole identifications.
    for (const std::string& text : seen)
        EXPECT_TRUE(text == demoIdentification || text == conformanceIdentification) << text;
    EXPECT_EQ(plc.plcType(), conformanceIdentification);
}

TEST_F(PlcConnectionTest, ExitFreesALiveConnectionOnce)
{
    // The probe counts heap blocks still live.
    qelm_test::AllocProbe probe;
    {
        PlcConnection plc(testTimeoutMs);
        ASSERT_EQ(plc.connect(demo.host(), demo.port()), QELM_S7_OK);
        // A live connection holds more than one block.
        EXPECT_GT(probe.liveBlocks(), 1u);
    }
    // Destroying the holder frees every block it made.
    EXPECT_EQ(probe.liveBlocks(), 0u);
}

TEST(PlcConnectionWithClientTest, ExceptionsPassThroughAndReleaseTheClient)
{
    PlcConnection plc(testTimeoutMs);
    EXPECT_THROW(plc.withClient([](qelm_s7_client*) { throw std::runtime_error("job failed"); }),
                 std::runtime_error);
    // Calling an empty std::function throws std::bad_function_call, which also passes through.
    EXPECT_THROW(plc.withClient({}), std::bad_function_call);
    // Neither left the mutex held: another thread can take the client.
    auto other = std::async(std::launch::async, [&] { return recordOf(plc); });
    // The 5 s limit turns a mutex still held into a failure instead of a hang.
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    EXPECT_NE(other.get(), nullptr);
}

TEST(PlcConnectionWithClientTest, WithoutARecordEveryCallIsRefused)
{
    qelm_test::AllocProbe probe;
    // Allocations fail, so the holder is built without a client record.
    probe.failFrom(1);
    PlcConnection plc(testTimeoutMs);
    EXPECT_EQ(recordOf(plc), nullptr);
    // connect reports INVALID_ARGUMENT without a record, and the disconnect after it leaves the
    // state Disconnected.
    EXPECT_EQ(plc.connect("127.0.0.1", 102), QELM_S7_INVALID_ARGUMENT);
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
    plc.disconnect();
    EXPECT_EQ(plc.state(), ConnectionState::Disconnected);
}

} // namespace
