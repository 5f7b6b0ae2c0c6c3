// The task tools and the task records they share, on real notebooks with
// task files: what each answers, what it writes, and what a failure after
// the first write leaves behind.
#include "ai_fixture.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/fault_injection.h"
#include "tavrik_storage/tasks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

namespace tools = tavrik_core::ai::tools;
namespace task_file = tavrik_markdown::task_file;
using namespace tavrik_core::ai::testing;
using task_file::PropertyKind;
using task_file::TaskFile;
using task_file::TaskProperty;

namespace {

// The whole message is compared, so a change of wording in the tools shows up here. It is the
// answer when the revision passed in no longer matches the text to be written; save_owner and
// delete_asset answer with messages of their own.
constexpr const char* TASK_CONFLICT = "Conflict: content changed. Read again and retry with the new revision.";
// The form of an id the tools make themselves: used with regex_match, so the prefix and 32
// lower-case hex digits must be the entire id. Ids written by hand in these tests, such as tsk_a,
// are shorter and are accepted by the tools all the same.
const std::regex NEW_ID("tsk_[0-9a-f]{32}");

// The leading space belongs to the marker, so it can be put straight after a title. The id is
// pasted into the JSON without escaping, so pass only ids that need none.
std::string marker(std::string_view id) { return " <!-- tavrik:task {\"v\":3,\"id\":\"" + std::string(id) + "\"} -->"; }
// One complete task line with its line feed, so that notes and descriptions can be built by
// joining calls. The tests compare files byte for byte with this text, which makes it the exact
// form in which the tools must write a linked task.
std::string line(std::string_view title, std::string_view id, bool done = false)
{
    return std::string(done ? "- [x] " : "- [ ] ") + std::string(title) + marker(id) + "\n";
}

// Adds to the notebook fixture the steps that these tests repeat: a call that must succeed, and
// task files written and read back through the real serializer and parser. Reading back from disk
// lets a test compare a tool's answer with what was really stored.
class TaskTools : public AiNotebook {
protected:
    // A failed call is reported but does not end the test; the caller then goes on with a null
    // value. Use call itself where a failure is expected, or where the test must stop at one.
    Json ok(std::string_view name, const Json& arguments) const
    {
        auto result = call(name, arguments);
        // The streamed part is evaluated only when the expectation fails, so error() is not asked
        // of a successful result.
        EXPECT_TRUE(result) << name << ": " << result.error();
        return result ? *result : Json();
    }
    // Takes the revision of the whole file as it is now. That fits a note, but where a task is the
    // owner of a line the tools compare the revision of its description alone, so those tests call
    // tools::revision on the body instead.
    std::string revision_of(const std::string& relative) const { return tools::revision(get(relative)); }

    // Writes a task file and gives its text.
    std::string put_task(const TaskFile& task) const
    {
        // The text is returned exactly as written, so a test can work out the revision that
        // update_task expects without reading the file again.
        auto text = task_file::serialize_task_file(task);
        EXPECT_TRUE(text) << task.id;
        // The file is named after the id, and that name is the link between a line's marker and
        // its record: tsk_a is stored as tsk_a.md in the tasks folder.
        put(".tavrik/tasks/" + task.id + ".md", *text);
        return *text;
    }
    std::string put_task(std::string_view id, std::string_view title, std::string_view body = "") const
    {
        TaskFile task = TaskFile::make(std::string(id), title, false);
        task.body = std::string(body);
        return put_task(task);
    }
    // Reads the stored record afresh on each call, so it shows the state on disk at that moment.
    // One fault condition below relies on this to see how far a write has come. A file that does
    // not parse gives an empty record and a reported failure.
    TaskFile task_at(std::string_view id) const
    {
        auto parsed = task_file::parse_task_file(get(".tavrik/tasks/" + std::string(id) + ".md"));
        EXPECT_TRUE(parsed) << id;
        return parsed ? *parsed : TaskFile();
    }
    std::string task_revision(std::string_view id) const
    {
        return revision_of(".tavrik/tasks/" + std::string(id) + ".md");
    }
};

// A record with its optional fields filled, a property and a description, so that a patch which
// clears or alters something it was not asked to touch shows in a comparison. The JSON texts in
// the two TaskRecords tests spell out these values and must change with them.
TaskFile sample()
{
    TaskFile task = TaskFile::make("tsk_a", "Call", false);
    task.due = "2026-05-01";
    task.remind_minutes = 30;
    task.priority = "high";
    // The value has to be one of the options: patch_task refuses a select whose value is not
    // listed.
    task.properties = { TaskProperty { "p1", "Stage", PropertyKind::Select, "Open", { "Open", "Done" }, true } };
    task.body = "Notes\n";
    return task;
}

TEST(TaskRecords, TaskValueHasTheRecordTheFileAndBothRevisions)
{
    const TaskFile task = sample();
    const std::string text = *task_file::serialize_task_file(task);
    Json value = tools::task_value(task, text);
    // Comparing the compact text rather than parsed JSON also fixes the order of the keys. The
    // description stands inside the record here, although TaskFile::to_json leaves it out.
    EXPECT_EQ(tavrik_common::write_compact(value["task"]),
        R"({"id":"tsk_a","title":"Call","completed":false,"due":"2026-05-01","remind_minutes":30,"priority":"high",)"
        R"("properties":[{"id":"p1","name":"Stage","kind":"select","value":"Open","options":["Open","Done"],)"
        R"("show_badge":true}],"description":"Notes\n"})");
    EXPECT_EQ(value["source"], text);
    // The two revisions guard different writes. The one over the whole file is what update_task
    // asks for; the one over the description is needed when this task is the owner of a line that
    // is created, materialized or deleted. A new title changes the first and leaves the second
    // valid.
    EXPECT_EQ(value["revision"], tools::revision(text));
    EXPECT_EQ(value["description_revision"], tools::revision("Notes\n"));
    // The expected order is not alphabetical, so this also holds the Json type to keeping keys in
    // the order they were added.
    std::vector<std::string> keys;
    for (const auto& [key, _] : value.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "task", "source", "revision", "description_revision" }));
}

