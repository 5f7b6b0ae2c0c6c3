/*
 * Exercises changing, removing and repairing tasks against a real notebook on disk, comparing file
 * contents byte by byte where spelling matters. A typical test writes task files and the notes or
 * canvases that show them, takes a task reference from a listing, opens a session and passes both
 * to an update or removal. What is checked afterwards is the task's own file, the lines showing it
 * elsewhere, and any text that had to stay as it was. References are snapshots of a listing, so
 * the order of writing, listing and changing matters: one taken before a change may be refused
 * after it. The later tests call the repair directly, over the whole notebook or at named places,
 * without going through an update.
 */
#include "fixture.h"

#include "tavrik_markdown/tasks.h"

using namespace task_service_test;
using tavrik_markdown::tasks::parse_tasks;

namespace {

class Updates : public TaskNotebook {
protected:
    // A task file with these properties, and a note that shows it.
    void put_with_properties(const char* id, const char* title, std::vector<TaskProperty> properties) const
    {
        // Stores the task file alone; the callers here write the note with the task's line
        // themselves, since they also choose its header.
        TaskFile record = task(id, title);
        record.properties = std::move(properties);
        put(record);
    }
};

// Sets the tick rather than flipping it, so the result doesn't depend on the state before. It
// returns nothing, which suits update_task; changes that can fail go through try_update_task and
// return a VoidResult.
void complete(TaskFile& task)
{
    task.completed = true;
}

// Keeps the order of the fields, so comparing the result checks their places as well as which ones
// are there.
std::vector<std::string> names(const std::vector<TaskFieldDefinition>& fields)
{
    std::vector<std::string> out;
    for (const auto& definition : fields)
        out.push_back(definition.name);
    return out;
}

std::vector<std::string> names(const std::vector<TaskProperty>& properties)
{
    std::vector<std::string> out;
    for (const auto& property : properties)
        out.push_back(property.name);
    return out;
}

} // namespace

// Runs each bad reference through both an update and a removal, and compares the whole notebook
// with a snapshot after them. A last part shows that a session on a single note still accepts that
// note's own task.
TEST_F(Updates, ATaskOutsideTheSessionIsRefusedBeforeAnythingIsRead)
{
    put(task("tsk_a", "A"));
    write_at("Week.md", line("A", "tsk_a"));
    write_at("Other.md", "- [ ] Other\n");
    const TaskReference week = reference_of("tsk_a");
    const TaskReference other = reference_of("legacy:Other.md:0");
    // A valid reference pointed at a note that was never written. If the read-only check came
    // after a look at the note, this case would report the absent note instead of the refused
    // permission.
    TaskReference missing = week;
    missing.document = at("Gone.md");
    missing.source = "Gone.md";
    // Differs from the valid reference in its root alone, so the refusal can't come from the
    // document or the identifier.
    TaskReference foreign = week;
    foreign.root = scratch / "elsewhere";
    // Taken after the setup has written its files; a snapshot from earlier would differ from the
    // later ones even if nothing had been changed.
    const auto before = files();

    struct Case {
        const char* name;
        // A function rather than a session, so that every case opens its own and the read-only
        // setting of the first doesn't carry over to the next.
        std::function<NotebookSession()> session;
        TaskReference reference;
        ErrorKind kind;
        const char* message;
    };
    const std::vector<Case> cases {
        { "read-only, even for a note that is gone",
            [&] {
                auto session = open_session();
                session.set_writable(false);
                return session;
            },
            missing, ErrorKind::PermissionDenied, "This notebook is read-only" },
        { "another notebook's task", [&] { return open_session(); }, foreign, ErrorKind::InvalidData,
            "Task is outside the current notebook" },
        { "another document than the single one", [&] { return single_session("Week.md"); }, other,
            ErrorKind::InvalidData, "Task is outside the current notebook" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = c.session();
        // Set by the change itself: if it stays false, the refusal came before the change was run,
        // not merely before the result was saved.
        bool called = false;
        expect_error(update_task(session, c.reference, [&](TaskFile&) { called = true; }), c.kind, c.message);
        EXPECT_FALSE(called);
        expect_error(remove_task(session, c.reference), c.kind, c.message);
        EXPECT_EQ(files(), before);
    }

    auto single = single_session("Week.md");
    EXPECT_TRUE(validate_reference(single, week));
    auto updated = update_task(single, week, complete);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(read_at("Week.md"), line("A", "tsk_a", true));
}

TEST_F(Updates, CompletingAPlainLineGivesItAFileAndTicksIt)
{
    // The disk says \"End\" while the editor will say \"End, typed\", unsaved. The update has to
    // keep the typed text, which the expected note further down contains.
    write_at("Week.md", "# Week\n- [ ] Call Bob\nEnd\n");
    auto session = open_session();
    ASSERT_TRUE(session.navigate(Selection::Document { at("Week.md") }));
    session.update_editor_text("# Week\n- [ ] Call Bob\nEnd, typed\n");
    // Listed after the typing, so the reference describes the text in the editor and not the older
    // text on disk.
    auto reference = list_current_document(session).at(0);

    auto updated = update_task(session, reference, complete);
    ASSERT_TRUE(updated) << updated.error();
    const std::string text = read_at("Week.md");
    auto records = parse_tasks(text);
    // The assertions stop the test here if the line or its identifier is lacking; the lines below
    // index the record and dereference the identifier.
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].id);
    EXPECT_TRUE(new_task_id(*records[0].id));
    EXPECT_EQ(text, "# Week\n" + line("Call Bob", *records[0].id, true) + "End, typed\n");
    // The new file takes its title from the plain line, and the tick is stored in it as well as in
    // the note.
    TaskFile expected = task(*records[0].id, "Call Bob");
    expected.completed = true;
    EXPECT_EQ(loaded(*records[0].id), expected);
    // The session was refreshed: the editor shows the note as saved.
    EXPECT_EQ(session.editor()->text, text);
    EXPECT_FALSE(session.editor()->dirty());
}

