// The editor's text revisions: dirty() follows the revisions of the text
// and of the document instead of comparing the two on every call, so each
// road that changes either must leave dirty() telling the truth, byte for
// byte, and the save writing exactly the editor's text.
#include "tavrik_core/session.h"

#include "notebook_folder.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace tavrik_core;
namespace fs = std::filesystem;

namespace {

NotebookPath revision_path(const char* text)
{
    return NotebookPath::make(text).expect("a valid test path");
}

const std::string REVISION_SAVED = "# Plan\n\nfirst line\n\nlast line\n";
// Where "first" begins in REVISION_SAVED.
constexpr std::size_t FIRST = 8;
// Where "last" begins.
constexpr std::size_t LAST = 20;

class TextRevisions : public tavrik_storage::testing::NotebookFolder {
protected:
    NotebookSession session_on_plan() const
    {
        write_at("Plan.md", REVISION_SAVED);
        NotebookSession session = NotebookSession::open(root).expect("the test notebook opens");
        auto opened = session.navigate(Selection::Document { revision_path("Plan.md") });
        EXPECT_TRUE(opened) << opened.error();
        return session;
    }
};

// dirty() as the old whole-text comparison gave it.
bool differs_from_saved(const NotebookSession& session)
{
    return session.editor()->text != session.editor()->document.bytes();
}

} // namespace

