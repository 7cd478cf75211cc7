// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots for the README, taken on a real X display (Xvfb): either of whatever is on the screen
// (--grab, --grab-screen, --grab-rect), or of a tour through the wizard with real folders, a plan and a
// copy under way, or of the restore window over real snapshots (--restore).
#include "app/program_window.h"
#include "app/vorn_backup.h"
#include "engine/clock.h"
#include "plan/plan.h"
#include "runs/plan_run.h"
#include "runs/run_record.h"
#include "widgets/dialogs.h"
#include "widgets/free_spin_box.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

/// The part of the screen where the main window stands: it is centred with its fixed size.
QRect main_window_area(const QScreen* screen)
{
    // On a screen of 1920 by 1080 the corner comes to 960 - 450 = 510 and 540 - 375 = 165. A
    // change of the window's fixed size has to be made here too.
    const QSize size(900, 750);
    const QRect area = screen->geometry();
    return QRect(QPoint(area.width() / 2 - size.width() / 2, area.height() / 2 - size.height() / 2), size);
}

bool save_screen(const QString& file, const QRect& area)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 stands for the whole screen, so the picture shows whatever lies on top in that
    // area, not one chosen window.
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// Lets painting, timers and queued signals run before a picture is taken. It waits for no
// condition: processEvents returns as soon as nothing is pending, and the loop repeats it until
// the whole time has passed.
void settle(int milliseconds = 400)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Finds the button by its object name at any depth below `root`; it must exist at that moment, as
// the result is used unchecked. The slots run inside click(), so an answer to a dialog they open
// has to be queued beforehand.
void click(QWidget* root, const char* name)
{
    root->findChild<QAbstractButton*>(QLatin1String(name))->click();
    settle();
}