TEST_F(Updates, ANewTitleReachesEveryLineThatShowsTheTask)
{
    // The subtask stands in two parents' bodies and in a note listed after
    // them; its own body names it too, which the repair leaves alone.
    put(task("tsk_sub", "Sub", "Own notes\n" + line("Sub", "tsk_sub")));
    put(task("tsk_p1", "P1", line("Sub", "tsk_sub")));
    put(task("tsk_p2", "P2", "Intro\n" + line("Sub", "tsk_sub", true)));
    write_at("Week.md", line("P1", "tsk_p1") + line("P2", "tsk_p2"));
    write_at("Zoo.md", "Before\n" + line("Sub", "tsk_sub") + "```\n" + line("Sub", "tsk_sub") + "```\n");
    auto reference = reference_of("tsk_sub");
    // The task is shown in several places, so these two assertions pin down which one the
    // reference stands for: the line in the first parent's body.
    ASSERT_TRUE(reference.subtask);
    ASSERT_EQ(reference.source, "tsk_p1");

    auto session = open_session();
    auto updated = update_task(session, reference, [](TaskFile& task) { task.title = "Sub renamed"; });
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(loaded("tsk_p1").body, line("Sub renamed", "tsk_sub"));
    // This line was ticked before, though the task itself was not completed. The repair writes the
    // state of the task along with its title, so the stray tick goes too.
    EXPECT_EQ(loaded("tsk_p2").body, "Intro\n" + line("Sub renamed", "tsk_sub"));
    // The copy between the code fences is renamed like the one outside them.
    EXPECT_EQ(read_at("Zoo.md"),
        "Before\n" + line("Sub renamed", "tsk_sub") + "```\n" + line("Sub renamed", "tsk_sub") + "```\n");
    TaskFile own = task("tsk_sub", "Sub renamed", "Own notes\n" + line("Sub", "tsk_sub"));
    EXPECT_EQ(loaded("tsk_sub"), own);
    // The note shows the two parents and not the subtask, so a new subtask title gives it nothing
    // to change.
    EXPECT_EQ(read_at("Week.md"), line("P1", "tsk_p1") + line("P2", "tsk_p2"));
}

