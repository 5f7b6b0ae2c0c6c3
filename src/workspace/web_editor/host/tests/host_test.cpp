// The page record's operations, its pump, the answers and the start-up
// watches, over a view that records what the record asks of it.
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include "captured_stderr.h"
#include "fixture.h"
#include "tavrik_desktop/background/pool.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"

#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <unistd.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;
using namespace tavrik_desktop::workspace::testing;
using tavrik_desktop::preferences::EditorMode;
using tavrik_desktop::preferences::Preferences;

namespace {

// The test and the view inside the page hold this through one shared pointer. So a test can read
// what was recorded after the page is gone, and can change how the view behaves while the page is
// in use.
struct Recording {
    std::vector<std::string> scripts;
    std::vector<QRect> geometries;
    std::vector<bool> visibility;
    // Read at each `evaluate()`, so a test can switch it on and off between two calls on the same
    // page. A refused script is not recorded: the size of `scripts` counts accepted scripts only.
    bool refuse = false;
};

// Stands in for the real view, so no engine runs in these tests. Only `evaluate()` can fail, and
// only while `refuse` is set; geometry and visibility are recorded either way, and both focus
// calls report success.
class RecordingView : public PageView {
public:
    explicit RecordingView(std::shared_ptr<Recording> recording) : m_recording(std::move(recording)) {}
    bool evaluate(const std::string& script) override
    {
        if (m_recording->refuse)
            return false;
        m_recording->scripts.push_back(script);
        return true;
    }
    void set_geometry(int x, int y, int width, int height) override { m_recording->geometries.emplace_back(x, y, width, height); }
    void set_visible(bool visible) override { m_recording->visibility.push_back(visible); }
    bool focus() override { return true; }
    bool release_focus() override { return true; }

private:
    std::shared_ptr<Recording> m_recording;
};

// The handlers' calls: scope and message, in order.
struct Delivery {
    EditorScope scope;
    std::string type;
    // Empty for a message made without a generation, which differs from generation 0, as the
    // "ready" messages carry.
    std::optional<std::uint64_t> generation;
};

// Three entry points, one per editor scope, end in `record()`. The scope stored is therefore the
// one the pump chose by calling that entry point, not something read from the message.
class RecordingHandler : public PageMessageHandler {
public:
    std::vector<Delivery> deliveries;
    // Optional hook that lets a test act from inside a delivery, for example drop the page or hand
    // over another message.
    std::function<void(Workspace&)> on_delivery;

    void web_message(Workspace& w, PageMessage m, QWidget&) override { record(w, EditorScope::Document, m); }
    void task_web_message(Workspace& w, PageMessage m, QWidget&) override { record(w, EditorScope::Task, m); }
    void canvas_web_message(Workspace& w, PageMessage m, QWidget&) override { record(w, EditorScope::Canvas, m); }

private:
    void record(Workspace& w, EditorScope scope, const PageMessage& m)
    {
        // Recorded before the hook runs, so the hook finds its own delivery already counted: in
        // the first call `deliveries.size()` is 1. The tests that compare sizes inside the hook
        // rely on this order.
        deliveries.push_back({ scope, std::string(message_type(m)), m.generation });
        if (on_delivery)
            on_delivery(w);
    }
};

// Passes through `typed()`, because the pump and the handlers take a `PageMessage` and not the raw
// `Message`. Leaving out the second argument gives a message with no generation.
PageMessage message(std::string type, std::optional<std::uint64_t> generation = std::nullopt)
{
    Message m;
    m.type = std::move(type);
    m.generation = generation;
    return typed(std::move(m));
}

// The colours are picked to be told apart in the script: secondary 0.5 becomes #808080, primary
// #ff0000, primary_foreground #00ff00 and danger #0000ff. A swapped pair would show up in the
// exact comparison in `apply_style_sends_only_changes()`.
WebEditor::Theme sample_theme()
{
    WebEditor::Theme theme;
    theme.dark = true;
    theme.background = { 0, 0, 0 };
    theme.foreground = { 1, 1, 1 };
    theme.secondary = { 0.5f, 0.5f, 0.5f };
    theme.primary = { 1, 0, 0 };
    theme.primary_foreground = { 0, 1, 0 };
    theme.danger = { 0, 0, 1 };
    return theme;
}

// Qt Test calls `init()` before and `cleanup()` after each test function, and for each data row as
// well. The members are therefore built anew every time, and no test sees pages, timers or
// deliveries of another.
class HostTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> m_fakes;
    std::unique_ptr<Scratch> m_scratch;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Workspace> m_workspace;
    std::shared_ptr<RecordingHandler> m_handler;
    std::filesystem::path m_root;

    // Builds a page with a new label and an asset mapping of its own, over a recording view. The
    // page is not in the workspace yet: tests of messages, answers and watches must put it in a
    // slot first. The default recording is for tests that never look at it. Needs the window and
    // workspace from `init()`.
    std::unique_ptr<WebEditor> page(EditorScope scope, std::shared_ptr<Recording> recording = std::make_shared<Recording>())
    {
        return WebEditor::assemble(scope, WebEditor::new_label(), std::make_shared<AssetMapping>(),
            std::make_unique<RecordingView>(std::move(recording)), *m_window, *m_workspace, WebEditor::workspace_handler(scope));
    }