// Runs each set of changes on a fresh sample. A refused patch must leave the record equal to the
// sample in full, even when a valid change stood before the bad one; an accepted patch must give
// exactly the listed record.
TEST(TaskRecords, PatchTaskChecksInOrderAndChangesNothingOnFailure)
{
    // The sample's own property as JSON. One case copies it and then alters the value and id, to
    // have a well-formed select next to a number.
    const Json select_prop = Json::parse(R"({"id":"p1","name":"Stage","kind":"select","value":"Open","options":["Open","Done"],"show_badge":true})");
    // A null error marks an accepted case, and only then is the record text compared; refused
    // cases leave it empty.
    struct Case {
        const char* name;
        Json changes;
        const char* error; // nullptr: accepted
        std::string record; // the record afterwards when accepted
    };
    // The sample as to_json writes it, without the description. An empty changes object must give
    // this text back unchanged.
    const std::string base = R"({"id":"tsk_a","title":"Call","completed":false,"due":"2026-05-01","remind_minutes":30,"priority":"high",)"
                             R"("properties":[{"id":"p1","name":"Stage","kind":"select","value":"Open","options":["Open","Done"],"show_badge":true}]})";
    // Each property made here has the id q, which is why two of them in one list serve as the
    // duplicate-id case. The options key is left out when no options are given, so a select can be
    // built that lacks it altogether.
    auto prop = [](const char* kind, Json value, Json options = Json::array()) {
        Json out = { { "id", "q" }, { "name", "Q" }, { "kind", kind }, { "value", std::move(value) }, { "show_badge", false } };
        if (!options.empty())
            out["options"] = std::move(options);
        return out;
    };
    // The order of checks shows in the pairs. 4294967296 is one past the 32-bit range and fails as
    // a number, while 525601 is a valid number and fails only against the limit of a year: 365 x
    // 24 x 60 = 525600, which is still accepted. The unknown key comes after a good title, so
    // applying keys as they are read would leave a changed title behind. Null is a legal value for
    // a number or a select, but not for a checkbox.
    const std::vector<Case> cases = {
        { "no object", Json::array(), "Task changes must be an object", "" },
        { "null", Json(), "Task changes must be an object", "" },
        { "id cannot change", { { "id", "tsk_b" } }, "Unsupported task field", "" },
        { "an unknown key after a good title", Json::parse(R"({"title":"New","colour":"red"})"), "Unsupported task field", "" },
        { "completed must be a boolean", { { "completed", "yes" } }, "key \"completed\" must be a boolean", "" },
        { "title null", { { "title", nullptr } }, "key \"title\" must be a string", "" },
        { "negative reminder", { { "remind_minutes", -1 } }, "key \"remind_minutes\" must be a whole number from 0 to 4294967295", "" },
        { "fractional reminder", { { "remind_minutes", 1.5 } }, "key \"remind_minutes\" must be a whole number from 0 to 4294967295", "" },
        { "reminder past 32 bits", { { "remind_minutes", 4294967296 } }, "key \"remind_minutes\" must be a whole number from 0 to 4294967295", "" },
        { "description a number", { { "description", 5 } }, "description must be a string", "" },
        { "empty title", { { "title", "" } }, "Task title must not be empty", "" },
        { "blank title", { { "title", "  " } }, "Task title must not be empty", "" },
        { "a title that is only markup", { { "title", "**  **" } }, "Task title must not be empty", "" },
        { "a year of minutes", { { "remind_minutes", 525600 } }, nullptr,
            R"({"id":"tsk_a","title":"Call","completed":false,"due":"2026-05-01","remind_minutes":525600,"priority":"high",)"
            R"("properties":[{"id":"p1","name":"Stage","kind":"select","value":"Open","options":["Open","Done"],"show_badge":true}]})" },
        { "one minute more", { { "remind_minutes", 525601 } }, "Reminder exceeds one year", "" },
        { "checkbox null", { { "properties", Json::array({ prop("checkbox", nullptr) }) } }, "Custom property value has the wrong type", "" },
        { "checkbox text", { { "properties", Json::array({ prop("checkbox", "yes") }) } }, "Custom property value has the wrong type", "" },
        { "number text", { { "properties", Json::array({ prop("number", "1") }) } }, "Custom property value has the wrong type", "" },
        { "date number", { { "properties", Json::array({ prop("date", 1) }) } }, "Custom property value has the wrong type", "" },
        { "select outside its options", { { "properties", Json::array({ prop("select", "Late", Json::array({ "Open" })) }) } },
            "Custom property value has the wrong type", "" },
        { "select without options", { { "properties", Json::array({ prop("select", "Open") }) } }, "Custom property value has the wrong type", "" },
        { "one id twice", { { "properties", Json::array({ prop("number", 1), prop("text", "x") }) } },
            "Custom property IDs must be nonempty and unique", "" },
        { "an empty id", { { "properties", Json::array({ [&] { Json p = prop("text", "x"); p["id"] = ""; return p; }() }) } },
            "Custom property IDs must be nonempty and unique", "" },
        { "malformed property", { { "properties", Json::array({ Json { { "id", "q" } } }) } }, "properties[0]: missing key \"name\"", "" },
        { "number null and select null", { { "properties", Json::array({ prop("number", nullptr), [&] { Json p = select_prop; p["value"] = nullptr; p["id"] = "p2"; return p; }() }) } }, nullptr,
            R"({"id":"tsk_a","title":"Call","completed":false,"due":"2026-05-01","remind_minutes":30,"priority":"high",)"
            R"("properties":[{"id":"q","name":"Q","kind":"number","value":null,"show_badge":false},)"
            R"({"id":"p2","name":"Stage","kind":"select","value":null,"options":["Open","Done"],"show_badge":true}]})" },
        { "null clears the optional fields, [] the properties",
            Json::parse(R"({"due":null,"remind_minutes":null,"priority":null,"properties":[]})"), nullptr,
            R"({"id":"tsk_a","title":"Call","completed":false})" },
        { "title made plain, completed set", Json::parse(R"({"title":"  **Ring** [Ann](a.md) ","completed":true})"), nullptr,
            R"({"id":"tsk_a","title":"Ring Ann","completed":true,"due":"2026-05-01","remind_minutes":30,"priority":"high",)"
            R"("properties":[{"id":"p1","name":"Stage","kind":"select","value":"Open","options":["Open","Done"],"show_badge":true}]})" },
        { "empty changes", Json::object(), nullptr, base },
    };
    for (const auto& c : cases) {
        // Names the case in the output of each failure inside the loop, as the line numbers are
        // the same for all of them.
        SCOPED_TRACE(c.name);
        // A new sample for each case, so an accepted patch does not carry over into the next one.
        TaskFile task = sample();
        auto patched = tools::patch_task(task, c.changes);
        if (c.error) {
            EXPECT_EQ(failure(patched), c.error);
            // Compares the whole record, description included, not just the field that was
            // refused.
            EXPECT_EQ(task, sample());
        } else {
            ASSERT_TRUE(patched) << patched.error();
            EXPECT_EQ(tavrik_common::write_compact(task.to_json()), c.record);
            // to_json has no description, so the record text above could not show that one was
            // lost. None of the accepted cases names the description, hence it must still be the
            // sample's.
            EXPECT_EQ(task.body, "Notes\n");
        }
    }

    TaskFile task = sample();
    // The description may be emptied, unlike the title, which must keep some text once its markup
    // is gone.
    ASSERT_TRUE(tools::patch_task(task, Json { { "description", "" } }));
    EXPECT_EQ(task.body, "");
    // The empty changes object still makes a stored title plain.
    task.title = "**Call**";
    ASSERT_TRUE(tools::patch_task(task, Json::object()));
    EXPECT_EQ(task.title, "Call");
}