TEST_F(Updates, AFailingChangeWritesNothingAfterThePreparation)
{
    put(task("tsk_a", "A"));
    write_at("Week.md", line("A", "tsk_a") + "- [ ] Plain\n");
    auto session = open_session();
    const auto before = files();
    // Changes the record before it fails, so the test can tell whether a half-made change is
    // thrown away or reaches the disk.
    auto refuse = [](TaskFile& task) -> VoidResult {
        task.title = "Changed";
        task.completed = true;
        return tavrik_common::make_error(ErrorKind::AlreadyExists, "The task changed while the inspector was open");
    };

    expect_error(try_update_task(session, reference_of("tsk_a"), refuse), ErrorKind::AlreadyExists,
        "The task changed while the inspector was open");
    // This task already has its file and identifier, so there is nothing to prepare and the
    // notebook stays exactly as it was.
    EXPECT_EQ(files(), before);

    // The plain line is prepared (its file made, its identifier written),
    // and nothing more.
    expect_error(try_update_task(session, reference_of("legacy:Week.md:1"), refuse), ErrorKind::AlreadyExists,
        "The task changed while the inspector was open");
    auto records = parse_tasks(read_at("Week.md"));
    ASSERT_EQ(records.size(), 2u);
    ASSERT_TRUE(records[1].id);
    // The file holds the title \"Plain\" and no tick, so neither of the two edits made by the
    // failing change was kept.
    EXPECT_EQ(loaded(*records[1].id), task(*records[1].id, "Plain"));
    EXPECT_FALSE(records[1].completed);
}

// Makes the same clash twice, first with merging switched off and then with the setting a session
// opens with.
TEST_F(Updates, AChangeOnDiskMeanwhileIsMergedOrRefused)
{
    put(task("tsk_a", "A", "First line\n\nLast line\n"));
    write_at("Week.md", line("A", "tsk_a"));
    auto reference = reference_of("tsk_a");
    // Another program edits the task file while the change is made.
    auto edit_elsewhere = [&](TaskFile& task) -> VoidResult {
        task.completed = true;
        // The qualified name is needed because the parameter called task hides the fixture's
        // function of that name.
        put(::task_service_test::task("tsk_a", "A", "First line\n\nLast line, edited elsewhere\n"));
        return {};
    };

    auto strict = open_session();
    strict.set_merge_on_save(false);
    expect_error(try_update_task(strict, reference, edit_elsewhere), ErrorKind::AlreadyExists,
        "Task changed outside Tavrik");
    // The refusal leaves the note unticked as well; the line isn't changed ahead of the task file.
    EXPECT_EQ(read_at("Week.md"), line("A", "tsk_a"));

    // Puts the first text back, since the refused run left the other program's edit in the file
    // and the second run must start without it.
    put(task("tsk_a", "A", "First line\n\nLast line\n"));
    auto merging = open_session();
    auto updated = try_update_task(merging, reference, edit_elsewhere);
    ASSERT_TRUE(updated) << updated.error();
    // Both sides survive: the tick comes from the change made here, the last line from the edit
    // made elsewhere.
    TaskFile expected = task("tsk_a", "A", "First line\n\nLast line, edited elsewhere\n");
    expected.completed = true;
    EXPECT_EQ(loaded("tsk_a"), expected);
    EXPECT_EQ(read_at("Week.md"), line("A", "tsk_a", true));
}

TEST_F(Updates, SubtasksAddedToTheBodyGetTheirFiles)
{
    put(task("tsk_a", "A"));
    write_at("Week.md", line("A", "tsk_a"));
    auto session = open_session();
    auto updated = update_task(session, reference_of("tsk_a"),
        [](TaskFile& task) { task.body = "Steps:\n" + line("Step one", "tsk_step"); });
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(loaded("tsk_step"), task("tsk_step", "Step one"));
    // The new subtask is listed right after its parent, found through the parent's body, as no
    // note names it.
    EXPECT_EQ(ids(listed()), (std::vector<std::string> { "tsk_a", "tsk_step" }));
}

