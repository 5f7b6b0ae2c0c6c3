/*
 * Exercises pinning, relocation, loading and the sidebar sequence through the public functions,
 * using real files in a temporary folder. Most tests change a list and then compare two things:
 * the caller's list and what a fresh load reads from disk. Others write the file by hand to bring
 * in forms the program does not write itself, or pass no pins file to stay in memory. The fixture
 * supplies the paths and leaves creating the settings folder to the code under test.
 */
#include "tavrik_desktop/pins/pins.h"

#include "tavrik_common/json.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavrik_desktop::pins;
using tavrik_common::ErrorKind;

namespace {

// Stops the test on an invalid path, so it is meant for literals known to be good.
NotebookPath note(const char* text)
{
    return NotebookPath::make(text).expect("valid test path");
}

class Pins : public tavrik_testing::TempFolder {
protected:
    std::filesystem::path config() const { return root / "config" / "Tavrik Desktop"; }
    std::filesystem::path file() const { return config() / "pinned-notes.json"; }
    std::filesystem::path notebook() const { return root / "Notes"; }
    // Reads through load() rather than from a list in memory, so a comparison with it also covers
    // parsing.
    std::vector<Pin> pins_on_disk() const { return load(file()).value().pins; }
    Pin pin(const char* path) const { return Pin { PathKey::from(notebook()), PathKey::from(note(path)) }; }
};

} // namespace

TEST_F(Pins, PinningAndUnpinningRewriteTheFile)
{
    PinnedNotes list;
    ASSERT_TRUE(set(list, file(), notebook(), note("a.md"), PinState::Pinned));
    ASSERT_TRUE(set(list, file(), notebook(), note("Plans/b.md"), PinState::Pinned));
    // Repeats the first pin: it must neither add a second copy nor move a.md behind Plans/b.md.
    ASSERT_TRUE(set(list, file(), notebook(), note("a.md"), PinState::Pinned));
    std::vector<Pin> expected = { pin("a.md"), pin("Plans/b.md") };
    EXPECT_EQ(list.pins, expected);
    EXPECT_EQ(pins_on_disk(), expected);
    EXPECT_TRUE(contains(list, notebook(), note("Plans/b.md")));
    // The same relative path under another root is a different pin.
    EXPECT_FALSE(contains(list, root / "Other", note("Plans/b.md")));
    // The lock file stays behind after the lock is released, and no temporary file is left over
    // from saving.
    EXPECT_EQ(names_in(config()), (std::set<std::string> { "pinned-notes.json", "pinned-notes.lock" }));
    // Fixes the exact bytes: two-space indent, notebook before note, no newline at the end. The
    // note path is stored with a backslash as separator, which JSON doubles and the C++ literal
    // doubles again.
    EXPECT_EQ(read(file()), "[\n  {\n    \"notebook\": \"" + notebook().string()
            + "\",\n    \"note\": \"a.md\"\n  },\n  {\n    \"notebook\": \"" + notebook().string()
            + "\",\n    \"note\": \"Plans\\\\b.md\"\n  }\n]");

    // Unpinning what is not pinned still writes the unchanged list.
    std::string before = read(file());
    ASSERT_TRUE(set(list, file(), notebook(), note("zzz.md"), PinState::Unpinned));
    EXPECT_EQ(read(file()), before);
    EXPECT_EQ(list.pins, expected);
}

TEST_F(Pins, UnpinningRemovesEveryCopy)
{
    auto nb = tavrik_common::json_string(notebook().string());
    // Mixes the accepted shapes: an object, a two-element array, and an object with its members in
    // another order and an unknown one. The first and third are the same pin.
    write(file(), "[{\"notebook\": " + nb + ", \"note\": \"a.md\"}, [" + nb + ", \"b.md\"],"
                  " {\"note\": \"a.md\", \"extra\": 1, \"notebook\": " + nb + "}]");
    PinnedNotes list = load(file()).value();
    // Loading keeps the duplicate; it is the unpinning below that removes both copies.
    EXPECT_EQ(list.pins, (std::vector<Pin> { pin("a.md"), pin("b.md"), pin("a.md") }));
    ASSERT_TRUE(set(list, file(), notebook(), note("a.md"), PinState::Unpinned));
    EXPECT_EQ(list.pins, (std::vector<Pin> { pin("b.md") }));
    EXPECT_EQ(pins_on_disk(), list.pins);
}

