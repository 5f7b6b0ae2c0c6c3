/*
 * Checks how a session settles an open note or canvas whose file changed on disk after it was
 * opened. The note tests start from conflicted(), which gets a save refused, and go on to read
 * both versions, write a chosen text or keep a copy beside the note. The canvas tests build
 * boards, put one side's change in the editor and the other's in the file, and compare the encoded
 * texts. A session must be opened before the file is overwritten, because its document is the base
 * that the disk is compared with. The last tests cover identifiers and tasks made from the open
 * document.
 */
#include "operations_fixture.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_markdown/markdown.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_storage/tasks.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

using namespace session_test;
using tavrik_core::canvas::Board;
using tavrik_core::canvas::Node;

namespace {

// Gives one unchecked list item with the task's id in a trailing comment, and ends the line so
// that it can be appended to a note. Title and id go in unescaped, so an id with a quote would
// break the JSON.
std::string task_line(std::string_view title, std::string_view id)
{
    return "- [ ] " + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")" + std::string(id) + R"("} -->)" + "\n";
}

// Ids have to differ within a board: a repeated one makes the board invalid, which a test below
// uses on purpose. All cards have the same size, so tests vary only id and position.
Node card(std::string id, float x, float y)
{
    Node node;
    node.id = std::move(id);
    node.x = x;
    node.y = y;
    node.width = 184;
    node.height = 124;
    node.rich = true;
    return node;
}

// Boards are compared through this text, which relies on equal boards encoding to the same bytes.
std::string encoded(const Board& board)
{
    return board.encode().expect("a valid test board");
}

Board decoded(std::string_view text)
{
    return Board::decode(text).expect("a valid board text");
}

// The pointer goes into the board's own node list, so it is good only while that board lives and
// its nodes are not changed. Null when no card has the id.
const Node* find_card(const Board& board, std::string_view id)
{
    auto found = std::find_if(board.nodes.begin(), board.nodes.end(), [&](const Node& n) { return n.id == id; });
    return found == board.nodes.end() ? nullptr : &*found;
}

class Conflicts : public SessionFolder {
protected:
    // The open note typed on while the file changed on disk: the save's conflict.
    NotebookSession conflicted(const std::string& mine, const std::string& theirs)
    {
        // The common base: both the editor's text and the disk's text grow out of this one.
        write_at("Plan.md", "# Plan\n");
        NotebookSession session = session_at("Plan.md");
        // With merging off the save reports the conflict instead of trying to combine the texts.
        // The setting stays on the returned session, so a test that needs merging has to turn it
        // on again.
        session.set_merge_on_save(false);
        session.update_editor_text(mine);
        // Comes after the session was opened, so its document still holds the base and the save
        // finds a file it does not know.
        write_at("Plan.md", theirs);
        expect_conflict(session.save_editor(), "Plan.md");
        return session;
    }
};

} // namespace

// ----- Both versions.

TEST_F(Conflicts, ConflictVersionsGivesTheEditorTextAndTheDiskText)
{
    // Without an open document there are no two versions, and the call fails instead of returning
    // empty texts.
    NotebookSession none = open_session();
    auto refused = none.conflict_versions();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Other);
    EXPECT_EQ(refused.error().message, "No open document");

    NotebookSession session = conflicted("# Plan\nmine\n", "# Plan\ntheirs\n");
    // Reading the versions writes nothing, so a read-only session may still ask for them.
    session.set_writable(false);
    auto versions = session.conflict_versions();
    ASSERT_TRUE(versions) << versions.error();
    EXPECT_EQ(versions->first, "# Plan\nmine\n");
    EXPECT_EQ(versions->second, "# Plan\ntheirs\n");

    // 0xFF never occurs in valid UTF-8. The error also shows that the file is read again at each
    // call, not remembered from the one before.
    write_at("Plan.md", "\xff");
    auto unreadable = session.conflict_versions();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ErrorKind::InvalidData);
}

// ----- Resolving by a chosen text.

