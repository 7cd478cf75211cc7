#include "plan/plan_summary.h"

#include "base/path_text.h"
#include "plan/schedule_kind.h"

#include <QStringList>

namespace {

QString kind_label(const QString& kind)
{
    if (kind == schedule_kind::once)
        return QStringLiteral("Una sola vez (inmediatamente)");
    if (kind == schedule_kind::daily)
        return QStringLiteral("Todos los días");
    if (kind == schedule_kind::weekly)
        return QStringLiteral("Una vez a la semana");
    return QString();
}

QString day_name(const QString& weekday)
{
    static const QString names[] = {QStringLiteral("Domingo"), QStringLiteral("Lunes"),
                                    QStringLiteral("Martes"),  QStringLiteral("Miércoles"),
                                    QStringLiteral("Jueves"),  QStringLiteral("Viernes"),
                                    QStringLiteral("Sábado")};
    if (weekday.size() == 1 && weekday[0] >= u'0' && weekday[0] <= u'6')
        return names[weekday[0].unicode() - u'0'];
    return QStringLiteral("Domingos");
}

} // namespace

QString plan_summary(const BackupPlan& plan)
{
    QStringList lines{QStringLiteral("RESUMEN DE LA COPIA DE SEGURIDAD"), QString(),
                      QStringLiteral("\U0001F4C1 Carpetas a respaldar:")};
    for (const QString& folder : plan.folders_to_backup)
        lines.append(QStringLiteral("   \u2022 ") + shown_text(folder));
    lines.append(QString());
    lines.append(QStringLiteral("\U0001F4C2 Destino: ") + shown_text(plan.backup_destination));
    lines.append(QString());
    QString schedule = QStringLiteral("\u23F0 Programación: ") + kind_label(plan.schedule_type);
    if (plan.schedule_type != schedule_kind::once)
        schedule += QStringLiteral(" a las ") + plan.schedule_time;
    if (plan.schedule_type == schedule_kind::weekly)
        schedule += QStringLiteral(" los ") + day_name(plan.weekday);
    lines.append(schedule);
    return lines.join(u'\n');
}
