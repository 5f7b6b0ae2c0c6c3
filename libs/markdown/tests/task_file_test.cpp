/*
 * Checks the task file format: a first line holding the task as JSON inside a comment marker, then
 * a free body. parse_task_file and serialize_task_file must undo each other, down to the bytes for
 * files already in the written form, while the reader also takes looser forms that the writer does
 * not produce. The JSON records are tested on their own as well, with errors that name the bad
 * key. The last tests cover apply_task_fields, which rebuilds a task's properties from a list of
 * field definitions and tells whether anything changed.
 */
#include "tavrik_markdown/task_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace tavrik_markdown::task_file;
using tavrik_common::Json;

namespace {

// A fixture that cannot be opened records a failure here but still returns an empty string, so the
// calling test goes on until its own check of the parse result.
std::string read_fixture(const std::string& name)
{
    // Binary mode keeps line endings as they are on disk, which the byte comparison depends on.
    std::ifstream in(std::string(TAVRIK_MARKDOWN_FIXTURES) + "/task_file/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const std::string ID = "tsk_0f3c2a9e5b7d41c8a6e2f90b3d7c5a14";

// Leaves out the line feed that a valid file needs after the marker, so that cases can add it,
// vary it or drop it.
std::string header(const std::string& json)
{
    return "<!-- tavrik:task-file " + json + " -->";
}

// Any extra text must start with its own comma, because it is placed between "completed" and "v".
// With no extra, the result is exactly what the writer produces for this task.
std::string minimal_json(const std::string& extra = "")
{
    return R"({"id":")" + ID + R"(","title":"T","completed":false)" + extra + R"(,"v":1})";
}

TaskProperty property(std::string id, std::string name, PropertyKind kind, Json value,
    std::vector<std::string> options = {}, bool show_badge = true)
{
    return { std::move(id), std::move(name), kind, std::move(value), std::move(options), show_badge };
}

// Badges are on in each definition made here; a test that needs one off changes the copy.
TaskFieldDefinition definition(std::string id, std::string name, PropertyKind kind,
    std::vector<std::string> options = {})
{
    return { std::move(id), std::move(name), kind, std::move(options), true };
}

} // namespace

// Works because the fixtures are already in the writer's form, with its key order, escapes and
// spacing. A fixture in a looser form would parse but come back different.
TEST(TaskFile, GoldenFilesReadAndWriteBackByteForByte)
{
    for (const char* name : { "deadline_and_number_field.md", "all_fields_with_body.md" }) {
        SCOPED_TRACE(name);
        auto text = read_fixture(name);
        auto task = parse_task_file(text);
        ASSERT_TRUE(task);
        EXPECT_EQ(serialize_task_file(*task), text);
    }
}

TEST(TaskFile, ReadsEveryField)
{
    // The same fixture passes the byte-for-byte test, so the double hyphen in its title must be
    // stored escaped; here it has to come out plain.
    auto task = parse_task_file(read_fixture("all_fields_with_body.md"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->id, "tsk_9b1e2d3c4a5f60718293a4b5c6d7e8f9");
    EXPECT_EQ(task->title, "Plan the trip -- then book");
    EXPECT_TRUE(task->completed);
    EXPECT_EQ(task->due, "2025-06-01T09:30");
    // Zero is a set value, not the same as having no reminder.
    EXPECT_EQ(task->remind_minutes, 0u);
    EXPECT_EQ(task->priority, "high");
    ASSERT_EQ(task->properties.size(), 4u);
    EXPECT_EQ(task->properties[0],
        property("prop_1", "Stage", PropertyKind::Select, "Open", { "Open", "Closed" }, false));
    // The helper's defaults apply: no options and the badge shown.
    EXPECT_EQ(task->properties[1], property("prop_2", "Done", PropertyKind::Checkbox, true));
    EXPECT_EQ(task->properties[2].value, "a \"quoted\" <b>");
    EXPECT_EQ(task->properties[3].kind, PropertyKind::Date);
    // The body starts right after the first line feed. The blank line that follows belongs to it,
    // and markers or comments inside it are left as text.
    EXPECT_EQ(task->body, "\n# Subtasks\n- [ ] Book the train <!-- tavrik:task {\"v\":3,\"id\":\"tsk_a\"} -->\n"
                          "<!-- not a header -->\n");
}

// The first line must match strictly: marker at byte 0, one JSON object with blanks on both sides,
// closing mark, then a bare line feed.
TEST(TaskFile, RefusesMalformedFiles)
{
    struct Case {
        const char* what;
        std::string text;
    };
    // The value 4294967296 is 2^32, one more than 32 unsigned bits hold. 1e2 would be 100, but a
    // number with an exponent is not read as an integer, just as 1.0 is not accepted for "v". A
    // null is refused for "properties", "options" and "show_badge", though "due" and its
    // neighbours accept it. The deep nesting, 100000 brackets each way, must end as an ordinary
    // refusal.
    const Case cases[] = {
        { "no line feed", header(minimal_json()) },
        { "carriage return before the line feed", header(minimal_json()) + "\r\n" },
        { "byte order mark", "\xEF\xBB\xBF" + header(minimal_json()) + "\n" },
        { "space before", " " + header(minimal_json()) + "\n" },
        { "blank line before", "\n" + header(minimal_json()) + "\n" },
        { "no blank before -->", "<!-- tavrik:task-file " + minimal_json() + "-->\n" },
        { "other kind word", "<!-- tavrik:task-files " + minimal_json() + " -->\n" },
        { "text after the JSON", header(minimal_json() + " x") + "\n" },
        { "two JSON values", header(minimal_json() + minimal_json()) + "\n" },
        { "bad JSON", header(R"({"id":)") + "\n" },
        { "not an object", header("[1]") + "\n" },
        { "v missing", header(R"({"id":")" + ID + R"(","title":"T","completed":false})") + "\n" },
        { "v 0", header(R"({"id":")" + ID + R"(","title":"T","completed":false,"v":0})") + "\n" },
        { "v 2", header(R"({"id":")" + ID + R"(","title":"T","completed":false,"v":2})") + "\n" },
        { "v 1.0", header(R"({"id":")" + ID + R"(","title":"T","completed":false,"v":1.0})") + "\n" },
        { "v \"1\"", header(R"({"id":")" + ID + R"(","title":"T","completed":false,"v":"1"})") + "\n" },
        { "id missing", header(R"({"title":"T","completed":false,"v":1})") + "\n" },
        { "id prefix only", header(R"({"id":"tsk_","title":"T","completed":false,"v":1})") + "\n" },
        { "id with capital prefix", header(R"({"id":"TSK_a","title":"T","completed":false,"v":1})") + "\n" },
        { "id with hyphen", header(R"({"id":"tsk_a-b","title":"T","completed":false,"v":1})") + "\n" },
        { "title missing", header(R"({"id":")" + ID + R"(","completed":false,"v":1})") + "\n" },
        { "completed a string", header(R"({"id":")" + ID + R"(","title":"T","completed":"false","v":1})") + "\n" },
        { "due a number", header(minimal_json(R"(,"due":5)")) + "\n" },
        { "remind_minutes negative", header(minimal_json(R"(,"remind_minutes":-5)")) + "\n" },
        { "remind_minutes fraction", header(minimal_json(R"(,"remind_minutes":1.5)")) + "\n" },
        { "remind_minutes exponent", header(minimal_json(R"(,"remind_minutes":1e2)")) + "\n" },
        { "remind_minutes too big", header(minimal_json(R"(,"remind_minutes":4294967296)")) + "\n" },
        { "properties null", header(minimal_json(R"(,"properties":null)")) + "\n" },
        { "property without value",
            header(minimal_json(R"(,"properties":[{"id":"p","name":"n","kind":"text"}])")) + "\n" },
        { "property with unknown kind",
            header(minimal_json(R"(,"properties":[{"id":"p","name":"n","kind":"Text","value":1}])")) + "\n" },
        { "property options null",
            header(minimal_json(R"(,"properties":[{"id":"p","name":"n","kind":"text","value":1,"options":null}])"))
                + "\n" },
        { "property show_badge null",
            header(minimal_json(
                       R"(,"properties":[{"id":"p","name":"n","kind":"text","value":1,"show_badge":null}])"))
                + "\n" },
        { "nesting too deep",
            header(minimal_json(R"(,"properties":[{"id":"p","name":"n","kind":"text","value":)"
                + std::string(100000, '[') + std::string(100000, ']') + "}]"))
                + "\n" },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parse_task_file(c.text)) << c.what;
}

// These forms are read though the writer would not produce all of them, so reading and writing
// back may change the first line.
TEST(TaskFile, AcceptsLenientForms)
{
    struct Case {
        const char* what;
        std::string text;
        std::string body;
    };
    // "v" may stand anywhere in the object, null in an optional field reads as absent, and unknown
    // keys are skipped. Only the first line is taken as the header, so a second marker stays in
    // the body.
    const Case cases[] = {
        { "empty body", header(minimal_json()) + "\n", "" },
        { "body beginning with a blank line", header(minimal_json()) + "\n\nText", "\nText" },
        { "extra spaces around the JSON", "<!-- tavrik:task-file    " + minimal_json() + "   -->\n", "" },
        { "v first", header(R"({"v":1,"id":")" + ID + R"(","title":"T","completed":false})") + "\n", "" },
        { "v between", header(R"({"id":")" + ID + R"(","v":1,"title":"T","completed":false})") + "\n", "" },
        { "unknown keys", header(minimal_json(R"(,"colour":"red","properties":[])")) + "\n", "" },
        { "null optionals", header(minimal_json(R"(,"due":null,"remind_minutes":null,"priority":null)")) + "\n",
            "" },
        { "raw -- in the JSON", header(minimal_json(R"(,"due":"a--b")")) + "\n", "" },
        { "body looking like a header", header(minimal_json()) + "\n" + header(minimal_json()) + "\n",
            header(minimal_json()) + "\n" },
    };
    for (const auto& c : cases) {
        auto task = parse_task_file(c.text);
        ASSERT_TRUE(task) << c.what;
        EXPECT_EQ(task->id, ID) << c.what;
        EXPECT_EQ(task->body, c.body) << c.what;
    }
}

// The extra keys come after the "title" and "completed" that minimal_json writes, so the last
// value wins. The task-fields header differs here: it refuses a repeated key.
TEST(TaskFile, LaterDuplicateKeyCounts)
{
    auto task = parse_task_file(header(minimal_json(R"(,"title":"Second","completed":true)")) + "\n");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->title, "Second");
    EXPECT_TRUE(task->completed);
}

// The change of prefix reaches into the body too, so writing the task back gives the current
// prefix everywhere and not the bytes that were read.
TEST(TaskFile, FormerPrefixIsReadAsCurrent)
{
    std::string text = "<!-- bexand:task-file " + minimal_json() + " -->\nSee <!-- bexand:task x -->\n";
    auto task = parse_task_file(text);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->body, "See <!-- tavrik:task x -->\n");
    EXPECT_EQ(serialize_task_file(*task), header(minimal_json()) + "\nSee <!-- tavrik:task x -->\n");
}

// Absent optionals and empty lists leave no key behind, and "v" comes last.
TEST(TaskFile, WritesKeysInFixedOrderAndLeavesOutEmptyOptionals)
{
    auto task = TaskFile::make(ID, "T", false);
    EXPECT_EQ(serialize_task_file(task), header(minimal_json()) + "\n");

    // Zero minutes and an empty priority are set values, so both keys must appear. The property's
    // empty options list, in contrast, is left out.
    task.remind_minutes = 0;
    task.priority = "";
    task.properties.push_back(property("p", "n", PropertyKind::Text, "x", {}, true));
    EXPECT_EQ(serialize_task_file(task),
        header(R"({"id":")" + ID
            + R"(","title":"T","completed":false,"remind_minutes":0,"priority":"",)"
              R"("properties":[{"id":"p","name":"n","kind":"text","value":"x","show_badge":true}],"v":1})")
            + "\n");
}