// Each case starts from the header A, X, B and replaces the fields A and B, which the task is said
// to have had. X is in the header but not among those, so it has to keep its place whatever the
// new fields are.
TEST_F(Updates, EditedFieldsTakeThePlacesOfTheFieldsTheyReplace)
{
    const auto a = field("prop_a", "A");
    // Shares its identifier with the field above and differs in name, which makes it a rename and
    // not a new field.
    const auto a2 = field("prop_a", "A2");
    const auto x = field("prop_x", "X");
    const auto b = field("prop_b", "B");
    const auto c = field("prop_c", "C");
    const auto d = field("prop_d", "D", PropertyKind::Number);
    struct Case {
        const char* name;
        std::vector<TaskFieldDefinition> next;
        std::vector<std::string> header;
    };
    // In the first case A becomes A2 by identifier, X stays, and C takes the place B leaves: A2,
    // X, C. With D as well, the places are used up and D is added at the end. With A2 alone,
    // nothing takes B's place and it closes up.
    const std::vector<Case> cases {
        { "renamed and replaced in place", { a2, c }, { "A2", "X", "C" } },
        { "a further field goes last", { a2, c, d }, { "A2", "X", "C", "D" } },
        { "a field no longer used is dropped", { a2 }, { "A2", "X" } },
        { "all of the task's fields gone", {}, { "X" } },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.name);
        // A note and a task of its own for each case, so no case sees the header left by the one
        // before.
        const std::string name = "Case " + std::to_string(i) + ".md";
        const std::string id = "tsk_case" + std::to_string(i);
        put_with_properties(id.c_str(), "Task", { property("prop_a", "A", "kept"), property("prop_x", "X", "x"),
                                                    property("prop_b", "B", "b") });
        write_at(name, fields_header({ a, x, b }) + "# Note\n" + line("Task", id));

        auto merged = update_document_fields(*notebook, at(name.c_str()), { a, b }, k.next);
        ASSERT_TRUE(merged) << merged.error();
        const std::string text = read_at(name);
        auto header = tavrik_markdown::task_fields::parse_document_task_fields(text);
        ASSERT_TRUE(header);
        EXPECT_EQ(names(*header), k.header);
        // Compares everything from the heading on, which shows that no text slipped in between the
        // heading and the task line when the header was replaced.
        EXPECT_EQ(text.substr(text.find("# Note")), "# Note\n" + text.substr(text.find("- [ ]")));
        // The note's tasks follow the merged header, values kept by field.
        EXPECT_EQ(names(loaded(id).properties), k.header);
        // The value \"kept\" was stored under the name A and must now be found under A2, since
        // values follow the identifier. In the last case X is what remains at the front, with its
        // own value \"x\".
        EXPECT_EQ(loaded(id).properties.front().value, k.header.front() == "A2" ? "kept" : "x");
    }

    // Without a header, the fields the note's tasks use stand in for it.
    put_with_properties("tsk_bare", "Bare", { property("prop_a", "A", ""), property("prop_b", "B", "") });
    write_at("Bare.md", line("Bare", "tsk_bare"));
    // With no header in the note, A and B come from the task's properties; A2 and C then take
    // their places, and the result is written as a new header.
    auto merged = update_document_fields(*notebook, at("Bare.md"), { a, b }, { a2, c });
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(names(*tavrik_markdown::task_fields::parse_document_task_fields(read_at("Bare.md"))),
        (std::vector<std::string> { "A2", "C" }));

    // A canvas can show tasks but is refused here, even though the fields passed in are valid
    // ones.
    write_at("Board.canvas", canvas_text({}));
    expect_error(update_document_fields(*notebook, at("Board.canvas"), { a }, { a2 }), ErrorKind::InvalidData,
        "Select a Markdown document for tasks");
}

