/*
 * Exercises NotebookSession against real folders on disk: opening, typing, saving, navigating,
 * refreshing, switching, history and trash. A test writes files through the fixture, opens a
 * session with session_at or single_session, often changes the disk behind the session's back, and
 * then compares both the session's state and the files with what is expected. Much turns on three
 * texts: what the editor holds, what the session last read or saved, and what is on disk now.
 * Order therefore matters: an outside change has to be written after the session has read the
 * file, or it is simply the text the session starts from. Several table-driven tests put the files
 * back between cases, because the cases share one folder.
 */
#include "tavrik_core/session.h"

#include "notebook_folder.h"

#include "tavrik_core/canvas/board.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_storage/recovery.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tavrik_core;
using tavrik_common::ErrorKind;
using tavrik_storage::SaveError;
namespace fs = std::filesystem;

namespace {

// Literals are written with forward slashes, while the text of a nested path comes out with
// backslashes, as the listings below show. Compare paths through this helper rather than with the
// raw literal.
NotebookPath path_at(const char* text)
{
    return NotebookPath::make(text).expect("a valid test path");
}

Selection session_note(const char* path)
{
    return Selection::Document { path_at(path) };
}

Selection session_folder(const char* path)
{
    return Selection::Folder { path_at(path) };
}

// The tree as "Folder/" and "Folder\Note.md" lines, for readable comparisons.
std::vector<std::string> session_listing(const Snapshot& snapshot)
{
    std::vector<std::string> lines;
    // Entries are kept in snapshot order, so a comparison with a listing checks the sorting as
    // well as the content.
    for (const auto& entry : snapshot.entries)
        lines.push_back(entry.path.text() + (entry.is_folder ? "/" : ""));
    return lines;
}

// One unchecked task line as it stands in a note: the title, then a hidden marker with the id.
// With "Call Ann" and "tsk_call" the marker carries version 3 and the id tsk_call, which is also
// the name of the task file the tests look for, tsk_call.md. The newline is included, so lines can
// be joined directly.
std::string session_task_line(std::string_view title, std::string_view id)
{
    return "- [ ] " + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")" + std::string(id) + R"("} -->)" + "\n";
}

// The fixture reaches the same folder by two routes: the session under test, and the inherited
// notebook, which lets a test plant or inspect drafts and trash without going through the session.
class Sessions : public tavrik_storage::testing::NotebookFolder {
protected:
    NotebookSession open_session() const { return NotebookSession::open(root).expect("the test notebook opens"); }
    // A session with `path` open in the editor.
    NotebookSession session_at(const char* path) const
    {
        NotebookSession session = open_session();
        auto opened = session.navigate(session_note(path));
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void, and this one returns the session.
        EXPECT_TRUE(opened) << opened.error();
        return session;
    }
    // Opens one file instead of the folder. The notebook root becomes the file's parent folder, so
    // for "Projects/Week.md" the document's path inside the session is just "Week.md".
    NotebookSession single_session(const char* path) const
    {
        return NotebookSession::open_file(root / path).expect("the test document opens");
    }
    static std::string editor_text(const NotebookSession& session)
    {
        // The placeholder makes a missing editor show up as a readable text mismatch instead of
        // dereferencing an empty value.
        return session.editor() ? session.editor()->text : "<no editor>";
    }
    bool has_draft(const char* path) const
    {
        // Reads the draft from disk through the recovery store, so it shows what was really
        // written and not what the session believes.
        return tavrik_storage::recovery::draft(*notebook, path_at(path)).expect("the draft reads").has_value();
    }
    // Plants a task file directly, without a note that refers to it. An empty title makes the kind
    // of file that a note save sweeps away.
    void put_task(std::string_view id, std::string_view title) const
    {
        auto task = tavrik_markdown::task_file::TaskFile::make(std::string(id), title, false);
        write_at(fs::path(".tavrik") / "tasks" / (std::string(id) + ".md"),
            *tavrik_markdown::task_file::serialize_task_file(task));
    }
};

// The fatal assertion guards the reads of error() below it. It leaves this helper only, so the
// calling test carries on after a failure here.
void expect_error(const VoidResult& result, ErrorKind kind, std::string_view message)
{
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(result.error().message, message);
}

void session_expect_notebook_error(const CoreResult<void>& result, ErrorKind kind, std::string_view message)
{
    ASSERT_FALSE(result);
    // The kind has to be checked first: notebook() is null when the error came from a save, and
    // the next line dereferences it.
    ASSERT_EQ(result.error().kind(), CoreError::Kind::Notebook) << result.error();
    EXPECT_EQ(result.error().notebook()->kind, kind);
    EXPECT_EQ(result.error().message(), message);
}

void session_expect_conflict(const CoreResult<void>& result, const char* path)
{
    ASSERT_FALSE(result);
    // Here too the kind comes first, since save() is null for a notebook error.
    ASSERT_EQ(result.error().kind(), CoreError::Kind::Save) << result.error();
    EXPECT_EQ(result.error().save()->kind(), SaveError::Kind::Conflict);
    EXPECT_EQ(result.error().message(), std::string(path) + " changed outside Tavrik. Reload it before saving.");
}

} // namespace

// ----- Construction.

TEST_F(Sessions, OpenAndCreateScanTheWholeNotebook)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Board.canvas", "{}");
    write_at("Projects/Week.md", "# Week\n");
    // A file with another extension, there to show that the scan leaves it out of the tree.
    write_at("notes.txt", "not a document");

    NotebookSession session = open_session();
    EXPECT_EQ(session.selection(), Selection::Root {});
    EXPECT_EQ(session.notebook().root(), root);
    EXPECT_EQ(session.snapshot().root, root);
    // Folders come before documents, and a folder's content follows it directly: Projects and its
    // Week.md stand ahead of Board.canvas, although B sorts before P.
    EXPECT_EQ(session_listing(session.snapshot()),
        (std::vector<std::string> { "Projects/", "Projects\\Week.md", "Board.canvas", "Plan.md" }));
    EXPECT_FALSE(session.single_document());
    EXPECT_FALSE(session.editor());
    EXPECT_TRUE(session.merge_on_save());
    EXPECT_TRUE(session.writable());

    // The scratch folder is the parent of the test notebook's root, so the new notebook lands
    // beside it and does not appear in its tree.
    auto created = NotebookSession::create(scratch, "Journal");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->notebook().root(), scratch / "Journal");
    EXPECT_TRUE(created->snapshot().entries.empty());
    EXPECT_EQ(created->selection(), Selection::Root {});
    EXPECT_TRUE(created->merge_on_save() && created->writable());

    // Creating over an existing folder is refused rather than opening it, even though that folder
    // is an empty notebook made a moment ago.
    auto taken = NotebookSession::create(scratch, "Journal");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, ErrorKind::AlreadyExists);
    auto hidden = NotebookSession::create(scratch, ".Journal");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().message, "Use a non-hidden name without path separators");
    auto not_a_folder = NotebookSession::open(root / "Plan.md");
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().message, "Notebook must be a directory");
}

