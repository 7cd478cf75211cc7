#pragma once

#include <QString>

#include <exception>

/// Throws std::runtime_error carrying `text`, UTF-8 encoded.
[[noreturn]] void fail(const QString& text);

/// The text of a failure thrown by `fail` or by any other std::exception.
QString failure_text(const std::exception& failure);
