#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

/// Runs jobs on a few threads while the thread that owns the pool hands them in and takes them back in one
/// order: a ring of at most `capacity` jobs handed in and not yet taken back, so the work done ahead of
/// the owner stays bounded. Only the owner calls the pool's functions; the jobs' work runs on the pool's
/// threads, or on the owner's own when it waits for a job that no thread has started (always, with no
/// threads).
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
    /// Hands in the job filled through next().
    void hand_in()
    {
        slots_[handed_ % slots_.size()].done.store(0, std::memory_order_relaxed);
        {
            const std::lock_guard lock(mutex_);
            ++handed_;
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
            if (started_ == taken_) {
                if (closed_)
                    return false;
                ++started_;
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
    };

    void run(Slot& slot, unsigned worker)
    {
        work_(slot.job, worker);
        slot.done.store(1, std::memory_order_release);
        slot.done.notify_one();
    }

    void serve(unsigned worker)
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closed_ || started_ < handed_; });
            if (closed_)
                return;
            Slot& slot = slots_[started_ % slots_.size()];
            ++started_;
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
    // Counts of jobs since the start: handed in and started change under the mutex; taken back, only the
    // owner's, does not need it.
    std::size_t handed_ = 0;
    std::size_t started_ = 0;
    std::size_t taken_ = 0;
    bool closed_ = false;
};
