// SPDX-License-Identifier: GPL-3.0-or-later
// The keep rule as a table: snapshot times against a clock, and what the rule no longer keeps.
#include "engine/keep_rule.h"
#include "engine/snapshot_folders.h"

#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// The time "YYYY-MM-DD HH:MM" as the clock's fields.
std::tm fields_of(const QString& text)
{
    const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
    std::tm fields{};
    fields.tm_year = when.date().year() - 1900;
    fields.tm_mon = when.date().month() - 1;
    fields.tm_mday = when.date().day();
    fields.tm_hour = when.time().hour();
    fields.tm_min = when.time().minute();
    return fields;
}

// "YYYY-MM-DD HH:MM" as a snapshot's name.
QString name_at(const QString& text)
{
    return QString::fromStdString(snapshot_name(fields_of(text)));
}

// A snapshot of the table: its time, then what else it is: "sin terminar", "ajena" (another user's),
// "ilegible" (its state cannot be read).
CataloguedSnapshot snapshot_of(const QString& entry)
{
    const QStringList words = entry.split(u' ');
    CataloguedSnapshot snapshot;
    snapshot.name = words[0].startsWith("backup_") ? words[0].toStdString()
                                                   : name_at(words[0] + u' ' + words[1]).toStdString();
    snapshot.time = snapshot_time(snapshot.name);
    snapshot.own = !entry.contains("ajena");
    snapshot.state = entry.contains("sin terminar") ? SnapshotState::unfinished
                     : entry.contains("ilegible")   ? SnapshotState::unknown
                                                    : SnapshotState::complete;
    return snapshot;
}

// One snapshot a day at `hour` from `first` on, `days` of them.
QStringList daily(const QString& first, int days, const QString& hour = QStringLiteral("03:00"))
{
    QStringList entries;
    const QDate start = QDate::fromString(first, Qt::ISODate);
    for (int i = 0; i < days; ++i)
        entries.append(start.addDays(i).toString(Qt::ISODate) + u' ' + hour);
    return entries;
}