// One record as "id|title|completed|owner|index|detail".
std::string row(const Json& record)
{
    // The id is written as JSON, quotes included, so a line without an id shows as a bare null and
    // cannot be confused with a task whose id is that word.
    return tavrik_common::write_compact(record["id"]) + "|" + record["title"].get<std::string>() + "|"
        + (record["completed"].get<bool>() ? "x" : "-") + "|" + record["owner"].get<std::string>() + "|"
        + std::to_string(record["index"].get<int>()) + "|" + (record.contains("detail") ? "detail" : "-");
}

std::vector<std::string> rows(const Json& records)
{
    // Keeps the order of the listing, since the order of subtasks, tasks and notes is part of what
    // the tests compare.
    std::vector<std::string> out;
    for (const auto& record : records)
        out.push_back(row(record));
    return out;
}

// Covers the order of the listing, the owner and index of each record, and which records carry a
// detail. Only the Markdown notes count as sources: the canvas and the text file hold nothing that
// may appear, even though the text file has a task line.
TEST_F(TaskTools, ListTasksGivesSubtasksFirstAndDetailsEachTaskOnce)
{
    // One subtask with a marker and one without, so the listing has to show both a linked and an
    // unlinked line under the same owner.
    const std::string a_body = line("A1", "tsk_a1") + "- [ ] A2\n";
    put_task("tsk_a", "A", a_body);
    put_task("tsk_a1", "A1");
    put_task("tsk_b", "B");
    const std::string a = line("A", "tsk_a") + line("B", "tsk_b") + "- [x] Legacy\n";
    const std::string b = "# Two\n" + line("A again", "tsk_a") + line("Missing", "tsk_gone");
    put("a.md", a);
    put("b.md", b);
    put("board.canvas", "{}");
    put("notes.txt", "- [ ] Not a note\n");

    Json tasks = ok("list_tasks", Json())["tasks"];
    // The subtasks of tsk_a come before tsk_a itself, with the task's id as owner and an index
    // counted from 0 within its description. When tsk_a turns up again in b.md it has neither
    // detail nor subtasks, and its title is that of the line, not of the file. tsk_gone has no
    // task file, so it is listed without a detail instead of failing the call.
    EXPECT_EQ(rows(tasks),
        (std::vector<std::string> {
            R"("tsk_a1"|A1|-|tsk_a|0|detail)",
            R"(null|A2|-|tsk_a|1|-)",
            R"("tsk_a"|A|-|a.md|0|detail)",
            R"("tsk_b"|B|-|a.md|1|detail)",
            R"(null|Legacy|x|a.md|2|-)",
            R"("tsk_a"|A again|-|b.md|0|-)",
            R"("tsk_gone"|Missing|-|b.md|1|-)",
        }));
    // Stops here on a wrong size, since the checks below index into the list.
    ASSERT_EQ(tasks.size(), 7u);
    // The owner revision is the value to hand back when writing to that owner: for a subtask it
    // covers the parent's description only, for a line in a note the note's whole text.
    EXPECT_EQ(tasks[0]["owner_revision"], tools::revision(a_body));
    EXPECT_EQ(tasks[2]["owner_revision"], tools::revision(a));
    EXPECT_EQ(tasks[5]["owner_revision"], tools::revision(b));
    // The detail is the same value read_task gives, so a caller can go from the listing straight
    // to an update without another read.
    EXPECT_EQ(tasks[2]["detail"], tools::task_value(task_at("tsk_a"), get(".tavrik/tasks/tsk_a.md")));
    std::vector<std::string> keys;
    for (const auto& [key, _] : tasks[2].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "title", "completed", "owner", "index", "owner_revision", "detail" }));

    // One note: exactly its path; the listing starts afresh, so the task is
    // detailed there.
    EXPECT_EQ(rows(ok("list_tasks", { { "path", "b.md" } })["tasks"]),
        (std::vector<std::string> {
            R"("tsk_a1"|A1|-|tsk_a|0|detail)",
            R"(null|A2|-|tsk_a|1|-)",
            R"("tsk_a"|A again|-|b.md|0|detail)",
            R"("tsk_gone"|Missing|-|b.md|1|-)",
        }));
    // A path that is not a note's exact path gives an empty list, not an error. That goes for
    // another letter case, a leading dot component, an existing file of another kind, and values
    // that are not strings.
    for (const Json& path : { Json(5), Json("B.md"), Json("./b.md"), Json("board.canvas"), Json::array() })
        EXPECT_EQ(ok("list_tasks", { { "path", path } }), Json::parse(R"({"tasks":[]})")) << path;
    // A null path counts as no path, so the whole notebook is listed: the same seven records as
    // above.
    EXPECT_EQ(ok("list_tasks", { { "path", nullptr } })["tasks"].size(), 7u);

    // A note that cannot be read as text fails the whole listing.
    put("c.md", "\xff\xfe- [ ] Broken\n");
    // One unreadable note gives an error instead of a shorter list, so a caller cannot take a
    // partial listing for the full one.
    EXPECT_EQ(failure(call("list_tasks", Json())), "stream did not contain valid UTF-8");
    // Asking for a.md alone still works while c.md is broken. The five records are its own three
    // lines and the two subtasks of tsk_a.
    EXPECT_EQ(ok("list_tasks", { { "path", "a.md" } })["tasks"].size(), 5u);
}

// Two tasks that name each other in their descriptions must not make the listing run forever, and
// both must still be detailed once.
TEST_F(TaskTools, ListTasksEndsReferenceCyclesAndReadTaskGivesTheValue)
{
    const std::string x = put_task("tsk_x", "X", line("Y", "tsk_y"));
    put_task("tsk_y", "Y", line("X", "tsk_x"));
    put("a.md", line("X", "tsk_x"));
    // From a.md the listing goes into tsk_x, from there into tsk_y, and meets X again. A task
    // counts as seen before its description is entered, so this inner X is listed plainly and not
    // followed. The records then come out from the inside: inner X, Y with its detail, and last
    // the X of the note with its detail.
    EXPECT_EQ(rows(ok("list_tasks", Json())["tasks"]),
        (std::vector<std::string> {
            R"("tsk_x"|X|-|tsk_y|0|-)",
            R"("tsk_y"|Y|-|tsk_x|0|detail)",
            R"("tsk_x"|X|-|a.md|0|detail)",
        }));

    EXPECT_EQ(ok("read_task", { { "id", "tsk_x" } }), tools::task_value(task_at("tsk_x"), x));
    // A well-formed id without a file gives the file system's own message, while an id with a
    // slash is refused as an id and is not looked up as a path.
    EXPECT_EQ(failure(call("read_task", { { "id", "tsk_none" } })), "No such file or directory");
    EXPECT_EQ(failure(call("read_task", { { "id", "x/y" } })), "Invalid task ID");
    EXPECT_EQ(failure(call("read_task", Json())), "Missing string: id");
}

