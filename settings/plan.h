#pragma once

#include "settings/schedule_kind.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

/// The backup plan as the settings file holds it; the member defaults are those of a missing key.
struct BackupPlan
{
    QStringList folders_to_backup;
    QString backup_destination;
    QString schedule_type = schedule_kind::once;
    QString schedule_time = QStringLiteral("12:00");
    QString weekday = QStringLiteral("0");
};

/// A plan read back from the settings file's text.
struct DecodedPlan
{
    /// The values read, in the file's member order, up to the first one that cannot be used; the
    /// members after it keep their defaults.
    BackupPlan plan;
    /// How many of the five members, in the file's order, were taken from the file or its defaults
    /// (5 when all went well, 0 when the text is not a JSON object).
    int applied = 0;
    /// Empty, or what is wrong with the text (Spanish, for the line "Error al cargar configuración: ").
    QString error;
};

/// The settings file: ".vornbackup_config.json" in the user's home directory.
QString config_path();

/// The file's exact bytes for `plan`: one line of plain ASCII JSON, members in the fixed order.
QByteArray encode_plan(const BackupPlan& plan);

/// Reads any JSON text; a missing key takes its default, a value of the wrong type or outside its set
/// stops the reading there (see DecodedPlan).
DecodedPlan decode_plan(const QByteArray& text);

/// Reads the settings file at `path`. A missing file gives the defaults with applied 0 and no error;
/// a file that cannot be read gives its error.
DecodedPlan read_plan_file(const QString& path);

/// Replaces the settings file at `path` with `plan`, whole or not at all (the old file stays intact
/// on any failure). Throws std::runtime_error with the reason.
void write_plan_file(const QString& path, const BackupPlan& plan);
