/*
 * Checks how texts posted by the page become typed values. read_message turns JSON into one flat
 * Message with optional fields and refuses a malformed text as a whole; read_page_message gives a
 * body with just the fields of the message's kind. edited_text then covers the step after a
 * "typed" message, making the posted edit in a text the host holds. Most tests are tables, where a
 * row names its case so that a failure points to it.
 */
#include "tavrik_desktop/workspace/web_editor/message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace tavrik_desktop::workspace::web_editor {
namespace {

TEST(ReadMessage, KeepsTheFieldsOfEachKindAndSkipsTheRest)
{
    // The whole struct is compared below, so the test also shows that the unknown key "scope"
    // leaves no trace and that the fields not sent stay empty.
    auto change = read_message(R"({"type":"change","generation":3,"text":"# A\n","scope":"document"})");
    ASSERT_TRUE(change) << change.error();
    Message expected;
    expected.type = "change";
    expected.generation = 3;
    expected.text = "# A\n";
    EXPECT_EQ(*change, expected);

    // The skipped keys hold nested lists and objects, which the reader has to step over entirely
    // to find what follows. Formatting flags that are not sent read as false, and 12 without a
    // fraction is still a coordinate.
    auto selection = read_message(
        R"({"type":"selection","generation":1,"focused":true,"task_title":false,)"
        R"("formatting":{"bold":true,"italic":true,"extra":[1,{"a":2}]},"x":12,"y":4.5,"height":{"deep":[[]]}})");
    ASSERT_TRUE(selection) << selection.error();
    EXPECT_EQ(selection->task_title, false);
    EXPECT_EQ(selection->formatting, (NoteFormatting { true, true, false, false }));
    EXPECT_EQ(selection->x, 12.0f);
    EXPECT_EQ(selection->y, 4.5f);

    // The keys of a heading may come in any order: the second one sends its text first and its
    // position last. The headings themselves stay in the order of the list.
    auto outline = read_message(
        R"({"type":"outline","headings":[{"position":0,"level":1,"text":"Plan","id":"x"},{"text":"B","level":2,"position":9}]})");
    ASSERT_TRUE(outline) << outline.error();
    EXPECT_EQ(*outline->headings, (std::vector<Heading> { { 0, 1, "Plan" }, { 9, 2, "B" } }));

    // A null reads like a field that was not sent, while a false is kept as a value: text is empty
    // here, but finishEditing holds false.
    auto snapshot = read_message(R"({"type":"snapshot","generation":2,"token":7,"text":null,"blocked":true,"finishEditing":false})");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_FALSE(snapshot->text.has_value());
    EXPECT_EQ(snapshot->blocked, true);
    EXPECT_EQ(snapshot->finishEditing, false);
    EXPECT_EQ(snapshot->token, 7u);
    EXPECT_FALSE(snapshot->unchanged.has_value());

    auto unchanged = read_message(R"({"type":"snapshot","generation":2,"token":8,"text":null,"blocked":false,"finishEditing":true,"unchanged":true})");
    ASSERT_TRUE(unchanged) << unchanged.error();
    EXPECT_EQ(unchanged->unchanged, true);
    EXPECT_FALSE(unchanged->text.has_value());
    // A known field of the wrong type refuses the whole message; the field is not merely left
    // empty.
    EXPECT_FALSE(read_message(R"({"type":"snapshot","unchanged":"yes"})"));

    // The key presses the page had seen, with any kind; a whole number only.
    auto counted = read_page_message(R"({"type":"change","text":"a","generation":3,"keys":12})");
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(counted->keys, 12u);
    EXPECT_EQ(counted->generation, 3u);
    // A count that was not sent stays empty and does not become 0, so the two can be told apart.
    auto uncounted = read_page_message(R"({"type":"snapshot","token":1,"text":"a"})");
    ASSERT_TRUE(uncounted) << uncounted.error();
    EXPECT_FALSE(uncounted->keys.has_value());
    EXPECT_FALSE(read_message(R"({"type":"change","keys":-1})"));
    EXPECT_FALSE(read_message(R"({"type":"change","keys":"12"})"));

    // White space around the one value is allowed. Anything else after it is refused, as the table
    // of unreadable texts shows.
    auto quit = read_message(" \t\r\n{\"type\":\"quit\"} \n");
    ASSERT_TRUE(quit) << quit.error();
    Message only_type;
    only_type.type = "quit";
    EXPECT_EQ(*quit, only_type);

    // Kinds are not checked here: handlers compare them exactly.
    auto odd_case = read_message(R"({"type":"Quit"})");
    ASSERT_TRUE(odd_case);
    EXPECT_EQ(odd_case->type, "Quit");

    auto every_number = read_message(
        R"({"type":"task-context-menu","id":"tsk_1","index":18446744073709551615,"request_id":0,"x":-3})");
    ASSERT_TRUE(every_number) << every_number.error();
    // The largest 64-bit number, 2^64 - 1, must come through exactly; read by way of a double it
    // would round up to 2^64. One more than this is refused further down.
    EXPECT_EQ(every_number->index, 18446744073709551615u);
    // A sent 0 is a value and must not be taken for a missing field.
    EXPECT_EQ(every_number->request_id, 0u);
    EXPECT_EQ(every_number->x, -3.0f);

    // Each kind keeps only its own fields, with the defaults of the flags
    // the page did not send; the kind's text comes back as the page sent it.
    using namespace posted;
    struct Kind {
        const char* text;
        // The body expected, compared whole, so a field filled by mistake from a skipped key fails
        // the row too.
        MessageBody body;
    };
    // Several kinds share a body type and differ in one member: the shortcuts in their key, "save"
    // from "change" in the second member of TextChange, "copying" from "copy" in the last member
    // of Copy. A bare snapshot is not blocked, finishes editing and is not marked unchanged. A
    // "typed" text goes into the edit, not into the text of the change, and its revision stays
    // beside the edit. The name of a link preview is matched exactly, so "Image" does not count as
    // "image".
    const Kind kinds[] = {
        { R"({"type":"ready","text":"x"})", Ready {} },
        { R"({"type":"error","message":"boom"})", Failure { "boom" } },
        { R"({"type":"close-tab"})", Shortcut { ShortcutKey::CloseTab } },
        { R"({"type":"new-note"})", Shortcut { ShortcutKey::NewNote } },
        { R"({"type":"search"})", Shortcut { ShortcutKey::Search } },
        { R"({"type":"settings"})", Shortcut { ShortcutKey::Settings } },
        { R"({"type":"quit","href":"x"})", Shortcut { ShortcutKey::Quit } },
        { R"({"type":"change","text":"a","title":"t"})", TextChange { "a", false } },
        { R"({"type":"save"})", TextChange { std::nullopt, true } },
        { R"({"type":"change","text":"a","revision":4})", TextChange { "a", false, 4, std::nullopt } },
        { R"({"type":"typed","base":3,"revision":4,"length":5,"from":1,"to":2,"text":"xy"})",
            TextChange { std::nullopt, false, 4, TextEdit { 3, 5, 1, 2, "xy" } } },
        { R"({"type":"snapshot","token":4,"text":"b"})", Snapshot { 4, "b", false, true, std::nullopt, false } },
        { R"({"type":"snapshot","blocked":true,"finishEditing":false,"message":"m","unchanged":true})",
            Snapshot { std::nullopt, std::nullopt, true, false, "m", true } },
        { R"({"type":"outline"})", Outline {} },
        { R"({"type":"selection"})", SelectionChange {} },
        { R"({"type":"selection","task_title":true,"formatting":{"italic":true}})",
            SelectionChange { { false, true, false, false }, true } },
        { R"({"type":"menu","x":3})", Menu { { 3.0f, std::nullopt } } },
        { R"({"type":"open-task","id":"t1","title":"Buy"})", OpenTask { "t1", "Buy" } },
        { R"({"type":"task-context-menu","index":2,"y":5})", TaskContextMenu { 2, std::nullopt, { std::nullopt, 5.0f } } },
        { R"({"type":"open-note-link","href":"https://a"})", NoteLink { "https://a" } },
        { R"({"type":"link-preview","request_id":1,"href":"h","name":"image"})", LinkPreview { 1, "h", true } },
        { R"({"type":"link-preview","request_id":1,"href":"h","name":"Image"})", LinkPreview { 1, "h", false } },
        { R"({"type":"image-upload","request_id":2,"name":"a.png","data":"QQ=="})", ImageUpload { 2, "a.png", "QQ==" } },
        { R"({"type":"copy","text":"# A","data":"<h1>A</h1>"})", Copy { "# A", "<h1>A</h1>" } },
        { R"({"type":"copy"})", Copy {} },
        { R"({"type":"copying","text":"ignored"})", Copy { std::nullopt, std::nullopt, true } },
        { R"({"type":"cover-choose"})", CoverChoose {} },
        { R"({"type":"cover-remove"})", CoverRemove {} },
        { R"({"type":"canvas-done"})", CanvasDone {} },
        { R"({"type":"Quit"})", Other { "Quit" } },
        { R"({"type":""})", Other { "" } },
    };
    for (const Kind& kind : kinds) {
        auto read = read_page_message(kind.text);
        ASSERT_TRUE(read) << kind.text;
        EXPECT_EQ(read->body, kind.body) << kind.text;
        // No row sends a generation, so it must stay empty whatever the kind.
        EXPECT_EQ(read->generation, std::nullopt) << kind.text;
        // The kind is taken from the row's own text by the JSON library, so the table need not
        // state it twice. Since "save" and "change" share a body type, this also shows that they
        // can still be told apart after reading.
        const auto sent = nlohmann::json::parse(kind.text)["type"].get<std::string>();
        EXPECT_EQ(message_type(*read), sent) << kind.text;
    }
    auto with_generation = read_page_message(R"({"type":"open-note-link","generation":5,"href":"Other.md"})");
    ASSERT_TRUE(with_generation);
    // The generation is kept beside the body, for any kind, and not inside it.
    EXPECT_EQ(with_generation->generation, 5u);
    EXPECT_EQ(message_href(*with_generation), std::optional<std::string>("Other.md"));
    // A change has no use for an href, so the one sent here is skipped and none is given back.
    EXPECT_EQ(message_href(*read_page_message(R"({"type":"change","href":"x"})")), std::nullopt);
    EXPECT_FALSE(read_page_message(R"({"type":"change","text":1})"));
}

// A coordinate past the float range narrows as IEEE rounding gives it, to
// infinity of its sign, rather than through an undefined cast.
TEST(ReadMessage, CoordinatesBeyondTheFloatRangeNarrowToInfinity)
{
    // Both numbers fit a double but not a float, whose largest finite value is about 3.4e38.
    auto message = read_message(R"({"type":"selection","x":1e300,"y":-1e39})");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(message->y, -std::numeric_limits<float>::infinity());
}

TEST(ReadMessage, ReadsTheArrayFormInFieldOrder)
{
    // The array has no keys, so the position alone says which field a value is: type first,
    // generation second, text fourth. Each place must be there, with null for a field not set, and
    // an array cut short after the generation is refused. A field added to or moved within the
    // order shifts all values after it.
    auto message = read_message(R"(["save",4,null,"text",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->type, "save");
    EXPECT_EQ(message->generation, 4u);
    EXPECT_EQ(message->text, "text");
    EXPECT_FALSE(read_message(R"(["save",4])"));
    // "unchanged" is never part of the array form.
    EXPECT_FALSE(read_message(R"(["save",4,null,"text",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,true])"));
}

TEST(ReadMessage, DropsUnreadableTexts)
{
    struct Case {
        const char* why;
        std::string text;
    };
    // A whole number must also be written as one: 1e2 and 1.0 have whole values but are refused
    // for their form, and 18446744073709551616, one past the 64-bit range, is refused rather than
    // wrapped round to 0. A key given twice is refused even when it is unknown or sits inside a
    // heading, so skipped keys have to be remembered too. In the last row the object and 128 lists
    // inside it make 129 levels, one more than is allowed.
    const Case cases[] = {
        { "not JSON", "hello" },
        { "not an object", "\"change\"" },
        { "empty", "" },
        { "no type", R"({"generation":1})" },
        { "type null", R"({"type":null})" },
        { "type not text", R"({"type":5})" },
        { "negative generation", R"({"type":"change","generation":-1})" },
        { "fractional generation", R"({"type":"change","generation":1.5})" },
        { "generation with exponent", R"({"type":"change","generation":1e2})" },
        { "generation written 1.0", R"({"type":"change","generation":1.0})" },
        { "generation as text", R"({"type":"change","generation":"1"})" },
        { "integer too large", R"({"type":"change","token":18446744073709551616})" },
        { "boolean as number", R"({"type":"snapshot","blocked":1})" },
        { "text as number", R"({"type":"change","text":5})" },
        { "headings not a list", R"({"type":"outline","headings":{}})" },
        { "heading without level", R"({"type":"outline","headings":[{"position":1,"text":"a"}]})" },
        { "heading not an object", R"({"type":"outline","headings":[3]})" },
        { "formatting flag not boolean", R"({"type":"selection","formatting":{"bold":"yes"}})" },
        { "known key twice", R"({"type":"change","text":"a","text":"b"})" },
        { "type twice", R"({"type":"change","type":"save"})" },
        { "unknown key twice", R"({"type":"change","scope":"a","scope":"b"})" },
        { "key twice in a heading", R"({"type":"outline","headings":[{"position":1,"level":1,"text":"a","level":2}]})" },
        { "second value", R"({"type":"quit"} {"type":"quit"})" },
        { "trailing character", R"({"type":"quit"}x)" },
        { "too deep", R"({"type":"change","skip":)" + std::string(128, '[') + std::string(128, ']') + "}" },
    };
    for (const Case& c : cases) {
        auto message = read_message(c.text);
        EXPECT_FALSE(message) << c.why;
        // EXPECT_FALSE lets the test go on after a failure, and there is an error to ask for only
        // if the text was refused.
        if (!message) {
            EXPECT_EQ(message.error().kind, tavrik_common::ErrorKind::InvalidData) << c.why;
        }
    }
    // At the limit: the message object and 127 levels inside it.
    EXPECT_TRUE(read_message(R"({"type":"change","skip":)" + std::string(127, '[') + std::string(127, ']') + "}"));
}

// An edit lacking one of its fields is no edit (and no text): the host
// takes nothing from it.
TEST(ReadMessage, AnEditLackingAFieldIsNone)
{
    // Each round starts from a complete edit and takes out one field, so only the missing field
    // can be the cause of the result.
    for (const char* field : { "base", "length", "from", "to", "text" }) {
        nlohmann::json sent = { { "type", "typed" }, { "base", 3 }, { "revision", 4 }, { "length", 5 }, { "from", 1 },
            { "to", 2 }, { "text", "xy" } };
        sent.erase(field);
        auto read = read_page_message(sent.dump());
        ASSERT_TRUE(read) << field;
        // The message itself is still read and keeps its revision, 4. Both the text and the edit
        // are empty, also when the field "text" is missing, so a half-sent edit cannot pass for a
        // whole new text.
        EXPECT_EQ(read->body, MessageBody(posted::TextChange { std::nullopt, false, 4, std::nullopt })) << field;
    }
    // A field that is there but is not a whole number from 0 up refuses the message, unlike one
    // that is missing.
    EXPECT_FALSE(read_message(R"({"type":"typed","from":-1})"));
    EXPECT_FALSE(read_message(R"({"type":"typed","to":1.5})"));
}

// The edit's offsets count UTF-16 code units (as the page's strings do)
// over UTF-8 text: characters of one, two, three and four bytes, the last
// two code units in UTF-16.
TEST(EditedText, MakesTheEditAtTheUtf16OffsetsOrRefusesIt)
{
    struct Case {
        const char* name;
        std::string text;
        // The members are base, length, from, to and text. The length is that of the whole text
        // before the edit, and the run replaced goes from "from" up to but not including "to", so
        // equal offsets insert and an empty text removes.
        posted::TextEdit edit;
        // Empty when the edit must be refused, which differs from an empty text: removing all of
        // "abc" gives "".
        std::optional<std::string> expected;
    };
    // "a é € 😀 b": UTF-16 offsets a 0, é 1, € 2, 😀 3-4, b 5; length 6.
    const std::string mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "b";
    // A long text, so that whole runs are counted at once: 100 ASCII
    // bytes, a four-byte character at UTF-16 offset 100, then 200 more.
    const std::string long_text = std::string(100, 'x') + "\xf0\x9f\x98\x80" + std::string(200, 'y');
    // In the mixed text offset 5 comes after 1 + 1 + 1 + 2 units, which is byte 1 + 2 + 3 + 4 =
    // 10, just before the "b". The long text has 100 + 2 + 200 = 302 units in 304 bytes, so offset
    // 103 is byte 105, the second "y", and offset 101 falls between the two units of one character
    // and is refused. The length must match even if the offsets fit: 11 is the mixed text's size
    // in bytes, not its 6 units.
    const Case cases[] = {
        { "an insertion at the start", "abc", { 1, 3, 0, 0, "X" }, "Xabc" },
        { "an insertion at the end", "abc", { 1, 3, 3, 3, "X" }, "abcX" },
        { "a replacement in the middle", "abc", { 1, 3, 1, 2, "XY" }, "aXYc" },
        { "a removal", "abc", { 1, 3, 0, 3, "" }, "" },
        { "an empty text", "", { 1, 0, 0, 0, "new" }, "new" },
        { "after a four-byte character", mixed, { 1, 6, 5, 5, "!" }, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!b" },
        { "a four-byte character replaced", mixed, { 1, 6, 3, 5, "\xc3\xa9" }, "a\xc3\xa9\xe2\x82\xac\xc3\xa9" "b" },
        { "two- and three-byte characters removed", mixed, { 1, 6, 1, 3, "" }, "a\xf0\x9f\x98\x80" "b" },
        { "far into a long text", long_text, { 1, 302, 103, 104, "Z" },
            std::string(100, 'x') + "\xf0\x9f\x98\x80" + "y" + "Z" + std::string(198, 'y') },
        { "at the end of a long text", long_text, { 1, 302, 302, 302, "." }, long_text + "." },
        { "inside a four-byte character", mixed, { 1, 6, 4, 4, "!" }, std::nullopt },
        { "ending inside a four-byte character", mixed, { 1, 6, 2, 4, "" }, std::nullopt },
        { "inside one in a long text", long_text, { 1, 302, 101, 101, "!" }, std::nullopt },
        { "a long text's length wrong by one", long_text, { 1, 303, 302, 302, "." }, std::nullopt },
        { "a length longer than the text", "abc", { 1, 4, 0, 0, "X" }, std::nullopt },
        { "a length shorter than the text", "abc", { 1, 2, 0, 0, "X" }, std::nullopt },
        { "the length of the text in bytes", mixed, { 1, 11, 0, 0, "X" }, std::nullopt },
        { "a run ending past the text", "abc", { 1, 3, 2, 4, "X" }, std::nullopt },
        { "a run ending before it begins", "abc", { 1, 3, 2, 1, "X" }, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(edited_text(c.text, c.edit), c.expected) << c.name;
}

TEST(ReadMessage, ScopeTexts)
{
    // The same words are written into the page's startup script as its scope, so changing one here
    // changes what the page is told.
    EXPECT_EQ(scope_text(EditorScope::Document), "document");
    EXPECT_EQ(scope_text(EditorScope::Task), "task");
    EXPECT_EQ(scope_text(EditorScope::Canvas), "canvas");
}

} // namespace
} // namespace tavrik_desktop::workspace::web_editor
