/*
 * Runs tables of note texts through the functions that recognise, insert into and reorder task
 * lists, and through those that recognise and convert unassigned notes. Inputs and expected
 * outputs are built from the same marker constants and one task-line builder, so the comparisons
 * are byte for byte, line breaks and byte order marks included. An empty optional stands for a
 * refused edit, which differs from an edit that yields empty text. The two marker kinds treat a
 * malformed line differently, and each recognition table pins its own rule.
 */
#include "tavrik_markdown/task_list.h"
#include "tavrik_markdown/unassigned.h"

#include <gtest/gtest.h>

using namespace tavrik_markdown;

namespace {

// None of these markers ends in a line break; each row adds its own, so a marker that ends the
// text can be tested too.
const std::string LIST = R"(<!-- tavrik:task-list {"v":1} -->)";
const std::string UNASSIGNED = R"(<!-- tavrik:unassigned {"v":1} -->)";
const std::string LIST_DOC = R"(<!-- tavrik:document {"v":1,"id":"doc_1"} -->)";
const std::string BOM = "\xEF\xBB\xBF";

std::string task(const std::string& title, const std::string& id)
{
    // The second raw literal supplies the quote that closes the id. task("A", "tsk_a") gives - [ ]
    // A <!-- tavrik:task {"v":3,"id":"tsk_a"} --> without a line break.
    return "- [ ] " + title + R"( <!-- tavrik:task {"v":3,"id":")" + id + R"("} -->)";
}

} // namespace