// A single-document session is limited to one file but still has a notebook beneath it, rooted at
// the file's folder.
TEST_F(Sessions, OpenFileMakesASingleDocumentSession)
{
    write_at("Projects/Week.md", "# Week\n");
    write_at("Projects/Other.md", "# Other\n");

    NotebookSession session = single_session("Projects/Week.md");
    EXPECT_EQ(session.notebook().root(), root / "Projects");
    EXPECT_EQ(session.selection(), session_note("Week.md"));
    EXPECT_EQ(session.single_document(), path_at("Week.md"));
    // Other.md lies in the same folder and must not be listed.
    EXPECT_EQ(session_listing(session.snapshot()), std::vector<std::string> { "Week.md" });
    EXPECT_EQ(session.snapshot().root, root / "Projects");
    ASSERT_TRUE(session.editor());
    EXPECT_EQ(session.editor()->document.path(), path_at("Week.md"));
    EXPECT_EQ(session.editor()->text, "# Week\n");
    EXPECT_FALSE(session.editor()->dirty());
    EXPECT_TRUE(session.merge_on_save() && session.writable());

    // Byte 0xE9 at index 3 announces a three-byte UTF-8 sequence, and the exclamation mark is no
    // continuation byte. That gives the error its exact wording: one invalid byte from index 3.
    write_at("Latin1.md", "caf\xe9!");
    write_at("notes.txt", "text");
    struct Case {
        const char* path;
        ErrorKind kind;
        const char* message;
    };
    // The last case is a folder. It gets the same answer as a wrong extension, while a missing
    // file keeps the system's NotFound.
    const Case cases[] = {
        { "notes.txt", ErrorKind::InvalidInput, "Select a regular document (.md or .canvas)" },
        { "Missing.md", ErrorKind::NotFound, "No such file or directory" },
        { "Latin1.md", ErrorKind::InvalidData, "Document must be UTF-8: invalid utf-8 sequence of 1 bytes from index 3" },
        { "Projects", ErrorKind::InvalidInput, "Select a regular document (.md or .canvas)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto failed = NotebookSession::open_file(root / c.path);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind);
        EXPECT_EQ(failed.error().message, c.message);
    }
}

// ----- The read-only session.

TEST_F(Sessions, AReadOnlySessionWritesNothing)
{
    // The file's text and the typed text differ, so each operation starts from a dirty editor and
    // has something it could wrongly write.
    const std::string saved = "# Plan\n";
    // The empty task line matters: finishing would remove it, so the text staying whole shows that
    // finishing does nothing in a read-only session.
    const std::string typed = "# Plan\n- [ ] \nTyped before the notebook became read-only\n";
    // The operations return void, which allows fatal assertions inside the lambdas. A failure
    // there ends the lambda, and the checks after the run still take place.
    struct Case {
        const char* operation;
        std::function<void(NotebookSession&)> run;
    };
    const Case cases[] = {
        { "save_editor",
            [](NotebookSession& s) {
                // Saving read-only is a quiet success without a warning, not an error. A caller
                // that needs to know whether it can write has to ask require_writable.
                auto result = s.save_editor();
                ASSERT_TRUE(result) << result.error();
                EXPECT_FALSE(result->warning);
            } },
        { "update_editor_text", [](NotebookSession& s) { s.update_editor_text("replaced"); } },
        { "finish_task_editing", [](NotebookSession& s) { s.finish_task_editing(); } },
        { "checkpoint_editor", [](NotebookSession& s) { ASSERT_TRUE(s.checkpoint_editor()); } },
        { "discard_editor", [](NotebookSession& s) { s.discard_editor(); } },
        { "navigate elsewhere", [](NotebookSession& s) { ASSERT_TRUE(s.navigate(Selection::Root {})); } },
        { "refresh", [](NotebookSession& s) { ASSERT_TRUE(s.refresh()); } },
        { "require_writable",
            [](NotebookSession& s) {
                expect_error(s.require_writable(), ErrorKind::PermissionDenied, "This notebook is read-only");
            } },
        { "purge_trash",
            [](NotebookSession& s) {
                // The id comes from the one entry put in the trash during set-up. The refused
                // purge has to leave that entry in place, which the count afterwards confirms.
                const std::string id = s.trash_entries().expect("the trash lists").at(0).id;
                expect_error(s.purge_trash(id), ErrorKind::PermissionDenied, "This notebook is read-only");
                EXPECT_EQ(s.trash_entries()->size(), 1u);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Drafts, history and trash from the previous case would spoil the comparison of metadata
        // names, so that folder is removed for each case.
        fs::remove_all(root / ".tavrik");
        write_at("Plan.md", saved);
        write_at("Old.md", "old");
        ASSERT_TRUE(notebook->trash(path_at("Old.md")));
        // Taken after the trash is filled but before the session opens, so a name added by
        // opening, typing or the operation itself would be noticed.
        const auto metadata_before = names_at(".tavrik");

        NotebookSession session = session_at("Plan.md");
        session.update_editor_text(typed);
        // The order is essential: the text is typed while the session is still writable, since a
        // read-only one ignores update_editor_text.
        session.set_writable(false);
        c.run(session);

        EXPECT_EQ(read_at("Plan.md"), saved);
        EXPECT_EQ(names_at(".tavrik"), metadata_before);
        EXPECT_TRUE(versions("history").empty());
        EXPECT_FALSE(session.writable());
        // Some operations, such as discarding or going to the root, can close the editor, so the
        // text is checked only where one is left.
        if (session.editor()) {
            EXPECT_EQ(session.editor()->text, typed);
        }
    }
}

// A CoreError carries either a notebook error or a save error. The accessor for the other kind
// gives null, and message() passes the inner text on without a prefix.
TEST_F(Sessions, CoreErrorShowsExactlyTheInnerMessage)
{
    const CoreError notebook_error(tavrik_common::make_error(ErrorKind::PermissionDenied, "This notebook is read-only"));
    EXPECT_EQ(notebook_error.kind(), CoreError::Kind::Notebook);
    EXPECT_EQ(notebook_error.message(), "This notebook is read-only");
    EXPECT_EQ(notebook_error.save(), nullptr);

    const CoreError save_error(SaveError::conflict(path_at("Notes/Plan.md")));
    EXPECT_EQ(save_error.kind(), CoreError::Kind::Save);
    EXPECT_EQ(save_error.message(), "Notes/Plan.md changed outside Tavrik. Reload it before saving.");
    EXPECT_EQ(save_error.notebook(), nullptr);
}

// ----- Editor text.

TEST_F(Sessions, EditorTextChangesOnlyForAnOpenNote)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Board.canvas", "{}");

    NotebookSession plan = session_at("Plan.md");
    // Two task lines, the first without a title. Finishing drops that line and keeps "Call Ann",
    // so the text goes from three lines to two.
    plan.update_editor_text("# Plan\n- [ ] \n- [ ] Call Ann\n");
    EXPECT_TRUE(plan.editor()->dirty());
    plan.finish_task_editing();
    EXPECT_EQ(editor_text(plan), "# Plan\n- [ ] Call Ann\n");
    // Parsed from the editor's current text, not from the file, which still holds just the
    // heading. Block 0 is the heading and block 1 the remaining task.
    auto parsed = plan.parsed_document();
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->original, "# Plan\n- [ ] Call Ann\n");
    ASSERT_EQ(parsed->blocks.size(), 2u);
    ASSERT_TRUE(parsed->blocks[1].task());
    EXPECT_EQ(parsed->blocks[1].task()->title, "Call Ann");

    NotebookSession board = session_at("Board.canvas");
    // A canvas ignores text updates, so the editor keeps "{}" and there is no parsed document
    // either. Boards are changed through update_canvas instead.
    board.update_editor_text("{\"nodes\":[]}");
    board.finish_task_editing();
    EXPECT_EQ(editor_text(board), "{}");
    EXPECT_FALSE(board.parsed_document());

    NotebookSession none = open_session();
    none.update_editor_text("lost");
    none.finish_task_editing();
    EXPECT_FALSE(none.editor());
    EXPECT_FALSE(none.parsed_document());
    // With nothing open, saving succeeds and does nothing, so callers need not check for an editor
    // first.
    auto saved = none.save_editor();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->warning);
}

// An edit of the editor text is taken where the text holds what it
// replaces, on whole UTF-8 characters, and only for an open note.
TEST_F(Sessions, AnEditOfTheEditorTextIsTakenOnlyWhereItFits)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Board.canvas", "{}");
    NotebookSession plan = session_at("Plan.md");
    // Fourteen bytes for ten characters: Z and a at 0 and 1, four two-byte letters starting at 2,
    // 4, 6 and 8, then a space, "ok" and the newline at 13.
    plan.update_editor_text("Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 ok\n");
    struct Case {
        const char* what;
        std::size_t at;
        std::string_view removed;
        std::string_view inserted;
        bool taken;
    };
    // Positions are bytes in the text as the earlier accepted edits left it. Inserting x at 4
    // makes 15 bytes, and replacing the letter at 2 by z brings it back to 14, which is why 14 is
    // the very end in the last case. After those two edits a letter fills bytes 4 and 5, so
    // position 5 falls inside it, and removing "x" with the first half of that letter would end
    // there.
    const Case cases[] = {
        { "typed after a two-byte letter", 4, "", "x", true },
        { "a letter replaced", 2, "\xc5\xbc", "z", true },
        { "removed bytes that are not there", 0, "Q", "", false },
        { "inside a letter", 5, "", "y", false },
        { "an end inside a letter", 3, "x\xc3", "", false },
        { "past the end", 40, "", "!", false },
        { "at the very end", 14, "", "!", true },
    };
    // A plain model of the text, changed only by the edits that should be taken. Comparing after
    // every case shows that a refused edit leaves no trace.
    std::string expected = editor_text(plan);
    for (const Case& c : cases) {
        EXPECT_EQ(plan.edit_editor_text(c.at, c.removed, c.inserted), c.taken) << c.what;
        if (c.taken)
            expected.replace(c.at, c.removed.size(), c.inserted);
        EXPECT_EQ(editor_text(plan), expected) << c.what;
    }
    EXPECT_EQ(expected, "Zazx\xc3\xb3\xc5\x82\xc4\x87 ok\n!");

    NotebookSession board = session_at("Board.canvas");
    // The brace really is at position 0, so the edit fits the text. It is refused because the open
    // document is not a note.
    EXPECT_FALSE(board.edit_editor_text(0, "{", "["));
    EXPECT_EQ(editor_text(board), "{}");
}

// A finished text made elsewhere is taken only for the very text it was made
// from, and only once; the marker tells its use from the session's own.
TEST_F(Sessions, AnOfferedFinishedTextIsTakenOnlyForItsOwnText)
{
    write_at("Plan.md", "# Plan\n");
    const std::string typed = "# Plan\n- [ ] \n- [ ] Call Ann\n";
    const std::string finished = "# Plan\n- [ ] Call Ann\n";
    // Deliberately not what finishing the typed text would give. If it appears in the editor, the
    // offer was used; if the finished text appears, the session did the work itself.
    const std::string marker = "offered\n";
    struct Case {
        const char* name;
        std::string offered_from;
        std::string typed_after;
        std::string expected;
    };
    // The first case sets the same text again after the offer, and the offer still counts: what
    // matters is the text and not whether an update came in between. In the other two cases the
    // text at finishing time differs from the one offered for.
    const std::vector<Case> cases = {
        { "the same text", typed, typed, marker },
        { "typed on since", typed, typed + "- [ ] \n", finished },
        { "an older text", "# Plan\n- [ ] \n", typed, finished },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotebookSession session = session_at("Plan.md");
        session.update_editor_text(c.offered_from);
        session.offer_finished_text(c.offered_from, marker);
        session.update_editor_text(c.typed_after);
        session.finish_task_editing();
        EXPECT_EQ(editor_text(session), c.expected);
        // Dropped by the finishing: the next one goes through the text.
        session.update_editor_text(typed);
        // The first finishing uses up this offer. The same text is then typed again without a new
        // one, and the result must be the session's own, not the marker.
        session.offer_finished_text(typed, marker);
        session.finish_task_editing();
        session.update_editor_text(typed);
        session.finish_task_editing();
        EXPECT_EQ(editor_text(session), finished);
    }

    // A navigation finishes with it too.
    NotebookSession session = session_at("Plan.md");
    write_at("Other.md", "# Other\n");
    session.update_editor_text(typed);
    session.offer_finished_text(typed, finished);
    // Leaving the note finishes its text and saves it before Other.md opens, so the file shows the
    // result.
    ASSERT_TRUE(session.navigate(Selection::Document { path_at("Other.md") }));
    EXPECT_EQ(read_at("Plan.md"), finished);
}

