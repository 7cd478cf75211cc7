// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/catalogue.h"
#include "engine/failure.h"
#include "engine/restore.h"
#include "engine/unkept.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <ctime>

/// The line that a finished run's outcome adds when `count` files (not 0) kept changing while copied.
QString kept_changing_text(std::uint64_t count);

/// A size on a disk as the user reads it: in GB from 1 GB on, else in MB, with one decimal after a comma
/// ("1,5 GB", "850,3 MB"); 1 GB is 1,000,000,000 bytes, as disks are sold.
QString size_text(std::uint64_t bytes);

/// What a run's removal of `count` older copies (not 0) gave back, as the outcome line says it: "se
/// eliminaron 3 copias antiguas y se liberaron 1,5 GB", "se eliminó 1 copia antigua y se liberaron ...".
QString removed_copies_text(std::uint64_t count, std::uint64_t freed);
/// The line that a finished run's outcome adds when `count` unchanged files (not 0) were copied in full,
/// the destination taking neither hard links nor clones.
QString unshared_text(std::uint64_t count);

/// What a snapshot keeps less of than its sources hold, as the outcome says it once: "El destino no guarda:
/// atributos extendidos, horas al nanosegundo"; empty when it keeps everything.
QString unkept_text(const UnkeptMetadata& unkept);

/// The sentence that tells the user what failed: what the run was doing, the path and the system's
/// reason, as in "No se pudo copiar \"/casa/a.txt\": Permission denied".
QString failure_text(const Failure& failure);

/// The same sentence with the system's reason given as `reason`, for a failure reported by another system
/// than this one (the engine's Windows build, run under Wine for its checks).
QString failure_text(const Failure& failure, const QString& reason);

// The words of getting files back from the snapshots.

/// A snapshot's date and time in words, seen from `now`: "hoy a las 03:00", "ayer a las 03:00" or "el
/// 12/12/2026 a las 03:00".
QString snapshot_moment_text(const std::tm& when, const std::tm& now);

/// A snapshot's state as a word: "completa", "sin terminar" or "ilegible".
QString snapshot_state_text(SnapshotState state);

/// A count of files with a dot between thousands: "1 archivo", "20.000 archivos".
QString file_count_text(std::uint64_t count);

/// A file's size as people read it: "512 bytes", "12,3 KB", "4,5 MB", "1,2 GB".
QString file_size_text(std::uint64_t bytes);

/// A modification time (nanoseconds since 1970) in local time: "11/12/2026 18:22:05".
QString modified_text(std::int64_t modified_ns);

/// The line of a restore that finished: "Restauración completada: 3 archivos en FOLDER".
QString restore_done_text(const RestoreOutcome& outcome, const QString& folder);

/// What else a finished restore tells, a line each: the files left alone because they were already there
/// as the snapshot holds them, those restored under another name beside a different one, the links that
/// the place restored to cannot hold. None when there is nothing more to say.
QStringList restore_detail_lines(const RestoreOutcome& outcome);

/// The refusal of a snapshot that another user made and the running user cannot read.
QString unreadable_snapshot_text(const QString& snapshot);