TEST_F(Conflicts, ResolveConflictWritesTheChosenTextAndArchivesTheDiskText)
{
    const std::string mine = "# Plan\nmine\n";
    const std::string theirs = "# Plan\ntheirs\n";
    // The user can keep the editor's text, keep the disk's text or write a mix of both; the checks
    // on draft and history depend on whether the disk's text was the one chosen.
    for (const std::string& chosen : { mine, theirs, std::string("# Plan\nmine\ntheirs\n") }) {
        SCOPED_TRACE(chosen);
        // Each round starts from an empty folder, so that history or a draft left by the round
        // before cannot satisfy a check.
        fs::remove_all(root);
        fs::create_directory(root);
        NotebookSession session = conflicted(mine, theirs);
        put_draft("Plan.md", mine);

        // The first argument is the disk text the choice was based on, the second the text to
        // write.
        auto resolved = session.resolve_conflict(theirs, chosen);
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_FALSE(resolved->warning);
        EXPECT_EQ(read_at("Plan.md"), chosen);
        EXPECT_EQ(editor_text(session), chosen);
        EXPECT_FALSE(session.editor()->dirty());
        // Any choice other than the disk's text overwrites the file, so the replaced text must be
        // found in the history. The draft is then no longer needed and is removed.
        if (chosen != theirs) {
            EXPECT_EQ(draft_of("Plan.md"), std::nullopt);
            const auto history = history_of(session, "Plan.md");
            EXPECT_NE(std::find(history.begin(), history.end(), theirs), history.end());
        } else {
            // Keeping the disk text writes nothing, so the user's discarded
            // text stays in the draft.
            EXPECT_EQ(draft_of("Plan.md"), mine);
        }
        // Saving again writes nothing over the resolution.
        ASSERT_TRUE(session.save_editor());
        EXPECT_EQ(read_at("Plan.md"), chosen);
    }
}

TEST_F(Conflicts, ADiskChangedAgainKeepsTheEditorTextInTheDraft)
{
    NotebookSession session = conflicted("# Plan\nmine\n", "# Plan\ntheirs\n");
    write_at("Plan.md", "# Plan\nthird\n");

    // The disk text passed in is not what the file holds now, so the choice was made against an
    // outdated version. Nothing is written to the note, and the editor's text goes to the draft.
    expect_conflict(session.resolve_conflict("# Plan\ntheirs\n", "# Plan\nmine\n"), "Plan.md");
    EXPECT_EQ(read_at("Plan.md"), "# Plan\nthird\n");
    EXPECT_EQ(editor_text(session), "# Plan\nmine\n");
    EXPECT_EQ(draft_of("Plan.md"), "# Plan\nmine\n");
}

TEST_F(Conflicts, ResolveConflictRefusesReadOnlyAndPassesWithoutADocument)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession none = open_session();
    // With no document open the call succeeds and does nothing: the chosen text is not written and
    // not even the .tavrik folder appears.
    auto passed = none.resolve_conflict("# Plan\n", "# Plan\nchosen\n");
    ASSERT_TRUE(passed) << passed.error();
    EXPECT_FALSE(passed->warning);
    EXPECT_EQ(read_at("Plan.md"), "# Plan\n");
    EXPECT_FALSE(exists_at(".tavrik"));

    NotebookSession session = conflicted("# Plan\nmine\n", "# Plan\ntheirs\n");
    // The refusal comes before any write. Unlike the case of a disk changed again, no draft is
    // left either.
    session.set_writable(false);
    expect_notebook_error(session.resolve_conflict("# Plan\ntheirs\n", "# Plan\nmine\n"),
        ErrorKind::PermissionDenied, "This notebook is read-only");
    EXPECT_EQ(read_at("Plan.md"), "# Plan\ntheirs\n");
    EXPECT_EQ(draft_of("Plan.md"), std::nullopt);
}

TEST_F(Conflicts, AResolutionWhoseTasksWereNotCommittedLeavesTheWrittenTextInTheEditor)
{
    const std::string chosen = "# Plan\n" + task_line("Call Ann", "tsk_call");
    NotebookSession session = conflicted("# Plan\nmine\n", "# Plan\ntheirs\n");
    // A file where the tasks folder belongs: the note is written, its task is not.
    write_at(fs::path(".tavrik") / "tasks", "not a folder");

    auto resolved = session.resolve_conflict("# Plan\ntheirs\n", chosen);
    ASSERT_FALSE(resolved);
    // The failure comes after the note was written. The editor therefore holds the chosen text and
    // is not dirty; an error here does not mean that the file is unchanged.
    ASSERT_EQ(resolved.error().kind(), CoreError::Kind::Save);
    EXPECT_EQ(resolved.error().save()->kind(), SaveError::Kind::TasksNotCommitted);
    EXPECT_EQ(read_at("Plan.md"), chosen);
    EXPECT_EQ(editor_text(session), chosen);
    EXPECT_FALSE(session.editor()->dirty());

    // A change made on disk afterwards is merged, not overwritten by the
    // text from before the resolution.
    fs::remove(root / ".tavrik" / "tasks");
    // The new file is the chosen text plus one line, so a merge can take the line in only if the
    // session's base is the chosen text.
    write_at("Plan.md", chosen + "from elsewhere\n");
    // conflicted() turned merging off; without this the save would not merge the added line.
    session.set_merge_on_save(true);
    ASSERT_TRUE(session.save_editor());
    EXPECT_EQ(read_at("Plan.md"), chosen + "from elsewhere\n");
}

