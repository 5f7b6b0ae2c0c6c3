/*
 * Pins down how checkbox lines in Markdown text are parsed, given identifier markers, rewritten
 * from a task file and removed. A marker is a trailing HTML comment holding JSON, and the helpers
 * below build the same marker text for inputs and expected results, so the comparisons are byte
 * for byte, line endings included. Tasks are addressed by a zero-based index that skips fenced
 * code, while updates find their lines by the identifier in the marker. The functions that take
 * several tasks are checked against their single-task counterparts applied in sequence, so a
 * change to one side has to be matched on the other.
 */
#include "tavrik_markdown/tasks.h"

#include <gtest/gtest.h>

using namespace tavrik_markdown::tasks;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskFile;

namespace {

const std::string LINE_ID = "tsk_0f3c2a9e5b7d41c8a6e2f90b3d7c5a14";

// The leading space belongs to the marker. When the marker is read, that space disappears with it
// and "X" is the title; when it is not read, the space stays in the title along with the comment.
std::string line_marker(const std::string& json)
{
    return " <!-- tavrik:task " + json + " -->";
}

// Version 3 with nothing but an identifier is also exactly what assigning an identifier writes, so
// this helper doubles as the expected output there.
std::string id_marker(const std::string& id = LINE_ID)
{
    return line_marker(R"({"v":3,"id":")" + id + R"("})");
}

} // namespace

TEST(ParseTasks, ReadsTaskLinesOutsideFencedCode)
{
    // The last fence opens with four tildes, so the line of three does not close it and the fence
    // runs to the end of the text. "- [ ]" without a title, "- []" and "-[ ]" yield no record
    // either, which leaves four.
    const std::string text = "# Plan\n"
                             "- [ ] Buy milk\n"
                             "\n"
                             "```\n"
                             "- [ ] not a task\n"
                             "```\n"
                             "  * [x] Nested done" + id_marker() + "\r\n"
                             "3. [X] Ordered\n"
                             "- [ ]\n"
                             "- [] no\n"
                             "-[ ] no\n"
                             "+ [ ] trailing blanks  \n"
                             "~~~~\n"
                             "- [ ] inside\n"
                             "~~~\n"
                             "- [ ] still inside\n";
    auto records = parse_tasks(text);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].title, "Buy milk");
    // Line numbers start at 1 and count blank and fenced lines too: the heading is 1, this task 2,
    // and the nested one after the fence 7.
    EXPECT_EQ(records[0].line, 2u);
    EXPECT_FALSE(records[0].completed);
    EXPECT_FALSE(records[0].id);
    EXPECT_EQ(records[1].title, "Nested done");
    EXPECT_EQ(records[1].line, 7u);
    EXPECT_TRUE(records[1].completed);
    EXPECT_EQ(records[1].id, LINE_ID);
    EXPECT_EQ(records[2].title, "Ordered");
    EXPECT_TRUE(records[2].completed);
    // Without a marker, blanks at the end of the line stay in the title. Blanks in front of a
    // marker are dropped, as the "all keys" case below shows with "Call  ".
    EXPECT_EQ(records[3].title, "trailing blanks  ");
    EXPECT_EQ(records[3].line, 12u);
}

