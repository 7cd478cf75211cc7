// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vorn_backup.h"
#include "tests/app_fixture.h"
#include "wizard/confirmation_page.h"
#include "wizard/destination_page.h"
#include "wizard/schedule_page.h"
#include "wizard/selection_page.h"
#include "wizard/step_indicator.h"
#include "wizard/wizard_frame.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Checks the frame around the wizard's pages: the header, the row of step circles and connectors,
// the step label, and which page is shown. One window is opened for the whole class and shared by
// its tests, so a test that changes the step or the plan must put page 1 and the empty plan back.
// Colours are read from widgets painted into images and compared with the constants here. The font
// test gathers the visible texts with their fonts and asks for a glyph for each character that is
// not a space.
const QColor accent("#e94560");
const QColor secondary("#16213e");
const QColor completed("#4CAF50");
const QColor white("#ffffff");

QImage painted(QWidget* widget)
{
    // grab() renders the widget with its children into a pixmap, so the pixels do not depend on
    // what else covers the screen.
    return widget->grab().toImage();
}

/// Each text a person reads in `widget` and below it, with the font it is drawn in.
QList<QPair<QString, QFont>> texts_in(QWidget* widget)
{
    QList<QPair<QString, QFont>> texts;
    // findChildren goes down through all levels and takes hidden widgets too, so the texts of
    // pages not shown at the moment are included.
    for (QLabel* label : widget->findChildren<QLabel*>())
        texts.append({label->text(), label->font()});
    for (QAbstractButton* button : widget->findChildren<QAbstractButton*>())
        texts.append({button->text(), button->font()});
    for (QPlainTextEdit* edit : widget->findChildren<QPlainTextEdit*>())
        texts.append({edit->toPlainText(), edit->font()});
    // The circles paint their text themselves and are no labels, so the searches above miss them.
    for (StepCircle* circle : widget->findChildren<StepCircle*>())
        texts.append({circle->text(), circle->text_font()});
    return texts;
}

/// Whether the text's own font or any font installed, where Qt falls back to, has a glyph for `code`.
bool has_glyph(const QFont& font, char32_t code)
{
    // Built on the first call and kept, because loading a raw font for each installed family again
    // for each character would be slow.
    static const QList<QRawFont> installed = [] {
        QList<QRawFont> fonts;
        for (const QString& family : QFontDatabase::families())
            fonts.append(QRawFont::fromFont(QFont(family)));
        return fonts;
    }();
    // The text's own font is the common case; the search through the installed fonts is needed
    // only for symbols it lacks.
    if (QFontMetrics(font).inFontUcs4(code))
        return true;
    return std::any_of(installed.begin(), installed.end(),
                       [code](const QRawFont& raw) { return raw.supportsCharacter(code); });
}

} // namespace

class TestWizardFrame : public QObject, private AppFixture
{
    Q_OBJECT

private:
    // The order is the order of the steps, so the page of step n is at index n - 1; the tests
    // below count on that.
    QList<QFrame*> pages() const
    {
        return {app().selection_page, app().destination_page, app().schedule_page, app().confirmation_page};
    }

private slots:
    // Runs once for the class and not once for each test, so state left by one test is seen by the
    // next.
    void initTestCase() { QVERIFY(open()); }

    void cleanupTestCase() { close(); }

    void header_and_description()
    {
        auto* symbol = root()->findChild<QLabel*>(QStringLiteral("header_symbol"));
        QVERIFY(symbol);
        QCOMPARE(symbol->text(), QStringLiteral("\U0001F4E6"));
        QCOMPARE(symbol->font().pointSize(), 28);
        QCOMPARE(root()->findChild<QLabel*>(QStringLiteral("header_title"))->text(),
                 QStringLiteral("Vorn Backup"));
        QCOMPARE(root()->findChild<QLabel*>(QStringLiteral("description"))->text(),
                 QStringLiteral("Crea copias de seguridad de tus carpetas importantes de forma segura"));
        // The symbol stands left of the title, 10 px apart, the pair centred in the window.
        auto* title = root()->findChild<QLabel*>(QStringLiteral("header_title"));
        const QRect symbol_box(symbol->mapTo(root(), QPoint()), symbol->size());
        const QRect title_box(title->mapTo(root(), QPoint()), title->size());
        // QRect::right() is the last column inside the box, left + width - 1. With the symbol at
        // 100 and 40 wide it is 139; a title at 150 gives 150 - 139 - 1 = 10 free pixels.
        QCOMPARE(title_box.left() - symbol_box.right() - 1, 10);
        // The middle of the pair should be at x = 450. One pixel is allowed because the halving is
        // done in whole numbers.
        QVERIFY(qAbs((symbol_box.left() + title_box.right()) / 2 - 450) <= 1);
    }

