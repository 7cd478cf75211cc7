#include "app/styles.h"
#include "app/vorn_backup.h"
#include "app/window_geometry.h"
#include "tests/app_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QColor pixel(QWidget* widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at);
}

/// Starts a copy of the program in `dir`, lets it open its window, asks it to end, and returns what it
/// printed on standard output.
QString start_output(const QString& dir, int* exit_code)
{
    const QString program = QDir(dir).filePath(QStringLiteral("vornbackup"));
    QFile::copy(QStringLiteral(VORN_PROGRAM), program);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    process.setProcessEnvironment(environment);
    process.start(program, {});
    if (!process.waitForStarted())
        return QStringLiteral("<not started>");
    QTest::qWait(1500);
    process.terminate();
    process.waitForFinished(10000);
    *exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestApp : public QObject, private AppFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(open()); }

    void cleanupTestCase() { close(); }

    void start_up_values()
    {
        QCOMPARE(root()->windowTitle(), QStringLiteral("Vorn Backup"));
        QCOMPARE(root()->size(), QSize(900, 750));
        QCOMPARE(root()->minimumSize(), QSize(900, 750));
        QCOMPARE(root()->maximumSize(), QSize(900, 750));
        QVERIFY(app().folders_to_backup.isEmpty());
        QVERIFY(app().backup_destination.isEmpty());
        QCOMPARE(app().schedule_time, QStringLiteral("12:00"));
        QCOMPARE(app().weekday_var.get(), QStringLiteral("0"));
        QCOMPARE(pixel(root(), QPoint(2, 2)), QColor("#1a1a2e"));
    }

    void window_is_centred_on_the_screen()
    {
        // The offscreen screen has even sides, so both centres coincide exactly.
        const QRect screen = root()->screen()->geometry();
        QCOMPARE(screen.width() % 2, 0);
        QCOMPARE(root()->pos(), screen.center() + QPoint(1, 1) - QPoint(450, 375));
    }

    void centred_geometry_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("geometry");
        QTest::newRow("full hd") << QSize(1920, 1080) << QSize(900, 750) << "900x750+510+165";
        QTest::newRow("laptop") << QSize(1366, 768) << QSize(900, 750) << "900x750+233+9";
        QTest::newRow("odd sides round down") << QSize(1365, 767) << QSize(900, 750) << "900x750+232+8";
        QTest::newRow("smaller than the window") << QSize(800, 600) << QSize(900, 750) << "900x750+-50+-75";
        QTest::newRow("progress window") << QSize(1920, 1080) << QSize(500, 300) << "500x300+710+390";
    }

    void centred_geometry()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, window);
        QFETCH(QString, geometry);
        QCOMPARE(::centred_geometry(screen, window), geometry);
    }

    void icon_diagnostics_data()
    {
        QTest::addColumn<QByteArray>("icon");
        QTest::addColumn<QString>("expected");
        QTest::newRow("icon beside the program") << QByteArray("good") << QString();
        QTest::newRow("no icon") << QByteArray() << QStringLiteral("Icono no encontrado en: %1/icon.ico\n");
        QTest::newRow("broken icon") << QByteArray("not an icon at all")
                                     << QStringLiteral("No se pudo cargar el icono: ");
    }

    void icon_diagnostics()
    {
        QFETCH(QByteArray, icon);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        if (icon == "good")
            QVERIFY(
                QFile::copy(QStringLiteral(VORN_SOURCE_DIR "/packaging/icon.ico"), dir.filePath("icon.ico")));
        else if (!icon.isEmpty()) {
            QFile file(dir.filePath("icon.ico"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(icon);
        }
        int exit_code = -2;
        const QString output = start_output(dir.path(), &exit_code);
        QCOMPARE(exit_code, 0);
        if (expected.startsWith(QStringLiteral("No se pudo"))) {
            QVERIFY2(output.startsWith(expected), qPrintable(output));
            QCOMPARE(output.count(u'\n'), 1);
            QVERIFY(output.size() > expected.size() + 1);
        } else {
            QCOMPARE(output, expected.arg(dir.path()));
        }
    }

    void named_styles_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        QTest::newRow("title") << "Title.TLabel" << QColor("#1a1a2e") << QColor("#ffffff") << 24 << true;
        QTest::newRow("subtitle") << "Subtitle.TLabel" << QColor("#1a1a2e") << QColor("#ffffff") << 12
                                  << false;
        QTest::newRow("step") << "Step.TLabel" << QColor("#1a1a2e") << QColor("#e94560") << 12 << true;
        QTest::newRow("button") << "TButton" << QColor("#16213e") << QColor("#ffffff") << 10 << false;
        QTest::newRow("accent") << "Accent.TButton" << QColor("#e94560") << QColor("#ffffff") << 11 << true;
        QTest::newRow("secondary") << "Secondary.TButton" << QColor("#16213e") << QColor("#ffffff") << 10
                                   << false;
    }

    void named_styles()
    {
        QFETCH(QString, style);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        QFETCH(int, points);
        QFETCH(bool, bold);
        QWidget* widget = style.endsWith(QStringLiteral("TButton"))
                              ? static_cast<QWidget*>(make_button(root(), QStringLiteral("Wg"), style))
                              : make_label(root(), QStringLiteral("Wg"), style);
        widget->adjustSize();
        widget->show();
        QCOMPARE(pixel(widget, QPoint(3, 3)), background);
        QVERIFY(has_pixel_of(widget->grab().toImage(), text));
        QCOMPARE(QFontInfo(widget->font()).family(), QFontInfo(QFont(QStringLiteral("Arial"))).family());
        QCOMPARE(widget->font().pointSize(), points);
        QCOMPARE(widget->font().bold(), bold);
        delete widget;
    }

    void button_padding_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("padding");
        QTest::newRow("base") << "TButton" << 8;
        QTest::newRow("accent") << "Accent.TButton" << 10;
        QTest::newRow("secondary") << "Secondary.TButton" << 6;
    }

    void button_padding()
    {
        QFETCH(QString, style);
        QFETCH(int, padding);
        std::unique_ptr<QPushButton> button(make_button(root(), QStringLiteral("X"), style));
        button->ensurePolished();
        // A button is its text plus the padding and the 1 px border on each side.
        const QFontMetrics metrics(button->font());
        QCOMPARE(button->sizeHint().height(), metrics.height() + 2 * padding + 2);
    }

    void hover_colours_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QColor>("normal");
        QTest::addColumn<QColor>("hover");
        QTest::newRow("accent") << "Accent.TButton" << QColor("#e94560") << QColor("#c1354f");
        QTest::newRow("secondary") << "Secondary.TButton" << QColor("#16213e") << QColor("#0f3460");
    }

    void hover_colours()
    {
        QFETCH(QString, style);
        QFETCH(QColor, normal);
        QFETCH(QColor, hover);
        std::unique_ptr<QPushButton> button(make_button(root(), QStringLiteral("Botón"), style));
        button->move(300, 300);
        button->adjustSize();
        button->show();
        QTest::mouseMove(root(), QPoint(10, 10));
        QTRY_COMPARE(pixel(button.get(), QPoint(3, 3)), normal);
        QTest::mouseMove(button.get(), QPoint(5, 5));
        QTRY_COMPARE(pixel(button.get(), QPoint(3, 3)), hover);
        QTest::mouseMove(root(), QPoint(10, 10));
        QTRY_COMPARE(pixel(button.get(), QPoint(3, 3)), normal);
    }

    void radio_buttons_keep_the_theme_background()
    {
        std::unique_ptr<QRadioButton> radio(make_radio_button(root(), QStringLiteral("Todos los días")));
        radio->adjustSize();
        radio->show();
        const QColor theme = radio->style()->standardPalette().color(QPalette::Window);
        QCOMPARE(pixel(radio.get(), QPoint(radio->width() - 1, 1)), theme);
        QVERIFY(theme != QColor("#1a1a2e"));
    }
};

QTEST_MAIN(TestApp)
#include "test_app.moc"
