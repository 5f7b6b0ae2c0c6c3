// The editor's save handed to another thread: the text written is the one
// given, whatever the editor holds by the time the save is taken in, and
// every call that saves or leaves the note takes the save on its way in
// first, so that neither text is lost nor a change on disk overwritten.
#include "tavrik_core/session.h"

#include "notebook_folder.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace tavrik_core;
using tavrik_storage::SaveError;
namespace fs = std::filesystem;

namespace {

NotebookPath path_of(const char* text)
{
    return NotebookPath::make(text).expect("a valid test path");
}

class BackgroundSaves : public tavrik_storage::testing::NotebookFolder {
protected:
    // A session with Plan.md (holding `saved`) open in the editor.
    NotebookSession session_on(const std::string& saved) const
    {
        write_at("Plan.md", saved);
        write_at("Other.md", "# Other\n");
        NotebookSession session = NotebookSession::open(root).expect("the test notebook opens");
        auto opened = session.navigate(Selection::Document { path_of("Plan.md") });
        EXPECT_TRUE(opened) << opened.error();
        return session;
    }

    static const std::string& editor_text(const NotebookSession& session) { return session.editor()->text; }
};

const std::string SAVED = "# Plan\n\nfirst line\n\nlast line\n";
const std::string GIVEN = "# Plan\n\nfirst line typed\n\nlast line\n";
const std::string TYPED_ON = "# Plan\n\nfirst line typed on\n\nlast line\n";

} // namespace

TEST_F(BackgroundSaves, TheTextGivenIsWrittenAndTheTextTypedMeanwhileStaysUnsaved)
{
    NotebookSession session = session_on(SAVED);
    session.update_editor_text(GIVEN);
    auto job = session.begin_background_save();
    ASSERT_TRUE(job);
    EXPECT_TRUE(session.background_save_in_flight());
    EXPECT_FALSE(session.begin_background_save()) << "one save of the note at a time";
    session.update_editor_text(TYPED_ON);
    EXPECT_EQ(read_at("Plan.md"), SAVED) << "nothing is written before the job runs";

    std::thread([&] { job->run(); }).join();
    EXPECT_EQ(read_at("Plan.md"), GIVEN);
    EXPECT_FALSE(session.take_background_save(job->number() + 1)) << "another save's number";
    auto taken = session.take_background_save(job->number());
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->failure) << *taken->failure;
    EXPECT_TRUE(taken->document_follows);
    EXPECT_FALSE(taken->editor_changed);
    EXPECT_FALSE(taken->taken_inside);
    EXPECT_FALSE(session.take_background_save(job->number())) << "taken once";
    EXPECT_FALSE(session.background_save_in_flight());

    // The saved base is the text written, not the editor's: the note stays
    // dirty, and the next save writes the newer text without a conflict.
    EXPECT_EQ(session.editor()->document.text(), GIVEN);
    EXPECT_EQ(editor_text(session), TYPED_ON);
    EXPECT_TRUE(session.editor()->dirty());
    EXPECT_EQ(versions("history"), std::multiset<std::string> { SAVED });
    auto next = session.begin_background_save();
    ASSERT_TRUE(next);
    next->run();
    auto second = session.take_background_save(next->number());
    ASSERT_TRUE(second && !second->failure);
    EXPECT_EQ(read_at("Plan.md"), TYPED_ON);
    EXPECT_FALSE(session.editor()->dirty());
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { SAVED, GIVEN }));
    EXPECT_FALSE(session.begin_background_save()) << "nothing left to save";
}