TEST_F(Sessions, CheckpointReloadAndDiscard)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");

    session.update_editor_text("# Plan\nunsaved\n");
    ASSERT_TRUE(session.checkpoint_editor());
    // The draft holds the unsaved text word for word. A checkpoint is separate from saving and
    // leaves the note's file alone.
    EXPECT_EQ(tavrik_storage::recovery::draft(*notebook, path_at("Plan.md")).value(), "# Plan\nunsaved\n");

    // Reloading drops the unsaved text for what is on disk; a clean editor's
    // checkpoint removes the draft.
    write_at("Plan.md", "# Plan\nfrom elsewhere\n");
    // Reloading does not merge: the unsaved line is gone afterwards, and the text just read
    // becomes what the next edit is compared with.
    ASSERT_TRUE(session.reload_editor());
    EXPECT_EQ(editor_text(session), "# Plan\nfrom elsewhere\n");
    EXPECT_FALSE(session.editor()->dirty());
    ASSERT_TRUE(session.checkpoint_editor());
    EXPECT_FALSE(has_draft("Plan.md"));

    // A failed reload keeps the editor as it was.
    session.update_editor_text("typed");
    fs::remove(root / "Plan.md");
    // The file is read before the editor is replaced, so a failure leaves "typed" in place.
    session_expect_notebook_error(session.reload_editor(), ErrorKind::NotFound, "No such file or directory");
    EXPECT_EQ(editor_text(session), "typed");

    write_at("Plan.md", "# Plan\n");
    ASSERT_TRUE(session.checkpoint_editor());
    ASSERT_TRUE(has_draft("Plan.md"));
    // Discarding gives up the text in both places, editor and draft, and selects the root. The
    // note on disk is not touched.
    session.discard_editor();
    EXPECT_FALSE(session.editor());
    EXPECT_EQ(session.selection(), Selection::Root {});
    EXPECT_FALSE(has_draft("Plan.md"));
    EXPECT_EQ(read_at("Plan.md"), "# Plan\n");
}

// ----- Saving.

TEST_F(Sessions, SaveEditorPutsTheMergedTextInTheEditor)
{
    write_at("Plan.md", "one\ntwo\nthree\nfour\nfive\n");
    NotebookSession session = session_at("Plan.md");
    session.update_editor_text("ONE\ntwo\nthree\nfour\nfive\n");
    write_at("Plan.md", "one\ntwo\nthree\nfour\nFIVE\n");

    auto saved = session.save_editor();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_at("Plan.md"), "ONE\ntwo\nthree\nfour\nFIVE\n");
    // The editor has to take over the merged text. Left with its own version, it would put "five"
    // back on the next save.
    EXPECT_EQ(editor_text(session), "ONE\ntwo\nthree\nfour\nFIVE\n");
    EXPECT_FALSE(session.editor()->dirty());

    // Without merging, the same situation is a conflict and the text stays.
    session.set_merge_on_save(false);
    session.update_editor_text("ONE\ntwo\nthree\nfour\nFIVE\nsix\n");
    write_at("Plan.md", "one\ntwo\nthree\nfour\nFIVE\n");
    auto refused = session.save_editor();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().save()->kind(), SaveError::Kind::Conflict);
    EXPECT_EQ(editor_text(session), "ONE\ntwo\nthree\nfour\nFIVE\nsix\n");
    EXPECT_EQ(read_at("Plan.md"), "one\ntwo\nthree\nfour\nFIVE\n");
}

// Covers a dirty note whose file vanished while it was open. The unsaved text may exist nowhere
// else, so the save recreates the file, and any missing folders, instead of failing.
TEST_F(Sessions, UnsavedTextOfANoteWhoseFileWentAwayIsWrittenAgainAtItsPath)
{
    struct Case {
        const char* what;
        const char* path;
        // Makes the file vanish as another program would, after the session has read it and
        // written a draft.
        std::function<void()> away;
        // What else must stay as the other program left it.
        const char* other;
        const char* other_text;
    };
    const Case cases[] = {
        { "deleted", "Plan.md", [&] { fs::remove(root / "Plan.md"); }, nullptr, nullptr },
        { "renamed", "Plan.md", [&] { fs::rename(root / "Plan.md", root / "Renamed.md"); }, "Renamed.md", "# Plan\n" },
        { "its folder deleted", "Projects/Deep/Week.md", [&] { fs::remove_all(root / "Projects"); }, nullptr, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole notebook is wiped between cases, so that Renamed.md or a leftover history from
        // one case cannot influence the next.
        fs::remove_all(root);
        fs::create_directories(root);
        write_at(c.path, "# Plan\n");
        NotebookSession session = session_at(c.path);
        session.update_editor_text("# Plan\ntyped\n");
        // Puts a draft in place, so the check after the save really shows that a successful save
        // removes it.
        ASSERT_TRUE(session.checkpoint_editor());
        c.away();

        auto saved = session.save_editor();
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(read_at(c.path), "# Plan\ntyped\n");
        EXPECT_FALSE(session.editor()->dirty());
        EXPECT_FALSE(has_draft(c.path));
        const auto lines = session_listing(session.snapshot());
        // Compared through path_at, because the listing holds backslashes where the literal
        // "Projects/Deep/Week.md" has slashes.
        EXPECT_NE(std::find(lines.begin(), lines.end(), path_at(c.path).text()), lines.end());
        if (c.other) {
            // The save goes to the old path and does not follow the rename. The renamed file keeps
            // the text it had, so both files exist afterwards.
            EXPECT_EQ(read_at(c.other), c.other_text);
        }

        // The next save goes the usual way.
        session.update_editor_text("# Plan\ntyped\nmore\n");
        ASSERT_TRUE(session.save_editor());
        EXPECT_EQ(read_at(c.path), "# Plan\ntyped\nmore\n");
    }

    // A clean editor has nothing to write: the file stays gone.
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");
    fs::remove(root / "Plan.md");
    // The save reports an error here. Recreating the file is reserved for text that would
    // otherwise be lost, and an unedited note must not undo someone's deletion.
    EXPECT_FALSE(session.save_editor());
    EXPECT_FALSE(exists_at("Plan.md"));
}

// After a crash a draft can outlive its session. The drafts here are written straight to the
// recovery store to imitate that, and the session only compares them with the note's text.
TEST_F(Sessions, ALeftoverDraftIsOfferedWhenItHoldsOtherText)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");
    EXPECT_EQ(session.leftover_draft().value(), std::nullopt);

    ASSERT_TRUE(tavrik_storage::recovery::checkpoint(*notebook, path_at("Plan.md"), "# Plan\nlost\n"));
    EXPECT_EQ(session.leftover_draft().value(), std::optional<std::string>("# Plan\nlost\n"));

    // A draft that holds the note's text offers nothing.
    ASSERT_TRUE(tavrik_storage::recovery::checkpoint(*notebook, path_at("Plan.md"), "# Plan\n"));
    EXPECT_EQ(session.leftover_draft().value(), std::nullopt);

    // Nor does a read-only session, which could not save it.
    ASSERT_TRUE(tavrik_storage::recovery::checkpoint(*notebook, path_at("Plan.md"), "# Plan\nlost\n"));
    // The draft still differs from the note, so it is the read-only state alone that turns the
    // offer off.
    session.set_writable(false);
    EXPECT_EQ(session.leftover_draft().value(), std::nullopt);
}

// A note save has two parts: the note's text is written first and its task files after that. If
// the second part fails, the error must not make the session think the note is still unsaved.
TEST_F(Sessions, AFailedTaskCommitLeavesTheMergedTextInTheEditor)
{
    write_at("Plan.md", "one\ntwo\nthree\nfour\nfive\n");
    NotebookSession session = session_at("Plan.md");
    // Appends a task line at the end while the outside change touches the first line, so the save
    // has both something to merge and a task to commit.
    const std::string mine = "one\ntwo\nthree\nfour\nfive\n" + session_task_line("Call Ann", "tsk_call");
    session.update_editor_text(mine);
    write_at("Plan.md", "ONE\ntwo\nthree\nfour\nfive\n");
    // A file where the tasks folder belongs: the note is written, its task is not.
    write_at(fs::path(".tavrik") / "tasks", "not a folder");

    auto saved = session.save_editor();
    ASSERT_FALSE(saved);
    ASSERT_EQ(saved.error().kind(), CoreError::Kind::Save);
    EXPECT_EQ(saved.error().save()->kind(), SaveError::Kind::TasksNotCommitted);
    const std::string merged = "ONE\ntwo\nthree\nfour\nfive\n" + session_task_line("Call Ann", "tsk_call");
    EXPECT_EQ(read_at("Plan.md"), merged);
    EXPECT_EQ(editor_text(session), merged);
    // Clean despite the error, because editor and file now hold the same merged text. That text is
    // also what the next save merges against.
    EXPECT_FALSE(session.editor()->dirty());

    // The user types on in the editor; once the folder is repaired, the next
    // save keeps the other side's change.
    fs::remove(root / ".tavrik" / "tasks");
    // Only "more" is new compared with the merged text. Had the session kept the older text as its
    // base, the other side's "ONE" would be at risk here.
    session.update_editor_text(editor_text(session) + "more\n");
    auto next = session.save_editor();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(read_at("Plan.md"), merged + "more\n");
    // The task that failed the first time is committed by the later save, although its line did
    // not change in between.
    EXPECT_TRUE(exists_at(fs::path(".tavrik") / "tasks" / "tsk_call.md"));
}

