// The window's answers to the app bridge's commands, the poll that takes
// them and starting and stopping the server, on real temporary notebooks
// with fake ports, a snapshot gate the test holds or drops, and a client
// thread on a real bridge.
#include "bridge_client.h"
#include "fixture.h"

#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/canvas/write.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"

#include "tavrik_core/ai/server.h"
#include "tavrik_core/canvas/board.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_storage/recovery.h"

#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::ai_panel;
using namespace std::chrono_literals;

namespace {

// The snapshot gate of the tests: passes, holds or drops the actions.
enum class Gate { Pass, Hold, Drop };
// A global, because the gate is a plain function without access to the test object. init() puts it
// back to Pass, so a test may end in Hold or Drop without changing the next one.
Gate gate_mode = Gate::Pass;
// The actions kept under Gate::Hold, oldest first. A test runs one by calling it in place and does
// not take it out, so the size counts the requests the gate has held since init(), run or not.
std::vector<std::function<void(Workspace&)>> held;

// Installed by window() as the workspace's snapshot gate, so it gets what with_web_snapshot would
// have passed through the page. Under Pass the action runs inside the call: when answer_ai
// returns, a gated command has already been answered or has its save or canvas wait under way.
void test_gate(Workspace& workspace, std::function<void(Workspace&)> action)
{
    switch (gate_mode) {
    case Gate::Pass: action(workspace); break;
    case Gate::Hold: held.push_back(std::move(action)); break;
    // The action dies unrun when the parameter goes out of scope. For a batch of the poll that
    // releases the GatedBatch, whose destructor hands the continuations back to the PollState; a
    // continuation from answer_ai is simply gone.
    case Gate::Drop: break;
    }
}

// Two ways lead to an answer here. Most tests take a record from a BridgeClient and pass it to
// answer_ai themselves; those about the poll, starting and stopping call start_ai, which runs a
// real server, and fire the poll's timer through the fakes. Windows are locals of each test, so
// they end before the members that their ports read through `this`.
class AppBridgeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Shared with the windows made by main_window. It holds the timers that run_timers fires and
    // records what the ports were asked to do, such as queued syncs and opened conflicts.
    std::shared_ptr<Fakes> fakes;
    // The folder of the "Notes" notebook that init() writes. Tests read and write files below it
    // directly to see what a save left on disk or to play another writer.
    std::filesystem::path root;
    // Read by the modal_open port at the moment of each command, so a test can open its window
    // first and set this afterwards.
    bool modal = false;
    // Calls of the start_mcp_server port, counted before the server is tried, so a failed start
    // counts as well.
    int starts = 0;
    // The server's port (0: any) and how long its requests wait.
    std::uint16_t port = 0;
    // Taken over when the port starts a server, so a test has to set it before start_ai. It does
    // not reach a BridgeClient, which is given a time of its own.
    std::chrono::milliseconds bridge_timeout = 5s;

    // Builds a window with the test's gate and ports in place: nullopt gives one without a
    // notebook, a folder opens the notebook and a file opens that document on its own. No server
    // runs until the test calls start_ai.
    std::unique_ptr<Workspace> window(std::optional<std::filesystem::path> path)
    {
        auto w = main_window(fakes, std::move(path));
        w->wiring().snapshot_gate = test_gate;
        w->wiring().ports.modal_open = [this] { return modal; };
        w->wiring().ports.start_mcp_server = [this] {
            ++starts;
            tavrik_core::ai::ServerOptions options;
            options.port = port;
            options.bridge_timeout = bridge_timeout;
            // The result goes back as it is, so a start that fails, on a taken port for instance,
            // reaches start_ai as the port's error.
            return tavrik_core::ai::McpServer::start_with_local_io({}, nullptr, options);
        };
        return w;
    }

    // A window on the notebook with `path` open (none: no document).
    std::unique_ptr<Workspace> window_on(const char* path)
    {
        auto w = window(root);
        if (path)
            navigation::navigate(*w, document(path));
        // Whatever opening the window and the note queued is forgotten, so that a test finds just
        // the syncs its own command caused.
        fakes->queued_syncs.clear();
        return w;
    }

    // Sends `command` through `client`, lets the window answer it and gives
    // the outcome.
    static std::string ask(Workspace& w, BridgeClient& client, Json command)
    {
        auto reply = client.send(std::move(command));
        answer_ai(w, client.bridge, client.take());
        // Blocks the UI thread until the answer or the time-out. The command must therefore be
        // answered inside answer_ai: with the gate on Hold, or a save held back as a job, nothing
        // could run the rest while this waits, and the outcome would be the time-out.
        return outcome_text(reply.get());
    }

    // The entry active_notebook_entry should give for this notebook, built by hand. The keys are
    // set in the same order as there, so the compact texts can be compared directly. "Notes" is
    // the folder name chosen in init().
    std::string entry_text(bool writable) const
    {
        Json entry = Json::object();
        entry["id"] = "active";
        entry["root"] = root.string();
        entry["name"] = "Notes";
        entry["writable"] = writable;
        return tavrik_common::write_compact(entry);
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, so every row starts
    // with a fresh notebook and changes made to its files do not carry over.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->preferences_path = scratch->preferences();
        root = scratch->notebook("Notes", {
            { "a.md", "# A\n" },
            { "Deep/n.md", "line 1\nline 2\nline 3\nline 4\nline 5\n" },
            { "Tasks.md", "# Tasks\n\n- [ ] Buy milk\n" },
        });
        modal = false;
        starts = 0;
        port = 0;
        bridge_timeout = 5s;
        gate_mode = Gate::Pass;
        // An action left over from the last test would be counted in this one's held.size()
        // checks. starting_twice_keeps_one_server_and_stopping_ends_the_poll, for one, leaves its
        // action in the list.
        held.clear();
    }