// ----- Keeping both.

TEST_F(Conflicts, KeepBothWritesNumberedCopiesBesideTheNote)
{
    // Three rounds on one session: the first copy, a second copy whose name is already taken, and
    // a call with an outdated disk text.
    NotebookSession session = conflicted("# Plan\nmine\n", "# Plan\ntheirs\n");
    put_draft("Plan.md", "# Plan\nmine\n");

    // The editor's text goes to the copy and the disk's text into the editor, so the open note
    // ends clean. The argument is the disk text that the user was shown.
    auto first = session.keep_both_conflict("# Plan\ntheirs\n");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->text(), "Plan (my version).md");
    EXPECT_EQ(read_at("Plan (my version).md"), "# Plan\nmine\n");
    EXPECT_EQ(read_at("Plan.md"), "# Plan\ntheirs\n");
    EXPECT_EQ(editor_text(session), "# Plan\ntheirs\n");
    EXPECT_FALSE(session.editor()->dirty());
    EXPECT_EQ(draft_of("Plan.md"), std::nullopt);
    EXPECT_EQ(listing(session.snapshot()), (std::vector<std::string> { "Plan (my version).md", "Plan.md" }));

    // After the first round the editor's base is the disk text of that round, so a new edit and a
    // new change on disk make a second conflict.
    session.update_editor_text("# Plan\nmine again\n");
    write_at("Plan.md", "# Plan\nfourth\n");
    auto second = session.keep_both_conflict("# Plan\nfourth\n");
    ASSERT_TRUE(second) << second.error();
    // The plain name is taken by the first copy, so the number 2 goes inside the brackets. The
    // first copy keeps its text.
    EXPECT_EQ(second->text(), "Plan (my version 2).md");
    EXPECT_EQ(read_at("Plan (my version 2).md"), "# Plan\nmine again\n");
    EXPECT_EQ(read_at("Plan (my version).md"), "# Plan\nmine\n");
    EXPECT_EQ(editor_text(session), "# Plan\nfourth\n");
    EXPECT_EQ(session.selection(), note("Plan.md"));

    // The file changed once more: no copy, the editor keeps its text.
    session.update_editor_text("# Plan\nmine once more\n");
    // The call below still passes the fourth text while the file holds the fifth, so it is refused
    // before a copy is made.
    write_at("Plan.md", "# Plan\nfifth\n");
    expect_conflict(session.keep_both_conflict("# Plan\nfourth\n"), "Plan.md");
    EXPECT_FALSE(exists_at("Plan (my version 3).md"));
    EXPECT_EQ(editor_text(session), "# Plan\nmine once more\n");
}

TEST_F(Conflicts, KeepBothRefusals)
{
    write_at("Plan.md", "# Plan\n");
    NotebookSession none = open_session();
    expect_notebook_error(none.keep_both_conflict("# Plan\n"), ErrorKind::Other, "No open document");
    // With neither a document nor write access, the read-only error is the one reported: that
    // check comes first.
    none.set_writable(false);
    expect_notebook_error(none.keep_both_conflict("# Plan\n"), ErrorKind::PermissionDenied,
        "This notebook is read-only");

    NotebookSession session = conflicted("# Plan\nmine\n", "# Plan\ntheirs\n");
    session.set_writable(false);
    expect_notebook_error(session.keep_both_conflict("# Plan\ntheirs\n"), ErrorKind::PermissionDenied,
        "This notebook is read-only");
    EXPECT_FALSE(exists_at("Plan (my version).md"));
}

// ----- Synchronised canvases.

