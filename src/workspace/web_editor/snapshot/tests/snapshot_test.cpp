// The snapshot gate over fake pages and a fake clock: the request, the
// gates' choice of page, the three pages' replies and the wait.
#include "gate_probe.h"

#include "tavrik_desktop/locale/detail/tables.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/files/apply.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/sections.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_core/task_service.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_storage/tasks.h"
#include "tavrik_platform/fault_injection.h"

#include "captured_stderr.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor::testing;
namespace we = tavrik_desktop::workspace::web_editor;
using we::Gate;
using we::SnapshotPage;

Q_DECLARE_METATYPE(SnapshotPage)
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string tr_text(std::string_view polish)
{
    return std::string(tavrik_desktop::locale::tr(polish));
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : ",") + part;
    return out;
}

} // namespace

class SnapshotTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GateProbe> m_probe;

    GateProbe& p() { return *m_probe; }
    Workspace& w() { return m_probe->workspace(); }

    // Which pages were asked, in order of the first request of each.
    std::string asked()
    {
        std::vector<std::string> out;
        const char* names[] = { "note", "task", "canvas" };
        for (int i = 0; i < 3; ++i)
            if (!p().record(static_cast<SnapshotPage>(i)).requests().empty())
                out.push_back(names[i]);
        return joined(out);
    }

    // The sidebar opens Other.md from Plan.md, whose page was given `base`
    // (and reported `reported`, which the session holds unsaved); the page
    // then shows Other.md, as the window's placing loads it.
    void switch_from_plan(const std::string& base, const std::optional<std::string>& reported = std::nullopt)
    {
        using tavrik_desktop::workspace::testing::Scratch;
        Scratch::write(p().root() / "Plan.md", base);
        Scratch::write(p().root() / "Other.md", "# Other\n");
        QVERIFY(w().session->refresh());
        p().make_live(SnapshotPage::Note);
        we::note_page(w())->text = base;
        if (reported) {
            w().session->update_editor_text(*reported);
            we::note_page(w())->text = *reported;
        }
        open_sidebar_note(w(), p().root(), NotebookPath::make("Other.md").value());
        we::WebEditor* page = we::note_page(w());
        ++page->generation;
        page->document = { p().root(), "Other.md" };
        page->text = "# Other\n";
    }

