// The settings file is read back from whatever the file holds, and every plan written reads back as itself.
#include "settings/plan.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>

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
    return 0;
}
