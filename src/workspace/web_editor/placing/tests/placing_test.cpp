// The three pages placed over fake views on the probe's notebook: creation
// and the start-up watches on the fake clock, styling and loading, moving
// and hiding, the focus requests and every failure path.
#include "tavrik_desktop/workspace/web_editor/placing.h"

#include "captured_stderr.h"
#include "gate_probe.h"

#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/saving.h"

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor::testing;
namespace we = tavrik_desktop::workspace::web_editor;
using we::Bounds;
using we::EditorScope;
using we::SnapshotPage;

namespace {

using tavrik_desktop::workspace::testing::CapturedStderr;

// Position first, then size: the last two numbers are width and height, so the case that passes 0
// as the fourth value gives an area without height. Most placements use this one area, so a
// repeated placement has no reason to move the page.
constexpr Bounds AREA { 10, 80, 600, 400 };

// The arguments of every setSession call among the scripts, as JSON arrays
// (generation, markdown, base address, title, cover).
std::vector<nlohmann::json> sessions(const PageRecord& record)
{
    // The page is called with a JavaScript spread, so what follows the three dots is one JSON
    // array of all the arguments. For `window.tavrikEditor.setSession(...[1,"# Plan\n"]);` the
    // head is cut off in front and the two characters `);` behind, which leaves `[1,"# Plan\n"]`
    // to parse. A script that carried a further call after setSession would not parse here.
    static const std::string head = "window.tavrikEditor.setSession(...";
    std::vector<nlohmann::json> out;
    for (const auto& script : record.scripts)
        if (script.starts_with(head))
            out.push_back(nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2)));
    // The order is that of sending, so back() is the latest load and the length is the number of
    // loads so far. Tests lean on both, and a page that has been sent nothing gives an empty list.
    return out;
}

std::size_t count_starting(const PageRecord& record, std::string_view start)
{
    // Compares prefixes and not whole scripts, so a script that goes on after the given start
    // still counts.
    return static_cast<std::size_t>(std::count_if(
        record.scripts.begin(), record.scripts.end(), [&](const std::string& s) { return s.starts_with(start); }));
}

// The settings object of the last style script of the canvas page.
nlohmann::json last_canvas_settings(const PageRecord& record)
{
    // The leading semicolon ties the match to a setSettings call that follows another call in the
    // same script. The style is sent as one script, with setTheme first.
    static const std::string marker = ";window.tavrikEditor.setSettings(";
    // Walks from the newest script back, since a zoom change sends a further style and the test
    // wants the settings now in force, not the first ones.
    for (auto it = record.scripts.rbegin(); it != record.scripts.rend(); ++it) {
        const auto at = it->find(marker);
        if (it->starts_with("window.tavrikEditor.setTheme(") && at != std::string::npos) {
            const auto start = at + marker.size();
            // Dropping two characters removes the closing `);`, which works only while setSettings
            // is the last call of the script. That holds for the canvas page, whose style carries
            // no setReadonly; the note page's style ends with setReadonly and could not be read
            // this way.
            return nlohmann::json::parse(it->substr(start, it->size() - start - 2));
        }
    }
    // No style was sent. The caller then finds no number under its key, and reading one throws, so
    // the test fails instead of comparing a made-up value.
    return nullptr;
}

// Placing's ports over the probe's pages and the test's dialog and canvas
// state, read when placing asks.
class ProbePorts final : public we::PlacingPorts {
public:
    // The dialog flag, the editable flag and the card are taken by reference, not copied. A test
    // can therefore change the fixture's members after init and the next placement sees the new
    // values. In return, the fixture must outlive these ports.
    ProbePorts(GateProbe& probe, const bool& dialog, const bool& canvas_editable,
        const std::optional<we::CanvasCard>& card)
        : m_probe(probe), m_dialog(dialog), m_canvas_editable(canvas_editable), m_card(card)
    {
    }

    tavrik_common::Result<std::unique_ptr<we::WebEditor>> create_page(
        QWidget& window, Workspace& workspace, we::PageLanguage language, EditorScope scope) const override
    {
        // Goes to the probe, so that a test can make creation fail through creation_error and can
        // count the pages made for each scope.
        return m_probe.create_page(window, workspace, language, scope);
    }
    bool blocks_owner(const QWidget&) const override { return m_dialog; }
    bool canvas_editable(const Workspace&) const override { return m_canvas_editable; }
    std::optional<we::CanvasCard> canvas_card(
        const Workspace&, const std::string& id, const tavrik_desktop::theme::KitTheme&) const override
    {
        // Only the id that edit_card puts into the editing state has a card. Any other id, or an
        // empty m_card, reads as a card that is gone, which is how the test for a vanished card
        // makes the page hide.
        return id == "c1" ? m_card : std::nullopt;
    }

private:
    GateProbe& m_probe;
    const bool& m_dialog;
    const bool& m_canvas_editable;
    const std::optional<we::CanvasCard>& m_card;
};

} // namespace

