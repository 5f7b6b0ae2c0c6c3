// Notes saved together (save_together) against the same saves one note at a
// time: the same notes, task files and history; a fault at each step of the
// batch leaves every note whole and nothing hidden behind; a note changed
// meanwhile is left to its writer; a stop between two notes; one flush.
#include "tavrik_storage/document.h"

#include "notebook_folder.h"

#include "tavrik_storage/recovery.h"
#include "tavrik_storage/tasks.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_platform/fault_injection.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace tavrik_storage;
using tavrik_platform::FaultPoint;
using tavrik_platform::ScopedFault;
namespace fs = std::filesystem;

namespace {

NotebookPath together_path(const std::string& text)
{
    return NotebookPath::make(std::string_view(text)).expect("a valid test path");
}

std::string together_line(const std::string& title, const std::string& id, bool done = false)
{
    return std::string(done ? "- [x] " : "- [ ] ") + title + R"( <!-- tavrik:task {"v":3,"id":")" + id + R"("} -->)"
        + "\n";
}

// A note's save of a case: its path, the text on disk and the text saved.
struct NoteSave {
    std::string path;
    std::string before;
    std::string after;
};

class SavingTogether : public tavrik_storage::testing::NotebookFolder {
protected:
    // The notebook at `folder`, holding each note's text before.
    static void lay_out(const fs::path& folder, const std::vector<NoteSave>& notes)
    {
        for (const auto& note : notes) {
            fs::create_directories((folder / note.path).parent_path());
            std::ofstream(folder / note.path, std::ios::binary | std::ios::trunc) << note.before;
        }
    }

    std::vector<StagedSave> staged(const Notebook& at, const std::vector<NoteSave>& notes) const
    {
        std::vector<StagedSave> saves;
        for (const auto& note : notes)
            saves.push_back({ OpenDocument::read(at, together_path(note.path)).expect("reads"), note.after });
        return saves;
    }

    // Every file below `folder` by its relative path: a version by its
    // document's folder and its content (its name holds the time), any
    // other file with its bytes.
    static std::multiset<std::pair<std::string, std::string>> files_of(const fs::path& folder)
    {
        std::multiset<std::pair<std::string, std::string>> files;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file())
                continue;
            std::string relative = fs::relative(it->path(), folder).generic_string();
            if (it->path().filename().string().starts_with("version-"))
                relative = fs::relative(it->path().parent_path(), folder).generic_string() + "/version";
            files.emplace(relative, read(it->path()));
        }
        return files;
    }

    // No hidden temporary anywhere: neither a note's nor a version's.
    void expect_nothing_hidden(const fs::path& folder = {}) const
    {
        for (auto it = fs::recursive_directory_iterator(folder.empty() ? root : folder); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            EXPECT_FALSE(name.starts_with(".tavrik-save-") || name.starts_with(".tmp")) << it->path();
        }
    }

    std::size_t history_versions() const { return versions("history").size(); }
};

// A notebook drawn from `seed`: notes in the root and in folders, with task
// lines (some with files already, some new, the saved text marking some
// done or adding one), a draft or a history already for some, one saved
// with its own text; saved in a drawn order.
std::vector<NoteSave> drawn_saves(unsigned seed, std::vector<std::pair<std::string, std::string>>& extra)
{
    std::mt19937 random(seed);
    std::vector<NoteSave> notes;
    const int count = 2 + int(random() % 6);
    for (int n = 0; n < count; ++n) {
        NoteSave note;
        note.path = (n % 3 == 0 ? "" : "Folder " + std::to_string(n % 2) + "/") + "Note " + std::to_string(n) + ".md";
        note.before = "# Note " + std::to_string(n) + "\n\nWords.\n";
        note.after = note.before;
        const int lines = int(random() % 5);
        for (int i = 0; i < lines; ++i) {
            const std::string id = "tsk_s" + std::to_string(seed) + "n" + std::to_string(n) + "i" + std::to_string(i);
            const std::string title = "Task " + std::to_string(n) + "." + std::to_string(i);
            note.before += together_line(title, id);
            note.after += together_line(title, id, random() % 2 == 0);
            if (random() % 2 == 0)
                extra.push_back({ ".tavrik/tasks/" + id + ".md",
                    tavrik_markdown::task_file::serialize_task_file(
                        tavrik_markdown::task_file::TaskFile::make(id, title, false))
                        .value() });
        }
        if (random() % 3 == 0)
            note.after += together_line("Added " + std::to_string(n), "tsk_s" + std::to_string(seed) + "add" + std::to_string(n));
        if (random() % 5 == 0)
            note.after = note.before;
        notes.push_back(std::move(note));
    }
    std::shuffle(notes.begin(), notes.end(), random);
    return notes;
}

} // namespace