    // Lets background work end and its results reach this thread. The pool must be waited for
    // first, since a result posted after the event passes would be missed. The second pass takes
    // what the first one left or posted.
    void settle()
    {
        tavrik_desktop::background::pool().waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private slots:
    void init()
    {
        m_fakes = std::make_shared<Fakes>();
        m_scratch = std::make_unique<Scratch>();
        // The file's text, "# Plan\n", is what the fallback editor is expected to show in
        // `creation_failures()`, so a change here must be made there too.
        m_root = m_scratch->notebook("Notes", { { "Plan.md", "# Plan\n" } });
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        m_workspace = main_window(m_fakes, m_root);
        // Opens the note before any page exists, so the session holds its text. The tests of the
        // fallback editor depend on that text being loaded.
        navigation::navigate(*m_workspace, document("Plan.md"));
        m_handler = std::make_shared<RecordingHandler>();
        // Set on the finished workspace, so messages to pages in its slots come to the recorder.
        // `default_handler_marks_pages_ready()` takes it out again.
        m_workspace->wiring().page_handler = m_handler;
    }

    void cleanup()
    {
        // The workspace goes first, because the pages in its slots were assembled on the window.
        // The event pass then clears what is still queued before the next `init()`.
        m_workspace.reset();
        m_window.reset();
        QCoreApplication::processEvents();
    }

    // ----- Drawing without a GPU.

    void rendering_is_software_only_without_a_gpu_and_keeps_the_users_choice_data()
    {
        // The first three columns go into `choose_rendering()`, the last two are what must come
        // out.
        QTest::addColumn<bool>("gpu");
        QTest::addColumn<QString>("switches");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("added_switches");
        QTest::addColumn<QString>("chosen_backend");
        QTest::newRow("gpu") << true << "" << "" << "" << "";
        QTest::newRow("no gpu") << false << "" << "" << "--disable-gpu" << "software";
        QTest::newRow("other switches stay") << false << "--lang=pl" << "" << "--disable-gpu" << "software";
        // The two results are decided apart. With a gpu switch from the user the backend still
        // becomes "software", and in the next row the user's "opengl" does not hold back
        // "--disable-gpu". A switch unrelated to the gpu, such as "--lang=pl", changes nothing.
        QTest::newRow("the user's gpu switch") << false << "--enable-gpu-rasterization" << "" << "" << "software";
        QTest::newRow("the user's backend") << false << "" << "opengl" << "--disable-gpu" << "";
    }
    void rendering_is_software_only_without_a_gpu_and_keeps_the_users_choice()
    {
        QFETCH(bool, gpu);
        QFETCH(QString, switches);
        QFETCH(QString, backend);
        QFETCH(QString, added_switches);
        QFETCH(QString, chosen_backend);
        const Rendering rendering = choose_rendering(gpu, switches.toStdString(), backend.toStdString());
        QCOMPARE(QString::fromStdString(rendering.engine_switches), added_switches);
        QCOMPARE(QString::fromStdString(rendering.scene_backend), chosen_backend);
    }

    // ----- Loading a document.

    void load_text_raises_the_generation_only_on_success()
    {
        auto recording = std::make_shared<Recording>();
        auto p = page(EditorScope::Document, recording);
        const std::string label = p->host_label();
        QCOMPARE(label.size(), std::size_t(17));
        QCOMPARE(label[0], 'p');

        // Selection state left from an earlier document is planted here, so the checks after the
        // load can tell a reset from values that were never set.
        p->selection_in_task_title = true;
        p->selection_formatting.bold = true;
        QVERIFY(p->load_text(m_root, "Projekty/Mój plan.md", "# A", "Mój plan", std::filesystem::path(".tavrik/images/c.png"), std::nullopt));
        QCOMPARE(p->generation, std::uint64_t(1));
        QCOMPARE(p->text, std::string("# A"));
        QVERIFY(!p->selection_in_task_title);
        QVERIFY(!p->selection_formatting.bold);
        // Asset addresses consist of the page's label, a host made from the notebook root, and the
        // path. In the path the slashes stay, while other special characters are percent-encoded
        // byte by byte: "ó" becomes %C3%B3, the space %20 and the dot %2E. The title is sent as it
        // is, in JSON.
        const std::string prefix = "tavrik-asset://" + label + "/" + asset_host(m_root);
        QCOMPARE(recording->scripts.back(),
            "window.tavrikEditor.setSession(...[1,\"# A\",\"" + prefix + "/Projekty/M%C3%B3j%20plan%2Emd\",\"Mój plan\",\""
                + prefix + "/%2Etavrik/images/c%2Epng\"]);");

        // A refused second load keeps generation 1; the mapping is written anyway.
        recording->refuse = true;
        // A second notebook, so that the root in the mapping visibly changes even though the load
        // is refused.
        const std::filesystem::path other = m_scratch->notebook("Other", { { "x.md", "x" } });
        QVERIFY(!p->load_text(other, "x.md", "x", "x", std::nullopt, std::nullopt));
        QCOMPARE(p->generation, std::uint64_t(1));
        QCOMPARE(p->text, std::string("# A"));
        QCOMPARE(p->asset_mapping->get()->root, other);
        QCOMPARE(p->asset_mapping->get()->label, asset_host(other));

        recording->refuse = false;
        QVERIFY(p->load_text(m_root, "Plan.md", "# B", "", std::nullopt, std::nullopt));
        // The refused load used up no number: the generations go 1, then 2, with no gap. The last
        // argument is null here because no cover was given.
        QCOMPARE(p->generation, std::uint64_t(2));
        QVERIFY(recording->scripts.back().starts_with("window.tavrikEditor.setSession(...[2,\"# B\","));
        QVERIFY(recording->scripts.back().ends_with("/Plan%2Emd\",\"\",null]);"));
    }

    void load_text_replaces_text_that_is_not_utf8()
    {
        auto recording = std::make_shared<Recording>();
        auto p = page(EditorScope::Document, recording);
        // The byte 0xFF can't occur in UTF-8, and it must arrive as the replacement character
        // U+FFFD, bytes EF BF BD. The space after the escape matters in both literals: a "b" right
        // behind it would be read as one more hex digit.
        QVERIFY(p->load_text(m_root, "Plan.md", "a\xff b", "", std::nullopt, std::nullopt));
        QVERIFY(recording->scripts.back().find("\"a\xef\xbf\xbd b\"") != std::string::npos);
    }

    // A long text goes in parts of at most 64 KB, each ending between
    // characters, in scripts of their own; the last hands the page the whole.
    void load_text_hands_a_long_text_over_in_parts()
    {
        auto recording = std::make_shared<Recording>();
        auto p = page(EditorScope::Document, recording);
        // Twelve bytes a round: the first place to cut falls inside the
        // four-byte character.
        std::string text;
        // A round is 2 + 4 + 6 bytes. The loop stops after 17067 rounds, at 204804 bytes. The
        // limit of 65536 is 5461 rounds and 4 bytes, so it lands inside the emoji at bytes 2 to 5
        // of the next round, and the first part has to end sooner.
        while (text.size() < 200 * 1024)
            text += "\u017c\U0001F600 line\n";
        QVERIFY(p->load_text(m_root, "Plan.md", text, "Plan", std::nullopt, std::nullopt));
        QCOMPARE(p->generation, std::uint64_t(1));
        QVERIFY(p->text == text);
        const std::vector<std::string>& scripts = recording->scripts;
        // 204804 bytes are more than three times 65536, so four parts are needed, and the script
        // that opens the session makes five.
        QCOMPARE(scripts.size(), std::size_t(5));
        const std::string head = "window.tavrikHostText(1,";
        std::string joined;
        // Leaves out the last script, which carries a function and not a part. Written as `i + 1 <
        // size` because `size - 1` would wrap around if nothing had been recorded.
        for (std::size_t i = 0; i + 1 < scripts.size(); ++i) {
            const std::string start = head + std::to_string(i) + ",4,";
            QVERIFY2(scripts[i].starts_with(start) && scripts[i].ends_with(");"), scripts[i].substr(0, 80).c_str());
            // Cuts off the opening and the closing ");" (the 2), which leaves one JSON string. The
            // parser rejects broken UTF-8, so a part cut in the middle of a character would fail
            // here.
            const auto stretch = nlohmann::json::parse(scripts[i].substr(start.size(), scripts[i].size() - start.size() - 2));
            // The limit is checked on the decoded text. The script itself may be longer, since
            // escapes such as "\n" take more room in JSON.
            QVERIFY(stretch.is_string() && stretch.get<std::string>().size() <= 64 * 1024);
            joined += stretch.get<std::string>();
        }
        QVERIFY(joined == text);
        QVERIFY2(scripts.back().starts_with(head + "function (text) { window.tavrikEditor.setSession(...[1,text,\"tavrik-asset://"),
            scripts.back().c_str());
        QVERIFY(scripts.back().ends_with("/Plan%2Emd\",\"Plan\",null]); });"));

        // Exactly one part's length still goes in one script.
        recording->scripts.clear();
        // The limit is inclusive: 65536 bytes still go in a single script. It is the second
        // successful load on this page, hence generation 2.
        QVERIFY(p->load_text(m_root, "Plan.md", std::string(64 * 1024, 'a'), "Plan", std::nullopt, std::nullopt));
        QCOMPARE(recording->scripts.size(), std::size_t(1));
        QVERIFY(recording->scripts.back().starts_with("window.tavrikEditor.setSession(...[2,\"aaa"));
    }

    void dropping_a_page_drops_its_snapshot_continuation_unrun()
    {
        auto p = page(EditorScope::Document);
        auto captured = std::make_shared<int>(0);
        bool ran = false;
        // The continuation holds its own copy of `captured`, so the use count tells whether it
        // still exists: 2 while the page keeps it, 1 once it has been destroyed. `ran` shows
        // separately that it wasn't called on the way out.
        p->pending_snapshot = { 1, [captured, &ran](Workspace&) { ran = true; } };
        QCOMPARE(captured.use_count(), 2L);
        p.reset();
        QCOMPARE(captured.use_count(), 1L);
        QVERIFY(!ran);
    }

    void load_text_encodes_the_query_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("encoded");
        // Underscore and hyphen are encoded too, though URLs allow them bare; in these rows only
        // letters and digits pass unchanged.
        QTest::newRow("task id") << "tsk_ab" << "?tsk%5Fab";
        QTest::newRow("space and hyphen") << "a b-c" << "?a%20b%2Dc";
        QTest::newRow("letters and digits") << "Card42" << "?Card42";
    }
    void load_text_encodes_the_query()
    {
        QFETCH(QString, query);
        QFETCH(QString, encoded);
        auto recording = std::make_shared<Recording>();
        auto p = page(EditorScope::Task, recording);
        QVERIFY(p->load_text(m_root, ".tavrik/tasks/t.md", "", "", std::nullopt, query.toStdString()));
        // Looks for the end of the path together with the query, which shows that the "?" itself
        // stays unencoded and comes right after "%2Emd".
        QVERIFY2(recording->scripts.back().find("%2Emd" + encoded.toStdString() + "\",\"\",null]);") != std::string::npos,
            recording->scripts.back().c_str());
    }

