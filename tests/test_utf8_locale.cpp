// SPDX-License-Identifier: GPL-3.0-or-later
// The program starts in a UTF-8 locale whatever the environment says, and says nothing about it: under
// cron, in a container or a fresh root no locale is set at all.
#include "base/utf8_locale.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdlib>

#include <langinfo.h>

namespace {

// Checks ensure_utf8_locale() in two ways: inside the test process, on combinations of three
// locale variables, and through the real program started with an almost empty environment. In the
// first way value_of() and set_value() read and write the variables, with one marker string
// standing for a variable that does not exist, so that the table rows can tell missing from empty.
// init() saves the variables before a row and cleanup() puts them back, since they belong to the
// whole process. The second way hands its variables to a child process and leaves this environment
// alone.
const QByteArray unset = "<unset>";
const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};

QByteArray value_of(const char* name)
{
    // getenv gives null for a missing variable but an empty string for "LANG=". The two must stay
    // apart: the row with an empty LC_ALL expects it to be still there and empty afterwards.
    const char* value = std::getenv(name);
    return value ? QByteArray(value) : unset;
}

void set_value(const char* name, const QByteArray& value)
{
    // Only the marker removes the variable. An empty value is still written, and the 1 lets it
    // replace a value already there.
    if (value == unset)
        ::unsetenv(name);
    else
        ::setenv(name, value.constData(), 1);
}

} // namespace

class TestUtf8Locale : public QObject
{
    Q_OBJECT

private:
    QByteArray saved[3];

private slots:
    void init()
    {
        // Qt Test calls init() before each data row, so a row starts from the outer environment
        // and not from what the row before it set.
        for (int i = 0; i < 3; ++i)
            saved[i] = value_of(names[i]);
    }

    void cleanup()
    {
        for (int i = 0; i < 3; ++i)
            set_value(names[i], saved[i]);
        // The C library keeps the locale a row chose until setlocale is called again, so this
        // comes after the variables are back.
        std::setlocale(LC_ALL, "");
    }

    void switches_to_utf8_only_when_needed_data()
    {
        QTest::addColumn<QByteArray>("lc_all");
        QTest::addColumn<QByteArray>("lc_ctype");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QByteArray>("lc_all_after");
        QTest::addColumn<QByteArray>("lc_ctype_after");
        // Only C, POSIX and C.UTF-8 are installed everywhere; xx_XX is installed nowhere.
        const QByteArray utf8 = "C.UTF-8";
        QTest::newRow("nothing set") << unset << unset << unset << unset << utf8;
        QTest::newRow("LANG=C") << unset << unset << QByteArray("C") << unset << utf8;
        QTest::newRow("LANG=POSIX") << unset << unset << QByteArray("POSIX") << unset << utf8;
        QTest::newRow("LANG empty") << unset << unset << QByteArray("") << unset << utf8;
        QTest::newRow("C.UTF-8 kept") << unset << unset << utf8 << unset << unset;
        QTest::newRow("utf8 spelled short, kept") << unset << unset << QByteArray("C.utf8") << unset << unset;
        // Nothing changes in this row: the expected C.UTF-8 is the value LC_CTYPE came in with.
        QTest::newRow("LC_CTYPE in UTF-8 decides over LANG=C")
            << unset << utf8 << QByteArray("C") << unset << utf8;
        QTest::newRow("LC_CTYPE=POSIX decides over a UTF-8 LANG")
            << unset << QByteArray("POSIX") << utf8 << unset << utf8;
        // LC_ALL outranks LC_CTYPE and LANG, so while it says C a change to LC_CTYPE would have no
        // effect; LC_ALL itself has to change.
        QTest::newRow("LC_ALL=C decides over everything") << QByteArray("C") << utf8 << utf8 << utf8 << utf8;
        QTest::newRow("LC_ALL in UTF-8 kept") << utf8 << QByteArray("C") << unset << utf8 << QByteArray("C");
        QTest::newRow("LC_ALL empty counts as unset")
            << QByteArray("") << unset << QByteArray("C") << QByteArray("") << utf8;
        // setlocale(LC_ALL, "") fails as a whole when a category names a locale that is not
        // installed. LANG feeds the other categories too, so a new LC_CTYPE alone would not be
        // enough, and LC_ALL is expected to cover them.
        QTest::newRow("LANG not installed, in Latin-1")
            << unset << unset << QByteArray("xx_XX.ISO-8859-1") << utf8 << unset;
        QTest::newRow("LANG not installed, in UTF-8")
            << unset << unset << QByteArray("xx_XX.UTF-8") << utf8 << unset;
        QTest::newRow("LC_CTYPE not installed")
            << unset << QByteArray("xx_XX") << utf8 << utf8 << QByteArray("xx_XX");
    }

