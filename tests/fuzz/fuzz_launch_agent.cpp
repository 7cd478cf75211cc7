// SPDX-License-Identifier: GPL-3.0-or-later
// The agent file names the program's path exactly as it is, read back by an XML reader of its own.
#include "schedule/launch_agent.h"
#include "tests/fuzz/fuzz_check.h"

#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>

namespace {

/// The texts of the <string> elements inside the first <array>, as an XML reader sees them.
QStringList program_arguments(const QByteArray& document)
{
    QXmlStreamReader reader(document);
    QStringList arguments;
    bool in_array = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("array"))
            in_array = true;
        else if (reader.isEndElement() && reader.name() == QLatin1String("array"))
            in_array = false;
        else if (in_array && reader.isStartElement() && reader.name() == QLatin1String("string"))
            arguments.append(reader.readElementText());
    }
    FUZZ_CHECK(!reader.hasError());
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (first_character_xml_cannot_hold(path) >= 0)
        return 0;
    const QByteArray text = launch_agent_text(RecurringTime{9, 5, 6}, path);
    FUZZ_CHECK(program_arguments(text) == QStringList({path, QStringLiteral("--run-scheduled")}));
    return 0;
}
