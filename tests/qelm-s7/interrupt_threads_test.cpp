// qelm_s7_interrupt from a second thread while the owning thread is inside a
// call on the record: the call wakes and returns 9, the connection sends
// nothing more, and the record connects again. The ThreadSanitizer build runs
// these too: the interrupting thread and the owner share only the record's
// stop word, also while the owner closes the socket the interrupt shuts down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/alloc.h"
#include "core/client.h"
#include "loopback.h"
#include "plcsim_fixture.h"

using qelm_test::PlcSim;

namespace {

// Long enough that a call the interrupt failed to wake ends with 4, not 9.
constexpr uint32_t kTimeoutMs = 30000;

struct ClientDeleter {
    void operator()(qelm_s7_client* c) const { qelm_s7_client_free(c); }
};
using Client = std::unique_ptr<qelm_s7_client, ClientDeleter>;

// Runs `call` on this thread while a second thread waits for `inside` and then
// interrupts the record until the call has returned (an interrupt that lands
// before a connect has begun is forgotten by it, so one is not enough there).
qelm_s7_status interruptedCall(qelm_s7_client* client, const std::function<bool()>& inside,
                               const std::function<qelm_s7_status()>& call) {
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done.load() && !inside()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (!done.load()) {
            EXPECT_EQ(qelm_s7_interrupt(client), QELM_S7_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const qelm_s7_status status = call();
    done.store(true);
    interrupter.join();
    return status;
}

void expectIdle(const qelm_s7_client* c) {
    EXPECT_EQ(c->state.load(), QELM_S7_STATE_IDLE);
    EXPECT_EQ(c->socket, nullptr);
    EXPECT_EQ(c->session, nullptr);
}

// After an interrupted call the record connects again and reads.
void expectReconnects(qelm_s7_client* c, PlcSim& sim) {
    sim.setFaults("{}");
    ASSERT_EQ(qelm_s7_connect(c, sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    qelm_s7_datablock_list blocks{};
    EXPECT_EQ(qelm_s7_browse_datablocks(c, &blocks), QELM_S7_OK);
    EXPECT_GT(blocks.count, 0u);
    qelm_s7_datablock_list_free(&blocks);
}

struct ConnectStep {
    const char* name;
    const char* faults;
    const char* counter;  // the simulator's count that shows the connect waiting there
};

// One step of the connect sequence at a time the PLC never answers.
TEST(InterruptFromAnotherThread, WakesEveryStepOfTheConnectSequence) {
    const ConnectStep steps[] = {
        {"ISO-on-TCP", R"({"silence": true})", "connections"},
        {"InitSsl", R"({"initssl": "none"})", "connections"},
        {"session set-up", R"({"rules": [{"action": "drop", "when": "CreateObject"}]})", "CreateObject"},
        {"limits read", R"({"rules": [{"action": "drop", "when": "GetMultiVariables"}]})", "GetMultiVariables"},
    };
    PlcSim sim(qelm_test::plcsimProgram("conformance.json"));
    Client c(qelm_s7_client_new());
    ASSERT_NE(c, nullptr);
    for (const ConnectStep& step : steps) {
        SCOPED_TRACE(step.name);
        sim.setFaults(step.faults);
        sim.resetCounters();
        const qelm_s7_status status = interruptedCall(
            c.get(), [&] { return sim.count(step.counter) > 0; },
            [&] { return qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs); });
        EXPECT_EQ(status, QELM_S7_NOT_CONNECTED);
        expectIdle(c.get());
    }
    expectReconnects(c.get(), sim);
}

// A TCP connect that never completes: the listener's backlog is full.
TEST(InterruptFromAnotherThread, WakesATcpConnectUnderWay) {
    qelm_test::LoopbackListener listener(0, 0);
    qelm_test::LoopbackListener other;
    Client first(qelm_s7_client_new());
    Client c(qelm_s7_client_new());
    // The first connection fills the backlog and waits there, unanswered.
    std::thread filler([&] { qelm_s7_connect(first.get(), "127.0.0.1", listener.port(), 2000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const qelm_s7_status status = interruptedCall(
        c.get(), [] { return true; }, [&] { return qelm_s7_connect(c.get(), "127.0.0.1", listener.port(), kTimeoutMs); });
    filler.join();
    EXPECT_EQ(status, QELM_S7_NOT_CONNECTED);
    expectIdle(c.get());
}

TEST(InterruptFromAnotherThread, StopsAReadWaitingOnASilentPlc) {
    PlcSim sim(qelm_test::plcsimProgram("conformance.json"));
    Client c(qelm_s7_client_new());
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    qelm_s7_datablock_list blocks{};
    ASSERT_EQ(qelm_s7_browse_datablocks(c.get(), &blocks), QELM_S7_OK);
    qelm_s7_tag_list tags{};
    ASSERT_EQ(qelm_s7_browse_tags(c.get(), &blocks.entries[0], &tags), QELM_S7_OK);
    ASSERT_GT(tags.count, 0u);
    const qelm_s7_item_address* items[] = {&tags.tags[0].address};

    sim.setFaults(R"({"rules": [{"action": "drop", "when": "GetMultiVariables", "count": 0}]})");
    sim.resetCounters();
    qelm_s7_value** values = nullptr;
    const qelm_s7_status status = interruptedCall(
        c.get(), [&] { return sim.count("GetMultiVariables") > 0; },
        [&] { return qelm_s7_read_vars(c.get(), items, 1, &values); });
    EXPECT_EQ(status, QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(values, nullptr);

    // The connection is over: later calls answer 9 at once and send nothing.
    EXPECT_EQ(qelm_s7_read_vars(c.get(), items, 1, &values), QELM_S7_NOT_CONNECTED);
    qelm_s7_tag_list more{};
    EXPECT_EQ(qelm_s7_browse_tags(c.get(), &blocks.entries[1], &more), QELM_S7_NOT_CONNECTED);
    int32_t limit = 0;
    EXPECT_EQ(qelm_s7_get_max_read_vars(c.get(), &limit), QELM_S7_NOT_CONNECTED);
    qelm_s7_tag_list_free(&tags);
    qelm_s7_datablock_list_free(&blocks);
    EXPECT_EQ(sim.count("GetMultiVariables"), 1);

    // Its owner still releases it, and the record connects again.
    EXPECT_EQ(qelm_s7_disconnect(c.get()), QELM_S7_OK);
    expectIdle(c.get());
    expectReconnects(c.get(), sim);
}

// The data-block list of 500 blocks takes one listing and 25 reads of type
// information; the interrupt comes after the third read.
TEST(InterruptFromAnotherThread, StopsABrowseOfManyRequests) {
    const auto program = qelm_test::scaleProgram(500, 1000, 20);
    PlcSim sim(program->path());
    Client c(qelm_s7_client_new());
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    sim.setFaults(R"({"rules": [{"action": "delay", "when": "GetMultiVariables", "delay_ms": 100, "count": 0}]})");
    sim.resetCounters();
    qelm_s7_datablock_list blocks{};
    const qelm_s7_status status = interruptedCall(
        c.get(), [&] { return sim.count("GetMultiVariables") >= 3; },
        [&] { return qelm_s7_browse_datablocks(c.get(), &blocks); });
    EXPECT_EQ(status, QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(blocks.count, 0u);
    const int sent = sim.count("GetMultiVariables");
    EXPECT_LT(sent, 25);
    EXPECT_EQ(qelm_s7_browse_datablocks(c.get(), &blocks), QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(sim.count("GetMultiVariables"), sent);
    // Reusable by the next connect, without a disconnect first.
    expectReconnects(c.get(), sim);
}

// Wraps the allocator table in use; the first block released once it is
// armed is released only after a second thread has interrupted the record,
// so the interrupt lands inside whatever the library is doing then.
class InterruptOnRelease {
public:
    explicit InterruptOnRelease(qelm_s7_client* client) : client_(client) {
        inner_ = qelm_s7_alloc_swap_hooks(&hooks_);
    }
    ~InterruptOnRelease() { qelm_s7_alloc_swap_hooks(inner_); }
    InterruptOnRelease(const InterruptOnRelease&) = delete;
    InterruptOnRelease& operator=(const InterruptOnRelease&) = delete;

    void arm() { armed_.store(true); }
    bool fired() const { return fired_.load(); }

private:
    static InterruptOnRelease* self(void* user) { return static_cast<InterruptOnRelease*>(user); }
    static void* allocate(void* user, size_t size) {
        const qelm_s7_alloc_hooks* inner = self(user)->inner_;
        return inner->allocate(inner->user_data, size);
    }
    static void* reallocate(void* user, void* block, size_t size) {
        const qelm_s7_alloc_hooks* inner = self(user)->inner_;
        return inner->reallocate(inner->user_data, block, size);
    }
    static void release(void* user, void* block) {
        InterruptOnRelease* me = self(user);
        if (block != nullptr && me->armed_.exchange(false)) {
            std::thread([client = me->client_] { qelm_s7_interrupt(client); }).join();
            me->fired_.store(true);
        }
        me->inner_->release(me->inner_->user_data, block);
    }

    qelm_s7_client* const client_;
    const qelm_s7_alloc_hooks* inner_ = nullptr;
    const qelm_s7_alloc_hooks hooks_{allocate, reallocate, release, this};
    std::atomic<bool> armed_{false};
    std::atomic<bool> fired_{false};
};

// A connect begins by tearing down the record's previous connection; an
// interrupt that lands meanwhile stops it before it opens anything, even
// towards a PLC that would leave it waiting for its whole time-out.
TEST(InterruptFromAnotherThread, DuringTheTeardownOfThePreviousConnectionStopsTheConnect) {
    PlcSim sim(qelm_test::plcsimProgram("conformance.json"));
    PlcSim silent(PlcSim::Options(qelm_test::plcsimProgram("conformance.json"), R"({"silence": true})"));
    Client c(qelm_s7_client_new());
    ASSERT_EQ(qelm_s7_connect(c.get(), sim.host().c_str(), sim.port(), kTimeoutMs), QELM_S7_OK);
    qelm_s7_status status = QELM_S7_OK;
    {
        InterruptOnRelease hooks(c.get());
        hooks.arm();
        status = qelm_s7_connect(c.get(), silent.host().c_str(), silent.port(), kTimeoutMs);
        EXPECT_TRUE(hooks.fired()) << "the teardown released nothing";
    }
    EXPECT_EQ(status, QELM_S7_NOT_CONNECTED);
    EXPECT_EQ(silent.count("connections"), 0);
    expectIdle(c.get());
    expectReconnects(c.get(), sim);
}

// An interrupt that comes while the record is idle does not reach the next
// connect; a null record is harmless.
TEST(InterruptFromAnotherThread, BeforeAConnectIsForgottenByIt) {
    PlcSim sim(qelm_test::plcsimProgram("conformance.json"));
    Client c(qelm_s7_client_new());
    EXPECT_EQ(qelm_s7_interrupt(nullptr), QELM_S7_OK);
    EXPECT_EQ(qelm_s7_interrupt(c.get()), QELM_S7_OK);
    expectReconnects(c.get(), sim);
}

}  // namespace