TEST_F(Updates, TheHeaderChangesOnlyWhenTheTaskFieldsDo)
{
    // A header spelled in a way of its own: any rewrite would show.
    const std::string header = R"(<!-- tavrik:task-fields {"v":1,  "fields":[{"id":"prop_a","name":"A","kind":"text","show_badge":false},{"id":"prop_x","name":"X","kind":"text","show_badge":false},{"id":"prop_b","name":"B","kind":"text","show_badge":false}]} -->)" "\n";
    // Properties are given the same badge setting as the header above, so that the two agree and
    // the first update has no difference to write.
    auto hidden = [](TaskProperty property) {
        property.show_badge = false;
        return property;
    };
    TaskFile record = task("tsk_a", "Task");
    record.properties = { hidden(property("prop_a", "A", "1")), hidden(property("prop_x", "X", "")),
        hidden(property("prop_b", "B", "2")) };
    put(record);
    write_at("Week.md", header + line("Task", "tsk_a"));
    ASSERT_TRUE(tavrik_markdown::task_fields::parse_document_task_fields(read_at("Week.md")));

    auto session = open_session();
    auto completed = update_task(session, reference_of("tsk_a"), complete);
    ASSERT_TRUE(completed) << completed.error();
    // The header is compared as text and not parsed, so a rewrite with the same fields but other
    // spacing would fail here.
    EXPECT_EQ(read_at("Week.md"), header + line("Task", "tsk_a", true));

    // Renames A, leaves X alone and puts C where B was. The fields now differ from the header, so
    // this time it has to be rewritten.
    auto renamed = update_task(session, reference_of("tsk_a"), [&](TaskFile& task) {
        task.properties = { hidden(property("prop_a", "A2", "1")), hidden(property("prop_x", "X", "")),
            hidden(property("prop_c", "C", "3")) };
    });
    ASSERT_TRUE(renamed) << renamed.error();
    const std::string text = read_at("Week.md");
    EXPECT_EQ(names(*tavrik_markdown::task_fields::parse_document_task_fields(text)),
        (std::vector<std::string> { "A2", "X", "C" }));
    // The tick from the first update is still in the line after the header was replaced.
    EXPECT_TRUE(text.ends_with(line("Task", "tsk_a", true)));
    EXPECT_EQ(names(loaded("tsk_a").properties), (std::vector<std::string> { "A2", "X", "C" }));
}

TEST_F(Updates, RemovingACardTaskRemovesEveryCardOfItAndItsArrows)
{
    put(task("tsk_card", "Card"));
    // Two cards show the same task, with a sticky note between them. Each of the three arrows has
    // at least one end on a card, so none can stay once both cards are gone.
    write_at("Board.canvas", canvas_text({ { "one", "tsk_card" }, { "note", std::nullopt, canvas::NodeKind::Sticky },
                                             { "two", "tsk_card" } },
                                 { { "one", "note" }, { "note", "two" }, { "two", "one" } }));
    auto reference = reference_of("tsk_card");
    auto session = open_session();

    auto removed = remove_task(session, reference);
    ASSERT_TRUE(removed) << removed.error();
    const std::string left = read_at("Board.canvas");
    auto board = canvas::Board::decode(left).expect("the canvas stays valid");
    ASSERT_EQ(board.nodes.size(), 1u);
    EXPECT_EQ(board.nodes[0].id, "note");
    EXPECT_TRUE(board.edges.empty());
    // Removing takes the task off the board; its file stays, unchanged.
    EXPECT_EQ(loaded("tsk_card"), task("tsk_card", "Card"));

    // The same reference a second time: its cards are gone, so it's refused and the board isn't
    // written again.
    expect_error(remove_task(session, reference), ErrorKind::InvalidData, "Task changed; refresh the list");
    EXPECT_EQ(read_at("Board.canvas"), left);
}

TEST_F(Updates, RemovingALineTakesItFromItsNoteOrParent)
{
    put(task("tsk_a", "A"));
    // The indented line belongs to the step above it and must go with it when the step is removed.
    put(task("tsk_parent", "Parent", "Intro\n- [ ] Step\n  Step detail\n"));
    write_at("Week.md", "# Week\n" + line("A", "tsk_a") + "- [ ] Plain\n" + line("Parent", "tsk_parent"));
    auto references = listed();
    // The order matters, as the references are used by index below: the parent's step comes right
    // after the parent, numbered within the parent's body and not within the note.
    ASSERT_EQ(ids(references),
        (std::vector<std::string> { "tsk_a", "legacy:Week.md:1", "tsk_parent", "legacy:tsk_parent:0" }));
    auto session = open_session();

    ASSERT_TRUE(remove_task(session, references[3]));
    EXPECT_EQ(loaded("tsk_parent").body, "Intro\n");
    ASSERT_TRUE(remove_task(session, references[0]));
    EXPECT_EQ(read_at("Week.md"), "# Week\n- [ ] Plain\n" + line("Parent", "tsk_parent"));
    EXPECT_TRUE(exists_at(TASKS / "tsk_a.md"));
    // The plain line moved up when the line above went.
    expect_error(remove_task(session, references[1]), ErrorKind::NotFound, "Task changed; refresh the list");
    // \"Plain\" was 1 and is now 0. The old number would point at \"Parent\", so a reference that
    // no longer fits is refused instead of removing a neighbour, and a fresh one is needed.
    ASSERT_TRUE(remove_task(session, reference_of("legacy:Week.md:0")));
    EXPECT_EQ(read_at("Week.md"), "# Week\n" + line("Parent", "tsk_parent"));
}