    void every_character_has_a_font_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("page 1") << 1;
        QTest::newRow("page 2") << 2;
        QTest::newRow("page 3, weekly") << 3;
        QTest::newRow("page 4, summary of a weekly plan") << 4;
    }

    void every_character_has_a_font()
    {
        QFETCH(int, step);
        // The fields are set directly, without dialogs, and before show_step(), so that the
        // summary on page 4 has a full weekly plan to print.
        app().selection_page->folders_to_backup = QStringList{"/home/ana/Documentos", "/home/ana/Fotos"};
        app().destination_page->backup_destination = QStringLiteral("/media/copias");
        app().schedule_page->schedule_var.set(QStringLiteral("weekly"));
        app().wizard->show_step(step);
        // Runs on a failing check as well; otherwise the weekly plan and the last page would
        // remain for the tests that follow.
        const auto back_to_the_start = qScopeGuard([this] {
            app().schedule_page->schedule_var.set(QStringLiteral("once"));
            app().selection_page->folders_to_backup.clear();
            app().destination_page->backup_destination.clear();
            app().wizard->show_step(1);
        });
        for (const auto& [text, font] : texts_in(root())) {
            // toUcs4 joins surrogate pairs. The header symbol U+1F4E6 is two QChars, and neither
            // half has a glyph of its own.
            for (char32_t code : text.toUcs4()) {
                // Spaces and line breaks draw nothing, so a font without a glyph for them is no
                // failure.
                if (QChar::isSpace(code))
                    continue;
                // The code is padded to four digits, so 0x41 would be reported as U+0041 and
                // 0x2713 as U+2713.
                QVERIFY2(has_glyph(font, code),
                         qPrintable(QStringLiteral("no installed font draws U+%1 (%2) of \"%3\"")
                                        .arg(QString::number(code, 16).toUpper().rightJustified(4, u'0'),
                                             QString::fromUcs4(&code, 1), text)));
            }
        }
    }

    void first_start_shows_page_one()
    {
        QCOMPARE(app().wizard->step_label->text(),
                 QStringLiteral("Paso 1 de 4: Selecciona las carpetas a respaldar"));
        QVERIFY(app().selection_page->isVisible());
        // mid(1) leaves out the first page, which was checked just above.
        for (QFrame* page : pages().mid(1))
            QVERIFY(!page->isVisible());
    }

    void indicator_data()
    {
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<QColor>>("discs");
        QTest::newRow("step 1") << QList<int>{1} << QStringList{"1", "2", "3", "4"}
                                << QList<QColor>{accent, secondary, secondary, secondary};
        QTest::newRow("step 2") << QList<int>{2} << QStringList{"\u2713", "2", "3", "4"}
                                << QList<QColor>{completed, accent, secondary, secondary};
        QTest::newRow("step 3") << QList<int>{3} << QStringList{"\u2713", "\u2713", "3", "4"}
                                << QList<QColor>{completed, completed, accent, secondary};
        QTest::newRow("step 4") << QList<int>{4} << QStringList{"\u2713", "\u2713", "\u2713", "4"}
                                << QList<QColor>{completed, completed, completed, accent};
        // Going back must undo things: circle 4 loses the accent, and circle 3 changes from the
        // tick back to its number.
        QTest::newRow("back from 4 to 3") << QList<int>{4, 3} << QStringList{"\u2713", "\u2713", "3", "4"}
                                          << QList<QColor>{completed, completed, accent, secondary};
    }

    void indicator()
    {
        QFETCH(QList<int>, steps);
        QFETCH(QStringList, texts);
        QFETCH(QList<QColor>, discs);
        // The steps are applied one after the other and only the last state is checked, which is
        // what the row going from 4 to 3 needs.
        for (int step : steps)
            app().wizard->update_progress(step);
        QCOMPARE(app().wizard->progress_circles.size(), 4);
        for (int i = 0; i < 4; ++i) {
            StepCircle* circle = app().wizard->progress_circles[i];
            QCOMPARE(circle->size(), QSize(30, 30));
            const QImage image = painted(circle);
            // The point (15, 6) is 9 px above the centre, inside the disc of radius 15 and meant
            // to be clear of the text.
            QCOMPARE(image.pixelColor(15, 6), discs[i]);
            // The corner point is about 20 px from the centre, outside the disc, so the background
            // must show there.
            QCOMPARE(image.pixelColor(1, 1), QColor("#1a1a2e"));
            QVERIFY2(has_pixel_of(image, white), "the text is drawn in the text colour");
            QCOMPARE(circle->text(), texts[i]);
            QCOMPARE(circle->text_font().bold(), true);
            // The tick is set larger than the digits: 12 points against 10.
            QCOMPARE(circle->text_font().pointSize(), texts[i] == "\u2713" ? 12 : 10);
        }
        // Only the indicator was moved, not the page, so putting the indicator back is enough.
        app().wizard->update_progress(1);
    }

    void connectors()
    {
        // Four circles leave three gaps, and the connectors are named from 1.
        for (int i = 1; i <= 3; ++i) {
            auto* connector =
                root()->findChild<StepConnector*>(QStringLiteral("progress_connector_%1").arg(i));
            QVERIFY(connector);
            QCOMPARE(connector->size(), QSize(20, 2));
            const QImage image = painted(connector);
            // Two opposite corners of the 20 by 2 area, (0, 0) and (19, 1), show that the colour
            // reaches the edges.
            QCOMPARE(image.pixelColor(0, 0), secondary);
            QCOMPARE(image.pixelColor(19, 1), secondary);
        }
        // Circles and connectors alternate in one row with 5 px either side of each cell.
        const int circle_right = app().wizard->progress_circles[0]->mapTo(root(), QPoint(29, 0)).x();
        const int connector_left = root()
                                       ->findChild<StepConnector*>(QStringLiteral("progress_connector_1"))
                                       ->mapTo(root(), QPoint())
                                       .x();
        QCOMPARE(connector_left - circle_right - 1, 10);
    }

    void show_step_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("label");
        QTest::newRow("1") << 1 << "Paso 1 de 4: Selecciona las carpetas a respaldar";
        QTest::newRow("2") << 2 << "Paso 2 de 4: Selecciona dónde guardar la copia de seguridad";
        QTest::newRow("3") << 3 << "Paso 3 de 4: Programa tu copia de seguridad";
        QTest::newRow("4") << 4 << "Paso 4 de 4: Confirma tu copia de seguridad";
    }

    void show_step()
    {
        QFETCH(int, step);
        QFETCH(QString, label);
        app().wizard->show_step(step);
        QCOMPARE(app().wizard->step_label->text(), label);
        // Exactly one page may be visible: for step 3 that is index 2, and the other three must be
        // hidden.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(pages()[i]->isVisible(), i == step - 1);
        // The shown page fills the container.
        QCOMPARE(pages()[step - 1]->size(), app().wizard->steps_container->size());
        // show_step() must move the indicator too, so the circle of the shown step carries the
        // accent colour.
        QCOMPARE(app().wizard->progress_circles[step - 1]->disc_colour(), accent);
        // Reached only when the checks pass; it gives the next row or test the window on page 1.
        app().wizard->show_step(1);
    }
};

QTEST_MAIN(TestWizardFrame)
#include "test_wizard_frame.moc"