TEST(ParseTasks, ReadsMarkerKeys)
{
    struct Case {
        const char* what;
        std::string line;
        TaskRecord expected;
    };
    auto record = [](std::string title) {
        TaskRecord r;
        r.title = std::move(title);
        r.line = 1;
        return r;
    };
    TaskRecord full = record("Call");
    full.id = "tsk_a";
    full.due = "2025-03-01";
    full.notes = "n";
    full.priority = "high";
    // The largest value 32 unsigned bits hold, so still accepted; the case with 4294967296, one
    // more, must leave the field unset rather than wrap to 0.
    full.remind_minutes = 4294967295u;
    // Only the marker at the very end of the line is taken off. The earlier one remains as title
    // text, and its identifier is not used.
    TaskRecord first_marker_kept = record("A" + id_marker("tsk_first"));
    first_marker_kept.id = "tsk_second";
    TaskRecord v2 = record("Old");
    v2.id = "tsk_b";
    TaskRecord dashes = record("D");
    dashes.due = "a--b";
    // Two kinds of failure are kept apart. A bad value, such as a numeric id or a fractional
    // remind_minutes, loses just that key, and the marker is still cut from the title. An
    // unsupported version or text behind the comment means there is no marker at all, so the whole
    // comment stays in the title.
    const Case cases[] = {
        { "all keys", "- [ ] Call  " + line_marker(R"({"v":3,"id":"tsk_a","due":"2025-03-01","notes":"n","priority":"high","remind_minutes":4294967295,"fields":[]})") + "  ",
            full },
        { "version 2", "- [ ] Old" + line_marker(R"({"v":2,"id":"tsk_b"})"), v2 },
        { "escaped dashes", "- [ ] D" + line_marker(R"({"v":3,"due":"a\u002d\u002db"})"), dashes },
        { "last of two markers", "- [ ] A" + id_marker("tsk_first") + id_marker("tsk_second"), first_marker_kept },
        { "id prefix only", "- [ ] X" + line_marker(R"({"v":3,"id":"tsk_"})"), record("X") },
        { "id without prefix", "- [ ] X" + line_marker(R"({"v":3,"id":"abc_1"})"), record("X") },
        { "id not a string", "- [ ] X" + line_marker(R"({"v":3,"id":5,"due":7})"), record("X") },
        { "remind_minutes negative", "- [ ] X" + line_marker(R"({"v":3,"remind_minutes":-5})"), record("X") },
        { "remind_minutes fraction", "- [ ] X" + line_marker(R"({"v":3,"remind_minutes":1.5})"), record("X") },
        { "remind_minutes too big", "- [ ] X" + line_marker(R"({"v":3,"remind_minutes":4294967296})"), record("X") },
        { "version 1 is no marker", "- [ ] X" + line_marker(R"({"v":1,"id":"tsk_a"})"),
            record("X" + line_marker(R"({"v":1,"id":"tsk_a"})")) },
        { "version 4 is no marker", "- [ ] X" + line_marker(R"({"v":4,"id":"tsk_a"})"),
            record("X" + line_marker(R"({"v":4,"id":"tsk_a"})")) },
        { "text after the marker", "- [ ] X" + id_marker() + " more", record("X" + id_marker() + " more") },
        { "former prefix", "- [ ] X <!-- bexand:task {\"v\":3,\"id\":\"tsk_a\"} -->", [] {
             // The bexand prefix reads just like the tavrik one: the comment leaves the title and
             // its identifier is used.
             TaskRecord r;
             r.title = "X";
             r.id = "tsk_a";
             r.line = 1;
             return r;
         }() },
    };
    for (const auto& c : cases) {
        auto records = parse_tasks(c.line);
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0], c.expected) << c.what;
    }
}

// A marker nested or sized beyond what the reader takes is title text, as any
// malformed marker is; one just inside the caps still reads.
TEST(ParseTasks, DeepOrHugeMarkersAreTitleText)
{
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The id comes before the oversized value and "y" after it. A reader that gives up inside "x"
    // must therefore also discard the id it has already seen, and one that succeeds must carry on
    // past the nested value.
    const auto with = [](const std::string& extra) {
        return line_marker(R"({"v":3,"id":"tsk_a","x":)" + extra + R"(,"y":1})");
    };
    struct Case {
        const char* what;
        std::string marker;
        bool read;
    };
    // The enclosing object counts as a level: 255 arrays plus the object make 256, which is read,
    // while 256 arrays make 257, which is not. For length, the JSON around the letters takes 33
    // bytes, so 1,048,545 bytes are accepted and 1,048,609 refused.
    const Case cases[] = {
        { "65,000 deep", with(nested(65527)), false },
        { "one level over the cap", with(nested(256)), false },
        { "at the cap", with(nested(255)), true },
        { "over the length cap", with("\"" + std::string(1 << 20, 'a') + "\""), false },
        { "under the length cap", with("\"" + std::string((1 << 20) - 64, 'a') + "\""), true },
    };
    for (const auto& c : cases) {
        auto records = parse_tasks("- [ ] t" + c.marker + "\n");
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0].title, c.read ? "t" : "t" + c.marker) << c.what;
        EXPECT_EQ(records[0].id, c.read ? std::optional<std::string>("tsk_a") : std::nullopt) << c.what;
        // Splitting takes the text behind the checkbox, not the whole line, and must reach the
        // same verdict as parsing.
        EXPECT_EQ(split_task_marker("t" + c.marker).marker.has_value(), c.read) << c.what;
        // A marker that is not read is no marker: the line may take a fresh one.
        EXPECT_EQ(assign_task_id_at("- [ ] t" + c.marker, 0, "tsk_new").has_value(), !c.read) << c.what;
    }
}

