#pragma once

#include "plan/schedule_kind.h"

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

/// Which members of a plan were taken from the file (or its default for a missing key).
struct TakenMembers
{
    bool folders_to_backup = false;
    bool backup_destination = false;
    bool schedule_type = false;
    bool schedule_time = false;
    bool weekday = false;

    /// How many of the five were taken.
    int count() const;
};

/// A plan read back from the settings file's text.
struct DecodedPlan
{
    /// The values read up to the first one that cannot be used; the members after it keep their
    /// defaults.
    BackupPlan plan;
    /// The members whose values in `plan` come from the file or its defaults: all five when all went
    /// well, none when the text is not a JSON object or there is no file.
    TakenMembers taken;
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

/// The largest settings file that is read; anything bigger is not a plan this program wrote.
inline constexpr qint64 max_plan_file_size = 64 * 1024 * 1024;

/// Reads the settings file at `path`. A missing file gives the defaults with nothing taken and no
/// error; a file that cannot be read, that is not a regular file (a folder, a FIFO, a device) or that
/// is larger than max_plan_file_size gives its error, without waiting on it or reading it whole.
DecodedPlan read_plan_file(const QString& path);

/// Replaces the settings file at `path` with `plan`, whole or not at all (the old file stays intact
/// on any failure); the new file and then its folder are flushed to the disk before it returns.
/// Throws std::runtime_error with the reason.
void write_plan_file(const QString& path, const BackupPlan& plan);
