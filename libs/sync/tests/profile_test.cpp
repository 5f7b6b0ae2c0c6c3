/*
 * Checks the profile types by themselves, with no server: their JSON forms, the rules for a change
 * and the spelling of revisions. Reading and validating are separate steps. `from_json` looks at
 * shape and types and fails with InvalidData, while `validate` looks at the values and fails with
 * InvalidInput, so a change can read well and still be refused. The exact messages are part of
 * what is tested, so rewording one in the library means changing the tables here.
 */
#include "tavrik_sync/profile.h"

#include <gtest/gtest.h>

using tavrik_common::Json;
using tavrik_common::write_compact;
using tavrik_sync::profile::ProfileChanges;

TEST(ProfileChanges, WritesOnlyPresentFieldsInOrder)
{
    struct Case {
        ProfileChanges changes;
        const char* json;
    };
    // An empty name counts as present and is written as "", unlike an absent one, which leaves no
    // member behind. Mixing the two up would turn clearing a name into no change at all.
    const Case cases[] = {
        { {}, "{}" },
        { { std::nullopt, std::nullopt, "coffee" }, R"({"avatar":"coffee"})" },
        { { "Ala", "teal", "saw" }, R"({"name":"Ala","accent":"teal","avatar":"saw"})" },
        { { "", std::nullopt, std::nullopt }, R"({"name":""})" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_compact(c.changes.to_json()), c.json);
        // Reading back what was written must give an equal value, which also covers the empty
        // object and the empty name.
        EXPECT_EQ(ProfileChanges::from_json(c.changes.to_json()).value(), c.changes) << c.json;
    }
}

TEST(ProfileChanges, ReadsAnyOrderAndNullAsAbsent)
{
    auto read = ProfileChanges::from_json(Json::parse(R"({"avatar":"hammer","name":null,"accent":"red"})"));
    ASSERT_TRUE(read);
    // The null name equals one that was never given, and the order of the members in the text does
    // not matter.
    EXPECT_EQ(*read, (ProfileChanges { std::nullopt, "red", "hammer" }));
}

TEST(ProfileChanges, RefusesOtherShapes)
{
    struct Case {
        const char* json;
        const char* message;
    };
    // An unknown member is an error for a change, whereas AccountProfile below ignores one. The
    // shape is checked for the whole value too: an array or null does not read as an empty change.
    const Case cases[] = {
        { R"({"name":"A","colour":"red"})", "unknown field `colour`, expected one of `name`, `accent`, `avatar`" },
        { R"({"name":5})", "invalid type: integer `5`, expected a string" },
        { R"(["A"])", "invalid type: sequence, expected struct ProfileChanges" },
        { "null", "invalid type: null, expected struct ProfileChanges" },
    };
    for (const auto& c : cases) {
        auto read = ProfileChanges::from_json(Json::parse(c.json));
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error().kind, tavrik_common::ErrorKind::InvalidData);
        EXPECT_EQ(read.error().message, c.message);
    }
}

TEST(ProfileChanges, ValidatesWhatTheServerTakes)
{
    // The longest name that is accepted: the limit is 100 UTF-16 units, counted after white space
    // is trimmed from both ends.
    const std::string hundred(100, 'a');
    // U+1F600 is two UTF-16 units.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Fifty of these make 100 units, though they are 200 bytes and 50 code points. One more letter
    // gives 101 and is refused, which tells the unit count apart from the other two.
    std::string fifty_emoji;
    for (int i = 0; i < 50; ++i)
        fifty_emoji += emoji;
    struct Case {
        ProfileChanges changes;
        const char* error; // null: accepted
    };
    // Control characters are looked for after trimming: a tab at the end goes away and passes, a
    // tab between words is refused. The 0x7f character is not white space, so it is refused even
    // when it stands alone. Accents and avatars must match a known name exactly, including case,
    // so "Blue" and "Initials" fail.
    const Case cases[] = {
        { {}, "Provide at least one profile field" },
        { { "", std::nullopt, std::nullopt }, nullptr },
        { { "  " + hundred + "  ", std::nullopt, std::nullopt }, nullptr },
        { { hundred + "a", std::nullopt, std::nullopt }, "Invalid profile name" },
        { { fifty_emoji, std::nullopt, std::nullopt }, nullptr },
        { { fifty_emoji + "a", std::nullopt, std::nullopt }, "Invalid profile name" },
        { { "Ala\x07", std::nullopt, std::nullopt }, "Invalid profile name" },
        { { "Ala\x7f", std::nullopt, std::nullopt }, "Invalid profile name" },
        { { "Ala\tKot", std::nullopt, std::nullopt }, "Invalid profile name" },
        { { "Ala Kot\t", std::nullopt, std::nullopt }, nullptr },
        { { "\x7f", std::nullopt, std::nullopt }, "Invalid profile name" },
        // U+3000, an ideographic space, is white space and is trimmed.
        { { "\xE3\x80\x80" + hundred + "\xE3\x80\x80", std::nullopt, std::nullopt }, nullptr },
        { { std::nullopt, std::nullopt, "initials" }, nullptr },
        { { std::nullopt, "Blue", std::nullopt }, "Invalid profile accent" },
        { { std::nullopt, "powderPink", std::nullopt }, nullptr },
        { { std::nullopt, "system", std::nullopt }, nullptr },
        { { std::nullopt, std::nullopt, "Initials" }, "Invalid profile avatar" },
        // The checks run in order: the name's before the accent's.
        { { "a\x01", "Blue", "Initials" }, "Invalid profile name" },
        { { std::nullopt, "Blue", "Initials" }, "Invalid profile accent" },
        { { std::nullopt, "teal", "vlogger" }, nullptr },
        { { std::nullopt, "cyan", std::nullopt }, "Invalid profile accent" },
        { { std::nullopt, std::nullopt, "robot" }, "Invalid profile avatar" },
    };
    for (const auto& c : cases) {
        auto checked = c.changes.validate();
        // An accepted case has no error to compare, so it ends here; the checks below need a
        // failed result.
        if (!c.error) {
            EXPECT_TRUE(checked) << write_compact(c.changes.to_json());
            continue;
        }
        ASSERT_FALSE(checked) << c.error;
        EXPECT_EQ(checked.error().kind, tavrik_common::ErrorKind::InvalidInput);
        EXPECT_EQ(checked.error().message, c.error);
    }
}