// A double hyphen inside the marker would look like part of a closing mark, so the writer turns
// hyphen pairs into JSON escapes, which any JSON reader undoes.
TEST(TaskFile, EscapesDoubleHyphensAndReadsThemBack)
{
    struct Case {
        const char* title;
        const char* written;
    };
    // Pairs are taken from the left. In "a---b" the first two hyphens are escaped and the third
    // stays, while "a----b" holds two pairs and loses all four.
    const Case cases[] = {
        { "a-b", "a-b" },
        { "a--b", R"(a\u002d\u002db)" },
        { "a---b", R"(a\u002d\u002d-b)" },
        { "a----b", R"(a\u002d\u002d\u002d\u002db)" },
    };
    for (const auto& c : cases) {
        auto task = TaskFile::make(ID, c.title, false);
        auto text = serialize_task_file(task);
        ASSERT_TRUE(text);
        // The closing quotation mark in the searched text makes the match cover the whole title,
        // not just its start.
        EXPECT_NE(text->find(std::string("\"title\":\"") + c.written + "\""), std::string::npos) << *text;
        auto header_line = text->substr(0, text->find('\n'));
        // The line feed is already gone, so 7 characters are cut: 4 of "<!--" and 3 of "-->".
        EXPECT_EQ(header_line.substr(4, header_line.size() - 7).find("--"), std::string::npos) << *text;
        auto back = parse_task_file(*text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->title, c.title);
    }
}

