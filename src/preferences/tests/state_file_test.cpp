/*
 * Checks how JSON state files are saved, read back strictly and deleted by a reset, working on
 * real files below a temporary root. The save tests compare the target's bytes and also the
 * folder's list of names, so that a leftover temporary file shows up as a failure. The reader
 * tests pin exact messages with line and column. The reset tests go through two steps:
 * request_reset() leaves a marker beside the preferences file, and apply_pending_reset() later
 * acts on it.
 */
#include "tavrik_desktop/preferences/state_file.h"

#include "tavrik_platform/fault_injection.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

using namespace tavrik_desktop::preferences;
using tavrik_common::ErrorKind;

namespace {

class StateFile : public tavrik_testing::TempFolder {
protected:
    std::filesystem::path config() const { return root / "config" / "Tavrik Desktop"; }
    std::filesystem::path preferences() const { return config() / "preferences.json"; }
};

// Covers what a writer can get wrong: text outside ASCII, characters that need escapes (newline,
// tab, 0x1F, quote, backslash), empty containers and mixed values in a nested list. The result is
// compared byte for byte with state.json, so a change here needs the same change in that fixture.
Json sample_record()
{
    Json record = Json::object();
    record["text"] = "Zażółć gęślą jaźń „cytat” …";
    record["lines"] = "a\nb\x1f\t\"q\" \\";
    record["empty_object"] = Json::object();
    record["empty_array"] = Json::array();
    record["nested"]["list"] = Json::array({ 1, -2, true, nullptr, Json { { "k", "v" } } });
    return record;
}

} // namespace

TEST_F(StateFile, WritesThePrettyFormIntoANewFolder)
{
    auto target = config() / "workspace.json";
    ASSERT_TRUE(save_json(target, sample_record()));
    EXPECT_EQ(read(target), read(std::filesystem::path(TAVRIK_PREFERENCES_FIXTURES) / "state.json"));
    EXPECT_EQ(names_in(config()), (std::set<std::string> { "workspace.json" }));

    // A second write replaces the whole file and leaves no temporary file.
    ASSERT_TRUE(save_json(target, Json::array()));
    EXPECT_EQ(read(target), "[]");
    EXPECT_EQ(names_in(config()), (std::set<std::string> { "workspace.json" }));
}

TEST_F(StateFile, RefusalsTouchNothing)
{
    auto target = config() / "task-views.json";
    write(target, "old");

    auto no_parent = save_json("preferences.json", Json::object());
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().kind, ErrorKind::Other);
    EXPECT_EQ(no_parent.error().message, "Brak folderu ustawień");

    // 0xE9 opens a three-byte UTF-8 sequence, and here the string ends right after it. Text that
    // cannot be encoded is refused both as a value and, below, as a key.
    Json bad = Json::object();
    bad["name"] = std::string("caf\xE9");
    auto not_utf8 = save_json(target, bad);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().kind, ErrorKind::InvalidData);
    Json bad_key = Json::object();
    bad_key[std::string("\xFF")] = 1;
    EXPECT_EQ(save_json(target, bad_key).error().kind, ErrorKind::InvalidData);
    // A refused record must not leave a newly made folder behind either.
    EXPECT_FALSE(save_json(root / "new" / "x.json", bad));
    EXPECT_FALSE(std::filesystem::exists(root / "new"));

    // On POSIX a rename over a read-only file succeeds, as it needs write permission on the folder
    // and not on the file. The refusal therefore has to come from looking at the target itself.
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::group_read
            | std::filesystem::perms::others_read);
    auto read_only = save_json(target, Json::object());
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error().kind, ErrorKind::PermissionDenied);

    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(names_in(config()), (std::set<std::string> { "task-views.json" }));
}

TEST_F(StateFile, FailedStepsRemoveTheTemporaryFile)
{
    using tavrik_platform::FaultPoint;
    auto target = config() / "sync.json";
    write(target, "old");
    // Each pass breaks one step of the save. The fault stays armed until the end of the loop body,
    // and the old content must survive with no second name in the folder.
    for (auto point : { FaultPoint::Write, FaultPoint::Sync, FaultPoint::Rename }) {
        tavrik_platform::ScopedFault fault(point, EIO);
        auto saved = save_json(target, sample_record());
        ASSERT_FALSE(saved) << static_cast<int>(point);
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(names_in(config()), (std::set<std::string> { "sync.json" }));
    }
    {
        // When the temporary file cannot even be created there is nothing to remove, so only the
        // failure and the old content are checked.
        tavrik_platform::ScopedFault fault(FaultPoint::Create, ENOSPC);
        EXPECT_FALSE(save_json(target, sample_record()));
    }
    EXPECT_EQ(read(target), "old");
}

TEST_F(StateFile, StrictReaderSaysWhatAndWhere)
{
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        { "", "unexpected end of file at line 1 column 1" },
        { "{\n  \"a\": 1,\n", "unexpected end of file at line 3 column 1" },
        { "\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1" },
        { "{\"accent\": \"red\",\n \"accent\": \"blue\"}", "duplicate field `accent` at line 2 column 2" },
    };
    for (const auto& c : cases) {
        auto parsed = parse_state_json(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(parsed.error().message, c.message);
    }
    // Text after the value, a trailing comma, comments and a byte that is not UTF-8. Each text is
    // a single line, so the line is fixed while the column is left open.
    for (const char* malformed : { "{} x", "{\"a\": 1,}", "{/* c */}", "{\"a\": 1} // c", "{\"a\": \"\xFF\"}" }) {
        auto parsed = parse_state_json(malformed);
        ASSERT_FALSE(parsed) << malformed;
        EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidData);
        EXPECT_NE(parsed.error().message.find(" at line 1 column "), std::string::npos) << parsed.error().message;
    }
    // White space around the value is accepted, and the outermost value may be an array.
    EXPECT_TRUE(parse_state_json("{}\n"));
    EXPECT_TRUE(parse_state_json(" [1, {\"a\": {}}]\r\n"));
}