// QtTest runs the private slots as tests, with init before and cleanup after each data row, so
// every row starts with a new probe and no page. A slot whose name ends in _data supplies the rows
// for the slot of the same name without that ending. The helpers above the slots are ordinary
// methods and are not run by themselves.
class PlacingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GateProbe> m_probe;
    // This and the next two members are what ProbePorts reads by reference. They are the test's
    // means of changing the answers placing gets between two placements.
    bool m_dialog = false;
    bool m_canvas_editable = true;
    std::optional<we::CanvasCard> m_card;

    GateProbe& p() { return *m_probe; }
    Workspace& w() { return m_probe->workspace(); }
    QWidget& window() { return m_probe->window(); }
    // The three page getters look the page up afresh on each call and give null while there is
    // none. Tests call them again after each step and keep no pointer, because a time-out or a
    // failure can take the page away.
    we::WebEditor* note() { return we::note_page(w()); }
    we::WebEditor* task() { return we::task_page(w()); }
    we::WebEditor* canvas() { return we::canvas_page(w()); }
    // Records belong to the probe and are found by the kind of page, not through the page itself.
    // They can be read even when no such page was made, as the native input test does for the page
    // it expects to be left alone.
    PageRecord& note_record() { return p().record(SnapshotPage::Note); }
    PageRecord& task_record() { return p().record(SnapshotPage::Task); }
    PageRecord& canvas_record() { return p().record(SnapshotPage::Canvas); }

    // What the window does on a refresh: the page takes the note, then the
    // layout places it.
    void place()
    {
        // The refresh goes first so that a ready page holds the right text before it is placed and
        // shown. On the very first call there is no page yet, and place_editor makes it.
        we::refresh_note_page(w());
        we::place_editor(w(), AREA, window());
    }

    // A note page made by the first placement and then reported ready.
    void ready_note_page()
    {
        // It takes two placements: the first makes the page, which is not ready, and the second,
        // after the flag is set by hand, styles, loads and shows it. A QVERIFY that fails here
        // leaves only this helper, though the test is still marked as failed.
        place();
        QVERIFY(note());
        note()->ready = true;
        place();
    }

    void select_task(const std::string& id)
    {
        // The task is always said to come from Plan.md, whatever the id. The id is not checked, so
        // the tests can pass an empty or a positional one and see which base address comes out.
        TaskReference task;
        task.root = p().root();
        task.id = id;
        task.document = NotebookPath::make("Plan.md").value();
        w().inspector.selected_task = task;
    }

    void edit_card()
    {
        // The canvas must be the open document and the key must name the same file, since the page
        // hides once another document is open. Calling this again starts a new edit, which the
        // failure test uses after its first edit was ended.
        p().open("Board.canvas");
        w().canvas.editing = tavrik_desktop::workspace::canvas::CanvasEditing { "c1", std::nullopt, false };
        w().canvas.key
            = tavrik_desktop::workspace::canvas::CanvasKey { p().root(), NotebookPath::make("Board.canvas").value() };
        // Zoom 1 is the base for the font size: the card is then written at 14, and the later
        // change to 2 gives 28.
        w().canvas.camera.zoom = 1.0f;
        // The first colour is the background and the second the text. Each part runs from 0 to 1
        // and is scaled to 255 and rounded: 0.5 gives 127.5, so 128 or hex 80, and the whole
        // colour reaches the page as #ffff80 on #000000.
        m_card = we::CanvasCard { { 1, 1, 0.5f }, { 0, 0, 0 }, "Card *text*" };
    }

    // Unlike place(), this needs no refresh before it: the one call makes the page, and on a later
    // call styles, loads, focuses and places it.
    void place_card() { we::place_canvas_editor(w(), { 40, 50, 200, 120 }, window()); }

