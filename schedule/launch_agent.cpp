// SPDX-License-Identifier: GPL-3.0-or-later
#include "schedule/launch_agent.h"

#include <QDir>
#include <QStringList>

// Builds the text of two launchd agents and gives the path where each belongs: one starts the
// program at the plan's time, the other every hour to catch up. Both put the program's path
// through xml_escaped, which handles markup but passes on characters that XML forbids altogether.
// first_character_xml_cannot_hold finds those, so a path has to be tested with it before either
// text is built. Nothing here writes a file or talks to launchd.
QString xml_escaped(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else if (c == u'\r')
            escaped += QStringLiteral("&#13;"); // a reader turns a bare carriage return into a newline
        else
            escaped += c;
    }
    return escaped;
}

// Answers an index in UTF-16 units, or -1 when the whole text fits. For an emoji followed by
// U+0001 the answer is 2, because the emoji takes units 0 and 1.
qsizetype first_character_xml_cannot_hold(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Tab, newline and carriage return are the only control characters below 0x20 that XML 1.0
        // allows, and escaping does not help the others.
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return i;
        if (c == 0xFFFE || c == 0xFFFF)
            return i;
        // A high half followed by its low half is one valid character, and the extra step skips
        // the low one. A half without its partner has no valid encoding and is reported.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (QChar::isSurrogate(c))
            return i;
    }
    return -1;
}

QByteArray launch_agent_text(const RecurringTime& time, const QString& path)
{
    const QString indent1(4, u' ');
    const QString indent2(8, u' ');
    QStringList lines = {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"),
        QStringLiteral("<plist version=\"1.0\">"),
        QStringLiteral("<dict>"),
        indent1 + QStringLiteral("<key>Label</key>"),
        indent1 + QStringLiteral("<string>com.vornbackup.task</string>"),
        indent1 + QStringLiteral("<key>ProgramArguments</key>"),
        indent1 + QStringLiteral("<array>"),
        indent2 + QStringLiteral("<string>") + xml_escaped(path) + QStringLiteral("</string>"),
        indent2 + QStringLiteral("<string>--run-scheduled</string>"),
        indent1 + QStringLiteral("</array>"),
        indent1 + QStringLiteral("<key>StartCalendarInterval</key>"),
        indent1 + QStringLiteral("<dict>"),
        indent2 + QStringLiteral("<key>Hour</key>"),
        indent2 + QStringLiteral("<integer>%1</integer>").arg(time.hour),
        indent2 + QStringLiteral("<key>Minute</key>"),
        indent2 + QStringLiteral("<integer>%1</integer>").arg(time.minute),
    };
    // launchd takes a missing key as "any", so without Weekday the agent starts daily. It counts
    // Sunday as 0, as the plan's weekday does.
    if (time.weekday) {
        lines.append(indent2 + QStringLiteral("<key>Weekday</key>"));
        lines.append(indent2 + QStringLiteral("<integer>%1</integer>").arg(*time.weekday));
    }
    // RunAtLoad is false so that loading the agent, at login or on registration, does not start a
    // copy outside the plan's time.
    lines.append({
        indent1 + QStringLiteral("</dict>"),
        indent1 + QStringLiteral("<key>RunAtLoad</key>"),
        indent1 + QStringLiteral("<false/>"),
        QStringLiteral("</dict>"),
        QStringLiteral("</plist>"),
    });
    // The encoding must stay UTF-8, as the first line of the XML declares.
    return lines.join(u'\n').toUtf8();
}

// The file carries the name of the Label in launch_agent_text; change both together. It lies in
// the user's own home, so it is an agent of that user alone.
QString launch_agent_path()
{
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/com.vornbackup.task.plist");
}

// Takes no time, since it starts every 3600 seconds whatever the plan says, and also at load,
// which covers a due time missed before login. The --if-missed argument sets these starts apart
// from the plan's own.
QByteArray catch_up_agent_text(const QString& path)
{
    const QString indent1(4, u' ');
    const QString indent2(8, u' ');
    const QStringList lines = {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
        QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"),
        QStringLiteral("<plist version=\"1.0\">"),
        QStringLiteral("<dict>"),
        indent1 + QStringLiteral("<key>Label</key>"),
        indent1 + QStringLiteral("<string>com.vornbackup.catchup</string>"),
        indent1 + QStringLiteral("<key>ProgramArguments</key>"),
        indent1 + QStringLiteral("<array>"),
        indent2 + QStringLiteral("<string>") + xml_escaped(path) + QStringLiteral("</string>"),
        indent2 + QStringLiteral("<string>--run-scheduled</string>"),
        indent2 + QStringLiteral("<string>--if-missed</string>"),
        indent1 + QStringLiteral("</array>"),
        indent1 + QStringLiteral("<key>StartInterval</key>"),
        indent1 + QStringLiteral("<integer>3600</integer>"),
        indent1 + QStringLiteral("<key>RunAtLoad</key>"),
        indent1 + QStringLiteral("<true/>"),
        QStringLiteral("</dict>"),
        QStringLiteral("</plist>"),
    };
    return lines.join(u'\n').toUtf8();
}

// Has its own name and label, so both agents can be installed side by side.
QString catch_up_agent_path()
{
    return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/com.vornbackup.catchup.plist");
}