// Task files without a title are leftovers, and a note save clears them away. This clean-up is a
// side job, so its failure must not fail the save.
TEST_F(Sessions, ANoteSaveSweepsUnnamedTaskFilesAndIgnoresTheSweepsFailure)
{
    write_at("Plan.md", "# Plan\n");
    const fs::path unnamed = fs::path(".tavrik") / "tasks" / "tsk_unnamed.md";

    put_task("tsk_unnamed", "");
    NotebookSession session = session_at("Plan.md");
    session.update_editor_text("# Plan\nedited\n");
    ASSERT_TRUE(session.save_editor());
    EXPECT_FALSE(exists_at(unnamed));

    // A note that cannot be read stops the sweep; the save still succeeds.
    put_task("tsk_unnamed", "");
    // A lone 0xFF byte can never occur in UTF-8, so this note is unreadable as text.
    write_at("Broken.md", "\xff");
    session.update_editor_text("# Plan\nedited again\n");
    auto saved = session.save_editor();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_at("Plan.md"), "# Plan\nedited again\n");
    EXPECT_TRUE(exists_at(unnamed));

    // A single-document session does not sweep the folder's task files.
    fs::remove(root / "Broken.md");
    // Broken.md is gone by now, so it cannot be the reason the unnamed file survives. What is left
    // is the kind of session: one limited to a document does not judge task files other notes may
    // use.
    NotebookSession single = single_session("Plan.md");
    single.update_editor_text("# Plan\nfrom the single window\n");
    ASSERT_TRUE(single.save_editor());
    EXPECT_TRUE(exists_at(unnamed));
}

// ----- Navigation.

TEST_F(Sessions, NavigateSavesTheNoteAndOpensTheTarget)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Projects/Week.md", "# Week\n");
    NotebookSession session = session_at("Plan.md");
    // Holds an empty task line, a titled one and plain text, so the saved file shows that the note
    // was finished before it was written.
    session.update_editor_text("# Plan\n- [ ] \n- [ ] Call Ann\nedited\n");

    ASSERT_TRUE(session.navigate(session_note("Projects/Week.md")));
    EXPECT_EQ(read_at("Plan.md"), "# Plan\n- [ ] Call Ann\nedited\n");
    // History receives the text that was replaced, not the new one, so after one save it holds
    // just the original heading.
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { "# Plan\n" }));
    EXPECT_EQ(session.selection(), session_note("Projects/Week.md"));
    EXPECT_EQ(editor_text(session), "# Week\n");

    ASSERT_TRUE(session.navigate(session_folder("Projects")));
    EXPECT_EQ(session.selection(), session_folder("Projects"));
    EXPECT_FALSE(session.editor());
    ASSERT_TRUE(session.navigate(Selection::Root {}));
    EXPECT_EQ(session.selection(), Selection::Root {});
    EXPECT_FALSE(session.editor());
}

// Going to the place already selected returns before anything else happens. The empty task line
// stays too, which shows that the text was not even finished.
TEST_F(Sessions, NavigateToTheCurrentSelectionTouchesNothing)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");
    session.update_editor_text("# Plan\n- [ ] \n");
    // Had the call saved or read, the missing file would have shown.
    fs::remove(root / "Plan.md");

    ASSERT_TRUE(session.navigate(session_note("Plan.md")));
    EXPECT_FALSE(exists_at("Plan.md"));
    EXPECT_EQ(editor_text(session), "# Plan\n- [ ] \n");
    EXPECT_EQ(session.selection(), session_note("Plan.md"));
}