// Each road that changes the text or the document, then the save: dirty()
// matches the byte comparison and the shared copies hold the text and the
// document after every step, and the save writes the editor's text at the
// note's path.
TEST_F(TextRevisions, DirtyFollowsEveryChangeAndTheSaveWritesTheEditorsText)
{
    using Step = std::function<void(NotebookSession&, std::optional<BackgroundSave>&)>;
    auto type = [](std::size_t at, std::string_view typed) -> Step {
        return [=](NotebookSession& session, std::optional<BackgroundSave>&) {
            ASSERT_TRUE(session.edit_editor_text(at, "", typed));
        };
    };
    auto replace = [](std::size_t at, std::string_view removed, std::string_view inserted) -> Step {
        return [=](NotebookSession& session, std::optional<BackgroundSave>&) {
            ASSERT_TRUE(session.edit_editor_text(at, removed, inserted));
        };
    };
    const Step begin_save = [](NotebookSession& session, std::optional<BackgroundSave>& job) {
        job = session.begin_background_save();
        ASSERT_TRUE(job);
    };
    const Step end_save = [](NotebookSession& session, std::optional<BackgroundSave>& job) {
        ASSERT_TRUE(job);
        job->run();
        auto taken = session.take_background_save(job->number());
        ASSERT_TRUE(taken);
        EXPECT_FALSE(taken->failure) << *taken->failure;
        job.reset();
    };
    auto change_on_disk = [this](std::string text) -> Step {
        return [this, text](NotebookSession&, std::optional<BackgroundSave>&) { write_at("Plan.md", text); };
    };
    const Step reload = [](NotebookSession& session, std::optional<BackgroundSave>&) {
        auto reloaded = session.reload_editor();
        ASSERT_TRUE(reloaded) << reloaded.error();
    };
    const Step reread = [this](NotebookSession& session, std::optional<BackgroundSave>&) {
        auto read = tavrik_storage::OpenDocument::read(*notebook, revision_path("Plan.md"));
        auto taken = session.take_reread(
            DocumentReread { revision_path("Plan.md"), session.editor()->document.bytes(), std::move(read) });
        ASSERT_TRUE(taken) << taken.error();
    };
    const Step rename = [](NotebookSession& session, std::optional<BackgroundSave>&) {
        auto renamed = session.apply(FileOperation::Rename { revision_path("Plan.md"), "Renamed.md" });
        ASSERT_TRUE(renamed) << renamed.error();
    };

    const std::string typed = "# Plan\n\nxfirst line\n\nlast line\n";
    const std::string typed_on = "# Plan\n\nxyfirst line\n\nlast line\n";
    const std::string typed_over = "# Plan\n\nFirst line\n\nlast line\n";
    const std::string theirs = "# Plan\n\nfirst line\n\nlast line changed\n";
    const std::string both = "# Plan\n\nxfirst line\n\nlast line changed\n";
    const std::string all = "# Plan\n\nxyfirst line\n\nlast line changed\n";
    const std::string last_over = "# Plan\n\nfirst line\n\nLast line\n";
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool dirty;
        std::string editor;
        const char* path;
        // What the save afterwards leaves at `path`.
        std::string written;
    };
    const Case cases[] = {
        { "typed", { type(FIRST, "x") }, true, typed, "Plan.md", typed },
        { "typed and undone", { type(FIRST, "x"), replace(FIRST, "x", "") }, false, REVISION_SAVED, "Plan.md",
            REVISION_SAVED },
        { "a letter typed over", { replace(FIRST, "f", "F") }, true, typed_over, "Plan.md", typed_over },
        { "a letter typed over and back", { replace(FIRST, "f", "F"), replace(FIRST, "F", "f") }, false,
            REVISION_SAVED, "Plan.md", REVISION_SAVED },
        { "saved while typing", { type(FIRST, "x"), begin_save, type(FIRST + 1, "y"), end_save }, true, typed_on,
            "Plan.md", typed_on },
        { "saved with nothing typed after", { type(FIRST, "x"), begin_save, end_save }, false, typed, "Plan.md",
            typed },
        { "saved, then typed over the same length",
            { type(FIRST, "x"), begin_save, end_save, replace(FIRST, "x", "z") }, true,
            "# Plan\n\nzfirst line\n\nlast line\n", "Plan.md", "# Plan\n\nzfirst line\n\nlast line\n" },
        { "undone back to the text before a save on its way",
            { type(FIRST, "x"), begin_save, replace(FIRST, "x", ""), end_save }, true, REVISION_SAVED, "Plan.md",
            REVISION_SAVED },
        { "changed on disk while dirty", { type(FIRST, "x"), change_on_disk(theirs) }, true, typed, "Plan.md",
            both },
        { "changed on disk while a save was on its way",
            { type(FIRST, "x"), begin_save, change_on_disk(theirs), type(FIRST + 1, "y"), end_save }, true, all,
            "Plan.md", all },
        { "merged by a save on its way with nothing typed after",
            { type(FIRST, "x"), begin_save, change_on_disk(theirs), end_save }, false, both, "Plan.md", both },
        { "reloaded while dirty", { type(FIRST, "x"), reload }, false, REVISION_SAVED, "Plan.md", REVISION_SAVED },
        { "reloaded after a change on disk of the same length",
            { change_on_disk(last_over), reload }, false, last_over, "Plan.md", last_over },
        { "read again elsewhere after a change on disk of the same length",
            { change_on_disk(last_over), reread }, false, last_over, "Plan.md", last_over },
        { "read again, then typed back to the text before",
            { change_on_disk(last_over), reread, replace(LAST, "L", "l") }, true, REVISION_SAVED, "Plan.md",
            REVISION_SAVED },
        { "renamed while dirty", { type(FIRST, "x"), rename }, false, typed, "Renamed.md", typed },
        { "renamed, then typed over and saved on its way",
            { type(FIRST, "x"), rename, replace(FIRST, "x", "z"), begin_save, end_save }, false,
            "# Plan\n\nzfirst line\n\nlast line\n", "Renamed.md", "# Plan\n\nzfirst line\n\nlast line\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directories(root);
        NotebookSession session = session_on_plan();
        std::optional<BackgroundSave> job;
        for (const Step& step : c.steps) {
            step(session, job);
            ASSERT_TRUE(session.editor());
            const EditorSession& editor = *session.editor();
            EXPECT_EQ(editor.dirty(), differs_from_saved(session));
            // What the jobs are handed: the text and document of now.
            EXPECT_EQ(*editor.shared_text(), editor.text);
            EXPECT_EQ(*editor.shared_bytes(), editor.document.bytes());
            EXPECT_EQ(editor.shared_document()->path(), editor.document.path());
            EXPECT_EQ(editor.shared_document()->bytes(), editor.document.bytes());
        }
        EXPECT_EQ(session.editor()->dirty(), c.dirty);
        EXPECT_EQ(session.editor()->text, c.editor);
        auto saved = session.save_editor();
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_FALSE(session.editor()->dirty());
        EXPECT_EQ(session.editor()->text, c.written);
        EXPECT_EQ(read_at(c.path), c.written);
        EXPECT_EQ(exists_at("Plan.md"), std::string_view(c.path) == "Plan.md");
    }
}

