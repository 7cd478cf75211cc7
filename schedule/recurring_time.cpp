#include "schedule/recurring_time.h"

#include "base/whole_number.h"
#include "schedule/failure.h"

qint64 required_whole_number(const QString& text)
{
    const std::optional<qint64> number = parse_whole_number(text);
    if (!number)
        fail(QStringLiteral("«%1» no es un número entero").arg(text));
    return *number;
}

RecurringTime recurring_time(bool weekly, const QString& hour, const QString& minute, const QString& weekday)
{
    RecurringTime time;
    time.hour = required_whole_number(hour);
    time.minute = required_whole_number(minute);
    if (weekly)
        time.weekday = required_whole_number(weekday);
    return time;
}
