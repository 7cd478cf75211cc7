// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"
#include "engine/clock.h"
#include "plan/time_check.h"
#include "tests/app_fixture.h"
#include "widgets/dialogs.h"
#include "widgets/free_spin_box.h"
#include "wizard/confirmation_page.h"
#include "wizard/destination_page.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"
#include "wizard/wizard_frame.h"

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTreeView>

#include <memory>

using dialogs::BoxKind;

namespace {

/// A button's text as it is shown: without the "&" that marks its mnemonic ("&&" shows one "&").
QString visible_text(const QAbstractButton* button)
{
    // The escaped "&&" is parked as a control character first, because removing every single "&"
    // would otherwise delete it too. "A && &B" becomes "A \x01 &B", then "A \x01 B", and ends as
    // "A & B".
    QString text = button->text();
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    return text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

} // namespace

// Drives the four wizard pages through the running program: a test sets up answers for the folder
// choosers, presses buttons or keys, and then compares the widgets with the values the page
// objects hold. QtTest calls init() before and cleanup() after each test function and each data
// row, so no test builds on the folders or times of another. Functions ending in _data fill the
// table for the test of the same name. The helpers stay outside "private slots", since QtTest
// would run them as tests there.
class TestPages : public QObject, private AppFixture
{
    Q_OBJECT

private:
    // Reads the texts from the list widget itself, top to bottom, so that a test can set them
    // against folders_to_backup and notice when the view and the stored list drift apart.
    QStringList rows() const
    {
        QStringList shown;
        for (int i = 0; i < app().selection_page->folder_listbox->count(); ++i)
            shown.append(app().selection_page->folder_listbox->item(i)->text());
        return shown;
    }

    // Answers are queued before any click, because the chooser takes its answer while the click is
    // still being handled. There is one click per answer, so none is left over for a later chooser
    // in the same test. A null string plays a cancelled chooser.
    void add_folders(const QStringList& folders) const
    {
        for (const QString& folder : folders)
            dialogs::queue_directory(folder);
        for (int i = 0; i < folders.size(); ++i)
            click("add_folder_button");
    }

    // The widget's rectangle in the coordinates of the root window, which makes widgets with
    // different parents comparable. The widget must be a descendant of root(), as mapTo()
    // requires.
    QRect box_of(QWidget* widget) const { return QRect(widget->mapTo(root(), QPoint()), widget->size()); }

    // Replaces the content of a box the way a user does. Selecting all and pressing Backspace
    // empties it, then the text arrives as single key events, so the box's own key handling sees
    // every character. An empty text leaves the box empty.
    void type_into(FreeSpinBox* box, const QString& text) const
    {
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    }

private slots:
    // Recording starts before the program opens, so a message box shown during start-up would be
    // counted as well. If open() fails, the QVERIFY here makes QtTest skip the test function.
    void init()
    {
        dialogs::start_recording();
        QVERIFY(open());
    }

    // Runs after a failed test too. Giving the clock back here keeps a time fixed by one test from
    // reaching the next.
    void cleanup()
    {
        close();
        set_fixed_clock(std::nullopt);
    }

    void adding_a_folder_twice_leaves_one_row()
    {
        // The duplicate comes directly after its twin and a different folder follows, so the test
        // also shows that a refused duplicate does not stop later additions.
        add_folders({"/home/ana/Documentos", "/home/ana/Documentos", "/home/ana/Fotos"});
        QCOMPARE(rows(), QStringList({"/home/ana/Documentos", "/home/ana/Fotos"}));
        QCOMPARE(app().selection_page->folders_to_backup, rows());
        QCOMPARE(dialogs::chooser_titles().first(), QStringLiteral("Seleccionar carpeta para backup"));
    }

    void cancelling_the_chooser_adds_nothing()
    {
        add_folders({"/a"});
        // The null answer comes after a real one: the row that is already there has to survive,
        // and the cancelled chooser must not raise a message box.
        add_folders({QString()});
        QCOMPARE(app().selection_page->folders_to_backup, QStringList({"/a"}));
        QVERIFY(dialogs::shown_boxes().isEmpty());
    }

    void removing_rows_one_and_three_of_five()
    {
        add_folders({"/1", "/2", "/3", "/4", "/5"});
        QListWidget* list = app().selection_page->folder_listbox;
        // Item views take mouse events on their viewport, and visualItemRect() uses viewport
        // coordinates, so both must refer to the same widget. The plain click selects row 0 alone;
        // the one with Ctrl adds row 2 to it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(2)).center());
        QCOMPARE(list->selectedItems().size(), 2);
        click("remove_folder_button");
        // The two rows are not neighbours, which exposes shifting indexes. Removing index 0 first
        // and then the old index 2 would take "/1" and "/4" and leave "/2", "/3", "/5" instead of
        // the list expected here.
        QCOMPARE(app().selection_page->folders_to_backup, QStringList({"/2", "/4", "/5"}));
        QCOMPARE(rows(), app().selection_page->folders_to_backup);
        QVERIFY(list->selectedItems().isEmpty());
    }

