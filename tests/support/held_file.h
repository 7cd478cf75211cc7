// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/// One file whose openings or reads wait on the test, through fanotify's permission events (Linux, root
/// only), answered on a thread of its own: a copy that reaches the file is under way by construction,
/// however fast the machine is. Everything held is let through when it goes.
class HeldFile
{
public:
    /// What is held.
    enum class Hold
    {
        /// Every opening of the file, until release(): a copy that has reached it cannot end before.
        openings,
        /// No opening, but each read first makes the file a byte longer: a copy of it finds that it
        /// changed during each of its tries.
        changed_on_each_read,
    };

    /// Holds what `hold` says of the file at `path` from now on.
    explicit HeldFile(const QByteArray& path, Hold hold = Hold::openings);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    /// Empty, or why the file cannot be held here.
    QString problem() const { return problem_; }
    /// How many openings or reads have come so far.
    int events() const;
    /// Waits until `count` openings or reads have come (the first opening is held by then); false when a
    /// minute passed first.
    bool wait_for_events(int count = 1);
    /// Lets the held openings through, and every later one at once.
    void release();

private:
    void order(char what);
    void answer();

    Hold hold_;
    int group_ = -1;
    int writer_ = -1;
    int orders_[2] = {-1, -1};
    QString problem_;
    std::thread answerer_;
    mutable std::mutex mutex_;
    std::condition_variable counted_;
    int events_ = 0;
};
