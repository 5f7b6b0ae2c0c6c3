/*
 * Runs notebook and application tool calls through execute() and checks the result, the commands
 * the window side saw and how often the lock was taken. The fixture owns the lock, the bridge and
 * the answers of a window thread; run() starts that thread, makes one call and joins it, so a test
 * sets notebooks and refresh before run() and reads the shared flags after it. A writing call goes
 * through prepare_content, lock, tool, release and content_changed, while a reading call stops
 * after the tool. Tests that need a fixed notebook or a bridge that was never enabled call
 * execute() directly.
 */
#include "tavrik_core/ai/execute.h"

#include "ai_fixture.h"
#include "fake_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrik_core::ai::testing {
namespace {

using namespace std::chrono_literals;
using bridge::AppBridge;
using tavrik_common::write_compact;

// Commands are compared as text, so a wrong key order fails a test just as a wrong value does.
std::vector<std::string> compact(const std::vector<Json>& values)
{
    std::vector<std::string> out;
    for (const auto& value : values)
        out.push_back(write_compact(value));
    return out;
}

// A window with open notebooks (its answer to prepare_content) and a
// refresh answer, checking on every command that the lock is free.
class Execute : public AiNotebook {
protected:
    // Declared before the bridge, which is given its address: members are built in this order and
    // destroyed in reverse, so the lock outlives the bridge.
    TestLock lock;
    AppBridge bridge { &lock, 5s };
    // Read by the window thread while a call runs; change it only between runs, when no window is
    // alive.
    Json notebooks;
    // An empty object means the refresh went well. An object with "error" turns into a warning on
    // the tool's result.
    Json refresh = Json::object();
    // A plain bool is enough: the window thread writes it, and the test reads it after run() has
    // joined that thread.
    bool lock_free_on_every_command = true;

    void SetUp() override
    {
        AiNotebook::SetUp();
        notebooks = Json::array({ { { "id", "active" }, { "name", "n" }, { "root", root.string() } } });
        // A bridge that is not enabled passes no command on, and every notebook tool here would
        // fail with "No application connection".
        bridge.enable();
    }

    // The returned function keeps this and runs on the window's thread, so it sees the fixture's
    // fields as they are when a command arrives.
    FakeWindow::Answer answers()
    {
        return [this](const Json& command) -> std::optional<Json> {
            // A command sent under the lock would keep the notebook locked for as long as the
            // window takes to answer. The result is stored and not asserted here, because this is
            // not the test's thread.
            if (!lock.free_now())
                lock_free_on_every_command = false;
            if (command["action"] == "prepare_content")
                return Json { { "notebooks", notebooks } };
            if (command["action"] == "content_changed")
                return refresh;
            // Any other action is echoed whole, which lets a test read from the outcome exactly
            // what the window was sent.
            return Json { { "answered", command } };
        };
    }

    // Runs the call against a window answering as above; gives the outcome
    // and the commands the window saw.
    std::pair<Result<Json>, std::vector<std::string>> run(const Json& params, const ToolRunner& runner = tools::call)
    {
        // The window must be polling before the call starts, since execute() waits for its
        // answers. Its destructor joins the thread when run() returns.
        FakeWindow window(bridge, answers());
        // The null second argument means no fixed notebook: the root has to come from the window's
        // answer.
        auto outcome = execute(params, nullptr, bridge, runner);
        // A command is recorded before it is answered, so once execute() has its answers the list
        // already holds the commands they belong to.
        return { std::move(outcome), compact(window.commands()) };
    }