TEST_F(Pins, PathsThatAreNotUtf8AreBytes)
{
    // A lone 0xE9 followed by a dot is not valid UTF-8, so this name can only be stored as bytes.
    auto odd = note("caf\xE9.md");
    PinnedNotes list;
    ASSERT_TRUE(set(list, file(), notebook(), odd, PinState::Pinned));
    EXPECT_EQ(list.pins.front().note, PathKey::bytes("caf\xE9.md"));
    // 99, 97 and 102 are "caf", and 233 is 0xE9 as an unsigned value.
    EXPECT_NE(read(file()).find("\"note\": [\n      99,\n      97,\n      102,\n      233,"), std::string::npos);
    auto reloaded = load(file()).value();
    EXPECT_TRUE(contains(reloaded, notebook(), odd));

    // Bytes stay bytes even when they spell UTF-8: they do not match the text.
    auto nb = tavrik_common::json_string(notebook().string());
    // The numbers spell "a.md", yet loading must not turn them into text, or the pin would match a
    // note it was not stored for.
    write(file(), "[{\"notebook\": " + nb + ", \"note\": [97, 46, 109, 100]}]");
    auto from_bytes = load(file()).value();
    EXPECT_EQ(from_bytes.pins.front().note, PathKey::bytes("a.md"));
    EXPECT_FALSE(contains(from_bytes, notebook(), note("a.md")));
    EXPECT_NE(PathKey::text("a.md"), PathKey::bytes("a.md"));
}

TEST_F(Pins, RelocationFollowsMovesInOrder)
{
    PinnedNotes list;
    for (const char* path : { "a.md", "keep.md" })
        ASSERT_TRUE(set(list, file(), notebook(), note(path), PinState::Pinned));
    // The list goes from [a, keep] to [keep, b] to [keep, c]: each carried pin moves to the end.
    // The third move starts from a note that is not pinned and must change nothing.
    std::vector<std::pair<NotebookPath, NotebookPath>> chain = { { note("a.md"), note("b.md") },
        { note("b.md"), note("c.md") }, { note("unpinned.md"), note("x.md") } };
    ASSERT_TRUE(relocate(list, file(), notebook(), notebook(), chain));
    EXPECT_EQ(list.pins, (std::vector<Pin> { pin("keep.md"), pin("c.md") }));
    EXPECT_EQ(pins_on_disk(), list.pins);

    auto other = root / "Other notebook";
    // Both halves of the pin change here, the notebook and the note path.
    std::vector<std::pair<NotebookPath, NotebookPath>> across = { { note("keep.md"), note("Moved/keep.md") } };
    ASSERT_TRUE(relocate(list, file(), notebook(), other, across));
    EXPECT_EQ(list.pins, (std::vector<Pin> { pin("c.md"), Pin { PathKey::from(other), PathKey::from(note("Moved/keep.md")) } }));
    EXPECT_TRUE(contains(list, other, note("Moved/keep.md")));
}