    // One row per command: the kind of window, the command as JSON and the outcome as text, where
    // a refusal reads "error: " and its message. The root is a temporary folder known only at run
    // time, so `{entry}` and `{read-only entry}` stand in for the notebook's entry until answers()
    // fills them in.
    void answers_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        const QString none = "none", notebook = "notebook", read_only = "read-only", single = "single";
        QTest::newRow("no notebook: state") << none << R"({"action":"get_state"})"
                                            << R"({"notebooks":[],"document":null})";
        QTest::newRow("no notebook: prepare")
            << none << R"({"action":"prepare_content"})" << "error: Open a notebook first.";
        QTest::newRow("single file: state")
            << single << R"({"action":"get_state"})" << R"({"notebooks":[],"document":"a.md"})";
        // A document opened on its own has a session but no notebook entry. The missing entry is
        // tested before `write` is looked at, so the refusal is the same as without any session.
        QTest::newRow("single file: prepare")
            << single << R"({"action":"prepare_content","parameters":{"write":true}})"
            << "error: Open a notebook first.";
        QTest::newRow("notebook: state, path joined by slashes")
            << notebook << R"({"action":"get_state"})" << R"({"notebooks":[{entry}],"document":"Deep/n.md"})";
        QTest::newRow("prepare: active") << notebook
                                         << R"({"action":"prepare_content","parameters":{"notebook":"active"}})"
                                         << R"({"notebooks":[{entry}]})";
        QTest::newRow("prepare: null notebook")
            << notebook << R"({"action":"prepare_content","parameters":{"notebook":null,"write":true}})"
            << R"({"notebooks":[{entry}]})";
        QTest::newRow("prepare: no parameters") << notebook << R"({"action":"prepare_content"})"
                                                << R"({"notebooks":[{entry}]})";
        // Only a string other than "active" is refused. A number, like null or an absent key,
        // fails the is_string() test and counts as not naming a notebook.
        QTest::newRow("prepare: a number as notebook")
            << notebook << R"({"action":"prepare_content","parameters":{"notebook":5}})"
            << R"({"notebooks":[{entry}]})";
        // prepare_content reads just `notebook` and `write` from its parameters, so the root given
        // here has no effect and the entry shows the window's own.
        QTest::newRow("prepare: the server's root is ignored")
            << notebook << R"({"action":"prepare_content","parameters":{"root":"/elsewhere"}})"
            << R"({"notebooks":[{entry}]})";
        QTest::newRow("prepare: another notebook")
            << notebook << R"({"action":"prepare_content","parameters":{"notebook":"other"}})"
            << "error: Only the active notebook is available.";
        QTest::newRow("prepare: write on a read-only notebook")
            << read_only << R"({"action":"prepare_content","parameters":{"write":true}})"
            << "error: The active notebook is read-only.";
        QTest::newRow("prepare: read on a read-only notebook")
            << read_only << R"({"action":"prepare_content","parameters":{"write":false}})"
            << R"({"notebooks":[{read-only entry}]})";
        QTest::newRow("actions are case-sensitive") << notebook << R"({"action":"Save"})"
                                                    << "error: This application action is unavailable.";
        QTest::newRow("empty action") << notebook << R"({"action":""})"
                                      << "error: This application action is unavailable.";
        QTest::newRow("action not a string") << notebook << R"({"action":7})"
                                             << "error: This application action is unavailable.";
        QTest::newRow("save") << notebook << R"({"action":"save"})" << R"({"saved":true})";
        // The four bad paths are refused before anything is put in the gate: two are strings that
        // NotebookPath::make rejects, one is no string and one is absent, which parameter() turns
        // into null.
        QTest::newRow("open: parent component")
            << notebook << R"({"action":"open_note","parameters":{"path":"../x"}})"
            << "error: Provide a relative Markdown path.";
        QTest::newRow("open: absolute") << notebook << R"({"action":"open_note","parameters":{"path":"/a.md"}})"
                                        << "error: Provide a relative Markdown path.";
        QTest::newRow("open: not a string") << notebook << R"({"action":"open_note","parameters":{"path":5}})"
                                            << "error: Provide a relative Markdown path.";
        QTest::newRow("open: no path") << notebook << R"({"action":"open_note"})"
                                       << "error: Provide a relative Markdown path.";
        QTest::newRow("open: a note") << notebook << R"({"action":"open_note","parameters":{"path":"a.md"}})"
                                      << R"({"opened":true})";
        // A well-formed path passes the check, so the failure shows later: activating the tab
        // leaves a text in the window's error line, and `opened` is true only while that line is
        // empty.
        QTest::newRow("open: a missing note")
            << notebook << R"({"action":"open_note","parameters":{"path":"missing.md"}})" << R"({"opened":false})";
        QTest::newRow("refresh") << notebook << R"({"action":"content_changed","parameters":{"root":"/x"}})"
                                 << R"({"refreshed":true})";
    }
    // Opens the window the row asks for, sends its command through ask() and compares the outcome
    // text. The gate is on Pass, so gated actions such as save and open_note finish in the same
    // call as the rest.
    void answers()
    {
        // This local hides the window() method, hence the `this->window` calls below.
        QFETCH(QString, window);
        QFETCH(QString, command);
        QFETCH(QString, expected);
        std::unique_ptr<Workspace> w;
        if (window == "none")
            w = this->window(std::nullopt);
        else if (window == "single")
            w = this->window(root / "a.md");
        else
            w = window_on("Deep/n.md");
        // Set on the session after the note is open, so the row differs from the plain notebook in
        // this one flag, which active_notebook_entry reads when the command comes.
        if (window == "read-only")
            w->session->set_writable(false);
        if (window == "single")
            QVERIFY(w->session && w->session->single_document());

        BridgeClient client;
        const std::string outcome = ask(*w, client, Json::parse(command.toStdString()));
        expected.replace("{read-only entry}", QString::fromStdString(entry_text(false)));
        expected.replace("{entry}", QString::fromStdString(entry_text(true)));
        QCOMPARE(QString::fromStdString(outcome), expected);
        // The false answer alone does not say why; the error line it was derived from must hold a
        // text for the user too.
        if (command.contains("missing.md"))
            QVERIFY(w->error && !w->error->empty());
    }

    void an_open_dialog_refuses_all_but_the_state_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("refused");
        // "Bogus" and the empty action belong here because the dialog check comes before the
        // actions are told apart: they get the dialog's refusal, not the one for an unavailable
        // action.
        for (const char* action : { "prepare_content", "content_changed", "save", "open_note", "Bogus", "" })
            QTest::newRow(*action ? action : "empty") << QString(action) << true;
        QTest::newRow("get_state") << "get_state" << false;
    }
    void an_open_dialog_refuses_all_but_the_state()
    {
        QFETCH(QString, action);
        QFETCH(bool, refused);
        auto w = window_on("a.md");
        // Set once the note is open, so the dialog stands in the way of the command and not of the
        // window's own navigation.
        modal = true;
        BridgeClient client;
        const std::string outcome
            = ask(*w, client, command(action.toUtf8().constData(), Json::object({ { "path", "a.md" } })));
        if (refused)
            QCOMPARE(outcome, std::string("error: Close the active Tavrik dialog before continuing."));
        else
            QVERIFY2(outcome.starts_with("{\"notebooks\":["), outcome.c_str());
        QVERIFY(held.empty());
    }

    void a_command_without_a_valid_number_gets_no_answer_data()
    {
        // The id as JSON text that replaces the one in the record; an empty text means the field
        // is removed. -1 is an integer but negative, "0" is a string and 0.5 a fraction, so each
        // fails a different part of the id check.
        QTest::addColumn<QString>("id");
        QTest::newRow("negative") << "-1";
        QTest::newRow("text") << R"("0")";
        QTest::newRow("fraction") << "0.5";
        QTest::newRow("missing") << "";
    }
    void a_command_without_a_valid_number_gets_no_answer()
    {
        QFETCH(QString, id);
        auto w = window_on("a.md");
        // Nobody will answer this request, so its whole waiting time is spent in the test; 150 ms
        // keeps the four rows short.
        BridgeClient client(150ms);
        auto reply = client.send(command("get_state"));
        // The record is changed after it left the bridge, which still waits under the id it gave
        // out. answer_ai returns without a respond, so the request ends in the time-out and not in
        // a refusal.
        Json record = client.take();
        if (id.isEmpty())
            record.erase("id");
        else
            record["id"] = Json::parse(id.toStdString());
        answer_ai(*w, client.bridge, record);
        QCOMPARE(outcome_text(reply.get()),
            "error: " + std::string(tavrik_core::ai::bridge::TIMED_OUT));
    }

    // Both the inspector and the editor hold changes. prepare() asks can_leave_task first and
    // refuses there; were the note saved before that check, the client would be refused and the
    // file changed all the same.
    void unsaved_task_edits_refuse_the_prepare_without_saving()
    {
        auto w = window_on("a.md");
        QVERIFY(!w->tasks.empty());
        // The task comes from the "Buy milk" line of Tasks.md that init() writes. Another title
        // typed over it makes the inspector's edit an unsaved one, which can_leave_task turns
        // down.
        select_task(*w, w->tasks.front());
        w->inspector.title_input->set_text(QStringLiteral("Buy bread"));
        w->pages.markdown->set_text("# A\nunsaved\n");
        BridgeClient client;
        QCOMPARE(ask(*w, client, command("prepare_content")), std::string("error: Save or resolve changes in Tavrik first."));
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\n"));
        QVERIFY(has_unsaved_editor(*w));
    }

    void a_prepare_answers_the_entry_taken_with_the_command_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("turned_read_only");
        QTest::newRow("typed text is saved first") << true << false;
        QTest::newRow("read-only while the gate waited") << false << true;
    }
    // The command's entry is taken, and its write permission checked, when it arrives, while the
    // save happens once the gate lets it through. Holding the gate separates the two moments, and
    // the test changes the window between them.
    void a_prepare_answers_the_entry_taken_with_the_command()
    {
        QFETCH(bool, typed);
        QFETCH(bool, turned_read_only);
        auto w = window_on("a.md");
        if (typed)
            w->pages.markdown->set_text("# A\ntyped\n");
        // ask() cannot be used with a held gate, as it would block on the reply. The test sends,
        // takes and answers by hand and runs the action itself.
        gate_mode = Gate::Hold;
        BridgeClient client;
        auto reply = client.send(command("prepare_content", Json::object({ { "write", true } })));
        answer_ai(*w, client.bridge, client.take());
        QCOMPARE(held.size(), std::size_t(1));
        QCOMPARE(reply.wait_for(0ms), std::future_status::timeout);
        // Writability is not asked again after the gate: the answer still carries `writable` true,
        // as it stood when the command was taken. The editor is clean in this row, so the file
        // keeps its text.
        if (turned_read_only)
            w->session->set_writable(false);
        held.front()(*w);
        QCOMPARE(outcome_text(reply.get()), R"({"notebooks":[)" + entry_text(true) + "]}");
        QCOMPARE(Scratch::read(root / "a.md"), std::string(typed ? "# A\ntyped\n" : "# A\n"));
    }

    void open_note_hides_the_sidebar_of_a_narrow_window_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("visible");
        // The two widths lie on either side of the point where a window counts as narrow: at 900
        // picking a note hides the sidebar, at 1200 it stays.
        QTest::newRow("900 px") << 900.0 << false;
        QTest::newRow("1200 px") << 1200.0 << true;
    }
    void open_note_hides_the_sidebar_of_a_narrow_window()
    {
        QFETCH(double, width);
        QFETCH(bool, visible);
        // Set before the window is made, so the window has this width from the start. The sidebar
        // is then shown explicitly, so that a hidden one at the end can be put down to the
        // command.
        fakes->viewport_width = width;
        auto w = window_on("Deep/n.md");
        w->sidebar.visible = true;
        BridgeClient client;
        QCOMPARE(ask(*w, client, command("open_note", Json::object({ { "path", "a.md" } }))),
            std::string(R"({"opened":true})"));
        QCOMPARE(w->session->selection(), document("a.md"));
        QCOMPARE(w->sidebar.visible, visible);
    }

    void a_refresh_queues_a_sync_of_a_whole_notebook_only_data()
    {
        QTest::addColumn<bool>("single");
        QTest::newRow("notebook") << false;
        QTest::newRow("single file") << true;
    }
    void a_refresh_queues_a_sync_of_a_whole_notebook_only()
    {
        QFETCH(bool, single);
        // Names the notebook's root in the sync settings for both rows, so the single file queues
        // nothing because of how it was opened and not because sync is unset.
        fakes->sync_config = SyncConfig { { { root, "", "", "editor" } } };
        auto w = single ? window(root / "a.md") : window_on("a.md");
        // The single-file window comes from window(), which does not clear the list as window_on
        // does.
        fakes->queued_syncs.clear();
        BridgeClient client;
        QCOMPARE(ask(*w, client, command("content_changed")), std::string(R"({"refreshed":true})"));
        QCOMPARE(fakes->queued_syncs,
            single ? std::vector<std::filesystem::path>() : std::vector<std::filesystem::path> { root });
    }

    // The user typed after the client's read: text on other lines merges,
    // text on the same line is kept as the draft and the user chooses.
    void a_refresh_saves_the_users_text_first_data()
    {
        QTest::addColumn<QString>("mine");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<bool>("refreshed");
        QTest::addColumn<QString>("on_disk");
        QTest::newRow("other lines merge")
            << "line 1\nline 2\nline 3\nline 4\nmine 5\n" << "theirs 1\nline 2\nline 3\nline 4\nline 5\n" << true
            << "theirs 1\nline 2\nline 3\nline 4\nmine 5\n";
        QTest::newRow("the same line conflicts")
            << "mine 1\nline 2\nline 3\nline 4\nline 5\n" << "theirs 1\nline 2\nline 3\nline 4\nline 5\n" << false
            << "theirs 1\nline 2\nline 3\nline 4\nline 5\n";
    }
    void a_refresh_saves_the_users_text_first()
    {
        QFETCH(QString, mine);
        QFETCH(QString, theirs);
        QFETCH(bool, refreshed);
        QFETCH(QString, on_disk);
        auto w = window_on("Deep/n.md");
        w->pages.markdown->set_text(mine);
        // Written straight to the file, as a client does it: the window still compares with the
        // text it loaded and learns of the change in the save that the refresh makes.
        Scratch::write(root / "Deep" / "n.md", theirs.toStdString());
        BridgeClient client;
        QCOMPARE(ask(*w, client, command("content_changed")),
            std::string(refreshed ? R"({"refreshed":true})" : R"({"refreshed":false})"));
        QCOMPARE(QString::fromStdString(Scratch::read(root / "Deep" / "n.md")), on_disk);
        // Counts calls of the open_conflict port. The conflict has to be shown once, as the user's
        // text no longer reaches the file without a choice.
        QCOMPARE(fakes->conflicts_opened, refreshed ? 0 : 1);
        if (refreshed) {
            QCOMPARE(QString::fromStdString(w->session->editor()->text), on_disk);
        } else {
            QVERIFY(w->save_conflict);
            // With the disk holding their text, the draft is what preserves the user's version
            // outside the editor, so it must equal `mine` in full.
            auto draft = tavrik_storage::recovery::draft(w->session->notebook(), rel("Deep/n.md"));
            QVERIFY(draft);
            QCOMPARE(QString::fromStdString(draft.value().value_or("")), mine);
        }
    }

    // Runs the poll's ticks until `done`; false when it never came.
    bool tick_until(const std::function<bool()>& done, std::size_t& taken_per_tick_max)
    {
        // Each turn waits at least 1 ms, so the limit comes to five seconds or more, well above
        // the 200 ms time-out that one caller waits for.
        for (int turn = 0; turn < 5000; ++turn) {
            if (done())
                return true;
            const std::size_t before = held.size();
            fakes->run_timers();
            taken_per_tick_max = std::max(taken_per_tick_max, held.size() - before);
            // Lets the event loop run and gives the sending threads time to queue their requests,
            // which the next tick then finds.
            QTest::qWait(1);
        }
        return done();
    }

    // Sends `command` from a thread of its own as `client` of `bridge`.
    static std::future<tavrik_common::Result<Json>> send_as(
        const std::shared_ptr<AppBridge>& bridge, std::uint64_t client, Json command)
    {
        // request() blocks until the answer, so it needs a thread of its own. The future of
        // std::async waits for that thread in its destructor: a test that fails early still waits
        // until the request is answered, timed out or stopped.
        return std::async(std::launch::async, [bridge, client, command = std::move(command)] {
            // Set on the sending thread and alive during the request, so the bridge counts the
            // call as this client's. The poll takes commands in turn between clients, which is why
            // the tests give them numbers.
            tavrik_core::ai::bridge::ClientScope scope(client);
            return bridge->request(command);
        });
    }

    // Whether the reply came: the window answered, and the sending thread,
    // woken, returned within a while.
    static bool ready(const std::future<tavrik_common::Result<Json>>& reply)
    {
        return reply.wait_for(0ms) == std::future_status::ready;
    }
    static bool answered(const std::future<tavrik_common::Result<Json>>& reply)
    {
        return reply.wait_for(2s) == std::future_status::ready;
    }

    void the_poll_answers_every_waiting_command_in_one_tick()
    {
        auto w = window_on("a.md");
        QVERIFY(start_ai(*w));
        QCOMPARE(fakes->pending().size(), std::size_t(1));
        // Starting arms exactly one timer, with the poll's interval. Each tick arms the next one
        // itself before it takes commands.
        QCOMPARE(fakes->pending().front()->delay, POLL_INTERVAL);
        auto bridge = w->mcp_server->shared_bridge();
        QVERIFY(bridge->enabled());

        // Three clients' calls, waiting at once: one tick answers those it
        // can at once and hands the others to the gate together, as one
        // request of the page.
        gate_mode = Gate::Hold;
        auto save = send_as(bridge, 1, command("save"));
        auto state = send_as(bridge, 1, command("get_state"));
        auto changed = send_as(bridge, 2, command("content_changed"));
        auto prepare = send_as(bridge, 3, command("prepare_content", Json::object({ { "write", false } })));
        auto other_state = send_as(bridge, 3, command("get_state"));
        // The threads queue their requests in no fixed order and at no fixed time. The tick may
        // run only once all five are there, or some of them would fall into a later one.
        QTRY_COMPARE_WITH_TIMEOUT(bridge->queued(), std::size_t(5), 20000);
        fakes->run_timers();
        QVERIFY(answered(state) && answered(other_state));
        QVERIFY(outcome_text(state.get()).starts_with(R"({"notebooks":[)"));
        QVERIFY(outcome_text(other_state.get()).starts_with(R"({"notebooks":[)"));
        // save, content_changed and prepare_content each left a continuation, yet the gate was
        // asked once: pass_gate put the three into one batch. The two get_state calls were
        // answered inside the tick.
        QCOMPARE(held.size(), std::size_t(1));
        QVERIFY(!ready(save) && !ready(changed) && !ready(prepare));

        // A call of a later tick joins the batch still in the gate: a request
        // of its own would be dropped while the page's answer is awaited.
        auto open = send_as(bridge, 2, command("open_note", Json::object({ { "path", "Deep/n.md" } })));
        QTRY_COMPARE_WITH_TIMEOUT(bridge->queued(), std::size_t(1), 20000);
        fakes->run_timers();
        // Still one request. The new continuation was appended to the waiting batch, so the call
        // below runs four of them, open_note last.
        QCOMPARE(held.size(), std::size_t(1));
        held.front()(*w);
        QCOMPARE(outcome_text(save.get()), std::string(R"({"saved":true})"));
        QCOMPARE(outcome_text(changed.get()), std::string(R"({"refreshed":true})"));
        QCOMPARE(outcome_text(prepare.get()), R"({"notebooks":[)" + entry_text(true) + "]}");
        QCOMPARE(outcome_text(open.get()), std::string(R"({"opened":true})"));

        // Once the gate ran the batch, the next call asks the page anew.
        auto again = send_as(bridge, 1, command("save"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge->queued(), std::size_t(1), 20000);
        fakes->run_timers();
        // The first action is still in `held`, so its batch is alive and PollState's weak pointer
        // still finds it. The batch's `ran` flag is what makes pass_gate start a new one; without
        // it this save would join a batch that is already over.
        QCOMPARE(held.size(), std::size_t(2));
        held.back()(*w);
        QCOMPARE(outcome_text(again.get()), std::string(R"({"saved":true})"));
    }

    void a_busy_client_does_not_hold_back_another_in_a_tick()
    {
        auto w = window_on("a.md");
        QVERIFY(start_ai(*w));
        auto bridge = w->mcp_server->shared_bridge();
        // More calls of one client than a tick takes, then one of another.
        std::vector<std::future<tavrik_common::Result<Json>>> busy;
        // With POLL_BATCH at 128 this makes 130 waiting calls, two more than one tick may take,
        // each blocked on its own thread.
        for (std::size_t i = 0; i < POLL_BATCH + 2; ++i)
            busy.push_back(send_as(bridge, 1, command("get_state")));
        QTRY_COMPARE_WITH_TIMEOUT(bridge->queued(), busy.size(), 20000);
        // Sent after all the others are queued. Taken strictly by arrival it would be the 131st
        // and miss the first tick, so its answer there shows that clients take turns.
        auto other = send_as(bridge, 2, command("get_state"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge->queued(), busy.size() + 1, 20000);
        fakes->run_timers();
        QVERIFY(answered(other));
        QVERIFY(outcome_text(other.get()).starts_with(R"({"notebooks":[)"));
        // What the tick took of the busy client: all it took but the other's.
        const std::size_t taken = busy.size() + 1 - bridge->queued() - 1;
        // Bounds and not an exact number, because the tick may stop earlier when POLL_BUDGET is
        // spent. At least 2 shows that the tick went on past one call of each client, and below
        // 130 that it did not empty the queue.
        QVERIFY2(taken >= 2 && taken < busy.size(), std::to_string(taken).c_str());
        // The rest come in the next ticks.
        for (int tick = 0; tick < 50 && !std::all_of(busy.begin(), busy.end(), ready); ++tick) {
            fakes->run_timers();
            QTest::qWait(20);
        }
        for (auto& reply : busy)
            QVERIFY(outcome_text(reply.get()).starts_with(R"({"notebooks":[)"));
    }

    void a_read_saves_only_unsaved_text_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("redrawn");
        // `redrawn` follows the branches of prepare(): a read with nothing unsaved is answered
        // without a save, while unsaved text or a write goes through save_then, which notifies the
        // window.
        QTest::newRow("clean editor, read: nothing redrawn") << false << false << false;
        QTest::newRow("typed text, read: saved first") << true << false << true;
        QTest::newRow("clean editor, write: saved") << false << true << true;
    }
    void a_read_saves_only_unsaved_text()
    {
        QFETCH(bool, typed);
        QFETCH(bool, write);
        QFETCH(bool, redrawn);
        auto w = window_on("a.md");
        if (typed)
            w->pages.markdown->set_text("# A\ntyped\n");
        int changes = 0;
        // Connected after the text was typed, so only the signals that follow are counted.
        QObject::connect(w.get(), &Workspace::changed, [&changes] { ++changes; });
        BridgeClient client;
        QCOMPARE(ask(*w, client, command("prepare_content", Json::object({ { "write", write } }))),
            R"({"notebooks":[)" + entry_text(true) + "]}");
        // Whether the window was redrawn matters, not how often: a save may notify more than once.
        QCOMPARE(changes > 0, redrawn);
        QCOMPARE(Scratch::read(root / "a.md"), std::string(typed ? "# A\ntyped\n" : "# A\n"));
        QVERIFY(!has_unsaved_editor(*w));
    }

    // A read while the user types in the plain editor or the page, its
    // autosave on its way with the text from before the last keys: the
    // answer waits for that save and then for one of the newest text, both
    // written off the UI thread, so that a client reading a long note never
    // holds the window on the notebook's lock or the disk.
    void a_read_waits_for_the_notes_saves_off_the_ui_thread_data()
    {
        QTest::addColumn<bool>("page");
        QTest::newRow("the plain editor") << false;
        QTest::newRow("the page") << true;
    }
    void a_read_waits_for_the_notes_saves_off_the_ui_thread()
    {
        QFETCH(bool, page);
        fakes->page_holds_text = page;
        auto w = window_on("a.md");
        // Hides the gate's `held` within this test. The gate stays on Pass; what is held back here
        // are the editor's save jobs, each run when the test says so.
        HeldJobs held;
        w->wiring().ports.run_editor_save = held.port();
        // The drafts that follow the typing are written on a thread too, as
        // in the program, and their answers come back here.
        const auto on_a_thread = [](BackgroundJob job) {
            std::function<void()> answer;
            // Joined at once: the work is done off the UI thread, yet the test goes on in a fixed
            // order. The job returns the part that belongs to the UI thread, which is then run
            // here.
            std::thread([&] { answer = job(); }).join();
            if (answer)
                answer();
        };
        w->wiring().ports.run_draft = on_a_thread;
        w->wiring().ports.run_draft_sync = on_a_thread;
        w->wiring().ports.run_task_commit = on_a_thread;
        // Every rename of a written file on this, the UI thread.
        int renames_here = 0;
        tavrik_platform::ScopedFault renames(tavrik_platform::FaultPoint::Rename, [&renames_here] {
            ++renames_here;
            return 0;
        });
        // A check that fails in here leaves just this lambda, not the test, so the checks after
        // each call still have to look at the result.
        const auto run_elsewhere = [&held] {
            QVERIFY(!held->empty());
            // Copied and taken out of the list before it runs, because its answer may put the next
            // save into the same list, as the first save of this test does.
            BackgroundJob job = held->front();
            held->erase(held->begin());
            std::function<void()> answer;
            std::thread([&] { answer = job(); }).join();
            if (answer)
                answer();
        };

        w->pages.markdown->set_text("# A\none\n");
        // Fires the autosave, whose job now holds "one". The text typed next is newer than that
        // job, so finishing it does not yet make the disk current.
        fakes->run_timers();
        QCOMPARE(held->size(), std::size_t(1));
        w->pages.markdown->set_text("# A\none two\n");
        BridgeClient client(5s);
        auto reply = client.send(command("prepare_content", Json::object({ { "write", false } })));
        answer_ai(*w, client.bridge, client.take());
        // answer_ai has returned without touching the file or the reply: the save under way is
        // still held, and the request waits behind it.
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\n"));
        QVERIFY(reply.wait_for(50ms) == std::future_status::timeout);

        // The save begun before the read holds the older text only.
        run_elsewhere();
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\none\n"));
        QVERIFY(reply.wait_for(50ms) == std::future_status::timeout);
        // The answer of the first save found newer text in the editor and queued a second save.
        // The client is not answered in between, as it would then read "one" where the window
        // shows "one two".
        QCOMPARE(held->size(), std::size_t(1));

        run_elsewhere();
        QCOMPARE(Scratch::read(root / "a.md"), std::string("# A\none two\n"));
        QVERIFY(reply.wait_for(10s) == std::future_status::ready);
        QCOMPARE(outcome_text(reply.get()), R"({"notebooks":[)" + entry_text(true) + "]}");
        QVERIFY(!has_unsaved_editor(*w));
        QVERIFY(held->empty());
        // Zero renames here means that both saves put their file in place from the other thread;
        // the texts on disk above show that they did take place.
        QCOMPARE(renames_here, 0);
    }

    // A read while the last save's tasks are committed, which holds the
    // notebook I/O lock as long as a long note's tasks take: its save goes
    // to the executor too, which waits for the commit in the window's stead.
    void a_read_during_a_task_commit_saves_off_the_ui_thread_data()
    {
        QTest::addColumn<bool>("page");
        QTest::newRow("the plain editor") << false;
        QTest::newRow("the page") << true;
    }
    void a_read_during_a_task_commit_saves_off_the_ui_thread()
    {
        QFETCH(bool, page);
        fakes->page_holds_text = page;
        auto w = window_on("a.md");
        HeldJobs commits;
        // Held back, so the save below leaves its task commit unfinished and committing_tasks
        // stays true until the test runs the job.
        w->wiring().ports.run_task_commit = commits.port();
        HeldJobs saves;
        w->wiring().ports.run_editor_save = saves.port();
        // The marker carries the task's id, tsk_ann, which is also the name of the task file
        // looked for at the end.
        const std::string saved = "# A\n- [ ] Call Ann <!-- tavrik:task {\"v\":3,\"id\":\"tsk_ann\"} -->\n";
        w->pages.markdown->set_text(QString::fromStdString(saved));
        // This first save runs directly and puts the note on disk. What remains open afterwards is
        // the commit of its task.
        QVERIFY(save(*w));
        QVERIFY(committing_tasks(*w));

        w->pages.markdown->set_text(QString::fromStdString(saved + "typed\n"));
        BridgeClient client(5s);
        auto reply = client.send(command("prepare_content", Json::object({ { "write", false } })));
        answer_ai(*w, client.bridge, client.take());
        QCOMPARE(saves->size(), std::size_t(1));
        // The new line is not on disk yet. Had the read saved directly, the UI thread would have
        // written it by now, after waiting for the commit.
        QCOMPARE(Scratch::read(root / "a.md"), saved);
        QVERIFY(reply.wait_for(50ms) == std::future_status::timeout);

        // The commit is finished before the save that has to wait for it. Running them in the
        // other order on this one thread could leave the save waiting for a commit that cannot
        // start.
        commits.run_oldest()();
        saves.run_oldest()();
        QCOMPARE(Scratch::read(root / "a.md"), saved + "typed\n");
        QVERIFY(reply.wait_for(10s) == std::future_status::ready);
        QCOMPARE(outcome_text(reply.get()), R"({"notebooks":[)" + entry_text(true) + "]}");
        QVERIFY(!has_unsaved_editor(*w));
        // The second save may leave commits of its own, so the list is emptied before the task
        // file is looked for.
        while (!commits->empty())
            commits.run_oldest()();
        QVERIFY(std::filesystem::exists(root / ".tavrik" / "tasks" / "tsk_ann.md"));
        QVERIFY(!w->error);
    }

    // A long canvas's text still to be encoded off the UI thread when a
    // command that saves comes, its executor busy: the request waits for the
    // encode, which is hurried elsewhere, and the UI thread takes the text in
    // only once it is made; the answer comes with the canvas on disk as the
    // window shows it.
    void a_canvas_text_on_its_way_holds_the_request_not_the_window_data()
    {
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << QByteArray("prepare_content") << false;
        QTest::newRow("write") << QByteArray("prepare_content") << true;
        QTest::newRow("save") << QByteArray("save") << false;
    }
    void a_canvas_text_on_its_way_holds_the_request_not_the_window()
    {
        QFETCH(QByteArray, action);
        QFETCH(bool, write);
        using tavrik_core::canvas::Board;
        using tavrik_core::canvas::Node;
        using tavrik_core::canvas::NodeKind;
        // `shown` is the board with one sticky note, as the window has it, and `saved` the empty
        // board on disk. The two texts differ, so the file tells at the end whether the
        // handed-over text was saved.
        Board moved;
        moved.nodes.push_back(Node::make(NodeKind::Sticky, 10, 20));
        const std::string shown = moved.encode().value();
        const std::string saved = Board {}.encode().value();
        Scratch::write(root / "Board.canvas", saved);
        auto w = window_on("Board.canvas");
        QVERIFY(w->session && w->session->editor());
        // As the view hands a long board over; its executor's job never runs.
        auto encoding = std::make_shared<canvas::CanvasWrite>(moved);
        // Not settled and set as the canvas's write, which together with the pending text is what
        // canvas_text_on_its_way looks for. The command then goes to CanvasTextWait and not
        // straight to the save.
        w->canvas.write = encoding;
        bool taken = false;
        bool taken_unmade = false;
        // Called when the session takes the text in. It notes that this happened and whether the
        // encode was still undone then, in which case the UI thread would be the one to do it or
        // wait for it.
        w->session->hand_over_canvas_text([&taken, &taken_unmade, encoding] {
            taken = true;
            // Read before run_here_or_wait, which settles the write and would make this false in
            // any case.
            taken_unmade = !encoding->settled();
            if (!encoding->run_here_or_wait())
                return std::optional<std::string>();
            return std::optional<std::string>(encoding->text);
        });

        BridgeClient client(5s);
        auto reply = client.send(command(action.constData(), Json::object({ { "write", write } })));
        answer_ai(*w, client.bridge, client.take());
        // Holds even if the thread pool finishes at once: the wait resumes through a queued call,
        // and no event has been handled since the command was taken.
        QVERIFY(!taken);
        // Handles events while it waits, which the answer depends on: both the pool's report and
        // the resume arrive as queued calls. A plain wait on the reply would end in the time-out.
        QTRY_VERIFY(reply.wait_for(0ms) == std::future_status::ready);
        QVERIFY(taken);
        QVERIFY(!taken_unmade);
        const std::string expected = action == "save" ? std::string(R"({"saved":true})")
                                                      : R"({"notebooks":[)" + entry_text(true) + "]}";
        QCOMPARE(outcome_text(reply.get()), expected);
        QCOMPARE(Scratch::read(root / "Board.canvas"), shown);
        QVERIFY(!has_unsaved_editor(*w));
    }

    // A command that saves (a refresh too) while the open canvas holds unsaved text: the
    // canvas is written on the save's thread and the answer waits for it,
    // not the UI thread; it comes with the canvas on disk as it stood when
    // asked (an edit after it is left for the next save), or refused when
    // the write fails.
    void a_canvas_write_holds_the_request_not_the_window_data()
    {
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("fails");
        // `fails` makes the file read-only before the held write runs. `write` has a meaning for
        // prepare_content alone; the other actions do not read it.
        QTest::newRow("read") << QByteArray("prepare_content") << false << false;
        QTest::newRow("write") << QByteArray("prepare_content") << true << false;
        QTest::newRow("save") << QByteArray("save") << false << false;
        QTest::newRow("read, the file read-only") << QByteArray("prepare_content") << false << true;
        QTest::newRow("save, the file read-only") << QByteArray("save") << false << true;
        QTest::newRow("refresh") << QByteArray("content_changed") << false << false;
        QTest::newRow("refresh, the file read-only") << QByteArray("content_changed") << false << true;
    }
    void a_canvas_write_holds_the_request_not_the_window()
    {
        QFETCH(QByteArray, action);
        QFETCH(bool, write);
        QFETCH(bool, fails);
        using tavrik_core::canvas::Board;
        using tavrik_core::canvas::Node;
        using tavrik_core::canvas::NodeKind;
        const std::string saved = Board {}.encode().value();
        Board asked;
        asked.nodes.push_back(Node::make(NodeKind::Sticky, 10, 20));
        // Three boards tell the moments apart: `saved` is empty, `asked` has one sticky note and
        // is in the editor when the command comes, `later` has a second one added while the write
        // is held.
        Board later = asked;
        later.nodes.push_back(Node::make(NodeKind::Sticky, 300, 20));
        Scratch::write(root / "Board.canvas", saved);
        auto w = window_on("Board.canvas");
        QVERIFY(w->session && w->session->editor());
        HeldJobs saves;
        w->wiring().ports.run_editor_save = saves.port();
        // The session gives out its editor as const. The cast lets the test put text in it
        // directly, as unsaved canvas text without a view.
        auto& editor = const_cast<tavrik_core::EditorSession&>(*w->session->editor());
        editor.set_text(asked.encode().value());

        BridgeClient client(5s);
        auto reply = client.send(command(action.constData(), Json::object({ { "write", write } })));
        answer_ai(*w, client.bridge, client.take());
        QCOMPARE(saves->size(), std::size_t(1));
        QCOMPARE(reply.wait_for(50ms), std::future_status::timeout);
        QCOMPARE(Scratch::read(root / "Board.canvas"), saved);
        // Comes after the save took its text and before it is written, so the job must write
        // `asked` and leave this edit unsaved in the editor.
        editor.set_text(later.encode().value());
        if (fails)
            std::filesystem::permissions(root / "Board.canvas", std::filesystem::perms::owner_read);
        BackgroundJob job = std::move(saves->front());
        saves->erase(saves->begin());
        std::function<void()> answer;
        std::thread([&] { answer = job(); }).join();
        // The file has been written or has failed by now, yet the client still waits: the reply is
        // given by the answer that goes back to the UI thread.
        QCOMPARE(reply.wait_for(0ms), std::future_status::timeout);
        QVERIFY(answer);
        answer();
        std::filesystem::permissions(root / "Board.canvas", std::filesystem::perms::owner_all);

        std::string expected = action == "save" ? std::string(R"({"saved":true})")
                                                : R"({"notebooks":[)" + entry_text(true) + "]}";
        // A failed write shows differently by action: save reports false, while prepare_content
        // becomes a refusal, since the client must not go on to read or change a file that lacks
        // the window's text.
        if (fails)
            expected = action == "save" ? std::string(R"({"saved":false})") : "error: " + std::string(NOT_SAVED);
        // A refresh writes an edit typed meanwhile itself, as its first step.
        const bool refresh = action == "content_changed";
        if (refresh)
            expected = fails ? R"({"refreshed":false})" : R"({"refreshed":true})";
        QCOMPARE(outcome_text(reply.get()), expected);
        // A failed write leaves the empty board. A refresh ends with `later`, because refresh()
        // saves what is still unsaved after the canvas write; the other actions end with `asked`,
        // the board as it stood when they came.
        QCOMPARE(Scratch::read(root / "Board.canvas"),
            fails ? saved : (refresh ? later : asked).encode().value());
        QCOMPARE(w->session->editor()->text, later.encode().value());
        // The later edit remains unsaved except after a refresh that succeeded, which wrote it.
        QCOMPARE(has_unsaved_editor(*w), fails || !refresh);
        QCOMPARE(w->error.has_value(), fails);
    }

    // The gate drops what it cannot take now (the page asked by another):
    // the poll passes the dropped calls again, before later ones, on the
    // ticks after; a gate that never takes them leaves them to time out.
    void a_batch_the_gate_drops_goes_again_on_a_later_tick()
    {
        bridge_timeout = 5s;
        auto w = window_on("a.md");
        QVERIFY(start_ai(*w));
        auto bridge = w->mcp_server->shared_bridge();
        gate_mode = Gate::Drop;
        auto save = send_as(bridge, 1, command("save"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge->queued(), std::size_t(1), 20000);
        // The first tick takes the save and the gate drops its batch, which returns it to the
        // poll; the second tick passes it again and it is dropped once more. The request stays
        // open all the while.
        fakes->run_timers();
        fakes->run_timers();
        QVERIFY(!ready(save));

        gate_mode = Gate::Hold;
        auto open = send_as(bridge, 2, command("open_note", Json::object({ { "path", "Deep/n.md" } })));
        QTRY_COMPARE_WITH_TIMEOUT(bridge->queued(), std::size_t(1), 20000);
        fakes->run_timers();
        // One request for both calls: the tick put the dropped save first, then added the
        // open_note it took itself, and passed them as one batch.
        QCOMPARE(held.size(), std::size_t(1));
        held.front()(*w);
        QCOMPARE(outcome_text(save.get()), std::string(R"({"saved":true})"));
        QCOMPARE(outcome_text(open.get()), std::string(R"({"opened":true})"));
        // Answered once: nothing of it is passed again.
        fakes->run_timers();
        // The batch ran, so its destructor gives nothing back, and a tick with nothing to pass
        // does not ask the gate.
        QCOMPARE(held.size(), std::size_t(1));
    }

    void a_continuation_the_gate_keeps_dropping_ends_in_the_time_out()
    {
        // Set before the start, since the server's bridge takes it over there. The poll compares
        // the age of what the gate dropped with this same time.
        bridge_timeout = 200ms;
        auto w = window_on("a.md");
        QVERIFY(start_ai(*w));
        auto bridge = w->mcp_server->shared_bridge();
        gate_mode = Gate::Drop;
        auto reply = std::async(std::launch::async, [bridge] { return bridge->request(command("save")); });
        std::size_t most = 0;
        // The ticks go on while the request waits, so the save is passed and dropped again and
        // again until the bridge gives up on it.
        QVERIFY(tick_until([&] { return reply.wait_for(0ms) == std::future_status::ready; }, most));
        QCOMPARE(outcome_text(reply.get()), "error: " + std::string(tavrik_core::ai::bridge::TIMED_OUT));
        // Past its time the call is passed no more.
        gate_mode = Gate::Hold;
        // The poll counts from when it took the command, which is later than when the client sent
        // it, so the call may outlive its request by a little. 250 ms is longer than the whole 200
        // ms and brings it past its time.
        QTest::qWait(250);
        fakes->run_timers();
        QVERIFY(held.empty());
    }

    void starting_twice_keeps_one_server_and_stopping_ends_the_poll()
    {
        auto w = window_on("a.md");
        QVERIFY(start_ai(*w));
        auto* server = w->mcp_server.get();
        QVERIFY(start_ai(*w));
        // The second start_ai returns success before it reaches the port, so no other server is
        // tried and the first one keeps its address and its clients.
        QCOMPARE(starts, 1);
        QCOMPARE(w->mcp_server.get(), server);
        QVERIFY(ai_running(w.get()));

        gate_mode = Gate::Hold;
        // A share of the bridge that outlives the server: the sending thread and the held action
        // both still use it after stop_ai has destroyed the server.
        auto bridge = w->mcp_server->shared_bridge();
        auto waiting = std::async(std::launch::async, [bridge] { return bridge->request(command("save")); });
        std::size_t most = 0;
        QVERIFY(tick_until([] { return held.size() == 1; }, most));

        stop_ai(*w);
        QVERIFY(!w->mcp_server);
        QVERIFY(!w->ai_task);
        // Resetting ai_task took the armed timer away, so no further tick can come. This is done
        // before the server goes, whose waiting request then fails with the text checked below.
        QVERIFY(fakes->pending().empty());
        QVERIFY(!ai_running(w.get()));
        QCOMPARE(outcome_text(waiting.get()), "error: " + std::string(tavrik_core::ai::bridge::STOPPED));
        // The continuation the gate still held answers a closed bridge.
        held.front()(*w);
    }

    void a_start_on_a_taken_port_stores_nothing()
    {
        const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the system picks a free one; getsockname then tells which. A
        // fixed number could already be in use on the machine that runs the tests.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(blocker, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);

        auto w = window_on("a.md");
        auto started = start_ai(*w);
        QVERIFY(!started);
        // The system's own text for the failed bind, passed through the port and start_ai
        // unchanged.
        QCOMPARE(started.error().message, std::string("Address already in use"));
        // start_ai returned before it armed the poll or stored the server, so the window is as it
        // was and the start after the port is released can go through.
        QVERIFY(!w->mcp_server);
        QVERIFY(!w->ai_task);

        ::close(blocker);
        QVERIFY(start_ai(*w));
        QCOMPARE(w->mcp_server->port(), port);
    }

    void closing_the_window_frees_the_port()
    {
        auto w = window_on("a.md");
        QVERIFY(start_ai(*w));
        // The first start took any free port; from here on the port function asks for exactly that
        // one, so the second start fails if the first server still listens.
        port = w->mcp_server->port();
        // Destroyed without stop_ai, as when a window is simply closed: the server goes with the
        // workspace that owns it.
        w.reset();
        auto again = window_on("a.md");
        QVERIFY(start_ai(*again));
        QCOMPARE(again->mcp_server->port(), port);
    }
};

} // namespace

static Registration<AppBridgeTest> app_bridge_test_registration;

#include "app_bridge_test.moc"
