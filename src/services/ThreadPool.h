#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// Runs the application's blocking work (PLC connect, tree load, watch-list
// reads, update check) off the main thread. Jobs run in submission order;
// a job bound to a lifetime token is dropped unrun when the token has expired
// by the time the job comes up. Jobs hand results back to the main thread
// themselves. Nothing here catches an exception that escapes a job.
class ThreadPool {
public:
    struct ITask {
        virtual ~ITask() = default;
        virtual void run() = 0;
    };

    template <typename F>
    struct PackagedTask final : ITask {
        explicit PackagedTask(F&& f) : callable(std::move(f)) {}
        void run() override { callable(); }
        F callable;
    };

    static ThreadPool& instance();

    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Stops and joins when shutdown has not run; jobs left without a worker are deleted unrun.
    ~ThreadPool();

    // Starts threadCount workers. Throws std::invalid_argument for a count below 1,
    // std::runtime_error when workers were already started or the pool is stopped,
    // std::system_error when a thread cannot be created (workers started before it stay).
    void init(int threadCount);

    // Queues the callable; throws std::runtime_error "ThreadPool is stopped" after a stop,
    // leaving the callable untouched.
    template <typename F>
    void submit(F&& callable)
    {
        enqueue({}, false, std::forward<F>(callable));
    }

    // As above, but the job is dropped unrun if the token has expired when the worker
    // takes it. An empty token counts as expired.
    template <typename F>
    void submit(std::weak_ptr<void> lifetime, F&& callable)
    {
        enqueue(std::move(lifetime), true, std::forward<F>(callable));
    }

    // Refuses new jobs, lets the workers run the live jobs still queued, then joins them.
    // A second call returns at once.
    void shutdown();

private:
    struct Job {
        std::weak_ptr<void> lifetime;
        std::unique_ptr<ITask> task;
        bool hasLifetime;
    };

    template <typename F>
    void enqueue(std::weak_ptr<void> lifetime, bool hasLifetime, F&& callable)
    {
        {
            std::lock_guard lock(mutex);
            if (stopped)
                throw std::runtime_error("ThreadPool is stopped");
            using Task = PackagedTask<std::decay_t<F>>;
            queue.push_back(Job{std::move(lifetime), std::make_unique<Task>(std::decay_t<F>(std::forward<F>(callable))),
                                hasLifetime});
        }
        condition.notify_one();
    }

    void workerLoop();

    std::deque<Job> queue;
    std::vector<std::thread> workers;
    std::mutex mutex;
    bool stopped = false;
    std::condition_variable condition;
};
