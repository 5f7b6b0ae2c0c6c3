// The end of the wizard over a real workspace: a temporary configuration
// folder, recording resize and profile-sync ports, and the failures that
// stop it part way.
#include "tavrik_desktop/workspace/onboarding/wizard.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_platform/fault_injection.h"

#include "fixture.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <cerrno>
#include <set>

namespace tavrik_desktop::workspace::onboarding {

namespace fs = std::filesystem;
using testing::Fakes;
using testing::Scratch;

namespace {

// Compared byte for byte with the progress file, so key order, the two-space indent and the
// missing final newline all count. Apart from the step, the values are those of a fresh Progress:
// finishing clears the root, the first note and the language set in FinishRun.
constexpr const char* FINAL_RECORD = "{\n"
                                     "  \"step\": \"Done\",\n"
                                     "  \"parent\": null,\n"
                                     "  \"user\": null,\n"
                                     "  \"root\": null,\n"
                                     "  \"first_note\": null,\n"
                                     "  \"preparing_local\": false,\n"
                                     "  \"starter_language\": null,\n"
                                     "  \"new_remote\": null,\n"
                                     "  \"restored\": {}\n"
                                     "}";

// A wizard standing on its Profile page with a notebook on disk, ready for finish(). The scratch
// folder is declared first and so destroyed last, after the workspace that works in it.
struct FinishRun {
    Scratch scratch;
    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    std::unique_ptr<Workspace> workspace;
    // The workspace owns the wizard; this pointer turns null when the object is really deleted,
    // which comes later than the moment the workspace lets go of it.
    QPointer<Wizard> wizard;
    fs::path root;

    FinishRun()
    {
        // Both paths point into the scratch folder before the window is built from the fakes, so
        // nothing is looked up in the user's own folders.
        fakes->preferences_path = scratch.preferences();
        fakes->documents = scratch.root() / "Documents";
        workspace = testing::main_window(fakes);
        workspace->wizard = Wizard::start(scratch.preferences(), true, workspace.get(), workspace->preferences);
        wizard = workspace->wizard.get();
        root = scratch.notebook("Moje notatki", { { "Pierwsza notatka.md", "# Spokojna sobota\n" },
                                                    { "Plany na weekend.md", "- [ ] a\n" } });
        // The state is set directly instead of walking through the pages; the checkpoint below
        // then writes it, so memory and file agree when a test begins.
        w().progress.step = Step::Profile;
        w().progress.parent = scratch.root();
        w().progress.root = root;
        w().progress.first_note = "Pierwsza notatka.md";
        w().progress.starter_language = StarterLanguage::Polish;
        w().preferences.profile_name = "Ola";
        w().preferences.show_sidebar = false;
        // Tests compare the progress file with this state, so a checkpoint that fails ends the run
        // instead of letting them go on with a file that does not match.
        if (auto failed = w().checkpoint())
            qFatal("checkpoint: %s", failed->c_str());
        // Emptied so that a size found later was asked for by finish() and not by the set-up
        // above.
        fakes->resizes.clear();
        // The window's own start queued one.
        fakes->profile_syncs = 0;
    }
    Wizard& w() { return *wizard; }
    // Counts the focus requests of the plain editor input, which opening a
    // note replaces.
    std::shared_ptr<int> count_editor_focus()
    {
        // Shared because the lambdas outlive this function: the connections go on counting while
        // the test reads the same integer.
        auto count = std::make_shared<int>(0);
        auto watched = std::make_shared<std::set<TextInput*>>();
        // Runs once now and again on each change of the workspace, to catch an input made in
        // between. The set keeps an input from being connected twice, which would count one
        // request as two.
        auto watch = [this, count, watched] {
            TextInput* input = workspace->pages.markdown.get();
            if (input && watched->insert(input).second)
                QObject::connect(input, &TextInput::focus_requested, input, [count] { ++*count; });
        };
        watch();
        QObject::connect(workspace.get(), &Workspace::changed, workspace.get(), watch);
        return count;
    }
    fs::path file(const char* name) const { return scratch.root() / "config" / name; }
    // Null both when no notebook is open and when one is open with no note selected; tests that
    // need to tell these apart look at the session as well.
    const NotebookPath* selected() const
    {
        return workspace->session ? workspace->session->selection().document() : nullptr;
    }
};

} // namespace

class FinishTest : public QObject {
    Q_OBJECT
private slots:
    // Qt runs this before each test function and each data row, so a language chosen by an earlier
    // test does not carry over into the texts compared here.
    void init() { locale::set(false); }