TEST_F(Updates, TheRepairPassesOverWhatIsNoTaskFileAndStopsAtUnreadableText)
{
    put(task("tsk_a", "A"));
    put(task("tsk_parent", "Parent", line("A", "tsk_a")));
    // A finished copy waiting to be renamed into place, and a copy under
    // another name: rewriting either would save over the real file.
    write_at(TASKS / ".tmpAbC123", task_text("tsk_parent"));
    write_at(TASKS / "tsk_copy.md", task_text("tsk_parent"));
    // Named like a task file but without the contents of one. It's passed over, so even the line
    // that shows the task keeps its old title.
    write_at(TASKS / "tsk_text.md", "Just some text\n" + line("A", "tsk_a"));
    // These bytes are not UTF-8, yet the repair below succeeds, unlike with the unreadable .md
    // file at the end of the test.
    write_at(TASKS / "README", "\xff\xfe");
    // Never saved: the repair takes the title from the record it is given, so no file for the new
    // title is needed.
    TaskFile renamed = task("tsk_a", "A renamed");

    auto repaired = repair_references(*notebook, renamed);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(loaded("tsk_parent").body, line("A renamed", "tsk_a"));
    EXPECT_EQ(read_at(TASKS / ".tmpAbC123"), *tavrik_markdown::task_file::serialize_task_file(task("tsk_parent", "Parent", line("A", "tsk_a"))));
    // The two were written with the same text, so with the first shown unchanged, being equal
    // shows the second is unchanged too.
    EXPECT_EQ(read_at(TASKS / "tsk_copy.md"), read_at(TASKS / ".tmpAbC123"));
    EXPECT_EQ(read_at(TASKS / "tsk_text.md"), "Just some text\n" + line("A", "tsk_a"));

    // The byte E9 opens a longer UTF-8 sequence that never follows. Such a file might hold a line
    // to repair, so the repair ends with an error naming it.
    write_at(TASKS / "tsk_latin.md", "caf\xe9");
    expect_error(repair_references(*notebook, renamed), ErrorKind::InvalidData,
        "tsk_latin.md: stream did not contain valid UTF-8");
}

TEST_F(Updates, ANoteWhoseNameIsNotUnicodeCanBeEdited)
{
    write_at("Caf\xe9.md", "- [ ] Coffee\n");
    auto reference = listed().at(0);
    // The byte that isn't Unicode is shown as the replacement character. This text no longer names
    // the file on disk, so the update below must find the note by other means.
    ASSERT_EQ(reference.source, "Caf\xef\xbf\xbd.md");
    auto session = open_session();

    auto updated = update_task(session, reference, complete);
    ASSERT_TRUE(updated) << updated.error();
    auto records = parse_tasks(read_at("Caf\xe9.md"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].completed);
    // The plain line got its identifier from the update, so the removal needs a reference looked
    // up anew.
    ASSERT_TRUE(remove_task(session, reference_of(*records[0].id)));
    EXPECT_EQ(read_at("Caf\xe9.md"), "");
}

