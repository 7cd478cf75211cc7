#include "plan/time_check.h"

#include "base/whole_number.h"

std::optional<QString> checked_time(const QString& hour, const QString& minute)
{
    const auto h = parse_whole_number(hour);
    const auto m = parse_whole_number(minute);
    if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59)
        return std::nullopt;
    return QStringLiteral("%1:%2").arg(*h, 2, 10, QLatin1Char('0')).arg(*m, 2, 10, QLatin1Char('0'));
}