// Passing the optional SavedNote makes navigate write the note but skip its task files, and hand
// back the path and text so the caller can commit them later. Without it, both happen in the call.
TEST_F(Sessions, NavigateCanLeaveTheNotesTaskCommitToTheCaller)
{
    const fs::path added = fs::path(".tavrik") / "tasks" / "tsk_added.md";
    const fs::path unnamed = fs::path(".tavrik") / "tasks" / "tsk_unnamed.md";
    const std::string typed = "# Plan\n- [ ] \n" + session_task_line("Call Ann", "tsk_added");
    // What the note should hold after finishing: the empty task line is gone and the one with an
    // id stays.
    const std::string on_disk = "# Plan\n" + session_task_line("Call Ann", "tsk_added");
    write_at("Other.md", "# Other\n");
    struct Case {
        const char* what;
        bool by_caller;
        Selection target;
        bool moves;
    };
    const Case cases[] = {
        { "committed with the save", false, session_note("Other.md"), true },
        { "left to the caller", true, session_note("Other.md"), true },
        { "left to the caller, the target unreadable", true, session_note("Missing.md"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case needs the same start: the first one commits the added task file and sweeps
        // the unnamed one, so both are put back to how they were.
        write_at("Plan.md", "# Plan\n");
        fs::remove(root / added);
        put_task("tsk_unnamed", "");
        NotebookSession session = session_at("Plan.md");
        session.update_editor_text(typed);
        std::optional<SavedNote> saved;
        auto moved = c.by_caller ? session.navigate(c.target, saved) : session.navigate(c.target);
        // The last case fails to move because Missing.md cannot be read. Its note has been written
        // by then, so the caller still gets something to commit.
        EXPECT_EQ(static_cast<bool>(moved), c.moves);
        EXPECT_EQ(read_at("Plan.md"), on_disk);
        // The caller commits the tasks of the text on disk, also when the
        // note stays open after the target's read failed.
        EXPECT_EQ(exists_at(added), !c.by_caller);
        // The sweep belongs to the task commit. When the commit is left to the caller, the unnamed
        // file stays as well.
        EXPECT_EQ(exists_at(unnamed), c.by_caller);
        ASSERT_EQ(saved.has_value(), c.by_caller);
        if (saved) {
            EXPECT_EQ(saved->path, path_at("Plan.md"));
            EXPECT_EQ(saved->text, on_disk);
        }
    }

    // Nothing to commit: no note open, a canvas, the current selection, a
    // read-only note whose save failed without losing anything.
    write_at("Board.canvas", "{}");
    write_at("ro-note.md", "# Read only\n");
    // Readable but not writable, so it opens normally while a save of it fails. No text is typed
    // into it, and so nothing is lost by leaving.
    fs::permissions(root / "ro-note.md", fs::perms::owner_read);
    struct Nothing {
        const char* what;
        std::optional<Selection> from;
        Selection target;
    };
    const Nothing nothing[] = {
        { "no note open", std::nullopt, session_note("Other.md") },
        { "a canvas", session_note("Board.canvas"), session_note("Other.md") },
        { "the current selection", session_note("Other.md"), session_note("Other.md") },
        { "a read-only note", session_note("ro-note.md"), session_note("Other.md") },
    };
    for (const auto& c : nothing) {
        SCOPED_TRACE(c.what);
        NotebookSession session = open_session();
        if (c.from) {
            ASSERT_TRUE(session.navigate(*c.from));
        }
        // Filled with a stale value on purpose: navigate must clear it when there is nothing to
        // commit, or a caller reusing the variable would commit the wrong note.
        std::optional<SavedNote> saved = SavedNote { path_at("Plan.md"), "stale" };
        auto moved = session.navigate(c.target, saved);
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(session.selection(), c.target);
        EXPECT_FALSE(saved.has_value());
    }
    // The rights are given back so the file can be changed and removed normally afterwards.
    fs::permissions(root / "ro-note.md", fs::perms::owner_all);
}

// A navigation that writes nothing hands a note left with unsaved text to
// the caller to save elsewhere, untouched on disk; one that only the
// session's own save can deal with changes nothing and is left to navigate,
// which saves the note as before.
TEST_F(Sessions, NavigateCanLeaveTheNotesUnsavedTextToTheCaller)
{
    const std::string typed = "# Plan\n- [ ] \ntyped\n";
    const std::string finished = "# Plan\ntyped\n";
    write_at("Other.md", "# Other\n");
    fs::create_directories(root / "Projects");
    // The flags describe the set-up and the outcome: whether the unsaved text goes to the caller,
    // and whether the later plain navigate succeeds for the cases that were not handed over.
    struct Case {
        const char* what;
        Selection target;
        bool merge_on_save;
        bool file_gone;
        bool handed;
        bool moves;
    };
    // Merging matters because the caller writes later and the file may have changed by then.
    // Without it, or when the file is already gone, the session has to do the save itself. An
    // unreadable target is found out before anything is given away.
    const Case cases[] = {
        { "to a note", note("Other.md"), true, false, true, true },
        { "to a folder", folder("Projects"), true, false, true, true },
        { "to the root", Selection::Root {}, true, false, true, true },
        { "without merging on save", note("Other.md"), false, false, false, true },
        { "the file gone from its path", note("Other.md"), true, true, false, true },
        { "the target unreadable", note("Missing.md"), true, false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_at("Plan.md", "# Plan\n");
        NotebookSession session = session_at("Plan.md");
        session.set_merge_on_save(c.merge_on_save);
        session.update_editor_text(typed);
        if (c.file_gone)
            fs::remove(root / "Plan.md");
        // Both out-parameters start with stale values, so the checks below also prove that the
        // call resets them.
        std::optional<SavedNote> left = SavedNote { at("Plan.md"), "stale" };
        std::optional<UnsavedNote> unsaved = UnsavedNote { session.editor()->document, "stale" };
        // Three outcomes to tell apart: an error, true when the session has moved, and false when
        // it stayed and the caller should use navigate instead.
        auto moved = session.navigate_leaving_unsaved(c.target, left, unsaved);
        ASSERT_TRUE(moved) << moved.error();
        ASSERT_EQ(*moved, c.handed);
        ASSERT_EQ(unsaved.has_value(), c.handed);
        EXPECT_FALSE(left.has_value());
        if (c.handed) {
            // Untouched: the caller writes the text, its unnamed tasks gone,
            // against the document as it was read.
            EXPECT_EQ(session.selection(), c.target);
            EXPECT_EQ(session.editor().has_value(), c.target.document() != nullptr);
            EXPECT_EQ(read_at("Plan.md"), "# Plan\n");
            // The document still carries the text as it was read, not the typed one. That is the
            // base the caller needs to merge against whatever is on disk at the time.
            EXPECT_EQ(unsaved->document.path(), at("Plan.md"));
            EXPECT_EQ(unsaved->document.text(), "# Plan\n");
            EXPECT_EQ(unsaved->text, finished);
            // Plays the caller's part: the typed text is written after the session has gone on,
            // with task files left for a separate commit.
            auto written = unsaved->document.save_with_options(
                session.notebook(), unsaved->text, tavrik_storage::Merge::Allowed, tavrik_storage::TaskCommit::ByCaller);
            ASSERT_TRUE(written);
        } else {
            // Nothing changed but the unnamed tasks gone; navigate saves
            // the note, the file written again if it was gone.
            EXPECT_EQ(session.selection(), note("Plan.md"));
            // With an unreadable target the call ends before finishing, so the empty task line is
            // still there. In the other cases that stayed, it has already been removed.
            EXPECT_EQ(session.editor()->text, c.target.document() && *c.target.document() == at("Missing.md") ? typed : finished);
            EXPECT_EQ(exists_at("Plan.md"), !c.file_gone);
            std::optional<SavedNote> saved;
            // For Missing.md navigate fails as well, but only after saving the note. That is why a
            // saved note is expected below whatever the outcome.
            EXPECT_EQ(static_cast<bool>(session.navigate(c.target, saved)), c.moves);
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->text, finished);
        }
        // Whichever way was taken, through the caller or through navigate, the file ends up with
        // the same finished text.
        EXPECT_EQ(read_at("Plan.md"), finished);
    }

    // Nothing to hand over: a clean note, whose tasks are the caller's to
    // commit, no note open, the current selection. A dirty canvas is saved
    // by navigate.
    struct Clean {
        const char* what;
        std::optional<Selection> from;
        bool saved;
    };
    // Plan.md still holds the finished text from the last loop. Leaving it unedited gives no
    // unsaved text, yet its path and text come back because its tasks may still need a commit.
    const Clean clean[] = {
        { "a clean note", note("Plan.md"), true },
        { "no note open", std::nullopt, false },
        { "the current selection", note("Other.md"), false },
    };
    for (const auto& c : clean) {
        SCOPED_TRACE(c.what);
        NotebookSession session = open_session();
        if (c.from) {
            ASSERT_TRUE(session.navigate(*c.from));
        }
        std::optional<SavedNote> left;
        std::optional<UnsavedNote> unsaved;
        auto moved = session.navigate_leaving_unsaved(note("Other.md"), left, unsaved);
        ASSERT_TRUE(moved);
        EXPECT_TRUE(*moved);
        EXPECT_EQ(session.selection(), note("Other.md"));
        EXPECT_FALSE(unsaved.has_value());
        ASSERT_EQ(left.has_value(), c.saved);
        if (left) {
            EXPECT_EQ(left->path, at("Plan.md"));
            EXPECT_EQ(left->text, finished);
        }
    }
    // The same board, written apart from how the session writes it.
    write_at("Board.canvas", tavrik_core::canvas::Board {}.encode().value() + "\n\n");
    NotebookSession session = session_at("Board.canvas");
    // The board is equal to the one on disk, but its encoding lacks the two extra newlines. The
    // editor compares text, so it counts as dirty.
    auto update = session.update_canvas(tavrik_core::canvas::Board {});
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(session.editor()->dirty());
    std::optional<SavedNote> left;
    std::optional<UnsavedNote> unsaved;
    auto moved = session.navigate_leaving_unsaved(note("Other.md"), left, unsaved);
    ASSERT_TRUE(moved);
    // A dirty canvas cannot be handed over as note text, so the call declines and the board stays
    // open for navigate to save.
    EXPECT_FALSE(*moved);
    EXPECT_EQ(session.selection(), note("Board.canvas"));

    // A read-only session's unsaved text is handed to nobody to write: the
    // switch goes on, the file as it was.
    write_at("Plan.md", "# Plan\n");
    NotebookSession viewer = session_at("Plan.md");
    // Merging is switched on explicitly, so that the read-only state is the only thing that
    // separates this from the cases that were handed over.
    viewer.set_merge_on_save(true);
    viewer.update_editor_text(typed);
    viewer.set_writable(false);
    auto kept = viewer.navigate_leaving_unsaved(note("Other.md"), left, unsaved);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(*kept);
    EXPECT_FALSE(unsaved.has_value());
    EXPECT_FALSE(left.has_value());
    EXPECT_EQ(viewer.selection(), note("Other.md"));
    EXPECT_EQ(read_at("Plan.md"), "# Plan\n");
}

// Leaving a note must not depend on its task files being readable. The damaged file is neither
// repaired nor overwritten, so whatever can still be recovered from it survives.
TEST_F(Sessions, ANoteWhoseTaskFileIsDamagedCanBeLeftAndTheFileStaysAsItIs)
{
    const std::string tasks = "# Tasks\n" + session_task_line("Call Ann", "tsk_call");
    // A header cut short.
    const std::string damaged = R"(<!-- tavrik:task {"v":1,"id":"tsk_ca)";
    const fs::path task_file = fs::path(".tavrik") / "tasks" / "tsk_call.md";
    write_at("Tasks.md", tasks);
    write_at("Other.md", "# Other\n");
    write_at(task_file, damaged);
    struct Case {
        const char* what;
        std::string typed;
    };
    // The unchanged case leaves Tasks.md as it was, which is the starting text the edited case
    // needs. The order of the two therefore matters.
    const Case cases[] = { { "unchanged", tasks }, { "edited", tasks + "more\n" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NotebookSession session = session_at("Tasks.md");
        session.update_editor_text(c.typed);
        auto left = session.navigate(session_note("Other.md"));
        ASSERT_TRUE(left) << left.error();
        EXPECT_EQ(session.selection(), session_note("Other.md"));
        EXPECT_EQ(read_at("Tasks.md"), c.typed);
        EXPECT_EQ(read_at(task_file), damaged);
    }
}

TEST_F(Sessions, AReadOnlyNoteCanBeLeftUnlessItHoldsUnsavedText)
{
    write_at("ro-note.md", "# Read only\n");
    write_at("Other.md", "# Other\n");
    fs::permissions(root / "ro-note.md", fs::perms::owner_read);
    NotebookSession session = session_at("ro-note.md");
    // The file cannot be written, but the editor is clean, so the failed save costs nothing and
    // the navigation goes on.
    ASSERT_TRUE(session.navigate(session_note("Other.md")));

    ASSERT_TRUE(session.navigate(session_note("ro-note.md")));
    session.update_editor_text("# Read only\nedited\n");
    auto refused = session.navigate(session_note("Other.md"));
    // With unsaved text the same failure would lose the edit, so the session stays on the note and
    // keeps the text.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Could not save ro-note.md: Document is read-only");
    EXPECT_EQ(session.selection(), session_note("ro-note.md"));
    EXPECT_EQ(editor_text(session), "# Read only\nedited\n");
    EXPECT_EQ(read_at("ro-note.md"), "# Read only\n");
    fs::permissions(root / "ro-note.md", fs::perms::owner_all);
}

TEST_F(Sessions, AFailedNavigationKeepsTheEditorAndTheSelection)
{
    write_at("Plan.md", "# Plan\n");
    write_at("notes.txt", "text");
    write_at("Projects/Week.md", "# Week\n");
    // The link points to a valid note inside the notebook. It is refused for being a link and not
    // for where it leads.
    fs::create_symlink(root / "Plan.md", root / "Link.md");
    struct Case {
        Selection target;
        ErrorKind kind;
        const char* message;
    };
    // Selecting a folder as a document and a document as a folder fail with different kinds,
    // InvalidInput and NotADirectory. The messages are checked word for word because they reach
    // the user.
    const Case cases[] = {
        { session_note("Missing.md"), ErrorKind::NotFound, "No such file or directory" },
        { session_note("notes.txt"), ErrorKind::InvalidInput, "Select a regular document (.md or .canvas)" },
        { session_note("Link.md"), ErrorKind::InvalidInput, "Symlinks cannot be used for notebook operations" },
        { session_note("Projects"), ErrorKind::InvalidInput, "Select a regular document (.md or .canvas)" },
        { session_folder("Missing"), ErrorKind::NotFound, "No such file or directory" },
        { session_folder("Plan.md"), ErrorKind::NotADirectory, "Select a folder" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.target));
        NotebookSession session = session_at("Plan.md");
        session.update_editor_text("# Plan\nedited\n");
        session_expect_notebook_error(session.navigate(c.target), c.kind, c.message);
        EXPECT_EQ(session.selection(), session_note("Plan.md"));
        EXPECT_EQ(editor_text(session), "# Plan\nedited\n");
        // The save before the read went through.
        EXPECT_EQ(read_at("Plan.md"), "# Plan\nedited\n");
        // Puts the original text back, so the next case again starts with an edit that differs
        // from the file.
        write_at("Plan.md", "# Plan\n");
    }

    // A failed save stops the navigation; the text keeps its lost empty tasks.
    NotebookSession session = session_at("Plan.md");
    session.set_merge_on_save(false);
    session.update_editor_text("# Plan\n- [ ] \nmine\n");
    write_at("Plan.md", "# Plan\ntheirs\n");
    // Finishing comes before saving, so the empty task line has left the editor although nothing
    // was written and the selection has not changed.
    session_expect_conflict(session.navigate(session_note("Projects/Week.md")), "Plan.md");
    EXPECT_EQ(session.selection(), session_note("Plan.md"));
    EXPECT_EQ(editor_text(session), "# Plan\nmine\n");
    EXPECT_EQ(read_at("Plan.md"), "# Plan\ntheirs\n");
}

// The limit to one document is checked before anything else. A refused target therefore does not
// cause a save, unlike a target that merely cannot be read.
TEST_F(Sessions, ASingleDocumentSessionStaysOnItsDocument)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Other.md", "# Other\n");
    write_at("Projects/Week.md", "# Week\n");

    // The last entry does not exist, yet it gets the same PermissionDenied as the others, so the
    // session does not look for it first.
    const Selection refused[] = { session_note("Other.md"), session_note("Projects/Week.md"), session_folder("Projects"), session_folder("Missing") };
    for (const auto& target : refused) {
        SCOPED_TRACE(testing::PrintToString(target));
        NotebookSession session = single_session("Plan.md");
        session.update_editor_text("# Plan\nedited\n");
        auto result = session.navigate(target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().notebook()->kind, ErrorKind::PermissionDenied);
        EXPECT_EQ(result.error().message(), "Open the notebook to access other files");
        EXPECT_EQ(session.selection(), session_note("Plan.md"));
        EXPECT_EQ(editor_text(session), "# Plan\nedited\n");
        EXPECT_EQ(read_at("Plan.md"), "# Plan\n");
    }

    NotebookSession session = single_session("Plan.md");
    ASSERT_TRUE(session.navigate(session_note("Plan.md")));
    session.update_editor_text("# Plan\nedited\n");
    // The root is the one other place such a session can go. Moving there saves and closes the
    // note, while single_document() keeps its value so the note can be opened again.
    ASSERT_TRUE(session.navigate(Selection::Root {}));
    EXPECT_EQ(read_at("Plan.md"), "# Plan\nedited\n");
    EXPECT_FALSE(session.editor());
    EXPECT_EQ(session.single_document(), path_at("Plan.md"));

    // The same document opens again.
    ASSERT_TRUE(session.navigate(session_note("Plan.md")));
    EXPECT_EQ(editor_text(session), "# Plan\nedited\n");
}

