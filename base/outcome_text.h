#pragma once

#include "engine/failure.h"
#include "engine/unkept.h"

#include <QString>

#include <cstdint>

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