TEST_F(Pins, MovesThatCarryNoPinLeaveTheFileAlone)
{
    // Written by another window, in a form of its own: a move of unpinned
    // notes reads it and does not write it again.
    const std::string written = "[{\"notebook\": " + tavrik_common::json_string(notebook().string())
        + ", \"note\": \"a.md\"}]";
    // This one-line form differs from the indented output of a save, so comparing the text shows
    // whether the file was written again even if the pins are equal.
    write(file(), written);
    PinnedNotes list;
    std::vector<std::pair<NotebookPath, NotebookPath>> unpinned = { { note("Plans/x.md"), note("Plans/y.md") } };
    ASSERT_TRUE(relocate(list, file(), notebook(), notebook(), unpinned));
    EXPECT_EQ(read(file()), written);
    // The list started empty: it takes over the pins read from disk although nothing was written.
    EXPECT_EQ(list.pins, (std::vector<Pin> { pin("a.md") }));

    std::vector<std::pair<NotebookPath, NotebookPath>> pinned = { { note("a.md"), note("b.md") } };
    ASSERT_TRUE(relocate(list, file(), notebook(), notebook(), pinned));
    EXPECT_EQ(pins_on_disk(), (std::vector<Pin> { pin("b.md") }));
    EXPECT_EQ(list.pins, (std::vector<Pin> { pin("b.md") }));
}

TEST_F(Pins, NoMovesTouchNothingAndNoFileMeansMemoryOnly)
{
    PinnedNotes list;
    ASSERT_TRUE(relocate(list, file(), notebook(), notebook(), {}));
    // The absent folder shows that the call returned before creating the folder or its lock file.
    EXPECT_FALSE(std::filesystem::exists(root / "config"));

    ASSERT_TRUE(set(list, std::nullopt, notebook(), note("a.md"), PinState::Pinned));
    std::vector<std::pair<NotebookPath, NotebookPath>> moves = { { note("a.md"), note("b.md") } };
    ASSERT_TRUE(relocate(list, std::nullopt, notebook(), notebook(), moves));
    EXPECT_EQ(list.pins, (std::vector<Pin> { pin("b.md") }));
    EXPECT_FALSE(std::filesystem::exists(root / "config"));
}

TEST_F(Pins, BadFilesAreErrorsAndChangeNothing)
{
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and point at the start of the refused value: in the fourth case the 5
    // is the 29th character. For [300] the position is that of the array, not of the number in it.
    // A missing field points at the object's brace, a duplicate one at its second name. An empty
    // message means that only the error kind is checked.
    const Case cases[] = {
        { "", "unexpected end of file at line 1 column 1" },
        { "{}", "invalid type: map, expected a sequence at line 1 column 1" },
        { "[{\"notebook\": \"/n\"}]", "missing field `note` at line 1 column 2" },
        { "[{\"notebook\": \"/n\", \"note\": 5}]", "data did not match any variant of untagged enum PathKey at line 1 column 29" },
        { "[{\"notebook\": \"/n\", \"note\": [300]}]", "data did not match any variant of untagged enum PathKey at line 1 column 29" },
        { "[[\"/n\"]]", "invalid length 1, expected struct Pin with 2 elements at line 1 column 2" },
        { "[{\"notebook\": \"/n\", \"note\": \"a\", \"note\": \"b\"}]", "duplicate field `note` at line 1 column 34" },
        { "[] []", "" },
    };
    for (const auto& c : cases) {
        write(file(), c.text);
        auto loaded = load(file());
        ASSERT_FALSE(loaded) << c.text;
        EXPECT_EQ(loaded.error().kind, ErrorKind::InvalidData);
        if (!c.message.empty()) {
            EXPECT_EQ(loaded.error().message, c.message);
        }

        PinnedNotes list;
        // A pin held only in memory makes the list differ from both an empty one and the file, so
        // a failed set() that replaced it would be noticed.
        ASSERT_TRUE(set(list, std::nullopt, notebook(), note("mine.md"), PinState::Pinned));
        EXPECT_FALSE(set(list, file(), notebook(), note("a.md"), PinState::Pinned));
        EXPECT_EQ(list.pins, (std::vector<Pin> { pin("mine.md") }));
        // The malformed text must survive byte for byte, so that a failed change does not destroy
        // what the user could still repair.
        EXPECT_EQ(read(file()), c.text);
    }

    // A failed write keeps both the list and the file.
    write(file(), "[]");
    PinnedNotes list;
    {
        // The rename puts the new content in place, so failing it tests the last point at which
        // the old file must still be whole. The fault ends with this block and does not affect the
        // checks below.
        tavrik_platform::ScopedFault fault(tavrik_platform::FaultPoint::Rename, EIO);
        EXPECT_FALSE(set(list, file(), notebook(), note("a.md"), PinState::Pinned));
    }
    EXPECT_TRUE(list.pins.empty());
    EXPECT_EQ(read(file()), "[]");
    // A path without a folder part is refused before the disk is touched.
    EXPECT_EQ(set(list, std::filesystem::path("pinned-notes.json"), notebook(), note("a.md"), PinState::Pinned)
                  .error().message,
        "Brak folderu ustawień");
}

