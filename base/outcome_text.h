#pragma once

#include <QString>

#include <cstdint>

/// The line that a finished run's outcome adds when `count` files (not 0) kept changing while copied.
QString kept_changing_text(std::uint64_t count);
