#pragma once

#include "engine/failure.h"

#include <QString>

#include <cstdint>

/// The line that a finished run's outcome adds when `count` files (not 0) kept changing while copied.
QString kept_changing_text(std::uint64_t count);

/// The line that a finished run's outcome adds when `count` unchanged files (not 0) were copied in full,
/// the destination taking neither hard links nor clones.
QString unshared_text(std::uint64_t count);

/// The sentence that tells the user what failed: what the run was doing, the path and the system's
/// reason, as in "No se pudo copiar \"/casa/a.txt\": Permission denied".
QString failure_text(const Failure& failure);

/// The same sentence with the system's reason given as `reason`, for a failure reported by another system
/// than this one (the engine's Windows build, run under Wine for its checks).
QString failure_text(const Failure& failure, const QString& reason);
