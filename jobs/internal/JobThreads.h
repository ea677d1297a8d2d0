// The job's threads and the queues between them. One rule holds for all:
//
// - A thread body catches everything and hands the failure to the job
//   (Job::Fail), which halts the job.
// - Every wait -- for room in a queue, for an item, for a result -- also
//   ends when the job halts, so a failure or a stop request anywhere ends
//   every stage within the time one task takes.
// - A thread that cannot be started fails the job; nothing waits for it.
// - A thread clears its stack (ClearStack, cipher/Secret.h) when its body
//   ends, and a worker after each task: the cipher leaves keys there.
// - Items move through the queues by value: whoever last took an item out
//   of a queue owns it. Besides the queues, threads share only what is
//   read-only while they run (the keys, the mask tables, the job's options
//   and the outcome's names) and the parts of the Job made for it: Fail
//   and Halted, the fault points and the file faults (FileFaults), each
//   under a lock or atomic. The generator, the buffer pool and progress
//   are the job's thread's alone. A stage may lend one thread something of
//   its own (the file being written, a count) for as long as that thread
//   runs, and touches it again only once the thread is done; the stage
//   says so where it does.
#pragma once

#include "jobs/internal/Job.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace coffrix {

// Runs `body` on a thread of its own, under the rule above. `site` names
// it for the tests' allocation faults. The destructor joins.
class JobThread {
public:
    JobThread(Job& job, FaultSite site, std::function<void()> body);
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    void Join();

private:
    std::thread thread_;
};

// A queue of at most `capacity` items between two threads.
template <class T>
class BoundedQueue {
public:
    BoundedQueue(Job& job, std::size_t capacity) : job_(job), capacity_(capacity) {}

    // Waits for room; false (and the item dropped) once the job has halted.
    bool Push(T item)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, job_.HaltToken(), [&] { return items_.size() < capacity_; }))
            return false;
        PushLocked(item);
        return true;
    }

    // Waits for the next item; nothing once the queue is closed and
    // drained, or the job has halted.
    std::optional<T> Pop()
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, job_.HaltToken(), [&] { return !items_.empty() || closed_; }))
            return std::nullopt;
        return PopLocked();
    }

    // Queues the item if there is room now; never waits. False (the item
    // kept) when the queue is full.
    bool TryPush(T& item)
    {
        std::lock_guard lock(mutex_);
        if (items_.size() >= capacity_)
            return false;
        PushLocked(item);
        return true;
    }

    // The next item if one is queued now; never waits.
    std::optional<T> TryPop()
    {
        std::lock_guard lock(mutex_);
        return PopLocked();
    }

    // No more items will come.
    void Close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

private:
    // With the mutex held.
    void PushLocked(T& item)
    {
        items_.push_back(std::move(item));
        changed_.notify_all();
    }

    // With the mutex held: the front item, or nothing if there is none.
    std::optional<T> PopLocked()
    {
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return item;
    }

    Job& job_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<T> items_;
    bool closed_ = false;
};

// Runs tasks on job.threads worker threads of its own (one per core unless
// the job's options say otherwise) and hands their results back in the
// order they were submitted, with at most job.depth in flight: memory is
// bounded by depth x (task input + task output). A task
// owns what it was given and returns its result by value. Submit and
// TakeOldest belong to the thread that made the OrderedWork. `site` names
// the workers for the tests' faults.
template <class T>
class OrderedWork {
public:
    explicit OrderedWork(Job& job, FaultSite site = FaultSite::Worker) : job_(job), site_(site)
    {
        for (int i = 0; i < job.threads && !job.Halted(); ++i)
            workers_.push_back(std::make_unique<JobThread>(job, site, [this] { Work(); }));
    }

    ~OrderedWork()
    {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        workers_.clear();  // joins; a task under way finishes first
    }

    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    bool Full()
    {
        std::lock_guard lock(mutex_);
        return slots_.size() >= job_.depth;
    }

    bool Empty()
    {
        std::lock_guard lock(mutex_);
        return slots_.empty();
    }

    // `task` may own what cannot be copied.
    template <class Task>
    void Submit(Task&& task)
    {
        auto slot = std::make_unique<Slot>();
        slot->task = std::packaged_task<T()>(std::forward<Task>(task));
        std::lock_guard lock(mutex_);
        slots_.push_back(std::move(slot));
        changed_.notify_all();
    }

    // Whether the oldest task's result is there to take without waiting.
    bool OldestDone()
    {
        std::lock_guard lock(mutex_);
        return !slots_.empty() && slots_.front()->result.has_value();
    }

    // Waits for the oldest task's result; nothing once the job has halted.
    std::optional<T> TakeOldest()
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, job_.HaltToken(), [&] { return slots_.front()->result.has_value(); }))
            return std::nullopt;
        T result = std::move(*slots_.front()->result);
        slots_.pop_front();
        --started_;
        return result;
    }

private:
    struct Slot {
        std::packaged_task<T()> task;
        std::optional<T> result;
    };

    void Work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!changed_.wait(lock, job_.HaltToken(), [&] { return closing_ || started_ < slots_.size(); })
                || closing_)
                return;
            Slot* slot = slots_[started_++].get();
            std::packaged_task<T()> task = std::move(slot->task);
            lock.unlock();
            job_.FaultPoint(site_);
            task();
            T result = task.get_future().get();  // rethrows what the task threw
            // What the task left below this frame -- the cipher's state with
            // its key, bytes of the file -- goes before the worker waits.
            ClearStack();
            lock.lock();
            slot->result.emplace(std::move(result));
            changed_.notify_all();
        }
    }

    Job& job_;
    const FaultSite site_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::unique_ptr<Slot>> slots_;  // in submission order
    std::size_t started_ = 0;                  // slots from the front that a worker has taken
    bool closing_ = false;
    std::vector<std::unique_ptr<JobThread>> workers_;
};

// A moment one thread waits for and another announces.
class Signal {
public:
    void Set();
    // Waits up to `timeout` for the signal; false when it has not come
    // (or the job halted meanwhile).
    bool WaitFor(Job& job, std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool set_ = false;
};

}  // namespace coffrix
