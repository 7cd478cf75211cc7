// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/keep_rule.h"

#include <chrono>
#include <set>
#include <utility>

namespace {

constexpr std::int64_t day_seconds = 24 * 60 * 60;
constexpr int daily_days = 30;
constexpr int weekly_weeks = 52;

// The civil date of `when`, as a count of days.
std::int64_t day_number(const std::tm& when)
{
    using namespace std::chrono;
    const year_month_day date{year{when.tm_year + 1900}, month{static_cast<unsigned>(when.tm_mon + 1)},
                              day{static_cast<unsigned>(when.tm_mday)}};
    return sys_days{date}.time_since_epoch().count();
}

// The day number of the Monday that begins the week of the day `day`.
std::int64_t monday_of(std::int64_t day)
{
    // Day 0, 1 January 1970, was a Thursday: three days after a Monday.
    const std::int64_t since_monday = ((day + 3) % 7 + 7) % 7;
    return day - since_monday;
}

// One slot of the rule: which of day, week or month, and which one.
using Slot = std::pair<int, std::int64_t>;

} // namespace

std::int64_t local_instant(const std::tm& when)
{
    std::tm fields = when;
    // The fields alone say the local time; the flag a fixed clock or a name leaves would shift it an hour.
    fields.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&fields));
}

std::vector<std::string> snapshots_past_keeping(std::span<const CataloguedSnapshot> snapshots,
                                                const std::tm& now)
{
    const std::int64_t now_instant = local_instant(now);
    const std::int64_t today = day_number(now);
    const std::int64_t this_monday = monday_of(today);
    std::set<Slot> taken;
    bool newest_complete_seen = false;
    std::vector<std::string> removed;
    // Newest first: the first snapshot met in a slot is the newest of that slot.
    for (const CataloguedSnapshot& snapshot : snapshots) {
        if (!snapshot.own || !snapshot.time || snapshot.state == SnapshotState::unknown)
            continue;
        const std::tm& when = *snapshot.time;
        const bool recent = now_instant - local_instant(when) < day_seconds;
        if (snapshot.state == SnapshotState::unfinished) {
            if (!recent && newest_complete_seen)
                removed.push_back(snapshot.name);
            continue;
        }
        bool kept = !newest_complete_seen || recent;
        newest_complete_seen = true;
        const std::int64_t day = day_number(when);
        const std::int64_t month = std::int64_t(when.tm_year) * 12 + when.tm_mon;
        if (today - day < daily_days)
            kept = taken.insert({0, day}).second || kept;
        if ((this_monday - monday_of(day)) / 7 < weekly_weeks)
            kept = taken.insert({1, monday_of(day)}).second || kept;
        kept = taken.insert({2, month}).second || kept;
        if (!kept)
            removed.push_back(snapshot.name);
    }
    return {removed.rbegin(), removed.rend()};
}