TEST_F(Updates, SeveralTasksAreRepairedInOnePassAndATaskKeepsItsOwnFile)
{
    // The task files as the changes left them; the lines that show them not yet.
    TaskFile a = task("tsk_a", "A renamed", line("B", "tsk_b"));
    TaskFile b = task("tsk_b", "B");
    b.completed = true;
    put(a);
    put(b);
    put(task("tsk_parent", "Parent", line("A", "tsk_a") + line("B", "tsk_b")));
    write_at("Week.md", "# Week\n" + line("A", "tsk_a") + "- [ ] Plain\n" + line("B", "tsk_b"));

    auto repaired = repair_references(*notebook, std::vector<TaskFile> { a, b });
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(read_at("Week.md"), "# Week\n" + line("A renamed", "tsk_a") + "- [ ] Plain\n" + line("B", "tsk_b", true));
    EXPECT_EQ(loaded("tsk_parent").body, line("A renamed", "tsk_a") + line("B", "tsk_b", true));
    // A's own file takes B's change, in its subtask line.
    EXPECT_EQ(loaded("tsk_a").title, "A renamed");
    // The body has B's tick while the title above is still A's new one: writing the subtask line
    // didn't bring back an older state of the file.
    EXPECT_EQ(loaded("tsk_a").body, line("B", "tsk_b", true));
}

// A change repaired at the places a listing knows leaves every file as the
// repair over the whole notebook does: a note task with copies in another
// note and in two task bodies, a subtask, a plain line and a card's task.
TEST_F(Updates, ARepairAtTheKnownPlacesWritesWhatTheWholeRepairWrites)
{
    put(task("tsk_a", "A"));
    put(task("tsk_parent", "Parent", line("A", "tsk_a") + line("Sub", "tsk_sub")));
    put(task("tsk_sub", "Sub"));
    put(task("tsk_other", "Other", "Intro\n" + line("A", "tsk_a")));
    put(task("tsk_card", "Card", line("A", "tsk_a")));
    write_at("Week.md", "# Week\n" + line("A", "tsk_a") + line("Parent", "tsk_parent") + "- [ ] Plain\n");
    write_at("Notes/Copy.md", "Again:\n" + line("A", "tsk_a"));
    write_at("Other.md", line("Other", "tsk_other"));
    write_at("Board.canvas", canvas_text({ { "c1", "tsk_card" } }));
    const auto initial = files();
    // Files made since the snapshot are deleted first, then the old contents are written back.
    // Without the deleting, a task file created for the plain line would be left over for the next
    // run.
    const auto restore = [&] {
        for (const auto& [name, bytes] : files())
            if (!initial.contains(name))
                fs::remove(root / name);
        for (const auto& [name, bytes] : initial)
            write_at(name, bytes);
    };
    // The notes and task files, without the store's own records.
    const auto shown = [&] {
        std::map<std::string, std::string> out;
        for (auto& [name, bytes] : files())
            if (name.ends_with(".md") && (!name.starts_with(".tavrik") || name.starts_with(TASKS.string())))
                out.emplace(name, bytes);
        return out;
    };
    // Flips the tick and adds to the title, so both parts of a shown line have to change.
    const auto rename_and_complete = [](TaskFile& record) {
        record.title += " renamed";
        record.completed = !record.completed;
    };

    for (const char* id : { "tsk_a", "tsk_sub", "legacy:Week.md:2", "tsk_card" }) {
        SCOPED_TRACE(id);
        restore();
        PlaceIndex index;
        auto session = open_session();
        // The listing fills the index with the places where it met each task, the same ones the
        // repair is then limited to.
        auto references = list_with_documents(listing_scope(session), DocumentVisitor(), {}, &index);
        ASSERT_TRUE(references) << references.error();
        const auto reference = std::find_if(references->begin(), references->end(),
            [&](const TaskReference& r) { return r.id == id; });
        ASSERT_NE(reference, references->end());
        // A task may have no entry in the index; it's then updated with empty places instead of a
        // dereferenced end iterator.
        const auto known = index.find(reference->id);
        auto at_places = update_task_at(session, *reference, rename_and_complete,
            known == index.end() ? TaskPlaces() : known->second);
        ASSERT_TRUE(at_places) << at_places.error();
        const auto by_places = shown();

        restore();
        auto whole_session = open_session();
        // The reference from the first listing can be used again because the notebook was put back
        // to the state it was listed in.
        auto whole = update_task(whole_session, *reference, rename_and_complete);
        ASSERT_TRUE(whole) << whole.error();
        auto whole_files = shown();
        // A plain line is given a fresh identifier by each run.
        if (reference->positional()) {
            // The identifiers differ between the runs, so the contents can't be equal. The number
            // of files is compared instead, and then the line itself, third in the note after
            // \"A\" and \"Parent\".
            ASSERT_EQ(by_places.size(), whole_files.size());
            EXPECT_EQ(parse_tasks(by_places.at("Week.md"))[2].title, "Plain renamed");
            EXPECT_TRUE(parse_tasks(by_places.at("Week.md"))[2].completed);
            continue;
        }
        EXPECT_EQ(by_places, whole_files);
    }
}