// Cleaning belongs to writing alone. The comment is taken out and the blanks around it shrink to
// one, giving "Call Anna", but the task in memory keeps its title, and a title read from a file
// keeps its double and outer blanks.
TEST(TaskFile, WritesThePlainTitleButReadsTitlesUnchanged)
{
    TaskFile task;
    task.id = ID;
    task.title = "Call  <!-- x --> Anna";
    auto text = serialize_task_file(task);
    ASSERT_TRUE(text);
    EXPECT_EQ(task.title, "Call  <!-- x --> Anna");
    EXPECT_NE(text->find(R"("title":"Call Anna")"), std::string::npos) << *text;

    auto raw = parse_task_file(header(R"({"id":")" + ID + R"(","title":"  two  blanks ","completed":false,"v":1})")
        + "\n");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->title, "  two  blanks ");
}

TEST(TaskFile, ControlCharactersAndNonAsciiKeepTheHeaderOneLine)
{
    auto task = TaskFile::make(ID, "T", false);
    // The blank after \x01 ends the hex escape; a following hex digit would be taken into it. The
    // later bytes are the UTF-8 form of the word expected below.
    task.due = std::string("line\nbreak\x01 \xC5\xBC\xC3\xB3\xC5\x82w / <x>");
    auto text = serialize_task_file(task);
    ASSERT_TRUE(text);
    // The raw string means a backslash and a letter, not a real line break. Non-ASCII letters, the
    // slash and the angle brackets are written as they are.
    EXPECT_NE(text->find(R"("due":"line\nbreak\u0001 żółw / <x>")"), std::string::npos) << *text;
    // The body is empty, so the first line feed must also be the last character. One inside the
    // JSON would cut the header short.
    EXPECT_EQ(text->find('\n'), text->size() - 1);
    auto back = parse_task_file(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->due, task.due);
}

