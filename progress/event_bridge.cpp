#include "progress/event_bridge.h"

#include <QAbstractEventDispatcher>

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace {

enum Phase : std::uint64_t
{
    posted = 1,
    applying = 2,
    done_go = 3,
    done_stop = 4,
    withdrawn = 5
};

constexpr std::uint64_t phase_of(std::uint64_t state)
{
    return state & 7;
}

constexpr std::uint64_t state_of(std::uint64_t sequence, Phase phase)
{
    return sequence << 3 | phase;
}

constexpr bool is_done(std::uint64_t state)
{
    return phase_of(state) == done_go || phase_of(state) == done_stop;
}

void relax()
{
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// Events closer together than this count as a stream worth waiting for on the GUI side; after a longer
// pause (a large file) the GUI thread sleeps at once.
constexpr auto stream_gap = std::chrono::milliseconds(1);

} // namespace

EventBridge::EventBridge(Applier apply, QObject* parent, BridgeSpin spin)
    : QObject(parent), apply_(std::move(apply)), spin_(spin)
{
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()); dispatcher && spin_.gui.count() > 0)
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &EventBridge::linger);
}

bool EventBridge::hand_over(const BackupEvent& event, std::stop_token stop)
{
    if (stop.stop_requested())
        return false;
    const std::uint64_t sequence = ++sequence_;
    pending_ = &event;
    state_.store(state_of(sequence, posted), std::memory_order_seq_cst);
    QMetaObject::invokeMethod(this, "apply_pending", Qt::QueuedConnection);
    queued_.store(sequence, std::memory_order_release);

    std::uint64_t reply = state_.load(std::memory_order_acquire);
    if (wait_for_reply(sequence, reply, stop))
        return phase_of(reply) == done_go;

    // Stopped while waiting: take the event back unless the GUI thread is applying it right now, in
    // which case it must be allowed to finish before the event goes out of scope.
    std::uint64_t expected = state_of(sequence, posted);
    if (state_.compare_exchange_strong(expected, state_of(sequence, withdrawn)))
        return false;
    while (!is_done(state_.load(std::memory_order_acquire)))
        std::this_thread::yield();
    return false;
}

bool EventBridge::wait_for_reply(std::uint64_t sequence, std::uint64_t& reply, const std::stop_token& stop)
{
    const auto replied = [&] {
        reply = state_.load(std::memory_order_seq_cst);
        return reply >> 3 == sequence && is_done(reply);
    };
    if (spin_.worker.count() > 0) {
        const auto spin_end = std::chrono::steady_clock::now() + spin_.worker;
        for (unsigned round = 1;; ++round) {
            if (replied())
                return true;
            if (stop.stop_requested())
                return false;
            if (round % 64 == 0 && std::chrono::steady_clock::now() >= spin_end)
                break;
            relax();
        }
    }
    std::unique_lock lock(mutex_);
    sleeping_.store(true, std::memory_order_seq_cst);
    const bool answered = wake_.wait(lock, stop, replied);
    sleeping_.store(false, std::memory_order_relaxed);
    return answered;
}

void EventBridge::apply_pending()
{
    std::uint64_t state = state_.load(std::memory_order_acquire);
    if (phase_of(state) != posted ||
        !state_.compare_exchange_strong(state, (state & ~std::uint64_t(7)) | applying))
        return;
    applied_ = state >> 3;
    const bool go = apply_(*pending_);
    state_.store((state & ~std::uint64_t(7)) | (go ? done_go : done_stop), std::memory_order_seq_cst);
    last_reply_ = std::chrono::steady_clock::now();
    // The worker only sleeps after it has spun in vain; most replies need no wake-up call.
    if (sleeping_.load(std::memory_order_seq_cst)) {
        // Once the lock has been held the worker is inside its wait, and cannot miss the call; the call
        // itself comes after the lock, so that the worker does not wake only to wait for it.
        mutex_.lock();
        mutex_.unlock();
        wake_.notify_one();
    }
}

void EventBridge::linger()
{
    // The event loop is about to sleep. If the worker is sending a stream of events, its next one is
    // most likely microseconds away: wait for it here rather than be woken for it.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_reply_ > stream_gap)
        return;
    const auto end = now + spin_.gui;
    for (unsigned round = 1;; ++round) {
        // Only once the event is in the event loop's queue: returning earlier would let the loop go to
        // sleep just before it arrives.
        if (queued_.load(std::memory_order_acquire) != applied_)
            return;
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= end)
            return;
        relax();
    }
}