/// Folders with a few files each, as a person would choose them.
QStringList make_sources(const QDir& home)
{
    QStringList folders;
    for (const char* name : {"Documentos", "Fotos", "Proyectos/Tesis"}) {
        const QString folder = home.filePath(QLatin1String(name));
        QDir().mkpath(folder);
        // The sizes grow from 2048 bytes for archivo_001.txt to 81920 for archivo_040.txt, 1679360
        // bytes in each folder. Opening for writing empties a file left by an earlier tour, so a
        // second run gives the same contents.
        for (int i = 1; i <= 40; ++i) {
            QFile file(
                QDir(folder).filePath(QStringLiteral("archivo_%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(2048 * i, 'x'));
        }
        folders.append(folder);
    }
    return folders;
}

void make_many_files(const QDir& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        // Five hundred files go to a subfolder: with a count of 6000, file 499 is still in
        // lote_00, file 500 starts lote_01 and file 5999 ends in lote_11.
        const QString sub = QStringLiteral("lote_%1").arg(i / 500, 2, 10, QLatin1Char('0'));
        folder.mkpath(sub);
        QFile file(folder.filePath(sub + QStringLiteral("/pagina_%1.txt").arg(i, 5, 10, QLatin1Char('0'))));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(512, 'p'));
    }
}

// Goes through the wizard in one window, each step building on the choices of the one before, so
// the order of the clicks matters. It writes its folders and files below the home folder, which
// should therefore be one set aside for the pictures.
int tour(const QString& out)
{
    const QDir home = QDir::home();
    const QStringList sources = make_sources(home);
    const QString destination = home.filePath(QStringLiteral("Copias"));
    QDir().mkpath(destination);

    ProgramWindow program;
    QWidget* root = program.root();
    VornBackup& app = program.app();
    program.show();
    settle(800);
    // Measured once, after the window has had time to settle, and used for each picture of the
    // wizard; the window must not move or change size in between.
    const QRect area(root->pos(), root->size());

    dialogs::start_recording();
    for (const QString& folder : sources) {
        // The answer is queued before add_folder asks for a folder, so no real dialog has to be
        // served.
        dialogs::queue_directory(folder);
        app.selection_page->add_folder();
    }
    // One row chosen, as before a removal.
    app.selection_page->folder_listbox->setCurrentRow(1);
    settle();
    bool ok = save_screen(out + QStringLiteral("/02_carpetas.png"), area);

    click(root, "ready_button");
    dialogs::queue_directory(destination);
    click(root, "browse_button");
    // save_screen stands before `ok` so that it still runs after an earlier failure; the other way
    // round, one unwritten picture would skip those that follow.
    ok = save_screen(out + QStringLiteral("/03_destino.png"), area) && ok;

    click(root, "dest_next_button");
    click(root, "schedule_weekly");
    app.schedule_page->hour_var.set(QStringLiteral("18"));
    app.schedule_page->minute_var.set(QStringLiteral("45"));
    click(root, "weekday_5");
    ok = save_screen(out + QStringLiteral("/04_programacion.png"), area) && ok;

    click(root, "sched_next_button");
    ok = save_screen(out + QStringLiteral("/05_resumen.png"), area) && ok;

    // A copy at once of a tree large enough to be caught under way.
    click(root, "conf_back_button");
    click(root, "schedule_once");
    click(root, "sched_next_button");
    // Written after the wizard's pictures and just before the copy starts. With the 40 files in
    // each of the three folders, the copy has 6120 files to go through.
    make_many_files(QDir(sources.last()), 6000);
    // Pressed directly and not through click(), whose settling time would let 400 milliseconds of
    // the copy go by before the loop below begins to watch it.
    root->findChild<QAbstractButton*>(QStringLiteral("confirm_button"))->click();
    QWidget* progress = nullptr;
    QAbstractItemView* files = nullptr;
    QElapsedTimer waited;
    waited.start();
    // The progress window and its list may not exist yet, so both are looked up again at each
    // turn. The loop ends at 2500 listed files, far enough from the end to show a copy under way,
    // or after 20 seconds, when the picture is taken with whatever is listed.
    while ((!files || files->model()->rowCount() < 2500) && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        progress = root->findChild<QWidget*>(QStringLiteral("progressWindow"));
        files = progress ? progress->findChild<QAbstractItemView*>(QStringLiteral("file_list")) : nullptr;
    }
    if (!progress)
        return 1;
    ok = save_screen(out + QStringLiteral("/06_copiando.png"), progress->frameGeometry()) && ok;
    // The close button's appearance is taken as the sign that the copy has ended. `waited` is not
    // restarted, so the 60 seconds count from the confirmation and include the first wait.
    while (!progress->findChild<QWidget*>(QStringLiteral("close_button")) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    settle();
    ok = save_screen(out + QStringLiteral("/07_copia_completada.png"), progress->frameGeometry()) && ok;
    return ok ? 0 : 1;
}

// tm counts years from 1900 and months from 0, so 11 is December: clock_at(21, 9, 30) is 21
// December 2026 at 09:30. The -1 leaves it to the system whether summer time is on.
std::tm clock_at(int day, int hour, int minute)
{
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_isdst = -1;
    return when;
}

QString time_text(const QDateTime& when)
{
    // A local QDateTime is written in ISO form without its offset from UTC. Converting it to a
    // fixed offset of the same size keeps the hour and adds the offset, as in
    // 2026-12-21T03:00:00+01:00.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

/// A run's two record lines, as the program writes them.
QByteArray recorded_run(int day, const QString& result, quint64 count, const QString& text = {})
{
    const QDateTime started(QDate(2026, 12, day), QTime(3, 0));
    // The same id in both lines ties the end of the run to its start. The day is put in without
    // padding, so it needs two digits for the folder's name below to be a proper date.
    const QString id = QStringLiteral("captura-%1").arg(day);
    const QString folder = QDir::home().filePath(QStringLiteral("Copias/backup_202612%1_030000").arg(day));
    // The end lies 95 seconds after the start, at 03:01:35. A folder is named only for a
    // "completada" result; for another the field stays, but empty.
    return (time_text(started) + QStringLiteral("\tinicio\tid=%1\tmodo=programada\n").arg(id) +
            time_text(started.addSecs(95)) +
            QStringLiteral("\tfin\tid=%1\tmodo=programada\tinicio=%2\tresultado=%3\tarchivos=%4\tcarpeta=%5\t"
                           "texto=%6\n")
                .arg(id, time_text(started), result)
                .arg(count)
                .arg(result == QStringLiteral("completada") ? folder : QString(), text))
        .toUtf8();
}

QByteArray registered(int day)
{
    // Noon is past the daily run at 03:00, so a plan registered on day 1 has its first run due on
    // day 2.
    return (time_text(QDateTime(QDate(2026, 12, day), QTime(12, 0))) +
            QStringLiteral("\tregistro\tplan=diaria a las 03:00\n"))
        .toUtf8();
}

/// The top of the main window with the plan's status line in each of its looks, on Monday 21 December
/// 2026 at ten in the morning, for a daily plan at 03:00.
int status_lines(const QString& out)
{
    const QDir home = QDir::home();
    const BackupPlan plan{.folders_to_backup = make_sources(home),
                          .backup_destination = home.filePath(QStringLiteral("Copias")),
                          .schedule = {.kind = ScheduleKind::daily, .time = QTime(3, 0)}};
    // The plan goes to disk before a window is built, because ProgramWindow is handed nothing and
    // has to find it there.
    if (const Result saved = write_plan_file(config_path(), plan); !saved.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(saved.reason()));
        return 1;
    }
    QDir().mkpath(state_folder());

    struct Look
    {
        const char* file;
        QByteArray record;
        bool running;
    };
    const QString full = QStringLiteral("No se pudo escribir en %1: No queda espacio en el dispositivo")
                             .arg(plan.backup_destination);
    // The looks differ in their records, all seen at 10:00 on the 21st: runs completed up to that
    // morning, a plan just registered, a last run on the 12th with later ones missed, a failed run
    // that morning with its reason, and a run still going on.
    const Look looks[] = {
        {"08_estado_ok.png",
         registered(1) + recorded_run(20, "completada", 19876) + recorded_run(21, "completada", 20000),
         false},
        {"09_estado_proxima.png", registered(21), false},
        {"10_estado_atrasada.png", registered(1) + recorded_run(12, "completada", 20000), false},
        {"11_estado_fallida.png",
         registered(1) + recorded_run(20, "completada", 20000) + recorded_run(21, "fallida", 0, full), false},
        {"12_estado_en_curso.png", registered(1) + recorded_run(20, "completada", 20000), true},
    };
    bool ok = true;
    for (const Look& look : looks) {
        QFile record(record_path());
        // Opening for writing empties the record, so nothing of the look before remains.
        if (!record.open(QIODevice::WriteOnly) || record.write(look.record) != look.record.size())
            return 1;
        record.close();
        // Declared outside the branch so that the ticket lives until the picture has been taken.
        RunTicket under_way;
        if (look.running) {
            // The run starts with the clock at 09:30 and the window is then shown at 10:00, so it
            // appears as half an hour under way.
            set_fixed_clock(clock_at(21, 9, 30));
            under_way = record_start(RecordLock(), RunTrigger::scheduled);
        }
        set_fixed_clock(clock_at(21, 10, 0));
        ProgramWindow program;
        program.show();
        settle(600);
        const QWidget* root = program.root();
        ok = save_screen(out + u'/' + QLatin1String(look.file), QRect(root->pos(), QSize(900, 130))) && ok;
    }
    set_fixed_clock(std::nullopt);
    return ok ? 0 : 1;
}

/// Writes `text` to the file `name` of `folder` with the modification time `when`.
void write_dated(const QString& folder, const QString& name, const QByteArray& text, const QDateTime& when)
{
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
        // The bytes must reach the file before its time is set; written later, at closing, they
        // would move the modification time to the present.
        file.flush();
        file.setFileTime(when, QFileDevice::FileModificationTime);
    }
}

/// Getting files back, on Monday 21 December 2026 at ten in the morning: the button beside the status
/// line, the restore window with a snapshot opened and a file's versions, a search, and a restore done.
int restore_tour(const QString& out)
{
    const QDir home = QDir::home();
    const BackupPlan plan{.folders_to_backup = make_sources(home),
                          .backup_destination = home.filePath(QStringLiteral("Copias")),
                          .schedule = {.kind = ScheduleKind::daily, .time = QTime(3, 0)}};
    if (const Result saved = write_plan_file(config_path(), plan); !saved.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(saved.reason()));
        return 1;
    }
    QDir().mkpath(state_folder());
    // Every file lies well before the copies, so that each goes into the index.
    set_fixed_system_clock(std::chrono::system_clock::now() + std::chrono::hours(2));
    const QString documents = plan.folders_to_backup.first();
    // Four copies hold three versions of the report, since those of the 19th and 20th have the
    // same text.
    const struct
    {
        int day;
        const char* report;
    } copies[] = {{12, "Primer borrador del informe."},
                  {19, "Segundo borrador, con las cifras de noviembre."},
                  {20, "Segundo borrador, con las cifras de noviembre."},
                  {21, "Versión final del informe, revisada por Marta."}};
    QByteArray last_report;
    for (const auto& copy : copies) {
        // A report left as it was is the same version in the next copy.
        if (last_report != copy.report)
            write_dated(documents, QStringLiteral("Informe anual.odt"), copy.report,
                        QDateTime(QDate(2026, 12, copy.day - 1), QTime(18, 20)));
        last_report = copy.report;
        // One more file for each copy, so the folder grows from one to four; informe_12.pdf has
        // 49152 bytes and informe_21.pdf 86016.
        write_dated(documents + QStringLiteral("/Informes"), QStringLiteral("informe_%1.pdf").arg(copy.day),
                    QByteArray(4096 * copy.day, 'i'), QDateTime(QDate(2026, 12, copy.day - 1), QTime(17, 5)));
        // The clock moves to 03:00 of the copy's own day before the run, so each snapshot is dated
        // apart from the others.
        set_fixed_clock(clock_at(copy.day, 3, 0));
        run_plan(plan, RunTrigger::scheduled, nullptr, {}, QString());
    }
    set_fixed_clock(clock_at(21, 10, 0));
    // The report was lost since the last copy.
    QFile::remove(QDir(documents).filePath(QStringLiteral("Informe anual.odt")));

    ProgramWindow program;
    program.show();
    settle(800);
    QWidget* root = program.root();
    bool ok =
        save_screen(out + QStringLiteral("/14_restaurar_boton.png"), QRect(root->pos(), QSize(900, 130)));
    dialogs::start_recording();
    click(root, "restore_files_button");
    settle(600);
    auto* window = root->findChild<QWidget*>(QStringLiteral("restore_window"));
    if (!window)
        return 1;
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("snapshot_tree"));
    const QModelIndex top = tree->model()->index(0, 0);
    tree->expand(top);
    // The rows below may be filled in only once the entry is expanded, so events are run before
    // they are counted.
    settle();
    for (int row = 0; row < tree->model()->rowCount(top); ++row) {
        const QModelIndex entry = tree->model()->index(row, 0, top);
        // Entries are found by name, as the folder also holds the forty archivo files and the row
        // depends on the order shown. The report is there although it was just removed from the
        // disk, because the tree shows the snapshot.
        if (entry.data().toString() == QStringLiteral("Informe anual.odt"))
            tree->setCurrentIndex(entry);
        if (entry.data().toString() == QStringLiteral("Informes"))
            tree->expand(entry);
    }
    settle();
    ok = save_screen(out + QStringLiteral("/15_restaurar_ventana.png"), window->frameGeometry()) && ok;

    window->findChild<QLineEdit*>(QStringLiteral("search_field"))->setText(QStringLiteral("informe"));
    click(window, "search_button");
    auto* results = window->findChild<QTreeWidget*>(QStringLiteral("search_results"));
    // A result is chosen before the picture and before the button that leads from it back to the
    // snapshot.
    results->setCurrentItem(results->topLevelItem(0));
    settle();
    ok = save_screen(out + QStringLiteral("/16_restaurar_busqueda.png"), window->frameGeometry()) && ok;

    click(window, "show_snapshot_button");
    // Moves the choice from the single result to the tree's first row, which the restore then
    // works on.
    tree->setCurrentIndex(tree->model()->index(0, 0));
    settle();
    click(window, "restore_button");
    QWidget* progress = nullptr;
    QElapsedTimer waited;
    waited.start();
    // The progress window may appear late, so it is looked up at each turn; its close button marks
    // the end. After 30 seconds the picture is taken of whatever the window shows.
    while (!(progress && progress->findChild<QWidget*>(QStringLiteral("close_button"))) &&
           waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        progress = window->findChild<QWidget*>(QStringLiteral("progressWindow"));
    }
    settle();
    if (!progress)
        return 1;
    ok =
        save_screen(out + QStringLiteral("/17_restauracion_completada.png"), progress->frameGeometry()) && ok;
    // Both clocks were fixed above, and each has to be released by its own call.
    set_fixed_clock(std::nullopt);
    set_fixed_system_clock(std::nullopt);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The program's own name counts as the first argument, so a mode with one value needs 3 and
    // --grab-rect with its five needs 7. A mode with the wrong number falls through to the usage
    // text and exit code 2, while 1 means a picture or a step failed.
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--grab"))
        return save_screen(arguments[2], main_window_area(QGuiApplication::primaryScreen())) ? 0 : 1;
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--grab-screen"))
        return save_screen(arguments[2], QGuiApplication::primaryScreen()->geometry()) ? 0 : 1;
    if (arguments.size() == 7 && arguments[1] == QStringLiteral("--grab-rect"))
        return save_screen(arguments[6], QRect(arguments[2].toInt(), arguments[3].toInt(),
                                               arguments[4].toInt(), arguments[5].toInt()))
                   ? 0
                   : 1;
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--tour"))
        return tour(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--status-lines"))
        return status_lines(arguments[2]);
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--restore"))
        return restore_tour(arguments[2]);
    std::fprintf(stderr, "usage: screenshot_tour --grab FILE.png | --grab-screen FILE.png | "
                         "--grab-rect X Y WIDTH HEIGHT FILE.png | --tour FOLDER | --status-lines FOLDER | "
                         "--restore FOLDER\n");
    return 2;
}