// Edits in a row with no look at dirty() between them, then one: it tells
// the truth whether the edits cancel out or not, wherever they fall (the
// first and last bytes, both ends at once, the same length reached by
// different bytes), also when the text was set whole or saved on the way.
TEST_F(TextRevisions, DirtyAfterEditsInARowMatchesTheBytes)
{
    using Edit = std::function<void(NotebookSession&)>;
    auto replace = [](std::size_t at, std::string_view removed, std::string_view inserted) -> Edit {
        return [=](NotebookSession& session) { ASSERT_TRUE(session.edit_editor_text(at, removed, inserted)); };
    };
    auto set_whole = [](std::string text) -> Edit {
        return [=](NotebookSession& session) { session.update_editor_text(text); };
    };
    const Edit save = [](NotebookSession& session) {
        auto saved = session.save_editor();
        ASSERT_TRUE(saved) << saved.error();
    };
    const Edit look = [](NotebookSession& session) { (void)session.editor()->dirty(); };
    const std::size_t end = REVISION_SAVED.size();
    struct Case {
        const char* what;
        std::vector<Edit> edits;
        bool dirty;
    };
    const Case cases[] = {
        { "typed and undone", { replace(FIRST, "", "x"), replace(FIRST, "x", "") }, false },
        { "typed at both ends and undone",
            { replace(0, "", "a"), replace(end + 1, "", "z"), replace(end + 1, "z", ""), replace(0, "a", "") }, false },
        { "typed at both ends, one undone", { replace(0, "", "a"), replace(end + 1, "", "z"), replace(0, "a", "") },
            true },
        { "the first byte over", { replace(0, "#", "!") }, true },
        { "the last byte over", { replace(end - 1, "\n", "!") }, true },
        { "the first byte over and back", { replace(0, "#", "!"), replace(0, "!", "#") }, false },
        { "the first byte over, then typed and undone at the end",
            { replace(0, "#", "!"), replace(end, "", "z"), replace(end, "z", "") }, true },
        { "the last byte over, then typed and undone at the start",
            { replace(end - 1, "\n", "!"), replace(0, "", "a"), replace(0, "a", "") }, true },
        { "one letter out, another in elsewhere",
            { replace(FIRST, "f", ""), replace(LAST - 1, "", "f") }, true },
        { "a word moved back to its place",
            { replace(FIRST, "first ", ""), replace(FIRST + 5, "", "first "), replace(FIRST + 5, "first ", ""),
                replace(FIRST, "", "first ") },
            false },
        { "a letter out and in again next to it", { replace(FIRST, "f", ""), replace(FIRST + 1, "", "f") }, true },
        { "looked at between, then undone", { replace(LAST, "", "x"), look, replace(LAST, "x", "") }, false },
        { "set whole, then edited back",
            { set_whole("# Plan\n\nxfirst line\n\nlast line\n"), replace(FIRST, "x", "") }, false },
        { "set whole to another text of the same length, then edited",
            { set_whole("# Plan\n\nfirst line\n\nLast line\n"), replace(FIRST, "f", "f") }, true },
        { "saved while typed, then undone to the text before", { replace(FIRST, "", "x"), save, replace(FIRST, "x", "") },
            true },
        { "saved while typed, typed and undone", { replace(FIRST, "", "x"), save, replace(0, "", "y"), replace(0, "y", "") },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directories(root);
        NotebookSession session = session_on_plan();
        for (const Edit& edit : c.edits)
            edit(session);
        ASSERT_TRUE(session.editor());
        EXPECT_EQ(session.editor()->dirty(), differs_from_saved(session));
        EXPECT_EQ(session.editor()->dirty(), c.dirty);
    }
}

// The copy of a clean text made for the jobs is also the copy of the bytes
// they are handed once the text changes: the first key into a long note
// does not copy the whole document on the editor's thread.
TEST_F(TextRevisions, TheCleanTextsCopyServesForTheBytesAfterAnEdit)
{
    NotebookSession session = session_on_plan();
    const EditorSession& editor = *session.editor();
    const auto opened_text = editor.shared_text();
    ASSERT_TRUE(session.edit_editor_text(FIRST, "", "x"));
    EXPECT_EQ(editor.shared_bytes(), opened_text);
    EXPECT_EQ(*editor.shared_bytes(), REVISION_SAVED);

    // Saved: the bytes are the typed text's now, not the old copy.
    auto saved = session.save_editor();
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(session.edit_editor_text(FIRST, "x", ""));
    EXPECT_EQ(*editor.shared_bytes(), "# Plan\n\nxfirst line\n\nlast line\n");
    EXPECT_EQ(*editor.shared_bytes(), editor.document.bytes());
}

// The shared copies stay while their text or document stays, and follow it
// when it changes; a save that writes the editor's text as it is keeps its
// revision, so that what was made of the text need not be made again.
TEST_F(TextRevisions, SharedCopiesAreKeptForTheirRevision)
{
    NotebookSession session = session_on_plan();
    const EditorSession& editor = *session.editor();
    const auto opened_text = editor.shared_text();
    const auto opened_document = editor.shared_document();
    EXPECT_EQ(*opened_text, REVISION_SAVED);
    EXPECT_EQ(opened_document->bytes(), REVISION_SAVED);
    EXPECT_EQ(editor.shared_text(), opened_text);
    EXPECT_EQ(editor.shared_document(), opened_document);

    ASSERT_TRUE(session.edit_editor_text(FIRST, "f", "F"));
    const std::uint64_t typed = editor.text_revision();
    const auto typed_text = editor.shared_text();
    EXPECT_NE(typed_text, opened_text);
    EXPECT_EQ(*typed_text, "# Plan\n\nFirst line\n\nlast line\n");
    EXPECT_EQ(*opened_text, REVISION_SAVED) << "a copy handed out never changes";
    EXPECT_EQ(editor.shared_document(), opened_document);

    auto saved = session.save_editor();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(editor.text_revision(), typed);
    EXPECT_EQ(editor.shared_text(), typed_text);
    EXPECT_NE(editor.shared_document(), opened_document);
    EXPECT_EQ(editor.shared_document()->bytes(), *typed_text);

    // A merge changes the text: a new revision and a new copy.
    ASSERT_TRUE(session.edit_editor_text(FIRST, "F", "f"));
    write_at("Plan.md", "# Plan\n\nFirst line\n\nlast line changed\n");
    const std::uint64_t before_merge = editor.text_revision();
    saved = session.save_editor();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_NE(editor.text_revision(), before_merge);
    EXPECT_EQ(*editor.shared_text(), "# Plan\n\nfirst line\n\nlast line changed\n");

    // Another note's editor never shares a revision with this one.
    write_at("Other.md", REVISION_SAVED);
    const std::uint64_t plan_revision = editor.text_revision();
    auto moved = session.navigate(Selection::Document { revision_path("Other.md") });
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_NE(session.editor()->text_revision(), plan_revision);
}
