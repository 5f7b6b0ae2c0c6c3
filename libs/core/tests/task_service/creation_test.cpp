/*
 * Tests how tasks come into being: a line added to a note, a listed task given its task file, and
 * a task made for a canvas. Each test puts files in place with the fixture's helpers, runs one
 * operation, then reads the folder again and compares notes and task files with expected text or
 * records. New identifiers differ from run to run, so expected notes hold a placeholder and the
 * real identifier is taken from the result. Tests of refusals also compare the bytes of every file
 * before and after, since a refused operation must leave nothing behind.
 */
#include "fixture.h"

#include "tavrik_markdown/tasks.h"

#include <set>

using namespace task_service_test;
using tavrik_markdown::tasks::parse_tasks;

namespace {

class Creation : public TaskNotebook {
protected:
    std::set<std::string> task_names() const { return names_at(TASKS); }
};

// Not anchored, so it finds identifiers inside a whole note. Short ones written by hand, such as
// tsk_first, do not match and stay readable in expected text.
const std::regex NEW_ID("tsk_[0-9a-f]{32}");

// `text` with every new task identifier replaced by "{id}".
std::string with_ids_hidden(const std::string& text)
{
    // A marker with a fresh identifier comes out with {id} between its quotes, so one fixed string
    // can be compared on each run.
    return std::regex_replace(text, NEW_ID, "{id}");
}

// The new task identifiers in `text`, in order.
std::vector<std::string> new_ids_in(const std::string& text)
{
    std::vector<std::string> out;
    // A default-made iterator marks the end. The iterator refers to both the text and the pattern
    // while it runs, so both must outlive the loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), NEW_ID); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// As the first line of a note this makes it a task list, where a new task goes above the tasks
// already there instead of after the last line.
const std::string TASK_LIST = "<!-- tavrik:task-list {\"v\":1} -->\n";

} // namespace

// Each case adds one task to its own note and checks three results: the note's text, the task
// file, and the session's list of entries.
TEST_F(Creation, AddTaskPutsTheLineWhereTheNoteExpectsIt)
{
    // The marker as it looks once with_ids_hidden has run. It has no fields because none of these
    // notes declares task fields.
    const std::string marker = R"( <!-- tavrik:task {"v":3,"id":"{id}"} -->)";
    struct Case {
        const char* name;
        std::optional<std::string> note; // none: the note does not exist yet
        const char* title;
        std::string expected;
        // The title expected in the task file. Where the given title has markup or line breaks,
        // this is the plain form, the same as on the note's line.
        std::string title_stored;
    };
    const std::vector<Case> cases {
        { "a missing note is created", std::nullopt, "Buy milk", "- [ ] Buy milk" + marker + "\n", "Buy milk" },
        { "an empty note", "", "Buy milk", "- [ ] Buy milk" + marker + "\n", "Buy milk" },
        { "a line feed is added first", "# Shopping", "Buy milk", "# Shopping\n- [ ] Buy milk" + marker + "\n",
            "Buy milk" },
        { "after the last line", "# Shopping\n- [ ] Bread\n", "Eggs",
            "# Shopping\n- [ ] Bread\n- [ ] Eggs" + marker + "\n", "Eggs" },
        { "a task list takes it at the top", TASK_LIST + "<!-- tavrik:doc {\"v\":1,\"id\":\"doc_1\"} -->\n- [ ] Bread\n",
            "Eggs", TASK_LIST + "<!-- tavrik:doc {\"v\":1,\"id\":\"doc_1\"} -->\n- [ ] Eggs" + marker + "\n- [ ] Bread\n",
            "Eggs" },
        { "line breaks in the title become spaces", "", "Buy\r\nmilk\nand\rbread",
            "- [ ] Buy milk and bread" + marker + "\n", "Buy milk and bread" },
        { "the title is made plain and trimmed", "", "  **Buy** [milk](shop.md) <!-- a comment -->  ",
            "- [ ] Buy milk" + marker + "\n", "Buy milk" },
    };
    // Counted by index because the number becomes part of the note's name.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A note of its own for each case, such as "Case 0.md", keeps a case from finding lines
        // that an earlier one added. The first case depends on this name not existing yet.
        const std::string name = "Case " + std::to_string(i) + ".md";
        if (c.note)
            write_at(name, *c.note);
        // Opened after the note is written, so the session starts from the folder as the case
        // describes it. In the first case the note is missing from the session at this point.
        auto session = open_session();
        auto added = add_task(session, at(name.c_str()), c.title);
        ASSERT_TRUE(added) << added.error();

        const std::string text = read_at(name);
        EXPECT_EQ(with_ids_hidden(text), c.expected);
        auto created_ids = new_ids_in(text);
        // Exactly one new identifier must appear. The check has to stop the test on failure, as
        // the next line reads the first element.
        ASSERT_EQ(created_ids.size(), 1u);
        // The whole record is compared, so a deadline, body or property that nobody asked for
        // would fail here too.
        EXPECT_EQ(loaded(created_ids[0]), task(created_ids[0], c.title_stored));
        // The session was refreshed: it shows the note it may have created.
        EXPECT_TRUE(std::any_of(session.snapshot().entries.begin(), session.snapshot().entries.end(),
            [&](const auto& entry) { return entry.path == at(name.c_str()); }));
    }
}

