/*
 * Checks the record against real files in a temporary folder: what read accepts, the exact
 * messages it refuses with, and how finish merges, replaces or fails. load is checked next to
 * read, since it must give the same value for a valid file and both flags false for an error. The
 * finish tests look at the object and at the file's text, because the two have to change together
 * or not at all.
 */
#include "tavrik_desktop/workspace/feature_intro/completed.h"

#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrik_desktop::workspace::feature_intro {
namespace {

using tavrik_common::ErrorKind;

class CompletedTest : public tavrik_testing::TempFolder {
protected:
    // Only the folder part of this path matters; the tests never create the preferences file
    // itself.
    std::filesystem::path preferences() const { return root / "config" / "preferences.json"; }
    std::filesystem::path record() const { return root / "config" / "feature-intros.json"; }
};

// The exact written form: two spaces of indent, "tasks" first and no newline at the end.
const std::string BOTH = "{\n  \"tasks\": true,\n  \"calendar\": true\n}";

TEST_F(CompletedTest, LivesBesideThePreferences)
{
    EXPECT_EQ(Completed::file(preferences()), record());
}

TEST_F(CompletedTest, ReadsWhatTheFileHolds)
{
    struct Case {
        const char* name;
        // Empty means that no file is written for the case.
        std::optional<std::string> text;
        Completed expected;
    };
    const std::vector<Case> cases = {
        { "missing file", std::nullopt, {} },
        { "calendar only", "{\"calendar\": true}", { false, true } },
        { "unknown key ignored", "{\"tasks\": true, \"x\": 1}", { true, false } },
        { "both, any order", "{\"calendar\": true, \"tasks\": true}", { true, true } },
        { "empty object", "{}", {} },
        { "written form", BOTH, { true, true } },
        { "false kept false", "{\"tasks\": false, \"calendar\": true}\n", { false, true } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file; removing one that is not there is no error.
        std::filesystem::remove(record());
        if (c.text)
            write(record(), *c.text);
        auto read = Completed::read(preferences());
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.expected);
        EXPECT_EQ(Completed::load(preferences()), c.expected);
    }
}

TEST_F(CompletedTest, RefusesAnInvalidFileAndLoadsItAsNothingDone)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // A wrong value is reported where it starts: in {"tasks": 1} the 1 is column 11. A repeated
    // key is reported at its second appearance, column 17, and a cut-off text one past its 14
    // characters, column 15.
    const std::vector<Case> cases = {
        { "{\"tasks\": 1}", "invalid type: integer `1`, expected a boolean at line 1 column 11" },
        { "{\"tasks\": true, \"tasks\": false}", "duplicate field `tasks` at line 1 column 17" },
        { "not json", "invalid literal; last read: 'no' at line 1 column 2" },
        { "{\"calendar\": null}", "invalid type: null, expected a boolean at line 1 column 14" },
        { "[true, true]", "invalid type: sequence, expected struct Completed at line 1 column 1" },
        { "{\"tasks\": true", "unexpected end of file at line 1 column 15" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(record(), c.text);
        auto read = Completed::read(preferences());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(read.error().message, c.message);
        EXPECT_EQ(Completed::load(preferences()), Completed {});
    }
}

TEST_F(CompletedTest, AFileThatCannotBeReadIsAnErrorOfTheSystem)
{
    // A folder in the file's place exists but cannot be read as a file, so the error is neither a
    // missing file nor invalid data.
    std::filesystem::create_directories(record());
    auto read = Completed::read(preferences());
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(Completed::load(preferences()), Completed {});
    EXPECT_EQ(Completed::load(std::nullopt), Completed {});
}

TEST_F(CompletedTest, TwoWindowsFinishingInTurnKeepBothFlags)
{
    // Both windows are built before either finishes.
    Completed window_a = Completed::load(preferences());
    Completed window_b = Completed::load(preferences());

    ASSERT_TRUE(window_a.finish(false, preferences()));
    EXPECT_EQ(window_a, (Completed { true, false }));
    EXPECT_EQ(read(record()), "{\n  \"tasks\": true,\n  \"calendar\": false\n}");

    ASSERT_TRUE(window_b.finish(true, preferences()));
    // This copy was loaded with both flags false, so its `tasks` can only have come from the file
    // that the first window wrote.
    EXPECT_EQ(window_b, (Completed { true, true }));
    EXPECT_EQ(read(record()), BOTH);
    // Saving leaves no other file behind in the folder.
    EXPECT_EQ(names_in(record().parent_path()), (std::set<std::string> { "feature-intros.json" }));

    // Finishing again changes nothing on disk.
    ASSERT_TRUE(window_a.finish(false, preferences()));
    // Finishing again also brings this window's copy up to date with the calendar flag from the
    // file.
    EXPECT_EQ(window_a, (Completed { true, true }));
    EXPECT_EQ(read(record()), BOTH);
}

TEST_F(CompletedTest, WithoutAPathOnlyTheValueChanges)
{
    Completed value;
    ASSERT_TRUE(value.finish(true, std::nullopt));
    EXPECT_EQ(value, (Completed { false, true }));
    ASSERT_TRUE(value.finish(false, std::nullopt));
    EXPECT_EQ(value, (Completed { true, true }));
    // Not even the config folder has been made.
    EXPECT_TRUE(names_in(root).empty());
}

TEST_F(CompletedTest, AnInvalidFileIsReplacedByTheFinishedRecord)
{
    // In the last two texts a flag is readable as true, but an invalid file counts as a whole:
    // "tasks" comes out false although the third text names it twice as true.
    for (const char* text : { "not json", "{\"tasks\": 1, \"calendar\": true}", "{\"tasks\": true, \"tasks\": true}" }) {
        SCOPED_TRACE(text);
        write(record(), text);
        Completed value = Completed::load(preferences());
        ASSERT_TRUE(value.finish(true, preferences()));
        EXPECT_EQ(value, (Completed { false, true }));
        EXPECT_EQ(read(record()), "{\n  \"tasks\": false,\n  \"calendar\": true\n}");
    }
}

TEST_F(CompletedTest, AFailureToReadOrWriteKeepsTheValueAndTheFile)
{
    // The file cannot be read: nothing is written over it.
    std::filesystem::create_directories(record());
    Completed unreadable;
    auto refused = unreadable.finish(false, preferences());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(unreadable, Completed {});
    EXPECT_TRUE(std::filesystem::is_directory(record()));
    // The empty folder has to go before a file can be written at the same path.
    std::filesystem::remove(record());

    // A record without write bits stays as it is, an invalid one too.
    for (const char* text : { "{\"calendar\": true}", "not json" }) {
        SCOPED_TRACE(text);
        write(record(), text);
        // Reading stays allowed, so finish gets past the read and fails at the save.
        std::filesystem::permissions(record(), std::filesystem::perms::owner_read);
        // For "not json" the record to be saved would be { true, false }, so finding { false, true
        // } afterwards shows that the failed save did not touch the object.
        Completed value { false, true };
        auto failed = value.finish(false, preferences());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, ErrorKind::PermissionDenied);
        EXPECT_EQ(failed.error().message, "Permission denied");
        EXPECT_EQ(value, (Completed { false, true }));
        EXPECT_EQ(read(record()), text);
        std::filesystem::permissions(record(), std::filesystem::perms::owner_all);
        std::filesystem::remove(record());
    }
}

} // namespace
} // namespace tavrik_desktop::workspace::feature_intro