// An integer and a floating number must stay what they were, because property values compare by
// type as well as size.
TEST(TaskFile, NumbersKeepTheirForm)
{
    auto task = TaskFile::make(ID, "T", false);
    for (const Json& value : { Json(1), Json(1.0), Json(-3), Json(0.1), Json(12.5), Json(1e21), Json(1.5e-7) })
        task.properties.push_back(property("p", "n", PropertyKind::Number, value));
    auto text = serialize_task_file(task);
    ASSERT_TRUE(text);
    // The comma ends the match after the digit, so 1.0 cannot pass for 1.
    EXPECT_NE(text->find(R"("value":1,)"), std::string::npos);
    EXPECT_NE(text->find(R"("value":1.0,)"), std::string::npos);
    EXPECT_NE(text->find(R"("value":-3,)"), std::string::npos);
    EXPECT_NE(text->find(R"("value":0.1,)"), std::string::npos);
    auto back = parse_task_file(*text);
    ASSERT_TRUE(back);
    // The very large and very small values have no expected text above; this comparison and the
    // second write are what check them.
    EXPECT_EQ(*back, task);
    EXPECT_EQ(serialize_task_file(*back), text);
}

// TaskFile::make accepts any id, so the check happens when the task is written, using the same
// rule that reading applies.
TEST(TaskFile, SerializeRefusesInvalidIdentifiers)
{
    for (const char* id : { "tsk_", "TSK_abc", "tsk_a-b", "tsk_a b", "tsk_\xC3\xA9", "", "task_abc" }) {
        auto task = TaskFile::make(id, "T", false);
        EXPECT_FALSE(serialize_task_file(task)) << id;
    }
}