// Saved together or one at a time, the folders end alike: the notes, their
// task files, drafts and origins, and each note's versions.
TEST_F(SavingTogether, WritesWhatSavesOneAtATimeWrite)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<std::pair<std::string, std::string>> extra;
        const auto notes = drawn_saves(seed, extra);
        const fs::path alone = scratch / ("alone-" + std::to_string(seed));
        const fs::path batched = scratch / ("together-" + std::to_string(seed));
        for (const fs::path& folder : { alone, batched }) {
            fs::create_directories(folder);
            lay_out(folder, notes);
            for (const auto& [path, bytes] : extra) {
                fs::create_directories((folder / path).parent_path());
                std::ofstream(folder / path, std::ios::binary) << bytes;
            }
            auto at = Notebook::open(folder).expect("opens");
            // A draft for the first note, a history already for the second.
            ASSERT_TRUE(recovery::checkpoint(at, together_path(notes[0].path), "unsaved"));
            ASSERT_TRUE(recovery::archive(at, together_path(notes[1].path), "older"));
        }

        auto one_by_one = Notebook::open(alone).expect("opens");
        for (const auto& note : notes) {
            auto document = OpenDocument::read(one_by_one, together_path(note.path)).expect("reads");
            auto saved = document.save(one_by_one, note.after);
            ASSERT_TRUE(saved) << saved.error();
        }
        auto together = Notebook::open(batched).expect("opens");
        auto saves = staged(together, notes);
        const SavedTogether outcome = save_together(together, saves);
        ASSERT_FALSE(outcome.failure) << *outcome.failure;
        EXPECT_EQ(outcome.done, notes.size());
        EXPECT_FALSE(outcome.changed || outcome.stopped || outcome.warning);
        for (std::size_t i = 0; i < notes.size(); ++i)
            EXPECT_EQ(saves[i].document.text(), notes[i].after) << notes[i].path;

        EXPECT_EQ(files_of(batched), files_of(alone));
        expect_nothing_hidden(batched);
    }
}

// A fault at any step of the batch: every note holds its old or its new
// text, whole; the notes before the failing one are saved with their
// versions, the rest as they were; nothing hidden is left.
TEST_F(SavingTogether, AFaultAtAnyStepLeavesEveryNoteWholeAndNothingHidden)
{
    const std::vector<NoteSave> notes = {
        { "A.md", "old a\n", "new a\n" },
        { "Folder/B.md", "old b\n", "new b\n" },
        { "C.md", "old c\n", "new c\n" },
    };
    // Each note has its history folder: the steps are a temporary file and a
    // version file per note, the one flush, then per note its version and
    // its text put in place.
    struct Case {
        const char* what;
        FaultPoint point;
        int skip;
        std::size_t done;
        // The failing note's version was put in place before its text failed.
        bool version_of_failing = false;
    };
    const Case cases[] = {
        { "the first note's temporary file", FaultPoint::Create, 0, 0 },
        { "the first note's version", FaultPoint::Create, 1, 0 },
        { "the second note's temporary file", FaultPoint::Create, 2, 1 },
        { "the third note's version", FaultPoint::Create, 5, 2 },
        { "writing the second note", FaultPoint::Write, 2, 1 },
        { "writing the second note's version", FaultPoint::Write, 3, 1 },
        { "the one flush", FaultPoint::Sync, 0, 0 },
        { "the first version put in place", FaultPoint::Rename, 0, 0 },
        { "the first note put in place", FaultPoint::Rename, 1, 0, true },
        { "the third note put in place", FaultPoint::Rename, 5, 2, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / ".tavrik");
        lay_out(root, notes);
        for (const auto& note : notes)
            ASSERT_TRUE(recovery::directory(*notebook, history::Kind::History, together_path(note.path).text()));
        auto saves = staged(*notebook, notes);
        const SavedTogether outcome = [&] {
            ScopedFault fault(c.point, EIO, c.skip);
            return save_together(*notebook, saves);
        }();
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), SaveError::Kind::Io);
        EXPECT_EQ(outcome.failure->message(), "Could not save " + together_path(notes[c.done].path).as_path().string()
            + ": Input/output error");
        EXPECT_EQ(outcome.done, c.done);
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(read_at(notes[i].path), i < c.done ? notes[i].after : notes[i].before) << notes[i].path;
            EXPECT_EQ(saves[i].document.text(), i < c.done ? notes[i].after : notes[i].before) << notes[i].path;
        }
        EXPECT_EQ(history_versions(), c.done + (c.version_of_failing ? 1 : 0));
        expect_nothing_hidden();
    }
}

