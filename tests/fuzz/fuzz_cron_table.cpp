// Whatever `crontab -l` printed, the merge keeps every line of the user's own, byte for byte and in order.
#include "schedule/cron_entry.h"
#include "tests/fuzz/fuzz_check.h"

#include <QList>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>

namespace {

bool is_ascii(const QByteArray& line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// The program's own lines, judged without the code under test where the line is plain ASCII.
bool names_the_program(const QByteArray& line)
{
    if (!is_ascii(line))
        return is_program_line(line);
    const QByteArray word = "vornbackup";
    return std::search(line.begin(), line.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != line.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray table(reinterpret_cast<const char*>(data), qsizetype(size));
    // The registration's two lines, the plan's own and the hourly catch-up, go in and out together.
    const QByteArray line = "30 22 * * 5 \"/usr/lib/vornbackup/vornbackup\" --run-scheduled\n"
                            "30 * * * * \"/usr/lib/vornbackup/vornbackup\" --run-scheduled --if-missed\n";
    const QByteArray merged = merge_cron_table(table, line);

    FUZZ_CHECK(merged.endsWith(line));
    QList<QByteArray> expected;
    for (const QByteArray& user_line : table.split('\n'))
        if (!names_the_program(user_line))
            expected.append(user_line);
    expected.append(line);
    FUZZ_CHECK(merged == expected.join('\n'));
    // Registering again drops only the program's lines; the user's lines stay, with one more empty line.
    FUZZ_CHECK(merge_cron_table(merged, line) == merged.chopped(line.size()) + '\n' + line);
    return 0;
}