TEST(AssignTaskId, WritesAFreshMarkerIntoTheIndexedLine)
{
    // Indexes here are A = 0, B = 1, C = 2; the fenced line has none, so index 3 is past the end.
    const std::string text = "Intro\r\n- [ ] A\r\n```\n- [ ] code\n```\n* [x] B   \r\n- [ ] C";
    // The three blanks after B give way to the marker, which goes in front of the line's own CRLF.
    // When C is the target instead, B keeps its blanks.
    EXPECT_EQ(assign_task_id_at(text, 1, LINE_ID),
        "Intro\r\n- [ ] A\r\n```\n- [ ] code\n```\n* [x] B" + id_marker() + "\r\n- [ ] C");
    EXPECT_EQ(assign_task_id_at(text, 2, LINE_ID), "Intro\r\n- [ ] A\r\n```\n- [ ] code\n```\n* [x] B   \r\n- [ ] C" + id_marker());
    EXPECT_FALSE(assign_task_id_at(text, 3, LINE_ID));

    // An identifier needs the lowercase prefix and at least one character after it; a hyphen or a
    // quote is refused. A quote would otherwise end the JSON string early.
    for (const char* bad : { "tsk_", "tsk_a-b", "TSK_a", "tsk_a\"b" })
        EXPECT_FALSE(assign_task_id_at(text, 0, bad)) << bad;

    EXPECT_FALSE(assign_task_id_at("- [ ] A" + id_marker("tsk_other"), 0, LINE_ID));
    // A marker without an id still occupies the line, so no second one is appended.
    EXPECT_FALSE(assign_task_id_at("- [ ] A" + line_marker(R"({"v":2})"), 0, LINE_ID));
    EXPECT_FALSE(assign_task_id_at("- [ ]", 0, LINE_ID));
    // A successful write also changes the former comment prefix elsewhere in the text, here on a
    // line that is no task.
    EXPECT_EQ(assign_task_id_at("<!-- bexand:x -->\n- [ ] A\n", 0, LINE_ID), "<!-- tavrik:x -->\n- [ ] A" + id_marker() + "\n");
}

// Several lines in one walk write what one line at a time writes; any line
// that cannot take its marker refuses the whole.
TEST(AssignTaskIds, WritesWhatOneLineAtATimeWrites)
{
    // Four tasks are counted: A = 0, B = 1, C = 2, which already has a marker, and D = 3. The
    // opening comment brings the prefix change into the comparison.
    const std::string text = "<!-- bexand:x -->\nIntro\r\n- [ ] A\r\n```\n- [ ] code\n```\n* [x] B   \r\n- [ ] C"
        + id_marker("tsk_had") + "\n- [ ] D";
    using Ids = std::vector<std::pair<std::size_t, std::string>>;
    // Adding a marker neither adds nor removes a task, so the original indexes stay valid while
    // the expected text is built one step at a time. The lists must not be empty, because the
    // failure message reads the first entry.
    const std::vector<Ids> applying = { { { 0, "tsk_a" } }, { { 0, "tsk_a" }, { 1, "tsk_b" } },
        { { 1, "tsk_b" }, { 3, "tsk_d" } }, { { 0, "tsk_a" }, { 1, "tsk_b" }, { 3, "tsk_d" } } };
    for (const auto& ids : applying) {
        std::string expected = text;
        for (const auto& [index, id] : ids)
            expected = assign_task_id_at(expected, index, id).value();
        EXPECT_EQ(assign_task_ids_at(text, ids), expected) << ids.size() << " from " << ids.front().first;
    }
    // Indexes must strictly ascend. In the lists that start with a valid pair for index 0, that
    // pair is not applied either once a later one fails.
    const std::vector<std::pair<const char*, Ids>> refused = { { "none", {} },
        { "descending", { { 1, "tsk_b" }, { 0, "tsk_a" } } }, { "twice", { { 1, "tsk_b" }, { 1, "tsk_c" } } },
        { "past the last task", { { 0, "tsk_a" }, { 4, "tsk_e" } } },
        { "a line with a marker", { { 0, "tsk_a" }, { 2, "tsk_c" } } }, { "an invalid id", { { 0, "tsk_" } } } };
    for (const auto& [what, ids] : refused)
        EXPECT_FALSE(assign_task_ids_at(text, ids)) << what;
}