TEST(TaskFile, SerializeRefusesTextsThatWouldNotReadBack)
{
    auto task = TaskFile::make(ID, "T", false);
    // The body is copied after the header and not put into JSON, so it need not be valid UTF-8.
    task.body = "body bytes are free: \xFF";
    ASSERT_TRUE(serialize_task_file(task));
    // The byte C3 opens a two-byte character whose second byte is absent here.
    task.priority = std::string("\xC3");
    EXPECT_FALSE(serialize_task_file(task));
    // Must be cleared first, or the next refusal would come from the priority and say nothing
    // about the property name.
    task.priority.reset();
    task.properties.push_back(property("p", "n\xFF", PropertyKind::Text, ""));
    EXPECT_FALSE(serialize_task_file(task));
}

// After the lower-case prefix comes at least one ASCII letter, digit or underscore. "tsk__" passes
// because its second underscore is that one character, and "tsk_" fails because nothing follows.
TEST(TaskFile, ValidTaskId)
{
    struct Case {
        const char* id;
        bool valid;
    };
    const Case cases[] = {
        { "tsk_a", true },
        { "tsk_ABC_123_x", true },
        { "tsk_0f3c2a9e5b7d41c8a6e2f90b3d7c5a14", true },
        { "tsk__", true },
        { "tsk_", false },
        { "tsk", false },
        { "Tsk_a", false },
        { "tsk_a-b", false },
        { "tsk_a b", false },
        { "tsk_\xC3\xA9", false },
        { "tsk_a/../b", false },
        { "xtsk_abc", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_task_id(c.id), c.valid) << c.id;
}

TEST(TaskFileJson, RoundTripsRecordsWithDefaults)
{
    // A null value is present and allowed, while a missing "value" key is an error. The badge is
    // on when its key is absent.
    auto json = Json::parse(R"({"id":"p","name":"Stage","kind":"select","value":null})");
    auto read = TaskProperty::from_json(json);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->show_badge);
    EXPECT_TRUE(read->options.empty());
    EXPECT_TRUE(read->value.is_null());
    // The null value is written out, but the empty options list is not, so this is not quite the
    // text that was read, apart from the added badge.
    EXPECT_EQ(tavrik_common::write_compact(read->to_json()),
        R"({"id":"p","name":"Stage","kind":"select","value":null,"show_badge":true})");

    // A definition is taken from a property by dropping its value; name, kind, options and badge
    // setting carry over.
    TaskFieldDefinition field = TaskFieldDefinition::from(
        property("p", "Stage", PropertyKind::Select, "Open", { "Open", "Closed" }, false));
    EXPECT_EQ(tavrik_common::write_compact(field.to_json()),
        R"({"id":"p","name":"Stage","kind":"select","options":["Open","Closed"],"show_badge":false})");
    auto field_back = TaskFieldDefinition::from_json(field.to_json());
    ASSERT_TRUE(field_back);
    EXPECT_EQ(*field_back, field);

    auto task = TaskFile::make(ID, "T", true);
    task.body = "not in JSON";
    task.due = "2025-01-01";
    // The record alone has neither the body nor "v"; both belong to the file around it, which is
    // why the body is empty after reading back.
    EXPECT_EQ(tavrik_common::write_compact(task.to_json()),
        R"({"id":")" + ID + R"(","title":"T","completed":true,"due":"2025-01-01"})");
    auto task_back = TaskFile::from_json(task.to_json());
    ASSERT_TRUE(task_back);
    EXPECT_EQ(task_back->body, "");
    EXPECT_EQ(task_back->due, task.due);

    EXPECT_EQ(to_json(PropertyKind::Checkbox), "checkbox");
    EXPECT_EQ(property_kind_from_json("date").value(), PropertyKind::Date);
}