// ----- Refresh and scan.

TEST_F(Sessions, RefreshRescansAndReloads)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");

    // A clean editor takes the text from disk.
    write_at("Plan.md", "# Plan\nfrom elsewhere\n");
    write_at("New.md", "");
    ASSERT_TRUE(session.refresh());
    EXPECT_EQ(session_listing(session.snapshot()), (std::vector<std::string> { "New.md", "Plan.md" }));
    EXPECT_EQ(editor_text(session), "# Plan\nfrom elsewhere\n");

    // A dirty editor is saved first.
    session.update_editor_text("# Plan\ntyped\n");
    ASSERT_TRUE(session.refresh());
    EXPECT_EQ(read_at("Plan.md"), "# Plan\ntyped\n");
    EXPECT_EQ(editor_text(session), "# Plan\ntyped\n");

    // A clean editor writes nothing.
    const auto history = versions("history");
    // A refresh with a clean editor must not add a version: otherwise each outside change would
    // fill the history with copies.
    ASSERT_TRUE(session.refresh());
    EXPECT_EQ(versions("history"), history);

    // The open note was deleted: the root is selected and the editor closed.
    fs::remove(root / "Plan.md");
    ASSERT_TRUE(session.refresh());
    EXPECT_EQ(session.selection(), Selection::Root {});
    EXPECT_FALSE(session.editor());
    EXPECT_EQ(session_listing(session.snapshot()), std::vector<std::string> { "New.md" });

    // So is a selected folder that went away.
    write_at("Projects/Week.md", "");
    ASSERT_TRUE(session.refresh());
    ASSERT_TRUE(session.navigate(session_folder("Projects")));
    // Removed after it was selected, so the new tree no longer lists the selection and the session
    // falls back to the root.
    fs::remove_all(root / "Projects");
    ASSERT_TRUE(session.refresh());
    EXPECT_EQ(session.selection(), Selection::Root {});
}

TEST_F(Sessions, AHeldTreeStaysAsItWasWhileTheSessionRescans)
{
    write_at("Plan.md", "");
    NotebookSession session = open_session();
    const auto held = session.shared_snapshot();
    // The shared pointer refers to the very tree that snapshot() returns, not to a copy of it.
    ASSERT_EQ(held.get(), &session.snapshot());

    // Copies of the session share the tree instead of copying it.
    const NotebookSession copy = session;
    EXPECT_EQ(copy.shared_snapshot(), held);

    write_at("New.md", "");
    ASSERT_TRUE(session.refresh());
    // A refresh installs a new tree and leaves the old object unchanged. Holders of the old
    // pointer, such as another thread or a copy of the session, keep a consistent listing.
    EXPECT_EQ(session_listing(session.snapshot()), (std::vector<std::string> { "New.md", "Plan.md" }));
    EXPECT_EQ(session_listing(*held), std::vector<std::string> { "Plan.md" });
    EXPECT_EQ(session_listing(copy.snapshot()), std::vector<std::string> { "Plan.md" });
    EXPECT_EQ(session.shared_snapshot().get(), &session.snapshot());
}

// A tree scanned while the session went on: text typed since the scan
// began is kept, a clean editor is read again, and a selection the tree no
// longer lists gives way to the root.
TEST_F(Sessions, RefreshWithATreeScannedElsewhere)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");
    write_at("New.md", "");
    // Scanned after New.md was written and before the typing below, which is the gap that
    // refresh_with has to cope with.
    auto scanned = scan_tree(session.notebook(), session.single_document());
    ASSERT_TRUE(scanned);
    session.update_editor_text("# Plan\ntyped meanwhile\n");
    write_at("Plan.md", "# Plan\nfrom elsewhere\n");
    // Unlike refresh, this does not save a dirty editor first: the typed text stays unsaved and
    // the file keeps the outside change.
    ASSERT_TRUE(session.refresh_with(*scanned));
    EXPECT_EQ(session_listing(session.snapshot()), (std::vector<std::string> { "New.md", "Plan.md" }));
    EXPECT_EQ(editor_text(session), "# Plan\ntyped meanwhile\n");
    EXPECT_TRUE(session.editor()->dirty());
    EXPECT_EQ(read_at("Plan.md"), "# Plan\nfrom elsewhere\n");

    // Clean, the editor takes the text from disk.
    ASSERT_TRUE(session.reload_editor());
    write_at("Plan.md", "# Plan\nagain\n");
    // The same scan can be used again because it lists only what exists, not the content. The text
    // comes from a fresh read of the open note.
    ASSERT_TRUE(session.refresh_with(*scanned));
    EXPECT_EQ(editor_text(session), "# Plan\nagain\n");

    // A failed read keeps the old tree and the editor.
    const auto before = session.shared_snapshot();
    write_at("Plan.md", "caf\xe9\n");
    // The byte 0xE9 followed by a newline is not valid UTF-8. The read has to succeed before the
    // tree is replaced, or tree and editor would belong to different moments.
    ASSERT_FALSE(session.refresh_with(*scanned));
    EXPECT_EQ(session.shared_snapshot(), before);
    EXPECT_EQ(editor_text(session), "# Plan\nagain\n");

    // A tree without the open note closes it.
    ASSERT_TRUE(session.refresh_with(Snapshot { session.notebook().root(), {} }));
    // Plan.md still exists on disk, though damaged. The tree passed in decides whether the open
    // note is kept, so an empty one closes it.
    EXPECT_EQ(session.selection(), Selection::Root {});
    EXPECT_FALSE(session.editor());
    EXPECT_TRUE(session.snapshot().entries.empty());

    // A single-document scope scans that one document.
    auto single = scan_tree(session.notebook(), NotebookPath::make("New.md").value());
    ASSERT_TRUE(single);
    EXPECT_EQ(session_listing(*single), std::vector<std::string> { "New.md" });
    fs::remove(root / "New.md");
    // A missing document gives an empty tree and not an error, so a deleted file is an ordinary
    // result of a scan.
    single = scan_tree(session.notebook(), NotebookPath::make("New.md").value());
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->entries.empty());
}