TEST_F(Conflicts, RebaseSyncedCanvasReplaysTheUnsavedChangesOverTheDisk)
{
    // The two cards stand apart, so one side can change b while the other leaves it alone.
    Board base;
    base.nodes = { card("a", 0, 0), card("b", 300, 0) };
    write_at("Board.canvas", encoded(base));

    struct Case {
        const char* label;
        // The board the user has, and the board another device wrote (none: untouched).
        std::function<void(Board&)> local;
        // Applied to a copy of the base and written straight to the file, behind the open session.
        // An empty function leaves the file as it was.
        std::function<void(Board&)> remote;
        bool conflict = false;
    };
    // Changes to different cards combine: the disk moves b to 500 while the editor adds c. Card a
    // moved to 40 here and to 80 there has no common answer, so that row is a conflict.
    const Case cases[] = {
        { "a remote move and a local card",
            [](Board& b) { b.nodes.push_back(card("c", 0, 300)); },
            [](Board& b) { b.nodes[1].x = 500; } },
        { "the same card moved on both sides", [](Board& b) { b.nodes[0].x = 40; },
            [](Board& b) { b.nodes[0].x = 80; }, true },
        { "an untouched file", [](Board& b) { b.nodes[0].y = 10; }, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The base is written anew before the session opens, as the round before may have left a
        // merged board in the file.
        write_at("Board.canvas", encoded(base));
        NotebookSession session = session_at("Board.canvas");
        Board local = base.clone();
        c.local(local);
        ASSERT_TRUE(session.update_canvas(local));
        // Starts as the base text, so the check of the document's bytes below also holds for the
        // row without a remote change.
        std::string remote_text = encoded(base);
        if (c.remote) {
            Board remote = base.clone();
            c.remote(remote);
            remote_text = encoded(remote);
            write_at("Board.canvas", remote_text);
        }
        const std::string typed = editor_text(session);

        auto rebased = session.rebase_synced_canvas();
        if (c.conflict) {
            expect_conflict(rebased, "Board.canvas");
            EXPECT_EQ(editor_text(session), typed);
            // A conflict leaves the base in place too, not just the text. If the base moved to the
            // disk's version, a later save could overwrite the other device's change.
            EXPECT_EQ(session.editor()->document.bytes(), encoded(base));
            continue;
        }
        ASSERT_TRUE(rebased) << rebased.error();
        // The document now holds the bytes on disk, and the user's changes remain in the editor as
        // unsaved text on top of them.
        EXPECT_EQ(session.editor()->document.bytes(), remote_text);
        if (!c.remote) {
            EXPECT_EQ(editor_text(session), typed);
            continue;
        }
        const Board merged = decoded(editor_text(session));
        // Cards a and b from the base and the local c. Card b has to be at the remote 500, not at
        // the 300 that the local board still had.
        ASSERT_EQ(merged.nodes.size(), 3u);
        EXPECT_EQ(find_card(merged, "b")->x, 500);
        EXPECT_TRUE(find_card(merged, "c"));
        // The next save writes the merged text over the fresh bytes.
        ASSERT_TRUE(session.save_editor());
        EXPECT_EQ(read_at("Board.canvas"), editor_text(session));
    }
}

// The same save handed to another thread (BeforeSave::RebaseCanvas) ends as
// the rebase and the save here: the same file, the same editor text, the
// same conflict; a card added while it ran is replayed over what it wrote.
TEST_F(Conflicts, ABackgroundSaveOfASyncedCanvasEndsAsTheRebaseHere)
{
    Board base;
    base.nodes = { card("a", 0, 0), card("b", 300, 0) };
    struct Case {
        const char* label;
        std::function<void(Board&)> local;
        std::function<void(Board&)> remote;
        // Adds card d after the save was handed over and before it is taken in.
        bool typed_meanwhile = false;
    };
    const Case cases[] = {
        { "a remote move and a local card", [](Board& b) { b.nodes.push_back(card("c", 0, 300)); },
            [](Board& b) { b.nodes[1].x = 500; } },
        { "the same card moved on both sides", [](Board& b) { b.nodes[0].x = 40; },
            [](Board& b) { b.nodes[0].x = 80; } },
        { "an untouched file", [](Board& b) { b.nodes[0].y = 10; }, nullptr },
        { "a card typed while it runs", [](Board& b) { b.nodes.push_back(card("c", 0, 300)); },
            [](Board& b) { b.nodes[1].x = 500; }, true },
    };
    // Builds on the text the editor holds at that moment, so the new card joins the earlier
    // changes instead of replacing them.
    const auto add_typed = [](NotebookSession& session) {
        Board typed = decoded(session.editor()->text);
        typed.nodes.push_back(card("d", 600, 600));
        ASSERT_TRUE(session.update_canvas(typed));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Board local = base.clone();
        c.local(local);
        std::string remote_text = encoded(base);
        if (c.remote) {
            Board remote = base.clone();
            c.remote(remote);
            remote_text = encoded(remote);
        }

        write_at("Board.canvas", encoded(base));
        // The reference run: rebase and save on this thread. Its file, editor text and outcome are
        // what the background run is compared with.
        NotebookSession here = session_at("Board.canvas");
        ASSERT_TRUE(here.update_canvas(local));
        write_at("Board.canvas", remote_text);
        auto rebased = here.rebase_synced_canvas();
        // The conflict is not written in the table; it comes from the reference run, and the
        // background save has to agree with it.
        const bool conflict = !rebased;
        if (rebased)
            ASSERT_TRUE(here.save_editor());
        else
            expect_conflict(rebased, "Board.canvas");
        const std::string file_here = read_at("Board.canvas");
        if (c.typed_meanwhile)
            add_typed(here);

        // The reference run may have saved a merged board, so the base goes back before the second
        // session opens.
        write_at("Board.canvas", encoded(base));
        NotebookSession there = session_at("Board.canvas");
        ASSERT_TRUE(there.update_canvas(local));
        write_at("Board.canvas", remote_text);
        // Begun after the remote change is in the file and before the extra card is typed, so the
        // job is given the editor's text without card d.
        auto job = there.begin_background_save(NotebookSession::BeforeSave::RebaseCanvas);
        ASSERT_TRUE(job);
        if (c.typed_meanwhile)
            add_typed(there);
        // Joined before the result is taken, so the job has ended and its writes are visible to
        // this thread.
        std::thread([&] { job->run(); }).join();
        auto taken = there.take_background_save(job->number());
        ASSERT_TRUE(taken);

        EXPECT_EQ(read_at("Board.canvas"), file_here);
        EXPECT_EQ(there.editor()->text, here.editor()->text);
        // Both are dirty after a conflict or when card d was added meanwhile, and clean otherwise.
        EXPECT_EQ(there.editor()->dirty(), here.editor()->dirty());
        EXPECT_EQ(taken->failure.has_value(), conflict);
        if (conflict)
            EXPECT_EQ(taken->failure, rebased.error());
        else
            EXPECT_EQ(there.editor()->document.bytes(), file_here);
    }
}

TEST_F(Conflicts, RebaseSyncedCanvasDoesNothingWithoutADirtyCanvas)
{
    Board base;
    base.nodes = { card("a", 0, 0) };
    write_at("Board.canvas", encoded(base));
    write_at("Plan.md", "# Plan\n");

    // A clean canvas is not read: a file that no longer decodes goes unnoticed.
    NotebookSession clean = session_at("Board.canvas");
    // Written after the session opened, so the session still holds the good board; a rebase that
    // read the file would fail on this byte.
    write_at("Board.canvas", "\xff");
    ASSERT_TRUE(clean.rebase_synced_canvas());
    EXPECT_EQ(clean.editor()->document.bytes(), encoded(base));

    // A dirty canvas over a file that is no board: the rebase's error.
    Board moved = base.clone();
    // Board copies are made with clone(), so moving the card here leaves the base as it was.
    moved.nodes[0].x = 50;
    write_at("Board.canvas", encoded(base));
    NotebookSession dirty = session_at("Board.canvas");
    ASSERT_TRUE(dirty.update_canvas(moved));
    // Valid JSON but not a board. The result is a notebook error with InvalidData, not a save
    // conflict, and the editor's text stays.
    write_at("Board.canvas", "{\"version\": 2}");
    auto broken = dirty.rebase_synced_canvas();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), CoreError::Kind::Notebook);
    EXPECT_EQ(broken.error().notebook()->kind, ErrorKind::InvalidData);
    EXPECT_EQ(editor_text(dirty), encoded(moved));

    // Read-only, or a note: nothing.
    write_at("Board.canvas", encoded(base));
    NotebookSession read_only = session_at("Board.canvas");
    ASSERT_TRUE(read_only.update_canvas(moved));
    // Set after update_canvas, which refuses a read-only session; in the other order the canvas
    // would not be dirty.
    read_only.set_writable(false);
    write_at("Board.canvas", "\xff");
    ASSERT_TRUE(read_only.rebase_synced_canvas());
    EXPECT_EQ(editor_text(read_only), encoded(moved));

    NotebookSession plan = session_at("Plan.md");
    plan.update_editor_text("# Plan\ntyped\n");
    // The note is dirty and its file unreadable, so a rebase that did not stop at the document's
    // type would report an error.
    write_at("Plan.md", "\xff");
    ASSERT_TRUE(plan.rebase_synced_canvas());
    EXPECT_EQ(editor_text(plan), "# Plan\ntyped\n");
}

