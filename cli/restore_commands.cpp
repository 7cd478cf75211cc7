// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/restore_commands.h"

#include "base/diagnostics.h"
#include "base/outcome_text.h"
#include "base/path_text.h"
#include "cli/signal_watch.h"
#include "engine/catalogue.h"
#include "engine/clock.h"
#include "engine/file_versions.h"
#include "engine/native_copy.h"
#include "engine/restore.h"
#include "engine/snapshot_places.h"
#include "engine/target_names.h"
#include "plan/plan.h"
#include "runs/snapshot_files.h"

#include <QCoreApplication>

#include <iterator>
#include <optional>
#include <stop_token>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The saved plan's destination and sources, or why there is none to read.
struct SavedPlace
{
    fs::path destination;
    std::vector<fs::path> sources;
    // Callers check this first: when it is set, the other two fields are left empty.
    QString error;
};

// Tells apart no plan at all, a plan that could not be read and a plan without a destination, in
// that order, so that each gets its own sentence.
SavedPlace saved_place()
{
    SavedPlace place;
    const DecodedPlan decoded = read_plan_file(config_path());
    // No error and not one field taken means there was nothing to read, which is not a decoding
    // failure.
    if (decoded.error.isEmpty() && decoded.taken.count() == 0) {
        place.error = QStringLiteral("No hay ningún plan guardado.");
        return place;
    }
    // A decoding error matters only if it cost the destination. A plan with some other field
    // damaged still serves to list and restore.
    if (!decoded.taken.backup_destination && !decoded.error.isEmpty()) {
        place.error = QStringLiteral("Error al cargar configuración: ") + decoded.error;
        return place;
    }
    if (decoded.plan.backup_destination.isEmpty()) {
        place.error = QStringLiteral("El plan guardado no tiene destino.");
        return place;
    }
    place.destination = native_path(decoded.plan.backup_destination);
    for (const QString& folder : decoded.plan.folders_to_backup)
        place.sources.push_back(native_path(folder));
    return place;
}

// Prints the sentence and gives exit status 1, so that a command can end with return fail(...).
int fail(const QString& text)
{
    print_error(QStringLiteral("Error: ") + text);
    return 1;
}

/// Reads the snapshots of `destination`; false with the sentence of what failed.
bool read_catalogue(const fs::path& destination, SnapshotCatalogue& catalogue, QString& error)
{
    // 0 means the catalogue was read; any other value is the reason, which goes into the sentence.
    const int failure = read_snapshots(catalogue, destination);
    if (failure != 0)
        error = failure_text(source_failure(FailedAction::read_folder, destination, failure));
    return failure == 0;
}

/// `path` made absolute against the current folder and normal, without separators at its end.
fs::path made_absolute(const fs::path& path)
{
    return normal_source_path(path);
}

/// "la copia de hoy a las 03:00", "la copia del 12/12/2026 a las 03:00".
QString copy_of(const CataloguedSnapshot& snapshot)
{
    // A snapshot without a time can only be called by its name.
    if (!snapshot.time)
        return QStringLiteral("la copia %1").arg(QString::fromStdString(snapshot.name));
    const QString moment = snapshot_moment_text(*snapshot.time, local_now());
    // Spanish joins "de" and "el" into "del": "el 12/12/2026 a las 03:00" loses its first 3
    // characters and follows "la copia del ". Other moments, such as "hoy a las 03:00", follow
    // "de" whole.
    if (moment.startsWith(QStringLiteral("el ")))
        return QStringLiteral("la copia del ") + moment.mid(3);
    return QStringLiteral("la copia de ") + moment;
}