TEST_F(Pins, TwoProcessesPinningInTurnKeepBoth)
{
    PinnedNotes mine;
    ASSERT_TRUE(set(mine, file(), notebook(), note("first.md"), PinState::Pinned));
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child reports through its exit status, since a failed check in it would not reach the
    // parent's test run. Leaving by _exit skips the fixture's destructors, which belong to the
    // parent.
    if (child == 0) {
        PinnedNotes theirs = load(file()).value_or(PinnedNotes {});
        bool ok = static_cast<bool>(set(theirs, file(), notebook(), note("second.md"), PinState::Pinned));
        ::_exit(ok && theirs.pins.size() == 2 ? 0 : 1);
    }
    int status = 0;
    // Waiting here puts the child's write before the parent's next one, so the outcome does not
    // depend on timing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // This process's list is stale until its own next change.
    EXPECT_EQ(mine.pins, (std::vector<Pin> { pin("first.md") }));
    // The stale list lacks second.md; writing it out as it stands would lose the child's pin. All
    // three survive because the change is applied to the file's content.
    ASSERT_TRUE(set(mine, file(), notebook(), note("third.md"), PinState::Pinned));
    std::vector<Pin> all = { pin("first.md"), pin("second.md"), pin("third.md") };
    EXPECT_EQ(mine.pins, all);
    EXPECT_EQ(pins_on_disk(), all);
}

TEST_F(Pins, VisibleListsPinnedNotesOfTheTreeInTreeOrder)
{
    tavrik_notebook::Snapshot snapshot;
    snapshot.root = notebook();
    // Each entry is a folder flag and a path, in the order the result must follow.
    snapshot.entries = { { true, note("Plans") }, { false, note("Plans/week.md") }, { false, note("a.md") },
        { false, note("b.md") } };
    PinnedNotes list;
    // Pinned in an order unlike the tree's. "gone.md" has no entry and "Plans" is a folder, so
    // neither may show.
    for (const char* path : { "b.md", "gone.md", "Plans", "Plans/week.md" })
        ASSERT_TRUE(set(list, std::nullopt, notebook(), note(path), PinState::Pinned));
    // a.md is in the tree but pinned for another notebook only, so it must not show either.
    ASSERT_TRUE(set(list, std::nullopt, root / "Other", note("a.md"), PinState::Pinned));
    std::vector<NotebookPath> shown;
    for (const auto& path : visible(list, snapshot))
        shown.push_back(path);
    EXPECT_EQ(shown, (std::vector<NotebookPath> { note("Plans/week.md"), note("b.md") }));
    EXPECT_EQ(list.pins.size(), 5u); // the missing note stays pinned

    PinnedNotes elsewhere;
    ASSERT_TRUE(set(elsewhere, std::nullopt, root / "Other", note("a.md"), PinState::Pinned));
    // Kept in a variable because the iterators point back into it. With no match, begin() runs
    // through all four entries and ends up equal to end().
    auto none = visible(elsewhere, snapshot);
    EXPECT_EQ(none.begin(), none.end());
}