TEST_F(Conflicts, UpdateCanvasReplacesTheEditorTextOfAValidBoard)
{
    Board base;
    base.nodes = { card("a", 0, 0) };
    write_at("Board.canvas", encoded(base));
    write_at("Plan.md", "# Plan\n");
    Board next = base.clone();
    next.nodes.push_back(card("b", 10, 10));

    NotebookSession session = session_at("Board.canvas");
    auto updated = session.update_canvas(next);
    ASSERT_TRUE(updated) << updated.error();
    // The call returns the encoded text it put in the editor. The file keeps the old board until a
    // save.
    EXPECT_EQ(*updated, encoded(next));
    EXPECT_EQ(editor_text(session), encoded(next));
    EXPECT_EQ(read_at("Board.canvas"), encoded(base));

    // An invalid board, given or current, changes nothing.
    Board invalid = next.clone();
    // Gives the second card the id of the first, which makes the board invalid. It is refused
    // before the editor's text is replaced.
    invalid.nodes[1].id = "a";
    auto refused = session.update_canvas(invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Invalid Canvas element");
    EXPECT_EQ(editor_text(session), encoded(next));

    write_at("Board.canvas", "not a board");
    // Loads the broken text into the editor. The new board is valid, yet the update fails because
    // the text it would replace does not decode.
    ASSERT_TRUE(session.reload_editor());
    auto undecodable = session.update_canvas(next);
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().notebook()->kind, ErrorKind::InvalidData);
    EXPECT_EQ(editor_text(session), "not a board");

    NotebookSession plan = session_at("Plan.md");
    expect_notebook_error(plan.update_canvas(next), ErrorKind::Other, "No open Canvas");
    EXPECT_EQ(editor_text(plan), "# Plan\n");
    NotebookSession none = open_session();
    expect_notebook_error(none.update_canvas(next), ErrorKind::Other, "No open Canvas");
    none.set_writable(false);
    // The read-only check comes before the check for an open canvas, so the error differs from the
    // one just above.
    expect_notebook_error(none.update_canvas(next), ErrorKind::PermissionDenied, "This notebook is read-only");
}

