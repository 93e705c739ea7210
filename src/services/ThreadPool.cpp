#include "services/ThreadPool.h"

ThreadPool& ThreadPool::instance()
{
    static ThreadPool pool;
    return pool;
}

ThreadPool::~ThreadPool()
{
    shutdown();
}

void ThreadPool::init(int threadCount)
{
    if (threadCount <= 0)
        throw std::invalid_argument("threadCount must be greater than 0");
    if (!workers.empty())
        throw std::runtime_error("ThreadPool already initialized");
    {
        // Workers started on a stopped pool would never be joined: shutdown has already
        // run, and a std::thread destroyed while joinable ends the process.
        std::lock_guard lock(mutex);
        if (stopped)
            throw std::runtime_error("ThreadPool is stopped");
    }
    for (int i = 0; i < threadCount; ++i)
        workers.emplace_back(&ThreadPool::workerLoop, this);
}

void ThreadPool::workerLoop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        condition.wait(lock, [this] { return stopped || !queue.empty(); });
        if (queue.empty())
            return;
        Job& job = queue.front();
        const bool live = !job.hasLifetime || !job.lifetime.expired();
        std::unique_ptr<ITask> task = std::move(job.task);
        queue.pop_front();
        // Run or drop outside the lock: a task, or whatever it captured, may submit
        // further jobs while it runs or is destroyed.
        lock.unlock();
        if (live)
            task->run();
        task.reset();
        lock.lock();
    }
}

void ThreadPool::shutdown()
{
    {
        std::lock_guard lock(mutex);
        if (stopped)
            return;
        stopped = true;
    }
    condition.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}