// A session whose tree is walked elsewhere: it opens with no entries, a
// document opened meanwhile is read from disk and stays open when the tree
// comes, and only the first tree is taken that way; a later rescan also
// ends the wait.
TEST_F(Sessions, ASessionOpenedWithoutItsTreeTakesItLater)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Projects/Week.md", "# Week\n");
    // Opening this way skips the walk through the folder, so a large notebook can show a document
    // before its tree is known.
    NotebookSession session = NotebookSession::open(root, FirstScan::Later).expect("the test notebook opens");
    EXPECT_TRUE(session.tree_pending());
    EXPECT_TRUE(session.snapshot().entries.empty());
    EXPECT_EQ(session.snapshot().root, root);

    ASSERT_TRUE(session.navigate(session_note("Plan.md")));
    EXPECT_EQ(editor_text(session), "# Plan\n");
    // Written after the editor read the note, so the text below tells whether taking the tree
    // reads the file again.
    write_at("Plan.md", "# Plan\nchanged on disk\n");
    auto walked = scan_tree(session.notebook(), session.single_document());
    ASSERT_TRUE(walked);
    session.take_first_tree(*walked);
    EXPECT_FALSE(session.tree_pending());
    EXPECT_EQ(session_listing(session.snapshot()), (std::vector<std::string> { "Projects/", "Projects\\Week.md", "Plan.md" }));
    // Taking the tree reads nothing: the editor holds what it read.
    EXPECT_EQ(editor_text(session), "# Plan\n");
    EXPECT_EQ(session.selection(), session_note("Plan.md"));

    // A second tree goes through a refresh, not this way.
    const auto taken = session.shared_snapshot();
    // The wait is already over, so this empty tree is ignored. Taking it would make the notebook
    // look empty.
    session.take_first_tree(Snapshot { root, {}, {} });
    EXPECT_EQ(session.shared_snapshot(), taken);

    // A rescan of the session's own ends the wait as well.
    NotebookSession other = NotebookSession::open(root, FirstScan::Later).expect("the test notebook opens");
    // From here a tree walked elsewhere and arriving late would be the older one, which is why the
    // session's own scan ends the wait.
    ASSERT_TRUE(other.refresh());
    EXPECT_FALSE(other.tree_pending());
    EXPECT_FALSE(other.snapshot().entries.empty());
}