    void removing_with_nothing_selected_changes_nothing()
    {
        add_folders({"/1", "/2"});
        click("remove_folder_button");
        QCOMPARE(app().selection_page->folders_to_backup, QStringList({"/1", "/2"}));
        QVERIFY(dialogs::shown_boxes().isEmpty());
    }

    // The page number counts from 1 and tells warnings() how far to walk before pressing the
    // button that must be refused. The messages are compared character by character, accents
    // included.
    void warnings_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("message");
        QTest::newRow("no folder") << 1 << "Debes seleccionar al menos una carpeta para hacer backup.";
        QTest::newRow("no destination") << 2 << "Debes seleccionar un destino para la copia de seguridad.";
        QTest::newRow("no valid time")
            << 3 << "Por favor, introduce una hora válida (00-23 para horas, 00-59 para minutos).";
    }

    void warnings()
    {
        QFETCH(int, page);
        QFETCH(QString, message);
        const char* next[] = {"ready_button", "dest_next_button", "sched_next_button"};
        QFrame* frames[] = {app().selection_page, app().destination_page, app().schedule_page};
        // The set-up is cumulative: page 1 needs none, page 2 needs a folder, and page 3 needs the
        // folder and a destination. The earlier steps must succeed without a box, since exactly
        // one is expected at the end.
        if (page >= 2) {
            add_folders({"/src"});
            click("ready_button");
        }
        if (page == 3) {
            dialogs::queue_directory(QStringLiteral("/dst"));
            click("browse_button");
            click("dest_next_button");
            // A daily plan is needed here, because a plan of kind "once" moves on without looking
            // at the time. 24 is the first hour beyond the accepted 00 to 23.
            click("schedule_daily");
            type_into(find<FreeSpinBox>("hour_spinbox"), QStringLiteral("24"));
        }
        // Taken after the invalid hour has been typed and before the button is pressed, so the
        // later comparison shows that a refused time is not stored.
        const QString time_before = schedule_time_text(app().schedule_page->schedule_time);
        click(next[page - 1]);
        // The count is checked before first() is called. A failing QCOMPARE returns from the
        // function, so first() does not run on an empty list.
        QCOMPARE(dialogs::shown_boxes().size(), 1);
        const dialogs::ShownBox& box = dialogs::shown_boxes().first();
        QCOMPARE(box.kind, BoxKind::warning);
        QCOMPARE(box.title, QStringLiteral("Advertencia"));
        QCOMPARE(box.message, message);
        QVERIFY(frames[page - 1]->isVisible());
        QCOMPARE(schedule_time_text(app().schedule_page->schedule_time), time_before);
        // "Paso " and one digit make six characters, so left(6) compares the step number and
        // ignores whatever follows it. This works for page numbers below 10.
        QCOMPARE(app().wizard->step_label->text().left(6), QStringLiteral("Paso %1").arg(page));
    }