// Another writer between two turns: a note it changed is not written over,
// neither when it changed before its turn to be staged nor after the flush;
// the notes before it are saved, the rest left for the caller.
TEST_F(SavingTogether, ANoteChangedMeanwhileIsLeftToItsWriter)
{
    const std::vector<NoteSave> notes = {
        { "A.md", "old a\n", "new a\n" },
        { "B.md", "old b\n", "new b\n" },
        { "C.md", "old c\n", "new c\n" },
    };
    // The turns: before the second and the third note are staged, then
    // before the second and third are put in place.
    for (int turn : { 1, 3 }) {
        SCOPED_TRACE(turn);
        fs::remove_all(root / ".tavrik");
        lay_out(root, notes);
        auto saves = staged(*notebook, notes);
        int turns = 0;
        const SavedTogether outcome = save_together(*notebook, saves, [&] {
            if (++turns == turn)
                write_at("B.md", "theirs\n");
            return true;
        });
        EXPECT_FALSE(outcome.failure);
        EXPECT_TRUE(outcome.changed);
        EXPECT_EQ(outcome.done, 1u);
        EXPECT_EQ(read_at("A.md"), "new a\n");
        EXPECT_EQ(read_at("B.md"), "theirs\n");
        EXPECT_EQ(read_at("C.md"), "old c\n");
        // The changed one still holds what was read, for the caller's merge.
        EXPECT_EQ(saves[1].document.text(), "old b\n");
        EXPECT_EQ(saves[1].text, "new b\n");
        EXPECT_EQ(versions("history"), (std::multiset<std::string> { "old a\n" }));
        expect_nothing_hidden();
    }
}

// Asked to stop between two notes: the notes staged before are still put in
// place, whole; no further note is begun.
TEST_F(SavingTogether, AStopBetweenTwoNotesSavesThoseBefore)
{
    const std::vector<NoteSave> notes = {
        { "A.md", "old a\n", "new a\n" + together_line("Ann", "tsk_ann") },
        { "B.md", "old b\n", "new b\n" + together_line("Bob", "tsk_bob") },
        { "C.md", "old c\n", "new c\n" },
    };
    lay_out(root, notes);
    auto saves = staged(*notebook, notes);
    int asked = 0;
    const SavedTogether outcome = save_together(*notebook, saves, [&] { return ++asked < 2; });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.failure || outcome.changed);
    EXPECT_EQ(outcome.done, 2u);
    EXPECT_EQ(read_at("A.md"), notes[0].after);
    EXPECT_EQ(read_at("B.md"), notes[1].after);
    EXPECT_EQ(read_at("C.md"), "old c\n");
    EXPECT_TRUE(exists_at(".tavrik/tasks/tsk_ann.md"));
    EXPECT_TRUE(exists_at(".tavrik/tasks/tsk_bob.md"));
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { "old a\n", "old b\n" }));
    expect_nothing_hidden();
}

