/*
 * Writes notes, canvases and task files into a test notebook, lists the tasks found in them, and
 * compares ids, order, placing and values with hand-written expectations. A listing takes the
 * notes first, folders before the files beside them, and then the canvases, and it follows a task
 * into the body of its task file to find subtasks. A task with an identifier is listed at the
 * first place that reaches it, so the order of documents decides which copy survives. Tasks
 * without one get an id built from their holder and their index there. The later tests cover the
 * neighbouring calls that rest on the same order: visiting documents, listing the open document,
 * cutting an excerpt, and stopping part way.
 */
#include "fixture.h"

#include <algorithm>
#include <tuple>

using namespace task_service_test;
using tavrik_common::Json;

namespace {

// The placing of one reference, for comparing whole listings.
using Place = std::tuple<std::string, std::string, std::string, bool, std::size_t>;

// Flattens references into tuples so that one comparison checks order, repeats and placing
// together. The two path-like columns differ on purpose: the document text uses backslashes, while
// the source is the slash-separated path, or the parent's id when the reference is a subtask.
std::vector<Place> places(const std::vector<TaskReference>& references)
{
    std::vector<Place> out;
    for (const auto& reference : references)
        out.emplace_back(reference.id, reference.document.text(), reference.source, reference.subtask, reference.index);
    return out;
}

class Listing : public TaskNotebook {};

// A place index as sorted lines: "id note path" and "id task parent".
std::vector<std::string> described(const PlaceIndex& index)
{
    // Sorting makes the result independent of the order in which the index holds its keys and
    // paths. Repeats are not removed here, so a path held twice by the index would show up as two
    // equal lines.
    std::vector<std::string> out;
    for (const auto& [id, places] : index) {
        for (const auto& note : places.notes)
            out.push_back(id + " note " + note.as_path().generic_string());
        for (const auto& file : places.task_files)
            out.push_back(id + " task " + file);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(Listing, EachTaskIsListedOnceWhereItIsFirstFound)
{
    write_at("Notes/Inbox.md", line("Shared", "tsk_shared") + "- [ ] Plain\n");
    // Indexes count task lines, including those left out as repeats. Here Parent is 0, Shared
    // again 1, Twice 2 and Twice again 3, so the last line becomes legacy:A.md:4 although only
    // three of this note's own lines are listed.
    write_at("A.md", "# A\n\n" + line("Parent", "tsk_parent") + line("Shared again", "tsk_shared")
            + line("Twice", "tsk_twice") + line("Twice again", "tsk_twice") + "- [ ] After the repeat\n");
    put(task("tsk_shared", "Shared"));
    // Two task files whose bodies hold each other, and one that holds itself.
    put(task("tsk_parent", "Parent", line("Child", "tsk_child") + "- [ ] Loose child\n"));
    // The child's body leads back to its parent. Since tsk_parent is already listed by then, the
    // line is dropped and the descent ends instead of going round for ever.
    put(task("tsk_child", "Child", line("Parent", "tsk_parent")));
    put(task("tsk_card", "Card", "- [ ] Card step\n" + line("Card", "tsk_card")));
    // Besides the usable card tsk_card, this holds a repeat of a task from a note, a node without
    // a task, and a card whose task file does not exist. None of those three adds a reference.
    write_at("Board.canvas", canvas_text({ { "c1", "tsk_shared" }, { "c2", std::nullopt, canvas::NodeKind::Sticky },
                                 { "c3", "tsk_card" }, { "c4", "tsk_no_file" } }));
    // A card listed before the note that holds the same task is still left
    // out: every note comes before every canvas.
    write_at("Z.md", line("Card in a note", "tsk_card"));

    // Inbox.md comes before A.md because folders are taken first. A subtask keeps the document of
    // the note it was reached through, but its source becomes the id of the task whose body holds
    // it, and its index restarts in that body.
    const std::vector<Place> expected {
        { "tsk_shared", "Notes\\Inbox.md", "Notes/Inbox.md", false, 0 },
        { "legacy:Notes/Inbox.md:1", "Notes\\Inbox.md", "Notes/Inbox.md", false, 1 },
        { "tsk_parent", "A.md", "A.md", false, 0 },
        { "tsk_child", "A.md", "tsk_parent", true, 0 },
        { "legacy:tsk_parent:1", "A.md", "tsk_parent", true, 1 },
        { "tsk_twice", "A.md", "A.md", false, 2 },
        { "legacy:A.md:4", "A.md", "A.md", false, 4 },
        { "tsk_card", "Z.md", "Z.md", false, 0 },
        { "legacy:tsk_card:0", "Z.md", "tsk_card", true, 0 },
    };
    EXPECT_EQ(places(listed()), expected);

    // Without the note, the card is listed, cards counted whatever their kind.
    fs::remove(root / "Z.md");
    // Inbox.md gives two references and A.md five, so the card and its step stand at 7 and 8. The
    // card's index is 2 because the repeated card and the sticky node before it are counted.
    auto references = listed();
    ASSERT_EQ(references.size(), 9u);
    EXPECT_EQ(places({ references[7], references[8] }),
        (std::vector<Place> { { "tsk_card", "Board.canvas", "Board.canvas", false, 2 },
            { "legacy:tsk_card:0", "Board.canvas", "tsk_card", true, 0 } }));
    EXPECT_EQ(references[7].root, root);
}

// Beside its references a listing can tell where every line of a task lies
// that has copies in other notes or task bodies (also those left out as
// duplicates); a task found only at its own place is not keyed, nor is a
// line without identifier.
TEST_F(Listing, AListingKnowsWhereTheCopiesOfEachTaskLie)
{
    // The same task stands twice in this note, yet the index must name the note once for it. The
    // expected lines below hold a single "tsk_shared note Notes/Inbox.md".
    write_at("Notes/Inbox.md", line("Shared", "tsk_shared") + "- [ ] Plain\n" + line("Shared", "tsk_shared"));
    write_at("A.md", line("Parent", "tsk_parent") + line("Shared again", "tsk_shared") + line("Alone", "tsk_alone")
            + "- [ ] Plain\n");
    put(task("tsk_shared", "Shared"));
    put(task("tsk_alone", "Alone"));
    put(task("tsk_parent", "Parent", line("Child", "tsk_child") + line("Shared", "tsk_shared")));
    put(task("tsk_child", "Child", line("Parent", "tsk_parent") + "- [ ] Loose child\n"));
    put(task("tsk_card_step", "Card step"));
    // This body gives two different outcomes. Alone is also in A.md, so both of its places are
    // indexed, while Card step is found nowhere else and must get no key.
    put(task("tsk_on_card", "On card", line("Card step", "tsk_card_step") + line("Alone", "tsk_alone")));
    write_at("Board.canvas", canvas_text({ { "c1", "tsk_shared" }, { "c2", "tsk_on_card" }, { "c3", "tsk_gone" } }));

    PlaceIndex index;
    // An empty visitor and an empty stop function are accepted, which lets a caller ask for the
    // index alone. The index is filled through the pointer during the same pass.
    auto listed_here = list_with_documents(listing_scope(open_session()), DocumentVisitor(), {}, &index);
    ASSERT_TRUE(listed_here) << listed_here.error();
    // Asking for the index must not change the listing itself; the copies it records stay left out
    // of the references.
    EXPECT_EQ(places(*listed_here), places(listed()));
    EXPECT_EQ(described(index), (std::vector<std::string> {
                                    "tsk_alone note A.md",
                                    "tsk_alone task tsk_on_card",
                                    "tsk_parent note A.md",
                                    "tsk_parent task tsk_child",
                                    "tsk_shared note A.md",
                                    "tsk_shared note Notes/Inbox.md",
                                    "tsk_shared task tsk_parent",
                                }));

    // A card's task has no line of its own: every line of it is a copy.
    const TaskReference card = reference_of("tsk_on_card");
    // The place of a reference takes one of three forms: nothing for a card, the holding task's id
    // for a subtask, and the note's path for a line in a note.
    EXPECT_TRUE(own_place(card).empty());
    EXPECT_EQ(own_place(reference_of("tsk_card_step")).task_files, std::vector<std::string> { "tsk_on_card" });
    EXPECT_EQ(own_place(reference_of("tsk_alone")).notes, std::vector<NotebookPath> { at("A.md") });
}

TEST_F(Listing, ValuesComeFromTheTaskFileWhenItLoadsAndFromTheLineOtherwise)
{
    struct Case {
        const char* name;
        std::string line;
        std::optional<TaskFile> file;
        std::string title;
        bool completed;
        std::optional<std::string> due;
        std::optional<std::uint32_t> remind;
        std::string notes;
    };
    auto with = [](TaskFile record, bool done, std::optional<std::string> due, std::optional<std::uint32_t> remind) {
        record.completed = done;
        record.due = std::move(due);
        record.remind_minutes = remind;
        return record;
    };
    // The fallback differs by field. When the task file loads, its title, completion, reminder and
    // body win even where they are empty or contradict the line, as with the ticked line of tsk_b,
    // which is listed as open. Only a due date missing from the file is taken from the line.
    // Without a loadable file, the line supplies everything.
    const std::vector<Case> cases {
        { "the file's due beats the line's; no reminder in the file, none listed",
            R"(- [ ] Line title <!-- tavrik:task {"v":3,"id":"tsk_a","due":"2024-05-01","remind_minutes":10} -->)",
            with(task("tsk_a", "File **title**"), true, "2024-06-01 09:30", std::nullopt), "File title", true,
            "2024-06-01 09:30", std::nullopt, "" },
        { "without a due in the file the line's is used; notes from the body",
            R"(- [x] Line <!-- tavrik:task {"v":3,"id":"tsk_b","due":"2024-05-02","notes":"line notes"} -->)",
            with(task("tsk_b", "File", "Body notes\n"), false, std::nullopt, 45), "File", false, "2024-05-02", 45,
            "Body notes\n" },
        { "a missing task file: everything from the line",
            R"(- [x] Line **only** <!-- tavrik:task {"v":3,"id":"tsk_c","due":"2024-05-03","remind_minutes":5,"notes":"from the line"} -->)",
            std::nullopt, "Line only", true, "2024-05-03", 5, "from the line" },
        { "a file that does not load counts as missing", line("Broken file", "tsk_d"), std::nullopt, "Broken file",
            false, std::nullopt, std::nullopt, "" },
        { "a line without identifier", "- [ ] Plain [link](x.md)", std::nullopt, "Plain link", false, std::nullopt,
            std::nullopt, "" },
    };
    // Each case adds one task line and no body here contains a task, so reference i belongs to
    // case i. A case with a subtask in its body would shift all later comparisons.
    std::string note;
    for (const auto& c : cases) {
        note += c.line + "\n";
        if (c.file)
            put(*c.file);
    }
    // Gives tsk_d a file that exists but cannot be parsed; the listing must fall back to the line
    // rather than fail.
    write_at(TASKS / "tsk_d.md", "not a task file");
    write_at("Values.md", note);

    auto references = listed();
    ASSERT_EQ(references.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const TaskReference& got = references[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(got.title, c.title);
        EXPECT_EQ(got.completed, c.completed);
        EXPECT_EQ(got.due, c.due);
        EXPECT_EQ(got.remind_minutes, c.remind);
        EXPECT_EQ(got.notes, c.notes);
        // Neither the note nor the task files define properties in these cases, so none may be
        // made up.
        EXPECT_TRUE(got.properties.empty());
    }
}

TEST_F(Listing, PropertiesFollowTheNoteFieldsInMemoryOnly)
{
    const std::vector<TaskFieldDefinition> fields { field("prop_owner", "Owner"),
        field("prop_size", "Size", PropertyKind::Number) };
    TaskFile kept = task("tsk_kept", "Kept");
    // One stored value matches a field of the note and the other does not. Listing must keep the
    // 3, drop prop_old and add the missing Owner, in the order of the note's fields.
    kept.properties = { property("prop_size", "Size", 3, PropertyKind::Number),
        property("prop_old", "Old", "gone from the note") };
    put(kept);
    TaskFile other = task("tsk_other", "Other");
    other.properties = { property("prop_old", "Old", "stays") };
    put(other);
    write_at("Fields.md", fields_header(fields) + line("Kept", "tsk_kept") + line("No file", "tsk_none") + "- [ ] Plain\n");
    write_at("Plain.md", line("Other", "tsk_other") + line("No file either", "tsk_none_either"));
    // Snapshot taken before listing. The comparison at the end shows that fitting the properties
    // to the fields wrote nothing back, so prop_old is still in the task file.
    const auto before = files();

    auto references = listed();
    ASSERT_EQ(references.size(), 5u);
    // A field without a value still appears, empty for text and null for a number. This holds for
    // a task without a file and for a line without an identifier too.
    const std::vector<TaskProperty> defaults { property("prop_owner", "Owner", ""),
        property("prop_size", "Size", nullptr, PropertyKind::Number) };
    const std::vector<TaskProperty> kept_values { property("prop_owner", "Owner", ""),
        property("prop_size", "Size", 3, PropertyKind::Number) };
    EXPECT_EQ(references[0].properties, kept_values);
    EXPECT_EQ(references[1].properties, defaults);
    EXPECT_EQ(references[2].properties, defaults);
    // Without fields in the note: the file's own, or none.
    EXPECT_EQ(references[3].properties, other.properties);
    EXPECT_TRUE(references[4].properties.empty());
    EXPECT_EQ(files(), before);
}

TEST_F(Listing, LinesWithoutIdentifierAreListedByPosition)
{
    // A checkbox inside the code fence is not a task and uses up no index, so Three is 2 and not
    // 3. The indented Four is counted in the same flat sequence, as 3.
    write_at("Tasks.md", "- [ ] One\n- [x] Two\n```\n- [ ] In code\n```\n- [ ] Three\n  - [ ] Four\n");
    write_at("Notes/Week/Plan.md", "Intro\n- [ ] First\n");
    const auto before = files();

    auto references = listed();
    EXPECT_EQ(ids(references), (std::vector<std::string> { "legacy:Notes/Week/Plan.md:0", "legacy:Tasks.md:0",
                                   "legacy:Tasks.md:1", "legacy:Tasks.md:2", "legacy:Tasks.md:3" }));
    ASSERT_EQ(references.size(), 5u);
    EXPECT_EQ(references[4].title, "Four");
    EXPECT_TRUE(references[4].positional());
    // Listing must not give these lines an identifier or otherwise touch the notes.
    EXPECT_EQ(files(), before);
}

TEST_F(Listing, ANoteThatCannotBeReadFailsTheListingACanvasIsLeftOut)
{
    write_at("Good.md", line("Good", "tsk_good"));
    // Three ways for a canvas to be unusable: text that is not JSON, bytes that are not UTF-8, and
    // JSON whose content is not accepted. Each is passed over, and the valid canvas still gives
    // its card.
    write_at("Broken.canvas", "{ not json");
    write_at("Latin.canvas", "\xff\xfe");
    write_at("Wrong.canvas", R"({"version":2,"nodes":[{"id":"x"}]})");
    put(task("tsk_card", "Card"));
    put(task("tsk_good", "Good"));
    write_at("Valid.canvas", canvas_text({ { "c", "tsk_card" } }));
    EXPECT_EQ(ids(listed()), (std::vector<std::string> { "tsk_good", "tsk_card" }));

    write_at("Notes/Latin.md", "caf\xe9\n");
    auto session = open_session();
    std::vector<std::string> visited;
    const DocumentVisitor visitor = [&](const NotebookPath& path, std::string_view) { visited.push_back(path.text()); };
    expect_error(list(session), ErrorKind::InvalidData, "Notes/Latin.md: stream did not contain valid UTF-8");
    expect_error(list_with_documents(session, visitor), ErrorKind::InvalidData,
        "Notes/Latin.md: stream did not contain valid UTF-8");
    expect_error(visit_documents(session, visitor), ErrorKind::InvalidData,
        "Notes/Latin.md: stream did not contain valid UTF-8");
    // The unreadable note lies in a folder and so comes before Good.md. The failure therefore
    // arrives before the first visit, in the listing and in the plain visit alike.
    EXPECT_TRUE(visited.empty());
}

TEST_F(Listing, VisitorsSeeEveryNoteWithItsText)
{
    write_at("B.md", "- [ ] Beta\n");
    // Holds no task, so it adds no reference, but the visitor must still receive it.
    write_at("A.md", "<!-- tavrik:task-list {\"v\":1} -->\n");
    write_at("Deep/C.md", "# C\n");
    write_at("Board.canvas", canvas_text({}));
    const std::vector<std::pair<std::string, std::string>> expected {
        { "Deep\\C.md", "# C\n" },
        { "A.md", "<!-- tavrik:task-list {\"v\":1} -->\n" },
        { "B.md", "- [ ] Beta\n" },
    };
    auto session = open_session();

    std::vector<std::pair<std::string, std::string>> seen;
    // The text arrives as a view, which owns nothing, so it is copied to be compared after the
    // call.
    const DocumentVisitor visitor = [&](const NotebookPath& path, std::string_view text) {
        seen.emplace_back(path.text(), std::string(text));
    };
    auto references = list_with_documents(session, visitor);
    ASSERT_TRUE(references) << references.error();
    EXPECT_EQ(ids(*references), std::vector<std::string> { "legacy:B.md:0" });
    EXPECT_EQ(seen, expected);

    seen.clear();
    auto visited = visit_documents(session, visitor);
    ASSERT_TRUE(visited) << visited.error();
    // Visiting without listing must give the same notes in the same order. The canvas is absent
    // from both, since only notes are visited.
    EXPECT_EQ(seen, expected);
}

TEST_F(Listing, TheCurrentDocumentIsListedFromItsUnsavedText)
{
    put(task("tsk_parent", "Parent", "- [ ] Sub step\n"));
    write_at("Open.md", line("Parent", "tsk_parent"));
    write_at("Board.canvas", canvas_text({ { "c", "tsk_parent" } }));
    auto session = open_session();
    // With no document chosen yet, the result is empty rather than an error.
    EXPECT_TRUE(list_current_document(session).empty());

    ASSERT_TRUE(session.navigate(Selection::Document { at("Open.md") }));
    session.update_editor_text(line("Parent", "tsk_parent") + "- [ ] Typed just now\n");
    auto references = list_current_document(session);
    // The new line is found in the editor's text, while the file on disk keeps its old content.
    // Sub step is missing from the result: this listing does not go into task bodies.
    EXPECT_EQ(ids(references), (std::vector<std::string> { "tsk_parent", "legacy:Open.md:1" }));
    EXPECT_EQ(references.at(1).title, "Typed just now");
    EXPECT_EQ(read_at("Open.md"), line("Parent", "tsk_parent"));

    ASSERT_TRUE(session.navigate(Selection::Document { at("Board.canvas") }));
    // An open canvas gives nothing here, even though its card has a loadable task file.
    EXPECT_TRUE(list_current_document(session).empty());
}

TEST_F(Listing, ASingleDocumentSessionListsItsDocumentOnly)
{
    put(task("tsk_card", "Card", "- [ ] Card step\n"));
    write_at("One.md", "- [ ] Here\n");
    write_at("Other.md", "- [ ] Elsewhere\n");
    write_at("Board.canvas", canvas_text({ { "c", "tsk_card" } }));

    auto one = list(single_session("One.md"));
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(ids(*one), std::vector<std::string> { "legacy:One.md:0" });
    auto board = list(single_session("Board.canvas"));
    ASSERT_TRUE(board) << board.error();
    // Unlike the listing of the current document, a single-document session on a canvas does list
    // its card, and the card's subtasks with it.
    EXPECT_EQ(ids(*board), (std::vector<std::string> { "tsk_card", "legacy:tsk_card:0" }));

    auto session = single_session("One.md");
    // The document disappears after the session was opened on it. That counts as an empty listing
    // and not as a failure.
    fs::remove(root / "One.md");
    auto gone = list(session);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_TRUE(gone->empty());
}

TEST_F(Listing, CanvasReferencesListTheCardsWithTheirSubtasks)
{
    put(task("tsk_one", "One", line("Sub", "tsk_sub")));
    put(task("tsk_sub", "Sub", "- [ ] Deeper\n"));
    put(task("tsk_two", "Two"));
    // The canvas is passed as text and never written to disk, so the path only labels the
    // references. The third card repeats tsk_one and is left out.
    const std::string text = canvas_text({ { "a", "tsk_one" }, { "b", "tsk_two" }, { "c", "tsk_one" } });

    auto references = canvas_references(*notebook, at("Boards/Plan.canvas"), text);
    EXPECT_EQ(places(references),
        (std::vector<Place> { { "tsk_one", "Boards\\Plan.canvas", "Boards/Plan.canvas", false, 0 },
            { "tsk_sub", "Boards\\Plan.canvas", "tsk_one", true, 0 },
            { "legacy:tsk_sub:0", "Boards\\Plan.canvas", "tsk_sub", true, 0 },
            { "tsk_two", "Boards\\Plan.canvas", "Boards/Plan.canvas", false, 1 } }));
    EXPECT_TRUE(canvas_references(*notebook, at("Plan.canvas"), "{}").empty());
}

TEST_F(Listing, ANoteNameThatIsNotUnicodeIsShownWithReplacementCharacters)
{
    write_at("Caf\xe9.md", "- [ ] Coffee\n");
    auto references = listed();
    ASSERT_EQ(references.size(), 1u);
    // The lone byte E9 is not valid UTF-8, so the source and the id show U+FFFD, encoded as EF BF
    // BD. The document path keeps the original byte, without which it would no longer name the
    // file.
    EXPECT_EQ(references[0].source, "Caf\xef\xbf\xbd.md");
    EXPECT_EQ(references[0].id, "legacy:Caf\xef\xbf\xbd.md:0");
    EXPECT_EQ(references[0].document.text(), "Caf\xe9.md");
}

TEST_F(Listing, SourceExcerptShowsTheLinesAroundTheTask)
{
    std::string text;
    for (int n = 1; n <= 14; ++n) {
        if (n == 2)
            text += line("Second", "tsk_second");
        else if (n == 10)
            text += "- [ ] Tenth\r\n";
        else
            text += "Line " + std::to_string(n) + "\n";
    }
    write_at("Long.md", text);
    put(task("tsk_second", "Second", "Intro\n- [ ] Sub\n"));
    put(task("tsk_card", "Card"));
    write_at("Board.canvas", canvas_text({ { "c", "tsk_card" } }));

    auto references = listed();
    ASSERT_EQ(references.size(), 4u);
    struct Case {
        const char* name;
        TaskReference reference;
        std::vector<std::string> lines;
        std::size_t first;
        std::size_t task;
    };
    const std::string second = line("Second", "tsk_second");
    // The first line and the task line are counted from 1, within the whole text and not within
    // the excerpt. For a subtask that text is the parent's body, and for a card it is just the
    // title.
    const std::vector<Case> cases {
        { "near the top", references[0], { "Line 1", second.substr(0, second.size() - 1), "Line 3", "Line 4", "Line 5", "Line 6" }, 1, 2 },
        { "a subtask in its parent's body", references[1], { "Intro", "- [ ] Sub" }, 1, 2 },
        { "by position, carriage returns dropped", references[2],
            { "Line 6", "Line 7", "Line 8", "Line 9", "- [ ] Tenth", "Line 11", "Line 12", "Line 13", "Line 14" }, 6,
            10 },
        { "a card: the task file's title", references[3], { "Card" }, 1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto excerpt = source_excerpt(*notebook, c.reference);
        ASSERT_TRUE(excerpt) << excerpt.error();
        EXPECT_EQ(*excerpt, (TaskExcerpt { c.lines, c.first, c.task }));
    }

    // The line above the positional task gains a task line: another title
    // stands at its place now.
    write_at("Long.md", "- [ ] Inserted\n" + text);
    // Tenth was task 1 of the note. After the insertion, index 1 belongs to Second, and the
    // differing title keeps the excerpt from showing the wrong task.
    expect_error(source_excerpt(*notebook, references[2]), ErrorKind::InvalidData, "Task changed; refresh the list");
    // Here the identifier is no longer in the note, which gives the same error as a changed
    // position. A missing file, tested next, is reported as not found instead.
    write_at("Long.md", "Nothing\n");
    expect_error(source_excerpt(*notebook, references[0]), ErrorKind::InvalidData, "Task changed; refresh the list");
    fs::remove(root / "Long.md");
    expect_error(source_excerpt(*notebook, references[0]), ErrorKind::NotFound, "No such file or directory");
}

// Big enough that the notes are read on several threads and in more than one
// batch: the tasks, the visits and the first failure still follow the scan.
TEST_F(Listing, ALargeNotebookIsListedInScanOrderAndStopsAtItsFirstUnreadableNote)
{
    constexpr int NOTES = 700;
    for (int n = 0; n < NOTES; ++n) {
        // Every third note goes into a folder, so scan order differs from the order of the numbers
        // and of writing.
        const std::string name = (n % 3 == 0 ? "Deep/Note " : "Note ") + std::to_string(n) + ".md";
        write_at(name, "- [ ] Task " + std::to_string(n) + "\n");
    }
    auto session = open_session();
    auto snapshot = session.scan();
    ASSERT_TRUE(snapshot);
    std::vector<std::string> scan_order;
    std::vector<std::string> expected_sources;
    for (const auto& entry : snapshot->entries)
        if (!entry.is_folder && entry.path.is_markdown()) {
            scan_order.push_back(entry.path.text());
            expected_sources.push_back(entry.path.as_path().native());
        }
    // Also guards the use of index 600 further down.
    ASSERT_EQ(scan_order.size(), std::size_t(NOTES));

    std::vector<std::string> visited;
    const DocumentVisitor visitor = [&](const NotebookPath& path, std::string_view text) {
        visited.push_back(path.text());
        // Each note's own text, not a neighbour's: "Note 12.md" holds task 12.
        const std::string name = path.as_path().stem().string();
        if (text != "caf\xe9\n") {
            EXPECT_EQ(text, "- [ ] Task " + name.substr(5) + "\n") << path.text();
        }
    };
    auto references = list_with_documents(session, visitor);
    ASSERT_TRUE(references) << references.error();
    std::vector<std::string> sources;
    for (const auto& reference : *references)
        sources.push_back(reference.source);
    EXPECT_EQ(sources, expected_sources);
    EXPECT_EQ(visited, scan_order);

    // The 600th note in scan order, past the first batches, cannot be read.
    const std::string broken = expected_sources[600];
    write_at(std::filesystem::path(broken), "caf\xe9\n");
    auto again = open_session();
    // The first round lists and the second only visits; both must stop at the same note with the
    // same message.
    for (int round = 0; round < 2; ++round) {
        visited.clear();
        const auto failed = round == 0 ? list_with_documents(again, visitor).error().message()
                                       : visit_documents(again, visitor).error().message();
        EXPECT_EQ(failed, broken + ": stream did not contain valid UTF-8");
        EXPECT_EQ(visited, std::vector<std::string>(scan_order.begin(), scan_order.begin() + 600));
    }
}

// A listing over a copied scope gives what the session's own listing gives,
// a single-document scope reaches its document only, and a stop asked for
// between notes ends it with its own error after the notes already taken.
TEST_F(Listing, AScopeListsAsItsSessionAndStopsWhenAsked)
{
    for (int n = 0; n < 600; ++n)
        write_at("Note " + std::to_string(n) + ".md", "- [ ] Task " + std::to_string(n) + "\n");
    write_at("Board.canvas", canvas_text({ { "c", "tsk_card" } }));
    put(task("tsk_card", "Card"));
    auto session = open_session();
    const ListingScope scope = listing_scope(session);
    EXPECT_EQ(scope.notebook.root(), session.notebook().root());
    EXPECT_FALSE(scope.single_document);

    auto from_session = list_with_documents(session, DocumentVisitor());
    auto from_scope = list_with_documents(scope, DocumentVisitor());
    ASSERT_TRUE(from_session) << from_session.error();
    ASSERT_TRUE(from_scope) << from_scope.error();
    EXPECT_EQ(places(*from_scope), places(*from_session));
    EXPECT_EQ(from_scope->size(), std::size_t(601));

    const ListingScope single { scope.notebook, NotebookPath::make("Note 7.md").value() };
    auto alone = list_with_documents(single, DocumentVisitor());
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(ids(*alone), std::vector<std::string> { "legacy:Note 7.md:0" });

    std::size_t visited = 0;
    const DocumentVisitor count = [&](const NotebookPath&, std::string_view) { ++visited; };
    // The stop function is asked again after each visit, before the next note. If it were asked
    // only once per batch, the count could run past 300 and the equality might never be seen.
    auto stopped = list_with_documents(scope, count, [&] { return visited == 300; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), std::string(LISTING_STOPPED));
    EXPECT_EQ(visited, std::size_t(300));
    // Stopped before the canvases too.
    std::size_t notes = 0;
    // The condition becomes true only after the last note, so the error can come only from a check
    // made once the notes are done.
    auto late = list_with_documents(scope, [&](const NotebookPath&, std::string_view) { ++notes; },
        [&] { return notes == 600; });
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), std::string(LISTING_STOPPED));
}
