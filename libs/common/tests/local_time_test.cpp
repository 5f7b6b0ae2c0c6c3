/*
 * Checks calendar dates, the reading of instants, and the way from an instant to a wall time in a
 * zone and back. The way back may have no answer or two, because clocks are moved, and most of the
 * care here goes to those days. Units differ between the calls: parsed instants are in
 * milliseconds, while earliest_instant and start_of_day give seconds. Expected values are built in
 * UTC by a small helper, so they do not lean on the zone code under test.
 */
#include "tavrik_common/local_time.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavrik_common::local_time {
namespace {

// Uses EXPECT since gtest's ASSERT macros need a function that returns void. An unknown name
// therefore marks the test as failed and goes on with the default zone, which is UTC.
Zone zone(const char* id)
{
    auto found = Zone::named(id);
    EXPECT_TRUE(found.has_value()) << id;
    return found ? *found : Zone();
}

// Unix seconds of a UTC wall time.
std::int64_t utc(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return Date { y, m, d }.days_since_epoch() * 86400 + h * 3600 + min * 60 + s;
}

TEST(LocalTime, DatesCountDaysAndWeekdays)
{
    EXPECT_EQ((Date { 1970, 1, 1 }).days_since_epoch(), 0);
    EXPECT_EQ((Date { 1969, 12, 31 }).days_since_epoch(), -1);
    // Steps across a leap day and the end of a year show that the calendar is followed in both
    // directions.
    EXPECT_EQ((Date { 2024, 3, 1 }).add_days(-1), (Date { 2024, 2, 29 }));
    EXPECT_EQ((Date { 2025, 12, 31 }).add_days(1), (Date { 2026, 1, 1 }));
    EXPECT_EQ((Date { 2025, 3, 31 }).weekday(), 0); // a Monday
    EXPECT_EQ((Date { 2025, 3, 30 }).weekday(), 6); // a Sunday
    // The day count is -3 here, so a plain remainder could turn negative. The weekday must still
    // lie in 0 to 6.
    EXPECT_EQ((Date { 1969, 12, 29 }).weekday(), 0);
}

TEST(LocalTime, ParseDate)
{
    struct Case {
        const char* text;
        std::optional<Date> date;
    };
    // Month and day may have one or two digits, the year needs four, and the day must exist: 2024
    // has a 29 February, 2025 has not. The whole text must match, so even a space at either end is
    // refused.
    const Case cases[] = {
        { "2025-03-05", Date { 2025, 3, 5 } },
        { "2025-3-5", Date { 2025, 3, 5 } },
        { "2025-12-31", Date { 2025, 12, 31 } },
        { "2024-2-29", Date { 2024, 2, 29 } },
        { "2025-02-29", std::nullopt },
        { "2025-13-01", std::nullopt },
        { "2025-003-01", std::nullopt },
        { "2025-03-05T10:00", std::nullopt },
        { "2025-03-05 ", std::nullopt },
        { " 2025-03-05", std::nullopt },
        { "25-03-05", std::nullopt },
        { "2025-03-", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_date(c.text), c.date) << c.text;
}

TEST(LocalTime, ParseInstant)
{
    // The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00. With -01:30 below, 23:30
    // becomes 01:00 on the next day, and the fraction .25 adds 250 milliseconds.
    EXPECT_EQ(parse_instant("2025-05-01T10:00:00+02:00"), utc(2025, 5, 1, 8) * 1000);
    EXPECT_EQ(parse_instant("2025-03-05T23:30:00Z"), utc(2025, 3, 5, 23, 30) * 1000);
    EXPECT_EQ(parse_instant("2025-03-05T23:30:00.25-01:30"), (utc(2025, 3, 6, 1) * 1000) + 250);
    // Seconds and an offset are both required, the hour must be in range, and nothing may follow.
    for (const char* text : { "2025-05-01", "2025-05-01T10:00:00", "2025-05-01T10:00+02:00",
             "2025-05-01T25:00:00Z", "2025-05-01T10:00:00Zjunk", "tomorrow" })
        EXPECT_EQ(parse_instant(text), std::nullopt) << text;
}

TEST(LocalTime, WallTimeOfAnInstantFollowsTheZone)
{
    const Zone warsaw = zone("Europe/Warsaw");
    const Zone tokyo = zone("Asia/Tokyo");
    // Late evening in UTC is already the next day further east: Warsaw is one hour ahead in winter
    // and Tokyo nine.
    const std::int64_t instant = utc(2025, 3, 5, 23, 30) * 1000;
    EXPECT_EQ(at(instant, warsaw), (WallTime { { 2025, 3, 6 }, 0, 30, 0 }));
    EXPECT_EQ(at(instant, tokyo), (WallTime { { 2025, 3, 6 }, 8, 30, 0 }));
    EXPECT_EQ(at(instant, Zone()), (WallTime { { 2025, 3, 5 }, 23, 30, 0 }));
    EXPECT_EQ(deadline_day("2025-03-05T23:30:00Z", warsaw), (Date { 2025, 3, 6 }));
    // A bare date names its day directly, so the zone does not shift it.
    EXPECT_EQ(deadline_day("2025-03-05", tokyo), (Date { 2025, 3, 5 }));
    EXPECT_EQ(deadline_day("soon", tokyo), std::nullopt);
}

TEST(LocalTime, ClockChangesInWarsaw)
{
    const Zone warsaw = zone("Europe/Warsaw");
    // 30 March 2025: 02:00 becomes 03:00, so 02:30 never happens.
    const WallTime skipped { { 2025, 3, 30 }, 2, 30, 0 };
    EXPECT_EQ(earliest_instant(skipped, warsaw), std::nullopt);
    EXPECT_EQ(unique_offset(skipped, warsaw), std::nullopt);
    // 26 October 2025: 03:00 becomes 02:00, so 02:30 happens twice.
    const WallTime twice { { 2025, 10, 26 }, 2, 30, 0 };
    // The first 02:30 is still in summer time, two hours ahead of UTC, which gives 00:30. An
    // offset is refused for this time as for the skipped one, because it would not be unique.
    EXPECT_EQ(earliest_instant(twice, warsaw), utc(2025, 10, 26, 0, 30));
    EXPECT_EQ(unique_offset(twice, warsaw), std::nullopt);
    // Ordinary times on either side.
    EXPECT_EQ(earliest_instant({ { 2025, 3, 30 }, 0, 0, 0 }, warsaw), utc(2025, 3, 29, 23));
    // Midnight moves from 23:00 to 22:00 UTC, so 30 March has 23 hours. Code that adds 86400
    // seconds for a day would miss this.
    EXPECT_EQ(earliest_instant({ { 2025, 3, 31 }, 0, 0, 0 }, warsaw), utc(2025, 3, 30, 22));
    EXPECT_EQ(earliest_instant({ { 2025, 5, 2 }, 23, 59, 59 }, warsaw), utc(2025, 5, 2, 21, 59, 59));
    EXPECT_EQ(unique_offset({ { 2025, 7, 1 }, 14, 30, 0 }, warsaw), 7200);
    EXPECT_EQ(unique_offset({ { 2025, 1, 1 }, 14, 30, 0 }, warsaw), 3600);
    EXPECT_EQ(unique_offset({ { 2025, 1, 1 }, 14, 30, 0 }, zone("Asia/Tokyo")), 9 * 3600);
}

TEST(LocalTime, StartOfDay)
{
    const Zone warsaw = zone("Europe/Warsaw");
    EXPECT_EQ(start_of_day({ 2025, 3, 30 }, warsaw), utc(2025, 3, 29, 23));
    EXPECT_EQ(start_of_day({ 2025, 10, 26 }, warsaw), utc(2025, 10, 25, 22));
    // Santiago skips from 00:00 to 01:00 on 7 September 2025: the day starts
    // at the change.
    const Zone santiago = zone("America/Santiago");
    EXPECT_EQ(earliest_instant({ { 2025, 9, 7 }, 0, 0, 0 }, santiago), std::nullopt);
    // The clock jumps at 04:00 UTC, four hours behind before it and three after. The next day
    // therefore starts at 03:00 UTC.
    EXPECT_EQ(start_of_day({ 2025, 9, 7 }, santiago), utc(2025, 9, 7, 4));
    EXPECT_EQ(start_of_day({ 2025, 9, 8 }, santiago), utc(2025, 9, 8, 3));
}

TEST(LocalTime, Rfc3339)
{
    EXPECT_EQ(rfc3339({ { 2025, 3, 31 }, 14, 30, 0 }, 7200), "2025-03-31T14:30:00+02:00");
    // The minutes of a negative offset share its sign: -12600 seconds is written -03:30. A zero
    // offset is written +00:00, not Z.
    EXPECT_EQ(rfc3339({ { 2025, 1, 2 }, 9, 5, 7 }, -(3 * 3600 + 30 * 60)), "2025-01-02T09:05:07-03:30");
    EXPECT_EQ(rfc3339({ { 2025, 1, 2 }, 0, 0, 0 }, 0), "2025-01-02T00:00:00+00:00");
}

TEST(LocalTime, ZonesAreValuesUsableOnAnotherThread)
{
    EXPECT_EQ(Zone::named("Nowhere/Special"), std::nullopt);
    Zone copy = zone("Asia/Tokyo");
    Zone moved = std::move(copy);
    EXPECT_EQ(moved.id(), "Asia/Tokyo");
    EXPECT_EQ(copy.id(), Zone().id()); // a moved-from zone is UTC, still usable
    std::int64_t offset = 0;
    // The lambda holds its own copy of the zone. The join must come before offset is read, since
    // the other thread writes it.
    std::thread([held = moved, &offset] { offset = held.offset_at(0); }).join();
    // offset_at answers in milliseconds, unlike unique_offset, which answers in seconds.
    EXPECT_EQ(offset, 9 * 3600 * 1000);
}

} // namespace
} // namespace tavrik_common::local_time