    void switches_to_utf8_only_when_needed()
    {
        QFETCH(QByteArray, lc_all);
        QFETCH(QByteArray, lc_ctype);
        QFETCH(QByteArray, lang);
        QFETCH(QByteArray, lc_all_after);
        QFETCH(QByteArray, lc_ctype_after);
        set_value("LC_ALL", lc_all);
        set_value("LC_CTYPE", lc_ctype);
        set_value("LANG", lang);

        ensure_utf8_locale();

        QCOMPARE(value_of("LC_ALL"), lc_all_after);
        QCOMPARE(value_of("LC_CTYPE"), lc_ctype_after);
        // LANG is compared with the row's own input: whatever the row, it must not be rewritten.
        QCOMPARE(value_of("LANG"), lang);
        // What the C library then takes, as Qt does at its start.
        QVERIFY(std::setlocale(LC_ALL, ""));
        // nl_langinfo answers for the locale in force, so it means something only after the
        // setlocale call above.
        QCOMPARE(QByteArray(nl_langinfo(CODESET)), QByteArray("UTF-8"));
    }

    void the_program_starts_quietly_data()
    {
        QTest::addColumn<QStringList>("variables");
        QTest::newRow("no locale at all, as under cron") << QStringList();
        QTest::newRow("LANG=C") << QStringList{QStringLiteral("LANG=C")};
        QTest::newRow("LC_ALL=POSIX") << QStringList{QStringLiteral("LC_ALL=POSIX")};
        QTest::newRow("LANG in Latin-1, not installed")
            << QStringList{QStringLiteral("LANG=xx_XX.ISO-8859-1")};
        // The character set is already right here, but one other category cannot be loaded, so
        // looking at LC_CTYPE alone would miss it.
        QTest::newRow("LC_MESSAGES not installed")
            << QStringList{QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_MESSAGES=xx_XX.UTF-8")};
        QTest::newRow("LC_ALL=C over a UTF-8 LANG")
            << QStringList{QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LC_ALL=C")};
        QTest::newRow("C.UTF-8") << QStringList{QStringLiteral("LANG=C.UTF-8")};
    }

    void the_program_starts_quietly()
    {
        QFETCH(QStringList, variables);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("casa"));
        const QString source = home + QStringLiteral("/Fotos del día");
        const QString destination = home + QStringLiteral("/Copias ñ");
        write_bytes(source + QStringLiteral("/playa.txt"), "arena\n");
        QVERIFY(QDir().mkpath(destination));
        // The accented paths go into the JSON as UTF-8 bytes, so the program must turn them into
        // file names correctly to find the folder.
        write_bytes(
            home + QStringLiteral("/.vornbackup_config.json"),
            "{\"folders_to_backup\": [\"" + source.toUtf8() + "\"], \"backup_destination\": \"" +
                destination.toUtf8() +
                "\", \"schedule_type\": \"daily\", \"schedule_time\": \"03:00\", \"weekday\": \"0\"}");

        // Nothing but what cron gives, and the sanitizers' options of a sanitizer build.
        QStringList arguments = {QStringLiteral("-i"), QStringLiteral("HOME=") + home,
                                 QStringLiteral("PATH=/usr/bin:/bin")};
        // "env -i" drops the whole environment, so these options have to be handed over by name.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                arguments << QString::fromLatin1(name) + u'=' + qEnvironmentVariable(name);
        // env reads NAME=value words up to the first word without "=", which is the command; the
        // variables must therefore stand before the program.
        arguments << variables << QStringLiteral(VORN_PROGRAM) << QStringLiteral("--run-scheduled");
        QProcess program;
        program.start(QStringLiteral("env"), arguments);
        QVERIFY(program.waitForFinished(60000));

        QCOMPARE(QString::fromUtf8(program.readAllStandardError()), QString());
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        // The ñ in the destination makes this fail if the output is in another encoding. The
        // comparison stops at "/backup_" because the rest of the name is not known beforehand.
        QVERIFY2(output.startsWith(QStringLiteral("Copia de seguridad completada: 1 archivos en ") +
                                   destination + QStringLiteral("/backup_")),
                 qPrintable(output));
        QCOMPARE(output.count(u'\n'), 1);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUtf8Locale)
#include "test_utf8_locale.moc"
