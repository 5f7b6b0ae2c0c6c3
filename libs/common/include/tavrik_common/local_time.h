// Wall-clock time of a time zone for task deadlines: reading RFC 3339
// instants and calendar dates, the local time of an instant, and the instants
// at which a local date and time occurs. The zone is always passed in, never
// taken from the process, so that tests and background jobs choose it.
//
// Pure functions and values; a Zone may be copied into another thread and used
// there (each copy holds its own rules).
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_common::local_time {

struct Date {
    int year = 1970;
    int month = 1;
    int day = 1;

    // Days since 1970-01-01 (negative before).
    std::int64_t days_since_epoch() const;
    static Date from_days_since_epoch(std::int64_t days);
    Date add_days(std::int64_t days) const { return from_days_since_epoch(days_since_epoch() + days); }
    // Monday = 0 … Sunday = 6.
    int weekday() const;

    friend auto operator<=>(const Date&, const Date&) = default;
};

struct WallTime {
    Date date;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

// A time zone's rules (an ICU zone). Copies are independent.
class Zone {
public:
    // UTC.
    Zone();
    // An IANA zone ("Europe/Warsaw"); none for an unknown name.
    static std::optional<Zone> named(std::string_view id);
    // The zone the system is set to (ICU's default zone at the time of the
    // call); UTC when it has no rules.
    static Zone system();

    Zone(const Zone& other);
    Zone& operator=(const Zone& other);
    Zone(Zone&&) noexcept;
    Zone& operator=(Zone&&) noexcept;
    ~Zone();

    // The zone's name ("Europe/Warsaw").
    std::string id() const;
    // Milliseconds east of UTC in force at an instant (milliseconds since the
    // epoch).
    std::int64_t offset_at(std::int64_t milliseconds) const;

    struct Rules;

private:
    friend struct ZoneAccess;
    explicit Zone(std::unique_ptr<Rules> rules);
    std::unique_ptr<Rules> m_rules;
};

// A date "YYYY-M-D": four digits of year, one or two of month and day, a real
// calendar day, nothing before or after.
std::optional<Date> parse_date(std::string_view text);

// Milliseconds since the epoch of an RFC 3339 date-time
// ("2025-03-31T14:30:00+02:00", fractions and "Z" allowed); nothing for any
// other text, a bare date included.
std::optional<std::int64_t> parse_instant(std::string_view text);

// The wall time at an instant (milliseconds since the epoch).
WallTime at(std::int64_t milliseconds, const Zone& zone);

// The local day of a deadline text: an RFC 3339 date-time's local date, or a
// "%Y-%m-%d" date as it stands; nothing for anything else.
std::optional<Date> deadline_day(std::string_view due, const Zone& zone);

// The earlier of the instants (Unix seconds) at which `time` occurs; nothing
// when the clock skips it.
std::optional<std::int64_t> earliest_instant(const WallTime& time, const Zone& zone);

// The first instant (Unix seconds) of a local day: its midnight (the earlier
// one when midnight occurs twice), or, where the clock skips midnight, the
// instant the day begins after the change; nothing when neither is found.
std::optional<std::int64_t> start_of_day(const Date& date, const Zone& zone);

// The offset east of UTC, in seconds, at which `time` occurs on its day;
// nothing when it does not occur or occurs twice (a clock change), or when
// the offset is not whole minutes.
std::optional<int> unique_offset(const WallTime& time, const Zone& zone);

// RFC 3339 with seconds and a numeric offset: 2025-03-31T14:30:00+02:00.
std::string rfc3339(const WallTime& time, int offset_seconds);

} // namespace tavrik_common::local_time