private slots:
    void init() { m_probe = std::make_unique<GateProbe>(); }
    void cleanup() { m_probe.reset(); }

    // ----- The request.

    void an_empty_slot_drops_the_action_and_shows_nothing()
    {
        Sentinel sentinel;
        w().error = "earlier";
        we::request_web_snapshot(w(), SnapshotPage::Note, true, sentinel.action());
        QVERIFY(sentinel.released());
        QCOMPARE(sentinel.runs(), 0);
        QCOMPARE(*w().error, std::string("earlier"));
        QCOMPARE(p().clock().pending(), std::size_t(0));
    }

    void the_first_request_of_a_page_and_a_busy_page()
    {
        auto& record = p().make_live(SnapshotPage::Note);
        we::note_page(w())->generation = 0;
        Sentinel first;
        Sentinel second;
        we::request_web_snapshot(w(), SnapshotPage::Note, false, first.action());
        QCOMPARE(record.scripts, std::vector<std::string> { "window.tavrikDesktopSnapshot(0, 1, false, 0);" });
        QVERIFY(!first.released());

        // A second request while the page waits is dropped; the first goes on.
        we::request_web_snapshot(w(), SnapshotPage::Note, true, second.action());
        QVERIFY(second.released());
        QCOMPARE(record.scripts.size(), std::size_t(1));
        QCOMPARE(we::note_page(w())->snapshot_token, std::uint64_t(1));
        QCOMPARE(we::note_page(w())->pending_snapshot->first, std::uint64_t(1));

        p().answer(SnapshotPage::Note, "# Plan\nnew\n");
        QCOMPARE(first.runs(), 1);
        QVERIFY(first.released());
        QCOMPARE(second.runs(), 0);
    }

    void pages_count_their_tokens_apart()
    {
        auto& note = p().make_live(SnapshotPage::Note);
        auto& task = p().make_live(SnapshotPage::Task);
        we::note_page(w())->snapshot_token = 6;
        Sentinel a;
        Sentinel b;
        we::request_web_snapshot(w(), SnapshotPage::Note, true, a.action());
        we::request_web_snapshot(w(), SnapshotPage::Task, true, b.action());
        QCOMPARE(note.requests().back(), std::string("window.tavrikDesktopSnapshot(1, 7, true, 0);"));
        QCOMPARE(task.requests().back(), std::string("window.tavrikDesktopSnapshot(1, 1, true, 0);"));
    }

    void a_refusal_uses_up_its_token()
    {
        QFETCH(bool, finish);
        auto& record = p().make_live(SnapshotPage::Note);
        we::note_page(w())->snapshot_token = 4;
        w().error = "earlier";
        QSignalSpy redraws(&w(), &Workspace::changed);
        record.refuse = true;
        Sentinel refused;
        we::request_web_snapshot(w(), SnapshotPage::Note, finish, refused.action());
        QVERIFY(refused.released());
        QCOMPARE(refused.runs(), 0);
        QVERIFY(!we::note_page(w())->pending_snapshot);
        QCOMPARE(we::note_page(w())->snapshot_token, std::uint64_t(5));
        QCOMPARE(p().clock().pending(), std::size_t(0));
        if (finish) {
            QCOMPARE(*w().error, std::string("Nie udało się pobrać tekstu z edytora: evaluation refused"));
            QCOMPARE(redraws.count(), 1);
        } else {
            QCOMPARE(*w().error, std::string("earlier"));
            QCOMPARE(redraws.count(), 0);
        }

        record.refuse = false;
        Sentinel next;
        we::request_web_snapshot(w(), SnapshotPage::Note, finish, next.action());
        QCOMPARE(p().last_request(SnapshotPage::Note).second, std::uint64_t(6));
    }
    void a_refusal_uses_up_its_token_data()
    {
        QTest::addColumn<bool>("finish");
        QTest::addColumn<bool>("english");
        QTest::newRow("finish") << true << false;
        QTest::newRow("no finish") << false << false;
        QTest::newRow("finish, in English") << true << true;
    }

    void a_page_dropped_while_waiting_takes_the_action_with_it()
    {
        p().make_live(SnapshotPage::Note);
        Sentinel sentinel;
        we::with_web_snapshot(w(), sentinel.action());
        QVERIFY(!sentinel.released());
        w().pages.note.reset();
        QVERIFY(sentinel.released());
        p().make_live(SnapshotPage::Note);
        QCOMPARE(we::note_page(w())->snapshot_token, std::uint64_t(0));
        p().clock().advance(3s);
        QCOMPARE(sentinel.runs(), 0);
        QVERIFY(!w().error);
    }

    // ----- The gates.

    void gates_choose_the_page()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected_asked);
        QFETCH(bool, runs_at_once);
        const std::string s = setup.toStdString();
        const std::filesystem::path other = p().scratch().notebook("Other", { { "Plan.md", "# Other\n" } });

        if (s.starts_with("canvas")) {
            p().open("Board.canvas");
            p().make_live(SnapshotPage::Note);
            we::note_page(w())->document = { p().root(), "Plan.md" };
            p().make_live(SnapshotPage::Canvas);
            if (s == "canvas no card")
                w().canvas.editing.reset();
            if (s == "canvas text not loaded")
                w().canvas.editing->loaded = false;
            if (s == "canvas page not ready")
                we::canvas_page(w())->ready = false;
        } else if (s == "TASKS.MD" || s == "marker") {
            p().open(s == "marker" ? "List.md" : "TASKS.MD");
            p().make_live(SnapshotPage::Note);
        } else if (s == "read-only") {
            p().make_live(SnapshotPage::Note);
            w().session->set_writable(false);
        } else if (s == "another root") {
            p().make_live(SnapshotPage::Note);
            we::note_page(w())->document->first = other;
        } else if (s == "note") {
            p().make_live(SnapshotPage::Note);
        } else if (s == "note not ready") {
            p().make_page(SnapshotPage::Note);
        } else if (s.starts_with("task")) {
            p().make_live(SnapshotPage::Task);
            const std::string role = s.substr(s.find(':') + 1);
            if (s.starts_with("task role:"))
                w().sync_config.bindings = { { p().root(), "", "", role } };
            if (s == "task first binding")
                w().sync_config.bindings
                    = { { other, "", "", "viewer" }, { p().root(), "", "", "editor" }, { p().root(), "", "", "viewer" } };
            if (s == "task other root")
                w().pages.task->task->first = other;
            if (s == "task not ready")
                we::task_page(w())->ready = false;
        }

        Sentinel sentinel;
        we::with_web_snapshot(w(), sentinel.action());
        QCOMPARE(QString::fromStdString(asked()), expected_asked);
        QCOMPARE(sentinel.runs(), runs_at_once ? 1 : 0);
        if (runs_at_once)
            QVERIFY(sentinel.released());
    }
    void gates_choose_the_page_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected_asked");
        QTest::addColumn<bool>("runs_at_once");
        QTest::newRow("canvas card being edited") << "canvas" << "canvas" << false;
        QTest::newRow("canvas without a card edited") << "canvas no card" << "" << true;
        QTest::newRow("canvas card text not loaded") << "canvas text not loaded" << "" << true;
        QTest::newRow("canvas page not ready") << "canvas page not ready" << "" << true;
        QTest::newRow("TASKS.MD") << "TASKS.MD" << "" << true;
        QTest::newRow("task-list marker") << "marker" << "" << true;
        QTest::newRow("read-only notebook") << "read-only" << "" << true;
        QTest::newRow("same path under another root") << "another root" << "" << true;
        QTest::newRow("note page live") << "note" << "note" << false;
        QTest::newRow("note page not ready") << "note not ready" << "" << true;
        QTest::newRow("task page live") << "task" << "task" << false;
        QTest::newRow("viewer skips the task page") << "task role:viewer" << "" << true;
        QTest::newRow("Viewer asks") << "task role:Viewer" << "task" << false;
        QTest::newRow("trailing blank asks") << "task role:viewer " << "task" << false;
        QTest::newRow("only the first binding counts") << "task first binding" << "task" << false;
        QTest::newRow("same id under another root") << "task other root" << "" << true;
        QTest::newRow("task page not ready") << "task not ready" << "" << true;
    }

    void a_page_holds_text_when_ready_on_its_item()
    {
        QVERIFY(!we::page_holds_text(w()));
        p().make_page(SnapshotPage::Note);
        QVERIFY(!we::page_holds_text(w()));
        we::note_page(w())->ready = true;
        QVERIFY(we::page_holds_text(w()));
        we::note_page(w())->document.reset();
        QVERIFY(!we::page_holds_text(w()));
        p().make_live(SnapshotPage::Task);
        QVERIFY(we::page_holds_text(w()));
        w().inspector.selected_task->id = "tsk_other";
        QVERIFY(!we::page_holds_text(w()));
    }

    void a_live_task_page_and_note_page_are_asked_in_turn()
    {
        auto& task = p().make_live(SnapshotPage::Task);
        auto& note = p().make_live(SnapshotPage::Note);
        Sentinel sentinel;
        we::with_web_snapshot(w(), sentinel.action());
        QCOMPARE(task.requests().size(), std::size_t(1));
        QCOMPARE(note.requests().size(), std::size_t(0));
        QCOMPARE(p().entries(), (std::vector<GateEntry> { { Gate::TaskPage, true } }));

        p().answer(SnapshotPage::Task, "description");
        QCOMPARE(sentinel.runs(), 0);
        QCOMPARE(note.requests().size(), std::size_t(1));
        QCOMPARE(p().entries(), (std::vector<GateEntry> { { Gate::TaskPage, true }, { Gate::Document, true } }));

        p().answer(SnapshotPage::Note, "# Plan\nboth\n");
        QCOMPARE(sentinel.runs(), 1);
        QVERIFY(sentinel.released());
        QCOMPARE(sentinel.seen_texts(), std::vector<std::string> { "# Plan\nboth\n" });
    }

    void a_busy_task_page_drops_the_action()
    {
        p().make_live(SnapshotPage::Task);
        auto& note = p().make_live(SnapshotPage::Note);
        Sentinel first;
        Sentinel second;
        we::with_web_snapshot(w(), first.action());
        we::with_web_snapshot(w(), second.action());
        QVERIFY(second.released());
        QCOMPARE(second.runs(), 0);
        // No fall-back to the free note page.
        QCOMPARE(note.requests().size(), std::size_t(0));
    }

    void a_sync_run_blocks_only_the_task_page_gate()
    {
        auto& note = p().make_live(SnapshotPage::Note);
        w().sync_running = true;
        Sentinel blocked;
        we::with_web_snapshot_mode(w(), true, blocked.action());
        QVERIFY(blocked.released());
        QCOMPARE(blocked.runs(), 0);
        QCOMPARE(note.requests().size(), std::size_t(0));

        Sentinel direct;
        we::with_document_snapshot(w(), true, direct.action());
        QCOMPARE(note.requests().size(), std::size_t(1));
        p().answer(SnapshotPage::Note, "# Plan\n");
        QCOMPARE(direct.runs(), 1);

        p().open("Board.canvas");
        auto& canvas = p().make_live(SnapshotPage::Canvas);
        Sentinel card;
        we::with_canvas_editor_snapshot(w(), true, card.action());
        QCOMPARE(canvas.requests().size(), std::size_t(1));
    }

    void the_cores_gated_actions_go_through_the_task_page_gate()
    {
        auto& note = p().make_live(SnapshotPage::Note);
        int runs = 0;
        with_web_snapshot(w(), std::function<void(Workspace&)>([&runs](Workspace&) { ++runs; }));
        QCOMPARE(runs, 0);
        QCOMPARE(note.requests(), std::vector<std::string> { "window.tavrikDesktopSnapshot(1, 1, true, 0);" });
        QCOMPARE(p().entries().front(), (GateEntry { Gate::TaskPage, true }));
        p().answer(SnapshotPage::Note, "# Plan\n");
        QCOMPARE(runs, 1);
    }

    // ----- Replies with a text.

    void a_note_reply_stores_the_text_before_the_action()
    {
        QFETCH(QString, text);
        auto& record = p().make_live(SnapshotPage::Note);
        w().document_tasks.push_back(TaskReference {});
        std::size_t releases_when_run = 99;
        std::string text_when_run;
        we::with_web_snapshot(w(), [&](Workspace& ws) {
            releases_when_run = record.releases();
            text_when_run = ws.session->editor()->text;
        });
        QSignalSpy redraws(&w(), &Workspace::changed);
        p().answer(SnapshotPage::Note, text.toStdString());
        QCOMPARE(we::note_page(w())->text, text.toStdString());
        QCOMPARE(w().session->editor()->text, text.toStdString());
        QCOMPARE(text_when_run, text.toStdString());
        QVERIFY(w().autosave_task);
        QVERIFY(w().document_tasks.empty());
        QCOMPARE(releases_when_run, std::size_t(0));
        QCOMPARE(record.releases(), std::size_t(1));
        QCOMPARE(record.scripts.back(), std::string(we::RELEASE_SCRIPT));
        QVERIFY(redraws.count() >= 1);
        QVERIFY(!we::note_page(w())->pending_snapshot);

        // A switch as the action: the text is handed to the write of the
        // note left as the other note opens, and reaches the file once that
        // write is done; no autosave is left behind for it.
        using tavrik_desktop::workspace::testing::HeldJobs;
        using tavrik_desktop::workspace::testing::Scratch;
        HeldJobs held;
        w().wiring().ports.run_left_note_write = held.port();
        Scratch::write(p().root() / "Other.md", "# Other\n");
        QVERIFY(w().session->refresh());
        navigation::navigate_from_ui(w(), tavrik_desktop::workspace::testing::document("Other.md"));
        QSignalSpy switch_redraws(&w(), &Workspace::changed);
        p().answer(SnapshotPage::Note, text.toStdString() + "switched\n");
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(held->size(), std::size_t(1));
        QVERIFY(!w().autosave_task);
        // The switch redrew the window after the reply's changes: once.
        QCOMPARE(switch_redraws.count(), 1);
        if (auto answer = held.run_oldest())
            answer();
        QCOMPARE(Scratch::read(p().root() / "Plan.md"), text.toStdString() + "switched\n");
        QVERIFY(!w().autosave_task);
    }
    void a_note_reply_stores_the_text_before_the_action_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << "# Plan\ntyped\n";
        QTest::newRow("empty text") << "";
    }

    void no_release_script_when_the_action_closed_the_page()
    {
        auto& record = p().make_live(SnapshotPage::Note);
        auto kept = std::make_shared<PageRecord*>(&record);
        we::with_web_snapshot(w(), [](Workspace& ws) { ws.pages.note.reset(); });
        const std::size_t before = record.scripts.size();
        p().answer(SnapshotPage::Note, "# Plan\n");
        QVERIFY(!we::note_page(w()));
        QCOMPARE(record.scripts.size(), before);
    }

    void a_task_reply_fills_the_description_input()
    {
        auto& record = p().make_live(SnapshotPage::Task);
        w().inspector.description_input->set_text(QStringLiteral("old"));
        QString seen;
        we::with_web_snapshot(w(), [&seen](Workspace& ws) { seen = ws.inspector.description_input->text(); });
        p().answer(SnapshotPage::Task, "Opis zadania");
        QCOMPARE(seen, QStringLiteral("Opis zadania"));
        QCOMPARE(we::task_page(w())->text, std::string("Opis zadania"));
        QCOMPARE(record.releases(), std::size_t(1));
    }

    void a_canvas_reply_stores_only_a_changed_text()
    {
        QFETCH(QString, text);
        QFETCH(bool, stored);
        p().open("Board.canvas");
        auto& record = p().make_live(SnapshotPage::Canvas);
        std::vector<std::string> stores;
        w().wiring().canvas_text_store = [&stores](Workspace&, const std::string& t) { stores.push_back(t); };
        std::size_t releases_when_run = 99;
        Sentinel sentinel;
        we::with_canvas_editor_snapshot(w(), true, [&, inner = sentinel.action()](Workspace& ws) mutable {
            releases_when_run = record.releases();
            inner(ws);
        });
        p().answer(SnapshotPage::Canvas, text.toStdString());
        w().wiring().canvas_text_store = nullptr;
        QCOMPARE(sentinel.runs(), 1);
        // The canvas page is made editable before the action runs.
        QCOMPARE(releases_when_run, std::size_t(1));
        QCOMPARE(stores.size(), std::size_t(stored ? 1 : 0));
        QCOMPARE(we::canvas_page(w())->text, text.toStdString());
    }
    void a_canvas_reply_stores_only_a_changed_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("stored");
        QTest::newRow("unchanged") << "card" << false;
        QTest::newRow("changed") << "card edited" << true;
    }

    // ----- A note page that holds the text it was given.

    void an_unchanged_note_keeps_the_session_text()
    {
        QFETCH(bool, newer_in_session);
        auto& record = p().make_live(SnapshotPage::Note);
        we::WebEditor* page = we::note_page(w());
        page->text = w().session->editor()->text;
        const std::string loaded = page->text;
        // A text the host gave the session after the page's load (a task
        // ticked elsewhere) is the newer one.
        const std::string expected = newer_in_session ? loaded + "- [x] done elsewhere\n" : loaded;
        if (newer_in_session)
            w().session->update_editor_text(expected);
        w().document_tasks.push_back(TaskReference {});
        std::string text_when_run;
        std::size_t releases_when_run = 99;
        Sentinel sentinel;
        we::with_web_snapshot(w(), [&, inner = sentinel.action()](Workspace& ws) mutable {
            text_when_run = ws.session->editor()->text;
            releases_when_run = record.releases();
            inner(ws);
        });
        const auto [generation, token] = p().last_request(SnapshotPage::Note);
        QSignalSpy redraws(&w(), &Workspace::changed);
        p().post(SnapshotPage::Note,
            "{\"type\":\"snapshot\",\"generation\":" + std::to_string(generation) + ",\"token\":" + std::to_string(token)
                + ",\"text\":null,\"blocked\":false,\"finishEditing\":true,\"unchanged\":true}");
        QCOMPARE(sentinel.runs(), 1);
        // An action that does not redraw gets the reply's redraw.
        QCOMPARE(redraws.count(), 1);
        QCOMPARE(text_when_run, expected);
        QCOMPARE(w().session->editor()->text, expected);
        // Nothing was stored: the page's record, the autosave and the
        // document's tasks stay as they were.
        QCOMPARE(page->text, loaded);
        QVERIFY(!w().autosave_task);
        QCOMPARE(w().document_tasks.size(), std::size_t(1));
        QVERIFY(!w().error);
        // Editable again once the action has run, as after a text.
        QCOMPARE(releases_when_run, std::size_t(0));
        QCOMPARE(record.releases(), std::size_t(1));
        QVERIFY(!page->pending_snapshot);

        // A text in the next answer is taken as ever while the session
        // still holds what the page was given. Made from the older text, its
        // change clashes with the newer line: the session's text stands and
        // the page's is kept beside the note.
        Sentinel next;
        we::with_web_snapshot(w(), next.action());
        p().answer(SnapshotPage::Note, "# Plan\ntyped\n");
        if (newer_in_session) {
            QCOMPARE(next.runs(), 0);
            QCOMPARE(w().session->editor()->text, expected);
            QCOMPARE(read_file(p().root() / "Plan (my version).md"), std::string("# Plan\ntyped\n"));
            QVERIFY(w().error && w().error->find("Plan (my version).md") != std::string::npos);
            return;
        }
        QCOMPARE(next.runs(), 1);
        QCOMPARE(w().session->editor()->text, std::string("# Plan\ntyped\n"));
        QCOMPARE(page->text, std::string("# Plan\ntyped\n"));
        QVERIFY(w().autosave_task);
    }
    // ----- A switch that does not wait for the page.

    void a_switch_goes_on_at_once_and_the_late_text_is_the_note_lefts()
    {
        QFETCH(std::string, on_disk_meanwhile);
        QFETCH(std::optional<std::string>, late);
        QFETCH(std::string, plan_after);
        QFETCH(bool, kept_beside);
        const std::string base = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        switch_from_plan(base);
        // The other note is open before the page has answered.
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(p().record(SnapshotPage::Note).requests(), std::vector<std::string> { "window.tavrikDesktopSnapshot(1, 1, true, 0);" });
        QVERIFY(!we::note_page(w())->pending_snapshot);
        QCOMPARE(read_file(p().root() / "Plan.md"), base);
        if (!on_disk_meanwhile.empty())
            std::ofstream(p().root() / "Plan.md", std::ios::binary) << on_disk_meanwhile;

        const std::size_t releases = p().record(SnapshotPage::Note).releases();
        QSignalSpy redraws(&w(), &Workspace::changed);
        if (late)
            p().answer(SnapshotPage::Note, *late);
        else
            p().post(SnapshotPage::Note,
                "{\"type\":\"snapshot\",\"generation\":1,\"token\":1,\"text\":null,\"blocked\":false,\"finishEditing\":true,\"unchanged\":true}");
        QCOMPARE(read_file(p().root() / "Plan.md"), plan_after);
        QCOMPARE(std::filesystem::exists(p().root() / "Plan (my version).md"), kept_beside);
        if (kept_beside)
            QCOMPARE(read_file(p().root() / "Plan (my version).md"), *late);
        // Nothing of it reached the note open now, which stays clean.
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(w().session->editor()->text, std::string("# Other\n"));
        QVERIFY(!has_unsaved_editor(w()));
        QCOMPARE(read_file(p().root() / "Other.md"), std::string("# Other\n"));
        QCOMPARE(we::note_page(w())->text, std::string("# Other\n"));
        QCOMPARE(p().record(SnapshotPage::Note).releases(), releases + 1);
        // The note just opened is redrawn only when the answer brought news.
        QCOMPARE(redraws.count() > 0, late && *late != base);
        // Saved, the note left keeps no draft to offer.
        QVERIFY(!std::filesystem::exists(p().root() / ".tavrik" / "drafts"));
        // Its wait finds nothing to do.
        const std::optional<std::string> error = w().error;
        p().clock().advance(3000ms);
        QCOMPARE(w().error, error);
    }
    void a_switch_goes_on_at_once_and_the_late_text_is_the_note_lefts_data()
    {
        QTest::addColumn<std::string>("on_disk_meanwhile");
        QTest::addColumn<std::optional<std::string>>("late");
        QTest::addColumn<std::string>("plan_after");
        QTest::addColumn<bool>("kept_beside");
        const std::string base = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        QTest::newRow("typed after the last change") << std::string() << std::optional<std::string>(base + "\ntyped\n")
                                                     << base + "\ntyped\n" << false;
        QTest::newRow("nothing new") << std::string() << std::optional<std::string>(base) << base << false;
        QTest::newRow("unchanged") << std::string() << std::optional<std::string>() << base << false;
        QTest::newRow("the file changed apart meanwhile")
            << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast\n")
            << std::optional<std::string>("# Plan\n\nfirst\n\nmiddle\n\nlast typed\n")
            << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast typed\n") << false;
        QTest::newRow("the file changed on the same line")
            << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast from disk\n")
            << std::optional<std::string>("# Plan\n\nfirst\n\nmiddle\n\nlast typed\n")
            << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast from disk\n") << true;
    }

    // The late text's read, merge and save run where the executor runs
    // them (a thread of the test's here); the UI thread only takes the end
    // in: the error line, and the note open now left alone meanwhile. The
    // same for the text the page reported before the switch, which the
    // session held unsaved: the switch does not save it itself.
    void a_note_lefts_write_runs_off_the_ui_thread()
    {
        QFETCH(bool, reported);
        QFETCH(std::string, on_disk_meanwhile);
        QFETCH(std::string, late);
        QFETCH(std::string, plan_after);
        QFETCH(bool, kept_beside);
        using tavrik_desktop::workspace::testing::HeldJobs;
        const std::string base = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        HeldJobs held;
        w().wiring().ports.run_left_note_write = held.port();
        // Every rename of a written file on this, the UI thread.
        int renames_here = 0;
        tavrik_platform::ScopedFault renames(tavrik_platform::FaultPoint::Rename, [&renames_here] {
            ++renames_here;
            return 0;
        });
        switch_from_plan(base, reported ? std::optional<std::string>(late) : std::nullopt);
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(read_file(p().root() / "Plan.md"), base);
        QCOMPARE(held->size(), std::size_t(reported ? 1 : 0));
        if (!on_disk_meanwhile.empty())
            std::ofstream(p().root() / "Plan.md", std::ios::binary) << on_disk_meanwhile;
        const std::string before = read_file(p().root() / "Plan.md");

        // A page that reported its text answers with it again: nothing new.
        p().answer(SnapshotPage::Note, late);
        QCOMPARE(held->size(), std::size_t(1));
        QVERIFY(writing_left_notes(w()));
        QCOMPARE(read_file(p().root() / "Plan.md"), before);
        QVERIFY(!w().error);
        QCOMPARE(w().session->editor()->text, std::string("# Other\n"));

        std::function<void()> answer;
        std::thread([&] { answer = held->front()(); }).join();
        held->clear();
        QCOMPARE(read_file(p().root() / "Plan.md"), plan_after);
        QCOMPARE(std::filesystem::exists(p().root() / "Plan (my version).md"), kept_beside);
        // Said once the UI thread takes the end in.
        QVERIFY(!w().error);
        QVERIFY(answer);
        answer();
        QVERIFY(!writing_left_notes(w()));
        QCOMPARE(w().error.has_value(), kept_beside);
        if (kept_beside)
            QVERIFY(w().error->find("Plan (my version).md") != std::string::npos);
        QCOMPARE(renames_here, 0);
        QCOMPARE(w().session->editor()->text, std::string("# Other\n"));
        QVERIFY(!has_unsaved_editor(w()));
        QVERIFY(held->empty());
    }
    void a_note_lefts_write_runs_off_the_ui_thread_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::addColumn<std::string>("on_disk_meanwhile");
        QTest::addColumn<std::string>("late");
        QTest::addColumn<std::string>("plan_after");
        QTest::addColumn<bool>("kept_beside");
        const std::string base = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        for (const bool reported : { false, true }) {
            const char* how = reported ? "reported before the switch" : "answered after it";
            QTest::addRow("typed, %s", how) << reported << std::string() << base + "\ntyped\n" << base + "\ntyped\n" << false;
            QTest::addRow("merged with a change on disk, %s", how)
                << reported << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast\n")
                << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast typed\n")
                << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast typed\n") << false;
            QTest::addRow("a clash kept beside, %s", how)
                << reported << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast from disk\n")
                << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast typed\n")
                << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast from disk\n") << true;
        }
    }

    // The text reported before the switch that cannot be written after it
    // (the file made read-only meanwhile) is kept as the note's draft, and
    // the error line says why once the write is done.
    void a_note_left_unsaved_that_cannot_be_written_keeps_its_draft()
    {
        using tavrik_desktop::workspace::testing::HeldJobs;
        const std::string base = "# Plan\n\nfirst\n";
        const std::string typed = "# Plan\n\nfirst typed\n";
        HeldJobs held;
        w().wiring().ports.run_left_note_write = held.port();
        switch_from_plan(base, typed);
        p().answer(SnapshotPage::Note, typed);
        QCOMPARE(held->size(), std::size_t(1));
        QVERIFY(!w().error);
        std::filesystem::permissions(p().root() / "Plan.md", std::filesystem::perms::owner_read);
        std::function<void()> answer;
        std::thread([&] { answer = held->front()(); }).join();
        held->clear();
        std::filesystem::permissions(p().root() / "Plan.md", std::filesystem::perms::owner_all);
        QCOMPARE(read_file(p().root() / "Plan.md"), base);
        auto draft = tavrik_storage::recovery::draft(w().session->notebook(), NotebookPath::make("Plan.md").value());
        QVERIFY(draft);
        QCOMPARE(*draft, std::optional<std::string>(typed));
        QVERIFY(answer);
        answer();
        QVERIFY(w().error);
        QVERIFY2(w().error->find("read-only") != std::string::npos, w().error->c_str());
        // The note opened again offers the draft.
        open_sidebar_note(w(), p().root(), NotebookPath::make("Plan.md").value());
        QCOMPARE(w().recovery_offer, std::optional<std::string>(typed));
    }

    // A write of the note left still on its way, not begun or written but
    // not taken in, meets what needs the note's file: coming back to the
    // note, another notebook, a rename of the note, a close, a quit, the
    // window going away. Each finds the page's text in the file (the note
    // opened again shows it, the note renamed holds it), and the write's own
    // end, or the write taken back, changes nothing afterwards.
    void a_note_lefts_write_on_its_way_is_joined_by_what_needs_the_file()
    {
        QFETCH(QString, action);
        QFETCH(bool, written);
        QFETCH(bool, reported);
        using tavrik_desktop::workspace::testing::HeldJobs;
        tavrik_desktop::workspace::reset_finish_for_tests();
        const std::string base = "# Plan\n\nfirst\n\nlast\n";
        const std::string typed = "# Plan\n\nfirst typed\n\nlast\n";
        const std::filesystem::path root = p().root();
        const std::filesystem::path second = p().scratch().notebook("Second", { { "Note.md", "# Note\n" } });
        HeldJobs held;
        w().wiring().ports.run_left_note_write = held.port();
        // The text the page reported before the switch is the session's to
        // save, which it leaves to the same writes.
        switch_from_plan(base, reported ? std::optional<std::string>(typed) : std::nullopt);
        p().answer(SnapshotPage::Note, typed);
        QCOMPARE(held->size(), std::size_t(1));
        std::function<void()> answer;
        if (written) {
            answer = held.run_oldest();
            QCOMPARE(read_file(root / "Plan.md"), typed);
        } else {
            QCOMPARE(read_file(root / "Plan.md"), base);
        }

        if (action == QLatin1String("come back")) {
            open_sidebar_note(w(), root, NotebookPath::make("Plan.md").value());
            QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Plan.md"));
            QCOMPARE(w().session->editor()->text, typed);
            QVERIFY(!has_unsaved_editor(w()));
        } else if (action == QLatin1String("other notebook")) {
            QVERIFY(navigation::open(w(), second));
            QCOMPARE(w().session->notebook().root(), second);
        } else if (action == QLatin1String("rename")) {
            QCOMPARE(files::apply_file(w(), root, files::FileOperation::Rename { NotebookPath::make("Plan.md").value(), "Renamed.md" }),
                std::nullopt);
        } else if (action == QLatin1String("close")) {
            QVERIFY(close_from_ui(w()));
        } else if (action == QLatin1String("quit")) {
            int finished = 0;
            finish_from_ui(w(), [&finished] { ++finished; });
            p().answer(SnapshotPage::Note, "# Other\n");
            while (p().fakes().run_deferred()) {
            }
            QCOMPARE(finished, 1);
        } else {
            p().close_workspace();
        }
        const bool gone = action == QLatin1String("window gone");
        const bool renamed = action == QLatin1String("rename");
        const std::filesystem::path note = root / (renamed ? "Renamed.md" : "Plan.md");
        QCOMPARE(std::filesystem::exists(root / "Plan.md"), !renamed);
        QCOMPARE(read_file(note), typed);
        if (!gone)
            QVERIFY(!writing_left_notes(w()));
        if (answer)
            answer();
        while (!held->empty())
            if (auto late = held.run_oldest())
                late();
        QCOMPARE(std::filesystem::exists(root / "Plan.md"), !renamed);
        QCOMPARE(read_file(note), typed);
        QCOMPARE(read_file(root / "Other.md"), std::string("# Other\n"));
        QVERIFY(!std::filesystem::exists(root / "Plan (my version).md"));
        // No draft of either name is left to offer.
        const auto drafts = root / ".tavrik" / "drafts";
        std::string draft_names;
        if (std::filesystem::exists(drafts))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(drafts))
                draft_names += entry.path().filename().string() + " ";
        QVERIFY2(draft_names.empty(), draft_names.c_str());
        if (!gone)
            QCOMPARE(w().error.value_or(std::string()), std::string());
        tavrik_desktop::workspace::reset_finish_for_tests();
    }
    void a_note_lefts_write_on_its_way_is_joined_by_what_needs_the_file_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("reported");
        for (const bool reported : { false, true }) {
            const char* how = reported ? "reported before the switch" : "answered after it";
            for (const char* action : { "come back", "other notebook", "rename", "close", "quit", "window gone" }) {
                QTest::addRow("%s, the write not begun, %s", action, how) << QString::fromLatin1(action) << false << reported;
                QTest::addRow("%s, the write not taken in, %s", action, how) << QString::fromLatin1(action) << true << reported;
            }
        }
    }

    // Two texts for one note left (its answer, then the keys it held), and
    // a text of another note between them: one write at a time, in the
    // order given, so the newer text is never written over by the older.
    void texts_of_notes_left_are_written_in_the_order_given()
    {
        using tavrik_desktop::workspace::testing::HeldJobs;
        using tavrik_desktop::workspace::testing::Scratch;
        const std::string base = "# Plan\n\nfirst\n\nlast\n";
        const std::string answered = "# Plan\n\nfirst typed\n\nlast\n";
        const std::string held_keys = "# Plan\n\nfirst typed more\n\nlast\n";
        switch_from_plan(base);
        Scratch::write(p().root() / "Notes.md", "# Notes\n");
        HeldJobs held;
        w().wiring().ports.run_left_note_write = held.port();
        we::take_left_note_text(w(), we::LeftNote { 1, 1, p().root(), "Plan.md", base }, answered);
        we::take_left_note_text(w(), we::LeftNote { 1, 2, p().root(), "Notes.md", "# Notes\n" }, "# Notes\nmore\n");
        we::take_left_note_text(w(), we::LeftNote { 1, 1, p().root(), "Plan.md", answered }, held_keys);
        QCOMPARE(held->size(), std::size_t(1));
        std::vector<std::string> plan_seen;
        while (!held->empty()) {
            auto answer = held.run_oldest();
            plan_seen.push_back(read_file(p().root() / "Plan.md"));
            if (answer)
                answer();
        }
        QCOMPARE(plan_seen, (std::vector<std::string> { answered, answered, held_keys }));
        QCOMPARE(read_file(p().root() / "Notes.md"), std::string("# Notes\nmore\n"));
        QVERIFY(!std::filesystem::exists(p().root() / "Plan (my version).md"));
        QVERIFY(!writing_left_notes(w()));
        QCOMPARE(w().error.value_or(std::string()), std::string());
    }

    // The keys typed into the note left after its answer, which the page
    // held, come as its "held-keys" once the page's hold ends: saved into
    // the note left as its answer was, three ways with the text answered,
    // whether the switch went on at once or waited for the answer. The note
    // open now, the page's hold and its requests are left alone; the word
    // is taken once.
    void keys_held_past_a_switch_reach_the_note_left()
    {
        QFETCH(bool, waits);
        QFETCH(std::optional<std::string>, answered);
        QFETCH(std::string, on_disk_meanwhile);
        QFETCH(std::string, held);
        QFETCH(std::string, plan_after);
        const std::string base = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        if (waits) {
            using tavrik_desktop::workspace::testing::Scratch;
            Scratch::write(p().root() / "Plan.md", base);
            Scratch::write(p().root() / "Other.md", "# Other\n");
            QVERIFY(w().session->refresh());
            QVERIFY(w().session->reload_editor().has_value());
            p().make_live(SnapshotPage::Note);
            we::note_page(w())->text = base;
            p().record(SnapshotPage::Note).keys_delivered = 7;
            open_sidebar_note(w(), p().root(), NotebookPath::make("Other.md").value());
            QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Plan.md"));
        } else {
            switch_from_plan(base);
        }
        const auto [generation, token] = p().last_request(SnapshotPage::Note);
        if (answered)
            p().answer(SnapshotPage::Note, *answered);
        else
            p().post(SnapshotPage::Note,
                "{\"type\":\"snapshot\",\"generation\":" + std::to_string(generation) + ",\"token\":"
                    + std::to_string(token) + ",\"text\":null,\"blocked\":false,\"finishEditing\":true,\"unchanged\":true}");
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(read_file(p().root() / "Plan.md"), answered.value_or(base));
        if (!on_disk_meanwhile.empty())
            std::ofstream(p().root() / "Plan.md", std::ios::binary) << on_disk_meanwhile;

        const std::size_t releases = p().record(SnapshotPage::Note).releases();
        const std::size_t requests = p().record(SnapshotPage::Note).requests().size();
        const auto held_keys = [&](std::uint64_t of) {
            p().post(SnapshotPage::Note,
                nlohmann::json { { "type", "held-keys" }, { "generation", generation }, { "token", of }, { "text", held } }.dump());
        };
        held_keys(token);
        QCOMPARE(read_file(p().root() / "Plan.md"), plan_after);
        QVERIFY(!std::filesystem::exists(p().root() / "Plan (my version).md"));
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QCOMPARE(w().session->editor()->text, std::string("# Other\n"));
        QVERIFY(!has_unsaved_editor(w()));
        QCOMPARE(read_file(p().root() / "Other.md"), std::string("# Other\n"));
        QCOMPARE(p().record(SnapshotPage::Note).releases(), releases);
        QCOMPARE(p().record(SnapshotPage::Note).requests().size(), requests);
        QVERIFY(!we::note_page(w())->pending_snapshot);
        QVERIFY(!std::filesystem::exists(p().root() / ".tavrik" / "drafts"));

        // Taken once: the same word again, or one for a request never made,
        // writes nothing.
        std::ofstream(p().root() / "Plan.md", std::ios::binary) << base;
        held_keys(token);
        held_keys(token + 1);
        QCOMPARE(read_file(p().root() / "Plan.md"), base);
    }
    void keys_held_past_a_switch_reach_the_note_left_data()
    {
        QTest::addColumn<bool>("waits");
        QTest::addColumn<std::optional<std::string>>("answered");
        QTest::addColumn<std::string>("on_disk_meanwhile");
        QTest::addColumn<std::string>("held");
        QTest::addColumn<std::string>("plan_after");
        const std::string base = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        const std::string typed = "# Plan\n\nfirst\n\nmiddle\n\nlast typed\n";
        for (const bool waits : { false, true }) {
            const std::string road = waits ? "waiting: " : "at once: ";
            QTest::newRow((road + "after a typed answer").c_str())
                << waits << std::optional<std::string>(typed) << std::string() << typed + "\nheld\n" << typed + "\nheld\n";
            QTest::newRow((road + "after an unchanged answer").c_str())
                << waits << std::optional<std::string>() << std::string() << base + "\nheld\n" << base + "\nheld\n";
            QTest::newRow((road + "the file changed apart meanwhile").c_str())
                << waits << std::optional<std::string>(typed) << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast typed\n")
                << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast typed held\n")
                << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast typed held\n");
        }
    }

    // The keys typed into a task's description after the task page's
    // answer, which the page held while the window left the task: the page
    // is told the task is left, and its "held-keys" are saved as the task's
    // description, three ways with the description answered and what the
    // task holds now; a clash is kept as a note beside the task's note.
    // Selected again, the task takes the text into the inspector's
    // description, as a change of the page.
    void keys_held_past_leaving_a_task_reach_its_description()
    {
        QFETCH(QString, meanwhile);
        QFETCH(std::string, stored_after);
        using tavrik_desktop::workspace::testing::Scratch;
        const auto task_file = [](const std::string& body) {
            auto record = tavrik_markdown::task_file::TaskFile::make("tsk_call", "Call", false);
            record.body = body;
            return *tavrik_markdown::task_file::serialize_task_file(record);
        };
        const std::string plan = "# Plan\n\n- [ ] Call <!-- tavrik:task {\"v\":3,\"id\":\"tsk_call\"} -->\n";
        Scratch::write(p().root() / "Plan.md", plan);
        Scratch::write(p().root() / ".tavrik" / "tasks" / "tsk_call.md", task_file("first\n\nlast\n"));
        QVERIFY(w().session->refresh());
        QVERIFY(w().session->reload_editor().has_value());
        const auto stored = [&]() -> std::optional<TaskReference> {
            if (!w().session->refresh())
                return std::nullopt;
            auto listed = tavrik_core::task_service::list(*w().session);
            if (!listed)
                return std::nullopt;
            for (const auto& task : listed.value())
                if (task.id == "tsk_call")
                    return task;
            return std::nullopt;
        };
        const std::optional<TaskReference> call = stored();
        QVERIFY(call);
        select_task(w(), *call);
        p().make_live(SnapshotPage::Task);
        we::with_web_snapshot(w(), [](Workspace& ws) { ws.inspector.selected_task.reset(); });
        const auto [generation, token] = p().last_request(SnapshotPage::Task);
        p().answer(SnapshotPage::Task, "first\n\nlast\n");
        QVERIFY(!w().inspector.selected_task);
        QCOMPARE(p().record(SnapshotPage::Task).scripts.back(), std::string(we::LEFT_RELEASE_SCRIPT));

        if (meanwhile == "apart")
            Scratch::write(p().root() / ".tavrik" / "tasks" / "tsk_call.md", task_file("first from disk\n\nlast\n"));
        else if (meanwhile == "clash")
            Scratch::write(p().root() / ".tavrik" / "tasks" / "tsk_call.md", task_file("first\n\nlast changed\n"));
        else if (meanwhile == "selected again")
            select_task(w(), *call);
        const std::string held = "first\n\nlast held\n";
        const auto held_keys = [&] {
            p().post(SnapshotPage::Task,
                nlohmann::json { { "type", "held-keys" }, { "generation", generation }, { "token", token }, { "text", held } }
                    .dump());
        };
        held_keys();
        const std::optional<TaskReference> after = stored();
        QVERIFY(after);
        QCOMPARE(after->notes, stored_after);
        QCOMPARE(read_file(p().root() / "Plan.md"), plan);
        if (meanwhile == "clash") {
            QCOMPARE(read_file(p().root() / "Plan (my version).md"), held);
            QVERIFY(w().error.value_or(std::string()).find("Plan (my version).md") != std::string::npos);
        } else {
            QVERIFY(!std::filesystem::exists(p().root() / "Plan (my version).md"));
            QCOMPARE(w().error.value_or(std::string()), std::string());
        }
        if (meanwhile == "selected again")
            QCOMPARE(w().inspector.description_input->text().toStdString(), held);
        // Taken once.
        Scratch::write(p().root() / ".tavrik" / "tasks" / "tsk_call.md", task_file("first\n\nlast\n"));
        held_keys();
        QCOMPARE(stored()->notes, std::string("first\n\nlast\n"));
    }
    void keys_held_past_leaving_a_task_reach_its_description_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<std::string>("stored_after");
        QTest::newRow("nothing changed") << "" << std::string("first\n\nlast held\n");
        QTest::newRow("the task changed apart") << "apart" << std::string("first from disk\n\nlast held\n");
        QTest::newRow("the task changed in the same line") << "clash" << std::string("first\n\nlast changed\n");
        QTest::newRow("the task selected again") << "selected again" << std::string("first\n\nlast\n");
    }

    void a_late_text_for_a_note_open_again_joins_its_editor()
    {
        const std::string base = "# Plan\n\nfirst\n";
        switch_from_plan(base);
        // Back on the note before the page answered: the page shows it again.
        navigation::navigate(w(), tavrik_desktop::workspace::testing::document("Plan.md"));
        we::WebEditor* page = we::note_page(w());
        ++page->generation;
        page->document = { p().root(), "Plan.md" };
        page->text = base;
        p().post(SnapshotPage::Note,
            "{\"type\":\"snapshot\",\"generation\":1,\"token\":1,\"text\":\"# Plan\\n\\nfirst typed\\n\",\"blocked\":false,\"finishEditing\":true}");
        QCOMPARE(w().session->editor()->text, std::string("# Plan\n\nfirst typed\n"));
        QVERIFY(has_unsaved_editor(w()));
        QVERIFY(w().autosave_task);
        QCOMPARE(read_file(p().root() / "Other.md"), std::string("# Other\n"));
    }

    void a_switch_away_from_a_page_that_cannot_hand_its_text_over_says_so()
    {
        QFETCH(QString, reply);
        QFETCH(std::string, error);
        const std::string base = "# Plan\n\nfirst\n";
        switch_from_plan(base);
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        if (reply.isEmpty())
            p().clock().advance(3000ms);
        else
            p().post(SnapshotPage::Note, reply.toStdString());
        QCOMPARE(w().error, std::optional<std::string>(error));
        // What the window had of the note is on disk. A late answer after
        // the time-out (a page busy past it) is still the note's text and is
        // saved; one after an answer was taken writes nothing. Either way the
        // hold the page took with it ends: no request waits for it.
        const std::size_t releases = p().record(SnapshotPage::Note).releases();
        p().answer(SnapshotPage::Note, "# Plan\n\nlate\n");
        QCOMPARE(read_file(p().root() / "Plan.md"), reply.isEmpty() ? std::string("# Plan\n\nlate\n") : base);
        QCOMPARE(w().session->editor()->text, std::string("# Other\n"));
        QCOMPARE(p().record(SnapshotPage::Note).releases(), releases + 1);
    }
    void a_switch_away_from_a_page_that_cannot_hand_its_text_over_says_so_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<std::string>("error");
        QTest::newRow("composing") << QStringLiteral("{\"type\":\"snapshot\",\"generation\":1,\"token\":1,\"text\":null,\"blocked\":true,\"finishEditing\":true}")
                                   << tr_text(we::NOTE_BLOCKED);
        QTest::newRow("page error") << QStringLiteral("{\"type\":\"snapshot\",\"generation\":1,\"token\":1,\"finishEditing\":true,\"message\":\"TypeError: x\"}")
                                    << std::string("TypeError: x");
        QTest::newRow("no answer") << QString() << tr_text(we::TIMED_OUT);
    }

    // A page that goes on saying it has seen more of the key presses handed
    // to it is busy with them (a long note takes most of a second a key): a
    // wait for its answer, or for the answer of the note left, is renewed;
    // once the page says no more, the wait ends as any other.
    void a_page_still_taking_keys_is_waited_for()
    {
        QFETCH(bool, left);
        QFETCH(bool, answers);
        Sentinel sentinel;
        if (left) {
            switch_from_plan("# Plan\n");
        } else {
            p().make_live(SnapshotPage::Note);
            we::with_web_snapshot(w(), sentinel.action());
        }
        PageRecord& note = p().record(SnapshotPage::Note);
        note.keys_delivered = 9;
        for (std::uint64_t seen = 1; seen <= 3; ++seen) {
            note.keys_seen = seen;
            p().clock().advance(we::SNAPSHOT_TIMEOUT);
        }
        QVERIFY(!w().error);
        QCOMPARE(sentinel.runs(), 0);
        QCOMPARE(sentinel.released(), left);
        if (answers) {
            p().answer(SnapshotPage::Note, "# Plan\ntyped\n");
            QVERIFY(!w().error);
            if (left)
                QCOMPARE(read_file(p().root() / "Plan.md"), std::string("# Plan\ntyped\n"));
            else
                QCOMPARE(sentinel.runs(), 1);
            return;
        }
        // The page still owes presses: waited for up to the bound.
        p().clock().advance(we::SNAPSHOT_KEYS_TIMEOUT - 3 * we::SNAPSHOT_TIMEOUT - 1ms);
        QVERIFY(w().error != std::optional<std::string>(tr_text(we::TIMED_OUT)));
        p().clock().advance(1ms);
        QCOMPARE(w().error, std::optional<std::string>(tr_text(we::TIMED_OUT)));
        QCOMPARE(sentinel.runs(), 0);
        // A request's page, silent past its grace, is given up, and the
        // action goes on past it.
        p().clock().advance(we::SILENT_PAGE_GRACE);
        QCOMPARE(sentinel.runs(), left ? 0 : 1);
        QVERIFY(sentinel.released());
    }
    void a_page_still_taking_keys_is_waited_for_data()
    {
        QTest::addColumn<bool>("left");
        QTest::addColumn<bool>("answers");
        QTest::newRow("a request answered late") << false << true;
        QTest::newRow("a request never answered") << false << false;
        QTest::newRow("a note left answered late") << true << true;
        QTest::newRow("a note left never answered") << true << false;
    }

    // The note switched to got its style after the page took its hold: the
    // answer of the note left, whether the switch went on at once or waited
    // for it, does not make a read-only note editable again (its style ended
    // the hold).
    void a_late_answer_leaves_a_read_only_note_read_only()
    {
        QFETCH(bool, waits);
        QFETCH(bool, read_only);
        const auto placed = [read_only](Workspace& ws) {
            we::WebEditor* page = we::note_page(ws);
            ++page->generation;
            page->document = { ws.session->notebook().root(), "Other.md" };
            page->text = "# Other\n";
            page->applied_style = nlohmann::json { { "readonly", read_only } };
        };
        if (waits) {
            using tavrik_desktop::workspace::testing::Scratch;
            Scratch::write(p().root() / "Other.md", "# Other\n");
            QVERIFY(w().session->refresh());
            p().make_live(SnapshotPage::Note);
            we::with_web_snapshot(w(), [placed](Workspace& ws) {
                navigation::navigate(ws, Selection::Document { NotebookPath::make("Other.md").value() });
                placed(ws);
            });
        } else {
            switch_from_plan("# Plan\n");
            placed(w());
        }
        const std::size_t scripts = p().record(SnapshotPage::Note).scripts.size();
        p().answer(SnapshotPage::Note, "# Plan\nlate\n");
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(read_file(p().root() / "Plan.md"), std::string("# Plan\nlate\n"));
        const std::vector<std::string> sent(p().record(SnapshotPage::Note).scripts.begin() + static_cast<std::ptrdiff_t>(scripts),
            p().record(SnapshotPage::Note).scripts.end());
        QCOMPARE(sent, read_only ? std::vector<std::string>() : std::vector<std::string> { std::string(we::RELEASE_SCRIPT) });
    }
    void a_late_answer_leaves_a_read_only_note_read_only_data()
    {
        QTest::addColumn<bool>("waits");
        QTest::addColumn<bool>("read_only");
        QTest::newRow("at once: read-only") << false << true;
        QTest::newRow("at once: writable") << false << false;
        QTest::newRow("waiting: read-only") << true << true;
        QTest::newRow("waiting: writable") << true << false;
    }

    // A note left for a view that is no note (the board of all tasks, a
    // canvas, a task list), the switch at once or after the answer: the page
    // still shows the note, and its release says the note is left. The keys
    // the page held then come as the note's "held-keys" and reach its file,
    // three ways with the answered text; the document open now is left as
    // it is.
    void a_note_left_for_a_view_that_is_no_note_takes_its_held_keys()
    {
        QFETCH(QString, target);
        QFETCH(bool, waits);
        const std::string base = "# Plan\n\nfirst\n";
        const std::string typed = "# Plan\n\nfirst typed\n";
        using tavrik_desktop::workspace::testing::Scratch;
        Scratch::write(p().root() / "Plan.md", base);
        QVERIFY(w().session->refresh());
        QVERIFY(w().session->reload_editor().has_value());
        p().make_live(SnapshotPage::Note);
        we::note_page(w())->text = base;
        const std::string list_before = read_file(p().root() / "List.md");
        if (target == "board")
            navigation::show_section(w(), Section::Tasks);
        else
            open_sidebar_note(w(), p().root(), NotebookPath::make(std::string_view(target.toStdString())).value());
        QCOMPARE(we::note_page(w())->pending_snapshot.has_value(), waits);
        const auto [generation, token] = p().last_request(SnapshotPage::Note);
        const std::size_t scripts = p().record(SnapshotPage::Note).scripts.size();
        p().answer(SnapshotPage::Note, typed);
        const auto& editor = w().session->editor();
        if (target == "board")
            QVERIFY(!editor);
        else
            QCOMPARE(editor->document.path().as_path(), std::filesystem::path(target.toStdString()));
        QCOMPARE(read_file(p().root() / "Plan.md"), typed);
        const std::vector<std::string> sent(p().record(SnapshotPage::Note).scripts.begin() + static_cast<std::ptrdiff_t>(scripts),
            p().record(SnapshotPage::Note).scripts.end());
        QCOMPARE(sent, std::vector<std::string> { std::string(we::LEFT_RELEASE_SCRIPT) });

        std::ofstream(p().root() / "Plan.md", std::ios::binary) << "# Plan from disk\n\nfirst typed\n";
        p().post(SnapshotPage::Note,
            nlohmann::json { { "type", "held-keys" }, { "generation", generation }, { "token", token },
                { "text", "# Plan\n\nfirst typed held\n" } }
                .dump());
        QCOMPARE(read_file(p().root() / "Plan.md"), std::string("# Plan from disk\n\nfirst typed held\n"));
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QCOMPARE(read_file(p().root() / "List.md"), list_before);
        QCOMPARE(read_file(p().root() / "Board.canvas"), std::string("{\"nodes\":[],\"edges\":[]}"));
        QVERIFY(!std::filesystem::exists(p().root() / "Plan (my version).md"));
    }
    void a_note_left_for_a_view_that_is_no_note_takes_its_held_keys_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("waits");
        QTest::newRow("the board") << "board" << true;
        QTest::newRow("a canvas") << "Board.canvas" << false;
        QTest::newRow("a task list") << "List.md" << false;
    }

    void a_switch_waits_as_before_where_the_text_cannot_follow()
    {
        QFETCH(QString, state);
        using tavrik_desktop::workspace::testing::Scratch;
        Scratch::write(p().root() / "Other.md", "# Other\n");
        QVERIFY(w().session->refresh());
        if (state == "the task page is live")
            p().make_live(SnapshotPage::Task);
        p().make_live(SnapshotPage::Note);
        if (state == "a request is pending")
            we::with_web_snapshot(w(), [](Workspace&) {});
        PageRecord& note = p().record(SnapshotPage::Note);
        if (state == "keys are on their way") {
            note.keys_delivered = 7;
        }
        open_sidebar_note(w(), p().root(), NotebookPath::make("Other.md").value());
        // The note is still open: the switch waits for an answer (or is
        // dropped behind the pending one), as any gated action.
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Plan.md"));
        QVERIFY(we::note_page(w())->left_notes.empty());
        if (state != "keys are on their way")
            return;
        // The request says how many presses the page is to see first; the
        // answer, which holds them, is the note's text before the switch.
        QCOMPARE(note.requests(), std::vector<std::string> { "window.tavrikDesktopSnapshot(1, 1, true, 7);" });
        p().answer(SnapshotPage::Note, "# Plan\ntyped\n");
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(read_file(p().root() / "Plan.md"), std::string("# Plan\ntyped\n"));
    }
    void a_switch_waits_as_before_where_the_text_cannot_follow_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("task page") << QStringLiteral("the task page is live");
        QTest::newRow("pending") << QStringLiteral("a request is pending");
        QTest::newRow("keys on their way") << QStringLiteral("keys are on their way");
    }

    // ----- A page that missed a newer text of its note.

    // A note left whose file took a task line meanwhile (another program
    // wrote it ticked): the merge keeps that line, the save makes the task's
    // file follow it, and the board, told what the save wrote, lists the
    // task as a full listing does, also where another note shows it.
    void a_task_line_merged_in_from_disk_is_listed_as_its_file_now_says()
    {
        using tavrik_desktop::workspace::testing::Scratch;
        const std::string line = "- [ ] Shared <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, 'a') + "\"} -->\n";
        std::string ticked = line;
        ticked.replace(3, 1, "x");
        const std::string base = "# Plan\n\nfirst\n\nlast\n";
        switch_from_plan(base);
        Scratch::write(p().root() / "Other.md", "# Other\n\n" + line);
        QVERIFY(tavrik_storage::tasks::commit_references(p().root(), line).has_value());
        QVERIFY(w().session->refresh());
        const auto shared = [](const std::vector<TaskReference>& tasks) {
            const auto found = std::find_if(
                tasks.begin(), tasks.end(), [](const TaskReference& task) { return task.title == "Shared"; });
            return found == tasks.end() ? std::optional<TaskReference>() : std::optional(*found);
        };
        refresh_tasks(w());
        QVERIFY(shared(w().tasks));
        QVERIFY(!shared(w().tasks)->completed);

        Scratch::write(p().root() / "Plan.md", base + "\n" + ticked);
        const we::LeftNote left { 1, 1, p().root(), "Plan.md", base };
        we::take_left_note_text(w(), left, "# Plan\n\nfirst typed\n\nlast\n");
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QVERIFY2(read_file(p().root() / "Plan.md") == "# Plan\n\nfirst typed\n\nlast\n\n" + ticked, read_file(p().root() / "Plan.md").c_str());
        const auto full = tavrik_core::task_service::list(*w().session);
        QVERIFY(full.has_value());
        QVERIFY(shared(*full) && shared(*full)->completed);
        QVERIFY(shared(w().tasks));
        QVERIFY(shared(w().tasks)->completed);
        QVERIFY(w().tasks == *full);
    }

    // A note left whose page text names tasks new to their files (the page
    // gave a long note's task lines references): the note is written at
    // once, its task files by the commit off the UI thread, after which
    // every marker has its file.
    void a_left_notes_new_tasks_get_their_files_off_the_ui_thread()
    {
        const std::string base = "# Plan\n\n- [ ] Call Ann\n- [ ] Ring Ben\n";
        switch_from_plan(base);
        auto held = std::make_shared<std::vector<BackgroundJob>>();
        w().wiring().ports.run_task_commit = [held](BackgroundJob job) { held->push_back(std::move(job)); };
        const auto marker = [](char id) { return " <!-- tavrik:task {\"v\":3,\"id\":\"tsk_" + std::string(32, id) + "\"} -->"; };
        const std::string typed = "# Plan\n\n- [ ] Call Ann" + marker('a') + "\n- [ ] Ring Ben" + marker('b') + "\n";
        const we::LeftNote left { 1, 1, p().root(), "Plan.md", base };
        we::take_left_note_text(w(), left, typed);
        QCOMPARE(read_file(p().root() / "Plan.md"), typed);
        QVERIFY(!std::filesystem::exists(p().root() / ".tavrik" / "tasks" / ("tsk_" + std::string(32, 'a') + ".md")));
        QCOMPARE(held->size(), std::size_t(1));
        if (auto answer = held->front()())
            answer();
        for (const auto& [id, title] : { std::pair('a', "Call Ann"), std::pair('b', "Ring Ben") }) {
            auto task = tavrik_storage::tasks::load(p().root(), "tsk_" + std::string(32, id));
            QVERIFY(task.has_value());
            QCOMPARE(task->task.title, std::string(title));
        }
        QCOMPARE(w().error.value_or(std::string()), std::string());
    }

    void a_page_text_from_an_older_load_is_merged_into_the_newer_note()
    {
        QFETCH(std::string, on_disk);
        QFETCH(std::string, typed);
        QFETCH(std::string, expected);
        QFETCH(bool, kept_beside);
        const std::string given = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        std::ofstream(p().root() / "Plan.md", std::ios::binary) << given;
        QVERIFY(w().session->reload_editor().has_value());
        p().make_live(SnapshotPage::Note);
        we::note_page(w())->text = given;
        // A sync wrote the note and the session read it while the page was hidden.
        std::ofstream(p().root() / "Plan.md", std::ios::binary) << on_disk;
        QVERIFY(w().session->reload_editor().has_value());

        Sentinel action;
        we::with_web_snapshot(w(), action.action());
        p().answer(SnapshotPage::Note, typed);
        QCOMPARE(w().session->editor()->text, expected);
        QCOMPARE(action.runs(), kept_beside ? 0 : 1);
        QCOMPARE(std::filesystem::exists(p().root() / "Plan (my version).md"), kept_beside);
        if (kept_beside)
            QCOMPARE(read_file(p().root() / "Plan (my version).md"), typed);
        // Whatever the page sent, the note's newer text is still on disk.
        QCOMPARE(read_file(p().root() / "Plan.md"), on_disk);
    }
    void a_page_text_from_an_older_load_is_merged_into_the_newer_note_data()
    {
        QTest::addColumn<std::string>("on_disk");
        QTest::addColumn<std::string>("typed");
        QTest::addColumn<std::string>("expected");
        QTest::addColumn<bool>("kept_beside");
        QTest::newRow("apart: both kept") << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast\n")
                                          << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast typed\n")
                                          << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast typed\n") << false;
        QTest::newRow("the page sent what it was given") << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast\n")
                                          << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast\n")
                                          << std::string("# Plan\n\nfirst from disk\n\nmiddle\n\nlast\n") << false;
        QTest::newRow("same line: kept beside") << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast from disk\n")
                                                << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast typed\n")
                                                << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast from disk\n") << true;
    }

    void an_unchanged_note_keeps_the_session_text_data()
    {
        QTest::addColumn<bool>("newer_in_session");
        QTest::newRow("as loaded") << false;
        QTest::newRow("newer in the session") << true;
    }

    // ----- Replies without a text.

    void a_reply_without_text_drops_the_action()
    {
        QFETCH(SnapshotPage, page);
        QFETCH(QString, extra);
        QFETCH(QString, expected_error);
        if (page == SnapshotPage::Canvas)
            p().open("Board.canvas");
        auto& record = p().make_live(page);
        w().error = "earlier";
        Sentinel sentinel;
        if (page == SnapshotPage::Canvas)
            we::with_canvas_editor_snapshot(w(), true, sentinel.action());
        else
            we::with_web_snapshot(w(), sentinel.action());
        const auto [generation, token] = p().last_request(page);
        p().post(page,
            "{\"type\":\"snapshot\",\"generation\":" + std::to_string(generation) + ",\"token\":" + std::to_string(token)
                + extra.toStdString() + "}");
        QCOMPARE(sentinel.runs(), 0);
        QVERIFY(sentinel.released());
        QCOMPARE(QString::fromStdString(w().error.value_or("")), expected_error);
        QCOMPARE(record.releases(), std::size_t(1));
        QVERIFY(!we::snapshot_page(w(), page)->pending_snapshot);
    }
    void a_reply_without_text_drops_the_action_data()
    {
        QTest::addColumn<SnapshotPage>("page");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("expected_error");
        const QString blocked = QString::fromStdString(tr_text(we::NOTE_BLOCKED));
        const auto note = SnapshotPage::Note;
        const auto task = SnapshotPage::Task;
        const auto canvas = SnapshotPage::Canvas;
        QTest::newRow("note blocked") << note << ",\"text\":null,\"blocked\":true,\"message\":\"x\",\"finishEditing\":true" << blocked;
        QTest::newRow("note failure") << note << ",\"finishEditing\":true,\"message\":\"TypeError: boom\"" << "TypeError: boom";
        QTest::newRow("note nothing") << note << ",\"text\":null,\"blocked\":false,\"finishEditing\":true" << "Edytor nie zwrócił treści.";
        QTest::newRow("note finishEditing missing") << note << ",\"text\":null" << "Edytor nie zwrócił treści.";
        QTest::newRow("note finishEditing null") << note << ",\"finishEditing\":null" << "Edytor nie zwrócił treści.";
        QTest::newRow("note finishEditing false") << note << ",\"text\":null,\"blocked\":true,\"finishEditing\":false" << "earlier";
        QTest::newRow("note unchanged but blocked") << note << ",\"text\":null,\"blocked\":true,\"unchanged\":true,\"finishEditing\":true" << blocked;
        QTest::newRow("note unchanged false") << note << ",\"text\":null,\"blocked\":false,\"unchanged\":false" << "Edytor nie zwrócił treści.";
        // Only a note page may answer without its text.
        QTest::newRow("task unchanged") << task << ",\"text\":null,\"blocked\":false,\"unchanged\":true" << "Edytor nie zwrócił opisu zadania.";
        QTest::newRow("canvas unchanged") << canvas << ",\"text\":null,\"blocked\":false,\"unchanged\":true" << blocked;
        QTest::newRow("task blocked") << task << ",\"text\":null,\"blocked\":true,\"finishEditing\":true" << "Zakończ wpisywanie znaków w opisie zadania.";
        QTest::newRow("task failure") << task << ",\"finishEditing\":true,\"message\":\"Error: x\"" << "Error: x";
        QTest::newRow("task nothing") << task << ",\"text\":null" << "Edytor nie zwrócił opisu zadania.";
        QTest::newRow("task finishEditing false") << task << ",\"message\":\"m\",\"finishEditing\":false" << "earlier";
        QTest::newRow("canvas blocked") << canvas << ",\"text\":null,\"blocked\":true" << blocked;
        QTest::newRow("canvas failure") << canvas << ",\"message\":\"Error: x\"" << blocked;
        QTest::newRow("canvas finishEditing false") << canvas << ",\"blocked\":true,\"finishEditing\":false" << "earlier";
    }

    void the_blocked_text_of_note_and_canvas_is_translated()
    {
        tavrik_desktop::locale::detail::store_english(true);
        p().make_live(SnapshotPage::Note);
        p().make_live(SnapshotPage::Task);
        w().sync_config.bindings = { { p().root(), "", "", "viewer" } };
        we::with_web_snapshot(w(), [](Workspace&) {});
        p().answer(SnapshotPage::Note, std::nullopt, true);
        const std::string note = w().error.value_or("");
        w().sync_config.bindings.clear();
        we::with_web_snapshot(w(), [](Workspace&) {});
        p().answer(SnapshotPage::Task, std::nullopt, true);
        const std::string task = w().error.value_or("");
        tavrik_desktop::locale::detail::store_english(false);
        QCOMPARE(note, std::string("Finish typing before saving or switching documents."));
        QCOMPARE(task, std::string("Zakończ wpisywanie znaków w opisie zadania."));
    }

    // ----- Replies that do not match.

    void a_reply_that_does_not_match_leaves_the_request_pending()
    {
        QFETCH(SnapshotPage, page);
        QFETCH(QString, change);
        if (page == SnapshotPage::Canvas)
            p().open("Board.canvas");
        auto& record = p().make_live(page);
        Sentinel sentinel;
        if (page == SnapshotPage::Canvas)
            we::with_canvas_editor_snapshot(w(), true, sentinel.action());
        else
            we::with_web_snapshot(w(), sentinel.action());
        auto [generation, token] = p().last_request(page);
        const std::string c = change.toStdString();
        if (c == "generation")
            ++generation;
        if (c == "token")
            ++token;
        if (c == "document")
            p().open("TASKS.MD");
        if (c == "task")
            w().inspector.selected_task->id = "tsk_other";
        const std::string base = "{\"type\":\"snapshot\",\"text\":\"x\",\"finishEditing\":true";
        std::string json = base + ",\"generation\":" + std::to_string(generation) + ",\"token\":" + std::to_string(token) + "}";
        if (c == "no generation")
            json = base + ",\"token\":" + std::to_string(token) + "}";
        if (c == "no token")
            json = base + ",\"generation\":" + std::to_string(generation) + "}";
        const std::size_t scripts = record.scripts.size();
        w().error.reset();
        QSignalSpy redraws(&w(), &Workspace::changed);
        p().post(page, json);
        QCOMPARE(sentinel.runs(), 0);
        QVERIFY(!sentinel.released());
        QVERIFY(we::snapshot_page(w(), page)->pending_snapshot);
        QCOMPARE(record.scripts.size(), scripts);
        QVERIFY(!w().error);
        QCOMPARE(redraws.count(), 0);
        QVERIFY(we::snapshot_page(w(), page)->text != "x");
    }
    void a_reply_that_does_not_match_leaves_the_request_pending_data()
    {
        QTest::addColumn<SnapshotPage>("page");
        QTest::addColumn<QString>("change");
        for (auto [name, page] : { std::pair { "note", SnapshotPage::Note }, { "task", SnapshotPage::Task }, { "canvas", SnapshotPage::Canvas } }) {
            QTest::newRow((std::string(name) + " generation").c_str()) << page << "generation";
            QTest::newRow((std::string(name) + " token").c_str()) << page << "token";
            QTest::newRow((std::string(name) + " no generation").c_str()) << page << "no generation";
            QTest::newRow((std::string(name) + " no token").c_str()) << page << "no token";
        }
        QTest::newRow("note another open document") << SnapshotPage::Note << "document";
        QTest::newRow("task another selected task") << SnapshotPage::Task << "task";
    }

    // ----- The wait.

    void an_unanswered_request_times_out_at_three_seconds()
    {
        QFETCH(bool, finish);
        QFETCH(bool, english);
        tavrik_desktop::locale::set(english);
        auto& record = p().make_live(SnapshotPage::Note);
        w().error = "earlier";
        Sentinel sentinel;
        we::with_web_snapshot_mode(w(), finish, sentinel.action());
        QSignalSpy redraws(&w(), &Workspace::changed);
        p().clock().advance(2999ms);
        QVERIFY(!sentinel.released());
        QCOMPARE(record.releases(), std::size_t(0));
        QCOMPARE(redraws.count(), 0);

        p().clock().advance(1ms);
        QCOMPARE(sentinel.runs(), 0);
        QVERIFY(we::silent_page(*we::note_page(w())));
        QCOMPARE(record.releases(), std::size_t(1));
        QCOMPARE(redraws.count(), 1);
        const std::string timed_out = english ? "The editor did not answer. Try again once you have finished typing."
                                              : "Edytor nie odpowiedział. Spróbuj ponownie po zakończeniu wpisywania.";
        QCOMPARE(*w().error, finish ? timed_out : std::string("earlier"));
        tavrik_desktop::locale::set(false);

        // A late reply in the page's grace still carries the action on with
        // its text; the next request goes ahead.
        p().answer(SnapshotPage::Note, "# Plan\nlate\n");
        QCOMPARE(sentinel.runs(), 1);
        QVERIFY(sentinel.released());
        QCOMPARE(w().session->editor()->text, std::string("# Plan\nlate\n"));
        Sentinel next;
        we::with_web_snapshot(w(), next.action());
        QCOMPARE(p().last_request(SnapshotPage::Note).second, std::uint64_t(2));
    }
    void an_unanswered_request_times_out_at_three_seconds_data()
    {
        QTest::addColumn<bool>("finish");
        QTest::addColumn<bool>("english");
        QTest::newRow("finish") << true << false;
        QTest::newRow("no finish") << false << false;
        QTest::newRow("finish, in English") << true << true;
    }

    void an_answered_wait_does_nothing_and_a_later_request_keeps_its_own()
    {
        auto& record = p().make_live(SnapshotPage::Note);
        Sentinel first;
        we::with_web_snapshot(w(), first.action());
        p().answer(SnapshotPage::Note, "# Plan\n");
        QCOMPARE(first.runs(), 1);
        p().clock().advance(1s);
        Sentinel second;
        we::with_web_snapshot(w(), second.action());
        const std::size_t releases = record.releases();
        QSignalSpy redraws(&w(), &Workspace::changed);
        p().clock().advance(2s);
        // The first wait ended with nothing to do.
        QCOMPARE(record.releases(), releases);
        QCOMPARE(redraws.count(), 0);
        QVERIFY(!we::silent_page(*we::note_page(w())));
        p().clock().advance(1s);
        QCOMPARE(second.runs(), 0);
        QVERIFY(we::silent_page(*we::note_page(w())));
        QCOMPARE(record.releases(), releases + 1);
    }

    void a_wait_leaves_a_replacement_page_alone()
    {
        p().make_live(SnapshotPage::Note);
        Sentinel old_action;
        we::with_web_snapshot(w(), old_action.action());
        p().clock().advance(1s);
        // The page is replaced; its successor counts from 1 again.
        auto& fresh = p().make_live(SnapshotPage::Note);
        QVERIFY(old_action.released());
        p().clock().advance(1s);
        Sentinel new_action;
        we::with_web_snapshot(w(), new_action.action());
        QCOMPARE(p().last_request(SnapshotPage::Note).second, std::uint64_t(1));

        p().clock().advance(1s); // the old wait's time
        QVERIFY(!new_action.released());
        QVERIFY(we::note_page(w())->pending_snapshot);
        QCOMPARE(fresh.releases(), std::size_t(0));
        QVERIFY(!w().error);

        p().answer(SnapshotPage::Note, "# Plan\nin time\n");
        QCOMPARE(new_action.runs(), 1);
        QVERIFY(!w().error);
    }

    void a_wait_after_its_workspace_is_gone_does_nothing()
    {
        p().make_live(SnapshotPage::Note);
        Sentinel sentinel;
        we::with_web_snapshot(w(), sentinel.action());
        m_probe->workspace().pages.note.reset();
        p().clock().advance(3s);
        QVERIFY(!w().error);
    }

    // ----- A page that is busy, and one that hangs.

    // A request whose page is still working on what the window handed it
    // (presses it has not said it saw, a text it has not yet taken in) is
    // waited for, the error line saying the editor is busy, and the page's
    // late answer carries the action on with its text: a page under load is
    // slow, not dead. A page that owes nothing and stays silent, one busy
    // past the bound, and one whose render process ended give way to the
    // plain editor, and the action goes on there.
    void a_busy_page_is_waited_for_and_a_hung_one_given_up()
    {
        QFETCH(QString, state);
        QFETCH(bool, waited_for);
        tavrik_desktop::workspace::testing::CapturedStderr captured;
        PageRecord& note = p().make_live(SnapshotPage::Note);
        we::WebEditor* page = we::note_page(w());
        if (state.contains(QStringLiteral("keys"))) {
            note.keys_delivered = 4;
            note.keys_seen = 1;
        }
        if (state.contains(QStringLiteral("text"))) {
            QVERIFY(page->load_text(p().root(), "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt).has_value());
            if (state.contains(QStringLiteral("spoken")))
                p().post(SnapshotPage::Note, "{\"type\":\"rendered\",\"generation\":2}");
        }
        Sentinel sentinel;
        we::with_web_snapshot(w(), sentinel.action());
        if (state.contains(QStringLiteral("ended"))) {
            p().kill(SnapshotPage::Note);
        } else {
            const auto waited = state.contains(QStringLiteral("bound")) ? we::SNAPSHOT_KEYS_TIMEOUT : 3 * we::SNAPSHOT_TIMEOUT;
            p().clock().advance(waited + we::SILENT_PAGE_GRACE);
        }
        QCOMPARE(w().pages.markdown_fallback, !waited_for);
        if (!waited_for) {
            // The action goes on past a page given up, also past one whose
            // render process ended.
            QCOMPARE(sentinel.runs(), 1);
            QVERIFY(sentinel.released());
            QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\n"));
            return;
        }
        QCOMPARE(sentinel.runs(), 0);
        QVERIFY(page->pending_snapshot);
        QVERIFY(!we::silent_page(*page));
        QCOMPARE(w().error, std::optional<std::string>(tr_text(we::PAGE_BUSY)));
        QCOMPARE(captured.text(), std::string());
        note.keys_seen = note.keys_delivered;
        p().answer(SnapshotPage::Note, "# Plan\ntyped while busy\n");
        QCOMPARE(sentinel.runs(), 1);
        QCOMPARE(sentinel.seen_texts(), std::vector<std::string> { "# Plan\ntyped while busy\n" });
        QVERIFY(!w().error);
        QVERIFY(!w().pages.markdown_fallback);
    }
    void a_busy_page_is_waited_for_and_a_hung_one_given_up_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("waited_for");
        QTest::newRow("keys on their way") << QStringLiteral("keys on their way") << true;
        QTest::newRow("a long text being taken in") << QStringLiteral("text handed over") << true;
        QTest::newRow("a text taken in, then silent") << QStringLiteral("text handed over, spoken in, silent") << false;
        QTest::newRow("owing nothing, silent") << QStringLiteral("silent") << false;
        QTest::newRow("keys owed past the bound") << QStringLiteral("keys past the bound") << false;
        QTest::newRow("render process ended") << QStringLiteral("keys, ended") << false;
    }

    // The answer for a note left that comes after its wait ended (a page
    // that was busy past it, not hung) is still the note's text: saved,
    // three ways with what another program wrote to the file meanwhile,
    // and the note open now is left alone.
    void a_late_answer_of_a_note_left_is_still_saved()
    {
        const std::string base = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        switch_from_plan(base);
        p().clock().advance(we::SNAPSHOT_TIMEOUT);
        QCOMPARE(w().error, std::optional<std::string>(tr_text(we::TIMED_OUT)));
        std::ofstream(p().root() / "Plan.md", std::ios::binary) << "# Plan\n\nfirst\n\nmiddle\n\nlast, elsewhere\n";
        p().answer(SnapshotPage::Note, "# Plan\n\nfirst typed late\n\nmiddle\n\nlast\n");
        QCOMPARE(read_file(p().root() / "Plan.md"), std::string("# Plan\n\nfirst typed late\n\nmiddle\n\nlast, elsewhere\n"));
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(read_file(p().root() / "Other.md"), std::string("# Other\n"));
        QVERIFY(we::note_page(w())->left_notes.empty());
    }

    // ----- A page that never answers.

    // After a time-out the note page has a short grace: a page that says
    // anything in it is kept, and its late answer runs the action; a silent
    // one gives way to the plain editor with the session's text, where
    // typing saves, and the action goes on there.
    void a_silent_note_page_gives_way_to_the_plain_editor()
    {
        QFETCH(bool, speaks);
        tavrik_desktop::workspace::testing::CapturedStderr captured;
        p().make_live(SnapshotPage::Note);
        // What the page's last change brought.
        w().session->update_editor_text("# Plan\nfrom the page\n");
        we::note_page(w())->text = "# Plan\nfrom the page\n";
        Sentinel sentinel;
        we::with_web_snapshot(w(), sentinel.action());
        p().clock().advance(we::SNAPSHOT_TIMEOUT);
        QVERIFY(we::silent_page(*we::note_page(w())));
        if (speaks)
            p().answer(SnapshotPage::Note, "# Plan\nfrom the page\nlate\n");
        p().clock().advance(we::SILENT_PAGE_GRACE);
        QCOMPARE(sentinel.runs(), 1);
        QCOMPARE(sentinel.seen_texts(),
            std::vector<std::string> { speaks ? "# Plan\nfrom the page\nlate\n" : "# Plan\nfrom the page\n" });
        QCOMPARE(w().pages.markdown_fallback, !speaks);
        QCOMPARE(we::note_page(w()) == nullptr, !speaks);
        QCOMPARE(captured.text(), std::string(speaks ? "" : "Tavrik editor: WebView did not answer\n"));
        if (speaks) {
            QVERIFY(!we::silent_page(*we::note_page(w())));
            return;
        }
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\nfrom the page\n"));

        w().pages.markdown->set_text(QStringLiteral("# Plan\ntyped in the plain editor\n"));
        p().clock().advance(tavrik_desktop::workspace::AUTOSAVE_DELAY);
        QCOMPARE(tavrik_desktop::workspace::testing::Scratch::read(p().root() / "Plan.md"), std::string("# Plan\ntyped in the plain editor\n"));
    }
    void a_silent_note_page_gives_way_to_the_plain_editor_data()
    {
        QTest::addColumn<bool>("speaks");
        QTest::newRow("silent") << false;
        QTest::newRow("a late answer") << true;
    }

    // A note page whose render process ends gives way to the plain editor at
    // once, and the action it was asked for goes on there as past a silent
    // page: with the session's text (what the page reported before it
    // ended), through the gate as it was asked (with or without `finish`),
    // whether its request was waiting, in a silent page's grace or waited
    // for again after a word in it. Where typing then saves. Nothing asked,
    // nothing runs.
    void a_note_page_that_ended_lets_its_action_go_on()
    {
        QFETCH(QString, when);
        QFETCH(bool, finish);
        tavrik_desktop::workspace::testing::CapturedStderr captured;
        p().make_live(SnapshotPage::Note);
        w().session->update_editor_text("# Plan\nfrom the page\n");
        we::note_page(w())->text = "# Plan\nfrom the page\n";
        Sentinel sentinel;
        const bool asks = when != QStringLiteral("nothing asked");
        if (asks)
            we::with_web_snapshot_mode(w(), finish, sentinel.action());
        if (when.contains(QStringLiteral("grace"))) {
            p().clock().advance(we::SNAPSHOT_TIMEOUT);
            QVERIFY(we::silent_page(*we::note_page(w())));
        }
        if (when.contains(QStringLiteral("spoke")))
            p().post(SnapshotPage::Note, "{\"type\":\"rendered\",\"generation\":1}");
        p().entries().clear();
        p().kill(SnapshotPage::Note);

        QVERIFY(w().pages.markdown_fallback);
        QVERIFY(!we::note_page(w()));
        QCOMPARE(captured.text(), std::string("Tavrik editor: WebView render process ended\n"));
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\nfrom the page\n"));
        QCOMPARE(sentinel.runs(), asks ? 1 : 0);
        QVERIFY(sentinel.released());
        if (asks) {
            QCOMPARE(sentinel.seen_texts(), std::vector<std::string> { "# Plan\nfrom the page\n" });
            QCOMPARE(p().entries(), (std::vector<GateEntry> { { Gate::TaskPage, finish }, { Gate::Document, finish } }));
        }
        // The grace's end, and any wait left, find nothing to do.
        p().clock().advance(we::SNAPSHOT_KEYS_TIMEOUT);
        QCOMPARE(sentinel.runs(), asks ? 1 : 0);

        w().pages.markdown->set_text(QStringLiteral("# Plan\ntyped in the plain editor\n"));
        p().clock().advance(tavrik_desktop::workspace::AUTOSAVE_DELAY);
        QCOMPARE(tavrik_desktop::workspace::testing::Scratch::read(p().root() / "Plan.md"), std::string("# Plan\ntyped in the plain editor\n"));
    }
    void a_note_page_that_ended_lets_its_action_go_on_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("finish");
        QTest::newRow("asked") << QStringLiteral("asked") << true;
        QTest::newRow("asked without finish") << QStringLiteral("asked") << false;
        QTest::newRow("in its grace") << QStringLiteral("in its grace") << true;
        QTest::newRow("in its grace, without finish") << QStringLiteral("in its grace") << false;
        QTest::newRow("spoke in its grace, asked again") << QStringLiteral("grace, spoke") << true;
        QTest::newRow("nothing asked") << QStringLiteral("nothing asked") << true;
    }

    // A switch to another note that waits for the page (a key press still
    // on its way to it) goes on once the page's render process ended: the
    // other note is shown, the note left holds what the page reported, no
    // other file changes, and typing in the plain editor reaches the other
    // note only.
    void a_switch_goes_on_past_a_page_that_ended()
    {
        using tavrik_desktop::workspace::testing::Scratch;
        Scratch::write(p().root() / "Other.md", "# Other\n");
        QVERIFY(w().session->refresh());
        p().make_live(SnapshotPage::Note);
        p().record(SnapshotPage::Note).keys_delivered = 3;
        w().session->update_editor_text("# Plan\nfrom the page\n");
        we::note_page(w())->text = "# Plan\nfrom the page\n";
        const auto files = [&] {
            std::map<std::string, std::string> found;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(p().root()))
                if (entry.is_regular_file())
                    found[entry.path().lexically_relative(p().root()).generic_string()] = read_file(entry.path());
            return found;
        };
        auto expected = files();
        open_sidebar_note(w(), p().root(), NotebookPath::make("Other.md").value());
        QVERIFY(we::note_page(w())->pending_snapshot);
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Plan.md"));

        p().kill(SnapshotPage::Note);
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QVERIFY(w().pages.markdown_fallback);
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Other\n"));
        p().clock().advance(we::SNAPSHOT_KEYS_TIMEOUT);
        expected["Plan.md"] = "# Plan\nfrom the page\n";
        auto now = files();
        // What the window keeps of its own (its state, the history of the
        // note saved) is no note's.
        std::erase_if(now, [](const auto& file) { return file.first.starts_with(".tavrik/"); });
        std::erase_if(expected, [](const auto& file) { return file.first.starts_with(".tavrik/"); });
        QCOMPARE(now, expected);

        w().pages.markdown->set_text(QStringLiteral("# Other\ntyped in the plain editor\n"));
        p().clock().advance(tavrik_desktop::workspace::AUTOSAVE_DELAY);
        QCOMPARE(Scratch::read(p().root() / "Other.md"), std::string("# Other\ntyped in the plain editor\n"));
        QCOMPARE(Scratch::read(p().root() / "Plan.md"), std::string("# Plan\nfrom the page\n"));
    }

    // A note page given up is kept hidden, out of the slot, for a while: the
    // text it still hands over for its note (its late answer, then the keys
    // it held; or a change) is merged into the note with what was typed in
    // the plain editor since, never over it; a clash is kept beside the
    // note. Once its time is up the page is gone.
    void a_given_up_page_s_late_text_joins_the_plain_editor()
    {
        QFETCH(QString, late);
        QFETCH(std::string, page_text);
        QFETCH(std::string, merged);
        using tavrik_desktop::workspace::testing::Scratch;
        const std::string base = "# Plan\n\nfirst\n\nmiddle\n\nlast\n";
        Scratch::write(p().root() / "Plan.md", base);
        QVERIFY(w().session->reload_editor().has_value());
        PageRecord& record = p().make_live(SnapshotPage::Note);
        we::WebEditor* page = we::note_page(w());
        const std::weak_ptr<we::AssetMapping> cell = page->asset_mapping;
        Sentinel sentinel;
        we::with_web_snapshot(w(), sentinel.action());
        const auto [generation, token] = p().last_request(SnapshotPage::Note);
        p().clock().advance(we::SNAPSHOT_TIMEOUT + we::SILENT_PAGE_GRACE);
        QVERIFY(w().pages.markdown_fallback);
        QVERIFY(!we::note_page(w()));
        QVERIFY(!cell.expired());
        QCOMPARE(sentinel.runs(), 1);
        QVERIFY(!page->visible);
        w().pages.markdown->set_text(QStringLiteral("# Plan\n\nfirst\n\nmiddle\n\nlast typed plain\n"));

        const auto post = [&](const nlohmann::json& message) {
            auto read = we::read_page_message(message.dump());
            QVERIFY(read.has_value());
            QVERIFY(we::post_message(*page, std::move(read.value())));
            p().deliver();
        };
        if (late == "answer")
            post({ { "type", "snapshot" }, { "generation", generation }, { "token", token }, { "text", page_text } });
        else
            post({ { "type", "change" }, { "generation", generation }, { "text", page_text } });
        if (merged.empty()) {
            // The plain editor keeps what was typed there; the page's text is
            // beside the note.
            QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\n\nfirst\n\nmiddle\n\nlast typed plain\n"));
            QVERIFY(w().error && w().error->find("Plan") != std::string::npos);
            bool beside = false;
            for (const auto& entry : std::filesystem::directory_iterator(p().root()))
                beside = beside || (entry.path().filename() != "Plan.md" && read_file(entry.path()) == page_text);
            QVERIFY(beside);
            return;
        }
        QCOMPARE(w().pages.markdown->text().toStdString(), merged);
        QCOMPARE(w().session->editor()->text, merged);
        if (late == "answer") {
            // The keys the page held since come as the note's too.
            QCOMPARE(record.scripts.back(), std::string(we::LEFT_RELEASE_SCRIPT));
            std::string held = page_text;
            held.replace(held.find("middle"), 6, "middle held");
            merged.replace(merged.find("middle"), 6, "middle held");
            post({ { "type", "held-keys" }, { "generation", generation }, { "token", token }, { "text", held } });
            QCOMPARE(w().pages.markdown->text().toStdString(), merged);
        }
        p().clock().advance(tavrik_desktop::workspace::AUTOSAVE_DELAY);
        QCOMPARE(read_file(p().root() / "Plan.md"), merged);
        p().clock().advance(we::GIVEN_UP_PAGE_KEPT);
        QVERIFY(cell.expired());
    }
    void a_given_up_page_s_late_text_joins_the_plain_editor_data()
    {
        QTest::addColumn<QString>("late");
        QTest::addColumn<std::string>("page_text");
        QTest::addColumn<std::string>("merged");
        QTest::newRow("a late answer") << QStringLiteral("answer") << std::string("# Plan\n\nfirst typed late\n\nmiddle\n\nlast\n")
                                       << std::string("# Plan\n\nfirst typed late\n\nmiddle\n\nlast typed plain\n");
        QTest::newRow("a late change") << QStringLiteral("change") << std::string("# Plan\n\nfirst typed late\n\nmiddle\n\nlast\n")
                                       << std::string("# Plan\n\nfirst typed late\n\nmiddle\n\nlast typed plain\n");
        QTest::newRow("a clash") << QStringLiteral("change") << std::string("# Plan\n\nfirst\n\nmiddle\n\nlast from the page\n")
                                 << std::string();
    }

    // A note switch while the page hangs keeps the tab on the note the
    // plain editor then shows; once the page is gone, switches load the
    // plain editor with the new note.
    void a_switch_while_the_page_hangs_keeps_tab_and_text_agreeing()
    {
        tavrik_desktop::workspace::testing::Scratch::write(p().root() / "Other.md", "# Other\n");
        p().make_live(SnapshotPage::Note);
        Sentinel sentinel;
        we::with_web_snapshot(w(), sentinel.action());
        navigation::navigate_from_ui(w(), tavrik_desktop::workspace::testing::document("Other.md"));
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Plan.md"));
        p().clock().advance(we::SNAPSHOT_TIMEOUT + we::SILENT_PAGE_GRACE);
        QVERIFY(w().pages.markdown_fallback);
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Plan.md"));
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Plan\n"));

        navigation::navigate_from_ui(w(), tavrik_desktop::workspace::testing::document("Other.md"));
        QCOMPARE(w().session->editor()->document.path().as_path(), std::filesystem::path("Other.md"));
        QCOMPARE(w().pages.markdown->text(), QStringLiteral("# Other\n"));
    }

    // Quit and a window close asked of a page that never answers go on
    // once the page has given way, saving the session's text; so do they
    // when the page's render process ends while they wait, or while the
    // silent page is in its grace.
    void closing_goes_on_past_a_silent_page()
    {
        QFETCH(bool, quit);
        QFETCH(QString, page_end);
        tavrik_desktop::workspace::reset_finish_for_tests();
        const int closes_before = p().fakes().close_calls;
        p().make_live(SnapshotPage::Note);
        p().fakes().page_holds_text = true;
        w().session->update_editor_text("# Plan\nunsaved\n");
        if (quit)
            tavrik_desktop::workspace::quit_from_ui(w());
        else
            QVERIFY(!tavrik_desktop::workspace::close_from_ui(w()));
        if (page_end == QStringLiteral("ended while asked"))
            p().kill(SnapshotPage::Note);
        else
            p().clock().advance(we::SNAPSHOT_TIMEOUT);
        if (page_end == QStringLiteral("ended in its grace"))
            p().kill(SnapshotPage::Note);
        if (page_end == QStringLiteral("silent")) {
            QCOMPARE(p().quits() + p().fakes().close_calls - closes_before, 0);
            p().clock().advance(we::SILENT_PAGE_GRACE);
        }
        for (auto deferred = std::move(p().fakes().deferred); auto& action : deferred)
            action();
        QCOMPARE(p().quits(), quit ? 1 : 0);
        QCOMPARE(p().fakes().close_calls - closes_before, quit ? 0 : 1);
        QCOMPARE(tavrik_desktop::workspace::testing::Scratch::read(p().root() / "Plan.md"), std::string("# Plan\nunsaved\n"));
        tavrik_desktop::workspace::reset_finish_for_tests();
    }
    void closing_goes_on_past_a_silent_page_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::addColumn<QString>("page_end");
        for (const QString& page_end : { QStringLiteral("silent"), QStringLiteral("ended while asked"), QStringLiteral("ended in its grace") }) {
            QTest::newRow(qPrintable(QStringLiteral("quit, ") + page_end)) << true << page_end;
            QTest::newRow(qPrintable(QStringLiteral("close, ") + page_end)) << false << page_end;
        }
    }
};

QTEST_MAIN(SnapshotTest)
#include "snapshot_test.moc"
