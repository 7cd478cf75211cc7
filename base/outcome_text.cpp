#include "base/outcome_text.h"

QString kept_changing_text(std::uint64_t count)
{
    return QStringLiteral("Archivos que cambiaban mientras se copiaban (se guardó su última copia): %1")
        .arg(QString::number(count));
}