    // Built at run time because the temporary root differs from run to run.
    std::string changed() const
    {
        return write_compact(
            Json { { "action", "content_changed" }, { "parameters", { { "root", root.string() } } } });
    }
};

// Both nulls matter: "notebook" is null when the call names none, "root" is null when no fixed
// notebook was given. A test that supplies either must spell out its own expected command.
constexpr const char* PREPARE_WRITE
    = R"({"action":"prepare_content","parameters":{"notebook":null,"root":null,"write":true}})";
constexpr const char* PREPARE_READ
    = R"({"action":"prepare_content","parameters":{"notebook":null,"root":null,"write":false}})";

// The runner wraps the real tool, so the lock is probed at the very moment the tool would touch
// files.
TEST_F(Execute, AWritingToolRunsUnderTheLockBetweenPrepareAndRefresh)
{
    bool held_while_running = false;
    auto runner = [&](const Json& params, const Notebook& notebook) {
        // This thread holds the mutex here, and trying a std::mutex its own thread already holds
        // is undefined; free_now() therefore tries it from a thread of its own.
        held_while_running = !lock.free_now();
        return tools::call(params, notebook);
    };
    auto [outcome, commands] = run(params("create_note", { { "path", "b.md" }, { "markdown", "x\n" } }), runner);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ((*outcome)["path"], "b.md");
    EXPECT_FALSE(outcome->contains("app_refresh_warning"));
    EXPECT_EQ(get("b.md"), "x\n");
    // The whole list is compared, so an extra, missing or swapped command fails too.
    EXPECT_EQ(commands, (std::vector<std::string> { PREPARE_WRITE, changed() }));
    EXPECT_TRUE(held_while_running);
    EXPECT_TRUE(lock_free_on_every_command);
    // One hold spans the whole tool run; giving the lock up and taking it again halfway would
    // count 2.
    EXPECT_EQ(lock.taken, 1);
}

TEST_F(Execute, AFailedRefreshIsAWarningAndAFailedToolStillRefreshes)
{
    refresh = { { "error", "Refresh failed" } };
    auto runner = [](const Json& params, const Notebook&) -> Result<Json> {
        if (params["name"] == "write_note")
            return Json { { "app_refresh_warning", "old" }, { "path", "a.md" } };
        if (params["name"] == "patch_note")
            return invalid("Patch did not apply");
        return Json { { "path", "a.md" } };
    };
    auto [appended, commands] = run(params("create_note", Json::object()), runner);
    // failure() prints a success as <succeeded: ...>, so one comparison covers the complete
    // result. The write itself stands, and the warning is appended after "path".
    EXPECT_EQ(failure(appended), R"(<succeeded: {"path":"a.md","app_refresh_warning":"Refresh failed"}>)");
    EXPECT_EQ(commands, (std::vector<std::string> { PREPARE_WRITE, changed() }));

    auto [kept_place, unused] = run(params("write_note", Json::object()), runner);
    // The tool's own "old" is overwritten where it stands, so the key stays first here while it
    // came last above.
    EXPECT_EQ(failure(kept_place), R"(<succeeded: {"app_refresh_warning":"Refresh failed","path":"a.md"}>)");

    refresh = Json::object();
    auto [failed, failed_commands] = run(params("patch_note", Json::object()), runner);
    EXPECT_EQ(failure(failed), "Patch did not apply");
    // The refresh follows a failed writer as well, because a failure does not prove that no file
    // was changed. The outcome remains the tool's own error.
    EXPECT_EQ(failed_commands, (std::vector<std::string> { PREPARE_WRITE, changed() }));
}

TEST_F(Execute, AReadOnlyToolTakesNoLockAndSendsNoRefresh)
{
    put("a.md", "# A\n");
    auto [outcome, commands] = run(params("read_note", { { "path", "a.md" } }));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ((*outcome)["markdown"], "# A\n");
    EXPECT_EQ(commands, (std::vector<std::string> { PREPARE_READ }));
    // The count would also catch a lock that was taken and released again before the call
    // returned.
    EXPECT_EQ(lock.taken, 0);
}

TEST_F(Execute, DiscoveryWithoutANotebookMergesEveryOpenNotebook)
{
    put("a.md", "");
    // Even a single open notebook gets the merged form: the plain string "a.md" becomes an object
    // that carries the notebook's id.
    auto [one, commands] = run(params("list_notes", Json::object()));
    EXPECT_EQ(failure(one),
        R"(<succeeded: {"notes":[{"path":"a.md","notebook":"active"}],"notebooks":[{"id":"active","name":"n"}],)"
        R"("truncated":false,"errors":[]}>)");
    EXPECT_EQ(commands, (std::vector<std::string> { PREPARE_READ }));

    // Items as plain strings or objects (an own "notebook" keeps its place),
    // "truncated" from any notebook, failures per notebook, missing ids.
    const std::string other = (root / "other").string();
    std::filesystem::create_directory(other);
    put("file", "");
    // Two of these six can be opened, the one with id 1 and the one whose id is an object. The
    // others fail on a missing folder, a root that is a file, a root that is a number, and an
    // entry that is no object; none of them may fail the call as a whole.
    notebooks = Json::array({
        { { "id", 1 }, { "name", "first" }, { "root", root.string() } },
        { { "id", "gone" }, { "name", "gone" }, { "root", (root / "missing").string() } },
        { { "id", "file" }, { "root", (root / "file").string() } },
        { { "name", "no root" }, { "root", 5 } },
        { { "id", { { "k", 1 } } }, { "root", other } },
        "not an object",
    });
    // The first notebook gives one plain string and one object with its own "notebook"; the other
    // gives a "truncated" that is no boolean, and the merged answer must still hold a plain true.
    auto runner = [&](const Json&, const Notebook& notebook) -> Result<Json> {
        if (notebook.root() == root)
            return Json { { "truncated", true },
                { "entries", { "x.md", { { "notebook", 0 }, { "path", "y.md" } } } } };
        return Json { { "truncated", "yes" }, { "entries", { { { "path", "z.md" } } } } };
    };
    // A null notebook counts as none given, so this call is merged as well.
    auto [merged, unused] = run(params("list_tree", { { "notebook", nullptr } }), runner);
    // Trace of the items: "x.md" is wrapped with id 1 appended, whereas the second item's own 0 is
    // overwritten by 1 in its first position. An id or name that is absent reads null, and errors
    // follow the order of the open notebooks.
    EXPECT_EQ(failure(merged),
        R"(<succeeded: {"entries":[{"path":"x.md","notebook":1},{"notebook":1,"path":"y.md"},)"
        R"({"path":"z.md","notebook":{"k":1}}],)"
        R"("notebooks":[{"id":1,"name":"first"},{"id":"gone","name":"gone"},{"id":"file","name":null},)"
        R"({"id":null,"name":"no root"},{"id":{"k":1},"name":null},{"id":null,"name":null}],)"
        R"("truncated":true,"errors":[{"notebook":"gone","error":"No such file or directory"},)"
        R"({"notebook":"file","error":"Notebook must be a directory"},)"
        R"({"notebook":null,"error":"Missing notebook root"},)"
        R"({"notebook":null,"error":"Missing notebook root"}]}>)");
    EXPECT_EQ(lock.taken, 0);
}

TEST_F(Execute, DiscoveryWithANotebookIsAnsweredPlainly)
{
    put("a.md", "");
    auto [outcome, commands] = run(params("list_tree", { { "notebook", "active" } }));
    ASSERT_TRUE(outcome) << outcome.error();
    // With a notebook named, the tool's result comes back as it is, without the list of notebooks
    // and without ids on the entries.
    EXPECT_FALSE(outcome->contains("notebooks"));
    EXPECT_TRUE(outcome->contains("entries"));
    EXPECT_EQ(commands,
        (std::vector<std::string> {
            R"({"action":"prepare_content","parameters":{"notebook":"active","root":null,"write":false}})" }));
}

TEST_F(Execute, FailuresOfTheWindowAndOfItsAnswer)
{
    put("file", "");
    // Answers to prepare_content with the error each must give. A call that names no notebook
    // needs exactly one open: zero and two both ask for an ID, and only then is the single entry's
    // root checked, first its type and then the folder.
    const struct {
        Json notebooks;
        std::string expected;
    } cases[] = {
        { nullptr, "Missing open notebooks" },
        { Json::object(), "Missing open notebooks" },
        { Json::array(), "Specify a notebook ID from get_app_state for this operation" },
        { Json::array({ { { "root", root.string() } }, { { "root", root.string() } } }),
            "Specify a notebook ID from get_app_state for this operation" },
        { Json::array({ { { "root", 5 } } }), "Missing notebook root" },
        { Json::array({ { { "id", "x" } } }), "Missing notebook root" },
        { Json::array({ { { "root", (root / "file").string() } } }), "Notebook must be a directory" },
        { Json::array({ { { "root", (root / "missing").string() } } }), "No such file or directory" },
    };
    for (const auto& c : cases) {
        notebooks = c.notebooks;
        EXPECT_EQ(failure(run(params("read_note", { { "path", "a.md" } })).first), c.expected)
            << write_compact(c.notebooks);
    }

    // A refusal of prepare_content comes back unchanged, and nothing runs.
    int ran = 0;
    // The windows of the loop above are joined by now, so this one alone polls the bridge.
    FakeWindow refusing(bridge, [](const Json&) { return Json { { "error", "A dialog is open" } }; });
    auto refused = execute(params("write_note", Json::object()), nullptr, bridge, [&](const Json&, const Notebook&) {
        ++ran;
        return Result<Json>(Json::object());
    });
    EXPECT_EQ(failure(refused), "A dialog is open");
    EXPECT_EQ(ran, 0);
    // One command in all: after a refused prepare_content there is no content_changed either, as
    // nothing can have changed.
    EXPECT_EQ(compact(refusing.commands()).size(), 1u);
}

TEST_F(Execute, ACallWithoutANameIsAWritingCallOfAnUnknownTool)
{
    // No name, a name that is a number, a null call and a call that is a string. None can be
    // looked up as a reading tool, so each takes the careful path with lock and refresh before the
    // dispatch rejects it.
    for (const Json& call : { Json { { "arguments", Json::object() } }, Json { { "name", 5 } }, Json(), Json("x") }) {
        auto [outcome, commands] = run(call);
        EXPECT_EQ(failure(outcome), "Unknown tool") << write_compact(call);
        EXPECT_EQ(commands, (std::vector<std::string> { PREPARE_WRITE, changed() }));
    }
    // One hold for each of the four calls.
    EXPECT_EQ(lock.taken, 4);
}

TEST_F(Execute, TheApplicationToolsGoToTheWindow)
{
    // The argument "notebook" is dropped: the window receives get_state with no parameters.
    auto [state, state_commands] = run(params("get_app_state", { { "notebook", "x" } }));
    EXPECT_EQ(failure(state), R"(<succeeded: {"answered":{"action":"get_state"}}>)");

    // Action and parameters are passed on unchecked; the parameters need not be an object, here
    // they are the array [1,2].
    auto [action, commands] = run(params("app_action", { { "action", "open_tab" }, { "parameters", { 1, 2 } } }));
    EXPECT_EQ(failure(action), R"(<succeeded: {"answered":{"action":"open_tab","parameters":[1,2]}}>)");
    // Without arguments both fields are still sent, as null, and it is left to the window to
    // refuse them.
    auto [bare, bare_commands] = run(Json { { "name", "app_action" } });
    EXPECT_EQ(bare_commands, (std::vector<std::string> { R"({"action":null,"parameters":null})" }));
    EXPECT_EQ(lock.taken, 0);
}

TEST_F(Execute, WithoutAWindow)
{
    // Never enabled, which is what makes it act as a bridge without an application.
    AppBridge detached(&lock, 5s);
    EXPECT_EQ(failure(execute(params("get_app_state", Json::object()), nullptr, detached)),
        "Application control is unavailable");
    EXPECT_EQ(failure(execute(params("app_action", Json::object()), nullptr, detached)),
        "Application control is unavailable");
    EXPECT_EQ(failure(execute(params("list_notes", Json::object()), nullptr, detached)), "No application connection");
    EXPECT_EQ(failure(execute(params("create_note", Json::object()), nullptr, detached)), "No application connection");

    // A fixed notebook serves every notebook tool; no request is made (a
    // window polling the disabled bridge sees nothing).
    put("a.md", "");
    auto fixed = std::make_shared<const Notebook>(notebook());
    FakeWindow window(detached, [](const Json&) { return Json::object(); });
    // A fixed notebook is not merged either: the notes stay plain strings and no list of notebooks
    // is added.
    EXPECT_EQ(failure(execute(params("list_notes", Json::object()), fixed, detached)),
        R"(<succeeded: {"notes":["a.md"],"truncated":false}>)");
    auto created = execute(params("create_note", { { "path", "b.md" }, { "markdown", "b" } }), fixed, detached);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(get("b.md"), "b");
    EXPECT_TRUE(window.commands().empty());
}

TEST_F(Execute, WritersOfAFixedNotebookTakeTheLock)
{
    // Calls run side by side on the server: without the lock two writers of
    // the fixed notebook could both pass a check before either wrote.
    AppBridge detached(&lock, 5s);
    put("a.md", "# A\n");
    auto fixed = std::make_shared<const Notebook>(notebook());
    const struct {
        const char* tool;
        Json arguments;
        bool held;
    } cases[] = {
        { "create_note", { { "path", "b.md" }, { "markdown", "b" } }, true },
        { "read_note", { { "path", "a.md" } }, false },
        { "list_notes", Json::object(), false },
    };
    for (const auto& c : cases) {
        // Starts empty so that a runner that was never called fails the comparison below, even
        // where false is expected.
        std::optional<bool> held;
        auto runner = [&](const Json& given, const Notebook& notebook) {
            held = !lock.free_now();
            return tools::call(given, notebook);
        };
        auto outcome = execute(params(c.tool, c.arguments), fixed, detached, runner);
        ASSERT_TRUE(outcome) << c.tool << ": " << outcome.error();
        EXPECT_EQ(held, c.held) << c.tool;
    }
    EXPECT_EQ(get("b.md"), "b");
    // Of the three calls only create_note takes the lock; the counter covers the whole loop.
    EXPECT_EQ(lock.taken, 1);
}

TEST_F(Execute, AFixedNotebookIsNamedToTheWindow)
{
    auto fixed = std::make_shared<const Notebook>(notebook());
    FakeWindow window(bridge, answers());
    auto outcome = execute(params("read_note", { { "path", "a.md" } }), fixed, bridge);
    // Where the bridge is enabled the window is asked even though the notebook is already known.
    // It is told the root, while "notebook" stays null because the call named none.
    EXPECT_EQ(compact(window.commands()),
        (std::vector<std::string> { write_compact(Json { { "action", "prepare_content" },
            { "parameters", { { "notebook", nullptr }, { "root", root.string() }, { "write", false } } } }) }));
}

TEST_F(Execute, AThrowingToolFailsTheCallAndPoisonsTheLockForTheNextWriter)
{
    int calls = 0;
    auto runner = [&](const Json& params, const Notebook& notebook) -> Result<Json> {
        // Counts every tool run, which shows below that the refused writer never reached its tool.
        ++calls;
        if (params["name"] == "explode")
            throw std::runtime_error("boom");
        // at() throws the JSON library's own exception for a key that is absent, a different type
        // from the one above.
        if (params["name"] == "bad_access")
            return Json { { "n", params["arguments"].at("missing") } };
        return tools::call(params, notebook);
    };
    auto [thrown, thrown_commands] = run(params("explode", Json::object()), runner);
    EXPECT_EQ(failure(thrown), "Internal error: boom");
    EXPECT_EQ(thrown_commands, (std::vector<std::string> { PREPARE_WRITE, changed() }));
    // The hold marks the lock when it is destroyed by unwinding, so the exception has to pass the
    // hold before execute() turns it into an error.
    EXPECT_TRUE(lock.poisoned);

    // The next writer is refused without opening anything or refreshing.
    auto [refused, refused_commands] = run(params("create_note", { { "path", "b.md" }, { "markdown", "b" } }), runner);
    // Taking the lock clears the mark but tells this holder that it took over a poisoned one, and
    // the call gives up. That is why the same call succeeds the next time.
    EXPECT_EQ(failure(refused), "Notebook access lock was poisoned");
    EXPECT_EQ(refused_commands, (std::vector<std::string> { PREPARE_WRITE }));
    EXPECT_FALSE(exists("b.md"));
    EXPECT_EQ(calls, 1);

    auto [ran, ran_commands] = run(params("create_note", { { "path", "b.md" }, { "markdown", "b" } }), runner);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(get("b.md"), "b");

    // A read-only tool that throws fails alike; it holds no lock to poison.
    auto [read, unused] = run(params("list_notes", { { "notebook", "active" } }),
        [](const Json&, const Notebook&) -> Result<Json> { throw std::bad_alloc(); });
    EXPECT_EQ(failure(read), "Internal error: std::bad_alloc");
    EXPECT_FALSE(lock.poisoned);
    auto [accessor, unused2] = run(params("bad_access", Json::object()), runner);
    // Only the prefix is compared, as the rest is the JSON library's wording.
    EXPECT_TRUE(failure(accessor).starts_with("Internal error: ")) << failure(accessor);
}

} // namespace
} // namespace tavrik_core::ai::testing