// Refusals must come before the first write. One session is opened for each case, because the
// cases differ in the kind of session as well as in the note and title.
TEST_F(Creation, AddTaskRefusesBeforeWritingAnything)
{
    write_at("Tasks.md", "# Tasks\n");
    write_at("Other.md", "# Other\n");
    // Taken before any session is opened, and it includes the hidden task folder. A task file made
    // and then left behind by a refusal would show up as an extra entry.
    const auto before = files();
    struct Case {
        const char* name;
        // A function rather than a session, so that each is opened only when its case runs.
        std::function<NotebookSession()> session;
        const char* note;
        const char* title;
        ErrorKind kind;
        const char* message;
    };
    // The blank title is aimed at a note that does not exist, which shows that the refusal does
    // not create the note either. The title made of a comment and an empty link counts as empty
    // because nothing remains once markup is removed.
    const std::vector<Case> cases {
        { "an empty title", [&] { return open_session(); }, "Tasks.md", "", ErrorKind::InvalidData,
            "Task title is required" },
        { "white space only", [&] { return open_session(); }, "Missing.md", " \t\r\n ", ErrorKind::InvalidData,
            "Task title is required" },
        { "nothing left of the markup", [&] { return open_session(); }, "Tasks.md", "<!-- x --> [](y.md)",
            ErrorKind::InvalidData, "Task title is required" },
        { "read-only",
            [&] {
                auto session = open_session();
                // The session is closed to writing, not the folder, so the refusal comes from the
                // session's own state and not from the file system.
                session.set_writable(false);
                return session;
            },
            "Tasks.md", "Buy milk", ErrorKind::PermissionDenied, "This notebook is read-only" },
        { "another note than the single document", [&] { return single_session("Tasks.md"); }, "Other.md",
            "Buy milk", ErrorKind::InvalidData, "Select the individual Markdown file before adding tasks" },
        { "not a note", [&] { return open_session(); }, "Board.canvas", "Buy milk", ErrorKind::InvalidData,
            "Select a Markdown document for tasks" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = c.session();
        expect_error(add_task(session, at(c.note), c.title), c.kind, c.message);
        EXPECT_EQ(files(), before);
    }

    // The single document itself takes tasks.
    auto single = single_session("Tasks.md");
    auto added = add_task(single, at("Tasks.md"), "Buy milk");
    ASSERT_TRUE(added) << added.error();
    // The identifier given to line is made up but has 32 hexadecimal digits, so hiding turns it
    // into the same placeholder as the real one.
    EXPECT_EQ(with_ids_hidden(read_at("Tasks.md")), "# Tasks\n" + with_ids_hidden(line("Buy milk", "tsk_0123456789abcdef0123456789abcdef")));
}

TEST_F(Creation, AddSavesTheEditorFirstAndCarriesTheDeadlineAndFields)
{
    const std::vector<TaskFieldDefinition> fields { field("prop_owner", "Owner") };
    write_at("Plan.md", fields_header(fields) + "# Plan\n");
    auto session = open_session();
    // The note has to be the open document before its editor text can be changed.
    ASSERT_TRUE(session.navigate(Selection::Document { at("Plan.md") }));
    // This text exists only in the editor; the file still ends after the heading. If the task were
    // added to the file as it stands, the typed line would be missing from the result.
    session.update_editor_text(fields_header(fields) + "# Plan\nTyped before the task was added.\n");

    auto added = add_task(session, at("Plan.md"), "Call the office");
    ASSERT_TRUE(added) << added.error();
    const std::string text = read_at("Plan.md");
    // The marker shows the new task's field badges.
    EXPECT_EQ(with_ids_hidden(text),
        fields_header(fields) + "# Plan\nTyped before the task was added.\n"
            + R"(- [ ] Call the office <!-- tavrik:task {"v":3,"id":"{id}","fields":[{"name":"Owner","value":""}]} -->)"
              "\n");
    // The editor shows what is on disk now.
    EXPECT_EQ(session.editor()->text, text);
    // The identifier is known only from the marker, and it leads to the task file, which must hold
    // the declared field with an empty value.
    auto id = new_ids_in(text).at(0);
    EXPECT_EQ(loaded(id).properties, (std::vector<TaskProperty> { property("prop_owner", "Owner", "") }));

    // This call takes the notebook instead of a session and accepts a deadline.
    auto dated = add(*notebook, at("Plan.md"), "Pay rent", "2024-07-01");
    ASSERT_TRUE(dated) << dated.error();
    EXPECT_EQ(dated->task.due, "2024-07-01");
    // The text handed back must be the very bytes of the task file.
    EXPECT_EQ(dated->text, task_text(dated->task.id));
    auto records = parse_tasks(read_at("Plan.md"));
    // The note now has two task lines. The dated one was added last, so it is at index 1, and its
    // deadline must be in the marker as well as in the task file.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].id, dated->task.id);
    EXPECT_EQ(records[1].due, "2024-07-01");
}

TEST_F(Creation, PrepareMakesTheTaskFileOfALineWithoutOne)
{
    // The second task is indented, done, bold in part and followed by three spaces. The expected
    // note below has a single space before the marker in place of those three.
    const std::string note = "# Week\n\nSome prose.\n- [ ] First\n  - [x] Write **report**   \nAfter.\n";
    write_at("Week.md", note);
    auto reference = listed().at(1);
    // A task without an identifier is listed by its note and its place among the note's tasks,
    // counted from 0. This one is on the fifth line but is the second task, hence 1.
    ASSERT_EQ(reference.id, "legacy:Week.md:1");

    auto prepared = prepare(*notebook, reference);
    ASSERT_TRUE(prepared) << prepared.error();
    const TaskFile& made = prepared->task;
    EXPECT_TRUE(new_task_id(made.id)) << made.id;
    // The record is taken from the line: the title without its markup, and the done state from the
    // ticked box.
    TaskFile expected = task(made.id, "Write report");
    expected.completed = true;
    EXPECT_EQ(made, expected);
    EXPECT_EQ(prepared->text, task_text(made.id));
    // The line gains the identifier; every other byte of the note stays.
    EXPECT_EQ(read_at("Week.md"),
        "# Week\n\nSome prose.\n- [ ] First\n  - [x] Write **report**" R"( <!-- tavrik:task {"v":3,"id":")" + made.id
            + "\"} -->\nAfter.\n");
    // The positional name serves the listing only and must never be written into a note.
    EXPECT_EQ(read_at("Week.md").find("legacy:"), std::string::npos);

    // A marker without an identifier cannot take one: refused before any
    // task file is made, however often it is tried.
    write_at("Other.md", R"(- [ ] Old marker <!-- tavrik:task {"v":2} -->)" "\n");
    // Other.md is listed before Week.md, so its only task comes first.
    auto old = listed().at(0);
    ASSERT_EQ(old.id, "legacy:Other.md:0");
    const auto before = files();
    for (int attempt = 0; attempt < 2; ++attempt)
        expect_error(prepare(*notebook, old), ErrorKind::InvalidData, "Cannot assign task ID");
    EXPECT_EQ(files(), before);
}

