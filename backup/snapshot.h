#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

/// What a run reports, in this order: counted once, then copying and copied for each file, then
/// exactly one of finished or failed (nothing more once the run was stopped).
enum class BackupEventKind { counted, copying, copied, finished, failed };

/// One progress event. The views and the path point into the run's own storage and are valid only
/// during the call that receives the event; a receiver that keeps them copies them.
struct BackupEvent
{
    BackupEventKind kind;
    /// counted: the number of files found; copied and finished: the number of files copied so far.
    std::uint64_t count = 0;
    /// copying: the file's name, as its bytes stand on disk.
    std::string_view name;
    /// copying: the source file's full path; finished: the snapshot folder.
    const std::filesystem::path* path = nullptr;
    /// failed: the failure's text, UTF-8.
    std::string_view text;
};

/// Receives each event; answers false when nobody is listening any more (the window is gone), and the
/// run then stops without sending anything else.
using BackupSink = std::function<bool(const BackupEvent&)>;

/// Copies every file under each of `sources` into a new snapshot folder "backup_YYYYMMDD_HHMMSS" (local
/// time) under `destination`, one sub-folder per source, reporting to `events`. Never throws: every
/// failure becomes a failed event. A stop request ends the run between files or between chunks of a
/// large file, with nothing sent after it.
void run_backup(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& destination,
                const BackupSink& events, std::stop_token stop = {});
