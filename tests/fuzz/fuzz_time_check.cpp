// SPDX-License-Identifier: GPL-3.0-or-later
// The time check accepts exactly the whole numbers in range, however they are written.
#include "plan/schedule.h"
#include "plan/time_check.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

/// The value of `text` when it is a blank-padded signed decimal number no larger than `limit` in size,
/// read digit by digit as text so that no size of integer bounds it.
std::optional<int> small_number(const QString& text, int limit)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == u'+' || text[begin] == u'-'))
        negative = text[begin++] == u'-';
    if (begin == end)
        return std::nullopt;
    QString digits;
    for (qsizetype i = begin; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        if (!digits.isEmpty() || text[i] != u'0')
            digits.append(text[i]);
    }
    if (digits.isEmpty())
        return 0;
    if (negative || digits.size() > 2 || digits.toInt() > limit)
        return -1;
    return digits.toInt();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QString hour = QString::fromUtf8(input.left(split < 0 ? input.size() : split));
    const QString minute = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 1));

    const std::optional<QTime> time = checked_time(hour, minute);
    const std::optional<int> h = small_number(hour, 23);
    const std::optional<int> m = small_number(minute, 59);
    const bool valid = h && m && *h >= 0 && *m >= 0;
    FUZZ_CHECK(time.has_value() == valid);
    if (valid) {
        const QString expected =
            QStringLiteral("%1:%2").arg(*h, 2, 10, QLatin1Char('0')).arg(*m, 2, 10, QLatin1Char('0'));
        FUZZ_CHECK(schedule_time_text(time) == expected);
        // The settings file reads its "HH:MM" back to the same time.
        FUZZ_CHECK(parsed_time(expected) == time);
    }
    return 0;
}
