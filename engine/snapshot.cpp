// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/snapshot.h"

#include "engine/file_count.h"
#include "engine/incremental_copy.h"
#include "engine/native_copy.h"
#include "engine/ordered_copy.h"
#include "engine/run_events.h"
#include "engine/snapshot_folders.h"
#include "engine/snapshot_session.h"
#include "engine/space_check.h"
#include "engine/target_names.h"
#include "engine/thinning.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// More threads than this gain nothing more on a disk and only contend for its folders' locks.
constexpr unsigned max_threads = 8;

// The number of threads that a run without its own takes in place of the disks' answer; 0 for none.
std::atomic<unsigned> fixed_threads{0};

// The run: its snapshot session, the count, the ordered copy, and the session's end.
void perform(const BackupOptions& options, SnapshotSession& session, RunEvents& events, CopyOutcome& copied,
             RunReport& report)
{
    if (std::optional<Failure> failure = session.open(options.destination, events.stop_token())) {
        events.fail(std::move(*failure));
        return;
    }
    if (!session.made() || events.stop_requested())
        return;
    std::vector<native::FolderId> excluded = session.catalogue().folder_ids();
    excluded.push_back(session.snapshot().id);
    // The marker's name is taken in the snapshot folder, as a source's name would be.
    const std::vector<fs::path> names = target_names(options.sources, {fs::path(unfinished_marker)});
    IncrementalCopy incremental;
    incremental.begin(session.catalogue(), session.snapshot().name, options.sources, names, excluded);

    const LeftOut left_out(options.left_out);
    std::optional<SpaceEstimate> estimate;
    native::SpaceInfo space;
    if (options.check_space && native::folder_space(session.catalogue().folder(), space) == 0) {
        estimate.emplace();
        estimate->begin(session.catalogue(), session.snapshot().name, options.sources, space.block);
    }

    // The counting pass also finds a missing or unreadable source before anything is copied.
    const std::optional<std::uint64_t> count =
        count_files(options.sources, excluded, events, &left_out, estimate ? &*estimate : nullptr);
    if (!count)
        return;
    BackupEvent counted{};
    counted.kind = BackupEventKind::counted;
    counted.count = *count;
    if (!events.send(counted))
        return;
    if (estimate) {
        const RoomRequest room{options.destination, options.keep, estimate->bytes(), session.snapshot().name,
                               estimate->bases()};
        if (std::optional<Failure> failure = make_room(session.hold(), room, report, events.stop_token())) {
            events.fail(std::move(*failure));
            return;
        }
        if (events.stop_requested())
            return;
    }

    const CopyThreads threads = copy_threads(options);
    CopyPlan plan{options.sources, names, session.snapshot().path, excluded, threads.threads};
    plan.left_out = &left_out;
    plan.one_at_a_time_above = threads.large_files_one_at_a_time ? large_file_size : 0;
    const native::DestinationTraits& destination = session.catalogue().destination();
    // "Complete" must mean on the server's disk where a whole flush stops at its memory.
    plan.flush_each = !destination.flush_reaches_storage;
    plan.stable_identities = !destination.network;
    copied = copy_in_order(plan, incremental, events);
    if (events.ended() || events.stop_requested())
        return;
    if (std::optional<Failure> failure = session.finish(incremental)) {
        events.fail(std::move(*failure));
        return;
    }
    if (options.keep == KeepRule::thinned)
        thin_after_run(session.hold(), report);
    if (estimate && native::folder_space(session.catalogue().folder(), space) == 0)
        report.available = space.available;
    BackupEvent finished{};
    finished.kind = BackupEventKind::finished;
    finished.count = copied.copied;
    finished.changing = copied.changing;
    finished.unshared = incremental.refused;
    finished.unkept = unkept_by(destination);
    finished.unkept.extended_attributes |= copied.refused_extended_attributes;
    finished.unkept.nanosecond_times |= incremental.dropped_nanoseconds();
    finished.unkept.hard_links |= incremental.refused != 0;
    finished.path = &session.snapshot().path;
    events.finish(finished);
}

// The marker's words for a failure where the caller gave none: the path and the system's reason.
std::string plain_reason(const Failure& failure)
{
    if (failure.action == FailedAction::unexpected)
        return failure.detail;
    return native::path_text(failure.path) + ": " + native::error_text(failure.error);
}

// Leaves the snapshot folder as the run's end has it, and sends the failure if there was one.
void conclude(const BackupOptions& options, SnapshotSession& session, RunEvents& events,
              const CopyOutcome& copied)
{
    if (events.finished() || (!events.failure() && !events.stopped()))
        return;
    const std::optional<Failure>& failure = events.failure();
    if (failure && copied.copied == 0 && copied.made == 0) {
        // Nothing of the user's is in it: a failed run leaves no snapshot folder behind.
        session.abandon({}, true);
    } else if (failure) {
        session.abandon(
            options.describe_failure ? options.describe_failure(*failure) : plain_reason(*failure), false);
    } else {
        session.abandon(stopped_reason(), false);
    }
    events.send_failed();
}

} // namespace

RunReport run_backup(const BackupOptions& options, const BackupSink& sink, std::stop_token stop)
{
    RunEvents events(sink, std::move(stop));
    SnapshotSession session;
    CopyOutcome copied;
    RunReport report;
    report.on_removed = options.removed;
    try {
        perform(options, session, events, copied, report);
    } catch (const std::exception& exception) {
        events.fail(unexpected_failure(exception.what()));
    } catch (...) {
        events.fail(unexpected_failure());
    }
    try {
        conclude(options, session, events, copied);
    } catch (...) {
        // Only a failure to allocate gets here, with nobody left to tell.
    }
    return report;
}

CopyThreads choose_copy_threads(unsigned cores, const std::vector<native::DiskKind>& sources,
                                bool network_destination)
{
    // Small files gain from several reads queued at once on every disk, a spinning one too (its queue
    // sorts them by place); only the long reads of large files suffer from being interleaved there.
    CopyThreads choice;
    choice.threads = std::clamp(cores, 1u, max_threads);
    // Each file waits on round trips there, not on a processor: as many in flight as the pool takes.
    if (network_destination) {
        choice.threads = max_threads;
        choice.network = true;
    }
    choice.large_files_one_at_a_time =
        choice.threads > 1 &&
        std::find(sources.begin(), sources.end(), native::DiskKind::rotational) != sources.end();
    return choice;
}

CopyThreads copy_threads(const BackupOptions& options)
{
    unsigned given = options.threads;
    if (given == 0)
        given = fixed_threads.load();
    if (given != 0) {
        CopyThreads choice;
        choice.threads = std::min(given, max_threads);
        choice.given = true;
        return choice;
    }
    std::vector<native::DiskKind> kinds;
    kinds.reserve(options.sources.size());
    for (const fs::path& source : options.sources)
        kinds.push_back(native::disk_kind(source));
    return choose_copy_threads(std::thread::hardware_concurrency(), kinds,
                               native::destination_traits(options.destination).network);
}

std::optional<unsigned> parse_thread_count(std::string_view text)
{
    if (text.empty() || text.size() > 8 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    if (value < 1 || value > max_threads)
        return std::nullopt;
    return value;
}

void set_default_copy_threads(unsigned threads)
{
    fixed_threads = threads;
}
