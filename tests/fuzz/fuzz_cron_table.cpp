// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever `crontab -l` printed, the merge keeps every line of the user's own, byte for byte and in order,
// and drops only the lines the program writes, today's and the earlier ones.
#include "schedule/cron_entry.h"
#include "tests/fuzz/fuzz_check.h"

#include <QList>
#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

namespace {

/// The program's own lines, judged without the code under test: the exact shapes it writes, for a path
/// in double quotes (with \ " $ ` % escaped) that holds the program's name.
bool names_the_program(const QByteArray& line)
{
    static const QString minute = QStringLiteral("(?:[0-9]|[1-5][0-9])");
    static const QString hour = QStringLiteral("(?:[0-9]|1[0-9]|2[0-3])");
    static const QString path = QStringLiteral("(\"(?:[^\"\\\\$`%]|\\\\[\\\\\"$`%])*\")");
    static const QString plan =
        QStringLiteral("^") + minute + u' ' + hour + QStringLiteral(" \\* \\* (?:\\*|[0-6]) ");
    static const QString catch_up = QStringLiteral("^") + minute + QStringLiteral(" \\* \\* \\* \\* ");
    static const QRegularExpression shapes[] = {
        QRegularExpression(plan + QStringLiteral("test -x ") + path +
                           QStringLiteral(" && \\1 --run-scheduled\\z")),
        QRegularExpression(plan + path + QStringLiteral(" --run-scheduled\\z")),
        QRegularExpression(catch_up + QStringLiteral("test -x ") + path +
                           QStringLiteral(" && \\1 --run-scheduled --if-missed\\z")),
        QRegularExpression(catch_up + path + QStringLiteral(" --run-scheduled --if-missed\\z")),
    };
    // Latin-1 keeps every byte as one character, so the patterns see the line's exact bytes.
    const QString text = QString::fromLatin1(line);
    for (const QRegularExpression& shape : shapes) {
        const QRegularExpressionMatch match = shape.match(text);
        if (match.hasMatch() && match.captured(1).toLower().contains(QLatin1String("vornbackup")))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray table(reinterpret_cast<const char*>(data), qsizetype(size));
    // The registration's two lines, the plan's own and the hourly catch-up, go in and out together.
    const QByteArray lines = "30 22 * * 5 test -x \"/usr/lib/vornbackup/vornbackup\" && "
                             "\"/usr/lib/vornbackup/vornbackup\" --run-scheduled\n"
                             "30 * * * * test -x \"/usr/lib/vornbackup/vornbackup\" && "
                             "\"/usr/lib/vornbackup/vornbackup\" --run-scheduled --if-missed\n";
    FUZZ_CHECK(is_program_line(lines.split('\n')[0]) && is_program_line(lines.split('\n')[1]));
    const QByteArray merged = merge_cron_table(table, lines);

    QByteArray expected;
    QList<QByteArray> user_lines = table.split('\n');
    const bool ends_in_newline = table.endsWith('\n');
    if (ends_in_newline || table.isEmpty())
        user_lines.removeLast();
    for (qsizetype i = 0; i < user_lines.size(); ++i) {
        FUZZ_CHECK(is_program_line(user_lines[i]) == names_the_program(user_lines[i]));
        if (!names_the_program(user_lines[i]))
            expected += user_lines[i] + '\n';
    }
    FUZZ_CHECK(merged == expected + lines);
    // Registering again gives the same table: no empty line is added, nothing of the user's goes.
    FUZZ_CHECK(merge_cron_table(merged, lines) == merged);
    return 0;
}