// A refresh given the open document as read elsewhere reads nothing itself:
// it takes that read while the editor still holds what it held when the read
// began, keeps an editor saved or typed into since, and reports a failed read.
TEST_F(Sessions, RefreshWithADocumentReadElsewhere)
{
    struct Case {
        const char* name;
        // What happens between the read elsewhere and the refresh.
        std::function<void(NotebookSession&)> meanwhile;
        const char* expected_text;
        bool dirty;
    };
    // In the saved case the editor is clean again, so the dirty flag alone would not protect it.
    // What gives it away is that the document's bytes are no longer those noted when the read
    // began.
    const std::vector<Case> cases {
        { "clean, takes the read", [](NotebookSession&) {}, "# Plan\nfrom disk\n", false },
        { "typed into, kept",
            [](NotebookSession& s) { s.update_editor_text("# Plan\ntyped\n"); }, "# Plan\ntyped\n",
            true },
        { "saved since, kept",
            [](NotebookSession& s) {
                ASSERT_TRUE(s.reload_editor());
                s.update_editor_text("# Plan\nfrom disk\nsaved\n");
                ASSERT_TRUE(s.save_editor());
            },
            "# Plan\nfrom disk\nsaved\n", false },
        { "disk changed after the read, not read here",
            [this](NotebookSession&) { write_at("Plan.md", "# Plan\nlater still\n"); },
            "# Plan\nfrom disk\n", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_at("Plan.md", "# Plan\n");
        NotebookSession session = session_at("Plan.md");
        write_at("Plan.md", "# Plan\nfrom disk\n");
        auto scanned = scan_tree(session.notebook(), session.single_document());
        ASSERT_TRUE(scanned);
        // The three parts are the path, the bytes the editor's document held when the read began,
        // and the result of the read. The bytes are what later shows whether the session has saved
        // or reloaded in the meantime.
        DocumentReread reread { path_at("Plan.md"), session.editor()->document.bytes(),
            tavrik_storage::OpenDocument::read(session.notebook(), path_at("Plan.md")) };
        c.meanwhile(session);
        ASSERT_TRUE(session.refresh_with(*scanned, std::move(reread)));
        EXPECT_EQ(editor_text(session), c.expected_text);
        EXPECT_EQ(session.editor()->dirty(), c.dirty);
    }

    // A read that failed fails the refresh and keeps the old tree.
    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");
    const auto before = session.shared_snapshot();
    write_at("Plan.md", "caf\xe9\n");
    auto scanned = scan_tree(session.notebook(), session.single_document());
    ASSERT_TRUE(scanned);
    DocumentReread failed { path_at("Plan.md"), session.editor()->document.bytes(),
        tavrik_storage::OpenDocument::read(session.notebook(), path_at("Plan.md")) };
    // Makes sure the read itself failed, so that the refused refresh below is due to the failure
    // carried in the reread.
    ASSERT_FALSE(failed.read);
    EXPECT_FALSE(session.refresh_with(*scanned, std::move(failed)));
    EXPECT_EQ(session.shared_snapshot(), before);
    EXPECT_EQ(editor_text(session), "# Plan\n");
}

// The open document read elsewhere after a change that left the tree as it
// is: taken as a refresh takes it, the tree untouched; an editor typed into
// or read since keeps its text, another document's read is not taken, and a
// failed read is reported with the editor as it was.
TEST_F(Sessions, TakeRereadKeepsTheTree)
{
    struct Case {
        const char* name;
        const char* read_path;
        std::function<void(NotebookSession&)> meanwhile;
        const char* expected_text;
    };
    // In the "read since" case the editor is clean but its document was reloaded, so the older
    // read must not replace the newer text.
    const std::vector<Case> cases {
        { "clean, takes the read", "Plan.md", [](NotebookSession&) {}, "# Plan\nticked\n" },
        { "typed into, kept", "Plan.md", [](NotebookSession& s) { s.update_editor_text("# Plan\ntyped\n"); },
            "# Plan\ntyped\n" },
        { "read since, kept", "Plan.md",
            [this](NotebookSession& s) {
                write_at("Plan.md", "# Plan\nlater\n");
                ASSERT_TRUE(s.reload_editor());
            },
            "# Plan\nlater\n" },
        { "another document's read", "Other.md", [](NotebookSession&) {}, "# Plan\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_at("Plan.md", "# Plan\n");
        // Other.md holds the same text the fresh read of Plan.md would bring, so taking the wrong
        // document's read would show up as "ticked" in the editor.
        write_at("Other.md", "# Plan\nticked\n");
        NotebookSession session = session_at("Plan.md");
        const auto tree = session.shared_snapshot();
        write_at("Plan.md", "# Plan\nticked\n");
        DocumentReread reread { path_at(c.read_path), session.editor()->document.bytes(),
            tavrik_storage::OpenDocument::read(session.notebook(), path_at(c.read_path)) };
        c.meanwhile(session);
        ASSERT_TRUE(session.take_reread(std::move(reread)));
        EXPECT_EQ(editor_text(session), c.expected_text);
        // Compares pointers, so even an equal tree built anew would fail the test.
        EXPECT_EQ(session.shared_snapshot(), tree);
    }

    write_at("Plan.md", "# Plan\n");
    NotebookSession session = session_at("Plan.md");
    write_at("Plan.md", "caf\xe9\n");
    DocumentReread failed { path_at("Plan.md"), session.editor()->document.bytes(),
        tavrik_storage::OpenDocument::read(session.notebook(), path_at("Plan.md")) };
    ASSERT_FALSE(failed.read);
    EXPECT_FALSE(session.take_reread(std::move(failed)));
    EXPECT_EQ(editor_text(session), "# Plan\n");
    EXPECT_FALSE(session.editor()->dirty());
}

TEST_F(Sessions, AFailedRefreshKeepsTheOldTree)
{
    write_at("Plan.md", "one\ntwo\nthree\n");
    NotebookSession session = session_at("Plan.md");
    session.update_editor_text("one\nmine\nthree\n");
    // Both sides change the middle line, so the merge has no way to keep both and the save before
    // the rescan ends in a conflict.
    write_at("Plan.md", "one\ntheirs\nthree\n");
    write_at("New.md", "");

    session_expect_conflict(session.refresh(), "Plan.md");
    // New.md is on disk but not listed: the refresh stopped at the save and kept the tree from
    // before.
    EXPECT_EQ(session_listing(session.snapshot()), std::vector<std::string> { "Plan.md" });
    EXPECT_EQ(editor_text(session), "one\nmine\nthree\n");

    // A reload that fails (the note is no longer UTF-8) keeps the tree too.
    ASSERT_TRUE(session.reload_editor());
    write_at("Plan.md", "caf\xe9\n");
    auto reloaded = session.refresh();
    // The editor is clean after the reload, so there is nothing to save and this time it is the
    // read of the note that fails.
    ASSERT_FALSE(reloaded);
    EXPECT_EQ(reloaded.error().notebook()->kind, ErrorKind::InvalidData);
    EXPECT_EQ(session_listing(session.snapshot()), std::vector<std::string> { "Plan.md" });
    EXPECT_EQ(editor_text(session), "one\ntheirs\nthree\n");
}

TEST_F(Sessions, RefreshOfAReadOnlySessionKeepsUnsavedText)
{
    write_at("Plan.md", "one\ntwo\nthree\n");
    NotebookSession session = session_at("Plan.md");
    session.update_editor_text("one\nmine\nthree\n");
    session.set_writable(false);
    write_at("Plan.md", "one\ntwo\nTHREE\n");

    ASSERT_TRUE(session.refresh());
    // Neither saved nor replaced: a read-only session cannot write the text, and taking the one
    // from disk would lose it.
    EXPECT_EQ(editor_text(session), "one\nmine\nthree\n");
    EXPECT_EQ(read_at("Plan.md"), "one\ntwo\nTHREE\n");

    // Writable again, the save merges against the text the edit was made on.
    session.set_writable(true);
    ASSERT_TRUE(session.save_editor());
    EXPECT_EQ(read_at("Plan.md"), "one\nmine\nTHREE\n");
}

TEST_F(Sessions, ASingleDocumentTreeFollowsItsFile)
{
    write_at("Plan.md", "# Plan\n");
    write_at("Other.md", "# Other\n");
    NotebookSession session = single_session("Plan.md");
    EXPECT_EQ(session_listing(session.scan().value()), std::vector<std::string> { "Plan.md" });

    fs::remove(root / "Plan.md");
    EXPECT_TRUE(session.scan().value().entries.empty());
    ASSERT_TRUE(session.refresh());
    // The tree is empty but keeps its root, and the missing document closes the editor like any
    // other deleted note.
    EXPECT_TRUE(session.snapshot().entries.empty());
    EXPECT_EQ(session.snapshot().root, root);
    EXPECT_EQ(session.selection(), Selection::Root {});
    EXPECT_FALSE(session.editor());

    // Anything but a missing file is an error.
    fs::create_directory(root / "Plan.md");
    // A folder now stands at the document's path. It exists, so it is reported as an error and not
    // treated as a missing file.
    auto scanned = session.scan();
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().message, "Select a regular document (.md or .canvas)");
}

// ----- Switching.

TEST_F(Sessions, SwitchingSavesFirstAndKeepsTheMergeSetting)
{
    write_at("Plan.md", "one\ntwo\nthree\n");
    other_notebook("Other");
    // Reaches the neighbouring notebook through the parent folder, because write_at takes its
    // paths from the root of the test notebook.
    write_at(fs::path("..") / "Other" / "Week.md", "# Week\n");

    NotebookSession session = session_at("Plan.md");
    session.set_merge_on_save(false);
    session.update_editor_text("one\nmine\nthree\n- [ ] \n");
    write_at("Plan.md", "one\ntheirs\nthree\n");

    session_expect_conflict(session.switch_notebook(scratch / "Other"), "Plan.md");
    EXPECT_EQ(session.notebook().root(), root);
    EXPECT_EQ(session.selection(), session_note("Plan.md"));
    EXPECT_EQ(editor_text(session), "one\nmine\nthree\n");

    // A notebook that cannot be opened: the old session stays, already saved.
    ASSERT_TRUE(session.reload_editor());
    session.update_editor_text("one\nmine\nthree\n");
    ASSERT_TRUE(session.checkpoint_editor());
    session_expect_notebook_error(session.switch_notebook(scratch / "Missing"), ErrorKind::NotFound,
        "No such file or directory");
    EXPECT_EQ(session.notebook().root(), root);
    // The text was saved before the missing folder was noticed, so the failed switch still leaves
    // the file up to date.
    EXPECT_EQ(read_at("Plan.md"), "one\nmine\nthree\n");

    session.update_editor_text("one\nmine\nthree\nfour\n");
    ASSERT_TRUE(session.checkpoint_editor());
    session.set_writable(false);
    // Unsaved text does not block the switch here, since a read-only session has no way to save
    // it. The draft from the checkpoint is its remaining copy.
    ASSERT_TRUE(session.switch_notebook(scratch / "Other"));
    EXPECT_EQ(session.notebook().root(), scratch / "Other");
    EXPECT_EQ(session_listing(session.snapshot()), std::vector<std::string> { "Week.md" });
    EXPECT_EQ(session.selection(), Selection::Root {});
    EXPECT_FALSE(session.editor());
    // The merge setting is carried over to the new notebook, while the read-only state belongs to
    // the old one and is not.
    EXPECT_FALSE(session.merge_on_save());
    EXPECT_TRUE(session.writable());
    // The read-only session saved nothing, and its draft is left alone.
    EXPECT_EQ(read_at("Plan.md"), "one\nmine\nthree\n");
    EXPECT_TRUE(has_draft("Plan.md"));

    ASSERT_TRUE(session.create_notebook(scratch, "Journal"));
    EXPECT_EQ(session.notebook().root(), scratch / "Journal");
    EXPECT_FALSE(session.merge_on_save());
    // The session now sits on Journal itself. Creating it again fails and leaves the session where
    // it was.
    session_expect_notebook_error(session.create_notebook(scratch, "Journal"), ErrorKind::AlreadyExists, "File exists");
    EXPECT_EQ(session.notebook().root(), scratch / "Journal");

    ASSERT_TRUE(session.switch_file(root / "Plan.md"));
    EXPECT_EQ(session.single_document(), path_at("Plan.md"));
    // Shows the saved text and not the draft with "four": opening a file does not apply a leftover
    // draft by itself.
    EXPECT_EQ(editor_text(session), "one\nmine\nthree\n");
    EXPECT_FALSE(session.merge_on_save());
}

// ----- History and trash.

TEST_F(Sessions, NoteHistoryListsVersionsNewestFirst)
{
    write_at("Plan.md", "first\n");
    NotebookSession session = session_at("Plan.md");
    EXPECT_TRUE(session.note_history(path_at("Plan.md")).value().empty());
    // A path that has never existed gives an empty history, not an error.
    EXPECT_TRUE(session.note_history(path_at("Never.md")).value().empty());

    // Each save stores the text it replaces, so two saves leave "first" and "second" as versions.
    // The current text, "third", is not among them.
    for (const char* text : { "second\n", "third\n" }) {
        session.update_editor_text(text);
        ASSERT_TRUE(session.save_editor());
    }
    // Distinct times make the order visible whatever the clock's resolution.
    auto files = tavrik_storage::recovery::versions(*notebook, path_at("Plan.md")).value();
    ASSERT_EQ(files.size(), 2u);
    // The version of "first" is dated two hours back and that of "second" one hour back, so newest
    // first has to give "second" and then "first", exactly one hour apart.
    const auto older = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& file : files)
        fs::last_write_time(file, read(file) == "first\n" ? older : older + std::chrono::hours(1));

    auto history = session.note_history(path_at("Plan.md"));
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].content, "second\n");
    EXPECT_EQ((*history)[1].content, "first\n");
    EXPECT_EQ((*history)[0].modified - (*history)[1].modified, std::chrono::hours(1));
    // File times use their own clock, while the history reports system time in nanoseconds. The
    // expected value is converted the same way before comparing.
    const auto expected_time = std::chrono::file_clock::to_sys(older);
    EXPECT_EQ((*history)[1].modified, std::chrono::time_point_cast<std::chrono::nanoseconds>(expected_time));

    // A version file that is not text ends the listing with an error.
    write_at(files[0], "\xff");
    auto broken = session.note_history(path_at("Plan.md"));
    // One unreadable version fails the whole call rather than being left out, so a short list is
    // not mistaken for the full history.
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ErrorKind::InvalidData);
}

TEST_F(Sessions, TrashPassesThroughToTheNotebook)
{
    write_at("Old.md", "old text\n");
    write_at("Plan.md", "# Plan\n");
    // Moved to the trash through the notebook and not through a session. Both sessions below find
    // it because the trash is part of the folder.
    ASSERT_TRUE(notebook->trash(path_at("Old.md")));

    NotebookSession single = single_session("Plan.md");
    auto entries = single.trash_entries();
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->at(0).path, path_at("Old.md"));
    const std::string id = entries->at(0).id;
    EXPECT_EQ(single.trash_preview(id).value(), "old text\n");
    // Listing and previewing work in a single-document session, but purging is for good and
    // concerns the whole notebook, so it is refused there.
    expect_error(single.purge_trash(id), ErrorKind::Other, "Open the notebook before emptying its trash");
    // Read-only is reported first.
    single.set_writable(false);
    expect_error(single.purge_trash(id), ErrorKind::PermissionDenied, "This notebook is read-only");

    NotebookSession session = open_session();
    ASSERT_TRUE(session.purge_trash(id));
    EXPECT_TRUE(session.trash_entries().value().empty());
    // The entry is gone after the first purge, so repeating it with the same id is an error and
    // not a silent success.
    EXPECT_FALSE(session.purge_trash(id));
}