TEST_F(BackgroundSaves, EveryCallThatSavesOrLeavesTheNoteTakesTheSaveInFirst)
{
    struct Call {
        const char* what;
        std::function<CoreResult<void>(NotebookSession&)> run;
        // The text the note ends with.
        const std::string& on_disk;
        // A save taken in is kept for its answer; not by a session that
        // gave way to another.
        bool kept = true;
    };
    const Call calls[] = {
        { "save_editor", [](NotebookSession& s) -> CoreResult<void> {
              auto saved = s.save_editor();
              if (!saved)
                  return std::move(saved).error();
              return {};
          },
            TYPED_ON },
        { "navigate", [](NotebookSession& s) { return s.navigate(Selection::Document { path_of("Other.md") }); },
            TYPED_ON },
        { "refresh", [](NotebookSession& s) { return s.refresh(); }, TYPED_ON },
        { "switch_notebook", [this](NotebookSession& s) { return s.switch_notebook(root); }, TYPED_ON, false },
    };
    for (const Call& call : calls) {
        // A save not begun yet is taken back (it writes nothing then); one
        // done is taken in, and the call's own save goes on from its text.
        for (const bool ran : { false, true }) {
            SCOPED_TRACE(std::string(call.what) + (ran ? ", the save done" : ", the save not begun"));
            NotebookSession session = session_on(SAVED);
            session.update_editor_text(GIVEN);
            auto job = session.begin_background_save();
            ASSERT_TRUE(job);
            session.update_editor_text(TYPED_ON);
            if (ran)
                job->run();
            auto done = call.run(session);
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(read_at("Plan.md"), call.on_disk);
            EXPECT_FALSE(session.background_save_in_flight());
            if (!ran) {
                job->run();
                EXPECT_EQ(read_at("Plan.md"), call.on_disk) << "a save taken back writes nothing";
            }
            auto taken = session.take_background_save(job->number());
            EXPECT_EQ(taken.has_value(), ran && call.kept);
            if (taken)
                EXPECT_TRUE(taken->taken_inside);
        }
    }
}

TEST_F(BackgroundSaves, AFileChangedOnDiskIsMergedOrMetAsTheConflict)
{
    const std::string theirs_apart = "# Plan\n\nfirst line\n\nlast line changed elsewhere\n";
    const std::string merged = "# Plan\n\nfirst line typed\n\nlast line changed elsewhere\n";
    const std::string merged_on = "# Plan\n\nfirst line typed on\n\nlast line changed elsewhere\n";
    const std::string theirs_clash = "# Plan\n\nfirst line changed elsewhere\n\nlast line\n";
    struct Case {
        const char* what;
        const std::string& theirs;
        // Typed after the save was handed over; empty: nothing.
        std::string typed_on;
        bool conflict;
        // What the disk and the editor hold once the save is taken in.
        const std::string& on_disk;
        const std::string& editor;
        bool document_follows;
    };
    const std::string clash_on = "# Plan\n\nfirst line typed\n\nlast line typed on too\n";
    const Case cases[] = {
        { "a change apart, the editor as given", theirs_apart, "", false, merged, merged, true },
        { "a change apart, typed on elsewhere", theirs_apart, TYPED_ON, false, merged, merged_on, true },
        { "a change of the same line", theirs_clash, TYPED_ON, true, theirs_clash, TYPED_ON, false },
        // The merge on disk cannot be carried over to the newer text: the
        // document keeps its old base, for the next save to meet it.
        { "typed on over the merged line", theirs_apart, clash_on, false, merged, clash_on, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NotebookSession session = session_on(SAVED);
        session.update_editor_text(GIVEN);
        auto job = session.begin_background_save();
        ASSERT_TRUE(job);
        if (!c.typed_on.empty())
            session.update_editor_text(c.typed_on);
        write_at("Plan.md", c.theirs);
        job->run();
        auto taken = session.take_background_save(job->number());
        ASSERT_TRUE(taken);
        ASSERT_EQ(taken->failure.has_value(), c.conflict);
        if (c.conflict) {
            ASSERT_TRUE(taken->failure->save());
            EXPECT_EQ(taken->failure->save()->kind(), SaveError::Kind::Conflict);
        }
        EXPECT_EQ(taken->document_follows, c.document_follows);
        EXPECT_EQ(read_at("Plan.md"), c.on_disk);
        EXPECT_EQ(editor_text(session), c.editor);
        if (!c.document_follows) {
            EXPECT_EQ(session.editor()->document.text(), SAVED);
            // The next save meets the file's change: nothing is written
            // over it.
            auto again = session.save_editor();
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error().save()->kind(), SaveError::Kind::Conflict);
            EXPECT_EQ(read_at("Plan.md"), c.on_disk);
            EXPECT_EQ(editor_text(session), c.editor);
        }
    }
}

