/*
 * Checks how a note's task-field definitions are kept in one marker line near its top, and how
 * that line is found, read and written. header_line decides which lines belong to the block above
 * it, parse_document_task_fields looks for the marker right after that block, and
 * upsert_document_task_fields inserts or replaces it there. Most cases compare whole texts byte
 * for byte, so line endings and blanks are part of what is checked. Reading and writing both
 * report failure with an empty optional, which differs from an empty list of fields.
 */
#include "tavrik_markdown/task_fields.h"

#include <gtest/gtest.h>

using namespace tavrik_markdown::task_fields;
using tavrik_markdown::task_file::PropertyKind;
using tavrik_markdown::task_file::TaskFieldDefinition;

namespace {

const std::string DOC = R"(<!-- tavrik:document {"v":1,"id":"doc_1"} -->)";
const std::string EMPTY_HEADER = R"(<!-- tavrik:task-fields {"v":1,"fields":[]} -->)";

std::vector<TaskFieldDefinition> stage_field()
{
    return { { "prop_5a1e9c0b7f2d4e6a8c3b1d0f9e7a6b54", "Stage", PropertyKind::Select, { "Open", "Closed" }, true } };
}

// Must equal the writer's output exactly: keys in this order, no blanks inside the JSON. The two
// raw strings join in the middle of one JSON object.
const std::string STAGE_HEADER = R"(<!-- tavrik:task-fields {"v":1,"fields":[{"id":"prop_5a1e9c0b7f2d4e6a8c3b1d0f9e7a6b54",)"
                                 R"("name":"Stage","kind":"select","options":["Open","Closed"],"show_badge":true}]} -->)";

} // namespace

