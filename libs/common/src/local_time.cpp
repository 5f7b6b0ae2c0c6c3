/*
 * Converts between RFC 3339 texts, calendar dates, wall clock times and instants in Unix
 * milliseconds, using ICU's time zone rules. An instant becomes a wall time by adding the zone's
 * offset at that moment. The way back reads the wall time with the rules on both sides of a clock
 * change and keeps a reading that converts back to the same wall time. Both ways count local time
 * in milliseconds as if it were UTC and split it with floor division. The functions that resolve a
 * wall time or a day return seconds, not milliseconds.
 */
#include "tavrik_common/local_time.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>

namespace tavrik_common::local_time {

namespace {

constexpr std::int64_t SECOND = 1000;
constexpr std::int64_t MINUTE = 60 * SECOND;
constexpr std::int64_t DAY = 24 * 60 * MINUTE;

// Reads exactly count decimal digits, with no sign or space. The length test comes first, so a
// short text fails instead of being read past its end. After a failure value may hold a partial
// number.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes DAYS, so it must be 1 to 12; valid() tests that before it calls here. February
// 1900 gives 28 and February 2000 gives 29.
int days_in_month(int year, int month)
{
    static constexpr int DAYS[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

bool valid(int year, int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// The strict "YYYY-MM-DD" at the start of an RFC 3339 text.
std::optional<Date> fixed_date(std::string_view text)
{
    int year = 0, month = 0, day = 0;
    // The size test comes first and keeps the reads at 4 and 7 in range. Text after the tenth
    // character is ignored here, so callers check what follows.
    if (text.size() < 10 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month)
        || text[7] != '-' || !digits(text, 8, 2, day) || !valid(year, month, day))
        return std::nullopt;
    return Date { year, month, day };
}

// Rounds toward minus infinity, where C++ division rounds toward zero; by must be positive.
// floor_div(-1, 400) is -((1 + 399) / 400) = -1, and times before 1970 depend on that.
std::int64_t floor_div(std::int64_t value, std::int64_t by)
{
    return value >= 0 ? value / by : -((-value + by - 1) / by);
}

// The result is a real instant only once the zone's offset is taken off. 1970-01-02 01:00:00 gives
// 86400000 + 3600000 = 90000000.
std::int64_t wall_milliseconds(const WallTime& time)
{
    return time.date.days_since_epoch() * DAY + (time.hour * 60 + time.minute) * MINUTE + time.second * SECOND;
}

} // namespace

// Howard Hinnant's days-from-civil and civil-from-days.
std::int64_t Date::days_since_epoch() const
{
    // Years are counted from March, so that the leap day comes last; January and February belong
    // to the year before. For 1970-01-01 y is 1969, era 4 and yoe 369.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    // mp is 0 for March, and (153 * mp + 2) / 5 is the number of days before that month. January
    // has mp = 10, which gives 306.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 doe is 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Undoes days_since_epoch, so the constants of the two must agree. Day 0 gives era 4, doe 135080,
// yoe 369, doy 306 and mp 10, which is day 1, month 1 of 1970.
Date Date::from_days_since_epoch(std::int64_t days)
{
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Date { static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d };
}

// Monday is 0 and Sunday is 6. The extra + 7 and % 7 serve dates before 1970: day -4 first gives
// -1, then 6.
int Date::weekday() const
{
    // 1970-01-01 was a Thursday (3 counted from Monday).
    return static_cast<int>(((days_since_epoch() + 3) % 7 + 7) % 7);
}

// The zone is held as a BasicTimeZone because getOffsetFromLocal, which readings() needs, belongs
// to that class.
struct Zone::Rules {
    std::unique_ptr<icu::BasicTimeZone> zone;
};

namespace {

// Takes ownership of zone in every case: a zone of another kind is deleted here, and the result is
// then null, as it is for a null zone.
std::unique_ptr<Zone::Rules> rules_of(icu::TimeZone* zone)
{
    auto* basic = dynamic_cast<icu::BasicTimeZone*>(zone);
    if (!basic) {
        delete zone;
        return nullptr;
    }
    return std::make_unique<Zone::Rules>(Zone::Rules { std::unique_ptr<icu::BasicTimeZone>(basic) });
}

std::unique_ptr<Zone::Rules> utc_rules()
{
    // ICU owns the zone that getGMT returns, so rules_of must be given a clone.
    return rules_of(icu::TimeZone::getGMT()->clone());
}

} // namespace

Zone::Zone() : m_rules(utc_rules()) { }

// Null rules fall back to UTC, so system() still yields a usable zone when rules_of returns null.
Zone::Zone(std::unique_ptr<Rules> rules) : m_rules(rules ? std::move(rules) : utc_rules()) { }

std::optional<Zone> Zone::named(std::string_view id)
{
    icu::UnicodeString name = icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
    // ICU answers an id it does not know with its "unknown" zone rather than with null, so both
    // are tested.
    if (!zone || *zone == icu::TimeZone::getUnknown())
        return std::nullopt;
    auto rules = rules_of(zone.release());
    if (!rules)
        return std::nullopt;
    return Zone(std::move(rules));
}

Zone Zone::system() { return Zone(rules_of(icu::TimeZone::createDefault())); }

Zone::Zone(const Zone& other) : m_rules(rules_of(other.m_rules->zone->clone())) { }

Zone& Zone::operator=(const Zone& other)
{
    if (this != &other)
        m_rules = rules_of(other.m_rules->zone->clone());
    return *this;
}

// A moved-from zone is UTC again, so that it stays usable.
Zone::Zone(Zone&& other) noexcept : m_rules(std::move(other.m_rules))
{
    other.m_rules = utc_rules();
}

Zone& Zone::operator=(Zone&& other) noexcept
{
    // Without this test, moving a zone onto itself would turn it into UTC.
    if (this != &other) {
        m_rules = std::move(other.m_rules);
        other.m_rules = utc_rules();
    }
    return *this;
}

// Defaulted here, where Rules is a complete type, as the unique_ptr needs to delete it.
Zone::~Zone() = default;

struct ZoneAccess {
    static const icu::BasicTimeZone& rules(const Zone& zone) { return *zone.m_rules->zone; }
};

std::string Zone::id() const
{
    icu::UnicodeString name;
    m_rules->zone->getID(name);
    std::string out;
    name.toUTF8String(out);
    return out;
}

// Gives the whole offset in milliseconds, standard time plus daylight saving, at a UTC instant. An
// ICU error counts as offset 0.
std::int64_t Zone::offset_at(std::int64_t milliseconds) const
{
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    m_rules->zone->getOffset(static_cast<UDate>(milliseconds), false, raw, dst, status);
    if (U_FAILURE(status))
        return 0;
    return static_cast<std::int64_t>(raw) + dst;
}

// Looser than fixed_date: month and day may have one digit, so "2024-1-5" passes. Nothing may
// follow the day.
std::optional<Date> parse_date(std::string_view text)
{
    int year = 0, month = 0, day = 0;
    if (text.size() < 8 || !digits(text, 0, 4, year) || text[4] != '-')
        return std::nullopt;
    std::size_t at = 5;
    auto part = [&](int& value) {
        std::size_t start = at;
        value = 0;
        while (at < text.size() && at - start < 2 && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + (text[at++] - '0');
        return at > start;
    };
    if (!part(month) || at >= text.size() || text[at++] != '-' || !part(day) || at != text.size()
        || !valid(year, month, day))
        return std::nullopt;
    return Date { year, month, day };
}

// Needs a zone, either Z or a numeric offset; a local time without one gives no value. A second of
// 60 is accepted and runs over into the next minute.
std::optional<std::int64_t> parse_instant(std::string_view text)
{
    auto date = fixed_date(text);
    int hour = 0, minute = 0, second = 0;
    if (!date || text.size() < 20 || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        || !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':'
        || !digits(text, 17, 2, second) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t fraction = 0;
    if (text[at] == '.') {
        std::size_t start = ++at;
        // The scale goes 100, 10, 1, 0, so digits after the third add nothing: ".1239" gives 123
        // milliseconds.
        std::int64_t scale = 100;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
    }
    int offset_minutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int sign = text[at] == '-' ? -1 : 1;
        int offset_hours = 0, offset_rest = 0;
        if (!digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':'
            || !digits(text, at + 4, 2, offset_rest) || offset_hours > 23 || offset_rest > 59)
            return std::nullopt;
        offset_minutes = sign * (offset_hours * 60 + offset_rest);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    std::int64_t local = wall_milliseconds(WallTime { *date, hour, minute, second }) + fraction;
    // Local time is ahead of UTC for a positive offset, so the offset is subtracted: 00:30 at
    // +01:00 is 23:30 UTC the day before.
    return local - offset_minutes * MINUTE;
}

WallTime at(std::int64_t milliseconds, const Zone& zone)
{
    const std::int64_t local = milliseconds + zone.offset_at(milliseconds);
    // Floor division keeps the time of day positive. For -1 ms in UTC, days is -1 and the rest is
    // 86399999 ms, which is 23:59:59 on 1969-12-31.
    const std::int64_t days = floor_div(local, DAY);
    const std::int64_t seconds = (local - days * DAY) / SECOND;
    return WallTime { Date::from_days_since_epoch(days), static_cast<int>(seconds / 3600),
        static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60) };
}

// An instant is moved into the zone first, so 23:30Z on 1 May is due on 2 May at +02:00. A bare
// date has no zone and is taken as it stands.
std::optional<Date> deadline_day(std::string_view due, const Zone& zone)
{
    if (auto instant = parse_instant(due))
        return at(*instant, zone).date;
    if (due.size() == 10)
        return fixed_date(due);
    return std::nullopt;
}

namespace {

// The instants of a wall time read with the rules before a clock change
// (former) and after it (latter); for a time that occurs twice the former
// is the earlier one.
struct Readings {
    std::int64_t former = 0;
    std::int64_t latter = 0;
};

std::optional<Readings> readings(const WallTime& time, const icu::BasicTimeZone& zone)
{
    const std::int64_t wall = wall_milliseconds(time);
    std::int32_t raw_former = 0, dst_former = 0, raw_latter = 0, dst_latter = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The same choice is passed for skipped and for repeated times. If clocks go back from +02:00
    // to +01:00 at 03:00, 02:30 gives 00:30 UTC as former and 01:30 UTC as latter. Away from a
    // change both are equal.
    zone.getOffsetFromLocal(static_cast<UDate>(wall), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw_former,
        dst_former, status);
    zone.getOffsetFromLocal(static_cast<UDate>(wall), UCAL_TZ_LOCAL_LATTER, UCAL_TZ_LOCAL_LATTER, raw_latter,
        dst_latter, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return Readings { wall - (raw_former + dst_former), wall - (raw_latter + dst_latter) };
}

// Tells real readings from those of a skipped time. If 02:00 jumps to 03:00, from +01:00 to
// +02:00, then 02:30 read with the former rules is 01:30 UTC, which shows as 03:30 and does not
// match.
bool occurs_at(const WallTime& time, std::int64_t instant, const Zone& zone)
{
    return at(instant, zone) == time;
}

} // namespace

// Gives seconds since the epoch, the earlier of two for a repeated time, and no value for a time
// the clocks skip.
std::optional<std::int64_t> earliest_instant(const WallTime& time, const Zone& zone)
{
    auto read = readings(time, ZoneAccess::rules(zone));
    if (!read)
        return std::nullopt;
    std::optional<std::int64_t> best;
    for (std::int64_t instant : { read->former, read->latter })
        if (occurs_at(time, instant, zone) && (!best || instant < *best))
            best = instant;
    if (!best)
        return std::nullopt;
    return floor_div(*best, SECOND);
}

std::optional<std::int64_t> start_of_day(const Date& date, const Zone& zone)
{
    const WallTime midnight { date, 0, 0, 0 };
    if (auto instant = earliest_instant(midnight, zone))
        return instant;
    // Midnight falls in a gap: midnight read with the rules before the change
    // lands just after it, on the same day.
    auto read = readings(midnight, ZoneAccess::rules(zone));
    if (!read)
        return std::nullopt;
    // Say clocks jump from 00:00 at -03:00 to 01:00 at -02:00. The former reading, 03:00 UTC,
    // shows as 01:00 on the date and is kept; the latter, 02:00 UTC, shows as 23:00 the day before
    // and is dropped. A date the zone skips whole has no match.
    std::optional<std::int64_t> best;
    for (std::int64_t instant : { read->former, read->latter })
        if (at(instant, zone).date == date && (!best || instant < *best))
            best = instant;
    if (!best)
        return std::nullopt;
    return floor_div(*best, SECOND);
}

// Gives the offset in seconds, but no value for a time that is skipped or repeated, or whose
// offset is not in whole minutes, since rfc3339 writes just hours and minutes.
std::optional<int> unique_offset(const WallTime& time, const Zone& zone)
{
    auto read = readings(time, ZoneAccess::rules(zone));
    if (!read || read->former != read->latter || !occurs_at(time, read->former, zone))
        return std::nullopt;
    const std::int64_t offset = wall_milliseconds(time) - read->former;
    if (offset % MINUTE != 0)
        return std::nullopt;
    return static_cast<int>(offset / SECOND);
}

std::string rfc3339(const WallTime& time, int offset_seconds)
{
    const char sign = offset_seconds < 0 ? '-' : '+';
    // The sign is split off first, so that both parts print without one: -12600 gives 210 minutes
    // and "-03:30".
    const int magnitude = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", time.date.year, time.date.month,
        time.date.day, time.hour, time.minute, time.second, sign, magnitude / 60, magnitude % 60);
    return buffer;
}

} // namespace tavrik_common::local_time
