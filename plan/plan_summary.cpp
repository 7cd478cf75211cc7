// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/plan_summary.h"

#include "base/path_text.h"

#include <QStringList>

namespace {

// The switch has no default, so a compiler can warn when a new kind lacks a label; the empty
// string after it is reached only by a value outside the three kinds.
QString kind_label(ScheduleKind kind)
{
    switch (kind) {
    case ScheduleKind::once:
        return QStringLiteral("Una sola vez (inmediatamente)");
    case ScheduleKind::daily:
        return QStringLiteral("Todos los días");
    case ScheduleKind::weekly:
        return QStringLiteral("Una vez a la semana");
    }
    return QString();
}

QString day_name(Weekday day)
{
    // In the order of Weekday's values, since the day is used as the index: Weekday::wednesday is
    // 3 and picks "Miércoles". Reordering either list alone would mislabel the days.
    static const QString names[] = {QStringLiteral("Domingo"), QStringLiteral("Lunes"),
                                    QStringLiteral("Martes"),  QStringLiteral("Miércoles"),
                                    QStringLiteral("Jueves"),  QStringLiteral("Viernes"),
                                    QStringLiteral("Sábado")};
    const auto index = std::size_t(day);
    return index < std::size(names) ? names[index] : QStringLiteral("Domingos");
}

} // namespace

QString keeping_label(Keeping keeping)
{
    // Any value but smart reads as "Todas", so a third keeping would need its own case here.
    return keeping == Keeping::smart ? QStringLiteral("Inteligente") : QStringLiteral("Todas");
}

QString plan_summary(const BackupPlan& plan)
{
    // The empty strings in the list become the blank lines between the groups once it is joined.
    QStringList lines{QStringLiteral("RESUMEN DE LA COPIA DE SEGURIDAD"), QString(),
                      QStringLiteral("\U0001F4C1 Carpetas a respaldar:")};
    for (const QString& folder : plan.folders_to_backup)
        lines.append(QStringLiteral("   \u2022 ") + shown_text(folder));
    lines.append(QString());
    lines.append(QStringLiteral("\U0001F4C2 Destino: ") + shown_text(plan.backup_destination));
    lines.append(QString());
    const Schedule& schedule = plan.schedule;
    // Built here but appended last, after the line about what is kept.
    QString line = QStringLiteral("\u23F0 Programación: ") + kind_label(schedule.kind);
    if (schedule.kind != ScheduleKind::once)
        line += QStringLiteral(" a las ") + schedule_time_text(schedule.time);
    // A weekly plan passes this test and the one above, so its line takes the time and then the
    // day: Monday at 07:05 ends in "Una vez a la semana a las 07:05 los Lunes".
    if (schedule.kind == ScheduleKind::weekly)
        line += QStringLiteral(" los ") + day_name(schedule.day);
    // Only a recurring plan offers the choice; every run leaves the caches and the trash out. The line
    // comes before the schedule's, which stays the last.
    if (schedule.kind == ScheduleKind::daily || schedule.kind == ScheduleKind::weekly)
        lines.append(QStringLiteral("\U0001F5C2 Conservar copias: ") + keeping_label(plan.keep) +
                     QStringLiteral(" (no se copian las cachés ni la papelera)"));
    lines.append(line);
    return lines.join(u'\n');
}