TEST(UpdateTaskReference, RewritesEveryLineNamingTheTask)
{
    auto task = TaskFile::make(LINE_ID, "New **title**", true);
    // Not a real date: the double hyphen forces the escaping that the expected marker spells out.
    task.due = "2025--03";
    task.remind_minutes = 15;
    // The trailing flag decides whether a property reaches the marker, so "Hidden" is left out.
    // Properties are written under their name, without the p1 or p3 identifier.
    task.properties = {
        { "p1", "Stage", PropertyKind::Select, "Open", { "Open" }, true },
        { "p2", "Hidden", PropertyKind::Text, "x", {}, false },
        { "p3", "Cost", PropertyKind::Number, 1.0, {}, true },
    };
    // Compared as plain text, so key order, the escaped hyphens and 1.0 keeping its decimal are
    // all part of the expectation.
    const std::string fresh = line_marker(R"({"v":3,"id":")" + LINE_ID
        + R"(","due":"2025\u002d\u002d03","remind_minutes":15,"fields":[{"name":"Stage","value":"Open"},{"name":"Cost","value":1.0}]})");
    const std::string text = "  - [ ] Old title" + id_marker() + "\r\n"
                             "- [ ] Other" + id_marker("tsk_other") + "\n"
                             "```\n"
                             "3) [X] Copy in code" + line_marker(R"({"v":2,"id":")" + LINE_ID + R"(","due":"old"})") + "\n"
                             "```\n"
                             "- [ ] Not a marker " + LINE_ID + "\n";
    // Unlike parsing, the update also reaches into fenced code. Indentation, list sign and line
    // ending survive, while the checkbox, title and marker are replaced, the version 2 marker
    // becoming version 3. An identifier standing in the title without a marker does not count as a
    // reference.
    EXPECT_EQ(update_task_reference(text, task),
        "  - [x] New title" + fresh + "\r\n"
        "- [ ] Other" + id_marker("tsk_other") + "\n"
        "```\n"
        "3) [x] New title" + fresh + "\n"
        "```\n"
        "- [ ] Not a marker " + LINE_ID + "\n");

    // Values the task lacks vanish from the marker instead of surviving from the old line: the
    // previous due is dropped and the checkbox is cleared.
    TaskFile bare = TaskFile::make(LINE_ID, "T", false);
    EXPECT_EQ(update_task_reference("- [x] T" + line_marker(R"({"v":3,"id":")" + LINE_ID + R"(","due":"x"})"), bare),
        "- [ ] T" + id_marker());
    // If no line names the task, the result is empty rather than a copy of the text, so a caller
    // can tell that nothing matched.
    EXPECT_FALSE(update_task_reference("- [ ] T" + id_marker("tsk_other") + "\n", bare));
    EXPECT_FALSE(update_task_reference("- [ ] T\n", bare));
}