// The marker has to come before any content: blank lines, a document comment and leading byte
// order marks may precede it, a heading or paragraph may not. The version must be the JSON integer
// 1, so 1.0 and "1" fail. The first task-list line decides even when its JSON is broken, so a good
// one below it does not help.
TEST(TaskListMarker, Recognition)
{
    struct Case {
        const char* what;
        std::string text;
        bool task_list;
    };
    const Case cases[] = {
        { "marker alone", LIST + "\n", true },
        { "marker without a break", LIST, true },
        { "after byte order marks", BOM + BOM + LIST + "\n- [ ] A\n", true },
        { "blank and document lines around it", "\n" + LIST_DOC + "\n\n  " + LIST + "  \r\n\n- [ ] A", true },
        { "extra members", R"(<!-- tavrik:task-list {"v":1,"sort":"due"} -->)", true },
        { "blank inside the braces", R"(<!-- tavrik:task-list  { "v" : 1 }  -->)", true },
        { "heading first", "# Tasks\n" + LIST + "\n", false },
        { "paragraph first", "Hello\n" + LIST + "\n", false },
        { "v 1.0", R"(<!-- tavrik:task-list {"v":1.0} -->)", false },
        { "v \"1\"", R"(<!-- tavrik:task-list {"v":"1"} -->)", false },
        { "v 2", R"(<!-- tavrik:task-list {"v":2} -->)", false },
        { "no v", R"(<!-- tavrik:task-list {} -->)", false },
        { "not an object", R"(<!-- tavrik:task-list [1] -->)", false },
        { "no blank before -->", R"(<!-- tavrik:task-list {"v":1}-->)", false },
        { "capitals", R"(<!-- tavrik:Task-List {"v":1} -->)", false },
        { "bad line decides before a good one", R"(<!-- tavrik:task-list {"v":} -->)" "\n" + LIST, false },
        { "byte order mark on a later line", LIST_DOC + "\n" + BOM + LIST, false },
        { "empty", "", false },
        { "unassigned note", UNASSIGNED + "\n", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(task_list::is_task_list(c.text), c.task_list) << c.what;
}

// The new line goes in just before the first content after the marker, so blank lines under the
// marker stay above it. It is inserted as given: its "\n" stays even between "\r\n" lines. A
// marker that ends the text first gets a break, or the task would run on in the same line.
TEST(TaskListMarker, PrependTask)
{
    const std::string line = task("New", "tsk_new") + "\n";
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "marker without a break", LIST, LIST + "\n" + line },
        { "before the first task", LIST + "\n" + task("A", "tsk_a") + "\n", LIST + "\n" + line + task("A", "tsk_a") + "\n" },
        { "after blank and comment lines, before a heading", LIST_DOC + "\r\n" + LIST + "\r\n\r\n# Today\r\n",
            LIST_DOC + "\r\n" + LIST + "\r\n\r\n" + line + "# Today\r\n" },
        { "not a task list", "# Notes\n", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(task_list::prepend_task(c.text, line), c.expected) << c.what;
}

// A block starts at an unindented task line with an id, outside a fence, and runs to the next such
// line or the end of the text. Subtasks, notes, fenced text and tasks without an id therefore
// travel with the block above them.
TEST(TaskListMarker, MoveBefore)
{
    const std::string a = task("A", "tsk_a") + "\n  - [ ] sub of A\n\nnote under A\n";
    const std::string b = task("B", "tsk_b") + "\n```\n" + task("fenced", "tsk_f") + "\n```\n";
    const std::string c = task("C", "tsk_c") + "\n- [ ] no id\n  " + task("indented", "tsk_i") + "\n";
    const std::string d = "* [x] D" + std::string(R"( <!-- tavrik:task {"v":3,"id":"tsk_d"} -->)");
    // The loose task has no id and no block above it, so it belongs to the head, which stays first
    // in every expected result.
    const std::string head = LIST + "\n# Tasks\n- [ ] loose\n";
    // The text ends without a break because d has none. Successful moves add it even when d itself
    // stays put: moving c before a gives head, c, a, b, d and then "\n".
    const std::string text = head + a + b + c + d;

    struct Case {
        const char* what;
        const char* id;
        // No value here means the end of the list; an id that is not found refuses the move
        // instead.
        std::optional<std::string_view> before;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "to the end, adding the missing break", "tsk_a", std::nullopt, head + b + c + d + "\n" + a },
        { "before another", "tsk_c", "tsk_a", head + c + a + b + d + "\n" },
        { "last before first", "tsk_d", "tsk_a", head + d + "\n" + a + b + c },
        { "in place", "tsk_a", "tsk_b", text + "\n" },
        { "fenced line is no block", "tsk_f", std::nullopt, std::nullopt },
        { "indented line is no block", "tsk_i", "tsk_a", std::nullopt },
        { "unknown before", "tsk_a", "tsk_x", std::nullopt },
        { "before equal to id", "tsk_a", "tsk_a", std::nullopt },
        { "unknown id", "tsk_x", std::nullopt, std::nullopt },
    };
    for (const auto& k : cases)
        EXPECT_EQ(task_list::move_before(text, k.id, k.before), k.expected) << k.what;

    // Two blocks share the id to be moved, so the choice would be ambiguous and the move is
    // refused.
    const std::string twice = LIST + "\n" + task("A", "tsk_a") + "\n" + task("A again", "tsk_a") + "\n" + task("B", "tsk_b") + "\n";
    EXPECT_FALSE(task_list::move_before(twice, "tsk_a", std::nullopt));
    // A repeated id is accepted for the destination, where the first match counts: A lands before
    // B, not before B2.
    const std::string before_twice = LIST + "\n" + task("B", "tsk_b") + "\n" + task("A", "tsk_a") + "\n" + task("B2", "tsk_b") + "\n";
    EXPECT_EQ(task_list::move_before(before_twice, "tsk_a", "tsk_b"),
        LIST + "\n" + task("A", "tsk_a") + "\n" + task("B", "tsk_b") + "\n" + task("B2", "tsk_b") + "\n");
    // The id exists here, but without a list marker the text is not a task list and nothing moves.
    EXPECT_FALSE(task_list::move_before("# Notes\n" + task("A", "tsk_a") + "\n", "tsk_a", std::nullopt));
    EXPECT_FALSE(task_list::move_before(LIST + "\n- [ ] no ids\n", "tsk_a", std::nullopt));
}

// Unlike a task-list line, a malformed unassigned line does not settle the answer: the search goes
// on to the next line and accepts a good marker there. Ordinary content still ends the search.
TEST(UnassignedMarker, Recognition)
{
    struct Case {
        const char* what;
        std::string text;
        bool unassigned;
    };
    const Case cases[] = {
        { "marker alone", UNASSIGNED + "\n", true },
        { "after a byte order mark and a document line", BOM + LIST_DOC + "\n" + UNASSIGNED, true },
        { "bad line passed over", R"(<!-- tavrik:unassigned {"v":2} -->)" "\n" + UNASSIGNED + "\n", true },
        { "bad JSON passed over", R"(<!-- tavrik:unassigned {"v" -->)" "\n" + UNASSIGNED + "\n", true },
        { "below content", "Hello\n" + UNASSIGNED + "\n", false },
        { "v 1.0", R"(<!-- tavrik:unassigned {"v":1.0} -->)", false },
        { "no blank before -->", R"(<!-- tavrik:unassigned {"v":1}-->)", false },
        { "task list", LIST + "\n", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(unassigned::is_unassigned(c.text), c.unassigned) << c.what;

    // This check takes a single line, not a whole note. Blanks around the marker and a carriage
    // return left from a "\r\n" break are tolerated.
    EXPECT_TRUE(unassigned::marker("  " + UNASSIGNED + " \r"));
    EXPECT_TRUE(unassigned::marker(R"(<!-- tavrik:unassigned {"v":1,"x":[]} -->)"));
    EXPECT_FALSE(unassigned::marker(R"(<!-- tavrik:unassigned {"v":"1"} -->)"));
    EXPECT_FALSE(unassigned::marker(LIST));
}

// Choosing a note removes the marker line together with its break; choosing a task list puts the
// list marker and "\n" in its place, even where the old line ended in "\r\n". Of two leading byte
// order marks one remains in the result. The expected "" in the first row is a successful edit
// that leaves no text, not a refusal.
TEST(UnassignedMarker, Choose)
{
    using unassigned::Purpose;
    struct Case {
        const char* what;
        std::string text;
        Purpose purpose;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "plain note from the marker alone", UNASSIGNED + "\n", Purpose::Note, "" },
        { "task list keeps a byte order mark and gains a break", BOM + BOM + UNASSIGNED, Purpose::TaskList,
            BOM + LIST + "\n" },
        { "only the first marker changes", LIST_DOC + "\r\n" + UNASSIGNED + "\r\nText\n" + UNASSIGNED + "\n",
            Purpose::TaskList, LIST_DOC + "\r\n" + LIST + "\nText\n" + UNASSIGNED + "\n" },
        { "note keeps the other lines", LIST_DOC + "\n" + UNASSIGNED + "\n\nText", Purpose::Note, LIST_DOC + "\n\nText" },
        { "marker below content", "Text\n" + UNASSIGNED + "\n", Purpose::Note, std::nullopt },
        { "already a task list", LIST + "\n", Purpose::TaskList, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(unassigned::choose(c.text, c.purpose), c.expected) << c.what;
}
