// The agent file names the program's path exactly as it is, read back by an XML reader of its own.
#include "schedule/launch_agent.h"
#include "tests/fuzz/fuzz_check.h"

#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>

namespace {

/// Whether XML 1.0 can hold `text` at all: no control characters but tab, newline and carriage return.
bool xml_can_hold(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = text[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xfffe || c == 0xffff)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 == text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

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
    if (!xml_can_hold(path))
        return 0;
    const QByteArray text = launch_agent_text(RecurringTime{9, 5, 6}, path);
    FUZZ_CHECK(program_arguments(text) == QStringList({path, QStringLiteral("--run-scheduled")}));
    return 0;
}