// Many notes, with history folders and without: one flush for all of them
// and their versions, where one at a time each takes two or three.
TEST_F(SavingTogether, ManyNotesTakeOneFlush)
{
    std::vector<NoteSave> notes;
    for (int n = 0; n < 20; ++n)
        notes.push_back({ "Folder " + std::to_string(n % 3) + "/Note " + std::to_string(n) + ".md",
            "old " + std::to_string(n) + "\n", "new " + std::to_string(n) + "\n" });
    lay_out(root, notes);
    for (int n = 0; n < 20; n += 2)
        ASSERT_TRUE(recovery::archive(*notebook, together_path(notes[std::size_t(n)].path), "older"));
    auto saves = staged(*notebook, notes);
    int flushes = 0;
    SavedTogether outcome;
    {
        ScopedFault count(FaultPoint::Sync, [&] { return ++flushes, 0; });
        outcome = save_together(*notebook, saves);
    }
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.done, notes.size());
    EXPECT_EQ(flushes, 1);
    for (const auto& note : notes)
        EXPECT_EQ(read_at(note.path), note.after) << note.path;
    EXPECT_EQ(history_versions(), 30u);
    expect_nothing_hidden();
}

// Refusals of a save alone come through for the note they meet: a text
// that cannot be saved, a read-only note; the notes before are saved.
TEST_F(SavingTogether, ARefusalEndsTheBatchAtItsNote)
{
    struct Case {
        const char* what;
        std::string text;
        bool read_only;
        SaveError::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        { "NUL", std::string("new\0b\n", 6), false, SaveError::Kind::InvalidText,
            "Cannot save this Markdown document: NUL characters are not supported in Markdown text" },
        { "not UTF-8", "new \xff\n", false, SaveError::Kind::InvalidText,
            "Cannot save this Markdown document: Text must be valid UTF-8" },
        { "read-only", "new b\n", true, SaveError::Kind::Io, "Could not save B.md: Document is read-only" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / ".tavrik");
        const std::vector<NoteSave> notes = { { "A.md", "old a\n", "new a\n" }, { "B.md", "old b\n", c.text },
            { "C.md", "old c\n", "new c\n" } };
        std::error_code absent;
        fs::permissions(root / "B.md", fs::perms::owner_all, fs::perm_options::add, absent);
        lay_out(root, notes);
        if (c.read_only)
            fs::permissions(root / "B.md", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        auto saves = staged(*notebook, notes);
        const SavedTogether outcome = save_together(*notebook, saves);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->kind(), c.kind);
        EXPECT_EQ(outcome.failure->message(), c.message);
        EXPECT_EQ(outcome.done, 1u);
        EXPECT_EQ(read_at("A.md"), "new a\n");
        EXPECT_EQ(read_at("B.md"), "old b\n");
        EXPECT_EQ(read_at("C.md"), "old c\n");
        expect_nothing_hidden();
    }
}

// The notes' commits share one listing of the tasks folder: a task file
// another writer made between two notes is found there, and the later
// note's line brought into it, instead of a clash with a file made anew; a
// file an earlier note's commit made is not made twice.
TEST_F(SavingTogether, TheCommitsOfTheNotesSeeFilesMadeMeanwhile)
{
    const std::vector<NoteSave> notes = {
        { "A.md", "old a\n", "new a\n" + together_line("Shared", "tsk_shared") },
        { "B.md", "old b\n", "new b\n" + together_line("Shared", "tsk_shared", true) + together_line("Theirs", "tsk_theirs") },
    };
    lay_out(root, notes);
    auto saves = staged(*notebook, notes);
    int turns = 0;
    const std::string theirs = tavrik_markdown::task_file::serialize_task_file(
        tavrik_markdown::task_file::TaskFile::make("tsk_theirs", "Their title", false))
                                   .value();
    const SavedTogether outcome = save_together(*notebook, saves, [&] {
        // The second turn comes before the second note is put in place.
        if (++turns == 2)
            write_at(".tavrik/tasks/tsk_theirs.md", theirs);
        return true;
    });
    ASSERT_FALSE(outcome.failure) << *outcome.failure;
    EXPECT_EQ(outcome.done, 2u);
    EXPECT_EQ(read_at("B.md"), notes[1].after);
    auto shared = tasks::load(root, "tsk_shared");
    ASSERT_TRUE(shared);
    EXPECT_TRUE(shared->task.completed);
    auto found = tasks::load(root, "tsk_theirs");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->task.title, "Theirs");
    EXPECT_EQ(versions("task-history"), (std::multiset<std::string> { theirs,
        tavrik_markdown::task_file::serialize_task_file(
            tavrik_markdown::task_file::TaskFile::make("tsk_shared", "Shared", false))
            .value() }));
    expect_nothing_hidden();
}