TEST_F(Creation, PrepareRefusesATaskThatIsNoLongerWhereItWasListed)
{
    write_at("Week.md", "- [ ] First\n- [ ] Second\n");
    put(task("tsk_card", "Card"));
    write_at("Board.canvas", canvas_text({ { "c", "tsk_card" } }));
    // Listed once and then used for every case below while the files change underneath, as with a
    // list on screen that has gone stale.
    auto references = listed();
    // Tasks on notes come before the one that only a card names. The cases pick their reference by
    // these positions: 0, 1 and 2.
    ASSERT_EQ(ids(references), (std::vector<std::string> { "legacy:Week.md:0", "legacy:Week.md:1", "tsk_card" }));

    struct Case {
        const char* name;
        std::string note;
        std::string canvas;
        std::size_t reference;
        const char* message;
    };
    // Two messages tell the cases apart. With one line left, position 1 has no task and the task
    // has "moved". With a line inserted above, position 0 holds a different task, so it has
    // "changed".
    const std::vector<Case> cases {
        { "a line inserted above", "- [ ] Inserted\n- [ ] First\n- [ ] Second\n", canvas_text({ { "c", "tsk_card" } }),
            0, "Task changed; refresh the list" },
        { "the line gained an identifier meanwhile", line("First", "tsk_first") + "- [ ] Second\n",
            canvas_text({ { "c", "tsk_card" } }), 0, "Task changed; refresh the list" },
        { "lines removed", "- [ ] First\n", canvas_text({ { "c", "tsk_card" } }), 1, "Task moved; refresh the list" },
        { "the card was removed", "", canvas_text({ { "d", std::nullopt, canvas::NodeKind::Sticky } }), 2,
            "Task changed; refresh the list" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_at("Week.md", c.note);
        write_at("Board.canvas", c.canvas);
        // Taken after the case's own files are written, so only what prepare writes could make a
        // difference.
        const auto before = files();
        expect_error(prepare(*notebook, references[c.reference]), ErrorKind::InvalidData, c.message);
        EXPECT_EQ(files(), before);
    }

    // A card still on its canvas gets its file.
    write_at("Board.canvas", canvas_text({ { "c", "tsk_card" } }));
    // The same old reference works again, because what counts is whether the card is there now. In
    // the last case above the task file existed too, yet the missing card was enough to refuse.
    auto prepared = prepare(*notebook, references[2]);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->task, task("tsk_card", "Card"));
    EXPECT_EQ(prepared->text, task_text("tsk_card"));
}