// One row of the list: name, moment, state, then the file count text and the owner only where
// there is something to say. The history is handed in so that the record is read once for the
// whole list.
QString snapshot_line(const SnapshotCatalogue& catalogue, const CataloguedSnapshot& snapshot,
                      const RunHistory& history)
{
    const QString when =
        snapshot.time ? snapshot_moment_text(*snapshot.time, local_now()) : QStringLiteral("—");
    const QString files = snapshot_files_text(catalogue, snapshot, history);
    QString line = QStringLiteral("  %1  %2  %3")
                       .arg(QString::fromStdString(snapshot.name), when, snapshot_state_text(snapshot.state));
    if (!files.isEmpty())
        line += QStringLiteral("  ") + files;
    if (!snapshot.own)
        line += QStringLiteral("  de otro usuario (uid %1)").arg(snapshot.owner);
    return line;
}

} // namespace

int print_snapshots(int& argc, char** argv)
{
    // Qt keeps a reference to argc for as long as the application object lives, which is why argc
    // is passed down by reference.
    const QCoreApplication application(argc, argv);
    const SavedPlace place = saved_place();
    if (!place.error.isEmpty())
        return fail(place.error);
    SnapshotCatalogue catalogue;
    QString error;
    if (!read_catalogue(place.destination, catalogue, error))
        return fail(error);
    const QString destination = display_path(place.destination);
    // An empty destination is a valid answer, so the status is 0, unlike a folder that cannot be
    // read.
    if (catalogue.snapshots().empty()) {
        print_diagnostic(QStringLiteral("No hay ninguna copia en %1.").arg(destination));
        return 0;
    }
    print_diagnostic(QStringLiteral("Copias en %1, la más reciente primero:").arg(destination));
    const RunHistory history = read_record();
    for (const CataloguedSnapshot& snapshot : catalogue.snapshots())
        print_diagnostic(snapshot_line(catalogue, snapshot, history));
    return 0;
}

// Looks one path up across the whole catalogue. Unlike an empty list of snapshots, a path that
// none of them holds is a failure with status 1.
int print_file_versions(int& argc, char** argv, const fs::path& path)
{
    const QCoreApplication application(argc, argv);
    const SavedPlace place = saved_place();
    if (!place.error.isEmpty())
        return fail(place.error);
    SnapshotCatalogue catalogue;
    QString error;
    if (!read_catalogue(place.destination, catalogue, error))
        return fail(error);
    // A relative path is taken from the current folder, so the search and the messages both use
    // the full path.
    const fs::path original = made_absolute(path);
    const std::vector<FileVersion> versions = file_versions(catalogue, original, place.sources);
    if (versions.empty())
        return fail(QStringLiteral("Ninguna copia tiene \"%1\".").arg(display_path(original)));
    print_diagnostic(QStringLiteral("Versiones de %1, la más reciente primero:").arg(display_path(original)));
    for (const FileVersion& version : versions) {
        // May find nothing, in which case the line shows the bare name in place of the moment.
        const CataloguedSnapshot* first = find_snapshot(catalogue, version.first);
        QString line = QStringLiteral("  desde %1 (%2): %3, modificado el %4; en %5")
                           .arg(first ? copy_of(*first) : QString::fromStdString(version.first),
                                QString::fromStdString(version.first), file_size_text(version.size),
                                modified_text(version.modified_ns),
                                version.snapshots == 1 ? QStringLiteral("1 copia")
                                                       : QStringLiteral("%1 copias").arg(version.snapshots));
        // Unfinished snapshots are listed here too, so the reader is told when a version starts in
        // one.
        if (first && first->state == SnapshotState::unfinished)
            line += QStringLiteral(" (sin terminar)");
        print_diagnostic(line);
    }
    return 0;
}

