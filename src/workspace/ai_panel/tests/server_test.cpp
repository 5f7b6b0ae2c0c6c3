// A real server started from a real window: a client thread calls the
// tools over HTTP while the test spins the window's event loop, and the
// window saves, refreshes and reports through the bridge.
#include "bridge_client.h"
#include "fixture.h"
#include "raw_http.h"

#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/notebook_io.h"

#include "tavrik_core/ai/server.h"
#include "tavrik_storage/recovery.h"

#include <QtTest/QTest>

#include <future>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::ai_panel;
using namespace std::chrono_literals;

namespace {

// The window's snapshot gate: passes the first action, then holds the
// rest until the test runs them (the user typing meanwhile).
int gated = 0;
bool hold_after_first = false;
std::vector<std::function<void(Workspace&)>> waiting;

// Passed to the window as its snapshot_gate. A held action stays in `waiting` until the test calls
// it with the workspace.
void gate(Workspace& workspace, std::function<void(Workspace&)> action)
{
    // The && skips the count while hold_after_first is false, so earlier actions don't use up the
    // free pass. From gated = 0 the first action runs and the second is held; from gated = 1 the
    // first is held already.
    if (hold_after_first && gated++ > 0) {
        waiting.push_back(std::move(action));
        return;
    }
    action(workspace);
}

// A tool's outcome: its text and whether it is an error; the transport's
// failure as the text otherwise.
struct ToolOutcome {
    std::string text;
    // True by default, so the early returns in call_tool that give just a text count as errors.
    bool error = true;
};

// Blocks until the reply, so the tests run it on a thread of its own: the window can answer only
// while the test thread spins its event loop.
ToolOutcome call_tool(std::uint16_t port, const std::string& name, const Json& arguments)
{
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = 1;
    request["method"] = "tools/call";
    request["params"] = Json::object({ { "name", name }, { "arguments", arguments } });
    tavrik_core::ai::testing::RawClient client(port);
    if (!client.connected())
        return { "not connected" };
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (!client.send(tavrik_core::ai::testing::post(tavrik_common::write_compact(request), host)))
        return { "not sent" };
    // Longer than the 20 seconds the tests wait, so a stuck call fails in the test's own wait
    // first.
    auto reply = client.reply(40s);
    if (!reply || reply->status != 200)
        return { "no reply" };
    // With exceptions off, a malformed body parses to a discarded value. That contains no
    // "result", so the raw body becomes the error text.
    Json body = Json::parse(reply->body, nullptr, false);
    if (!body.contains("result"))
        return { reply->body };
    // A tool that fails still answers with a "result" whose isError is true. A reply without
    // "result" is a failure of the protocol and was returned above.
    const Json& result = body["result"];
    return { result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>() };
}

class ServerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::filesystem::path root;
    std::unique_ptr<Workspace> w;
    std::uint16_t port = 0;

    // Reads the note through the server, as a client would, for the revision that write_note asks
    // for. A failed read returns its message instead and a timed-out one an empty string, so a
    // check of the length shows either.
    std::string revision_of(const char* path)
    {
        auto read = std::async(std::launch::async, [this, path] {
            return call_tool(port, "read_note", Json::object({ { "path", path } }));
        });
        if (!wait(read))
            return {};
        ToolOutcome outcome = read.get();
        if (outcome.error)
            return outcome.text;
        return Json::parse(outcome.text)["revision"].get<std::string>();
    }

    // Spins the event loop until the client's call came back.
    template<typename T>
    static bool wait(std::future<T>& future)
    {
        // wait_for(0ms) only asks whether the result is there. Blocking on the future here would
        // stop the event loop that the call needs to finish.
        return QTest::qWaitFor([&] { return future.wait_for(0ms) == std::future_status::ready; }, 20000);
    }

