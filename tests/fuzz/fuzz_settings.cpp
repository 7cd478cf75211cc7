// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file is read back from whatever the file holds, and every plan written reads back as itself.
#include "base/path_text.h"
#include "plan/plan.h"
#include "plan/time_check.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

void check_round_trip(const BackupPlan& plan)
{
    const QByteArray encoded = encode_plan(plan);
    for (const char c : encoded)
        FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    const DecodedPlan again = decode_plan(encoded);
    FUZZ_CHECK(again.error.isEmpty());
    FUZZ_CHECK(again.taken.whole());
    FUZZ_CHECK(again.plan == plan);
    // The five members come first, as every reader of them expects, and "keep" after them.
    FUZZ_CHECK(encoded.indexOf("\"keep\": ") > encoded.lastIndexOf("\"weekday\": "));
}

/// Any UTF-16 text, lone surrogates included, from the input's bytes taken in pairs.
QString utf16_text(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)));
    return text;
}

/// `text` as a JSON string, as the settings file writes one.
QByteArray encode_text(const QString& text)
{
    BackupPlan holder;
    holder.backup_destination = text;
    const QByteArray encoded = encode_plan(holder);
    const QByteArray key = "\"backup_destination\": ";
    const qsizetype start = encoded.indexOf(key) + key.size();
    return encoded.mid(start, encoded.indexOf(", \"schedule_type\"") - start);
}

bool valid_utf16(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    const DecodedPlan decoded = decode_plan(input);
    FUZZ_CHECK(decoded.taken.count() >= 0 && decoded.taken.count() <= 5);
    FUZZ_CHECK(decoded.error.isEmpty() == decoded.taken.whole());
    FUZZ_CHECK(!decoded.taken.keep || decoded.taken.count() == 5);
    if (decoded.taken.whole())
        check_round_trip(decoded.plan);

    // The same bytes as a plan of arbitrary texts and any schedule: fields split at NUL, folders at 0x01.
    const QList<QByteArray> fields = input.split('\0');
    BackupPlan plan;
    for (const QByteArray& folder : fields.value(0).split('\x01'))
        plan.folders_to_backup.append(utf16_text(folder));
    plan.backup_destination = utf16_text(fields.value(1));
    const auto byte_of = [](const QByteArray& field, qsizetype at) {
        return at < field.size() ? uint8_t(field[at]) : 0;
    };
    plan.schedule.kind = ScheduleKind(byte_of(fields.value(2), 0) % 3);
    const QByteArray time = fields.value(3);
    plan.schedule.time = time.isEmpty()
                             ? std::nullopt
                             : std::optional<QTime>(QTime(byte_of(time, 0) % 24, byte_of(time, 1) % 60));
    plan.schedule.day = Weekday(byte_of(fields.value(4), 0) % 7);
    plan.keep = byte_of(fields.value(5), 0) % 2 ? Keeping::all : Keeping::smart;
    check_round_trip(plan);

    // The same bytes as the file's time: what is taken reads as the one reading of a time does.
    const DecodedPlan timed = decode_plan("{\"schedule_time\": " + encode_text(utf16_text(input)) + "}");
    const QString text = utf16_text(input);
    const std::optional<QTime> read = parsed_time(text);
    FUZZ_CHECK((timed.taken.count() == 5) == (read.has_value() || text == QStringLiteral("ahora")));
    if (read)
        FUZZ_CHECK(timed.plan.schedule.time == read);

    // The same bytes as a path: its text names the same bytes again, also after the settings file.
    const std::filesystem::path path(std::string(input.constData(), std::size_t(input.size())));
    const QString path_as_text = path_text(path);
    FUZZ_CHECK(native_path(path_as_text) == path);
    FUZZ_CHECK(valid_utf16(shown_text(path_as_text)));
    BackupPlan holder;
    holder.backup_destination = path_as_text;
    FUZZ_CHECK(native_path(decode_plan(encode_plan(holder)).plan.backup_destination) == path);
    return 0;
}