TEST_F(Conflicts, UpdateCanvasSkipsTheDecodeOnlyForTheTextTheCallerDecoded)
{
    Board base;
    base.nodes = { card("a", 0, 0) };
    write_at("Board.canvas", "not a board");
    Board next = base.clone();
    next.nodes.push_back(card("b", 10, 10));

    // The editor's text is checked unless it is exactly the caller's.
    NotebookSession session = session_at("Board.canvas");
    // The second argument is the text the caller has already decoded. The editor holds something
    // else, so its own text is decoded after all, and that fails.
    auto checked = session.update_canvas(next, encoded(base));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().notebook()->kind, ErrorKind::InvalidData);
    EXPECT_EQ(editor_text(session), "not a board");

    write_at("Board.canvas", encoded(base));
    ASSERT_TRUE(session.reload_editor());
    // After the reload the editor's text equals the one passed in, so the update goes through.
    auto updated = session.update_canvas(next, encoded(base));
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(editor_text(session), encoded(next));

    // The refusals stay.
    session.set_writable(false);
    // The text passed in matches the editor's again, so the refusal can come only from the
    // read-only state.
    expect_notebook_error(
        session.update_canvas(base, encoded(next)), ErrorKind::PermissionDenied, "This notebook is read-only");
    EXPECT_EQ(editor_text(session), encoded(next));
}