// Each accepted number has a single spelling: no sign, no leading zeros, no blanks, no fraction.
TEST(ProfileRevision, OnlyCanonicalSignedSixtyFourBitDecimals)
{
    // The last value is 2^63 - 1, the largest that a signed 64-bit integer holds.
    for (const char* good : { "0", "42", "9223372036854775807" })
        EXPECT_TRUE(tavrik_sync::profile::revision(good)) << good;
    // 9223372036854775808 is one too many. 10000000000000000000 would still fit an unsigned 64-bit
    // integer, so its refusal shows that the signed limit applies.
    for (const char* bad : { "", "007", "00", "+1", "-1", "1.0", " 1", "1 ", "9223372036854775808", "10000000000000000000" }) {
        auto checked = tavrik_sync::profile::revision(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error().message, "Invalid profile revision");
    }
}

TEST(AccountProfile, JsonFormAndReading)
{
    using tavrik_sync::profile::AccountProfile;
    auto read = AccountProfile::from_json(Json::parse(
        R"({"user_id":"u1","name":"Ada","accent":"teal","avatar":"saw","revision":"3","theme":"dark"})"));
    ASSERT_TRUE(read);
    // A missing `updated_at` reads as absent instead of failing, and the unknown `theme` is
    // ignored. Writing then gives the fixed member order, without `theme` and with an explicit
    // null.
    EXPECT_FALSE(read->updated_at);
    EXPECT_EQ(write_compact(read->to_json()),
        R"({"user_id":"u1","name":"Ada","accent":"teal","avatar":"saw","revision":"3","updated_at":null})");
    // An update nests the profile in the same form it has alone, followed by the conflict flag.
    const tavrik_sync::profile::ProfileUpdate update { *read, true };
    EXPECT_EQ(write_compact(update.to_json()), R"({"profile":)" + write_compact(read->to_json()) + R"(,"conflict":true})");

    auto dated = AccountProfile::from_json(Json::parse(
        R"({"updated_at":"2026-01-01T00:00:00Z","user_id":"u1","name":"Ada","accent":"teal","avatar":"saw","revision":"3"})"));
    ASSERT_TRUE(dated);
    // The time is kept as the text that came, and it is found although it stands first.
    EXPECT_EQ(dated->updated_at, "2026-01-01T00:00:00Z");
    struct Case {
        const char* json;
        const char* message;
    };
    // The revision is required and must be a string, even though it spells a number. The message
    // for `updated_at` also allows null, because that member is optional.
    const Case cases[] = {
        { R"({"user_id":"u1","name":"Ada","accent":"teal","avatar":"saw"})", "missing field `revision`" },
        { R"({"user_id":"u1","name":"Ada","accent":"teal","avatar":"saw","revision":3})",
            "invalid type: integer `3`, expected a string" },
        { R"({"user_id":"u1","name":"Ada","accent":"teal","avatar":"saw","revision":"3","updated_at":5})",
            "invalid type: integer `5`, expected a string or null" },
        { R"([])", "invalid type: sequence, expected struct AccountProfile" },
    };
    for (const auto& c : cases) {
        auto bad = AccountProfile::from_json(Json::parse(c.json));
        ASSERT_FALSE(bad) << c.json;
        EXPECT_EQ(bad.error().message, c.message);
    }
}