TEST_F(BackgroundSaves, AFailedWriteIsReportedAndLosesNothing)
{
    NotebookSession session = session_on(SAVED);
    fs::permissions(root / "Plan.md", fs::perms::owner_read);
    session.update_editor_text(GIVEN);
    auto job = session.begin_background_save();
    ASSERT_TRUE(job);
    job->run();
    auto taken = session.take_background_save(job->number());
    fs::permissions(root / "Plan.md", fs::perms::owner_all);
    ASSERT_TRUE(taken && taken->failure);
    EXPECT_EQ(taken->failure->message(), "Could not save Plan.md: Document is read-only");
    EXPECT_FALSE(taken->document_follows);
    EXPECT_FALSE(taken->document_gone);
    EXPECT_EQ(read_at("Plan.md"), SAVED);
    EXPECT_EQ(editor_text(session), GIVEN);
    EXPECT_EQ(session.editor()->document.text(), SAVED);
    EXPECT_TRUE(versions("history").empty());

    // A file gone from its path is told apart: save_editor writes it again.
    auto next = session.begin_background_save();
    ASSERT_TRUE(next);
    fs::remove(root / "Plan.md");
    next->run();
    auto gone = session.take_background_save(next->number());
    ASSERT_TRUE(gone && gone->failure);
    EXPECT_TRUE(gone->document_gone);
    EXPECT_FALSE(exists_at("Plan.md"));
    ASSERT_TRUE(session.save_editor());
    EXPECT_EQ(read_at("Plan.md"), GIVEN);
}

// A canvas is saved on another thread as a note is; a canvas text handed
// over while it was being made is the text the save writes, and a newer
// one handed over after is taken in with the save and written by the next.
TEST_F(BackgroundSaves, ACanvasSavesTheTextHandedOver)
{
    const std::string saved = R"({"nodes":[],"edges":[]})";
    const std::string handed = R"({"nodes":[{"id":"a","type":"text","x":0,"y":0,"width":10,"height":10,"text":"one"}],"edges":[]})";
    const std::string newer = R"({"nodes":[{"id":"a","type":"text","x":5,"y":0,"width":10,"height":10,"text":"one"}],"edges":[]})";
    write_at("Board.canvas", saved);
    NotebookSession session = NotebookSession::open(root).expect("the test notebook opens");
    ASSERT_TRUE(session.navigate(Selection::Document { path_of("Board.canvas") }));
    EXPECT_FALSE(session.begin_background_save()) << "nothing to save";

    session.hand_over_canvas_text([&] { return std::optional<std::string>(handed); });
    auto job = session.begin_background_save();
    ASSERT_TRUE(job);
    EXPECT_FALSE(session.canvas_text_pending());
    EXPECT_EQ(editor_text(session), handed);
    session.hand_over_canvas_text([&] { return std::optional<std::string>(newer); });
    std::thread([&] { job->run(); }).join();
    EXPECT_EQ(read_at("Board.canvas"), handed);
    auto taken = session.take_background_save(job->number());
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->failure) << *taken->failure;
    EXPECT_TRUE(taken->document_follows);
    // Taken in with the save, the newer text is the editor's, still unsaved.
    EXPECT_FALSE(session.canvas_text_pending());
    EXPECT_EQ(editor_text(session), newer);
    EXPECT_TRUE(session.editor()->dirty());

    auto next = session.begin_background_save();
    ASSERT_TRUE(next);
    next->run();
    ASSERT_TRUE(session.take_background_save(next->number()));
    EXPECT_EQ(read_at("Board.canvas"), newer);
    EXPECT_FALSE(session.editor()->dirty());
    EXPECT_EQ(versions("history"), (std::multiset<std::string> { saved, handed }));
}
