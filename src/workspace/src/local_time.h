// Wall-clock time of the local time zone (ICU's default zone) for task
// deadlines: the local time of an RFC 3339 instant, and the one offset at
// which a local date and time occurs. Tests set the zone with
// icu::TimeZone::adoptDefault.
#pragma once

#include <QtCore/QDate>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::local_time {

struct WallTime {
    QDate date;
    int hour = 0;
    int minute = 0;
};

// Milliseconds since the epoch of an RFC 3339 date-time
// ("2025-03-31T14:30:00+02:00", fractions and "Z" allowed); nothing for
// any other text, a bare date included.
std::optional<std::int64_t> parse_instant(std::string_view text);
// The local wall time at an instant.
WallTime at(std::int64_t milliseconds);
// The local day of a deadline text: an RFC 3339 date-time's local date, or a
// "%Y-%m-%d" date as it stands; nothing for anything else.
std::optional<QDate> deadline_day(std::string_view due);
// The offset east of UTC, in seconds, at which `time` occurs on its day;
// nothing when it does not occur or occurs twice (a clock change).
std::optional<int> unique_offset(const WallTime& time);
// RFC 3339 with seconds and a numeric offset: 2025-03-31T14:30:00+02:00.
std::string rfc3339(const WallTime& time, int offset_seconds);

} // namespace tavrik_desktop::workspace::local_time