TEST_F(Creation, PrepareMakesALostTaskFileAgainUnderItsIdentifier)
{
    // No task file is written for this identifier, so the marker is the only source for the
    // deadline, reminder, priority and notes.
    const std::string note = R"(- [x] Lost file <!-- tavrik:task {"v":3,"id":"tsk_lost","due":"2024-02-03","remind_minutes":15,"priority":"high","notes":"two pages"} -->)" "\n";
    write_at("Week.md", note);
    auto reference = listed().at(0);

    auto prepared = prepare(*notebook, reference);
    ASSERT_TRUE(prepared) << prepared.error();
    // The marker's notes become the body of the new file.
    TaskFile expected = task("tsk_lost", "Lost file", "two pages");
    expected.completed = true;
    expected.due = "2024-02-03";
    expected.remind_minutes = 15;
    expected.priority = "high";
    EXPECT_EQ(prepared->task, expected);
    EXPECT_EQ(loaded("tsk_lost"), expected);
    // The marker already names the task, so the note stays as it was, byte for byte.
    EXPECT_EQ(read_at("Week.md"), note);

    // A file that is there but does not read is not replaced.
    write_at(TASKS / "tsk_lost.md", "damaged");
    // The damaged file may still hold something of the user's, so the call fails and the next
    // check finds the bytes unchanged.
    expect_error(prepare(*notebook, reference), ErrorKind::AlreadyExists, "File exists");
    EXPECT_EQ(task_text("tsk_lost"), "damaged");
}