// Unlike parse_task_file, whose tests look only for a refusal, from_json returns an error with a
// kind and a message. Just a part of the message is compared, so its other wording can change
// freely.
TEST(TaskFileJson, ErrorsNameTheProblem)
{
    struct Case {
        const char* json;
        const char* message_part;
    };
    const Case cases[] = {
        { R"({"title":"T","completed":false})", "missing key \"id\"" },
        { R"({"id":"tsk_a","title":"T","completed":"no"})", "key \"completed\" must be a boolean" },
        { R"({"id":"tsk_a","title":"T","completed":false,"remind_minutes":-1})", "key \"remind_minutes\"" },
        { R"({"id":"tsk_a","title":"T","completed":false,"properties":[{"id":"p","name":"n","kind":"x","value":1}]})",
            "unknown property kind \"x\"" },
        { R"({"id":"tsk_a","title":"T","completed":false,"properties":[{"id":"p","name":"n","kind":"text"}]})",
            "missing key \"value\"" },
        { R"([])", "must be an object" },
    };
    for (const auto& c : cases) {
        auto task = TaskFile::from_json(Json::parse(c.json));
        ASSERT_FALSE(task) << c.json;
        EXPECT_EQ(task.error().kind, tavrik_common::ErrorKind::InvalidData);
        EXPECT_NE(task.error().message.find(c.message_part), std::string::npos) << task.error().message;
    }
    // A JSON null is no kind, and kind names must be in lower case.
    EXPECT_FALSE(property_kind_from_json(nullptr));
    EXPECT_FALSE(property_kind_from_json("Number"));
}

// Each definition looks for an earlier property by id first, and by name and kind only if no
// property has that id. The result follows the order of the definitions, and properties that no
// definition took up are gone.
TEST(ApplyTaskFields, CarriesValuesByIdThenByNameAndKind)
{
    auto task = TaskFile::make(ID, "T", false);
    task.properties = {
        property("p1", "Cost", PropertyKind::Number, 12.5),
        property("p2", "Stage", PropertyKind::Select, "Closed", { "Open", "Closed" }),
        property("p3", "Due", PropertyKind::Date, "2025-01-01"),
        property("p4", "Owner", PropertyKind::Text, "Anna"),
        property("p5", "Flag", PropertyKind::Checkbox, "odd"),
    };
    const std::vector<TaskFieldDefinition> definitions = {
        definition("p1", "Price", PropertyKind::Number),                  // renamed: value kept
        definition("p2", "Stage", PropertyKind::Select, { "Open", "Done" }), // "Closed" gone: first option
        definition("p3", "Owner", PropertyKind::Text),                    // kind changed: default, name not tried
        definition("p9", "Owner", PropertyKind::Text),                    // new id, old name and kind: value kept
        definition("p5", "Flag", PropertyKind::Checkbox),                 // other kinds keep any JSON type
        definition("p6", "New", PropertyKind::Checkbox),                  // nothing earlier: default
        definition("p7", "Pick", PropertyKind::Select),                   // no options: null
    };
    // True means the list differs from before. The comparison covers names, options and badge
    // settings, not just values.
    EXPECT_TRUE(apply_task_fields(task, definitions));
    ASSERT_EQ(task.properties.size(), definitions.size());
    EXPECT_EQ(task.properties[0], property("p1", "Price", PropertyKind::Number, 12.5));
    EXPECT_EQ(task.properties[1], property("p2", "Stage", PropertyKind::Select, "Open", { "Open", "Done" }));
    // The earlier "p3" was a date, so the text default applies, even though "p4" has this very
    // name and kind.
    EXPECT_EQ(task.properties[2], property("p3", "Owner", PropertyKind::Text, ""));
    EXPECT_EQ(task.properties[3], property("p9", "Owner", PropertyKind::Text, "Anna"));
    // The string in a checkbox shows that values are not checked against the kind; only a select
    // value has to be among its options.
    EXPECT_EQ(task.properties[4], property("p5", "Flag", PropertyKind::Checkbox, "odd"));
    EXPECT_EQ(task.properties[5], property("p6", "New", PropertyKind::Checkbox, false));
    EXPECT_EQ(task.properties[6], property("p7", "Pick", PropertyKind::Select, nullptr));

    // A second run finds each property already in its final form, so a caller can tell that
    // nothing needs saving.
    EXPECT_FALSE(apply_task_fields(task, definitions));
}

