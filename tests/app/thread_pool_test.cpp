/*
 * Tests the thread pool's job queue and the lifetime tokens that guard its jobs: run order,
 * skipping of jobs whose token is empty or expired, refusal of bad init calls and of use after
 * shutdown, submits made from inside jobs, and many threads at once. Jobs record their ids in a
 * RunLog and hold copies of a shared probe, whose use count shows whether the pool has deleted
 * every task. Gate pins the pool's worker inside one job, so jobs submitted after it stay queued
 * while the test kills their anchors. The checks rely on shutdown, or the pool's destructor,
 * returning only after the queued work is done.
 */
#include "services/LifetimeToken.h"
#include "services/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Which jobs ran, in the order they ran.
class RunLog {
public:
    // Takes the lock because jobs call add on worker threads while the test thread may call take.
    void add(int id)
    {
        std::lock_guard lock(mutex);
        ids.push_back(id);
    }
    // Returns a copy made under the lock and leaves the log as it was, so the order test can take
    // twice and compare both results.
    std::vector<int> take()
    {
        std::lock_guard lock(mutex);
        return ids;
    }

private:
    std::mutex mutex;
    std::vector<int> ids;
};

// Every job captures a copy of this pointer; once the pool has deleted every task,
// run or not, only the test's own copy is left.
using CaptureProbe = std::shared_ptr<int>;

// Fails the test if f returns normally; an exception of another type is not caught here and ends
// the test with its own failure.
template <typename Exception, typename F>
void expectThrowsWithMessage(F&& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "expected an exception: " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// Holds the single worker inside a job until released, so the queue behind it stays put.
class Gate {
public:
    // The job signals entry and then blocks on released. Waiting for entered makes this call
    // return only once the worker has taken the job, so on a one-worker pool every later job stays
    // queued until release().
    void submitTo(ThreadPool& pool)
    {
        pool.submit([this] {
            entered.set_value();
            released.get_future().wait();
        });
        entered.get_future().wait();
    }
    // Must come before shutdown or destruction of the pool, since the worker stays blocked in the
    // gate's job until then.
    void release() { released.set_value(); }

private:
    std::promise<void> entered;
    std::promise<void> released;
};

// None submits without a token, Empty with a default-built token, Live with the token of an anchor
// kept alive, Expired with the token of an anchor destroyed right after the submit.
enum class Token { None, Live, Expired, Empty };

struct OrderCase {
    const char* description;
    std::vector<Token> jobs;
    // Indexes into jobs of the jobs expected to run, in the order they are expected to run.
    std::vector<int> expectedRuns;
};

// Makes gtest print a failing case by its description.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.description;
}

class ThreadPoolOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(ThreadPoolOrder, RunsLiveJobsInSubmissionOrderAndDeletesEveryTask)
{
    const OrderCase& c = GetParam();
    RunLog log;
    // The probe starts at use count 1; each queued job's copy adds one until the pool deletes that
    // task.
    CaptureProbe probe = std::make_shared<int>();
    // Kept outside the pool's scope so Live anchors outlive the run of their jobs.
    std::vector<std::unique_ptr<LifetimeAnchor>> anchors;
    {
        ThreadPool pool;
        // Submitted before init: the jobs wait until the worker starts.
        for (int id = 0; id < static_cast<int>(c.jobs.size()); ++id) {
            // Captures the probe by value, which is what ties the probe's count to the life of
            // each queued task.
            auto job = [&log, probe, id] { log.add(id); };
            switch (c.jobs[id]) {
            case Token::None:
                pool.submit(job);
                break;
            case Token::Empty:
                pool.submit(LifetimeToken{}, job);
                break;
            case Token::Live:
            case Token::Expired:
                anchors.push_back(std::make_unique<LifetimeAnchor>());
                pool.submit(anchors.back()->token(), job);
                // The anchor dies after the submit and before init, so the token is still live
                // when queued but already expired when the worker takes the job.
                if (c.jobs[id] == Token::Expired)
                    anchors.back().reset();
                break;
            }
        }
        // A single worker runs the jobs one after another, so the log order is the order the queue
        // is worked off.
        pool.init(1);
        // Returns only once the queue has been worked off and the worker joined.
        pool.shutdown();
        EXPECT_EQ(log.take(), c.expectedRuns);
        // A count of 1 means every task was deleted, those skipped for their token as well as
        // those that ran.
        EXPECT_EQ(probe.use_count(), 1);
        // A second shutdown must return quietly; the check after the destructor shows that no job
        // ran late.
        pool.shutdown();
    }
    EXPECT_EQ(log.take(), c.expectedRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadPoolOrder,
    testing::Values(
        OrderCase{"three plain jobs", {Token::None, Token::None, Token::None}, {0, 1, 2}},
        OrderCase{"live tokens", {Token::Live, Token::None, Token::Live}, {0, 1, 2}},
        OrderCase{"expired token is skipped", {Token::None, Token::Expired, Token::None}, {0, 2}},
        OrderCase{"empty token never runs", {Token::Empty, Token::None}, {1}},
        OrderCase{"only dead jobs", {Token::Expired, Token::Empty}, {}},
        OrderCase{"mixed", {Token::Expired, Token::Expired, Token::Live, Token::Empty, Token::None}, {2, 4}}),
    [](const testing::TestParamInfo<OrderCase>& info) {
        // Turns a description into a valid test name: "expired token is skipped" becomes
        // "expired_token_is_skipped".
        std::string name = info.param.description;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ThreadPool, InitRefusesCountsBelowOneAndStartsNothing)
{
    // Zero and negative counts must all be refused with the same message.
    for (int count : {0, -1, -100}) {
        RunLog log;
        CaptureProbe probe = std::make_shared<int>();
        {
            ThreadPool pool;
            pool.submit([&log, probe] { log.add(1); });
            expectThrowsWithMessage<std::invalid_argument>([&] { pool.init(count); },
                                                           "threadCount must be greater than 0");
        }
        // No worker ever took the job: the destructor deleted it unrun.
        EXPECT_TRUE(log.take().empty()) << count;
        // The probe being back at 1 shows the destructor deleted the job it never ran.
        EXPECT_EQ(probe.use_count(), 1) << count;
    }
}

TEST(ThreadPool, InitTwiceOrAfterShutdownIsRefused)
{
    ThreadPool pool;
    pool.init(1);
    // After init and shutdown, init reports "already initialized"; only a pool stopped before any
    // init reports "is stopped".
    expectThrowsWithMessage<std::runtime_error>([&] { pool.init(1); }, "ThreadPool already initialized");
    pool.shutdown();
    expectThrowsWithMessage<std::runtime_error>([&] { pool.init(2); }, "ThreadPool already initialized");

    // Workers started on a pool that was stopped before any init would never be joined.
    ThreadPool stoppedFirst;
    stoppedFirst.shutdown();
    expectThrowsWithMessage<std::runtime_error>([&] { stoppedFirst.init(1); }, "ThreadPool is stopped");
}

TEST(ThreadPool, SubmitAfterShutdownThrowsAndLeavesTheCallableUntouched)
{
    ThreadPool pool;
    pool.init(1);
    pool.shutdown();

    // Move-only, so a move into the pool would leave value null and the check below would catch
    // it.
    struct MoveOnlyJob {
        std::unique_ptr<int> value;
        void operator()() const {}
    };
    MoveOnlyJob job{std::make_unique<int>(7)};
    LifetimeAnchor anchor;
    // std::move only casts here; the check below shows both submit forms threw before taking the
    // callable.
    expectThrowsWithMessage<std::runtime_error>([&] { pool.submit(std::move(job)); }, "ThreadPool is stopped");
    expectThrowsWithMessage<std::runtime_error>([&] { pool.submit(anchor.token(), std::move(job)); },
                                                "ThreadPool is stopped");
    // Nothing was moved out of the callable.
    ASSERT_NE(job.value, nullptr);
    EXPECT_EQ(*job.value, 7);
}

TEST(ThreadPool, TokenIsTestedWhenTheWorkerTakesTheJob)
{
    RunLog log;
    ThreadPool pool;
    pool.init(1);
    // The gate holds the only worker, so the two jobs below are still queued when the anchor dies.
    Gate gate;
    gate.submitTo(pool);

    auto anchor = std::make_unique<LifetimeAnchor>();
    pool.submit(anchor->token(), [&log] { log.add(1); });
    pool.submit([&log] { log.add(2); });
    anchor.reset(); // the widget dies while its job is still queued

    gate.release();
    pool.shutdown();
    // Job 1 was skipped because its token was tested when the worker took it, after the anchor was
    // gone.
    EXPECT_EQ(log.take(), std::vector<int>{2});
}

TEST(ThreadPool, JobsMaySubmitWhileRunningAndWhileBeingDropped)
{
    RunLog log;
    ThreadPool pool;
    pool.init(1);
    Gate gate;
    gate.submitTo(pool);

    // Destroying this capture submits a job: the pool must not hold its lock then.
    struct SubmitOnDestroy {
        ThreadPool* pool;
        RunLog* log;
        std::promise<void>* done;
        SubmitOnDestroy(ThreadPool* p, RunLog* l, std::promise<void>* d) : pool(p), log(l), done(d) {}
        SubmitOnDestroy(SubmitOnDestroy&& other) noexcept : pool(other.pool), log(other.log), done(other.done)
        {
            other.pool = nullptr;
        }
        ~SubmitOnDestroy()
        {
            if (pool != nullptr)
                pool->submit([l = log, d = done] {
                    l->add(3);
                    d->set_value();
                });
        }
    };
    std::promise<void> resubmittedRan;
    auto anchor = std::make_unique<LifetimeAnchor>();
    // The token expires on the next line, so the worker drops this job unrun; dropping it destroys
    // the capture, which submits job 3. The -1 must never appear.
    pool.submit(anchor->token(),
                [capture = SubmitOnDestroy(&pool, &log, &resubmittedRan)] { capture.log->add(-1); });
    anchor.reset();

    std::promise<void> innerRan;
    // Submits from inside a running job on the worker thread; with one worker the inner job runs
    // only after this one returns.
    pool.submit([&] {
        log.add(1);
        pool.submit([&] {
            log.add(2);
            innerRan.set_value();
        });
    });

    gate.release();
    // Both jobs submitted from the worker are awaited, so they have run before shutdown is called.
    resubmittedRan.get_future().wait();
    innerRan.get_future().wait();
    pool.shutdown();

    std::vector<int> runs = log.take();
    // Sorted so the check counts which jobs ran without fixing the order in which the two late
    // submissions were queued.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<int>{1, 2, 3}));
}

TEST(ThreadPool, ManySubmittersAndWorkersRunEveryLiveJobOnce)
{
    // Four threads of 500 rounds submit 2000 jobs of each kind.
    constexpr int submitters = 4;
    constexpr int jobsEach = 500;
    std::atomic<int> runs{0};
    std::atomic<int> deadRuns{0};
    std::atomic<int> racingRuns{0};
    {
        ThreadPool pool;
        pool.init(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < submitters; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < jobsEach; ++i) {
                    pool.submit([&runs] { runs.fetch_add(1, std::memory_order_relaxed); });
                    // The anchor is a temporary that dies at the end of this statement, so the
                    // token is expired before submit.
                    LifetimeToken dead = LifetimeAnchor().token();
                    pool.submit(std::move(dead), [&deadRuns] { deadRuns.fetch_add(1, std::memory_order_relaxed); });
                    // Whether this one runs depends on the race with the worker; it must run at most once.
                    auto racing = std::make_unique<LifetimeAnchor>();
                    pool.submit(racing->token(), [&racingRuns] { racingRuns.fetch_add(1, std::memory_order_relaxed); });
                    // Reset right after the submit, so the worker may take this job either before
                    // or after the anchor is gone.
                    racing.reset();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // The destructor stops the pool and drains the queue.
    }
    EXPECT_EQ(runs.load(), submitters * jobsEach);
    EXPECT_EQ(deadRuns.load(), 0);
    // Only an upper bound holds: each racing job may run once or not at all.
    EXPECT_LE(racingRuns.load(), submitters * jobsEach);
}

TEST(ThreadPool, InstanceIsOneProcessWidePool)
{
    ThreadPool* fromOtherThread = nullptr;
    // Taken on another thread and compared with this thread's result, so the instance is shared
    // across threads.
    std::thread([&] { fromOtherThread = &ThreadPool::instance(); }).join();
    EXPECT_EQ(&ThreadPool::instance(), fromOtherThread);
}

TEST(LifetimeAnchor, TokensExpireWithTheAnchor)
{
    auto anchor = std::make_unique<LifetimeAnchor>();
    // Two tokens from one anchor; both must expire when it is destroyed.
    const LifetimeToken first = anchor->token();
    const LifetimeToken second = anchor->token();
    EXPECT_FALSE(first.expired());
    anchor.reset();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
}

} // namespace
