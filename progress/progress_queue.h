// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/snapshot.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/// A run's events as the window keeps them until it shows them, in the order they were sent, in storage
/// of its own: an event's views point into the run's storage and are valid only during its call. A file's
/// copying and copied events are one entry, and the names are kept back to back in one buffer.
class ProgressBatch
{
public:
    /// One event, or a file's copying event with the copied event that came right after it.
    struct Entry
    {
        /// counted, copied and finished: the event's number; copying: the number of the file's copied
        /// event where it is part of this entry, else 0 (a copied event's number is never 0).
        std::uint64_t count = 0;
        /// copying: the length of the file's name, which follows the previous names in names().
        std::uint32_t name_size = 0;
        BackupEventKind kind = BackupEventKind::counted;
    };

    /// Keeps what the window shows of `event`, after the entries kept before it.
    void keep(const BackupEvent& event);
    /// Forgets every entry, keeping the storage for the next ones.
    void clear();

    /// The entries, in the order of their events.
    const std::vector<Entry>& entries() const { return entries_; }
    /// The names of the copying entries, back to back, as their bytes stand on disk.
    std::string_view names() const { return names_; }
    /// finished: how many files kept changing through every copy of theirs.
    std::uint64_t changing() const { return changing_; }
    /// finished: what the snapshot keeps less of than its sources hold, as the user reads it (empty:
    /// nothing).
    const QString& unkept() const { return unkept_; }
    /// finished: the snapshot folder; failed: the failure's text.
    const QString& outcome() const { return outcome_; }

private:
    std::vector<Entry> entries_;
    std::string names_;
    std::uint64_t changing_ = 0;
    QString unkept_;
    QString outcome_;
};

/// Carries a run's events from the copy thread to the window without ever making the copy wait for the
/// window: the copy thread adds each event to the batch being filled, and the window, on its own timer,
/// takes the whole batch and leaves an empty one in its place.
class ProgressQueue
{
public:
    /// Copy thread: keeps a copy of `event` for the window. False once the queue is closed: the event is
    /// not kept, and the run stops.
    bool publish(const BackupEvent& event);
    /// Window: moves every event published since the last call into `batch` (emptied first), in order.
    void take(ProgressBatch& batch);
    /// Window: `wake` is called on the copy thread as soon as the run's end (finished or failed) is
    /// published, so that the window need not wait for its timer to show it; it holds the queue's lock
    /// then, so it only posts. Never called once the queue is closed.
    void on_end(std::function<void()> wake);
    /// Either side, any number of times: withdraws what was not taken yet, and refuses every event from
    /// now on.
    void close();

private:
    std::mutex mutex_;
    ProgressBatch pending_;
    std::function<void()> wake_;
    bool closed_ = false;
};