// A damaged file of any size or depth is refused with line and column; the
// message names the fault, not the text around it.
TEST_F(StateFile, DamagedFilesAreRefusedWithTheirPositionOnly)
{
    // Each level adds the five characters {"m": so 256 levels fill columns 1 to 1280. The brace at
    // column 1281 would open level 257 and is the one refused.
    std::string deep;
    for (int i = 0; i < 52000; ++i)
        deep += "{\"m\":";
    deep += "{}" + std::string(52000, '}');
    // Goes in before the last brace, which gives the outermost object a second member after the
    // deep one.
    deep.insert(deep.size() - 1, ",\"k\":1");
    const std::string long_key(100000, 'k');
    struct Case {
        std::string text;
        std::string message;
    };
    // Quoted input is cut to 32 characters and an ellipsis: the quote and 31 x, or 32 k. The first
    // text has 2 + 100000 characters, so its end is reported at column 100003. In the second, "a":
    // " takes six columns and the first bad byte is at column 7.
    const Case cases[] = {
        { "{\"" + std::string(100000, 'x'),
            "syntax error while parsing object key - invalid string: missing closing quote; last read: '\"" + std::string(31, 'x')
                + "\u2026' at line 1 column 100003" },
        { "{\n\"a\": \"" + std::string(30000, '\xff') + "\"}", "invalid string: ill-formed UTF-8 byte; last read: '\"\uFFFD' at line 2 column 7" },
        { deep, "nesting too deep at line 1 column 1281" },
        { "{\"" + long_key + "\": 1,\n\"" + long_key + "\": 2}",
            "duplicate field `" + std::string(32, 'k') + "\u2026` at line 2 column 1" },
    };
    for (const auto& c : cases) {
        auto parsed = parse_state_json(c.text);
        ASSERT_FALSE(parsed) << c.text.substr(0, 20);
        EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

TEST_F(StateFile, ResetRequestIsAMarker)
{
    ASSERT_TRUE(request_reset(preferences()));
    // Asking twice is no error and still leaves one marker.
    ASSERT_TRUE(request_reset(preferences()));
    EXPECT_EQ(names_in(config()), (std::set<std::string> { "reset-pending" }));
    EXPECT_EQ(read(config() / "reset-pending"), "true");
    EXPECT_EQ(request_reset("preferences.json").error().message, "Brak folderu ustawień");
}

TEST_F(StateFile, ResetDeletesTheStateFilesOnlyWhenRequested)
{
    const std::set<std::string> state = { "preferences.json", "workspace.json", "onboarding.json",
        "feature-intros.json", "task-views.json", "pinned-notes.json" };
    const std::set<std::string> kept = { "sync.json", "sync-device-name", "reminders-sent.json", "reminders.lock",
        "pinned-notes.lock", "replicas" };
    for (const auto& name : state)
        write(config() / name, "{}");
    for (const auto& name : kept)
        write(config() / name, "{}");
    // The loop made "replicas" a plain file; it becomes a folder with a file in it, to show that
    // the reset leaves folder contents alone too.
    std::filesystem::remove(config() / "replicas");
    write(config() / "replicas" / "0123.json", "{}");

    // Without a marker the call succeeds with false, which is different from an error, and all
    // twelve entries stay.
    auto none = apply_pending_reset(preferences());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(names_in(config()).size(), state.size() + kept.size());

    ASSERT_TRUE(request_reset(preferences()));
    auto applied = apply_pending_reset(preferences());
    ASSERT_TRUE(applied);
    EXPECT_TRUE(*applied);
    // Equality with `kept` also proves that the marker is gone, so the next start does not reset
    // again.
    EXPECT_EQ(names_in(config()), kept);
    EXPECT_EQ(names_in(config() / "replicas"), (std::set<std::string> { "0123.json" }));
}

TEST_F(StateFile, ResetOfAFewFilesAndAResetThatStops)
{
    // State files that do not exist do not make the reset fail.
    write(config() / "task-views.json", "{}");
    ASSERT_TRUE(request_reset(preferences()));
    EXPECT_TRUE(apply_pending_reset(preferences()).value());
    EXPECT_TRUE(names_in(config()).empty());

    // A file that cannot be deleted (here a folder under the state file's
    // name) stops the reset after "preferences.json": the rest and the
    // marker stay for the next start.
    for (const char* name : { "preferences.json", "onboarding.json", "pinned-notes.json" })
        write(config() / name, "{}");
    // std::filesystem::remove would delete an empty folder, so a file inside makes sure that the
    // deletion fails.
    write(config() / "workspace.json" / "inside", "x");
    ASSERT_TRUE(request_reset(preferences()));
    auto stopped = apply_pending_reset(preferences());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(names_in(config()),
        (std::set<std::string> { "workspace.json", "onboarding.json", "pinned-notes.json", "reset-pending" }));
}