TEST_F(Creation, PrepareWritesASubtaskIdentifierIntoTheParentBody)
{
    put(task("tsk_parent", "Parent", "Notes first.\n- [ ] Step one\n"));
    write_at("Week.md", line("Parent", "tsk_parent"));
    const std::string parent_before = task_text("tsk_parent");
    // The parent is listed first and the task line in its body follows, at index 1.
    auto reference = listed().at(1);
    // For a task inside another task's body, the parent's identifier stands where the note's path
    // would be.
    ASSERT_EQ(reference.id, "legacy:tsk_parent:0");

    auto prepared = prepare(*notebook, reference);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->task, task(prepared->task.id, "Step one"));
    EXPECT_EQ(loaded("tsk_parent").body, "Notes first.\n" + line("Step one", prepared->task.id));
    // The note holds only the parent's line, so a change to the subtask must not reach it.
    EXPECT_EQ(read_at("Week.md"), line("Parent", "tsk_parent"));
    // The parent's former text is kept in the history exactly once, so the body can be brought
    // back.
    EXPECT_EQ(versions("task-history"), std::multiset<std::string> { parent_before });
}

TEST_F(Creation, PrepareBringsAnExistingFileInLineWithTheNoteFields)
{
    put(task("tsk_kept", "Kept"));
    write_at("Week.md", line("Kept", "tsk_kept"));
    auto reference = listed().at(0);

    auto unchanged = prepare(*notebook, reference);
    ASSERT_TRUE(unchanged) << unchanged.error();
    EXPECT_EQ(unchanged->text, task_text("tsk_kept"));
    // The file already agreed with the note, and an empty history shows that no former version was
    // put aside.
    EXPECT_TRUE(versions("task-history").empty());

    const std::vector<TaskFieldDefinition> fields { field("prop_owner", "Owner") };
    // The note gains a field header, but the task's line is the same. The reference from before
    // the change is still accepted, as the line carries its own identifier.
    write_at("Week.md", fields_header(fields) + line("Kept", "tsk_kept"));
    auto prepared = prepare(*notebook, reference);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->task.properties, (std::vector<TaskProperty> { property("prop_owner", "Owner", "") }));
    EXPECT_EQ(prepared->text, task_text("tsk_kept"));
    EXPECT_EQ(loaded("tsk_kept"), prepared->task);
}

TEST_F(Creation, CanvasTasksAndNewIdentifiers)
{
    expect_error(create_canvas_task(*notebook, " \n "), ErrorKind::InvalidData, "Task title is required");
    // Not even the task folder may be made for a refused title.
    EXPECT_FALSE(exists_at(TASKS));

    // Task and field identifiers go into one set: three rounds of two give six entries only if
    // none repeats.
    std::set<std::string> seen;
    for (int n = 0; n < 3; ++n) {
        auto id = create_canvas_task(*notebook, "  Plan the **launch**  ");
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(new_task_id(*id)) << *id;
        EXPECT_EQ(loaded(*id), task(*id, "Plan the launch"));
        seen.insert(*id);

        const std::string field_id = new_field_id();
        EXPECT_TRUE(std::regex_match(field_id, std::regex("prop_[0-9a-f]{32}"))) << field_id;
        seen.insert(field_id);
    }
    EXPECT_EQ(seen.size(), 6u);
    // The three task files exist, but no note or canvas names them, and a task file by itself is
    // not listed.
    EXPECT_TRUE(listed().empty());
}

TEST_F(Creation, TaskFieldsAreThePropertiesWithoutValues)
{
    TaskFile record = task("tsk_a", "A");
    TaskProperty stage = property("prop_stage", "Stage", "Open", PropertyKind::Select);
    stage.options = { "Open", "Done" };
    // Set away from the usual value, so that a setting lost on the way to the definition would be
    // noticed.
    stage.show_badge = false;
    record.properties = { property("prop_size", "Size", 3, PropertyKind::Number), stage };

    TaskFieldDefinition stage_field = field("prop_stage", "Stage", PropertyKind::Select);
    stage_field.options = { "Open", "Done" };
    stage_field.show_badge = false;
    // Order, kind, options and the badge setting carry over; the values 3 and "Open" do not.
    EXPECT_EQ(task_fields(record),
        (std::vector<TaskFieldDefinition> { field("prop_size", "Size", PropertyKind::Number), stage_field }));
    EXPECT_TRUE(task_fields(task("tsk_b", "B")).empty());
}
