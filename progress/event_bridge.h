#pragma once

#include "engine/snapshot.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

/// How long each side of an EventBridge waits for the other without sleeping. A sleeping thread takes
/// tens of microseconds to wake (more on a virtual machine), which for small files would cost more than
/// the copy itself; spinning a little on each side keeps a round trip at a few microseconds.
struct BridgeSpin
{
    /// The worker spins this long for its reply before it sleeps.
    std::chrono::microseconds worker{100};
    /// While events keep coming, the GUI thread waits this long for the next one before its event loop
    /// goes to sleep.
    std::chrono::microseconds gui{200};
};

/// Hands progress events from the worker thread to the thread the bridge lives in (the GUI thread), one
/// at a time and in order: the worker posts the event to that thread's event loop, where it is applied,
/// and waits until it has been. The event is never copied; it stays the worker's own while it waits.
class EventBridge : public QObject
{
    Q_OBJECT

public:
    /// What the GUI thread does with an event; false tells the run to stop.
    using Applier = std::function<bool(const BackupEvent&)>;

    /// Runs `apply` on the thread the bridge is made in, which must have an event loop.
    explicit EventBridge(Applier apply, QObject* parent = nullptr, BridgeSpin spin = {});

    /// Worker side: has `event` applied on the GUI thread and answers what the applier answered, or
    /// false as soon as `stop` is requested (the event is then withdrawn if it was not applied yet).
    bool hand_over(const BackupEvent& event, std::stop_token stop);

private:
    Q_INVOKABLE void apply_pending();
    void linger();
    bool wait_for_reply(std::uint64_t posted, std::uint64_t& reply, const std::stop_token& stop);

    Applier apply_;
    BridgeSpin spin_;
    std::chrono::steady_clock::time_point last_reply_;
    // The worker's hand-over, as (sequence << 3) | phase; the event stays valid while the phase is posted
    // or applying.
    std::atomic<std::uint64_t> state_{0};
    const BackupEvent* pending_ = nullptr;
    std::uint64_t sequence_ = 0;
    // The last event posted to the event loop, and the last one the GUI thread took up.
    std::atomic<std::uint64_t> queued_{0};
    std::uint64_t applied_ = 0;
    std::atomic<bool> sleeping_{false};
    std::mutex mutex_;
    std::condition_variable_any wake_;
};
