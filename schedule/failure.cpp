// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/failure.h"

#include <stdexcept>

// Carries messages through std::runtime_error as UTF-8 both ways, so accented letters survive.
void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

QString failure_text(const std::exception& failure)
{
    return QString::fromUtf8(failure.what());
}
