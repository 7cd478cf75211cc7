// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/snapshot_session.h"

#include "engine/clock.h"

std::optional<Failure> SnapshotSession::open(const std::filesystem::path& destination,
                                             const std::stop_token& stop)
{
    if (const int error = catalogue_.open(destination, true))
        return snapshot_failure(FailedAction::make_folder, destination / snapshot_name(local_now()), error);
    snapshot_ = make_snapshot_folder(catalogue_.folder(), destination, unfinished_text());
    if (!snapshot_.folder)
        return snapshot_.failure;
    marked_ = true;
    // Where the destination cannot be locked at all, the run goes on without the lock: a removal, which
    // must hold it alone, cannot have it there either.
    int error = 0;
    lock_ = catalogue_.lock(LockMode::shared, stop, error);
    if (stop.stop_requested())
        return std::nullopt;
    catalogue_.read();
    return std::nullopt;
}

std::optional<Failure> SnapshotSession::finish(IncrementalCopy& incremental)
{
    if (const int error = native::flush_to_disk(snapshot_.folder))
        return snapshot_failure(FailedAction::write, snapshot_.path, error);
    // With the files on the disk, the index makes the snapshot a base for the next run.
    incremental.finish(snapshot_.folder);
    if (const int error = native::remove_file(snapshot_.folder, unfinished_marker))
        return snapshot_failure(FailedAction::write, snapshot_.path / unfinished_marker, error);
    marked_ = false;
    return std::nullopt;
}

void SnapshotSession::abandon(std::string_view reason, bool discard)
{
    if (!snapshot_.folder)
        return;
    if (discard) {
        snapshot_.folder = {};
        native::remove_tree(catalogue_.folder(), snapshot_.name.c_str(), snapshot_.id);
    } else if (marked_) {
        native::write_small_file(snapshot_.folder, unfinished_marker, unfinished_text(reason, local_now()));
    }
}