// One blank between the word and the closing mark is enough, as in the bare icon line, but without
// a blank before "-->" the line does not count. The task-list and task-fields markers are not
// header lines, so they end the block.
TEST(TaskFieldHeader, HeaderLines)
{
    struct Case {
        const char* line;
        bool header;
    };
    const Case cases[] = {
        { "", true },
        { R"(<!-- tavrik:document {"v":1,"id":"doc_1"} -->)", true },
        { "<!-- tavrik:document x -->", true },
        { "<!-- tavrik:cover whatever -->", true },
        { "<!-- tavrik:icon -->", true },
        { "<!-- tavrik:icon x-->", false },
        { "<!-- tavrik:document-->", false },
        { "<!-- tavrik:task-list {\"v\":1} -->", false },
        { "<!-- tavrik:task-fields {} -->", false },
        { "\xEF\xBB\xBF<!-- tavrik:icon x -->", false },
        { "# Title", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(header_line(c.line), c.header) << c.line;
}

TEST(TaskFieldHeader, WritesAndReadsTheExactLine)
{
    EXPECT_EQ(upsert_document_task_fields("", {}), EMPTY_HEADER + "\n");
    auto written = upsert_document_task_fields("# Plan\n", stage_field());
    EXPECT_EQ(written, STAGE_HEADER + "\n# Plan\n");
    EXPECT_EQ(parse_document_task_fields(*written), stage_field());

    // An empty list still yields a value: the note has a header that defines no fields.
    auto empty = parse_document_task_fields(EMPTY_HEADER + "\n# Plan\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(TaskFieldHeader, DoubleHyphensRoundTrip)
{
    // "x---y" leaves a single hyphen beside an escaped pair, and "-" is a hyphen that needs no
    // escape.
    std::vector<TaskFieldDefinition> fields = {
        { "p1", "a--b", PropertyKind::Select, { "x---y", "-" }, false },
        { "p2", "Cost", PropertyKind::Number, {}, true },
    };
    auto written = upsert_document_task_fields(DOC + "\n", fields);
    ASSERT_TRUE(written);
    // The extra 1 skips the line feed after DOC.
    auto header = written->substr(DOC.size() + 1);
    // Cuts off the "<!--" in front and the "-->" with its line feed behind, 4 characters each,
    // since those hold the hyphens that must stay.
    EXPECT_EQ(header.substr(4, header.size() - 8).find("--"), std::string::npos) << header;
    EXPECT_EQ(parse_document_task_fields(*written), fields);
}

// The byte FF occurs in no valid UTF-8, so JSON could not carry the name back.
TEST(TaskFieldHeader, WritingRefusesTextsThatWouldNotReadBack)
{
    std::vector<TaskFieldDefinition> fields = { { "p1", "bad \xFF", PropertyKind::Text, {}, true } };
    EXPECT_FALSE(upsert_document_task_fields("# Plan\n", fields));
}

// The version must be the integer 1, so 1.0 and "1" fail. One bad field refuses the whole header,
// a repeated key is an error, and a marker below content or below a task-list line is not looked
// at.
TEST(TaskFieldHeader, ReadingGivesNothingForMissingOrBadHeaders)
{
    const std::string cases[] = {
        "",
        DOC + "\n\n",
        "# Plan\n" + EMPTY_HEADER + "\n",
        DOC + "\n<!-- tavrik:task-list {\"v\":1} -->\n" + EMPTY_HEADER + "\n",
        R"(<!-- tavrik:task-fields {"v":2,"fields":[]} -->)",
        R"(<!-- tavrik:task-fields {"v":1.0,"fields":[]} -->)",
        R"(<!-- tavrik:task-fields {"v":"1","fields":[]} -->)",
        R"(<!-- tavrik:task-fields {"fields":[]} -->)",
        R"(<!-- tavrik:task-fields {"v":1} -->)",
        R"(<!-- tavrik:task-fields {"v":1,"fields":{}} -->)",
        R"(<!-- tavrik:task-fields [1] -->)",
        R"(<!-- tavrik:task-fields {"v":1,"fields":[]} x -->)",
        R"(<!-- tavrik:task-fields {"v":1,"fields":[]}-->)",
        R"(<!-- tavrik:task-fields {"v":1,"fields":[{"id":"p","name":"n","kind":"colour"}]} -->)",
        R"(<!-- tavrik:task-fields {"v":1,"fields":[{"id":"p","kind":"text"}]} -->)",
        R"(<!-- tavrik:task-fields {"v":1,"v":1,"fields":[]} -->)",
        "\xEF\xBB\xBF" + EMPTY_HEADER,
    };
    for (const auto& text : cases)
        EXPECT_FALSE(parse_document_task_fields(text)) << text;
}

TEST(TaskFieldHeader, ReadsAfterTheHeaderBlockWithLeniency)
{
    const std::string cases[] = {
        DOC + "\n<!-- tavrik:cover {\"src\":\"a.png\"} -->\n\n<!-- tavrik:icon x -->\n" + STAGE_HEADER + "\n# Plan",
        "  " + STAGE_HEADER + "  \r\n# Plan\r\n",
        STAGE_HEADER,
        "<!-- bexand:document {\"v\":1,\"id\":\"doc_1\"} -->\n" + std::string("<!-- bexand:")
            + STAGE_HEADER.substr(12) + "\n",
        R"(<!-- tavrik:task-fields   {"v":1,"extra":true,"fields":[{"id":"prop_5a1e9c0b7f2d4e6a8c3b1d0f9e7a6b54","name":"Stage",)"
        R"("kind":"select","options":["Open","Closed"],"unknown":1}]}  -->)",
    };
    for (const auto& text : cases)
        EXPECT_EQ(parse_document_task_fields(text), stage_field()) << text;
}

TEST(TaskFieldHeader, WritesWhereTheHeaderBelongs)
{
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // An inserted line ends in CRLF as soon as the text has one CRLF anywhere, while a replaced
    // line keeps the ending it had, even none. A byte order mark stops the first line from being a
    // header line, so the new marker goes above it.
    const Case cases[] = {
        { "below the document line and its blank line", DOC + "\n\n# Plan\n",
            DOC + "\n\n" + EMPTY_HEADER + "\n# Plan\n" },
        { "document line without a break", DOC, DOC + "\n" + EMPTY_HEADER + "\n" },
        { "after cover and icon lines", DOC + "\n<!-- tavrik:cover c -->\n<!-- tavrik:icon i -->\nText",
            DOC + "\n<!-- tavrik:cover c -->\n<!-- tavrik:icon i -->\n" + EMPTY_HEADER + "\nText" },
        { "crlf note", DOC + "\r\n# Plan\r\n", DOC + "\r\n" + EMPTY_HEADER + "\r\n# Plan\r\n" },
        { "one crlf among line feeds", DOC + "\n# Plan\r\nText\n", DOC + "\n" + EMPTY_HEADER + "\r\n# Plan\r\nText\n" },
        { "byte order mark first", "\xEF\xBB\xBF" + DOC + "\n", EMPTY_HEADER + "\n\xEF\xBB\xBF" + DOC + "\n" },
        { "header below content stays, a new one goes on top", "# Plan\n" + STAGE_HEADER + "\n",
            EMPTY_HEADER + "\n# Plan\n" + STAGE_HEADER + "\n" },
        { "task-list marker ends the header block", DOC + "\n<!-- tavrik:task-list {\"v\":1} -->\n",
            DOC + "\n" + EMPTY_HEADER + "\n<!-- tavrik:task-list {\"v\":1} -->\n" },
        { "only blank lines, the last without a break", "\n  ", "\n  " + EMPTY_HEADER + "\n" },
        { "replaces a header of another version", DOC + "\n<!-- tavrik:task-fields {\"v\":2} -->\nText",
            DOC + "\n" + EMPTY_HEADER + "\nText" },
        { "replaces a header without JSON", DOC + "\n<!-- tavrik:task-fields broken-->\nText",
            DOC + "\n" + EMPTY_HEADER + "\nText" },
        { "replaces an indented header and keeps its crlf", DOC + "\r\n   " + STAGE_HEADER + "  \r\nText\r\n",
            DOC + "\r\n" + EMPTY_HEADER + "\r\nText\r\n" },
        { "replaced last line keeps no break", DOC + "\n" + STAGE_HEADER, DOC + "\n" + EMPTY_HEADER },
        { "former prefix rewritten throughout", "<!-- bexand:document {} -->\nText <!-- bexand:x -->\n",
            "<!-- tavrik:document {} -->\n" + EMPTY_HEADER + "\nText <!-- tavrik:x -->\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(upsert_document_task_fields(c.text, {}), c.expected) << c.what;
}
