// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

/// Runs jobs on a few threads while the thread that owns the pool hands them in and takes them back in one
/// order: a ring of at most `capacity` jobs handed in and not yet taken back, so the work done ahead of
/// the owner stays bounded. Only the owner calls the pool's functions; the jobs' work runs on the pool's
/// threads, or on the owner's own when it waits for a job that no thread has started (always, with no
/// threads). Each job names its lane (for the copy, the folder it writes into): a thread takes the oldest
/// job of a lane no other thread is working in, and only when there is none the oldest of all, since
/// jobs of one lane contend for the same lock of the system's.
template <class Job> class OrderedPool
{
public:
    /// Does one job; `worker` is the number of the thread that runs it, 0 to threads - 1 for the pool's
    /// own and `threads` for the owner's.
    using Work = std::function<void(Job& job, unsigned worker)>;

    OrderedPool(unsigned threads, std::size_t capacity, Work work)
        : slots_(capacity < 1 ? 1 : capacity), work_(std::move(work)), owner_(threads)
    {
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this, i] { serve(i); });
    }
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;
    /// Starts no further job and waits for those under way.
    ~OrderedPool()
    {
        close();
        for (std::thread& thread : threads_)
            thread.join();
    }

    bool full() const { return handed_ - taken_ == slots_.size(); }
    bool empty() const { return handed_ == taken_; }

    /// The job to fill before hand_in(), in place of one taken back earlier; only while not full.
    Job& next() { return slots_[handed_ % slots_.size()].job; }
    /// Hands in the job filled through next(), to be worked in `lane`; a job of lane 0 has no work and is
    /// done at once.
    void hand_in(std::uintptr_t lane)
    {
        Slot& slot = slots_[handed_ % slots_.size()];
        slot.lane = lane;
        slot.done.store(lane == 0 ? 1 : 0, std::memory_order_relaxed);
        {
            const std::lock_guard lock(mutex_);
            slot.started = lane == 0;
            ++handed_;
            skip_started();
            if (lane == 0)
                return;
        }
        wake_.notify_one();
    }

    /// The oldest job handed in and not taken back; only while not empty.
    Job& oldest() { return slots_[taken_ % slots_.size()].job; }
    /// Whether the oldest job is done.
    bool oldest_done() const
    {
        return slots_[taken_ % slots_.size()].done.load(std::memory_order_acquire) != 0;
    }
    /// Waits until the oldest job is done, doing it on this thread when no thread has started it; false
    /// when it never will be, the pool being closed first.
    bool finish_oldest()
    {
        Slot& slot = slots_[taken_ % slots_.size()];
        if (slot.done.load(std::memory_order_acquire) != 0)
            return true;
        {
            std::unique_lock lock(mutex_);
            if (!slot.started) {
                if (closed_)
                    return false;
                start(taken_);
                lock.unlock();
                run(slot, owner_);
                return true;
            }
        }
        slot.done.wait(0, std::memory_order_acquire);
        return true;
    }
    /// Takes the oldest job back, which must be done; its slot is filled again later.
    void take_back() { ++taken_; }

    /// No job that has not started will start; those under way go on.
    void close()
    {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
    }

private:
    // A line of the cache each, so that threads finishing neighbouring jobs do not slow each other down.
    struct alignas(64) Slot
    {
        Job job{};
        std::atomic<int> done{0};
        // Under the mutex.
        std::uintptr_t lane = 0;
        bool started = false;
    };

    // Under the mutex: the job `index` is started; the first waiting job moves on past started ones.
    void start(std::size_t index)
    {
        Slot& slot = slots_[index % slots_.size()];
        slot.started = true;
        busy_lanes_.push_back(slot.lane);
        skip_started();
    }

    // Under the mutex. Every job before the first waiting one is started, so none of them is taken back
    // before it has been; the first waiting one itself is not started, so it is not taken back either.
    void skip_started()
    {
        while (waiting_ < handed_ && slots_[waiting_ % slots_.size()].started)
            ++waiting_;
    }

    // Under the mutex: the job for a thread of the pool, if any waits.
    std::optional<std::size_t> pick()
    {
        if (waiting_ == handed_)
            return std::nullopt;
        for (std::size_t i = waiting_; i < handed_; ++i) {
            const Slot& slot = slots_[i % slots_.size()];
            if (!slot.started &&
                std::find(busy_lanes_.begin(), busy_lanes_.end(), slot.lane) == busy_lanes_.end())
                return i;
        }
        return waiting_;
    }

    void run(Slot& slot, unsigned worker)
    {
        work_(slot.job, worker);
        {
            const std::lock_guard lock(mutex_);
            busy_lanes_.erase(std::find(busy_lanes_.begin(), busy_lanes_.end(), slot.lane));
        }
        slot.done.store(1, std::memory_order_release);
        slot.done.notify_one();
    }

    void serve(unsigned worker)
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            std::optional<std::size_t> job;
            wake_.wait(lock, [&] { return closed_ || (job = pick()).has_value(); });
            if (closed_)
                return;
            start(*job);
            Slot& slot = slots_[*job % slots_.size()];
            lock.unlock();
            run(slot, worker);
        }
    }

    std::vector<Slot> slots_;
    Work work_;
    unsigned owner_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Counts of jobs since the start: handed in changes under the mutex; taken back is the owner's alone.
    std::size_t handed_ = 0;
    std::size_t taken_ = 0;
    // The first job, from the oldest not taken back, that no thread has started.
    std::size_t waiting_ = 0;
    // The lanes of the jobs under way, once for each.
    std::vector<std::uintptr_t> busy_lanes_;
    bool closed_ = false;
};