TEST(UpdateTaskReference, MarkerValuesReadBack)
{
    auto task = TaskFile::make(LINE_ID, "T", false);
    task.due = "a--b";
    auto text = update_task_reference("- [ ] T" + id_marker(), task);
    ASSERT_TRUE(text);
    auto records = parse_tasks(*text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].due, "a--b");
    EXPECT_EQ(records[0].id, LINE_ID);
    // Adding 4 steps over "<!--", and the search stops before the final " -->", so only the
    // comment's content is examined. Two hyphens in there could become part of an early end of the
    // comment.
    auto open = text->find("<!-- tavrik:task ") + 4;
    EXPECT_EQ(text->substr(open, text->rfind(" -->") - open).find("--"), std::string::npos) << *text;
}

TEST(RemoveTaskAt, RemovesTheLineAndWhatIsNestedBelowIt)
{
    struct Case {
        const char* what;
        std::string text;
        std::size_t index;
        std::optional<std::string> expected;
    };
    // Removal continues over lines indented deeper than the task, tabs included, and stops at the
    // first non-blank line that is not. Blank lines do not stop it but are kept: removing B also
    // takes B1, "continued" and "note", yet the blank line between them remains before C.
    const Case cases[] = {
        { "nested items and blank lines between them",
            "- [ ] A\n- [ ] B\n  - [ ] B1\n\n\tcontinued\n  - note\n- [ ] C\n", 1,
            "- [ ] A\n\n- [ ] C\n" },
        { "indented task keeps its outdented neighbour", "- [ ] A\n  - [ ] A1\n    deeper\n  - [ ] A2\n", 1,
            "- [ ] A\n  - [ ] A2\n" },
        { "last line without terminator", "Text\r\n- [ ] A\r\n  sub", 0, "Text\r\n" },
        { "the line ending the removal opens a fence", "- [ ] A\n  x\n```\n- [ ] code\n```\n- [ ] B\n", 0,
            "```\n- [ ] code\n```\n- [ ] B\n" },
        { "index counts past fenced code", "- [ ] A\n```\n- [ ] code\n```\n- [ ] B\n", 1, "- [ ] A\n```\n- [ ] code\n```\n" },
        { "fenced tasks are not counted", "```\n- [ ] code\n```\n- [ ] A\n", 0, "```\n- [ ] code\n```\n" },
        { "no such index", "- [ ] A\n", 1, std::nullopt },
        { "bare checkbox is no task", "- [ ]\n", 0, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(remove_task_at(c.text, c.index), c.expected) << c.what;
}

// Descending order lets the indexes refer to the original text, since removing a later task does
// not renumber earlier ones. With A to E and { 4, 2, 0 }, E, C and A go, leaving B and D.
TEST(RemoveTasksAt, GivesWhatOneRemovalAfterAnotherGives)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::size_t> descending;
    };
    const Case cases[] = {
        { "flat list, every other task", "# T\n- [ ] A\n- [ ] B\n- [x] C\n- [ ] D\n- [ ] E\n", { 4, 2, 0 } },
        { "a parent after its child", "- [ ] A\n  - [ ] A1\n    more\n\n  - [ ] A2\n- [ ] B\n", { 2, 1, 0 } },
        { "a child left under a removed parent's sibling", "- [ ] A\n  - [ ] A1\n- [ ] B\n  - [ ] B1\n", { 3, 0 } },
        { "blank lines stay between removed ones", "- [ ] A\n\n- [ ] B\n\n\n- [ ] C\n\ntext\n", { 2, 1, 0 } },
        { "a fence nested under a removed task",
            "- [ ] A\n  ```\n  - [ ] in code\n  ```\n- [ ] B\n```\n- [ ] code\n```\n- [ ] C\n", { 2, 0 } },
        { "line breaks of every kind", "- [ ] A\r\n  sub\r\n- [ ] B\r\r\n- [ ] C", { 2, 1, 0 } },
        { "the former comment prefix", "- [ ] A <!-- bexand:task {\"v\":3,\"id\":\"tsk_a\"} -->\n- [ ] B\n", { 1 } },
        { "nothing to remove", "- [ ] A\n", {} },
    };
    for (const auto& c : cases) {
        // The value is dereferenced on each round, so a case may list only indexes that still
        // exist when their turn comes.
        std::optional<std::string> expected = c.text;
        for (std::size_t index : c.descending)
            expected = remove_task_at(*expected, index);
        if (c.descending.empty())
            expected = remove_tasks_at(c.text, {});
        EXPECT_EQ(remove_tasks_at(c.text, c.descending), expected) << c.what;
    }
    // Out of order, repeated, or past the last task: nothing.
    EXPECT_EQ(remove_tasks_at("- [ ] A\n- [ ] B\n", { 0, 1 }), std::nullopt);
    EXPECT_EQ(remove_tasks_at("- [ ] A\n- [ ] B\n", { 1, 1 }), std::nullopt);
    // Index 0 would be valid alone, but one index past the end refuses the entire list.
    EXPECT_EQ(remove_tasks_at("- [ ] A\n- [ ] B\n", { 2, 0 }), std::nullopt);
}