// Settles which snapshot and which path inside it to use, then where the item goes, and only then
// runs the restore. Every refusal before that leaves the disk as it was.
int restore_from_snapshot(int& argc, char** argv, const fs::path& path, const QString& from,
                          const fs::path& to)
{
    const QCoreApplication application(argc, argv);
    const SavedPlace place = saved_place();
    if (!place.error.isEmpty())
        return fail(place.error);
    SnapshotCatalogue catalogue;
    QString error;
    if (!read_catalogue(place.destination, catalogue, error))
        return fail(error);
    const fs::path original = made_absolute(path);
    const QString shown = display_path(original);
    const CataloguedSnapshot* snapshot = nullptr;
    fs::path inside;
    // A snapshot asked for by name is used whatever its state; without a name, newest_copy picks
    // one.
    if (!from.isEmpty()) {
        snapshot = find_snapshot(catalogue, from.toStdString());
        if (!snapshot)
            return fail(QStringLiteral("No hay ninguna copia llamada %1 en %2.")
                            .arg(from, display_path(place.destination)));
        native::EntryInfo info;
        // The path inside is worked out from this snapshot's own sources, and the entry must then
        // really be there. Either step failing leads to the same refusal.
        const std::optional<fs::path> held =
            inside_path(snapshot_sources(catalogue, *snapshot, place.sources), original);
        if (held && snapshot_entry(catalogue, *snapshot, *held, info)) {
            inside = *held;
        } else {
            native::FolderInfo folder_info;
            int open_error = 0;
            // Reached only to choose the message: another user's snapshot that cannot be opened is
            // reported as unreadable, since saying that it lacks the path would be a guess.
            if (!snapshot->own && !open_inside(catalogue, *snapshot, {}, folder_info, open_error))
                return fail(unreadable_snapshot_text(from));
            return fail(QStringLiteral("La copia %1 no tiene \"%2\".").arg(from, shown));
        }
    } else {
        const std::optional<HeldCopy> newest = newest_copy(catalogue, original, place.sources);
        if (!newest)
            return fail(QStringLiteral("Ninguna copia completa tiene \"%1\".").arg(shown));
        // The name has to be found in this same catalogue, because snapshot is dereferenced below.
        snapshot = find_snapshot(catalogue, newest->snapshot);
        inside = newest->inside;
    }

    RestoreItem item;
    item.inside = inside;
    // Relies on made_absolute having dropped separators at the end: the filename of "docs/" would
    // be empty.
    item.name = original.filename();
    if (to.empty()) {
        item.folder = original.parent_path();
        // Counts the folders above the item inside the snapshot: "home/docs/a.txt" has 3
        // components, so 2. The path must have at least one component, or the unsigned subtraction
        // would wrap.
        item.mirrored = static_cast<std::size_t>(std::distance(inside.begin(), inside.end())) - 1;
    } else {
        // With --to, mirrored keeps its default, as the folder given need not match the folders in
        // the snapshot.
        item.folder = made_absolute(to);
    }
    RestoreOptions options;
    options.destination = place.destination;
    options.snapshot = snapshot->name;
    options.items = {item};
    RestoreOutcome outcome;
    // The lambda writes outcome by reference, so it may be read only once this call has returned.
    // The stop token is how a termination signal reaches the restore.
    run_until_done_or_signalled(
        [&](std::stop_token stop) { outcome = run_restore(options, nullptr, std::move(stop)); });
    // Checked before finished, so that a restore that failed is reported with its own reason and
    // not as interrupted by a signal.
    if (outcome.failure)
        return fail(failure_text(*outcome.failure));
    if (!outcome.finished)
        return fail(QStringLiteral("La restauración se interrumpió por una señal de terminación."));
    print_diagnostic(restore_done_text(outcome, display_path(item.folder)) + QStringLiteral(", desde ") +
                     copy_of(*snapshot) +
                     QStringLiteral(" (%1)").arg(QString::fromStdString(snapshot->name)));
    for (const QString& line : restore_detail_lines(outcome))
        print_diagnostic(line);
    // Items that were restored under another name are listed one by one, so that the user can find
    // them.
    for (const fs::path& renamed : outcome.renamed_paths)
        print_diagnostic(QStringLiteral("  con otro nombre: ") + display_path(renamed));
    return 0;
}
