// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The answer of a service that can fail: success, or why not, in Spanish, for the caller to show after
/// its own prefix ("No se pudo guardar la configuración: ...") or on its own line. Services answer with
/// it instead of throwing.
class [[nodiscard]] Result
{
public:
    /// Success.
    Result() = default;
    /// A failure, for `reason`.
    static Result failure(const QString& reason);

    /// Whether it worked.
    bool ok() const { return !failed_; }
    /// Why it failed; empty when it worked.
    const QString& reason() const { return reason_; }

private:
    bool failed_ = false;
    QString reason_;
};