// Creates tasks in a note and checks three things against each other: the line added at the end,
// the stored file, and the value returned.
TEST_F(TaskTools, CreateTaskAppendsItsLineAndWritesTheFile)
{
    struct Case {
        const char* name;
        std::string note;
        Json task;
        std::string before_line; // what comes before the new line
        const char* title;
        bool done;
    };
    // An empty task object is enough and gets the title Task. A note that does not end in a line
    // feed is given one first, or the new line would run on from its last text: "# Plan" becomes
    // "# Plan", a line feed, then the task.
    const std::vector<Case> cases = {
        { "an empty note", "", Json::object(), "", "Task", false },
        { "a note without a final line feed", "# Plan", { { "title", "Call" } }, "# Plan\n", "Call", false },
        { "a completed task", "# Plan\n", { { "title", "Call" }, { "completed", true } }, "# Plan\n", "Call", true },
        { "a plain title", "", { { "title", "**Ring** [Ann](a.md)" } }, "", "Ring Ann", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("n.md", c.note);
        // Each case rewrites the note, so the revision is taken anew just before the call.
        Json value = ok("create_task", { { "path", "n.md" }, { "task", c.task }, { "revision", revision_of("n.md") } });
        // The id is made during the call and can only be learned from the answer; the expected
        // line and the file's path are then built from it.
        const std::string id = value["task"]["id"].get<std::string>();
        EXPECT_TRUE(std::regex_match(id, NEW_ID)) << id;
        EXPECT_EQ(get("n.md"), c.before_line + line(c.title, id, c.done));
        EXPECT_EQ(value["source"], get(".tavrik/tasks/" + id + ".md"));
        EXPECT_EQ(value["task"]["title"], c.title);
        EXPECT_EQ(value["task"]["completed"], c.done);
    }

    // Everything else lives only in the task file.
    put("n.md", "");
    Json value = ok("create_task",
        { { "path", "n.md" }, { "revision", tools::revision("") },
            { "task", Json::parse(R"({"title":"Call","due":"2026-05-01","priority":"high","description":"Say hi\n"})") } });
    const std::string id = value["task"]["id"].get<std::string>();
    // The line carries the title, the checkbox and the id. Due date, priority and description must
    // not appear in it, so the note does not have to change when they do.
    EXPECT_EQ(get("n.md"), line("Call", id));
    TaskFile stored = task_at(id);
    EXPECT_EQ(stored.due, "2026-05-01");
    EXPECT_EQ(stored.priority, "high");
    EXPECT_EQ(stored.body, "Say hi\n");
}

// Shows how the owner of a new task is chosen, and that a note's field definitions reach the task
// made in it.
TEST_F(TaskTools, CreateTaskChoosesItsOwnerAndFollowsTheNotesFields)
{
    const std::string parent = put_task("tsk_p", "Parent", "Steps:\n");
    put("n.md", "# N\n");
    // parent_id wins over path.
    Json value = ok("create_task",
        { { "parent_id", "tsk_p" }, { "path", "n.md" }, { "task", { { "title", "Sub" } } },
            { "revision", tools::revision("Steps:\n") } });
    // The call passed the revision of the parent's description. Had the path won, that revision
    // would have been compared with the text of n.md and refused.
    const std::string sub = value["task"]["id"].get<std::string>();
    EXPECT_EQ(task_at("tsk_p").body, "Steps:\n" + line("Sub", sub));
    EXPECT_EQ(get("n.md"), "# N\n");

    // A parent_id that is no string falls back to the path.
    value = ok("create_task",
        { { "parent_id", 7 }, { "path", "n.md" }, { "task", { { "title", "Top" } } }, { "revision", revision_of("n.md") } });
    EXPECT_EQ(get("n.md"), "# N\n" + line("Top", value["task"]["id"].get<std::string>()));
    // With a parent_id that is no string and no path, the message names the path, the argument the
    // tool fell back to.
    EXPECT_EQ(failure(call("create_task", { { "parent_id", 7 }, { "task", Json::object() }, { "revision", "x" } })),
        "Missing string: path");

    // A note with field definitions gives the new task those fields.
    const std::string fields = R"(<!-- tavrik:task-fields {"v":1,"fields":[{"id":"f1","name":"Size","kind":"number","show_badge":true}]} -->)";
    put("f.md", fields + "\n");
    value = ok("create_task", { { "path", "f.md" }, { "task", { { "title", "Sized" } } }, { "revision", revision_of("f.md") } });
    TaskFile sized = task_at(value["task"]["id"].get<std::string>());
    // Must hold before the first property is read below.
    ASSERT_EQ(sized.properties.size(), 1u);
    EXPECT_EQ(sized.properties[0].id, "f1");
    // The answer has to show the file as it is with the note's fields in it, or the revision in
    // the answer would already be out of date for the next update.
    EXPECT_EQ(value["source"], get(".tavrik/tasks/" + sized.id + ".md"));
}

// Creating a task takes two writes: first the task's file, then the owner that links to it. When
// the second fails the call still succeeds, but reports itself incomplete and hands over the task
// that no owner links to yet, so its content is not lost.
TEST_F(TaskTools, AFailedOwnerSaveLeavesTheTaskFileUnlinked)
{
    put("n.md", "# N\n");
    put_task("tsk_p", "Parent", "Steps:\n");
    struct Case {
        const char* name;
        Json arguments;
        std::string owner_file;
    };
    // Both kinds of owner are tried, since one is a note and the other the description inside a
    // task file. Each passes the right revision, so the only thing that can fail is the save.
    const std::vector<Case> cases = {
        { "a note owner", { { "path", "n.md" }, { "task", { { "title", "Call" } } }, { "revision", tools::revision("# N\n") } }, "n.md" },
        { "a task owner", { { "parent_id", "tsk_p" }, { "task", { { "title", "Call" } } }, { "revision", tools::revision("Steps:\n") } },
            ".tavrik/tasks/tsk_p.md" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string owner_before = get(c.owner_file);
        // Declared outside the block so that it outlives the fault. The fault ends with the block,
        // before the checks read the notebook.
        Result<Json> result = Json();
        {
            // The task file's move into place is the first rename; the
            // owner's atomic save needs the next.
            tavrik_platform::ScopedFault full_disk(tavrik_platform::FaultPoint::Rename, ENOSPC, 1);
            result = call("create_task", c.arguments);
        }
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["complete"], false);
        EXPECT_FALSE((*result)["error"].get<std::string>().empty());
        // The id comes from the unlinked task in the answer, which is the only place the caller
        // can learn it, as the owner has no line with it.
        const std::string id = (*result)["unlinked_task"]["task"]["id"].get<std::string>();
        EXPECT_TRUE(exists(".tavrik/tasks/" + id + ".md"));
        EXPECT_EQ((*result)["unlinked_task"]["source"], get(".tavrik/tasks/" + id + ".md"));
        // The owner must be as it was to the byte, with no half-written line.
        EXPECT_EQ(get(c.owner_file), owner_before);
    }
}

// Turns a plain line into a linked task with a file. The note has a line for each situation: index
// 0 has no marker, index 1 a marker with an id, index 2 a marker without one.
TEST_F(TaskTools, MaterializeTaskGivesAnInlineTaskItsFile)
{
    const std::string note = "# N\n- [x] **Call** Ann\n" + line("Known", "tsk_k")
        + "- [ ] Dated <!-- tavrik:task {\"v\":2,\"due\":\"2026-05-01\"} -->\n";
    const std::string known = put_task("tsk_k", "Known");
    put("n.md", note);

    // A task with a valid id: its value, nothing written.
    const auto before = contents();
    EXPECT_EQ(ok("materialize_task", { { "owner", "n.md" }, { "index", 1 }, { "revision", tools::revision(note) } }),
        tools::task_value(task_at("tsk_k"), known));
    // Asking again for a task that already has its file is therefore harmless: it acts as a read
    // and makes no second file.
    EXPECT_EQ(contents(), before);
    // A line whose marker has no id takes no second marker, and no task
    // file is made for it.
    EXPECT_EQ(failure(call("materialize_task", { { "owner", "n.md" }, { "index", 2 }, { "revision", tools::revision(note) } })),
        "Cannot assign ID");
    // The refusal has to come before the task file is written, or a file that no line links to
    // would stay behind.
    EXPECT_EQ(contents(), before);

    Json value = ok("materialize_task", { { "owner", "n.md" }, { "index", 0 }, { "revision", tools::revision(note) } });
    const std::string id = value["task"]["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, NEW_ID)) << id;
    TaskFile made = task_at(id);
    // The new record takes its title from the line with the bold marks removed, and its completed
    // state from the checked box.
    EXPECT_EQ(made.title, "Call Ann");
    EXPECT_TRUE(made.completed);
    EXPECT_EQ(made.body, "");
    EXPECT_EQ(value["source"], get(".tavrik/tasks/" + id + ".md"));
    auto lines = tavrik_markdown::tasks::parse_tasks(get("n.md"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].id, id);
    EXPECT_EQ(lines[1].id, "tsk_k");

    // Writing the id changed the note, so the refusals below need its new revision; with the old
    // one they could fail as a conflict and prove nothing about the index.
    const std::string now = get("n.md");
    const auto after = contents();
    // A negative, fractional, textual or absent index is no index at all. The value 3 further down
    // is a proper index, but one past the last of three lines, and gets a different message.
    for (const Json& index : { Json(-1), Json(1.5), Json("0"), Json() })
        EXPECT_EQ(failure(call("materialize_task", { { "owner", "n.md" }, { "index", index }, { "revision", tools::revision(now) } })),
            "Missing task index") << index;
    EXPECT_EQ(failure(call("materialize_task", { { "owner", "n.md" }, { "index", 3 }, { "revision", tools::revision(now) } })),
        "Task not found");
    EXPECT_EQ(contents(), after);
}

// The owner argument takes a task id as well as a path. The line is then looked for in that task's
// description, and the revision is that of the description, not of the file.
TEST_F(TaskTools, MaterializeTaskInATasksDescription)
{
    put_task("tsk_p", "Parent", "Steps:\n- [ ] Sub\n");
    Json value = ok("materialize_task", { { "owner", "tsk_p" }, { "index", 0 }, { "revision", tools::revision("Steps:\n- [ ] Sub\n") } });
    const std::string id = value["task"]["id"].get<std::string>();
    // Only the marker is added: the text before the line and its title stay as they were.
    EXPECT_EQ(task_at("tsk_p").body, "Steps:\n" + line("Sub", id));
    EXPECT_EQ(task_at(id).title, "Sub");
}

// A task's title and checkbox are repeated in each line that links to it. An update saves the task
// file and then brings those lines up to date, in notes and in the descriptions of other tasks
// alike.
TEST_F(TaskTools, UpdateTaskSavesTheFileAndCarriesItIntoEveryLine)
{
    const std::string text = put_task("tsk_a", "Call");
    put_task("tsk_p", "Parent", "Steps:\n" + line("Call", "tsk_a"));
    put("one.md", "# One\n" + line("Call", "tsk_a"));
    put("two.md", line("Call", "tsk_a") + "- [ ] Other\n");
    put("three.md", "no tasks\n");

    // A stale revision changes nothing.
    const auto before = contents();
    EXPECT_EQ(failure(call("update_task", { { "id", "tsk_a" }, { "changes", { { "title", "Ring" } } }, { "revision", tools::revision("old") } })),
        TASK_CONFLICT);
    // Leaving out the changes is refused in the same words as a null, so a forgotten argument does
    // not pass for an empty update.
    EXPECT_EQ(failure(call("update_task", { { "id", "tsk_a" }, { "revision", tools::revision(text) } })),
        "Task changes must be an object");
    EXPECT_EQ(contents(), before);

    Json result = ok("update_task",
        { { "id", "tsk_a" }, { "changes", { { "title", "Ring" }, { "completed", true } } }, { "revision", tools::revision(text) } });
    // The warning is null when the new title and state reached all the lines.
    EXPECT_EQ(result["warning"], nullptr);
    EXPECT_EQ(result["saved"]["source"], get(".tavrik/tasks/tsk_a.md"));
    EXPECT_EQ(result["saved"]["task"]["title"], "Ring");
    // Title and checkbox move together: the open Call becomes a checked Ring, while the heading
    // stays.
    EXPECT_EQ(get("one.md"), "# One\n" + line("Ring", "tsk_a", true));
    // A line without a marker has no link to any task, so it is left alone even next to one that
    // changes.
    EXPECT_EQ(get("two.md"), line("Ring", "tsk_a", true) + "- [ ] Other\n");
    EXPECT_EQ(get("three.md"), "no tasks\n");
    EXPECT_EQ(task_at("tsk_p").body, "Steps:\n" + line("Ring", "tsk_a", true));
}

// The task file is the record that counts, so once it is saved the update is a success. A line
// that could not be brought up to date is reported as a warning, and nothing already written is
// taken back.
TEST_F(TaskTools, AFailedPropagationIsAWarningAndKeepsWhatWasWritten)
{
    const std::string text = put_task("tsk_a", "Call");
    put("a.md", line("Call", "tsk_a"));
    put("b.md", line("Call", "tsk_a"));
    Result<Json> result = Json();
    {
        // Every save after the first note's fails.
        tavrik_platform::ScopedFault full_disk(tavrik_platform::FaultPoint::Rename, [this] {
            // Asked before each move into place. The task file and a.md pass, since a.md does not
            // hold the new title until its own move is done; from then on the condition is true,
            // and b.md is the first to be refused.
            return get("a.md").find("Ring") != std::string::npos ? ENOSPC : 0;
        });
        result = call("update_task", { { "id", "tsk_a" }, { "changes", { { "title", "Ring" } } }, { "revision", tools::revision(text) } });
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["saved"]["task"]["title"], "Ring");
    EXPECT_TRUE((*result)["warning"].is_string());
    // The warning names the note that was missed, so the caller knows which line still shows the
    // old title.
    EXPECT_NE((*result)["warning"].get<std::string>().find("b.md"), std::string::npos) << (*result)["warning"];
    EXPECT_EQ(get("a.md"), line("Ring", "tsk_a"));
    EXPECT_EQ(get("b.md"), line("Call", "tsk_a"));
    EXPECT_EQ(task_at("tsk_a").title, "Ring");
}

// Deleting removes a line from its owner, not the task. The file stays, which matters here because
// tsk_p still links to the same tsk_a.
TEST_F(TaskTools, DeleteTaskRemovesTheLineAndKeepsTheFile)
{
    put_task("tsk_a", "A");
    put_task("tsk_p", "Parent", line("A", "tsk_a") + "- [ ] B\n");
    const std::string note = "# N\n" + line("A", "tsk_a") + "  - [ ] nested\n- [ ] B\n";
    put("n.md", note);

    Json saved = ok("delete_task", { { "owner", "n.md" }, { "index", 0 }, { "revision", tools::revision(note) } });
    // The indented line belongs to the deleted one and goes with it; B moves up and now has index
    // 0.
    EXPECT_EQ(get("n.md"), "# N\n- [ ] B\n");
    // For a note owner the answer is the saved note, with its new text and path; for a task owner,
    // below, it is the task's value.
    EXPECT_EQ(saved["markdown"], "# N\n- [ ] B\n");
    EXPECT_EQ(saved["path"], "n.md");
    EXPECT_TRUE(exists(".tavrik/tasks/tsk_a.md"));

    // A task owner: its description loses the line, its value comes back.
    const std::string body = task_at("tsk_p").body;
    // Index 1 is the unmarked B, so a line needs no id to be deleted. The revision is again that
    // of the description.
    Json value = ok("delete_task", { { "owner", "tsk_p" }, { "index", 1 }, { "revision", tools::revision(body) } });
    EXPECT_EQ(task_at("tsk_p").body, line("A", "tsk_a"));
    EXPECT_EQ(value["source"], get(".tavrik/tasks/tsk_p.md"));

    const auto before = contents();
    const std::string now = get("n.md");
    // Only B is left, at index 0, so an index that was valid before the deletion is now past the
    // end.
    EXPECT_EQ(failure(call("delete_task", { { "owner", "n.md" }, { "index", 1 }, { "revision", tools::revision(now) } })), "Task not found");
    EXPECT_EQ(failure(call("delete_task", { { "owner", "n.md" }, { "index", -1 }, { "revision", tools::revision(now) } })), "Missing task index");
    // This is the revision from before the first deletion. Without the refusal, repeating the same
    // call would delete B, which has taken index 0.
    EXPECT_EQ(failure(call("delete_task", { { "owner", "n.md" }, { "index", 0 }, { "revision", tools::revision(note) } })), TASK_CONFLICT);
    EXPECT_EQ(contents(), before);
}

// Calls save_owner directly with an owner, the new text and the text the caller believes is there.
// The last is compared with the parent's description at the time of saving, so an edit made
// between reading and saving is not overwritten.
TEST_F(TaskTools, SaveOwnerRefusesAParentThatMovedOn)
{
    put_task("tsk_p", "Parent", "new steps\n");
    const auto before = contents();
    EXPECT_EQ(failure(tools::save_owner(notebook(), "tsk_p", "mine\n", "old steps\n")), "Owner changed; read again");
    // An owner that is not a task id is taken as a path and must pass the path rules before
    // anything is read or written.
    EXPECT_EQ(failure(tools::save_owner(notebook(), "../n.md", "x", "")), "Use a relative path without '.' or '..' components");
    EXPECT_EQ(contents(), before);
}

// Moves a task within a note that opens with the task list marker line. The calls build on each
// other, each using the revision of the text the one before it left.
TEST_F(TaskTools, ReorderTaskMovesATopLevelTaskOfATaskList)
{
    const std::string head = std::string(tavrik_markdown::task_list::MARKER_LINE) + "\n";
    const std::string note = head + line("A", "tsk_a") + line("B", "tsk_b") + line("C", "tsk_c");
    put("l.md", note);

    Json saved = ok("reorder_task", { { "path", "l.md" }, { "id", "tsk_a" }, { "revision", tools::revision(note) } });
    // Without a before_id the task goes to the end: A, B, C becomes B, C, A, and the marker line
    // stays first.
    EXPECT_EQ(get("l.md"), head + line("B", "tsk_b") + line("C", "tsk_c") + line("A", "tsk_a"));
    EXPECT_EQ(saved["document_kind"], "task_list");
    const std::string now = get("l.md");
    ok("reorder_task", { { "path", "l.md" }, { "id", "tsk_a" }, { "before_id", "tsk_b" }, { "revision", tools::revision(now) } });
    // Putting A before B gives the first text back to the byte.
    EXPECT_EQ(get("l.md"), note);
    // The revision depends on the text alone, so that of the original note is valid again now. A
    // null before_id acts like a missing one and moves A to the end.
    ok("reorder_task", { { "path", "l.md" }, { "id", "tsk_a" }, { "before_id", nullptr }, { "revision", tools::revision(note) } });
    EXPECT_EQ(get("l.md"), now);

    put("plain.md", line("A", "tsk_a") + line("B", "tsk_b"));
    const auto before = contents();
    // One message covers three cases: a task placed before itself, an id the note does not have,
    // and a note without the marker line.
    const std::string moved = "Select distinct top-level tasks in a task_list document";
    struct Case {
        Json arguments;
        std::string expected;
    };
    // The file holds the moved text at this point, so now gives the valid revision and note a
    // stale one. plain.md has the same kind of lines and a fresh revision, and is refused only for
    // its missing marker line.
    const std::vector<Case> cases = {
        { { { "path", "l.md" }, { "id", "tsk_a" }, { "before_id", 5 }, { "revision", tools::revision(now) } }, "before_id must be a string or null" },
        { { { "path", "l.md" }, { "before_id", "tsk_b" }, { "revision", tools::revision(now) } }, "Missing string: id" },
        { { { "path", "l.md" }, { "id", "tsk_a" }, { "before_id", "tsk_a" }, { "revision", tools::revision(now) } }, moved },
        { { { "path", "l.md" }, { "id", "tsk_zz" }, { "revision", tools::revision(now) } }, moved },
        { { { "path", "plain.md" }, { "id", "tsk_a" }, { "revision", revision_of("plain.md") } }, moved },
        { { { "path", "l.md" }, { "id", "tsk_a" }, { "revision", tools::revision(note) } }, TASK_CONFLICT },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(call("reorder_task", c.arguments)), c.expected) << c.arguments;
        EXPECT_EQ(contents(), before);
    }
}

// Without definitions of its own a note shows the fields its tasks carry; once they are set, its
// own line decides. Setting them also rewrites the properties of the tasks in the note.
TEST_F(TaskTools, TaskFieldsAreReadFromTheNoteOrCollectedAndSetWithTheHeader)
{
    TaskFile sized = TaskFile::make("tsk_s", "Sized", false);
    // The value 3 belongs to this task alone. Collecting the fields keeps the id, name, kind and
    // badge, and drops the value.
    sized.properties = { TaskProperty { "f1", "Size", PropertyKind::Number, 3, {}, true } };
    put_task(sized);
    const std::string note = "# N\n" + line("Sized", "tsk_s");
    put("n.md", note);

    Json got = ok("get_task_fields", { { "path", "n.md" } });
    // The revision is the note's even though the fields came from a task file, because it is the
    // note that set_task_fields will write.
    EXPECT_EQ(tavrik_common::write_compact(got),
        R"({"fields":[{"id":"f1","name":"Size","kind":"number","show_badge":true}],"revision":")" + tools::revision(note) + R"("})");

    const Json wanted = Json::parse(R"([{"id":"f2","name":"Stage","kind":"select","options":["Open"],"show_badge":false}])");
    const auto before = contents();
    EXPECT_EQ(failure(call("set_task_fields", { { "path", "n.md" }, { "revision", tools::revision(note) } })),
        "key \"fields\" must be an array");
    // The message gives the position of the bad entry, counted from 0.
    EXPECT_EQ(failure(call("set_task_fields", { { "path", "n.md" }, { "fields", Json::array({ 5 }) }, { "revision", tools::revision(note) } })),
        "fields[0]: task field definition must be an object");
    EXPECT_EQ(failure(call("set_task_fields", { { "path", "n.md" }, { "fields", wanted }, { "revision", tools::revision("x") } })), TASK_CONFLICT);
    EXPECT_EQ(contents(), before);

    Json saved = ok("set_task_fields", { { "path", "n.md" }, { "fields", wanted }, { "revision", tools::revision(note) } });
    const std::string now = get("n.md");
    EXPECT_EQ(saved["markdown"], now);
    // The revision in the answer belongs to the text after the write, so it can be used for the
    // next one directly.
    EXPECT_EQ(saved["revision"], tools::revision(now));
    EXPECT_NE(now.find("tavrik:task-fields"), std::string::npos);
    // The tasks end up with the wanted fields and no others: f1 with its value 3 is gone, and f2
    // has taken its place.
    EXPECT_EQ(task_at("tsk_s").properties.size(), 1u);
    EXPECT_EQ(task_at("tsk_s").properties[0].id, "f2");

    // The note's own line now wins over what its tasks carry.
    got = ok("get_task_fields", { { "path", "n.md" } });
    EXPECT_EQ(got["fields"], wanted);
    EXPECT_EQ(got["revision"], tools::revision(now));
}

// Setting fields goes through several files. If a later one fails, the note with its new line is
// kept and returned as committed, beside a warning.
TEST_F(TaskTools, AFailedReconcileKeepsTheHeaderAndWarns)
{
    // The note's save brings its own tasks in line; the subtask is left to
    // the reconciliation that follows.
    put_task("tsk_s", "Sized", line("Child", "tsk_c"));
    // Linked only from the description of tsk_s and not from the note, so its file is reached by
    // the later step.
    put_task("tsk_c", "Child");
    const std::string note = "# N\n" + line("Sized", "tsk_s");
    put("n.md", note);
    const Json wanted = Json::parse(R"([{"id":"f1","name":"Size","kind":"number","show_badge":true}])");
    Result<Json> result = Json();
    {
        tavrik_platform::ScopedFault full_disk(tavrik_platform::FaultPoint::Rename, [this] {
            // Looks at the stored tsk_s before each move. It has no properties until its own move
            // is done, so the note and tsk_s are saved; after that each move fails, and the first
            // one to meet this is the subtask's.
            return task_at("tsk_s").properties.empty() ? 0 : ENOSPC;
        });
        result = call("set_task_fields", { { "path", "n.md" }, { "fields", wanted }, { "revision", tools::revision(note) } });
    }
    ASSERT_TRUE(result) << result.error();
    // The saved note sits under committed here, whereas a run without trouble returns it directly.
    ASSERT_TRUE(result->contains("committed")) << *result;
    EXPECT_NE((*result)["warning"].get<std::string>().find("No space left on device"), std::string::npos) << *result;
    EXPECT_EQ((*result)["committed"]["markdown"], get("n.md"));
    // The caller gets the revision of the note as it now is and can repeat the call with it, as is
    // done below.
    EXPECT_EQ((*result)["committed"]["revision"], revision_of("n.md"));
    EXPECT_NE(get("n.md").find("tavrik:task-fields"), std::string::npos);
    // The subtask was not written, which shows that the fault struck where it was meant to.
    EXPECT_TRUE(task_at("tsk_c").properties.empty());

    // Without the fault the subtask follows too.
    result = call("set_task_fields", { { "path", "n.md" }, { "fields", wanted }, { "revision", revision_of("n.md") } });
    ASSERT_TRUE(result) << result.error();
    // Sending the same fields again is enough to finish the work: the tasks are brought in line
    // even though the note already has these definitions.
    EXPECT_FALSE(result->contains("warning"));
    ASSERT_EQ(task_at("tsk_c").properties.size(), 1u);
    EXPECT_EQ(task_at("tsk_c").properties[0].id, "f1");
}

// Every writer refuses bad arguments before it writes: no file of the
// notebook, the hidden folder's included, changes.
TEST_F(TaskTools, RefusedWritesChangeNothing)
{
    const std::string task = put_task("tsk_a", "A", "Steps:\n- [ ] Sub\n");
    // The note starts as a task list, so the reorder cases are refused for their own reason and
    // not for the kind of document.
    const std::string head = std::string(tavrik_markdown::task_list::MARKER_LINE) + "\n";
    const std::string note = head + line("A", "tsk_a") + "- [ ] Plain\n";
    put("n.md", note);
    // Gives folder f some content, which the case of trashing a folder that is not empty depends
    // on.
    put("f/keep.md", "k\n");
    put(".tavrik/images/p.png", "png");
    put(".tavrik/attachments/.keep", "");
    put(".tavrik/drafts/keep", "draft");
    // Looking into the trash makes its managed folder, and nothing else.
    std::filesystem::create_directory(root / ".tavrik/trash");
    // fresh matches n.md, task_fresh the whole file of tsk_a, and stale matches none of the files.
    // A case given a matching revision must therefore fail for another reason.
    const std::string fresh = tools::revision(note);
    const std::string stale = tools::revision("older");
    const std::string task_fresh = tools::revision(task);

    struct Case {
        const char* tool;
        Json arguments;
        std::string expected;
    };
    // Some cases also fix which check comes first: n.txt does not exist, yet it is refused for not
    // being a note. The materialize_task case on tsk_a passes the note's revision where that of
    // the task's description is wanted, so it ends as a conflict. The asset paths show that a
    // parent component, or another folder under .tavrik, cannot lead delete_asset to a task file.
    const std::vector<Case> cases = {
        { "create_folder", Json::object(), "Missing string: path" },
        { "create_folder", { { "path", "f" } }, "File exists" },
        { "create_folder", { { "path", "../x" } }, "Use a relative path without '.' or '..' components" },
        { "rename_entry", { { "path", "n.md" }, { "name", 5 } }, "Missing string: name" },
        { "rename_entry", { { "path", "n.md" }, { "name", "a/b.md" } }, "Use a non-hidden name without path separators" },
        { "rename_entry", { { "path", "gone.md" }, { "name", "b.md" } }, "No such file or directory" },
        { "move_entry", { { "path", "n.md" }, { "folder", "gone" } }, "No such file or directory" },
        { "move_entry", { { "path", "f" }, { "folder", "f" } }, "A folder cannot be moved inside itself" },
        { "trash_entry", { { "path", 5 } }, "Missing string: path" },
        { "trash_entry", { { "path", "f" } }, "Only empty folders can be moved to trash" },
        { "trash_entry", { { "path", "" }, { "recursive", true } }, "Cannot trash the notebook root" },
        { "restore_trash", { { "id", "entry-none00" } }, "Trash entry not found" },
        { "restore_version", { { "path", "n.md" }, { "version", "draft" }, { "revision", stale } }, TASK_CONFLICT },
        { "restore_version", { { "path", "n.md" }, { "version", "v1" }, { "revision", fresh } }, "Version not found" },
        { "create_task", { { "path", "n.md" }, { "task", Json::object() } }, "Missing string: revision" },
        { "create_task", { { "path", "n.md" }, { "task", Json::object() }, { "revision", stale } }, TASK_CONFLICT },
        { "create_task", { { "path", "n.md" }, { "revision", fresh } }, "Task changes must be an object" },
        { "create_task", { { "path", "n.md" }, { "task", { { "id", "tsk_x" } } }, { "revision", fresh } }, "Unsupported task field" },
        { "create_task", { { "parent_id", "tsk_none" }, { "task", Json::object() }, { "revision", fresh } }, "No such file or directory" },
        { "create_task", { { "path", "n.txt" }, { "task", Json::object() }, { "revision", fresh } }, "Select a Markdown note" },
        { "materialize_task", { { "owner", "n.md" }, { "index", 1 } }, "Missing string: revision" },
        { "materialize_task", { { "owner", "n.md" }, { "index", 9 }, { "revision", fresh } }, "Task not found" },
        { "materialize_task", { { "owner", "tsk_a" }, { "index", 0 }, { "revision", fresh } }, TASK_CONFLICT },
        { "update_task", { { "id", "tsk_a" }, { "changes", { { "title", "" } } }, { "revision", task_fresh } }, "Task title must not be empty" },
        { "update_task", { { "id", "tsk_a" }, { "changes", { { "remind_minutes", 525601 } } }, { "revision", task_fresh } }, "Reminder exceeds one year" },
        { "update_task", { { "id", "tsk_a" }, { "changes", { { "title", "B" } } }, { "revision", stale } }, TASK_CONFLICT },
        { "update_task", { { "id", "../tsk_a" }, { "changes", Json::object() }, { "revision", task_fresh } }, "Invalid task ID" },
        { "update_task", { { "changes", Json::object() }, { "revision", task_fresh } }, "Missing string: id" },
        { "delete_task", { { "owner", "n.md" }, { "index", 1.5 }, { "revision", fresh } }, "Missing task index" },
        { "delete_task", { { "owner", "n.md" }, { "index", 0 }, { "revision", stale } }, TASK_CONFLICT },
        { "delete_task", { { "owner", 5 }, { "index", 0 }, { "revision", fresh } }, "Missing string: owner" },
        { "reorder_task", { { "path", "n.md" }, { "id", "tsk_a" }, { "before_id", false }, { "revision", fresh } }, "before_id must be a string or null" },
        { "reorder_task", { { "path", "n.md" }, { "id", "tsk_a" }, { "revision", stale } }, TASK_CONFLICT },
        { "set_task_fields", { { "path", "n.md" }, { "fields", Json::object() }, { "revision", fresh } }, "key \"fields\" must be an array" },
        { "set_task_fields", { { "path", "n.md" }, { "fields", Json::array() } }, "Missing string: revision" },
        { "set_task_fields", { { "path", "/n.md" }, { "fields", Json::array() }, { "revision", fresh } }, "Use a relative path without '.' or '..' components" },
        { "import_asset", { { "name", "p.png" }, { "kind", "image" }, { "base64", "@@@@" } }, "Invalid base64 text" },
        { "import_asset", { { "name", "a/p.png" }, { "kind", "image" }, { "base64", "cG5n" } }, "Asset name must be a filename" },
        { "delete_asset", { { "path", ".tavrik/images/p.png" }, { "revision", stale } }, "Asset changed" },
        { "delete_asset", { { "path", ".tavrik/images/.p.png" }, { "revision", stale } }, "Use a non-hidden name without path separators" },
        { "delete_asset", { { "path", ".tavrik/images/../p.png" }, { "revision", stale } }, "Use an imported asset path" },
        { "delete_asset", { { "path", ".tavrik/tasks/tsk_a.md" }, { "revision", task_fresh } }, "Use an imported asset path" },
    };
    // Taken once, after all the setup, and used for each case. A change made by one case would
    // thus keep showing in those after it; the first failure is the one to look at.
    const auto before = contents();
    for (const auto& [tool, arguments, expected] : cases) {
        // Shows the tool and its arguments with a failure, since one tool appears in many cases.
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        EXPECT_EQ(failure(call(tool, arguments)), expected);
        EXPECT_EQ(contents(), before);
    }
    // Arguments given as an array instead of an object count as having no path. The tools must
    // answer with the usual message and not throw on the lookup by key.
    for (const char* tool : { "create_folder", "rename_entry", "move_entry", "trash_entry", "restore_version", "reorder_task",
             "set_task_fields", "delete_asset" }) {
        EXPECT_EQ(failure(call(tool, Json::array({ "n.md" }))), "Missing string: path") << tool;
        EXPECT_EQ(contents(), before);
    }
}

} // namespace
