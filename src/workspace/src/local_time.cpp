/*
 * Turns RFC 3339 text into milliseconds since 1970 and those into wall time in ICU's default zone,
 * and finds the offset for the way back. Text is read by fixed byte positions and its date checked
 * by QDate. Instant to wall time takes one ICU lookup; wall time to offset takes two and then
 * converts back to confirm. The zone is fetched anew for each conversion, so a changed default
 * counts from the next call.
 */
#include "local_time.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <memory>

namespace tavrik_desktop::workspace::local_time {

namespace {

constexpr std::int64_t MINUTE = 60 * 1000;
constexpr std::int64_t DAY = 24 * 60 * MINUTE;

const QDate EPOCH(1970, 1, 1);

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

// Looks at the first ten bytes and ignores what follows, so a caller wanting a bare date has to
// check the length. QDate turns away days such as 2025-02-30.
std::optional<QDate> parse_date(std::string_view text)
{
    int year = 0, month = 0, day = 0;
    if (text.size() < 10 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-'
        || !digits(text, 8, 2, day))
        return std::nullopt;
    QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::unique_ptr<icu::TimeZone> zone() { return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault()); }

// Counts the wall time as if it were UTC: 1970-01-02 01:30 gives 86400000 + 5400000 = 91800000.
// Taking the zone's offset off this gives the instant.
std::int64_t wall_milliseconds(const WallTime& time)
{
    return EPOCH.daysTo(time.date) * DAY + (time.hour * 60 + time.minute) * MINUTE;
}

} // namespace

std::optional<std::int64_t> parse_instant(std::string_view text)
{
    auto date = parse_date(text);
    int hour = 0, minute = 0, second = 0;
    // Twenty bytes are the 19 of date and time plus at least one of the offset, which keeps
    // text[19] below in range. Second 60 is let through for leap seconds and runs into the next
    // minute.
    if (!date || text.size() < 20 || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        || !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':'
        || !digits(text, 17, 2, second) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t fraction = 0;
    if (text[at] == '.') {
        std::size_t start = ++at;
        // Digits weigh 100, 10, 1 and then 0, so .1234 gives 123 ms: further digits are dropped,
        // not rounded.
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
    std::int64_t local = EPOCH.daysTo(*date) * DAY + (hour * 60 + minute) * MINUTE + second * 1000 + fraction;
    return local - offset_minutes * MINUTE;
}

WallTime at(std::int64_t milliseconds)
{
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone()->getOffset(static_cast<UDate>(milliseconds), false, raw, dst, status);
    if (U_FAILURE(status))
        raw = dst = 0;
    std::int64_t local = milliseconds + raw + dst;
    // Rounds down, also before 1970: -1 ms gives day -1 and leaves 86399999 ms, which is 23:59.
    // Plain division would give day 0 and a negative time.
    std::int64_t days = local >= 0 ? local / DAY : -((-local + DAY - 1) / DAY);
    std::int64_t minutes = (local - days * DAY) / MINUTE;
    return WallTime { EPOCH.addDays(days), static_cast<int>(minutes / 60), static_cast<int>(minutes % 60) };
}

std::optional<QDate> deadline_day(std::string_view due)
{
    if (auto instant = parse_instant(due))
        return at(*instant).date;
    // Without the length check a malformed date-time would pass as its leading date.
    if (due.size() == 10)
        return parse_date(due);
    return std::nullopt;
}

std::optional<int> unique_offset(const WallTime& time)
{
    auto local_zone = zone();
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(local_zone.get());
    if (!basic)
        return std::nullopt;
    const std::int64_t wall = wall_milliseconds(time);
    std::int32_t raw_former = 0, dst_former = 0, raw_latter = 0, dst_latter = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The two calls differ only for a wall time that a clock change skips or repeats: when +01:00
    // becomes +02:00 at 02:00, 02:30 gets one offset from each. ICU functions leave a failed
    // status alone, so one check covers both.
    basic->getOffsetFromLocal(static_cast<UDate>(wall), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw_former,
        dst_former, status);
    basic->getOffsetFromLocal(static_cast<UDate>(wall), UCAL_TZ_LOCAL_LATTER, UCAL_TZ_LOCAL_LATTER, raw_latter,
        dst_latter, status);
    if (U_FAILURE(status) || raw_former + dst_former != raw_latter + dst_latter)
        return std::nullopt;
    const std::int64_t offset = raw_former + dst_former;
    // The offset must bring the instant back to the same wall time and be
    // whole minutes, as RFC 3339 writes it.
    WallTime back = at(wall - offset);
    if (back.date != time.date || back.hour != time.hour || back.minute != time.minute || offset % MINUTE != 0)
        return std::nullopt;
    return static_cast<int>(offset / 1000);
}

std::string rfc3339(const WallTime& time, int offset_seconds)
{
    const char sign = offset_seconds < 0 ? '-' : '+';
    // The sign is written apart, so the magnitude is split unsigned: -12600 s gives 210 minutes,
    // written -03:30.
    const int magnitude = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:00%c%02d:%02d", time.date.year(), time.date.month(),
        time.date.day(), time.hour, time.minute, sign, magnitude / 60, magnitude % 60);
    return buffer;
}

} // namespace tavrik_desktop::workspace::local_time