    void the_offline_end_opens_the_first_note_and_removes_the_wizard()
    {
        FinishRun run;
        // Watching has to begin before finish(), since the editor input is replaced and focused
        // during that call.
        auto focus = run.count_editor_focus();
        run.w().finish();
        // The workspace has already let go of the wizard, but the object lives until its deferred
        // delete is delivered. That is why its error and progress can still be read after
        // finish(), and why the test sends those events by hand at the end.
        QVERIFY(run.wizard);
        QVERIFY(!run.w().error);
        QVERIFY(!run.workspace->wizard);
        QCOMPARE(run.workspace->session->notebook().root(), run.root);
        QVERIFY(run.selected());
        QCOMPARE(run.selected()->text(), std::string("Pierwsza notatka.md"));
        // The pending focus names the notebook as well as the note, so a request for the same
        // relative path in another notebook would not match.
        QCOMPARE(run.workspace->pages.pending_focus,
            std::optional(std::pair(run.root, NotebookPath::make("Pierwsza notatka.md").value())));
        QCOMPARE(*focus, 1);
        QCOMPARE(run.workspace->preferences.profile_name, std::optional<std::string>("Ola"));
        QVERIFY(!run.workspace->sidebar.visible);
        // One entry, so the window is resized once and not again for each step of the end.
        QCOMPARE(run.fakes->resizes, std::vector<QSize> { QSize(1200, 800) });
        // The count was set to zero after the window's own start, so this one belongs to finish().
        QCOMPARE(run.fakes->profile_syncs, 1);
        QCOMPARE(run.fakes->last_profile_sync, run.fakes->preferences_path);
        QCOMPARE(Scratch::read(run.file("onboarding.json")), std::string(FINAL_RECORD));
        QVERIFY(Scratch::read(run.file("preferences.json")).find("\"Ola\"") != std::string::npos);
        QVERIFY(!run.fakes->saved_states.empty());
        QCOMPARE(run.w().progress.step, Step::Done);
        // The wizard goes once the call is over.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!run.wizard);
    }

    void without_a_first_note_the_notebook_opens_where_it_is()
    {
        FinishRun run;
        // The root stays set, so finish() still opens the notebook; just the selection and the
        // focus that depend on a note fall away.
        run.w().progress.first_note.reset();
        auto focus = run.count_editor_focus();
        run.w().finish();
        QVERIFY(!run.w().error);
        QCOMPARE(run.workspace->session->notebook().root(), run.root);
        QVERIFY(!run.selected());
        QVERIFY(!run.workspace->pages.pending_focus);
        QCOMPARE(*focus, 0);
        QVERIFY(!run.workspace->wizard);
    }

    void without_a_root_nothing_happens()
    {
        FinishRun run;
        run.w().progress.root.reset();
        // The file still names the root, because the reset above changed memory alone. A finish()
        // that wrote a checkpoint before looking at the root would change these bytes.
        const std::string before = Scratch::read(run.file("onboarding.json"));
        // Both spies must exist before the call; they show that finish() returns without even a
        // signal that would redraw the page.
        QSignalSpy changed(run.wizard.data(), &Wizard::changed);
        QSignalSpy workspace_changed(run.workspace.get(), &Workspace::changed);
        run.w().finish();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(workspace_changed.count(), 0);
        QVERIFY(!run.w().error);
        QVERIFY(!fs::exists(run.file("preferences.json")));
        QCOMPARE(Scratch::read(run.file("onboarding.json")), before);
        QVERIFY(run.workspace->wizard);
        QVERIFY(!run.workspace->session);
    }