// A canvas text handed over while it is made elsewhere is taken in, once,
// by whatever goes on with the editor next; a newer one replaces it.
TEST_F(Conflicts, AHandedOverCanvasTextIsTakenInBeforeTheSessionGoesOn)
{
    // Three boards, each with one card more than the one before, so the encoded text tells which
    // of them reached the file or the editor.
    Board base;
    base.nodes = { card("a", 0, 0) };
    Board next = base.clone();
    next.nodes.push_back(card("b", 10, 10));
    Board last = next.clone();
    last.nodes.push_back(card("c", 20, 20));
    struct Row {
        const char* name;
        std::function<void(NotebookSession&)> step;
        // The file and the editor text after the step (none: the editor left).
        Board file;
        std::optional<Board> editor;
        // How often the callback handed over first was run. It is 0 when a newer callback took its
        // place before anything asked for the text.
        int takes;
    };
    // Saving, leaving the note and refreshing write the text taken in. Taking, updating and
    // rebasing leave the file at the base. The update row passes a text that is not the editor's,
    // and its own board then replaces the one taken in.
    const std::vector<Row> rows = {
        { "take", [](NotebookSession& s) { s.take_canvas_text(); }, base, next, 1 },
        { "save", [](NotebookSession& s) { ASSERT_TRUE(s.save_editor()); }, next, next, 1 },
        { "leave", [](NotebookSession& s) { ASSERT_TRUE(s.navigate(Selection::Document { NotebookPath::make("Plan.md").expect("a path") })); },
            next, std::nullopt, 1 },
        { "refresh", [](NotebookSession& s) { ASSERT_TRUE(s.refresh()); }, next, next, 1 },
        { "update", [&last](NotebookSession& s) { ASSERT_TRUE(s.update_canvas(last, encoded(Board {}))); }, base,
            last, 1 },
        { "rebase", [](NotebookSession& s) { ASSERT_TRUE(s.rebase_synced_canvas()); }, base, next, 1 },
        { "a newer one", [&last](NotebookSession& s) {
             // Replaces the callback from the loop below before it was run, so its text is never
             // made.
             s.hand_over_canvas_text([&last] { return std::optional(encoded(last)); });
             ASSERT_TRUE(s.save_editor());
         },
            last, last, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_at("Board.canvas", encoded(base));
        write_at("Plan.md", "# Plan\n");
        NotebookSession session = session_at("Board.canvas");
        int takes = 0;
        // Handing over stores the callback without running it. It captures local variables by
        // reference, so they have to outlive the session's use of it.
        session.hand_over_canvas_text([&takes, &next] {
            ++takes;
            return std::optional(encoded(next));
        });
        EXPECT_TRUE(session.canvas_text_pending());
        // Until something takes the text in, the editor still shows the old board, although a
        // newer text is pending.
        EXPECT_EQ(editor_text(session), encoded(base));
        EXPECT_EQ(takes, 0);
        row.step(session);
        EXPECT_EQ(takes, row.takes);
        EXPECT_FALSE(session.canvas_text_pending());
        EXPECT_EQ(read_at("Board.canvas"), encoded(row.file));
        if (row.editor)
            EXPECT_EQ(editor_text(session), encoded(*row.editor));
        else
            EXPECT_EQ(editor_text(session), "# Plan\n");
        // The callback was dropped once used, so another take does not run it again.
        session.take_canvas_text();
        EXPECT_EQ(takes, row.takes);
    }

    // A take that gives nothing keeps the text; none is held for a note or
    // a read-only session.
    write_at("Board.canvas", encoded(base));
    NotebookSession session = session_at("Board.canvas");
    session.hand_over_canvas_text([] { return std::optional<std::string>(); });
    session.take_canvas_text();
    EXPECT_EQ(editor_text(session), encoded(base));
    // An empty result is not an empty text: the editor keeps the board and does not become dirty.
    EXPECT_FALSE(session.editor()->dirty());
    NotebookSession plan = session_at("Plan.md");
    plan.hand_over_canvas_text([&next] { return std::optional(encoded(next)); });
    EXPECT_FALSE(plan.canvas_text_pending());
    session.set_writable(false);
    // Refused when handed over, not when taken: nothing is pending afterwards, so no text waits
    // for the session to become writable.
    session.hand_over_canvas_text([&next] { return std::optional(encoded(next)); });
    EXPECT_FALSE(session.canvas_text_pending());
}

// ----- Identifiers of the open note and canvas tasks.

TEST_F(Conflicts, EnsureCurrentDocumentIdsFillsOnlyWhatIsMissing)
{
    // Four blocks without identifiers: a heading, a paragraph and two tasks. The document, the
    // blocks and the tasks each need one.
    write_at("Plain.md", "# Plan\n\nSome text\n\n- [ ] Call Ann\n- [x] Send notes\n");
    write_at("Board.canvas", encoded(Board {}));

    NotebookSession session = session_at("Plain.md");
    auto document = session.ensure_current_document_ids();
    ASSERT_TRUE(document);
    // Kept for the second call, which must find nothing to add and leave these bytes alone.
    const std::string first = editor_text(session);
    const auto parsed = tavrik_markdown::parse(first);
    ASSERT_TRUE(parsed.id);
    EXPECT_EQ(parsed.id, document->id);
    EXPECT_TRUE(std::regex_match(*parsed.id, std::regex("doc_[0-9a-f]{32}")));
    ASSERT_EQ(parsed.blocks.size(), 4u);
    int tasks = 0;
    for (const auto& block : parsed.blocks) {
        EXPECT_TRUE(block.id) << block;
        if (const auto* task = block.task()) {
            ++tasks;
            EXPECT_TRUE(task->id && task->id->value.starts_with("tsk_")) << block;
        }
    }
    EXPECT_EQ(tasks, 2);
    // The identifiers are in the editor's text only; the file gets them with a save.
    EXPECT_EQ(read_at("Plain.md"), "# Plan\n\nSome text\n\n- [ ] Call Ann\n- [x] Send notes\n");

    // A second pass keeps every identifier: the text stays byte for byte.
    auto again = session.ensure_current_document_ids();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, document->id);
    EXPECT_EQ(editor_text(session), first);

    // Identifiers written by another program stay as they are; only the
    // missing one is added.
    const std::string marked = "<!-- tavrik:document {\"v\":1,\"id\":\"doc_mine\"} -->\n# Plan\n"
        "- [ ] Call Ann\n<!-- tavrik:block {\"v\":1,\"id\":\"blk_mine\"} -->\n"
        "<!-- tavrik:task {\"v\":1,\"id\":\"tsk_mine\"} -->\n";
    // Document, task block and task have identifiers here, so the heading's block is the only one
    // to fill in. The short values show that existing ones need not have the generated form.
    write_at("Marked.md", marked);
    NotebookSession kept = session_at("Marked.md");
    auto kept_document = kept.ensure_current_document_ids();
    ASSERT_TRUE(kept_document);
    EXPECT_EQ(kept_document->id, "doc_mine");
    const auto reparsed = tavrik_markdown::parse(editor_text(kept));
    EXPECT_EQ(reparsed.id, "doc_mine");
    ASSERT_EQ(reparsed.blocks.size(), 2u);
    EXPECT_TRUE(reparsed.blocks[0].id && reparsed.blocks[0].id->starts_with("blk_"));
    EXPECT_EQ(reparsed.blocks[1].id, "blk_mine");
    ASSERT_TRUE(reparsed.blocks[1].task());
    EXPECT_EQ(reparsed.blocks[1].task()->id, tavrik_document::TaskId { "tsk_mine" });

    // Read-only: in memory only. A canvas or no editor: nothing.
    write_at("Other.md", "Text\n");
    NotebookSession read_only = session_at("Other.md");
    read_only.set_writable(false);
    ASSERT_TRUE(read_only.ensure_current_document_ids());
    // The editor's text did change: read-only bars writing to the file, not filling in identifiers
    // in memory.
    EXPECT_NE(editor_text(read_only), "Text\n");
    EXPECT_EQ(read_at("Other.md"), "Text\n");
    NotebookSession board = session_at("Board.canvas");
    // Gives no document for a canvas and leaves its text alone; a Markdown comment added to it
    // would break the JSON.
    EXPECT_FALSE(board.ensure_current_document_ids());
    EXPECT_EQ(editor_text(board), encoded(Board {}));
    EXPECT_FALSE(open_session().ensure_current_document_ids());
}

