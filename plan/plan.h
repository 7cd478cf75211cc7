// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plan/result.h"
#include "plan/schedule.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

/// What a plan keeps of its older snapshots: a thinned history ("Inteligente": all of the last 24 hours,
/// the newest of each day for a month, of each week for a year, of each month before that), or all of
/// them ("Todas").
enum class Keeping
{
    smart,
    all
};

/// The settings file's word for a keeping: "inteligente" or "todas".
QLatin1String keeping_name(Keeping keeping);

/// The keeping that `name` names, or nothing for any other text.
std::optional<Keeping> keeping_named(QStringView name);

/// The backup plan: what the pages edit and every service takes. The member defaults are those of a
/// settings file without the member's key, but for `keep`, whose default is a new plan's. Built with
/// designated initialisers: BackupPlan{.folders_to_backup = {...}, .backup_destination = ..., .schedule =
/// {.kind = ...}}.
struct BackupPlan
{
    QStringList folders_to_backup = {};
    QString backup_destination = {};
    Schedule schedule = {};
    /// A new plan's choice; a settings file keeps every snapshot unless it names another (a file from
    /// before there was a choice names none).
    Keeping keep = Keeping::smart;

    friend bool operator==(const BackupPlan&, const BackupPlan&) = default;
};

/// Which members of the settings file were taken into a plan (or their defaults for a missing key):
/// "folders_to_backup", "backup_destination", "schedule_type", "schedule_time" and "weekday".
struct TakenMembers
{
    bool folders_to_backup = false;
    bool backup_destination = false;
    bool schedule_type = false;
    bool schedule_time = false;
    bool weekday = false;
    /// "keep", read after the five; a file without it, or one whose reading stopped before it, keeps
    /// every snapshot.
    bool keep = false;

    /// How many of the five were taken.
    int count() const;
    /// Whether the five and "keep" were all taken.
    bool whole() const { return count() == 5 && keep; }
};

/// A plan read back from the settings file's text.
struct DecodedPlan
{
    /// The values read up to the first one that cannot be used; the members after it keep their
    /// defaults.
    BackupPlan plan;
    /// The members whose values in `plan` come from the file or its defaults: all of them when all went
    /// well, none when the text is not a JSON object or there is no file.
    TakenMembers taken;
    /// Empty, or what is wrong with the text (Spanish, for the line "Error al cargar configuración: ").
    QString error;
};

/// The settings file: ".vornbackup_config.json" in the user's home directory.
QString config_path();

/// The file's exact bytes for `plan`: one line of plain ASCII JSON, members in the fixed order, "keep"
/// after the five that every version of the program writes.
QByteArray encode_plan(const BackupPlan& plan);

/// Reads any JSON text; a missing key takes its default, a value of the wrong type or outside its set
/// (a kind other than the three, a time that is neither "ahora" nor a time by parsed_time, a weekday
/// other than "0" to "6", a keeping other than the two) stops the reading there (see DecodedPlan).
DecodedPlan decode_plan(const QByteArray& text);

/// The largest settings file that is read; anything bigger is not a plan this program wrote.
inline constexpr qint64 max_plan_file_size = 64 * 1024 * 1024;

/// Reads the settings file at `path`. A missing file gives the defaults with nothing taken and no
/// error; a file that cannot be read, that is not a regular file (a folder, a FIFO, a device) or that
/// is larger than max_plan_file_size gives its error, without waiting on it or reading it whole.
DecodedPlan read_plan_file(const QString& path);

/// Replaces the settings file at `path` with `plan`, whole or not at all (the old file stays intact
/// on any failure); the new file and then its folder are flushed to the disk before it returns. A
/// failure's reason names the file.
Result write_plan_file(const QString& path, const BackupPlan& plan);