// The id match settles the matter. "p1" turns from text to number and gets null, the number
// default, and the 3 held by "p2" is not borrowed.
TEST(ApplyTaskFields, KindChangeResetsEvenWhenAnotherPropertyHasTheNameAndNewKind)
{
    auto task = TaskFile::make(ID, "T", false);
    task.properties = {
        property("p1", "Size", PropertyKind::Text, "big"),
        property("p2", "Size", PropertyKind::Number, 3),
    };
    EXPECT_TRUE(apply_task_fields(task, { definition("p1", "Size", PropertyKind::Number) }));
    ASSERT_EQ(task.properties.size(), 1u);
    EXPECT_TRUE(task.properties[0].value.is_null());
}

TEST(ApplyTaskFields, DefaultsAndChangeDetection)
{
    auto task = TaskFile::make(ID, "T", false);
    // No definitions and no properties: nothing to do, so no change is reported.
    EXPECT_FALSE(apply_task_fields(task, {}));

    // With no earlier properties, each kind shows its default: an empty string for text and date,
    // null for a number, the first option for a select.
    EXPECT_TRUE(apply_task_fields(task,
        { definition("a", "A", PropertyKind::Text), definition("b", "B", PropertyKind::Number),
            definition("c", "C", PropertyKind::Date), definition("d", "D", PropertyKind::Select, { "x", "y" }) }));
    EXPECT_EQ(task.properties[0].value, "");
    EXPECT_TRUE(task.properties[1].value.is_null());
    EXPECT_EQ(task.properties[2].value, "");
    EXPECT_EQ(task.properties[3].value, "x");

    // Two definitions with one id both take the earlier value.
    task.properties = { property("a", "A", PropertyKind::Number, 1) };
    EXPECT_TRUE(apply_task_fields(task, { definition("a", "A", PropertyKind::Number), definition("a", "A2", PropertyKind::Number) }));
    EXPECT_EQ(task.properties[0].value, 1);
    EXPECT_EQ(task.properties[1].value, 1);

    // 1 and 1.0 are different values; a show_badge change is a change.
    task.properties = { property("a", "A", PropertyKind::Number, 1) };
    auto same = task;
    same.properties[0].value = 1.0;
    EXPECT_NE(task, same);
    auto badge = definition("a", "A", PropertyKind::Number);
    badge.show_badge = false;
    EXPECT_TRUE(apply_task_fields(task, { badge }));
    EXPECT_FALSE(task.properties[0].show_badge);

    // An empty list of definitions removes the remaining property, and that counts as a change.
    EXPECT_TRUE(apply_task_fields(task, {}));
    EXPECT_TRUE(task.properties.empty());
}