// What a repair at places reads: only the named notes and task files. A
// note that is not named is left as it is, even one the whole repair would
// stop at; a named place that is gone is passed over; a named task file
// that is not text still ends the repair.
TEST_F(Updates, ARepairAtPlacesReadsOnlyThosePlaces)
{
    put(task("tsk_parent", "Parent", line("A", "tsk_a")));
    put(task("tsk_elsewhere", "Elsewhere", line("A", "tsk_a")));
    write_at("Week.md", line("A", "tsk_a"));
    write_at("Unnamed.md", line("A", "tsk_a"));
    write_at("Latin.md", "caf\xe9 " + line("A", "tsk_a"));
    TaskFile renamed = task("tsk_a", "A renamed");
    renamed.completed = true;
    // Week.md is named twice and must come out the same as if named once. Gone.md, tsk_gone and
    // tsk_a have no files here, and the repair must neither fail on them nor create them.
    const TaskPlaces places { { at("Week.md"), at("Gone.md"), at("Week.md") }, { "tsk_parent", "tsk_gone", "tsk_a" } };

    auto repaired = repair_references(*notebook, renamed, places);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(read_at("Week.md"), line("A renamed", "tsk_a", true));
    EXPECT_EQ(loaded("tsk_parent").body, line("A renamed", "tsk_a", true));
    EXPECT_EQ(read_at("Unnamed.md"), line("A", "tsk_a"));
    EXPECT_EQ(loaded("tsk_elsewhere").body, line("A", "tsk_a"));
    EXPECT_FALSE(exists_at("Gone.md"));
    EXPECT_FALSE(exists_at(TASKS / "tsk_gone.md"));
    // The whole repair stops at the note that is not text.
    EXPECT_FALSE(repair_references(*notebook, renamed));

    write_at(TASKS / "tsk_latin.md", "caf\xe9");
    // No notes are named and a single task file is, so the error can come from that file alone and
    // not from Latin.md.
    expect_error(repair_references(*notebook, renamed, TaskPlaces { {}, { "tsk_latin" } }), ErrorKind::InvalidData,
        "tsk_latin.md: stream did not contain valid UTF-8");
}

// A tick at its places reads its own note and the editor's, where a copy
// may have been typed since the listing; a note the listing did not name
// is not read.
TEST_F(Updates, AnUpdateAtPlacesRepairsItsOwnNoteAndTheEditorsNote)
{
    put(task("tsk_a", "A"));
    write_at("Week.md", "# Week\n" + line("A", "tsk_a"));
    write_at("Typed.md", "");
    auto session = open_session();
    // Taken while Typed.md is still empty, so the reference knows the task from Week.md.
    const TaskReference reference = reference_of("tsk_a");
    ASSERT_TRUE(session.navigate(Selection::Document { at("Typed.md") }));
    session.update_editor_text(line("A", "tsk_a"));
    write_at("Unnamed.md", line("A", "tsk_a"));

    // The places are empty on purpose: Week.md can be reached through the reference and Typed.md
    // through the editor, while nothing leads to Unnamed.md.
    auto updated = update_task_at(session, reference, complete, TaskPlaces());
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_TRUE(loaded("tsk_a").completed);
    EXPECT_EQ(read_at("Week.md"), "# Week\n" + line("A", "tsk_a", true));
    // The line was typed but not saved, so finding it ticked on disk shows that the editor's text
    // was written as well as repaired.
    EXPECT_EQ(read_at("Typed.md"), line("A", "tsk_a", true));
    EXPECT_EQ(read_at("Unnamed.md"), line("A", "tsk_a"));
}