    void keyboard_alone_removes_a_folder()
    {
        add_folders({"/1", "/2", "/3"});
        // Key presses are sent to QApplication::focusWidget(), which is null as long as no window
        // of the program has the focus. The window must therefore be active before the first Tab.
        root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root()));
        QWidget* add_button = find("add_folder_button");
        add_button->setFocus();
        QList<QWidget*> reached;
        // A fixed number of Tabs bounds the search. If the list cannot be reached, the check after
        // the loop fails, whereas the while loop further down would run forever.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.append(QApplication::focusWidget());
        }
        QVERIFY2(reached.contains(app().selection_page->folder_listbox), "Tab never reaches the folder list");
        // The four Tabs may have gone past the list. Tab order is a ring, so going on comes round
        // to it again.
        while (QApplication::focusWidget() != app().selection_page->folder_listbox)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(app().selection_page->folder_listbox, Qt::Key_Down);
        QTest::keyClick(app().selection_page->folder_listbox, Qt::Key_Down);
        // A plain arrow key moves the selection and does not extend it, so two steps down still
        // leave one row selected.
        QCOMPARE(app().selection_page->folder_listbox->selectionModel()->selectedRows().size(), 1);
        while (QApplication::focusWidget() != find("remove_folder_button"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // Only the counts are compared. Which of the three folders goes depends on the row that is
        // current when the focus enters the list, and the test leaves that open.
        QCOMPARE(app().selection_page->folders_to_backup.size(), 2);
        QCOMPARE(app().selection_page->folders_to_backup.size(), rows().size());
    }

    // The same row is selected in two ways, because keyboard focus can make a style draw the
    // current row differently from a clicked one.
    void selected_rows_are_flat_accent_data()
    {
        QTest::addColumn<bool>("by_keyboard");
        QTest::newRow("selected with the arrow keys") << true;
        QTest::newRow("selected with a click") << false;
    }

    void selected_rows_are_flat_accent()
    {
        QFETCH(bool, by_keyboard);
        add_folders({"/1", "/2", "/3"});
        root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root()));
        QListWidget* list = app().selection_page->folder_listbox;
        const QRect row = list->visualItemRect(list->item(1));
        if (by_keyboard) {
            // The focus comes in on the first row; one step down selects the second.
            list->setFocus(Qt::TabFocusReason);
            QTest::keyClick(list, Qt::Key_Down);
        } else {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        }
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(list->currentRow(), 1);
        // The viewport is grabbed, not the whole list, so that the coordinates of visualItemRect()
        // fit the image without an offset. At a device pixel ratio of 1, one unit of the rectangle
        // is one pixel. QRect::bottom() is the last pixel row inside the rectangle, so the loop
        // leaves out one pixel row at the top and one at the bottom. A row with top 30 and bottom
        // 59 is checked from 31 to 58.
        const QImage image = list->viewport()->grab().toImage();
        // Away from the text, inside the thin frame of the current row: one flat colour from top to bottom.
        for (int y = row.top() + 1; y < row.bottom(); ++y)
            for (int x : {row.left() + 1, row.right() - 40, row.right() - 1})
                QCOMPARE(image.pixelColor(x, y), QColor("#e94560"));
    }

    // The two paths share their first 135 characters and differ in the last one. Cut off at the
    // end, both rows would read the same, and the user could not tell which one to remove.
    void a_long_path_is_shown_whole_on_page_one()
    {
        const QString long_path =
            QStringLiteral("/home/ana/") + QString(120, u'a') + QStringLiteral("/fin_1");
        const QString twin = QStringLiteral("/home/ana/") + QString(120, u'a') + QStringLiteral("/fin_2");
        add_folders({long_path, twin});
        QListWidget* list = app().selection_page->folder_listbox;
        // The scroll range is worked out when the list lays out its items, which may happen after
        // the click returns. QTRY_VERIFY keeps processing events until the range is there or the
        // time runs out.
        QTRY_VERIFY(list->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(list->textElideMode(), Qt::ElideNone);
        QCOMPARE(list->item(0)->toolTip(), long_path);
        QCOMPARE(list->item(1)->toolTip(), twin);
        // Scrolled to its end, the row shows where the two paths differ.
        list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
        const QRect row = list->visualItemRect(list->item(0));
        // visualItemRect() takes the scroll position into account. With the bar at its maximum,
        // the right edge of the row has to lie within the viewport, give or take one pixel.
        QVERIFY2(row.right() <= list->viewport()->width() + 1, "the end of the row is inside the list");
    }

    // The expected scroll bar separates the cases: thirty folders need one, two do not. The
    // 200-character name has no space to wrap at, so it fits only when the line is broken inside
    // the word.
    void summary_fits_its_area_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("scroll_bar");
        QTest::newRow("two folders") << QStringList{"/home/ana/Documentos", "/home/ana/Fotos"} << false;
        QStringList many;
        for (int i = 1; i <= 30; ++i)
            many.append(QStringLiteral("/home/ana/carpeta_%1").arg(i));
        QTest::newRow("thirty folders") << many << true;
        QTest::newRow("a 200-character folder name")
            << QStringList{QStringLiteral("/home/ana/") + QString(200, u'x')} << false;
    }

    void summary_fits_its_area()
    {
        QFETCH(QStringList, folders);
        QFETCH(bool, scroll_bar);
        // The schedule is left as it starts, at "once", so the last button passes without a time
        // check and the walk needs no more than a folder and a destination.
        add_folders(folders);
        click("ready_button");
        dialogs::queue_directory(QStringLiteral("/dst"));
        click("browse_button");
        click("dest_next_button");
        click("sched_next_button");
        auto* summary = find<QPlainTextEdit>("summary_text");
        QVERIFY(summary->isVisible());
        // The bar is shown or hidden only once the text has been laid out, hence the repeated
        // comparison.
        QTRY_COMPARE(summary->verticalScrollBar()->isVisible(), scroll_bar);
        // No line runs past the right edge: a word longer than the line is broken.
        const int width = summary->viewport()->width();
        // A block is one paragraph and may be wrapped into several lines, so the inner loop
        // measures the laid-out lines and not the paragraph. Each must stay 20 pixels short of the
        // viewport: with a width of 500, a line may take up 480.
        for (QTextBlock block = summary->document()->begin(); block.isValid(); block = block.next())
            for (int i = 0; i < block.layout()->lineCount(); ++i)
                QVERIFY2(block.layout()->lineAt(i).naturalTextWidth() <= width - 20,
                         qPrintable(block.text()));
        // The last line can be reached.
        summary->verticalScrollBar()->setValue(summary->verticalScrollBar()->maximum());
        // cursorRect() is relative to the viewport and follows the scroll position. A cursor at
        // the end of the text therefore lies inside the viewport only if scrolling to the maximum
        // really brings up the last line.
        QTextCursor end(summary->document());
        end.movePosition(QTextCursor::End);
        QVERIFY(summary->cursorRect(end).bottom() <= summary->viewport()->height());
    }

    // Each row lists the buttons to press in order, starting from page 1, and the object name of
    // the widget that must have the focus after the last one. "schedule_once" appears for page 3
    // in both directions because it is the kind chosen at the start.
    void each_page_change_focuses_the_new_page_data()
    {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("focused");
        QTest::newRow("page 1 to 2") << QStringList{"ready_button"} << "destination_entry";
        QTest::newRow("page 2 to 3") << QStringList{"ready_button", "dest_next_button"} << "schedule_once";
        QTest::newRow("page 3 to 4") << QStringList{"ready_button", "dest_next_button", "sched_next_button"}
                                     << "summary_text";
        QTest::newRow("page 2 back to 1")
            << QStringList{"ready_button", "dest_back_button"} << "folder_listbox";
        QTest::newRow("page 4 back to 3")
            << QStringList{"ready_button", "dest_next_button", "sched_next_button", "conf_back_button"}
            << "schedule_once";
    }

    void each_page_change_focuses_the_new_page()
    {
        QFETCH(QStringList, buttons);
        QFETCH(QString, focused);
        add_folders({"/src"});
        // The destination is set while page 1 is still showing. After that, every button in the
        // row changes the page, with no chooser or warning in between to move the focus.
        dialogs::queue_directory(QStringLiteral("/dst"));
        click("browse_button");
        root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root()));
        for (const QString& name : buttons) {
            QWidget* button = find(qPrintable(name));
            // The button gets the focus and is pressed with Space, as by keyboard. It disappears
            // with its page, so the focus has to be moved on deliberately.
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
        }
        QWidget* now = QApplication::focusWidget();
        QVERIFY(now);
        QCOMPARE(now->objectName(), focused);
        QVERIFY(now->isVisible());
        // Space again acts on the new page, not on the button that led to it.
        const QString label = app().wizard->step_label->text();
        // If the focus had landed on a navigation button, this key press would turn the page and
        // change the step text.
        QTest::keyClick(now, Qt::Key_Space);
        QCOMPARE(app().wizard->step_label->text(), label);
    }

    void moving_forward_and_back()
    {
        add_folders({"/src"});
        click("ready_button");
        QVERIFY(app().destination_page->isVisible());
        click("dest_back_button");
        QVERIFY(app().selection_page->isVisible());
        // No folder is added again before this second attempt. It succeeds only if going back kept
        // the first one.
        click("ready_button");
        dialogs::queue_directory(QStringLiteral("/dst"));
        click("browse_button");
        click("dest_next_button");
        QVERIFY(app().schedule_page->isVisible());
        click("sched_back_button");
        QVERIFY(app().destination_page->isVisible());
        QVERIFY(dialogs::shown_boxes().isEmpty());
    }

    void cancelling_the_destination_chooser_keeps_the_destination()
    {
        add_folders({"/src"});
        click("ready_button");
        dialogs::queue_directory(QStringLiteral("/media/copias"));
        click("browse_button");
        // The second chooser is cancelled after the first has set a path, so an empty answer that
        // overwrote the destination would show up below.
        dialogs::queue_directory(QString());
        click("browse_button");
        QCOMPARE(dialogs::chooser_titles().last(),
                 QStringLiteral("Seleccionar destino para la copia de seguridad"));
        QCOMPARE(app().destination_page->backup_destination, QStringLiteral("/media/copias"));
        QCOMPARE(find<QLineEdit>("destination_entry")->text(), QStringLiteral("/media/copias"));
        QVERIFY(find<QLineEdit>("destination_entry")->isReadOnly());
        // Typing into the entry changes nothing.
        QTest::keyClicks(find<QLineEdit>("destination_entry"), QStringLiteral("/tmp"));
        // The variable is read here and not the entry, so typed text that reached the stored value
        // would be noticed even if the display stayed the same.
        QCOMPARE(app().destination_page->destination_var.get(), QStringLiteral("/media/copias"));
    }

    // An empty third column means that the time is refused. Surrounding blanks, one leading sign
    // and extra zeros are accepted, and the result is written with two digits each.
    void time_check_data()
    {
        QTest::addColumn<QString>("hour");
        QTest::addColumn<QString>("minute");
        QTest::addColumn<QString>("time");
        QTest::newRow("7 and 5") << "7"
                                 << "5"
                                 << "07:05";
        QTest::newRow("blanks around") << " 7 "
                                       << "\t05 "
                                       << "07:05";
        QTest::newRow("plus sign") << "+7"
                                   << "30"
                                   << "07:30";
        QTest::newRow("leading zeros") << "007"
                                       << "0059"
                                       << "07:59";
        // The range applies to the number and not to its sign: "-0" is 0 and passes, while "-1"
        // further down is refused.
        QTest::newRow("minus zero") << "-0"
                                    << "-00"
                                    << "00:00";
        QTest::newRow("last minute") << "23"
                                     << "59"
                                     << "23:59";
        QTest::newRow("hour 24") << "24"
                                 << "00"
                                 << "";
        QTest::newRow("minute 60") << "12"
                                   << "60"
                                   << "";
        QTest::newRow("negative") << "-1"
                                  << "00"
                                  << "";
        QTest::newRow("empty") << ""
                               << "00"
                               << "";
        QTest::newRow("blank") << "  "
                               << "00"
                               << "";
        QTest::newRow("sign alone") << "+"
                                    << "00"
                                    << "";
        // The whole text has to be a number. A parser that stops at the first foreign character
        // would read 7 here and accept it.
        QTest::newRow("7h") << "7h"
                            << "00"
                            << "";
        QTest::newRow("7.5") << "7.5"
                             << "00"
                             << "";
        QTest::newRow("inner blank") << "1 2"
                                     << "00"
                                     << "";
        QTest::newRow("two signs") << "+-1"
                                   << "00"
                                   << "";
        // This has 23 digits, more than a 64-bit integer can hold. It must be refused and not wrap
        // round to some hour within the range.
        QTest::newRow("huge") << "99999999999999999999999"
                              << "00"
                              << "";
    }

    void time_check()
    {
        QFETCH(QString, hour);
        QFETCH(QString, minute);
        QFETCH(QString, time);
        const std::optional<QTime> checked = checked_time(hour, minute);
        // A refused time gives a null QString, which QString compares as equal to the empty text
        // in the table. It is kept away from schedule_time_text(), so an empty result can come
        // only from the refusal.
        QCOMPARE(checked ? schedule_time_text(checked) : QString(), time);
    }

    void a_valid_time_moves_on_as_hh_mm()
    {
        add_folders({"/src"});
        click("ready_button");
        dialogs::queue_directory(QStringLiteral("/dst"));
        click("browse_button");
        click("dest_next_button");
        click("schedule_weekly");
        // Single digits are typed on purpose of the format: "7" and "5" must be stored as 07:05.
        // The weekday is not touched, since a weekly plan already starts with one chosen.
        type_into(find<FreeSpinBox>("hour_spinbox"), QStringLiteral("7"));
        type_into(find<FreeSpinBox>("minute_spinbox"), QStringLiteral("5"));
        click("sched_next_button");
        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(schedule_time_text(app().schedule_page->schedule_time), QStringLiteral("07:05"));
        QVERIFY(app().confirmation_page->isVisible());
    }

    void once_moves_on_whatever_the_time_fields_hold()
    {
        add_folders({"/src"});
        click("ready_button");
        dialogs::queue_directory(QStringLiteral("/dst"));
        click("browse_button");
        click("dest_next_button");
        // The time boxes are shown for daily and weekly plans, so the kind is switched to daily to
        // type and then back to once. "7h" stays behind in the hidden box and must not stop the
        // page.
        click("schedule_daily");
        type_into(find<FreeSpinBox>("hour_spinbox"), QStringLiteral("7h"));
        click("schedule_once");
        click("sched_next_button");
        QVERIFY(dialogs::shown_boxes().isEmpty());
        QCOMPARE(schedule_time_text(app().schedule_page->schedule_time), QStringLiteral("ahora"));
        QVERIFY(app().confirmation_page->isVisible());
    }

    void spin_boxes_keep_what_is_typed()
    {
        auto* hour = find<FreeSpinBox>("hour_spinbox");
        // show_step() goes straight to the page without passing the checks of the "next" buttons,
        // so no folder or destination is needed.
        app().wizard->show_step(3);
        click("schedule_daily");
        type_into(hour, QStringLiteral("7h ya"));
        QCOMPARE(hour->text(), QStringLiteral("7h ya"));
        QCOMPARE(app().schedule_page->hour_var.get(), QStringLiteral("7h ya"));
        // Losing the focus is the moment when an ordinary Qt spin box corrects its text. This one
        // must leave "7h ya" alone, so that the check on the "next" button judges what the user
        // really typed.
        hour->clearFocus();
        QCOMPARE(app().schedule_page->hour_var.get(), QStringLiteral("7h ya"));
    }

    // Stepping writes the number without a leading zero, so "00" goes up to "1". At a limit it
    // stops and does not wrap: three presses from 22 give 23, 23, 23. Text that is not a number,
    // the empty one included, becomes "0" in either direction.
    void spin_box_arrows_data()
    {
        QTest::addColumn<QByteArray>("box");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one up from 00")
            << QByteArray("minute_spinbox") << "00" << int(Qt::Key_Up) << 1 << "1";
        QTest::newRow("one down from 12")
            << QByteArray("hour_spinbox") << "12" << int(Qt::Key_Down) << 1 << "11";
        QTest::newRow("stops at 23") << QByteArray("hour_spinbox") << "22" << int(Qt::Key_Up) << 3 << "23";
        QTest::newRow("stops at 59") << QByteArray("minute_spinbox") << "58" << int(Qt::Key_Up) << 3 << "59";
        QTest::newRow("stops at 0") << QByteArray("hour_spinbox") << "01" << int(Qt::Key_Down) << 3 << "0";
        QTest::newRow("not a number up") << QByteArray("hour_spinbox") << "7h" << int(Qt::Key_Up) << 1 << "0";
        QTest::newRow("not a number down")
            << QByteArray("minute_spinbox") << "" << int(Qt::Key_Down) << 1 << "0";
    }

    void spin_box_arrows()
    {
        QFETCH(QByteArray, box);
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(int, presses);
        QFETCH(QString, shown);
        app().wizard->show_step(3);
        click("schedule_daily");
        auto* spin = find<FreeSpinBox>(box.constData());
        spin->setText(start);
        spin->setFocus();
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(spin, Qt::Key(key));
        QCOMPARE(spin->text(), shown);
        // The page variable belonging to the box must follow the arrows as well as typing, since a
        // step changes the text without any character key. Any name other than "hour_spinbox"
        // selects the minutes, so the table may name only these two boxes.
        TextVar& var =
            box == "hour_spinbox" ? app().schedule_page->hour_var : app().schedule_page->minute_var;
        QCOMPARE(var.get(), shown);
    }

    void first_start_of_the_schedule_page()
    {
        // The page has to be on screen first. isVisible() is false for every child of a hidden
        // page, and the two checks on the hidden frames would then prove nothing.
        app().wizard->show_step(3);
        QVERIFY(find<QRadioButton>("schedule_once")->isChecked());
        QVERIFY(find<QRadioButton>("weekday_0")->isChecked());
        QCOMPARE(find<FreeSpinBox>("hour_spinbox")->text(), QStringLiteral("12"));
        QCOMPARE(find<FreeSpinBox>("minute_spinbox")->text(), QStringLiteral("00"));
        QVERIFY(!app().schedule_page->time_selection_frame->isVisible());
        QVERIFY(!app().schedule_page->weekday_selection_frame->isVisible());
    }

    void groups_come_and_go_below_the_navigation()
    {
        app().wizard->show_step(3);
        QWidget* navigation = find<QWidget>("schedule_navigation");
        QWidget* time = app().schedule_page->time_selection_frame;
        QWidget* weekday = app().schedule_page->weekday_selection_frame;
        // These seven clicks make each of the six possible changes between two different kinds
        // once, such as weekly to daily and daily to weekly. A group that is shown or hidden
        // correctly in one direction only is therefore caught.
        const char* sequence[] = {"schedule_weekly", "schedule_daily", "schedule_once",  "schedule_weekly",
                                  "schedule_once",   "schedule_daily", "schedule_weekly"};
        for (const char* kind : sequence) {
            click(kind);
            const QString value = app().schedule_page->schedule_var.get();
            QCOMPARE(time->isVisible(), value != QStringLiteral("once"));
            QCOMPARE(weekday->isVisible(), value == QStringLiteral("weekly"));
            // From top to bottom the order is navigation, time, weekday. QRect::bottom() is the
            // last row inside the rectangle, so a strictly greater top means that the two do not
            // overlap. The navigation stays above the groups that come and go.
            if (time->isVisible())
                QVERIFY(box_of(time).top() > box_of(navigation).bottom());
            if (weekday->isVisible())
                QVERIFY(box_of(weekday).top() > box_of(time).bottom());
        }
        // Leaving the page and coming back applies the same rule.
        app().wizard->show_step(2);
        // The kind changes through the variable while another page is shown, so no click handler
        // of the schedule page runs. The sequence ended at weekly, which means that the weekday
        // group must now be hidden again.
        app().schedule_page->schedule_var.set(QStringLiteral("daily"));
        app().wizard->show_step(3);
        QVERIFY(time->isVisible());
        QVERIFY(!weekday->isVisible());
        QVERIFY(find<QRadioButton>("schedule_daily")->isChecked());
    }

    void weekday_buttons_set_the_weekday()
    {
        app().wizard->show_step(3);
        click("schedule_weekly");
        click("weekday_3");
        // Day 3 is Wednesday, which fits a week counted from Sunday as 0. The variable holds the
        // number as text. The label is compared without its mnemonic mark, so the choice of the
        // underlined letter does not matter.
        QCOMPARE(app().schedule_page->weekday_var.get(), QStringLiteral("3"));
        QCOMPARE(visible_text(find<QRadioButton>("weekday_3")), QStringLiteral("Miércoles"));
        QVERIFY(!find<QRadioButton>("weekday_0")->isChecked());
    }

    // Two groups are entered from outside: the weekdays forwards from the "now" button, and the
    // kinds backwards from the navigation. The chosen button is not the first of its group in any
    // row, so simply landing on the first one fails.
    void tab_into_a_radio_group_lands_on_the_chosen_button_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<QByteArray>("lands_on");
        QTest::newRow("the saved day, a Wednesday")
            << "weekly"
            << "3" << QByteArray("now_button") << false << QByteArray("weekday_3");
        QTest::newRow("the saved day, a Saturday")
            << "weekly"
            << "6" << QByteArray("now_button") << false << QByteArray("weekday_6");
        QTest::newRow("the kind, back from the navigation")
            << "daily"
            << "0" << QByteArray("sched_back_button") << true << QByteArray("schedule_daily");
        QTest::newRow("the kind of a weekly plan")
            << "weekly"
            << "2" << QByteArray("sched_back_button") << true << QByteArray("schedule_weekly");
    }

    void tab_into_a_radio_group_lands_on_the_chosen_button()
    {
        QFETCH(QString, kind);
        QFETCH(QString, day);
        QFETCH(QByteArray, from);
        QFETCH(bool, backwards);
        QFETCH(QByteArray, lands_on);
        // As the settings file sets them at start-up, without a click.
        app().schedule_page->schedule_var.set(kind);
        app().schedule_page->weekday_var.set(day);
        app().wizard->show_step(3);
        root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root()));
        find<QWidget>(from.constData())->setFocus(Qt::TabFocusReason);
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, so the way back needs no modifier
        // here.
        QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(lands_on));
        // Space there keeps the choice as it is.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // Space selects a radio button. On the chosen one it changes nothing, but on any other it
        // would silently replace the saved day or kind.
        QCOMPARE(app().schedule_page->weekday_var.get(), day);
        QCOMPARE(app().schedule_page->schedule_var.get(), kind);
        QVERIFY(find<QRadioButton>(lands_on.constData())->isChecked());
    }

    void arrows_choose_within_a_group_and_tab_leaves_it()
    {
        app().schedule_page->schedule_var.set(QStringLiteral("weekly"));
        app().schedule_page->weekday_var.set(QStringLiteral("3"));
        app().wizard->show_step(3);
        root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root()));
        find<QWidget>("weekday_3")->setFocus(Qt::TabFocusReason);
        // Inside a group an arrow key moves the focus and the choice together, here from day 3 to
        // day 4.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(app().schedule_page->weekday_var.get(), QStringLiteral("4"));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("weekday_4"));
        // One Tab stop for the whole group, at the new choice.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("now_button"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("weekday_4"));
        // If every radio button were a Tab stop, this would reach another weekday. The test names
        // no particular widget after the group, so it does not depend on the rest of the page
        // order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY2(!QApplication::focusWidget()->objectName().startsWith(QStringLiteral("weekday_")),
                 qPrintable(QApplication::focusWidget()->objectName()));
    }

    void current_row_frame_leaves_the_text_whole_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("the current row") << false;
        QTest::newRow("the current row, selected") << true;
    }

    void current_row_frame_leaves_the_text_whole()
    {
        QFETCH(bool, selected);
        add_folders({"/srv/mis_fotos_2024", "/srv/pq_gj_yy"});
        root()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root()));
        QListWidget* list = app().selection_page->folder_listbox;
        // The current row and the selected rows are separate states. Clear makes row 0 current and
        // leaves nothing selected; ClearAndSelect makes it current and selects it.
        list->selectionModel()->setCurrentIndex(list->model()->index(0, 0),
                                                selected ? QItemSelectionModel::ClearAndSelect
                                                         : QItemSelectionModel::Clear);
        const QRect row = list->visualItemRect(list->item(0));
        // Without the focus the row has no frame; with it, the frame is drawn around the text.
        find<QWidget>("add_folder_button")->setFocus();
        // The two grabs show the same row and differ only in where the focus is, so a differing
        // pixel comes from the focus. Grabbing just the row makes its top left corner pixel 0,0 in
        // both images.
        const QImage plain = list->viewport()->grab(row).toImage();
        list->setFocus();
        const QImage framed = list->viewport()->grab(row).toImage();
        // Sampled near the right edge at half height, beyond the end of the short path. Any pixel
        // of the plain image with another colour counts as text, the smoothed edges of the letters
        // included.
        const QColor background = plain.pixelColor(plain.width() - 2, plain.height() / 2);
        int frame = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                const QColor before = plain.pixelColor(x, y);
                const QColor after = framed.pixelColor(x, y);
                if (before != after)
                    ++frame;
                // Every pixel of the text (an underscore, a descender) is still the same.
                if (before != background)
                    QVERIFY2(before == after, qPrintable(QStringLiteral("text pixel %1,%2 of a row %3 high "
                                                                        "covered by the frame")
                                                             .arg(x)
                                                             .arg(y)
                                                             .arg(row.height())));
            }
        // Without this count the test would also pass if no frame were drawn. The top and bottom
        // edges of a frame one pixel thick already change two pixels per column: a row 400 wide
        // needs at least 800.
        QVERIFY2(frame >= 2 * row.width(), "the current row shows a frame while the list has the focus");
    }

    void chooser_says_carpeta()
    {
        // Qt's own folder chooser, as the program opens it, on a folder that holds one folder.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Fotos")));
        QFileDialog chooser(root(), QStringLiteral("Seleccionar carpeta para backup"), dir.path());
        // Directory mode together with ShowDirsOnly makes it a folder chooser. The Qt dialog is
        // forced because a native one has no child widgets to search for the view.
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setOption(QFileDialog::ShowDirsOnly);
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        auto* files = chooser.findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(files);
        QAbstractItemModel* model = files->model();
        // In Qt's file system model, column 2 holds the type. Its header and the word for a folder
        // come from the translation, so both show whether the Spanish texts are loaded for Qt's
        // own dialogs.
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Tipo"));
        QModelIndex fotos;
        // The model reads the directory in the background, so the first row may not exist yet. The
        // index is fetched anew on each attempt and holds the valid row once the wait succeeds.
        // "Fotos" is the only entry, hence row 0.
        QTRY_VERIFY((fotos = model->index(0, 0, files->rootIndex())).isValid());
        QCOMPARE(fotos.data().toString(), QStringLiteral("Fotos"));
        QTRY_COMPARE(fotos.siblingAtColumn(2).data().toString(), QStringLiteral("Carpeta"));
    }

    // The hour is written as a plain number and the minute with two digits: 9 and 5 give "9" and
    // "05", and midnight gives "0" and "00".
    void set_time_to_now_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("hour_text");
        QTest::addColumn<QString>("minute_text");
        QTest::newRow("nine o five") << 9 << 5 << "9"
                                     << "05";
        QTest::newRow("midnight") << 0 << 0 << "0"
                                  << "00";
        QTest::newRow("evening") << 23 << 59 << "23"
                                 << "59";
    }

    void set_time_to_now()
    {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, hour_text);
        QFETCH(QString, minute_text);
        std::tm fixed{};
        // In std::tm the years count from 1900 and the months from 0. The expected texts depend on
        // the hour and minute alone; the date only completes the value.
        fixed.tm_year = 126;
        fixed.tm_mon = 11;
        fixed.tm_mday = 20;
        fixed.tm_hour = hour;
        fixed.tm_min = minute;
        set_fixed_clock(fixed);
        app().wizard->show_step(3);
        // The "now" button belongs to the time fields, which a plan of kind "once" keeps hidden,
        // so daily is chosen first.
        click("schedule_daily");
        click("now_button");
        QCOMPARE(find<FreeSpinBox>("hour_spinbox")->text(), hour_text);
        QCOMPARE(find<FreeSpinBox>("minute_spinbox")->text(), minute_text);
    }
};

// Supplies main() with the QApplication that widgets need and runs the slots of the class. The moc
// output is included below because the class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_MAIN(TestPages)
#include "test_pages.moc"