    // ----- Style.

    void apply_style_sends_only_changes()
    {
        auto recording = std::make_shared<Recording>();
        auto p = page(EditorScope::Document, recording);
        Preferences preferences;
        QVERIFY(p->apply_style(sample_theme(), preferences, EditorMode::Split, false, false));
        QCOMPARE(recording->scripts.size(), std::size_t(1));
        QCOMPARE(recording->scripts[0],
            std::string("window.tavrikEditor.setTheme({\"dark\":true,\"background\":\"#000000\",\"foreground\":\"#ffffff\","
                        "\"surface\":\"#808080\",\"surfaceForeground\":\"#ffffff\",\"accent\":\"#ff0000\",\"accentForeground\":\"#00ff00\","
                        "\"error\":\"#0000ff\"});window.tavrikEditor.setSettings({\"font_family\":\"sans\",\"font_size\":16,"
                        "\"page_size\":\"default\",\"editor_mode\":\"split\",\"language\":\"pl\",\"note_header\":true,"
                        "\"task_mode\":\"advanced\",\"task_add_hint\":true});window.tavrikEditor.setReadonly(false);"));
        // Nothing is sent the second time, yet the result is true. True means that the page has
        // this style, not that a script went out.
        QVERIFY(p->apply_style(sample_theme(), preferences, EditorMode::Split, false, false));
        QCOMPARE(recording->scripts.size(), std::size_t(1));

        // The stored object in another key order is still the same style.
        nlohmann::ordered_json reversed;
        // `ordered_json` keeps the order of insertion, whereas plain `json` sorts its keys. Going
        // through text rebuilds the same values under another order of the outer keys.
        reversed["settings"] = nlohmann::ordered_json::parse(nlohmann::json(p->applied_style->at("settings")).dump());
        reversed["theme"] = nlohmann::ordered_json::parse(nlohmann::json(p->applied_style->at("theme")).dump());
        reversed["readonly"] = false;
        // Guards the test itself: if both texts were equal, the following call would prove nothing
        // about key order.
        QVERIFY(reversed.dump() != p->applied_style->dump());
        p->applied_style = nlohmann::json::parse(reversed.dump());
        QVERIFY(p->apply_style(sample_theme(), preferences, EditorMode::Split, false, false));
        QCOMPARE(recording->scripts.size(), std::size_t(1));

        // One setting changed: all three calls again.
        preferences.note_font_size = 18;
        QVERIFY(p->apply_style(sample_theme(), preferences, EditorMode::Split, false, false));
        QCOMPARE(recording->scripts.size(), std::size_t(2));
        QVERIFY(recording->scripts[1].find("\"font_size\":18") != std::string::npos);
        QVERIFY(recording->scripts[1].find("setTheme(") != std::string::npos);
        QVERIFY(recording->scripts[1].ends_with("window.tavrikEditor.setReadonly(false);"));

        // A refused call keeps the previous style, so the next call sends.
        recording->refuse = true;
        // Mode and read-only flag both differ from the applied style, so a script is due. Had the
        // refused call stored its style, the identical call after it would find no change and the
        // page would stay on the old one.
        QVERIFY(!p->apply_style(sample_theme(), preferences, EditorMode::Visual, false, true));
        recording->refuse = false;
        QVERIFY(p->apply_style(sample_theme(), preferences, EditorMode::Visual, false, true));
        QCOMPARE(recording->scripts.size(), std::size_t(3));
        QVERIFY(recording->scripts[2].ends_with("window.tavrikEditor.setReadonly(true);"));
    }