TEST(UpdateTaskReferences, GivesWhatOneUpdateAfterAnotherGives)
{
    TaskFile a = TaskFile::make("tsk_a", "**Alpha**", true);
    a.due = "2026-01-02";
    TaskFile b = TaskFile::make("tsk_b", "Beta", false);
    // Shares its identifier with the task above. Listed after it, this title and state must end up
    // on both tsk_b lines.
    TaskFile b_later = TaskFile::make("tsk_b", "Beta again", true);
    TaskFile unused = TaskFile::make("tsk_c", "Gamma", true);
    // tsk_a appears in a plain line, inside a fence and under the former prefix, while tsk_d
    // belongs to none of the tasks and its line must stay as it is.
    const std::string text = "# Plan\n- [ ] A" + id_marker("tsk_a") + "\n  - [x] B" + id_marker("tsk_b")
        + "\r\n```\n- [ ] A in code" + id_marker("tsk_a") + "\n```\n* [ ] B again" + id_marker("tsk_b")
        + "\n- [ ] Other" + id_marker("tsk_d") + "\n- [ ] old <!-- bexand:task {\"v\":3,\"id\":\"tsk_a\"} -->";
    struct Case {
        const char* what;
        std::vector<const TaskFile*> tasks;
    };
    const Case cases[] = {
        { "two tasks", { &a, &b } },
        { "the later of one identifier wins", { &b, &a, &b_later } },
        { "a task without lines beside one with", { &unused, &a } },
    };
    for (const auto& c : cases) {
        // Stays empty until an update finds a line; until then the original text is the input. A
        // task without lines thus leaves earlier results intact instead of wiping them out.
        std::optional<std::string> expected;
        for (const TaskFile* task : c.tasks)
            if (auto next = update_task_reference(expected ? *expected : text, *task))
                expected = std::move(next);
        EXPECT_EQ(update_task_references(text, c.tasks), expected) << c.what;
    }
    EXPECT_EQ(update_task_references(text, { &unused }), std::nullopt);
}

TEST(RemoveUnnamedTasks, DropsTaskLinesWithoutAPlainTitle)
{
    // What counts is the title once markup and comments are gone: "**" and a lone comment leave
    // nothing, so those lines go, even with an identifier in a marker. The bare "- [ ]", which
    // parsing does not report as a task, goes too, but its twin inside the fence stays.
    const std::string text = "- [ ]\n"
                             "- [x]\r\n"
                             "* [ ]    \n"
                             "- [ ] <!-- just a comment -->\n"
                             "- [ ] **" + id_marker() + "\n"
                             "- [ ] Keep\n"
                             "- [ ] Keep too" + id_marker() + "\r\n"
                             "```\n"
                             "- [ ]\n"
                             "```\n"
                             "- [] not a task\n"
                             "last";
    EXPECT_EQ(remove_unnamed_tasks(text), "- [ ] Keep\n"
                                          "- [ ] Keep too" + id_marker() + "\r\n"
                                          "```\n"
                                          "- [ ]\n"
                                          "```\n"
                                          "- [] not a task\n"
                                          "last");
    // Text with nothing to drop comes back unchanged, not as an empty result.
    EXPECT_EQ(remove_unnamed_tasks("plain\n"), "plain\n");
}
