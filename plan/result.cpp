// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/result.h"

Result Result::failure(const QString& reason)
{
    Result result;
    // Kept apart from the reason, so a failure with empty text still counts.
    result.failed_ = true;
    result.reason_ = reason;
    return result;
}