    void a_failed_step_stops_the_end_and_keeps_what_was_done_data()
    {
        QTest::addColumn<QString>("fault");
        // These two columns say how far finish() got: preferences written, then the notebook
        // opened. The rows follow the order of the steps, so the values turn from false to true
        // down the table; the last row fails before either step.
        QTest::addColumn<bool>("saved_preferences");
        QTest::addColumn<bool>("switched");
        QTest::newRow("preferences") << "preferences" << false << false;
        QTest::newRow("switch") << "switch" << true << false;
        QTest::newRow("first note") << "note" << true << true;
        QTest::newRow("remember") << "remember" << true << true;
        QTest::newRow("progress file") << "progress" << true << true;
        QTest::newRow("workspace gone") << "gone" << false << false;
    }
    void a_failed_step_stops_the_end_and_keeps_what_was_done()
    {
        QFETCH(QString, fault);
        QFETCH(bool, saved_preferences);
        QFETCH(bool, switched);
        FinishRun run;
        const Progress before = run.w().progress;
        const std::string saved_progress = Scratch::read(run.file("onboarding.json"));
        std::string expected;
        // Optional so that the fault can be lifted in mid-test; as a plain local it would last to
        // the end of the scope and break the retry as well.
        std::optional<tavrik_platform::ScopedFault> injected;
        if (fault == "preferences") {
            // The preferences' folder is a file.
            run.w().preferences_path = run.scratch.root() / "plain" / "preferences.json";
            Scratch::write(run.scratch.root() / "plain", "x");
        } else if (fault == "switch") {
            // With its folder gone the notebook cannot be opened, while the preferences, saved one
            // step earlier, remain on disk.
            fs::remove_all(run.root);
        } else if (fault == "note") {
            // The path is checked after the switch, so the notebook is already open when the ".."
            // component is refused.
            run.w().progress.first_note = "../outside.md";
            expected = "Use a relative path without '.' or '..' components";
        } else if (fault == "remember") {
            run.fakes->save_error = "Brak miejsca na dysku";
        } else if (fault == "progress") {
            // The preferences' temporary file is the first made; the
            // progress file's is refused, as in a folder without write bits.
            injected.emplace(tavrik_platform::FaultPoint::Create, EACCES, 1);
            expected = "Permission denied";
        } else if (fault == "gone") {
            // Clears the wizard's link to the window, not the window's hold on the wizard, so the
            // wizard can still be asked for its error.
            run.w().workspace = nullptr;
            expected = "window not found";
        }
        run.w().finish();
        // Lifted before the checks, since the resumed wizard and the second finish() below need to
        // create files again.
        injected.reset();
        QVERIFY(run.w().error);
        if (!expected.empty())
            QCOMPARE(QString::fromStdString(*run.w().error), QString::fromStdString(expected));
        // The workspace's own line, copied.
        if (fault == "switch" || fault == "remember")
            QCOMPARE(run.w().error, run.workspace->error);
        // Preferences are not rolled back when a later step fails: with "note" as the fault the
        // file exists although finish() ended in an error.
        QCOMPARE(fs::exists(run.file("preferences.json")), saved_preferences && fault != "preferences");
        // The same goes for the opened notebook, which stays open after a failed note, remember or
        // progress step.
        QCOMPARE(run.workspace->session.has_value(), switched);
        // The wizard stays on its page with its progress, and the next start
        // resumes it.
        QVERIFY(run.workspace->wizard);
        // Holds for the failed progress write too: the step in memory must not stay at Done when
        // the file could not record it, or the page and the next start would disagree.
        QCOMPARE(run.w().progress.step, before.step);
        // The resize and the profile sync come after the last step that can fail here, so neither
        // happens in any row.
        QVERIFY(run.fakes->resizes.empty());
        QCOMPARE(run.fakes->profile_syncs, 0);
        if (fault == "progress") {
            QCOMPARE(run.selected()->text(), std::string("Pierwsza notatka.md"));
            // The file kept its step: a start now resumes the wizard there.
            QCOMPARE(Scratch::read(run.file("onboarding.json")), saved_progress);
            // A second wizard made from the file, with the window still owning the first. It is
            // held locally and destroyed before the first one is tried again.
            auto resumed
                = Wizard::start(run.scratch.preferences(), false, run.workspace.get(), run.workspace->preferences);
            QVERIFY(resumed);
            QCOMPARE(resumed->progress.step, Step::Profile);
            resumed.reset();
            // Trying again ends it.
            run.w().finish();
            // A second finish() meets a notebook that is already open and preferences that are
            // already written, so its steps have to bear being repeated.
            QVERIFY(!run.w().error);
            QCOMPARE(Scratch::read(run.file("onboarding.json")), std::string(FINAL_RECORD));
        }
    }
};

namespace {
testing::Registration<FinishTest> finish_test_registration;
}

} // namespace tavrik_desktop::workspace::onboarding

#include "finish_test.moc"