    std::string disk(const char* path) { return Scratch::read(root / path); }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        // Five lines, so that the merge test can change the first and the last without the changes
        // touching.
        root = scratch->notebook("Notes", { { "n.md", "line 1\nline 2\nline 3\nline 4\nline 5\n" } });
        // The gate's variables are globals and outlive a test, so each test starts with them reset
        // and with no action left from an earlier window.
        gated = 0;
        hold_after_first = false;
        waiting.clear();
        w = main_window(fakes, root);
        w->wiring().snapshot_gate = gate;
        w->wiring().ports.after = qt_single_shot;
        w->wiring().ports.start_mcp_server = [] {
            tavrik_core::ai::ServerOptions options;
            // Port 0 lets the system choose; the port it chose is read from the running server
            // below.
            options.port = 0;
            return tavrik_core::ai::McpServer::start_with_local_io({}, &sync::notebook_local_io(), options);
        };
        // The note is open in the editor before the server starts, so the tests can type into it
        // through pages.markdown.
        navigation::navigate(*w, document("n.md"));
        QVERIFY(start_ai(*w));
        port = w->mcp_server->port();
    }
    void cleanup() { w.reset(); }

    // The client reads a revision, the user types, and the client writes with what it read. The
    // window saves the typed text first, which makes that revision stale, so the write is refused
    // and the user's text is what stays on disk.
    void the_users_unsaved_text_is_saved_before_a_stale_write()
    {
        const std::string revision = revision_of("n.md");
        QCOMPARE(revision.size(), std::size_t(64));
        // Puts text in the editor without saving it: the disk still matches the revision just
        // read.
        w->pages.markdown->set_text("user text U\n");
        auto write = std::async(std::launch::async, [this, revision] {
            return call_tool(port, "write_note",
                Json::object({ { "path", "n.md" }, { "markdown", "client text\n" }, { "revision", revision } }));
        });
        QVERIFY(wait(write));
        ToolOutcome outcome = write.get();
        QVERIFY(outcome.error);
        QCOMPARE(outcome.text, std::string("Conflict: content changed. Read again and retry with the new revision."));
        QCOMPARE(disk("n.md"), std::string("user text U\n"));
    }

    void edits_after_the_prepare_meet_the_clients_write_data()
    {
        QTest::addColumn<QString>("mine");
        QTest::addColumn<bool>("merges");
        QTest::newRow("other lines") << "line 1\nline 2\nline 3\nline 4\nmine 5\n" << true;
        QTest::newRow("the same line") << "mine 1\nline 2\nline 3\nline 4\nline 5\n" << false;
    }
    void edits_after_the_prepare_meet_the_clients_write()
    {
        QFETCH(QString, mine);
        QFETCH(bool, merges);
        const std::string original = disk("n.md");
        const std::string theirs = "theirs 1\nline 2\nline 3\nline 4\nline 5\n";
        const std::string revision = revision_of("n.md");
        // The write's first action, the prepare, passes the gate; its second, the refresh, is
        // held.
        gated = 0;
        hold_after_first = true;
        auto write = std::async(std::launch::async, [this, revision, theirs] {
            return call_tool(port, "write_note",
                Json::object({ { "path", "n.md" }, { "markdown", theirs }, { "revision", revision } }));
        });
        // The client's write is on disk and its refresh waits in the gate:
        // the user types now.
        QTRY_COMPARE_WITH_TIMEOUT(waiting.size(), std::size_t(1), 20000);
        // The client's text reached the disk before the user typed, so what follows tests the
        // refresh and not the prepare.
        QCOMPARE(disk("n.md"), theirs);
        w->pages.markdown->set_text(mine);
        // Runs the held refresh, which lets the client's call complete.
        waiting.front()(*w);
        QVERIFY(wait(write));
        ToolOutcome outcome = write.get();
        QVERIFY2(!outcome.error, outcome.text.c_str());
        if (merges) {
            const std::string both = "theirs 1\nline 2\nline 3\nline 4\nmine 5\n";
            // Tried repeatedly, as the editor may take the merged text some turns of the event
            // loop later. The disk is compared once it has.
            QTRY_COMPARE(w->session->editor()->text, both);
            QCOMPARE(disk("n.md"), both);
            QCOMPARE(fakes->conflicts_opened, 0);
            auto history = w->session->note_history(rel("n.md"));
            QVERIFY(history);
            std::vector<std::string> versions;
            for (const auto& version : history.value())
                versions.push_back(version.content);
            // The note's history keeps both the text before the client's write and the client's
            // own text, so the merge loses neither.
            QVERIFY(std::find(versions.begin(), versions.end(), original) != versions.end());
            QVERIFY(std::find(versions.begin(), versions.end(), theirs) != versions.end());
        } else {
            // In a conflict the client's text stays in the file and the user's goes to the
            // recovery draft, so both survive. A missing draft would read as an empty string and
            // fail the comparison.
            QCOMPARE(disk("n.md"), theirs);
            QCOMPARE(fakes->conflicts_opened, 1);
            auto draft = tavrik_storage::recovery::draft(w->session->notebook(), rel("n.md"));
            QVERIFY(draft);
            QCOMPARE(QString::fromStdString(draft.value().value_or("")), mine);
        }
    }

    void stopping_fails_a_waiting_call_and_frees_the_port()
    {
        hold_after_first = true;
        // Counts the free pass as used, so that the write's very first action is held and the call
        // is still waiting when the server stops.
        gated = 1;
        auto save = std::async(std::launch::async, [this] {
            return call_tool(port, "write_note", Json::object({ { "path", "n.md" }, { "markdown", "x\n" },
                                                                 { "revision", std::string(64, '0') } }));
        });
        QTRY_COMPARE_WITH_TIMEOUT(waiting.size(), std::size_t(1), 20000);
        stop_ai(*w);
        QVERIFY(wait(save));
        QCOMPARE(save.get().text, std::string("MCP server stopped"));
        // The held action runs after its call has failed. It must not write "x" to the note any
        // more.
        waiting.front()(*w);
        QCOMPARE(disk("n.md"), std::string("line 1\nline 2\nline 3\nline 4\nline 5\n"));

        // A second server on the same port can start only if the stop gave the port back.
        tavrik_core::ai::ServerOptions options;
        options.port = port;
        auto again = tavrik_core::ai::McpServer::start_with_local_io({}, nullptr, options);
        QVERIFY(again);
    }
};

} // namespace

static Registration<ServerTest> server_test_registration;

#include "server_test.moc"
