// SPDX-License-Identifier: GPL-3.0-or-later
// The restore window as a person uses it, through the widgets' names and the dialog seam: the button
// beside the status line, the snapshots, a snapshot opened folder by folder, a search, a file's versions,
// and restores in place and into a chosen folder behind the progress window, over snapshots made by the
// real engine.
#include "app/vorn_backup.h"
#include "engine/clock.h"
#include "plan/plan.h"
#include "restore/restore_window.h"
#include "restore/snapshot_tree_model.h"
#include "tests/app_fixture.h"
#include "tests/restore_support.h"
#include "tests/support/clock_fields.h"
#include "tests/support/files.h"
#include "widgets/dialogs.h"
#include "wizard/plan_status_line.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <cstring>

using namespace restore_test;

namespace {

// Passed by fits_a_small_screen to a second copy of this program and looked for in main, so both
// sides must go on sharing this one constant.
const char* const fit_flag = "--fit-on-screen";

// A name that is not UTF-8, as it stands on the disk.
const std::string latin1_name = "canci\xf3n.txt";

// The child of `parent` called `name` once it is there, the events handled meanwhile; none after 20 s.
QWidget* wait_for_child(QWidget* parent, const char* name)
{
    // The whole wait shares one deadline. A null result makes the caller's check fail instead of
    // leaving the test hanging.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        // findChild searches the whole tree below the parent, so the widget may sit at any depth.
        // It is asked before events are handled, so a widget already there is returned at once.
        if (QWidget* found = parent->findChild<QWidget*>(QLatin1String(name)))
            return found;
        // Handling events is what lets the application create the widget; merely sleeping here
        // would keep it from ever coming. One pass lasts about 20 ms at most, then the name is
        // looked up again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    qWarning("no %s came", name);
    return nullptr;
}

// Handles events until `done` holds; false when it did not within 20 s.
template <class Done> bool wait_until(Done done)
{
    QDeadlineTimer deadline(20000);
    // The condition is asked before the deadline, so a slow last pass of events that fulfils it
    // still counts as success.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

// The slots drive a real application opened anew by init. Those that need snapshots call
// make_snapshots first, then open_window, then press widgets found by object name; a restore is
// ended by finish_restore, which reads the recorded message box. The fixed clock makes words such
// as hoy and ayer exact, so it must be set before the window is opened and given back in cleanup.
class TestRestoreWindow : public QObject, private AppFixture
{
    Q_OBJECT

private:
    fs::path source;
    fs::path destination;
    // Snapshot folder names in the order taken: back() is the latest and is joined to destination
    // to reach the files inside it.
    std::vector<std::string> snapshots;

    /// Three snapshots of a folder the report changes in: on 12 December, yesterday and today at 03:00,
    /// the clock then at ten on Monday 21 December 2026.
    void make_snapshots()
    {
        source = home("Documentos").toStdString();
        destination = home("Copias").toStdString();
        QVERIFY(write_all(source / "carta.txt", "Querida Ana:"));
        QVERIFY(write_all(source / "fotos" / "playa.jpg", std::string(5000, 'p')));
        // With carta.txt, playa.jpg and informe.txt this makes four files, the number the list and
        // the restore in place expect. A lone F3 byte is not valid UTF-8, so the name has to stay
        // a byte string and never pass through QString.
        QVERIFY(write_all(source / latin1_name, "la la la"));
        const BackupPlan plan{.folders_to_backup = {QString::fromStdString(source.string())},
                              .backup_destination = QString::fromStdString(destination.string())};
        QVERIFY(write_plan_file(config_path(), plan).ok());
        // Seen from the 21st, these days give the three ways a date is worded: 21 is hoy, 20 is
        // ayer and 12 is written out as 12/12/2026.
        const int days[] = {12, 20, 21};
        for (const int day : days) {
            QVERIFY(write_all(source / "informe.txt", "versión del día " + std::to_string(day)));
            // The three texts have the same length, so the size cannot tell the versions apart;
            // the times, one second per day number, can. The cast comes before the multiplication
            // because nanoseconds need 64 bits: day 12 gives 1780000012 seconds, which still fits
            // an int, times 1000000000, which does not.
            set_times(source / "informe.txt", std::int64_t(1'780'000'000 + day) * 1'000'000'000,
                      std::int64_t(1'780'000'000 + day) * 1'000'000'000);
            snapshots.push_back(take_snapshot({source}, destination, local_time(2026, 12, day, 3, 0)));
            QVERIFY(!snapshots.back().empty());
        }
        set_fixed_clock(local_time(2026, 12, 21, 10, 0));
        // The plan and the snapshots were put on the disk without the application taking part, so
        // the line is told to look again. The button's visibility is checked right after this.
        app().status_line->refresh();
    }

    QWidget* open_window()
    {
        click("restore_files_button");
        QWidget* window = root()->findChild<QWidget*>(QStringLiteral("restore_window"));
        // QVERIFY leaves the function around it with a bare return, which a function returning a
        // pointer cannot have, so it stands in a lambda. If the window is not exposed the failure
        // is recorded, yet the window is still returned.
        if (window)
            [&] { QVERIFY(QTest::qWaitForWindowExposed(window)); }();
        return window;
    }

    // The type counts as well as the name: a widget with the right name but another class is taken
    // as missing.
    template <typename T> T* part(QWidget* window, const char* name)
    {
        T* widget = window->findChild<T*>(QLatin1String(name));
        // qFatal ends the whole program, so callers may use the result without a null check.
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }

    /// The row of `model` below `parent` whose shown name is `name`.
    static QModelIndex row_named(QAbstractItemModel* model, const QModelIndex& parent, const QString& name)
    {
        // Only rows the model holds at this moment are seen. After expanding a folder the slots
        // repeat the call inside QTRY_VERIFY, because an invalid index may only mean that the
        // listing has not arrived.
        for (int row = 0; row < model->rowCount(parent); ++row)
            if (model->index(row, 0, parent).data().toString() == name)
                return model->index(row, 0, parent);
        return {};
    }

    /// Restores through the progress window and waits for its end; the text of the box it leaves.
    QString finish_restore(QWidget* window)
    {
        // Each step that fails returns an empty string, which cannot match the text a caller
        // expects, so the failure shows up in the caller's comparison.
        QWidget* progress = wait_for_child(window, "progressWindow");
        if (!progress)
            return {};
        // Waiting for this button is waiting for the restore to end: restores_into_a_chosen_folder
        // finds the completed text as soon as the button is there.
        auto* close = qobject_cast<QPushButton*>(wait_for_child(progress, "close_button"));
        if (!close)
            return {};
        QTest::mouseClick(close, Qt::LeftButton);
        // Two waits in order: the progress window has to be gone from the tree, then the message
        // box has to be recorded. Reading the box straight after the click could come too early.
        if (!wait_until([&] { return !window->findChild<QWidget*>(QStringLiteral("progressWindow")); }) ||
            !wait_until([] { return !dialogs::shown_boxes().isEmpty(); }))
            return {};
        if (dialogs::shown_boxes().isEmpty())
            return {};
        // Title and message are joined by a newline, which is why the expected texts begin with
        // Éxito and a line break.
        return dialogs::shown_boxes().last().title + u'\n' + dialogs::shown_boxes().last().message;
    }

private slots:
    void init()
    {
        // A value inherited from the environment would move the state folder elsewhere, so it is
        // dropped before the application opens.
        qunsetenv("XDG_STATE_HOME");
        QVERIFY(open());
        // From here on boxes and folder choosers go to the recorder, where shown_boxes,
        // chooser_titles and queue_directory reach them, and no dialog waits for a person.
        dialogs::start_recording();
    }

    void cleanup()
    {
        // The fixed clock is global to the process; left in place it would reach the next slot.
        set_fixed_clock(std::nullopt);
        // Qt cannot name a file whose name is not UTF-8: those trees go through the standard library.
        std::error_code error;
        // With an error_code a failure is stored instead of thrown out of cleanup. A tree that the
        // slot has already removed is no error.
        fs::remove_all(source, error);
        fs::remove_all(destination, error);
        close();
    }

    void the_button_stands_beside_the_status_line()
    {
        auto* button = find<QPushButton>("restore_files_button");
        // Before there is a plan with snapshots the button exists but is hidden, so find succeeds
        // and only the visibility changes.
        QVERIFY(!button->isVisible());
        make_snapshots();
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("Restaurar archivos…"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Restaurar archivos"));
        // At the top of the window, beside the line, and clear of it.
        const QRect place(button->mapTo(root(), QPoint()), button->size());
        // Both rectangles are mapped to the root window first, since a widget's own position is
        // relative to its parent and the two could not be compared otherwise.
        QVERIFY(place.top() < 25);
        QVERIFY(place.right() < root()->width());
        auto* line = find<QLabel>("plan_status_line");
        const QRect line_place(line->mapTo(root(), QPoint()), line->size());
        QVERIFY(!line_place.intersects(place));
        // Gone again when the destination holds no snapshot any more.
        fs::remove_all(destination);
        // Deleting the folder sends nothing to the application by itself; the refresh is what
        // makes it look at the destination again.
        app().status_line->refresh();
        QVERIFY(!button->isVisible());
    }

    void lists_the_snapshots_newest_first()
    {
        make_snapshots();
        // One unfinished on top.
        QVERIFY(write_all(source / "informe.txt", "a medias"));
        // The two extra arguments set this snapshot apart from the others, and the list shows it
        // as sin terminar.
        snapshots.push_back(
            take_snapshot({source}, destination, local_time(2026, 12, 21, 9, 30), nullptr, 1));
        // Set after the extra snapshot, so that 09:30 is already past at ten and still counts as
        // hoy.
        set_fixed_clock(local_time(2026, 12, 21, 10, 0));
        QWidget* window = open_window();
        QVERIFY(window);
        // The main window has to stay usable while this one is open; the second press of the
        // button further down depends on it.
        QVERIFY(!window->isModal());
        QVERIFY(root()->isEnabled());
        auto* list = part<QTreeWidget>(window, "snapshot_list");
        QCOMPARE(list->topLevelItemCount(), 4);
        QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("hoy a las 09:30"));
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("sin terminar"));
        QCOMPARE(list->topLevelItem(1)->text(0), QStringLiteral("hoy a las 03:00"));
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("completa"));
        QCOMPARE(list->topLevelItem(2)->text(0), QStringLiteral("ayer a las 03:00"));
        QCOMPARE(list->topLevelItem(3)->text(0), QStringLiteral("el 12/12/2026 a las 03:00"));
        // The four files are those make_snapshots writes. The unfinished snapshot in row 0 has no
        // count, so its cell is empty.
        QCOMPARE(list->topLevelItem(3)->text(2), QStringLiteral("al menos 4 archivos"));
        QCOMPARE(list->topLevelItem(0)->text(2), QString());
        // A second press brings the same window forward.
        click("restore_files_button");
        // Counting by class and not by name shows that the second press made no further window.
        QCOMPARE(root()->findChildren<RestoreWindow*>().size(), 1);
    }

    void every_control_has_a_name_and_words()
    {
        make_snapshots();
        QWidget* window = open_window();
        QVERIFY(window);
        QStringList unnamed;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            // QHeaderView is itself a QAbstractItemView, so it has to be taken out by hand or the
            // headers of the lists would be counted as controls.
            const bool control =
                qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                (qobject_cast<QAbstractItemView*>(widget) && !qobject_cast<QHeaderView*>(widget));
            // The line edit's own clear button is Qt's part of it.
            if (!control || qobject_cast<QLineEdit*>(widget->parentWidget()))
                continue;
            // The object name is what these tests find a widget by; the accessible name is what a
            // screen reader speaks. Offenders are gathered first, so one failure lists them
            // together.
            if (widget->objectName().isEmpty() || widget->accessibleName().isEmpty())
                unnamed << widget->metaObject()->className() + (u' ' + widget->objectName());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
        // The loop above says nothing about a control that is absent, so the expected ones are
        // also looked up by name.
        for (const char* name :
             {"snapshot_list", "search_field", "search_button", "snapshot_tree", "search_results",
              "version_list", "restore_button", "restore_to_button", "close_restore_button"})
            QVERIFY2(window->findChild<QWidget*>(QLatin1String(name)), name);
    }

    void opens_a_snapshot_folder_by_folder()
    {
        make_snapshots();
        QWidget* window = open_window();
        QVERIFY(window);
        auto* tree = part<QTreeView>(window, "snapshot_tree");
        auto* model = qobject_cast<SnapshotTreeModel*>(tree->model());
        QVERIFY(model);
        QCOMPARE(model->snapshot(), snapshots.back());
        // Only what is on screen was read: the snapshot folder itself.
        QTRY_COMPARE(model->listed_folders(), 1);
        const QModelIndex top = row_named(model, {}, QStringLiteral("Documentos"));
        QVERIFY(top.isValid());
        tree->expand(top);
        // The root of the snapshot and Documentos make two. The folder fotos appears as a row
        // without being read, so the count is still two at the end.
        QTRY_COMPARE(model->listed_folders(), 2);
        // EF BF BD is U+FFFD in UTF-8, the sign Qt puts in place of the byte it cannot decode.
        const QString shown = QString::fromUtf8("canci\xEF\xBF\xBDn.txt");
        const QModelIndex odd = row_named(model, top, shown);
        QVERIFY(odd.isValid());
        // The shown name has lost the original byte, so the path has to come from inside(), which
        // keeps it; a path built from the shown text would not find the file.
        QCOMPARE(model->inside(odd), fs::path("Documentos") / latin1_name);
        QVERIFY(row_named(model, top, QStringLiteral("fotos")).isValid());
        QCOMPARE(model->listed_folders(), 2);
        // Another snapshot chosen shows its own tree, read anew.
        auto* list = part<QTreeWidget>(window, "snapshot_list");
        // The list runs newest first and the vector oldest first, so row 2 of three is
        // snapshots.front().
        list->setCurrentItem(list->topLevelItem(2));
        QCOMPARE(model->snapshot(), snapshots.front());
        QTRY_COMPARE(model->listed_folders(), 1);
    }

    void searches_and_shows_the_versions()
    {
        make_snapshots();
        // With the file gone from the source, the hit can only come from the snapshots, and the
        // restore later finds its place free.
        fs::remove(source / "informe.txt");
        QWidget* window = open_window();
        QVERIFY(window);
        // The file's name is in small letters, so this also checks that the search ignores case.
        part<QLineEdit>(window, "search_field")->setText(QStringLiteral("INFORME"));
        QTest::mouseClick(part<QPushButton>(window, "search_button"), Qt::LeftButton);
        auto* results = part<QTreeWidget>(window, "search_results");
        QVERIFY(results->isVisible());
        // Three snapshots hold the file, yet it is one result, dated by the newest of them; the
        // separate versions appear once the result is selected.
        QCOMPARE(results->topLevelItemCount(), 1);
        QCOMPARE(results->topLevelItem(0)->text(0), QStringLiteral("informe.txt"));
        QCOMPARE(results->topLevelItem(0)->text(1), QString::fromStdString(source.string()));
        QCOMPARE(results->topLevelItem(0)->text(2), QStringLiteral("hoy a las 03:00"));
        QCOMPARE(part<QLabel>(window, "restore_status")->text(), QStringLiteral("1 resultado."));
        results->setCurrentItem(results->topLevelItem(0));
        auto* versions = part<QTreeWidget>(window, "version_list");
        QCOMPARE(versions->topLevelItemCount(), 3);
        QCOMPARE(versions->topLevelItem(0)->text(0), QStringLiteral("hoy a las 03:00"));
        QCOMPARE(versions->topLevelItem(2)->text(0), QStringLiteral("el 12/12/2026 a las 03:00"));
        // The text "versión del día 12" has 18 characters, and ó and í take two bytes each in
        // UTF-8: 20 bytes.
        QCOMPARE(versions->topLevelItem(2)->text(1), QStringLiteral("20 bytes"));
        // Each day wrote a different text, so each version is found in a single snapshot.
        QCOMPARE(versions->topLevelItem(2)->text(3), QStringLiteral("1 copia"));
        QVERIFY(part<QPushButton>(window, "restore_button")->isEnabled());

        // The oldest version back where it was.
        versions->setCurrentItem(versions->topLevelItem(2));
        QTest::mouseClick(part<QPushButton>(window, "restore_button"), Qt::LeftButton);
        const QString box = finish_restore(window);
        QCOMPARE(box, QStringLiteral("Éxito\nRestauración completada: 1 archivo en %1.")
                          .arg(QString::fromStdString(source.string())));
        // The content, and not just the message, proves that the selected version was restored and
        // not the newest.
        QCOMPARE(read_itself(source / "informe.txt"), std::string("versión del día 12"));

        part<QLineEdit>(window, "search_field")->setText(QStringLiteral("nada parecido"));
        // Return in the field has to search just as the button does.
        QTest::keyClick(part<QLineEdit>(window, "search_field"), Qt::Key_Return);
        QCOMPARE(results->topLevelItemCount(), 0);
        QCOMPARE(part<QLabel>(window, "restore_status")->text(),
                 QStringLiteral("Ninguna copia tiene nombres con \"nada parecido\"."));
        QTest::mouseClick(part<QPushButton>(window, "show_snapshot_button"), Qt::LeftButton);
        QVERIFY(part<QTreeView>(window, "snapshot_tree")->isVisible());
    }

    void restores_in_place_beside_what_changed()
    {
        make_snapshots();
        // Of the four files, the changed letter must be restored beside the present one, the
        // removed photo put back, and the other two, informe.txt and the one with the odd name,
        // left alone. That is the 1 and the 2 in the message, out of 4.
        QVERIFY(write_all(source / "carta.txt", "Querida Ana: otra cosa."));
        fs::remove_all(source / "fotos");
        QWidget* window = open_window();
        QVERIFY(window);
        auto* tree = part<QTreeView>(window, "snapshot_tree");
        // The folder itself is selected, so the place named in the message is the parent of the
        // source and not the source.
        tree->setCurrentIndex(row_named(tree->model(), {}, QStringLiteral("Documentos")));
        QTest::mouseClick(part<QPushButton>(window, "restore_button"), Qt::LeftButton);
        const QString box = finish_restore(window);
        QCOMPARE(box,
                 QStringLiteral("Éxito\nRestauración completada: 4 archivos en %1.\n"
                                "Ya estaban igual que en la copia y se dejaron como estaban: 2\n"
                                "Restaurados con otro nombre, junto al archivo distinto que ya había: 1\n"
                                "  %2/carta (restaurado 2026-12-21 03.00).txt")
                     .arg(QString::fromStdString(source.parent_path().string()),
                          QString::fromStdString(source.string())));
        // The newer text must survive: a restore in place never writes over a file that differs
        // here. The old text goes to a name carrying the snapshot's date and time.
        QCOMPARE(read_itself(source / "carta.txt"), std::string("Querida Ana: otra cosa."));
        QCOMPARE(read_itself(source / "carta (restaurado 2026-12-21 03.00).txt"),
                 std::string("Querida Ana:"));
        // An empty list means that both trees are alike, so the photo came back with its folder.
        const QStringList differences =
            tree_differences(destination / snapshots.back() / "Documentos" / "fotos", source / "fotos");
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
    }

    void restores_into_a_chosen_folder()
    {
        make_snapshots();
        QWidget* window = open_window();
        QVERIFY(window);
        auto* tree = part<QTreeView>(window, "snapshot_tree");
        const QModelIndex top = row_named(tree->model(), {}, QStringLiteral("Documentos"));
        tree->expand(top);
        QTRY_VERIFY(row_named(tree->model(), top, QStringLiteral("fotos")).isValid());
        tree->setCurrentIndex(row_named(tree->model(), top, QStringLiteral("fotos")));
        const QString target = home(QStringLiteral("Recuperado"));
        // Cancelled first: nothing happens.
        dialogs::queue_directory(QString());
        QTest::mouseClick(part<QPushButton>(window, "restore_to_button"), Qt::LeftButton);
        // Looked up without waiting, right after the click has returned from the cancelled
        // chooser.
        QVERIFY(!window->findChild<QWidget*>(QStringLiteral("progressWindow")));
        dialogs::queue_directory(target);
        QTest::mouseClick(part<QPushButton>(window, "restore_to_button"), Qt::LeftButton);
        QCOMPARE(dialogs::chooser_titles().last(), QStringLiteral("Restaurar en…"));
        QWidget* progress = wait_for_child(window, "progressWindow");
        QVERIFY(progress);
        QCOMPARE(progress->windowTitle(), QStringLiteral("Restaurando archivos"));
        // Once the button is there the restore is over, so the label can be compared without a
        // retry.
        QVERIFY(wait_for_child(progress, "close_button"));
        QCOMPARE(part<QLabel>(progress, "status_label")->text(), QStringLiteral("¡Restauración completada!"));
        const QString box = finish_restore(window);
        // Only the beginning is compared; what follows the chosen folder's path is left open.
        QVERIFY2(box.startsWith(QStringLiteral("Éxito\nRestauración completada: 1 archivo en ") + target),
                 qPrintable(box));
        // The selected folder is created by its own name inside the target, so its contents are
        // not spilled straight into Recuperado.
        const QStringList differences =
            tree_differences(destination / snapshots.back() / "Documentos" / "fotos",
                             fs::path(target.toStdString()) / "fotos");
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
    }

    void stops_when_its_progress_window_closes()
    {
        make_snapshots();
        // 3000 files of 2000 bytes, about 6 MB, give the restore enough work for the window to be
        // closed while it is under way.
        for (int i = 0; i < 3000; ++i)
            QVERIFY(write_all(source / "muchos" / ("m" + std::to_string(i)), std::string(2000, 'm')));
        snapshots.push_back(take_snapshot({source}, destination, local_time(2026, 12, 21, 9, 0)));
        set_fixed_clock(local_time(2026, 12, 21, 10, 0));
        // With the originals gone no file can be passed over as already equal, so each one has to
        // be written.
        fs::remove_all(source / "muchos");
        QWidget* window = open_window();
        QVERIFY(window);
        auto* tree = part<QTreeView>(window, "snapshot_tree");
        const QModelIndex top = row_named(tree->model(), {}, QStringLiteral("Documentos"));
        tree->expand(top);
        QTRY_VERIFY(row_named(tree->model(), top, QStringLiteral("muchos")).isValid());
        tree->setCurrentIndex(row_named(tree->model(), top, QStringLiteral("muchos")));
        QTest::mouseClick(part<QPushButton>(window, "restore_button"), Qt::LeftButton);
        // Found at once and closed at once, with no events handled in between, to come as early in
        // the run as possible.
        QWidget* progress = window->findChild<QWidget*>(QStringLiteral("progressWindow"));
        QVERIFY(progress);
        progress->close();
        // The restore ends, however far it got, and says nothing more.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QObject*>(QStringLiteral("restoreRun")), 20000);
        QVERIFY(dialogs::shown_boxes().isEmpty());
        // The run may have stopped before it made the folder, which is a valid outcome.
        if (fs::exists(source / "muchos"))
            for (const auto& entry : fs::directory_iterator(source / "muchos")) {
                // rfind with position 0 only tries the start of the name, so this refuses names
                // beginning with the prefix: no temporary file may be left behind.
                QVERIFY2(entry.path().filename().string().rfind(".vornbackup_", 0) != 0,
                         entry.path().c_str());
                // A stopped restore may leave fewer files, but each one present must be whole.
                QCOMPARE(read_itself(entry.path()), std::string(2000, 'm'));
            }
    }

    void fits_a_small_screen()
    {
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("screen.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("{\"screens\": [{\"name\": \"s\", \"x\": 0, \"y\": 0, \"width\": 800, \"height\": 480, "
                     "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
        // Closing writes out the buffered bytes; the child must find the complete file when it
        // starts.
        config.close();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform takes its screens from this file when the application starts, so
        // a screen of another size needs another process.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=") + config.fileName());
        environment.insert(QStringLiteral("HOME"), dir.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(fit_flag)});
        QVERIFY(child.waitForFinished(30000));
        // The child answers 1 when its window was never exposed, and then there is no size to
        // read.
        QCOMPARE(child.exitCode(), 0);
        const QStringList size = QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(u'x');
        QCOMPARE(size.size(), 2);
        // The lower bounds matter too. For a window that sticks out, the second part reads like
        // "500 off the screen", which toInt turns into 0, and the check for at least 300 fails.
        QVERIFY2(size[0].toInt() <= 800 && size[0].toInt() >= 400, qPrintable(size.join(u'x')));
        QVERIFY(size[1].toInt() <= 480 && size[1].toInt() >= 300);
    }
};

// Written by hand instead of with QTEST_MAIN, because the child has to be recognised before the
// test library reads the arguments.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], fit_flag) == 0) {
        QApplication application(argc, argv);
        // An empty plan and a default palette are enough here: only the window's size and place
        // are measured.
        RestoreWindow window(BackupPlan{}, Palette{}, nullptr);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 1;
        // Where the window stands on the screen, as the main window's own check reads it.
        const QRect placed(window.pos(), window.size());
        // The available geometry leaves out what panels and docks occupy, so the window has to fit
        // in the part that is free.
        const QRect screen = window.screen()->availableGeometry();
        std::printf("%dx%d%s\n", placed.width(), placed.height(),
                    screen.contains(placed) ? "" : " off the screen");
        return 0;
    }
    QApplication application(argc, argv);
    TestRestoreWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_restore_window.moc"