    void apply_style_for_the_task_page()
    {
        auto recording = std::make_shared<Recording>();
        auto p = page(EditorScope::Task, recording);
        Preferences preferences;
        // Both settings are turned on, so the `false` values in the script can only come from the
        // task page's own rules. The background likewise is the secondary colour #808080, not the
        // theme's #000000.
        preferences.note_header = true;
        preferences.task_add_hint = true;
        QVERIFY(p->apply_style(sample_theme(), preferences, EditorMode::Visual, true, false));
        const std::string& script = recording->scripts.back();
        QVERIFY(script.find("\"background\":\"#808080\"") != std::string::npos);
        QVERIFY(script.find("\"note_header\":false") != std::string::npos);
        QVERIFY(script.find("\"task_add_hint\":false") != std::string::npos);
    }

    void hex_rounds_half_away_from_zero_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("text");
        // 0.5 times 255 is 127.5, which rounds up to 128, or 80 in hex; cutting it off would give
        // 7f. Values outside 0 to 1 are clamped, so 1.5 gives ff and -0.2 gives 00.
        QTest::newRow("half") << 0.5f << "#808080";
        QTest::newRow("zero") << 0.0f << "#000000";
        QTest::newRow("one") << 1.0f << "#ffffff";
        QTest::newRow("above one") << 1.5f << "#ffffff";
        QTest::newRow("below zero") << -0.2f << "#000000";
    }
    void hex_rounds_half_away_from_zero()
    {
        QFETCH(float, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(hex({ value, value, value })), text);
        // Three different channels, because the grey rows can't show whether red, green and blue
        // come out in the right order.
        QCOMPARE(QString::fromStdString(hex({ 0.5f, 0, 1 })), QStringLiteral("#8000ff"));
    }

    // ----- Placement.

    void place_shows_only_a_ready_page_and_skips_unchanged_bounds()
    {
        auto recording = std::make_shared<Recording>();
        auto p = page(EditorScope::Document, recording);
        // The fractions show the rounding to whole pixels: 10.4 becomes 10 and 20.5 becomes 21.
        // The tooltip exclusion keeps the unrounded bounds.
        const Bounds bounds { 10.4f, 20.5f, 300, 200 };
        QVERIFY(p->place(bounds, 1.0));
        // The view gets its geometry before the page is ready, but no call about visibility at
        // all, not even one to hide it.
        QCOMPARE(recording->geometries, (std::vector<QRect> { QRect(10, 21, 300, 200) }));
        QVERIFY(!p->visible);
        QVERIFY(recording->visibility.empty());
        QCOMPARE(p->tooltip_exclusion->area, std::optional<Bounds>(bounds));

        p->ready = true;
        QVERIFY(p->place(bounds, 1.0));
        // The bounds are the same, so no second geometry is sent, but the page still becomes
        // visible. Skipping unchanged bounds must not skip the visibility step, or a page that
        // gets ready after its placement would stay hidden.
        QCOMPARE(recording->geometries.size(), std::size_t(1));
        QVERIFY(p->visible);
        QCOMPARE(recording->visibility, std::vector<bool> { true });

        // Another scale factor places again.
        QVERIFY(p->place(bounds, 2.0));
        QCOMPARE(recording->geometries.size(), std::size_t(2));
        QCOMPARE(p->placed_scale, 2.0f);

        // A height of 0 hides and clears the exclusion.
        QVERIFY(p->place({ 10, 20, 300, 0 }, 2.0));
        QVERIFY(!p->visible);
        QCOMPARE(recording->visibility, (std::vector<bool> { true, false }));
        QVERIFY(!p->tooltip_exclusion->area);
        // Hiding keeps the last real bounds and does not store those with height 0.
        QCOMPARE(p->placed_bounds, std::optional<Bounds>(bounds));
    }

    void leave_document_keeps_the_document_while_a_snapshot_is_pending()
    {
        auto p = page(EditorScope::Document);
        // Set directly, without a load, since only the rule for letting go of the document is
        // tested.
        p->document = { m_root, "Plan.md" };
        p->pending_snapshot = { 1, [](Workspace&) {} };
        // Must change nothing while the snapshot is pending. It takes another call, after the
        // snapshot is gone, to clear the document.
        p->leave_document();
        QVERIFY(p->document);
        p->pending_snapshot.reset();
        p->leave_document();
        QVERIFY(!p->document);
    }

    void menu_anchor_data()
    {
        QTest::addColumn<bool>("placed");
        QTest::addColumn<std::optional<float>>("x");
        QTest::addColumn<std::optional<float>>("y");
        QTest::addColumn<QPointF>("anchor");
        // The page is placed at (10, 20) with size 300 by 30. The point is relative to the page,
        // so (100, 20) gives (110, 40). Each coordinate is clamped to the page: x 500 becomes 300
        // and gives 310, and -5 becomes 0, which is the corner.
        QTest::newRow("inside") << true << std::optional<float>(100) << std::optional<float>(20) << QPointF(110, 40);
        QTest::newRow("right of the page") << true << std::optional<float>(500) << std::optional<float>(10) << QPointF(310, 30);
        // Without coordinates x falls back to 24 from the left edge, giving 34. The default y lies
        // below this low page and is clamped to its height of 30, giving 50.
        QTest::newRow("no coordinates, clamped") << true << std::optional<float>() << std::optional<float>() << QPointF(34, 50);
        QTest::newRow("negative") << true << std::optional<float>(-5) << std::optional<float>(-5) << QPointF(10, 20);
        QTest::newRow("not placed") << false << std::optional<float>(5) << std::optional<float>(5) << QPointF(7, 9);
    }
    void menu_anchor()
    {
        QFETCH(bool, placed);
        QFETCH(std::optional<float>, x);
        QFETCH(std::optional<float>, y);
        QFETCH(QPointF, anchor);
        auto p = page(EditorScope::Document);
        // A page that was never placed has no bounds to add the point to, so the fallback passed
        // as second argument, (7, 9), is returned whole, whatever the message said.
        if (placed)
            p->placed_bounds = Bounds { 10, 20, 300, 30 };
        QCOMPARE(p->menu_anchor(posted::PagePoint { x, y }, QPointF(7, 9)), anchor);
    }

    // ----- The pump.

    void messages_arrive_in_order_one_per_turn_to_their_scope()
    {
        // The task slot holds a wrapper with the page inside its `editor`, while the note slot
        // holds the page itself. `task_page()` and `note_page()` hide that difference.
        m_workspace->pages.task = into_slot(std::make_unique<TaskWebEditor>());
        m_workspace->pages.task->editor = page(EditorScope::Task);
        m_workspace->pages.note = into_slot(page(EditorScope::Document));
        std::vector<std::size_t> seen_per_call;
        m_handler->on_delivery = [&](Workspace&) { seen_per_call.push_back(m_handler->deliveries.size()); };

        QVERIFY(post_message(*note_page(*m_workspace), message("change", 1)));
        QVERIFY(post_message(*note_page(*m_workspace), message("change", 2)));
        QVERIFY(post_message(*task_page(*m_workspace), message("ready", 0)));
        QVERIFY(m_handler->deliveries.empty()); // never inside the post
        // Keeps the event loop turning until all three have arrived, as posting alone delivers
        // nothing.
        QTRY_COMPARE(m_handler->deliveries.size(), std::size_t(3));
        QCOMPARE(seen_per_call, (std::vector<std::size_t> { 1, 2, 3 }));
        QCOMPARE(m_handler->deliveries[0].generation, std::optional<std::uint64_t>(1));
        QCOMPARE(m_handler->deliveries[1].generation, std::optional<std::uint64_t>(2));
        QCOMPARE(m_handler->deliveries[0].scope, EditorScope::Document);
        QCOMPARE(m_handler->deliveries[2].scope, EditorScope::Task);

        // The channel's hand-over on the UI thread needs no turn of its own,
        // unless a message still waits (it goes first) or a delivery is
        // under way (the page answering inside its handler waits its turn).
        QVERIFY(deliver_message(*note_page(*m_workspace), message("change", 3)));
        QCOMPARE(m_handler->deliveries.size(), std::size_t(4));
        QVERIFY(post_message(*note_page(*m_workspace), message("change", 4)));
        // Message 4 is still queued, so 5 joins behind it and does not overtake: the count stays
        // at 4 until the loop turns.
        QVERIFY(deliver_message(*note_page(*m_workspace), message("change", 5)));
        QCOMPARE(m_handler->deliveries.size(), std::size_t(4));
        QTRY_COMPARE(m_handler->deliveries.size(), std::size_t(6));
        QCOMPARE(m_handler->deliveries[5].generation, std::optional<std::uint64_t>(5));
        bool inside = true;
        // Acts only on the seventh delivery, which is message 6. `inside` starts as true, so the
        // check below also fails if this branch never runs. It becomes false when message 7 has
        // not been handled by the time the inner call returns; the later wait for eight deliveries
        // shows that it was queued and not lost.
        m_handler->on_delivery = [&](Workspace& w) {
            if (m_handler->deliveries.size() == 7)
                inside = deliver_message(*note_page(w), message("change", 7)) && m_handler->deliveries.size() == 8;
        };
        QVERIFY(deliver_message(*note_page(*m_workspace), message("change", 6)));
        QVERIFY(!inside);
        QTRY_COMPARE(m_handler->deliveries.size(), std::size_t(8));
        QCOMPARE(m_handler->deliveries[7].generation, std::optional<std::uint64_t>(7));
    }

    void a_handler_may_drop_its_page_mid_queue()
    {
        m_workspace->pages.note = into_slot(page(EditorScope::Document));
        // Drops the page in the middle of its own delivery. The pump must not touch the page after
        // the handler returns, and the second message, already queued, has to go with it.
        m_handler->on_delivery = [](Workspace& w) { w.pages.note.reset(); };
        QVERIFY(post_message(*note_page(*m_workspace), message("error")));
        QVERIFY(post_message(*note_page(*m_workspace), message("change")));
        settle();
        QCOMPARE(m_handler->deliveries.size(), std::size_t(1));
    }

    void dropped_page_or_closed_window_leaves_queued_messages_unhandled()
    {
        m_workspace->pages.note = into_slot(page(EditorScope::Document));
        QVERIFY(post_message(*note_page(*m_workspace), message("change")));
        m_workspace->pages.note.reset();
        settle();
        QVERIFY(m_handler->deliveries.empty());

        m_workspace->pages.note = into_slot(page(EditorScope::Document));
        QVERIFY(post_message(*note_page(*m_workspace), message("change")));
        // Here the page stays in its slot and only the window is closed. That alone must stop the
        // waiting message, and it makes later posts return false.
        m_window->close();
        settle();
        QVERIFY(m_handler->deliveries.empty());
        QVERIFY(!post_message(*note_page(*m_workspace), message("change")));
    }

    void default_handler_marks_pages_ready()
    {
        // With no handler set, the workspace's own handling takes over, and a "ready" message has
        // to set the page's flag.
        m_workspace->wiring().page_handler = nullptr;
        m_workspace->pages.canvas = into_slot(page(EditorScope::Canvas));
        QVERIFY(post_message(*canvas_page(*m_workspace), message("ready", 0)));
        QTRY_VERIFY(canvas_page(*m_workspace)->ready);
    }

    // ----- Answers.

    void answers_reach_only_the_generation_that_asked()
    {
        auto recording = std::make_shared<Recording>();
        m_workspace->pages.note = into_slot(page(EditorScope::Document, recording));
        WebEditor* p = note_page(*m_workspace);
        // Brings the page to generation 1, the number the answers below carry as their first
        // value. The second value, 7 or 8, is handed back to the page so it can match the answer
        // to its request.
        QVERIFY(p->load_text(m_root, "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt));
        recording->scripts.clear();

        answer_image_upload(*m_workspace, 1, 7, [] { return nlohmann::json { { "src", "a.png" }, { "alt", "" } }; });
        settle();
        // "alt" comes before "src" although the answer was built the other way round, because
        // `nlohmann::json` sorts its keys.
        QCOMPARE(recording->scripts, (std::vector<std::string> { "window.tavrikEditor.imageImported(7, {\"alt\":\"\",\"src\":\"a.png\"});" }));
        answer_link_preview(*m_workspace, 1, 8, [] { return nlohmann::json { { "title", "T" } }; });
        settle();
        QCOMPARE(recording->scripts.back(), std::string("window.tavrikEditor.linkPreviewReceived(8, 1, {\"title\":\"T\"});"));

        // The note moved on to another document: late answers are dropped.
        recording->scripts.clear();
        // Raises the generation to 2, so answers for 1 no longer match. The recording is cleared
        // again afterwards, since this load leaves a script of its own.
        QVERIFY(p->load_text(m_root, "Other.md", "", "Other", std::nullopt, std::nullopt));
        recording->scripts.clear();
        answer_image_upload(*m_workspace, 1, 9, [] { return nlohmann::json { { "src", "b.png" } }; });
        answer_link_preview(*m_workspace, 1, 10, [] { return nlohmann::json::object(); });
        settle();
        QVERIFY(recording->scripts.empty());

        // No note page at all.
        m_workspace->pages.note.reset();
        // Nothing is compared: the point is that an answer with no page to go to ends quietly. `p`
        // points to a destroyed page by now and must not be used.
        answer_image_upload(*m_workspace, 2, 11, [] { return nlohmann::json::object(); });
        settle();
    }

    void cover_choice_takes_the_first_path_and_ignores_a_cancel()
    {
        std::vector<std::filesystem::path> stored;
        std::vector<std::string> results;
        auto store = [&stored](const std::filesystem::path& path) -> CoverResult {
            stored.push_back(path);
            return std::string(".tavrik/images/image-1.png");
        };
        // Puts the stored path or the error text in one list, so an unexpected failure would show
        // up in the comparison with its message.
        auto done = [&results](Workspace&, CoverResult result) { results.push_back(result ? result.value() : result.error().message); };
        // An empty list is how a cancelled choice arrives. Neither `store` nor `done` may run
        // then, so a cancel does not even report a result.
        choose_cover(*m_workspace, [](auto answer) { answer({}); }, store, done);
        settle();
        QVERIFY(stored.empty());
        QVERIFY(results.empty());

        choose_cover(*m_workspace, [](auto answer) { answer({ "/a.png", "/b.png" }); }, store, done);
        settle();
        QCOMPARE(stored, (std::vector<std::filesystem::path> { "/a.png" }));
        QCOMPARE(results, (std::vector<std::string> { ".tavrik/images/image-1.png" }));
    }

    // ----- Start-up watches.

    void note_watch_gives_up_a_page_that_never_got_ready()
    {
        // Makes the session differ from the file on disk. The fallback editor must show this text,
        // as filling it from the file would lose the unsaved line.
        m_workspace->session->update_editor_text("# Plan\nunsaved\n");
        QVERIFY(take_note_page(*m_workspace, page(EditorScope::Document)));
        // Taking a page sets exactly one timer, which the fakes hold back until the test runs it.
        QCOMPARE(m_fakes->pending().size(), std::size_t(1));
        QCOMPARE(m_fakes->pending()[0]->delay, STARTUP_TIMEOUT);
        // Must exist before the timers run, or the message would go past it.
        CapturedStderr captured;
        m_fakes->run_timers();
        QCOMPARE(captured.text(), std::string("Tavrik editor: WebView startup timed out\n"));
        QVERIFY(!m_workspace->pages.note);
        QVERIFY(m_workspace->pages.markdown_fallback);
        QCOMPARE(m_workspace->pages.markdown->text(), QStringLiteral("# Plan\nunsaved\n"));
        // The fallback stays: no new page.
        QVERIFY(!open_note_page(*m_workspace, *m_window, PageLanguage::Polish));
    }

    void note_watch_leaves_a_ready_page_or_a_later_one()
    {
        QVERIFY(take_note_page(*m_workspace, page(EditorScope::Document)));
        note_page(*m_workspace)->ready = true;
        CapturedStderr captured;
        m_fakes->run_timers();
        // The watch fired but found the page ready, so it left it alone.
        QVERIFY(m_workspace->pages.note);

        // Created, dropped and created again before the first watch fires.
        m_workspace->pages.note.reset();
        QVERIFY(take_note_page(*m_workspace, page(EditorScope::Document)));
        m_workspace->pages.note.reset();
        QVERIFY(take_note_page(*m_workspace, page(EditorScope::Document)));
        // Two watches are waiting: the first belongs to the page dropped above, the second to the
        // one now in the slot. The watch of the ready page has run and is no longer pending.
        auto watches = m_fakes->pending();
        QCOMPARE(watches.size(), std::size_t(2));
        watches[0]->action();
        // Set by hand because the action is called directly, not through `run_timers()`, to fire
        // one watch without the other.
        watches[0]->ran = true;
        QVERIFY(m_workspace->pages.note);
        QVERIFY(!m_workspace->pages.markdown_fallback);
        watches[1]->action();
        watches[1]->ran = true;
        QVERIFY(!m_workspace->pages.note);
        // The capture spans all three watches but holds a single line: the ready page and the
        // outdated watch printed nothing.
        QCOMPARE(captured.text(), std::string("Tavrik editor: WebView startup timed out\n"));
    }

    void task_watch_judges_only_its_own_page()
    {
        QVERIFY(take_task_page(*m_workspace, page(EditorScope::Task)));
        m_workspace->pages.task.reset();
        QVERIFY(take_task_page(*m_workspace, page(EditorScope::Task)));
        auto watches = m_fakes->pending();
        QCOMPARE(watches.size(), std::size_t(2));
        // This watch was set for the page that was dropped. Finding some page in the slot that
        // isn't ready is not enough; it must see that the page is not its own, or it would end a
        // newer one too early.
        watches[0]->action();
        watches[0]->ran = true;
        QVERIFY(m_workspace->pages.task);
        QVERIFY(!m_workspace->pages.task_failed);

        CapturedStderr captured;
        watches[1]->action();
        watches[1]->ran = true;
        QVERIFY(!m_workspace->pages.task);
        QVERIFY(m_workspace->pages.task_failed);
        // Giving up a task page switches the description to Markdown and writes nothing to stderr,
        // unlike the note page, which reports the timeout there.
        QCOMPARE(m_workspace->inspector.description_mode, EditorMode::Markdown);
        QCOMPARE(captured.text(), std::string());
        QVERIFY(!open_task_page(*m_workspace, *m_window, PageLanguage::Polish));
    }

    void creation_failures_data()
    {
        QTest::addColumn<int>("scope");
        QTest::newRow("note") << 0;
        QTest::newRow("task") << 1;
        QTest::newRow("canvas") << 2;
    }
    void creation_failures()
    {
        QFETCH(int, scope);
        // A function and not a value, because the result holds a `unique_ptr` and can't be copied;
        // each case makes its own.
        auto failed = [] {
            return tavrik_common::Result<std::unique_ptr<WebEditor>>(
                tavrik_common::make_error(tavrik_common::ErrorKind::Other, "Missing LocalAppData"));
        };
        CapturedStderr captured;
        switch (scope) {
        // A note failure goes to stderr and leaves `error` unset, since the plain text editor
        // takes over with the note's text.
        case 0:
            QVERIFY(!take_note_page(*m_workspace, failed()));
            QCOMPARE(captured.text(), std::string("Tavrik editor: could not start WebView: Missing LocalAppData\n"));
            QVERIFY(m_workspace->pages.markdown_fallback);
            QVERIFY(!m_workspace->error);
            QCOMPARE(m_workspace->pages.markdown->text(), QStringLiteral("# Plan\n"));
            break;
        // A task failure is shown to the user, with a sentence in front of the cause, and stderr
        // stays empty.
        case 1:
            QVERIFY(!take_task_page(*m_workspace, failed()));
            QCOMPARE(m_workspace->error, std::optional<std::string>("Nie udało się otworzyć edytora opisu: Missing LocalAppData"));
            QCOMPARE(m_workspace->inspector.description_mode, EditorMode::Markdown);
            // One failure turns task pages off: no second page is made.
            QVERIFY(m_workspace->pages.task_failed);
            QVERIFY(!open_task_page(*m_workspace, *m_window, PageLanguage::Polish));
            QVERIFY(!m_workspace->pages.task);
            QCOMPARE(captured.text(), std::string());
            break;
        // A canvas failure passes on the bare cause, with no sentence of its own and no fallback
        // checked.
        default:
            QVERIFY(!take_canvas_page(*m_workspace, failed()));
            QCOMPARE(m_workspace->error, std::optional<std::string>("Missing LocalAppData"));
            QCOMPARE(captured.text(), std::string());
            break;
        }
        // Without a page there is nothing to watch, so no failure may leave a start-up timer
        // behind.
        QVERIFY(m_fakes->pending().empty());
    }

    void profile_folder_needs_the_data_folder()
    {
        auto folder = profile_folder(QStringLiteral("/home/u/.local/share"));
        QCOMPARE(folder.value(), QStringLiteral("/home/u/.local/share/Tavrik Desktop/WebView2"));
        // A null string stands for a data folder that could not be found. It must give an error
        // and not a path relative to nowhere.
        auto missing = profile_folder(QString());
        QVERIFY(!missing);
        QCOMPARE(missing.error().message, std::string("Missing LocalAppData"));
    }

    void the_engine_is_not_started_as_root_with_its_sandbox_on_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("disable_sandbox");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("allowed");
        const QStringList plain { QStringLiteral("tavrik-desktop"), QStringLiteral("/notes") };
        QTest::newRow("a user") << false << QString() << QString() << plain << true;
        QTest::newRow("root") << true << QString() << QString() << plain << false;
        // The variable counts by its value, not by being set: "0" still refuses and "1" allows.
        QTest::newRow("root, variable 0") << true << QStringLiteral("0") << QString() << plain << false;
        QTest::newRow("root, variable 1") << true << QStringLiteral("1") << QString() << plain << true;
        QTest::newRow("root, flags") << true << QString() << QStringLiteral("--disable-gpu --no-sandbox") << plain
                                     << true;
        // The flag is matched as a whole word. A plain search for "--no-sandbox" would also find
        // it inside "--no-sandboxes" and let the engine start.
        QTest::newRow("root, a longer flag") << true << QString() << QStringLiteral("--no-sandboxes") << plain
                                             << false;
        QTest::newRow("root, argument") << true << QString() << QString()
                                        << (plain + QStringList { QStringLiteral("--no-sandbox") }) << true;
    }

    void the_engine_is_not_started_as_root_with_its_sandbox_on()
    {
        QFETCH(bool, root);
        QFETCH(QString, disable_sandbox);
        QFETCH(QString, flags);
        QFETCH(QStringList, arguments);
        QFETCH(bool, allowed);
        auto result = engine_may_start(root, disable_sandbox, flags, arguments);
        QCOMPARE(bool(result), allowed);
        // The refusal has to tell the user the way out, so the message must name the variable
        // together with the value that works.
        if (!result)
            QVERIFY(result.error().message.find("QTWEBENGINE_DISABLE_SANDBOX=1") != std::string::npos);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Must come before the fixture, as `init()` creates widgets and those need an application.
    // Being declared first, it is also destroyed last, after whatever the fixture still holds.
    QApplication app(argc, argv);
    HostTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "host_test.moc"