TEST_F(Conflicts, CreateCanvasTaskMakesTheTaskFileOfTheOpenCanvas)
{
    write_at("Board.canvas", encoded(Board {}));
    write_at("Plan.md", "# Plan\n");

    NotebookSession session = session_at("Board.canvas");
    auto created = session.create_canvas_task("Call Ann");
    ASSERT_TRUE(created) << created.error();
    // The returned id is the prefix and 32 hexadecimal digits, and it is the key by which the task
    // file is loaded next.
    EXPECT_TRUE(std::regex_match(*created, std::regex("tsk_[0-9a-f]{32}")));
    auto [task, text] = tavrik_storage::tasks::load(root, *created).expect("the task file reads");
    EXPECT_EQ(task.title, "Call Ann");
    EXPECT_FALSE(task.completed);
    // Only the task file is made. The open canvas gets no card for it from this call.
    EXPECT_EQ(read_at("Board.canvas"), encoded(Board {}));

    NotebookSession plan = session_at("Plan.md");
    expect_notebook_error(plan.create_canvas_task("Call Ann"), ErrorKind::Other, "No open Canvas");
    // The canvas is still open in this session, so the refusal comes from the read-only state and
    // not from a missing canvas.
    session.set_writable(false);
    expect_notebook_error(session.create_canvas_task("Call Ann"), ErrorKind::PermissionDenied,
        "This notebook is read-only");
}
