// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress/progress_queue.h"

#include "base/outcome_text.h"
#include "base/path_text.h"

#include <limits>
#include <utility>

void ProgressBatch::keep(const BackupEvent& event)
{
    switch (event.kind) {
    case BackupEventKind::counted:
        entries_.push_back({.count = event.count, .kind = event.kind});
        break;
    case BackupEventKind::copying: {
        // File systems keep names to a few hundred bytes; the cut only keeps the length's type honest.
        const std::string_view name = event.name.substr(0, std::numeric_limits<std::uint32_t>::max());
        names_.append(name);
        entries_.push_back({.name_size = static_cast<std::uint32_t>(name.size()), .kind = event.kind});
        break;
    }
    case BackupEventKind::copied:
        if (!entries_.empty() && entries_.back().kind == BackupEventKind::copying &&
            entries_.back().count == 0 && event.count != 0) {
            entries_.back().count = event.count;
        } else {
            entries_.push_back({.count = event.count, .kind = event.kind});
        }
        break;
    case BackupEventKind::finished:
        changing_ = event.changing;
        unkept_ = unkept_text(event.unkept);
        outcome_ = event.path ? display_path(*event.path) : QString();
        entries_.push_back({.count = event.count, .kind = event.kind});
        break;
    case BackupEventKind::failed:
        outcome_ = failure_text(*event.failure);
        entries_.push_back({.kind = event.kind});
        break;
    }
}

void ProgressBatch::clear()
{
    entries_.clear();
    names_.clear();
    changing_ = 0;
    unkept_.clear();
    outcome_.clear();
}

bool ProgressQueue::publish(const BackupEvent& event)
{
    const std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    pending_.keep(event);
    if ((event.kind == BackupEventKind::finished || event.kind == BackupEventKind::failed) && wake_)
        wake_();
    return true;
}

void ProgressQueue::take(ProgressBatch& batch)
{
    batch.clear();
    const std::lock_guard lock(mutex_);
    // The two batches change places: each keeps its storage, so neither side allocates once both have
    // grown to the size of a turn of the window's timer.
    std::swap(batch, pending_);
}

void ProgressQueue::on_end(std::function<void()> wake)
{
    const std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void ProgressQueue::close()
{
    const std::lock_guard lock(mutex_);
    closed_ = true;
    wake_ = nullptr;
    pending_.clear();
}
