// Runs tasks on a thread pool and hands their results back in the order
// they were submitted, with a bounded number in flight: the pipeline's
// memory is bounded by depth x (task input + task output).
#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cstddef>
#include <deque>
#include <utility>

namespace coffrix {

template <class T>
class OrderedWork {
public:
    OrderedWork(QThreadPool& pool, std::size_t depth) : pool_(pool), depth_(depth) {}

    // Tasks may hold pointers into the caller's state: none may outlive it.
    ~OrderedWork()
    {
        for (auto& future : inFlight_) {
            try {
                future.waitForFinished();
            } catch (...) {
                // Its result is being thrown away with it.
            }
        }
    }

    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    bool Full() const { return inFlight_.size() >= depth_; }
    bool Empty() const { return inFlight_.empty(); }

    template <class Task>
    void Submit(Task&& task)
    {
        inFlight_.push_back(QtConcurrent::run(&pool_, std::forward<Task>(task)));
    }

    // Waits for the oldest task and returns its result (or rethrows).
    T TakeOldest()
    {
        QFuture<T> future = std::move(inFlight_.front());
        inFlight_.pop_front();
        return future.takeResult();
    }

private:
    QThreadPool& pool_;
    std::size_t depth_;
    std::deque<QFuture<T>> inFlight_;
};

}  // namespace coffrix
