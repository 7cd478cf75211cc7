// The settings file is read back from whatever the file holds, and every plan written reads back as itself.
#include "base/path_text.h"
#include "plan/plan.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

bool same(const BackupPlan& a, const BackupPlan& b)
{
    return a.folders_to_backup == b.folders_to_backup && a.backup_destination == b.backup_destination &&
           a.schedule_type == b.schedule_type && a.schedule_time == b.schedule_time && a.weekday == b.weekday;
}

void check_round_trip(const BackupPlan& plan)
{
    const QByteArray encoded = encode_plan(plan);
    for (const char c : encoded)
        FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    const DecodedPlan again = decode_plan(encoded);
    FUZZ_CHECK(again.error.isEmpty());
    FUZZ_CHECK(again.taken.count() == 5);
    FUZZ_CHECK(same(again.plan, plan));
}

/// Any UTF-16 text, lone surrogates included, from the input's bytes taken in pairs.
QString utf16_text(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)));
    return text;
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
    FUZZ_CHECK(decoded.error.isEmpty() == (decoded.taken.count() == 5));
    if (decoded.taken.count() == 5)
        check_round_trip(decoded.plan);

    // The same bytes as a plan of arbitrary texts: fields split at NUL, folders at 0x01.
    const QList<QByteArray> fields = input.split('\0');
    BackupPlan plan;
    for (const QByteArray& folder : fields.value(0).split('\x01'))
        plan.folders_to_backup.append(utf16_text(folder));
    plan.backup_destination = utf16_text(fields.value(1));
    static const char* const kinds[] = {"once", "daily", "weekly"};
    const auto first_byte = [](const QByteArray& field) { return field.isEmpty() ? 0 : uint8_t(field[0]); };
    plan.schedule_type = QLatin1String(kinds[first_byte(fields.value(2)) % 3]);
    plan.schedule_time = utf16_text(fields.value(3));
    plan.weekday = QString::number(first_byte(fields.value(4)) % 7);
    check_round_trip(plan);

    // The same bytes as a path: its text names the same bytes again, also after the settings file.
    const std::filesystem::path path(std::string(input.constData(), std::size_t(input.size())));
    const QString text = path_text(path);
    FUZZ_CHECK(native_path(text) == path);
    FUZZ_CHECK(valid_utf16(shown_text(text)));
    BackupPlan holder;
    holder.backup_destination = text;
    FUZZ_CHECK(native_path(decode_plan(encode_plan(holder)).plan.backup_destination) == path);
    return 0;
}