private slots:
    void init()
    {
        // The new probe comes first, since the wiring and the ports below are taken from it. The
        // flags and the card are put back to their defaults because the same fixture object serves
        // every test.
        m_probe = std::make_unique<GateProbe>();
        m_dialog = false;
        m_canvas_editable = true;
        m_card.reset();
        we::setup_placing(w().wiring(), std::make_shared<ProbePorts>(p(), m_dialog, m_canvas_editable, m_card));
    }
    void cleanup()
    {
        // Ends the probe, with its window, workspace and pages, while the members that the ports
        // refer to are still alive.
        m_probe.reset();
    }

    // ----- The note page: creation and the start-up watch.

    void the_first_placement_makes_a_hidden_page_in_the_chosen_language_data()
    {
        QTest::addColumn<bool>("english");
        QTest::newRow("Polish") << false;
        QTest::newRow("English") << true;
    }
    void the_first_placement_makes_a_hidden_page_in_the_chosen_language()
    {
        QFETCH(bool, english);
        // Set before the first placement, because the language is handed over when the page is
        // made.
        w().preferences.language = english ? tavrik_desktop::preferences::Language::English
                                            : tavrik_desktop::preferences::Language::Polish;
        place();
        // The second placement must find the page of the first. It makes no other page, does not
        // repeat the move to the same area, and starts no second watch, which the counts below
        // show.
        place();
        QCOMPARE(p().created(EditorScope::Document), 1);
        QCOMPARE(*note_record().language, english ? we::PageLanguage::English : we::PageLanguage::Polish);
        // Not ready: moved into place once, never shown, nothing sent.
        QCOMPARE(note_record().geometries.size(), std::size_t(1));
        QVERIFY(note_record().visibility.empty());
        QVERIFY(note_record().scripts.empty());
        QVERIFY(!note()->visible);
        // The one pending timer is the start-up watch of the single page.
        QCOMPARE(p().clock().pending(), std::size_t(1));
    }

    void the_start_up_watch_data()
    {
        QTest::addColumn<int>("ready_at");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("gives_up");
        // The time allowed is 8 s, so 7900 ms is just inside it. A ready_at of -1 means that the
        // page never reports ready.
        QTest::newRow("ready at 7.9 s") << 7900 << false << false;
        QTest::newRow("never ready") << -1 << false << true;
        QTest::newRow("replaced, the new one not ready") << -1 << true << false;
    }
    void the_start_up_watch()
    {
        QFETCH(int, ready_at);
        QFETCH(bool, replaced);
        QFETCH(bool, gives_up);
        // Stands before the first placement so that nothing written to stderr in the test is
        // missed; the rows that do not give up must leave it empty.
        CapturedStderr captured;
        place();
        if (ready_at >= 0) {
            p().clock().advance(std::chrono::milliseconds(ready_at));
            note()->ready = true;
        }
        if (replaced) {
            // The first page starts at 0 and is dropped at 4000 ms, when the second is made. The
            // clock then goes on to 8000 ms, where the first page's watch would fire. The second
            // has had only 4000 ms by then and must stay, so a watch may act only on the page it
            // was started for.
            p().clock().advance(std::chrono::milliseconds(4000));
            // The user retried from the plain editor: a page of its own.
            we::use_markdown_fallback(w());
            w().pages.markdown_fallback = false;
            place();
            QCOMPARE(p().created(EditorScope::Document), 2);
        }
        // The first page's time is up.
        p().clock().advance(std::chrono::milliseconds(8000) - p().clock().now());
        // Read after the clock has moved, so that it holds the time-out message if there was one.
        // The flag, the missing page and the message must agree: all three for a page that gave
        // up, none of them otherwise.
        const std::string text = captured.text();
        QCOMPARE(w().pages.markdown_fallback, gives_up);
        QCOMPARE(note() == nullptr, gives_up);
        QCOMPARE(text, std::string(gives_up ? "Tavrik editor: WebView startup timed out\n" : ""));
        if (gives_up)
            QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\n"));
    }

    // A page started before any note asked for it is the one the first
    // placement uses: made once, hidden and unplaced until then, and loaded
    // with the note as soon as it is ready.
    void a_page_started_early_serves_the_first_note()
    {
        w().preferences.language = tavrik_desktop::preferences::Language::English;
        // The result says whether this call made a page: true here, and false further down, where
        // the page is already there.
        QVERIFY(we::start_note_page_early(w(), window()));
        QCOMPARE(p().created(EditorScope::Document), 1);
        QCOMPARE(*note_record().language, we::PageLanguage::English);
        QVERIFY(note_record().geometries.empty());
        QVERIFY(note_record().scripts.empty());
        QVERIFY(!note()->visible);
        // Its start-up watch runs from now.
        QCOMPARE(p().clock().pending(), std::size_t(1));
        // A second call finds the page.
        QVERIFY(!we::start_note_page_early(w(), window()));
        // Up to here nothing has been sent. One placement now does the styling, the load and the
        // showing, and the creation count stays at 1 because it takes over the early page.
        note()->ready = true;
        place();
        QCOMPARE(p().created(EditorScope::Document), 1);
        const auto loads = sessions(note_record());
        QCOMPARE(loads.size(), std::size_t(1));
        QCOMPARE(loads[0][1].get<std::string>(), std::string("# Plan\n"));
        QCOMPARE(note_record().visibility, std::vector<bool> { true });
        QVERIFY(we::shows_document(*note(), p().root(), "Plan.md"));
    }

    void an_early_page_that_never_starts_gives_way_to_the_plain_editor()
    {
        CapturedStderr captured;
        QVERIFY(we::start_note_page_early(w(), window()));
        // No placement has happened, so the time-out alone has to switch to the plain editor and
        // fill it with the open note.
        p().clock().advance(we::STARTUP_TIMEOUT);
        QCOMPARE(captured.text(), std::string("Tavrik editor: WebView startup timed out\n"));
        QVERIFY(w().pages.markdown_fallback);
        QVERIFY(!note());
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\n"));
    }

    // Nothing is made over the plain editor, and a page that cannot be made
    // is no failure yet: the first placement tries again and reports it.
    void an_early_start_leaves_the_plain_editor_and_failures_alone()
    {
        w().pages.markdown_fallback = true;
        // False is the answer both when the plain editor is on and when creation fails, so the
        // caller cannot tell the two apart by it. The state checked below shows that neither case
        // changes anything.
        QVERIFY(!we::start_note_page_early(w(), window()));
        QCOMPARE(p().created(EditorScope::Document), 0);
        w().pages.markdown_fallback = false;

        p().creation_error = "no engine";
        {
            CapturedStderr captured;
            QVERIFY(!we::start_note_page_early(w(), window()));
            // The failed early start stays silent. The same failure is reported by the placement
            // below, once, and only that one turns the plain editor on.
            QCOMPARE(captured.text(), std::string());
        }
        QVERIFY(!w().pages.markdown_fallback);
        QVERIFY(!note());
        QVERIFY(!w().error);
        CapturedStderr captured;
        place();
        QCOMPARE(captured.text(), std::string("Tavrik editor: could not start WebView: no engine\n"));
        QVERIFY(w().pages.markdown_fallback);
    }

    // A page that never reports ready: a switch meanwhile goes through (the
    // page holds no text), the plain editor then shows the note the tab
    // names, and typing there saves.
    void a_page_that_never_starts_leaves_a_working_plain_editor()
    {
        CapturedStderr captured;
        place();
        // The note is switched 3 s into the wait. The later advance goes to STARTUP_TIMEOUT
        // counted from the start, not from the switch, so a switch does not lengthen the time a
        // page has to start.
        p().clock().advance(std::chrono::milliseconds(3000));
        p().open("TASKS.MD");
        place();
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("TASKS.MD"));
        // The page was never ready, so neither note was sent to it. There was no text in it that
        // the switch could have lost.
        QCOMPARE(sessions(note_record()).size(), std::size_t(0));
        p().clock().advance(we::STARTUP_TIMEOUT - p().clock().now());
        QVERIFY(w().pages.markdown_fallback);
        QVERIFY(!note());
        // This is the text of TASKS.MD and not of Plan.md, which was open when the page was made:
        // the plain editor is filled from the session at the moment of the time-out.
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("- [ ] t\n"));

        w().pages.markdown->set_text(QStringLiteral("- [ ] t\n- [ ] typed\n"));
        // Typing only starts the autosave wait. The file is read after the clock has passed that
        // delay, which proves that edits in the plain editor go all the way to disk.
        p().clock().advance(tavrik_desktop::workspace::AUTOSAVE_DELAY);
        QCOMPARE(tavrik_desktop::workspace::testing::Scratch::read(p().root() / "TASKS.MD"),
            std::string("- [ ] t\n- [ ] typed\n"));
        // Switches from here on load the plain editor.
        p().open("Plan.md");
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\n"));
    }

    void a_page_that_cannot_start_gives_way_to_the_plain_editor()
    {
        CapturedStderr captured;
        p().creation_error = "no engine";
        place();
        QCOMPARE(captured.text(), std::string("Tavrik editor: could not start WebView: no engine\n"));
        QVERIFY(w().pages.markdown_fallback);
        QVERIFY(!note());
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\n"));
        // With the plain editor on, placing does nothing; a retry makes a
        // new page on the next placement.
        p().creation_error.reset();
        place();
        // Still 0 after two placements: a failed creation is not counted, and the second placement
        // made no attempt that succeeded although the error had been cleared. Only clearing
        // markdown_fallback lets a page be made again.
        QCOMPARE(p().created(EditorScope::Document), 0);
        w().pages.markdown_fallback = false;
        place();
        QCOMPARE(p().created(EditorScope::Document), 1);
    }

    // ----- Styling and loading.

    void a_ready_page_is_styled_loaded_and_shown()
    {
        ready_note_page();
        const auto loads = sessions(note_record());
        QCOMPARE(loads.size(), std::size_t(1));
        // The five arguments in turn: the generation starts at 1 for the first load, then come the
        // text, the base address with the dot of Plan.md encoded as %2E, the title without its
        // extension, and a null cover because the note names none.
        QCOMPARE(loads[0][0].get<std::uint64_t>(), std::uint64_t(1));
        QCOMPARE(loads[0][1].get<std::string>(), std::string("# Plan\n"));
        QVERIFY(loads[0][2].get<std::string>().ends_with("/Plan%2Emd"));
        QCOMPARE(loads[0][3].get<std::string>(), std::string("Plan"));
        QVERIFY(loads[0][4].is_null());
        // The style goes first, so that the note never shows unstyled.
        QVERIFY(note_record().scripts.front().starts_with("window.tavrikEditor.setTheme("));
        QVERIFY(note_record().scripts.front().ends_with("window.tavrikEditor.setReadonly(false);"));
        // The page keeps the number of its latest load, the same one that was sent as the first
        // argument.
        QCOMPARE(note()->generation, std::uint64_t(1));
        QVERIFY(we::shows_document(*note(), p().root(), "Plan.md"));
        QCOMPARE(note_record().visibility, std::vector<bool> { true });
        QVERIFY(note()->visible);
        // Nothing changed: nothing is sent again and the view stays put.
        const auto scripts = note_record().scripts.size();
        const auto moves = note_record().geometries.size();
        place();
        QCOMPARE(note_record().scripts.size(), scripts);
        QCOMPARE(note_record().geometries.size(), moves);
    }

    void the_cover_and_read_only_state_reach_the_page()
    {
        // Both changes are made before the page is ready, so its first load and first style must
        // already carry them. The cover is written as a comment in the note's own text, and the
        // page gets it as an address below the notebook's image folder.
        w().session->update_editor_text("<!-- tavrik:cover {\"image\":\"sky.png\"} -->\n# Plan\n");
        w().session->set_writable(false);
        ready_note_page();
        const auto loads = sessions(note_record());
        QCOMPARE(loads.size(), std::size_t(1));
        QVERIFY(loads[0][4].get<std::string>().ends_with("/%2Etavrik/images/sky%2Epng"));
        QVERIFY(note_record().scripts.front().ends_with("window.tavrikEditor.setReadonly(true);"));
    }

    void switching_typing_and_outside_changes()
    {
        ready_note_page();
        // Put in by hand, because the fake page reports no headings. It shows later which loads
        // keep the outline and which one clears it.
        note()->outline = { we::Heading { 0, 1, "Plan" } };

        // Typing in the page: the page and the session agree, nothing loads.
        w().session->update_editor_text("# Plan\nmore\n");
        // Setting the page's text to that of the session is what typing leaves behind. The load is
        // decided by comparing the two, so equal texts send nothing.
        note()->text = "# Plan\nmore\n";
        place();
        QCOMPARE(sessions(note_record()).size(), std::size_t(1));

        // A change from outside (a cover, a refresh) reloads the same note
        // and keeps its outline.
        w().session->update_editor_text("# Plan\nfrom disk\n");
        place();
        QCOMPARE(sessions(note_record()).size(), std::size_t(2));
        QCOMPARE(sessions(note_record()).back()[1].get<std::string>(), std::string("# Plan\nfrom disk\n"));
        QCOMPARE(note()->outline.size(), std::size_t(1));

        // Another note: loaded, with the old outline gone.
        p().open("TASKS.MD");
        place();
        QCOMPARE(sessions(note_record()).size(), std::size_t(3));
        QVERIFY(we::shows_document(*note(), p().root(), "TASKS.MD"));
        QVERIFY(note()->outline.empty());
        // Three loads in all: the first, the change from outside and the switch. The typing in
        // between did not raise the number.
        QCOMPARE(note()->generation, std::uint64_t(3));
    }

    // Checks sync_page, which may load a switched note without waiting for a placement. It does so
    // only for an ordinary note in a visible page with no snapshot pending; a task list or a
    // change to the same note is left to the next placement.
    void a_switch_loads_the_shown_page_at_once()
    {
        QFETCH(QString, target);
        QFETCH(bool, hidden);
        QFETCH(bool, pending);
        QFETCH(bool, loads);
        std::ofstream(p().root() / "Other.md", std::ios::binary) << "# Other\n";
        // The file was written behind the session's back, so the session has to read the notebook
        // again before the note is opened.
        QVERIFY(w().session->refresh());
        ready_note_page();
        QVERIFY(note()->visible);
        if (hidden)
            note()->hide();
        if (pending)
            note()->pending_snapshot = std::pair<std::uint64_t, we::SnapshotContinuation>(7, we::SnapshotContinuation());
        // An empty target stands for no switch at all: the open note's text changes instead.
        if (target.isEmpty())
            w().session->update_editor_text("# Plan\nfrom disk\n");
        else
            p().open(target.toUtf8().constData());
        we::sync_page(w());
        QCOMPARE(sessions(note_record()).size(), std::size_t(loads ? 2 : 1));
        if (loads) {
            QCOMPARE(sessions(note_record()).back()[1].get<std::string>(), std::string("# Other\n"));
            QVERIFY(we::shows_document(*note(), p().root(), "Other.md"));
        }
        // What is not loaded now, placing loads as before.
        if (!hidden && !pending) {
            // Every row that gets here ends with two loads. Where sync_page loaded at once,
            // placing must not load the note a second time; where it did not, placing makes up for
            // it.
            place();
            QCOMPARE(sessions(note_record()).size(), std::size_t(2));
        }
    }
    void a_switch_loads_the_shown_page_at_once_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("loads");
        QTest::newRow("another note") << "Other.md" << false << false << true;
        QTest::newRow("hidden page") << "Other.md" << true << false << false;
        QTest::newRow("snapshot pending") << "Other.md" << false << true << false;
        QTest::newRow("a task list") << "TASKS.MD" << false << false << false;
        QTest::newRow("the same note changed") << "" << false << false << false;
    }

    // A note switched to whose file cannot be written is made read-only only
    // after the page has its text: until it is drawn the page's keys are the
    // note left's, which a read-only style first would drop. Its first load,
    // and a read-only note again, are styled first as any note.
    void a_read_only_note_switched_to_is_made_so_after_its_text()
    {
        QFETCH(bool, left_read_only);
        std::ofstream(p().root() / "Other.md", std::ios::binary) << "# Other\n";
        QVERIFY(w().session->refresh());
        if (left_read_only)
            std::filesystem::permissions(p().root() / "Plan.md", std::filesystem::perms::owner_read);
        ready_note_page();
        // Only the scripts sent after this point belong to the switch; those of the first load are
        // cut off below.
        const std::size_t before = note_record().scripts.size();
        std::filesystem::permissions(p().root() / "Other.md", std::filesystem::perms::owner_read);
        p().open("Other.md");
        we::sync_page(w());
        // Write access is given back before the checks, because a failing check returns from the
        // test at once. The scripts are recorded by then, so the change cannot affect them.
        std::filesystem::permissions(p().root() / "Other.md", std::filesystem::perms::owner_all);
        std::filesystem::permissions(p().root() / "Plan.md", std::filesystem::perms::owner_all);
        const std::vector<std::string> scripts(note_record().scripts.begin() + static_cast<std::ptrdiff_t>(before),
            note_record().scripts.end());
        QCOMPARE(sessions(note_record()).back()[1].get<std::string>(), std::string("# Other\n"));
        // From a writable note there are two scripts: the load, then the style that turns
        // read-only on. From a read-only note the page already has that style, so the load is the
        // only one.
        QCOMPARE(scripts.size(), std::size_t(left_read_only ? 1 : 2));
        QVERIFY(scripts.front().starts_with("window.tavrikEditor.setSession("));
        if (!left_read_only)
            QVERIFY(scripts.back().ends_with("window.tavrikEditor.setReadonly(true);"));
        // The style remembered as applied must include the read-only state in both rows. It is
        // what later placements compare with to decide whether to send a style.
        QVERIFY(note()->applied_style->value("readonly", false));
    }
    void a_read_only_note_switched_to_is_made_so_after_its_text_data()
    {
        QTest::addColumn<bool>("left_read_only");
        QTest::newRow("from a writable note") << false;
        QTest::newRow("from a read-only note") << true;
    }

    void a_pending_snapshot_defers_the_load()
    {
        ready_note_page();
        p().open("TASKS.MD");
        // Stands for a snapshot that was asked for and not yet answered, with number 7 and an
        // empty continuation. Loading another note now would make the answer speak of the wrong
        // text.
        note()->pending_snapshot = std::pair<std::uint64_t, we::SnapshotContinuation>(7, we::SnapshotContinuation());
        we::refresh_note_page(w());
        // Another area than AREA, so that the move can be seen apart from the load: the position
        // follows at once while the text waits.
        we::place_editor(w(), { 0, 0, 500, 300 }, window());
        // Moved, but still holding the note the answer will be about.
        QCOMPARE(sessions(note_record()).size(), std::size_t(1));
        QVERIFY(we::shows_document(*note(), p().root(), "Plan.md"));
        QCOMPARE(note_record().geometries.back(), (std::array<int, 4> { 0, 0, 500, 300 }));
        // Answered: the first refresh after it loads the new note.
        note()->pending_snapshot.reset();
        place();
        QCOMPARE(sessions(note_record()).size(), std::size_t(2));
        QVERIFY(we::shows_document(*note(), p().root(), "TASKS.MD"));
    }

    void a_canvas_is_not_loaded_into_the_note_page()
    {
        p().open("Board.canvas");
        place();
        // Ready by hand, so that readiness is not the reason why nothing is sent. The page is made
        // even with a canvas open, but it is neither loaded nor moved.
        note()->ready = true;
        place();
        QCOMPARE(p().created(EditorScope::Document), 1);
        QVERIFY(note_record().scripts.empty());
        QVERIFY(note_record().geometries.empty());
    }

    void an_area_without_height_hides_the_page()
    {
        ready_note_page();
        we::place_editor(w(), { 10, 80, 600, 0 }, window());
        QVERIFY(!note()->visible);
        // The record holds changes of visibility, not calls: shown once, then hidden once. The
        // placement below brings the same page back.
        QCOMPARE(note_record().visibility, (std::vector<bool> { true, false }));
        place();
        QVERIFY(note()->visible);
    }

    void failures_of_a_ready_page_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("nothing loaded yet: the plain editor") << false;
        QTest::newRow("showing the note: the error line") << true;
    }
    void failures_of_a_ready_page()
    {
        QFETCH(bool, loaded);
        CapturedStderr captured;
        place();
        note()->ready = true;
        // This placement loads the note before the page begins to refuse. Without it the page is
        // ready but empty, and the same refusal counts as a failed start.
        if (loaded)
            place();
        note_record().refuse = true;
        // The text has to change, since an unchanged note would send no load for the page to
        // refuse.
        w().session->update_editor_text("# Plan\nchanged\n");
        place();
        const std::string text = captured.text();
        // A page that already shows the note is kept and the error goes to the window, so nothing
        // on screen is lost. A page that never held text is dropped for the plain editor, which
        // gets the changed text, and the message goes to stderr only.
        if (loaded) {
            QVERIFY(note());
            QCOMPARE(w().error, std::optional<std::string>("Błąd edytora WebView: evaluation refused"));
            QCOMPARE(text, std::string());
            QVERIFY(!w().pages.markdown_fallback);
        } else {
            QVERIFY(!note());
            QVERIFY(w().pages.markdown_fallback);
            QCOMPARE(text, std::string("Tavrik editor: could not attach WebView: evaluation refused\n"));
            QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\nchanged\n"));
        }
    }

    // ----- The focus request of the first-run wizard.

    void the_wizards_note_gets_the_focus_once()
    {
        // The request names notebook and note, and it is made before any page exists. It has to
        // outlast the first placement, which only makes the page.
        w().pages.pending_focus = std::pair(p().root(), NotebookPath::make("Plan.md").value());
        place();
        // Not ready yet: the request waits.
        QVERIFY(w().pages.pending_focus);
        QCOMPARE(note_record().focused, 0);
        note()->ready = true;
        place();
        QVERIFY(!w().pages.pending_focus);
        QCOMPARE(note_record().focused, 1);
        // Focusing takes two steps, the native view and a script inside the page, and each must
        // happen exactly once. The third placement shows that a request is used up when it is met.
        QCOMPARE(count_starting(note_record(), we::NOTE_FOCUS_SCRIPT), std::size_t(1));
        place();
        QCOMPARE(note_record().focused, 1);
        QCOMPARE(count_starting(note_record(), we::NOTE_FOCUS_SCRIPT), std::size_t(1));
    }

    void a_focus_request_for_another_note_waits()
    {
        w().pages.pending_focus = std::pair(p().root(), NotebookPath::make("TASKS.MD").value());
        ready_note_page();
        QVERIFY(w().pages.pending_focus);
        QCOMPARE(note_record().focused, 0);
        // The request was for this note all along. It is met by the placement that loads the note,
        // not by the opening itself.
        p().open("TASKS.MD");
        place();
        QVERIFY(!w().pages.pending_focus);
        QCOMPARE(note_record().focused, 1);
    }

    // A draft taken back asks for the focus at its change: the page gets it
    // only once it holds the note's new text, the focus script after that
    // load, whether the window's refresh or its next placement comes first.
    void the_focus_at_a_change_follows_the_load_of_the_changed_text()
    {
        ready_note_page();
        const std::size_t before = note_record().scripts.size();
        w().session->update_editor_text("# Plan\nlost words\n");
        w().pages.pending_focus = std::pair(p().root(), NotebookPath::make("Plan.md").value());
        // Asks for the caret at the change. Once the request is met it goes back to Kept, so that
        // a later focus does not jump there again.
        w().pages.pending_caret = EditorPages::Caret::AtChange;
        // Placed before the refresh hands the page the text: no focus yet.
        we::place_editor(w(), AREA, window());
        QVERIFY(w().pages.pending_focus);
        QCOMPARE(note_record().focused, 0);
        // The refresh alone loads the changed text and then gives the focus. Before it the page
        // still held the old text, in which there was no change to put the caret at.
        we::refresh_note_page(w());
        QVERIFY(!w().pages.pending_focus);
        QVERIFY(w().pages.pending_caret == EditorPages::Caret::Kept);
        QCOMPARE(note_record().focused, 1);
        const std::vector<std::string> scripts(note_record().scripts.begin() + static_cast<std::ptrdiff_t>(before),
            note_record().scripts.end());
        QCOMPARE(scripts.size(), std::size_t(2));
        QVERIFY(scripts.front().starts_with("window.tavrikEditor.setSession("));
        QCOMPARE(scripts.back(), std::string(we::NOTE_FOCUS_AT_CHANGE_SCRIPT));
        // The ordinary focus script must not be sent as well. Only the one for the change may run.
        QCOMPARE(count_starting(note_record(), we::NOTE_FOCUS_SCRIPT), std::size_t(0));
        // Taken once.
        place();
        QCOMPARE(note_record().focused, 1);
    }

    // ----- The task page.

    void the_task_page_loads_the_tasks_file_or_its_document_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        // Base addresses: the path and the item, percent-encoded.
        QTest::newRow("own file") << "tsk_0123456789abcdef"
                                  << "/%2Etavrik/tasks/tsk%5F0123456789abcdef%2Emd?tsk%5F0123456789abcdef";
        // With an empty id the address falls back to the document that holds the task, and nothing
        // follows the question mark. The positional id below does the same but is kept as the
        // item, with its colons and dot encoded as %3A and %2E.
        QTest::newRow("no valid id") << "" << "/Plan%2Emd?";
        QTest::newRow("positional") << "legacy:Plan.md:0" << "/Plan%2Emd?legacy%3APlan%2Emd%3A0";
    }
    void the_task_page_loads_the_tasks_file_or_its_document()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        select_task(id.toStdString());
        // The page is loaded from the description field of the inspector, not from a file, so
        // changing that field is enough to cause another load further down.
        w().inspector.description_input->set_text(QStringLiteral("Buy *milk*"));
        we::place_task_web_editor(w(), AREA, window());
        QVERIFY(task());
        task()->ready = true;
        we::place_task_web_editor(w(), AREA, window());
        const auto loads = sessions(task_record());
        QCOMPARE(loads.size(), std::size_t(1));
        QCOMPARE(loads[0][1].get<std::string>(), std::string("Buy *milk*"));
        const std::string base = loads[0][2].get<std::string>();
        QVERIFY2(base.ends_with(path.toStdString()), base.c_str());
        QCOMPARE(loads[0][3].get<std::string>(), std::string());
        // The page remembers notebook and task id together, which tells apart equal ids in
        // different notebooks.
        QVERIFY(w().pages.task->task == (we::TaskKey { p().root(), id.toStdString() }));
        QVERIFY(task()->visible);
        // Unchanged: not loaded again; another text is.
        we::place_task_web_editor(w(), AREA, window());
        QCOMPARE(sessions(task_record()).size(), std::size_t(1));
        w().inspector.description_input->set_text(QStringLiteral("Buy bread"));
        we::place_task_web_editor(w(), AREA, window());
        QCOMPARE(sessions(task_record()).size(), std::size_t(2));
    }

    void a_viewer_notebooks_task_is_read_only_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("read_only");
        QTest::newRow("viewer") << "viewer" << true;
        QTest::newRow("editor") << "editor" << false;
        QTest::newRow("no binding") << "" << false;
    }
    void a_viewer_notebooks_task_is_read_only()
    {
        QFETCH(QString, role);
        QFETCH(bool, read_only);
        // The role comes from the sync binding of this notebook's root. Without a binding the
        // notebook is local and its tasks stay writable.
        if (!role.isEmpty())
            w().sync_config.bindings.push_back({ p().root(), "", "", role.toStdString() });
        select_task("tsk_0123456789abcdef");
        we::place_task_web_editor(w(), AREA, window());
        task()->ready = true;
        we::place_task_web_editor(w(), AREA, window());
        // The style is the first script, so the description is never loaded into a page that has
        // not yet been told whether it may be edited.
        const std::string& style = task_record().scripts.front();
        QVERIFY(style.ends_with(read_only ? "setReadonly(true);" : "setReadonly(false);"));
    }

    void the_task_page_waits_out_dialogs_and_sync_runs_data()
    {
        QTest::addColumn<int>("blocker");
        QTest::newRow("dialog") << 0;
        QTest::newRow("sync run") << 1;
        QTest::newRow("no task selected") << 2;
    }
    void the_task_page_waits_out_dialogs_and_sync_runs()
    {
        QFETCH(int, blocker);
        select_task("tsk_0123456789abcdef");
        // Each row sets exactly one hindrance and leaves the others clear. The dialog flag reaches
        // placing through the ports' reference.
        m_dialog = blocker == 0;
        w().sync_running = blocker == 1;
        if (blocker == 2)
            w().inspector.selected_task.reset();
        we::place_task_web_editor(w(), AREA, window());
        QVERIFY(!task());
        // The page is not just hidden: none was made. With the hindrance present from the start
        // there is nothing to time out or to clear up.
        QCOMPARE(p().created(EditorScope::Task), 0);
    }

    void without_an_area_the_task_page_hides_and_stays()
    {
        select_task("tsk_0123456789abcdef");
        we::place_task_web_editor(w(), AREA, window());
        task()->ready = true;
        we::place_task_web_editor(w(), AREA, window());
        QVERIFY(task()->visible);
        // No area means that the description is not on screen now. The page goes out of sight and
        // gives up its tooltip area, but it keeps its task.
        we::place_task_web_editor(w(), std::nullopt, window());
        QVERIFY(task());
        QVERIFY(!task()->visible);
        QVERIFY(!task()->tooltip_exclusion->area);
        QVERIFY(w().pages.task->task);
    }

    void task_page_failures_turn_task_pages_off_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("creation") << 0 << "Nie udało się otworzyć edytora opisu: no engine";
        QTest::newRow("loading") << 1 << "Błąd edytora opisu: evaluation refused";
        QTest::newRow("start-up time-out") << 2 << "";
    }
    void task_page_failures_turn_task_pages_off()
    {
        QFETCH(int, failure);
        QFETCH(QString, error);
        // Shown as written, whatever the language.
        w().preferences.language = tavrik_desktop::preferences::Language::English;
        select_task("tsk_0123456789abcdef");
        if (failure == 0)
            p().creation_error = "no engine";
        // For the creation row the failure happens here, so there is no page to touch afterwards.
        // The other two rows get a page that is not ready yet.
        we::place_task_web_editor(w(), AREA, window());
        if (failure == 1) {
            task()->ready = true;
            task_record().refuse = true;
            we::place_task_web_editor(w(), AREA, window());
        }
        if (failure == 2)
            p().clock().advance(we::STARTUP_TIMEOUT);
        QVERIFY(!w().pages.task);
        QVERIFY(w().pages.task_failed);
        QCOMPARE(w().inspector.description_mode, tavrik_desktop::preferences::EditorMode::Markdown);
        // An empty error in the row means that no error may be set: a time-out turns task pages
        // off without a message in the window.
        QCOMPARE(w().error, error.isEmpty() ? std::optional<std::string>() : std::optional(error.toStdString()));
        // For good: another task gets no page either.
        p().creation_error.reset();
        // The cause of the failure was cleared just before, and another task is chosen, so only
        // task_failed can still keep a page from being made. The count stays at 0 where creation
        // failed and at 1 where the first page had been made.
        select_task("tsk_fedcba9876543210");
        we::place_task_web_editor(w(), AREA, window());
        QVERIFY(!w().pages.task);
        QCOMPARE(p().created(EditorScope::Task), failure == 0 ? 0 : 1);
    }

    void a_task_page_ready_in_time_stays()
    {
        select_task("tsk_0123456789abcdef");
        we::place_task_web_editor(w(), AREA, window());
        p().clock().advance(std::chrono::milliseconds(7900));
        task()->ready = true;
        // 7900 and 100 ms make exactly the 8 s at which the watch fires. It must then look at the
        // page's state and leave a ready one alone.
        p().clock().advance(std::chrono::milliseconds(100));
        QVERIFY(task());
        QVERIFY(!w().pages.task_failed);
    }

    // ----- Taking the keyboard back for a native input.

    void native_inputs_take_the_focus_from_the_pages_data()
    {
        QTest::addColumn<bool>("with_task_page");
        QTest::addColumn<bool>("with_note_page");
        QTest::newRow("task page first") << true << true;
        QTest::newRow("note page") << false << true;
        QTest::newRow("no page") << false << false;
    }
    void native_inputs_take_the_focus_from_the_pages()
    {
        QFETCH(bool, with_task_page);
        QFETCH(bool, with_note_page);
        if (with_note_page)
            p().make_live(SnapshotPage::Note);
        if (with_task_page)
            p().make_live(SnapshotPage::Task);
        we::focus_native_task_input(w());
        // With both pages live only the task page is asked to give up the keyboard. The note page
        // is asked when there is no task page, and the one not asked must get neither a script nor
        // a release.
        PageRecord& asked = with_task_page ? task_record() : note_record();
        PageRecord& other = with_task_page ? note_record() : task_record();
        if (with_note_page) {
            QCOMPARE(asked.scripts, std::vector<std::string> { std::string(we::BLUR_SCRIPT) });
            QCOMPARE(asked.released, 1);
        }
        QVERIFY(other.scripts.empty());
        QCOMPARE(other.released, 0);
        // A page that refuses is no error.
        if (with_note_page) {
            asked.refuse = true;
            we::focus_native_task_input(w());
            // The release still happens although the page refused the blur script, so the native
            // input gets the keyboard in any case.
            QCOMPARE(asked.released, 2);
            QVERIFY(!w().error);
        }
    }

    // ----- The canvas card page.

    void the_canvas_font_follows_the_zoom_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("size");
        // The size is 14 times the zoom but not below 8: 0.5 would give 7 and 0.1 would give 1.4,
        // and both become 8, while 2 gives 28.
        QTest::newRow("0.5: the minimum") << 0.5 << 8.0;
        QTest::newRow("1") << 1.0 << 14.0;
        QTest::newRow("2") << 2.0 << 28.0;
        QTest::newRow("0.1") << 0.1 << 8.0;
    }
    void the_canvas_font_follows_the_zoom()
    {
        QFETCH(double, zoom);
        QFETCH(double, size);
        const we::CanvasCard card { { 1, 0, 0 }, { 1, 1, 1 }, "x" };
        tavrik_desktop::preferences::Preferences preferences;
        preferences.note_font = tavrik_desktop::preferences::NoteFont::Serif;
        preferences.language = tavrik_desktop::preferences::Language::English;
        // Called directly, without a page or a probe record: the style is worked out from the
        // card, the theme, the preferences and the zoom alone. The font and the language come from
        // the preferences, the two main colours from the card.
        const auto style = we::canvas_style(card, we::page_theme(tavrik_desktop::theme::kit()), preferences, zoom);
        QCOMPARE(style["settings"]["font_size"].get<double>(), size);
        QCOMPARE(style["settings"]["font_family"].get<std::string>(), std::string("serif"));
        QCOMPARE(style["settings"]["language"].get<std::string>(), std::string("en"));
        QCOMPARE(style["theme"]["background"].get<std::string>(), std::string("#ff0000"));
        QCOMPARE(style["theme"]["foreground"].get<std::string>(), std::string("#ffffff"));
    }

    void the_canvas_page_agrees_with_the_note_page_on_the_theme()
    {
        const auto theme = we::page_theme(tavrik_desktop::theme::kit());
        const auto style = we::canvas_style({ {}, {}, "" }, theme, {}, 1.0);
        ready_note_page();
        const std::string& note_style = note_record().scripts.front();
        // Only colours that the card does not set are compared. Background and foreground come
        // from the card and may differ from the note page.
        for (const char* key : { "surface", "surfaceForeground", "accent", "accentForeground", "error" }) {
            // Builds the pair as it stands in compact JSON, without spaces, and looks for it in
            // the script text, so the note's style does not have to be parsed.
            const std::string pair = "\"" + std::string(key) + "\":\"" + style["theme"][key].get<std::string>() + "\"";
            QVERIFY2(note_style.find(pair) != std::string::npos, pair.c_str());
        }
    }

    void the_card_text_is_loaded_once_focused_and_placed_unchanged()
    {
        edit_card();
        // A format asked for before the page exists. It has to wait in the editing state until the
        // text is loaded, and then run once.
        w().canvas.editing->pending_format = "bold";
        place_card();
        QCOMPARE(p().created(EditorScope::Canvas), 1);
        // Not ready: nothing sent, not placed.
        QVERIFY(canvas_record().scripts.empty());
        QVERIFY(canvas_record().geometries.empty());
        canvas()->ready = true;
        place_card();
        const auto& scripts = canvas_record().scripts;
        // The order matters: style, text, then the script that records the baseline and opens the
        // card for writing, and last the focus with the waiting format. The format changes the
        // text, so it must come after the baseline.
        QCOMPARE(scripts.size(), std::size_t(4));
        QVERIFY(scripts[0].starts_with("window.tavrikEditor.setTheme({\"background\":\"#ffff80\",\"foreground\":\"#000000\""));
        // The canvas style says nothing about read-only. The page is opened for writing only by
        // the third script, after the baseline was taken.
        QVERIFY(scripts[0].find("setReadonly") == std::string::npos);
        const auto loads = sessions(canvas_record());
        QCOMPARE(loads[0][1].get<std::string>(), std::string("Card *text*"));
        QVERIFY(loads[0][2].get<std::string>().ends_with("/Board%2Ecanvas?c1"));
        // Two texts are kept in the page: the card as it was sent, and the Markdown the editor
        // itself gives back for it. The second can be written differently without any edit by the
        // user. The generation ties both to this load.
        QCOMPARE(scripts[2], std::string("window.tavrikCanvasGeneration = 1; window.tavrikCanvasOriginal = \"Card *text*\"; "
                                         "window.tavrikCanvasBaseline = window.tavrikEditor.getMarkdown(false); "
                                         "window.tavrikEditor.setReadonly(false);"));
        QCOMPARE(scripts[3], std::string("requestAnimationFrame(() => { document.querySelector('.ProseMirror')?.focus(); "
                                         "window.tavrikEditor.runCommand(\"bold\"); });"));
        QCOMPARE(canvas_record().focused, 1);
        QCOMPARE(canvas_record().geometries, (std::vector<std::array<int, 4>> { { 40, 50, 200, 120 } }));
        QVERIFY(canvas()->visible);
        QVERIFY(w().canvas.editing->loaded);
        QVERIFY(!w().canvas.editing->pending_format);
        // Again with nothing changed: no style, no load, no command, no focus.
        place_card();
        // Still four scripts: loaded and the cleared pending_format keep the load, the command and
        // the focus from being repeated, which would disturb someone typing in the card.
        QCOMPARE(canvas_record().scripts.size(), std::size_t(4));
        QCOMPARE(canvas_record().focused, 1);
        // A zoom change sends the style again, and only the style.
        w().canvas.camera.zoom = 2.0f;
        place_card();
        QCOMPARE(canvas_record().scripts.size(), std::size_t(5));
        // 14 times the new zoom of 2. The fifth script is therefore a style with the new size, and
        // the text in the page was not touched.
        QCOMPARE(last_canvas_settings(canvas_record())["font_size"].get<double>(), 28.0);
    }

    void the_canvas_page_hides_when_the_card_may_not_show_data()
    {
        QTest::addColumn<int>("reason");
        QTest::newRow("card gone") << 0;
        QTest::newRow("another document open") << 1;
        QTest::newRow("canvas not editable") << 2;
        QTest::newRow("no card edited") << 3;
    }
    void the_canvas_page_hides_when_the_card_may_not_show()
    {
        QFETCH(int, reason);
        edit_card();
        place_card();
        canvas()->ready = true;
        place_card();
        QVERIFY(canvas()->visible);
        // Marks the text as still to be loaded, so that a placement that wrongly went on would
        // have something to send. The unchanged script count below then proves that it stopped
        // before that.
        w().canvas.editing->loaded = false;
        const auto scripts = canvas_record().scripts.size();
        // Each reason breaks one condition only: the port has no card, the open document is no
        // longer the canvas, the canvas may not be edited, or no editing is going on. Each alone
        // must hide the page and clear its tooltip area.
        switch (reason) {
        case 0: m_card.reset(); break;
        case 1: p().open("Plan.md"); break;
        case 2: m_canvas_editable = false; break;
        default: w().canvas.editing.reset(); break;
        }
        place_card();
        QVERIFY(!canvas()->visible);
        QVERIFY(!canvas()->tooltip_exclusion->area);
        QCOMPARE(canvas_record().scripts.size(), scripts);
    }

    void canvas_page_failures_end_the_card_editing_data()
    {
        QTest::addColumn<bool>("creation");
        QTest::newRow("cannot be made") << true;
        QTest::newRow("refuses the style") << false;
    }
    void canvas_page_failures_end_the_card_editing()
    {
        QFETCH(bool, creation);
        edit_card();
        if (creation) {
            p().creation_error = "no engine";
            place_card();
            QVERIFY(!canvas());
            // The error is shown exactly as it was given, with no text in front, unlike the
            // failures of the task page.
            QCOMPARE(w().error, std::optional<std::string>("no engine"));
        } else {
            place_card();
            canvas()->ready = true;
            canvas_record().refuse = true;
            place_card();
            // A page that refused is kept but hidden, and only the editing ends. The next edit can
            // use the same page again, while after a failed creation a new one has to be made.
            QVERIFY(canvas());
            QVERIFY(!canvas()->visible);
            QCOMPARE(w().error, std::optional<std::string>("evaluation refused"));
        }
        QVERIFY(!w().canvas.editing);
        // The next edit tries again.
        p().creation_error.reset();
        // Needed because the failure cleared the editing state; without it the next placement
        // would have no card to show.
        edit_card();
        if (!creation)
            canvas_record().refuse = false;
        place_card();
        QVERIFY(canvas());
        if (!creation) {
            // The page kept from before is still ready, so the text is loaded by now. This further
            // placement must leave it loaded and the editing in place.
            place_card();
            QVERIFY(w().canvas.editing && w().canvas.editing->loaded);
        }
    }

    void hiding_the_canvas_page_keeps_it()
    {
        edit_card();
        place_card();
        canvas()->ready = true;
        place_card();
        we::hide_canvas_editor(w());
        // Hiding is not closing: the page stays for the next card, and the visibility record shows
        // one showing and one hiding.
        QVERIFY(canvas());
        QVERIFY(!canvas()->visible);
        QCOMPARE(canvas_record().visibility, (std::vector<bool> { true, false }));
    }
};

// Makes the QApplication that the probe's window needs and runs the slots. The moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(PlacingTest)
#include "placing_test.moc"
