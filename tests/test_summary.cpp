// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/plan_summary.h"
#include "plan/time_check.h"

#include <QTest>

namespace {

/// The schedule that a row names in the settings file's words; a kind or a day that no button offers
/// stands for a value outside its set.
Schedule schedule_of(const QString& kind, const QString& time, const QString& weekday)
{
    // A word that kind_named doesn't know falls back to 99, and "ahora" becomes an empty time.
    // toInt gives 0 for text that is no number, so a mistyped weekday in a row would pass silently
    // as day 0.
    return {.kind = kind_named(kind).value_or(ScheduleKind(99)),
            .time = time == QStringLiteral("ahora") ? std::nullopt : parsed_time(time),
            .day = Weekday(weekday.toInt())};
}

} // namespace

// Qt Test pairs each test with the slot of the same name plus _data and runs it once per row. Both
// tests build a plan through schedule_of and check the text from plan_summary: one compares it
// whole, the other looks at the line about kept copies.
class TestSummary : public QObject
{
    Q_OBJECT

private slots:
    void summary_data()
    {
        // Each row must stream its values in the order and types of these columns; QFETCH later
        // finds them by name.
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("weekday");
        QTest::addColumn<QStringList>("lines");
        const QString title = QStringLiteral("RESUMEN DE LA COPIA DE SEGURIDAD");
        const QString caption = QStringLiteral("\U0001F4C1 Carpetas a respaldar:");
        // The path must match the backup_destination that summary() puts in its plan.
        const QString destination = QStringLiteral("\U0001F4C2 Destino: /d");
        const QString schedule = QStringLiteral("\u23F0 Programación: ");
        // What a recurring plan keeps comes just before its schedule; a new plan keeps the thinned history.
        const QString smart = QStringLiteral(
            "\U0001F5C2 Conservar copias: Inteligente (no se copian las cachés ni la papelera)");
        // One plan and its lines a row.
        // clang-format off
        QTest::newRow("two folders, once")
            << QStringList{"/a", "/b"} << "once" << "ahora" << "0"
            << QStringList{title, "", caption, "   \u2022 /a", "   \u2022 /b", "", destination, "",
                           schedule + "Una sola vez (inmediatamente)"};
        // Day 3 is set here too, but a daily plan must not mention it.
        QTest::newRow("daily at 07:05")
            << QStringList{"/a"} << "daily" << "07:05" << "3"
            << QStringList{title, "", caption, "   \u2022 /a", "", destination, "", smart, schedule + "Todos los días a las 07:05"};
        QTest::newRow("weekly on Wednesdays at 08:30")
            << QStringList{"/a"} << "weekly" << "08:30" << "3"
            << QStringList{title, "", caption, "   \u2022 /a", "", destination, "", smart,
                           schedule + "Una vez a la semana a las 08:30 los Miércoles"};
        // 0xDCE9 is a lone low surrogate, which is not valid UTF-16 text. The summary must show
        // U+FFFD in its place, one character for one.
        QTest::newRow("a folder name that is not UTF-8")
            << QStringList{QStringLiteral("/Fotos caf") + QChar(0xDCE9)} << "once" << "ahora" << "0"
            << QStringList{title, "", caption, "   \u2022 /Fotos caf\ufffd", "", destination, "",
                           schedule + "Una sola vez (inmediatamente)"};
        // The caption stays even with nothing under it, followed by a single blank line.
        QTest::newRow("no folders")
            << QStringList{} << "once" << "ahora" << "0"
            << QStringList{title, "", caption, "", destination, "", schedule + "Una sola vez (inmediatamente)"};
        // Day 9 is outside the week, and the text falls back to Sunday instead of leaving the day
        // out.
        QTest::newRow("unknown day")
            << QStringList{"/a"} << "weekly" << "22:00" << "9"
            << QStringList{title, "", caption, "   \u2022 /a", "", destination, "", smart,
                           schedule + "Una vez a la semana a las 22:00 los Domingos"};
        // The kind's wording comes out empty, so two spaces in a row are expected before "a las".
        // There is no line on kept copies either.
        QTest::newRow("unknown kind")
            << QStringList{"/a"} << "monthly" << "22:00" << "1"
            << QStringList{title, "", caption, "   \u2022 /a", "", destination, "", schedule + " a las 22:00"};
    }

    // What a recurring plan keeps is said in the line before its schedule, with what every run leaves out.
    void keeping_line_data()
    {
        QTest::addColumn<QString>("kind");
        // Must be a word that keeping_named knows, since its result is dereferenced unchecked.
        QTest::addColumn<QString>("keep");
        QTest::addColumn<QString>("line"); // the one before the last, or empty for none
        QTest::newRow("daily, smart") << "daily" << "inteligente"
                                      << "\U0001F5C2 Conservar copias: Inteligente (no se copian las cachés ni "
                                         "la papelera)";
        QTest::newRow("weekly, all") << "weekly" << "todas"
                                     << "\U0001F5C2 Conservar copias: Todas (no se copian las cachés ni la "
                                        "papelera)";
        QTest::newRow("once, nothing to choose") << "once" << "inteligente" << "";
    }

    void keeping_line()
    {
        QFETCH(QString, kind);
        QFETCH(QString, keep);
        QFETCH(QString, line);
        const BackupPlan plan{.folders_to_backup = {"/a"},
                              .backup_destination = QStringLiteral("/d"),
                              .schedule = schedule_of(kind, kind == "once" ? "ahora" : "03:00", "1"),
                              .keep = *keeping_named(keep)};
        // split keeps empty parts, so blank lines count below.
        const QStringList lines = plan_summary(plan).split(u'\n');
        // One folder gives title, blank, caption, folder, blank, destination, blank and schedule:
        // 8 lines, or 9 with the keeping line. QCOMPARE returns on a mismatch, so the index below
        // stays in range.
        QCOMPARE(lines.size(), line.isEmpty() ? 8 : 9);
        QVERIFY(lines.last().startsWith(QStringLiteral("\u23F0 Programación: ")));
        if (!line.isEmpty())
            QCOMPARE(lines[lines.size() - 2], line);
    }

    void summary()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, kind);
        QFETCH(QString, time);
        QFETCH(QString, weekday);
        QFETCH(QStringList, lines);
        // keep is not set, so the rows that expect "Inteligente" also pin the default of a new
        // plan.
        const BackupPlan plan{.folders_to_backup = folders,
                              .backup_destination = QStringLiteral("/d"),
                              .schedule = schedule_of(kind, time, weekday)};
        // Comparing the joined text also catches a stray newline at the end.
        QCOMPARE(plan_summary(plan), lines.join(u'\n'));
    }
};

// Runs without a GUI application, so no display is needed. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSummary)
#include "test_summary.moc"