// Sets the time zone for one row and puts the one before back after it.
class TimeZone
{
public:
    explicit TimeZone(const QByteArray& zone)
    {
        if (const char* before = std::getenv("TZ"))
            before_ = before;
        if (!zone.isEmpty())
            ::setenv("TZ", zone.constData(), 1);
        else
            ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (before_)
            ::setenv("TZ", before_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> before_;
};

// Central Europe's zone as POSIX spells it: summer time from the last Sunday of March at 02:00 to the last
// Sunday of October at 03:00.
const QByteArray madrid = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace

class TestKeepRule : public QObject
{
    Q_OBJECT

private slots:
    void thinning_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("snapshots");
        QTest::addColumn<QStringList>("removed"); // oldest first

        QTest::newRow("everything of the last 24 hours")
            << "2024-05-06 12:00" << QByteArray()
            << QStringList{"2024-05-05 12:30", "2024-05-05 18:00", "2024-05-06 06:00", "2024-05-06 06:05",
                           "2024-05-06 11:59"}
            << QStringList{};
        QTest::newRow("the newest of each day")
            << "2024-05-10 12:00" << QByteArray()
            << QStringList{"2024-05-07 09:00", "2024-05-07 21:00", "2024-05-08 09:00", "2024-05-08 21:00"}
            << QStringList{"2024-05-07 09:00", "2024-05-08 09:00"};
        QTest::newRow("only for 30 days") << "2024-06-20 12:00" << QByteArray() << daily("2024-05-20", 32)
                                          << QStringList{"2024-05-20 03:00", "2024-05-21 03:00"};
        // 13 to 19 May is one week, Monday to Sunday; the 20th begins the next one.
        QTest::newRow("weeks from Monday to Sunday")
            << "2024-06-20 12:00" << QByteArray()
            << QStringList{"2024-05-13 10:00", "2024-05-15 10:00", "2024-05-19 23:59", "2024-05-20 00:00"}
            << QStringList{"2024-05-13 10:00", "2024-05-15 10:00"};
        QTest::newRow("months before the last 52 weeks")
            << "2024-06-20 12:00" << QByteArray()
            << QStringList{"2023-03-05 10:00", "2023-03-20 10:00", "2023-03-31 23:00",
                           "2023-04-10 10:00", "2023-06-20 10:00", "2023-06-30 10:00"}
            << QStringList{"2023-03-05 10:00", "2023-03-20 10:00", "2023-06-20 10:00"};
        // Each week's newest stays, and April's.
        QStringList gap_removed = daily("2024-04-22", 6) + daily("2024-04-29", 6);
        gap_removed.prepend("2024-04-20 03:00");
        gap_removed.removeOne("2024-04-30 03:00");
        QTest::newRow("a gap of weeks")
            << "2024-06-20 12:00" << QByteArray() << daily("2024-04-20", 16) << gap_removed;
        QStringList hour;
        for (int minute = 0; minute < 10; ++minute)
            hour << QStringLiteral("2024-05-04 10:%1").arg(minute, 2, 10, QLatin1Char('0'));
        QStringList hour_removed = hour.mid(0, 9);
        QTest::newRow("many in one hour")
            << "2024-05-06 12:00" << QByteArray()
            << hour + QStringList{"2024-05-06 11:00", "2024-05-06 11:01", "2024-05-06 11:02"} << hour_removed;
        QTest::newRow("unfinished ones") << "2024-05-06 12:00" << QByteArray()
                                         << QStringList{"2024-05-04 10:00 sin terminar", "2024-05-05 10:00",
                                                        "2024-05-06 10:00 sin terminar", "2024-05-06 11:00"}
                                         << QStringList{"2024-05-04 10:00"};
        QTest::newRow("an unfinished one after the newest complete one")
            << "2024-05-06 12:00" << QByteArray()
            << QStringList{"2024-04-20 10:00", "2024-04-25 10:00 sin terminar"} << QStringList{};
        QTest::newRow("the newest complete one, long ago")
            << "2024-05-06 12:00" << QByteArray()
            << QStringList{"2020-01-01 10:00", "2020-01-02 10:00", "2024-05-06 11:00 sin terminar"}
            << QStringList{"2020-01-01 10:00"};
        QTest::newRow("another user's, unreadable and misnamed ones stay")
            << "2024-05-10 12:00" << QByteArray()
            << QStringList{"2024-05-07 07:00 ilegible", "2024-05-07 08:00 ajena", "2024-05-07 09:00",
                           "2024-05-07 21:00", "backup_20240599_000000"}
            << QStringList{"2024-05-07 09:00"};
        QTest::newRow("a snapshot from the future")
            << "2024-05-06 12:00" << QByteArray()
            << QStringList{"2024-05-04 09:00", "2024-05-04 10:00", "2024-05-08 10:00"}
            << QStringList{"2024-05-04 09:00"};
        // The clocks go forward: 11:30 the day before is 23 hours and a half ago, not 24 and a half.
        QTest::newRow("summer time begins")
            << "2024-03-31 12:00" << madrid << QStringList{"2024-03-30 11:30", "2024-03-30 20:00"}
            << QStringList{};
        // The clocks go back: 12:30 the day before is 24 hours and a half ago.
        QTest::newRow("summer time ends")
            << "2024-10-27 12:00" << madrid << QStringList{"2024-10-26 12:30", "2024-10-26 20:00"}
            << QStringList{"2024-10-26 12:30"};
    }

    void thinning()
    {
        QFETCH(QString, now);
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, snapshots);
        QFETCH(QStringList, removed);
        const TimeZone in_zone(zone);

        std::vector<CataloguedSnapshot> catalogue;
        for (const QString& entry : snapshots)
            catalogue.push_back(snapshot_of(entry));
        // As the catalogue lists them: newest first.
        std::sort(catalogue.begin(), catalogue.end(),
                  [](const CataloguedSnapshot& a, const CataloguedSnapshot& b) { return a.name > b.name; });
        QStringList found;
        for (const std::string& name : snapshots_past_keeping(catalogue, fields_of(now)))
            found.append(QString::fromStdString(name));
        QStringList expected;
        for (const QString& entry : removed)
            expected.append(name_at(entry));
        QCOMPARE(found, expected);

        // The rule is steady: what it keeps now, it keeps when asked again at once.
        std::erase_if(catalogue, [&](const CataloguedSnapshot& s) {
            return found.contains(QString::fromStdString(s.name));
        });
        QVERIFY(snapshots_past_keeping(catalogue, fields_of(now)).empty());
    }
};

QTEST_GUILESS_MAIN(TestKeepRule)
#include "test_keep_rule.moc"
