// The line splitter, the line recognisers and the metadata line form.
#include "tavrik_markdown/markdown.h"

#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

using namespace tavrik_markdown;

namespace {

// The metadata reader as the rules read, with the JSON reader for every line:
// the scanner's faster checks must agree with it on any line.
std::optional<Metadata> read_with_json_reader(std::string_view line)
{
    struct Kind {
        std::string_view prefix;
        MetadataKind kind;
        std::string_view id_prefix;
    };
    // Each prefix ends in a space, which keeps "tavrik:task-fields" from being taken for a task.
    static constexpr Kind KINDS[] = {
        { "<!-- tavrik:document ", MetadataKind::Document, "doc_" },
        { "<!-- tavrik:block ", MetadataKind::Block, "blk_" },
        { "<!-- tavrik:task ", MetadataKind::Task, "tsk_" },
    };
    const auto t = tavrik_common::unicode::trim(line);
    for (const auto& kind : KINDS) {
        if (!t.starts_with(kind.prefix))
            continue;
        // Requires room for prefix and suffix side by side. In "<!-- tavrik:block -->" they share
        // a space, and without the length test the subtraction below would wrap.
        if (!t.ends_with(" -->") || t.size() < kind.prefix.size() + 4)
            return std::nullopt;
        tavrik_common::ParseOptions options;
        // Repeated keys are let through here so that such lines are judged by their values, as the
        // table with two "v" keys below needs.
        options.reject_duplicate_keys = false;
        const auto json_text = t.substr(kind.prefix.size(), t.size() - kind.prefix.size() - 4);
        auto parsed = tavrik_common::parse_json(json_text, options);
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        auto v = parsed->find("v");
        auto id = parsed->find("id");
        // Testing for an integer first refuses 1.0, which would otherwise convert to 1.
        if (v == parsed->end() || !v->is_number_integer() || v->get<std::int64_t>() != 1 || id == parsed->end()
            || !id->is_string())
            return std::nullopt;
        const auto& text = id->get_ref<const std::string&>();
        // The identifier needs at least one byte after its prefix.
        if (text.size() <= kind.id_prefix.size() || !text.starts_with(kind.id_prefix))
            return std::nullopt;
        return Metadata { text, kind.kind };
    }
    return std::nullopt;
}

// The written line as the rules read: the JSON string, then the "--" rewrite.
std::string marker_with_json_writer(MetadataKind kind, std::string_view id)
{
    // Built by hand because the comparison is byte for byte, so key order and spacing must be
    // fixed.
    std::string json = "{\"v\":1,\"id\":";
    tavrik_common::append_json_string(json, id);
    json += '}';
    // The dash rewrite covers the JSON alone; applied to the whole line it would also change the
    // comment's own delimiters.
    return "<!-- tavrik:" + std::string(kind_word(kind)) + " " + tavrik_common::escape_comment_dashes(json) + " -->";
}

} // namespace

// The expected numbers are the line's start and the offset after its break, so "a\r\nb\n" gives 0
// to 3 and 3 to 5. A final line feed opens no further line. One carriage return is dropped before
// a line feed or at the end of the text; in "\r\r\n" the other stays, and in "a\rb" it breaks
// nothing.
TEST(Lines, SplitsAfterEachLineFeed)
{
    struct Case {
        std::string text;
        std::vector<Line> expected;
    };
    const std::vector<Case> cases = {
        { "", {} },
        { "\n", { { "", 0, 1 } } },
        { "a", { { "a", 0, 1 } } },
        { "a\r\nb\n", { { "a", 0, 3 }, { "b", 3, 5 } } },
        { "a\n\nb\r", { { "a", 0, 2 }, { "", 2, 3 }, { "b", 3, 5 } } },
        { "\r\r\n", { { "\r", 0, 3 } } },
        { "a\rb", { { "a\rb", 0, 3 } } },
    };
    // PrintToString shows the carriage returns and line feeds escaped, so a failing case can be
    // read.
    for (const auto& c : cases)
        EXPECT_EQ(lines(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(LegacyPrefix, RewritesEveryOccurrence)
{
    // The prefix in the middle is followed at once by another, which checks that the rewrite
    // resumes directly after a replacement.
    std::string text = "x<!-- bexand:a --><!-- bexand:<!-- bexand:b";
    normalize_legacy_metadata(text);
    EXPECT_EQ(text, "x<!-- tavrik:a --><!-- tavrik:<!-- tavrik:b");

    std::string storage;
    const std::string untouched = "<!-- tavrik:a -->";
    // Comparing the pointers, not the characters, proves that a text without the old prefix comes
    // back as the same view and not as a copy.
    EXPECT_EQ(normalize_legacy_metadata(std::string_view(untouched), storage).data(), untouched.data());
    EXPECT_EQ(normalize_legacy_metadata(std::string_view("<!-- bexand:"), storage), "<!-- tavrik:");

    // Texts made of near misses: the result is a plain left-to-right rewrite.
    const std::vector<std::string> pieces = { "<!-- bexand:", "<!-- bexand", "x", "<", "bexand:", "-- bexand:", "a" };
    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937 random(5);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int k = static_cast<int>(random() % 8); k > 0; --k)
            text += pieces[random() % pieces.size()];
        std::string expected = text;
        // Old and new prefix are both 12 bytes long, so replacing one moves nothing behind it and
        // the search can go on at the match plus 12.
        for (auto at = expected.find("<!-- bexand:"); at != std::string::npos;
             at = expected.find("<!-- bexand:", at + 12))
            expected.replace(at, 12, "<!-- tavrik:");
        std::string rewritten = text;
        normalize_legacy_metadata(rewritten);
        ASSERT_EQ(rewritten, expected) << text;
    }
}

// One to six hashes and a blank are needed, so "# " is an empty heading while "###" and "#tag" are
// none. Closing hashes are removed even when they touch the word, which turns "# C#" into "C". The
// blanks around the line may be non-ASCII ones.
TEST(Recognisers, Heading)
{
    struct Case {
        std::string line;
        std::optional<HeadingLine> expected;
    };
    const std::vector<Case> cases = {
        { "# Title", HeadingLine { 1, "Title" } },
        { "  ###\tDeep  ##  ", HeadingLine { 3, "Deep" } },
        { "# C#", HeadingLine { 1, "C" } },
        { "\u00A0\u3000## Wide\u2003", HeadingLine { 2, "Wide" } },
        { "# ", HeadingLine { 1, "" } },
        { "###### six", HeadingLine { 6, "six" } },
        { "####### seven", std::nullopt },
        { "###", std::nullopt },
        { "#tag", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(heading(c.line), c.expected) << c.line;
}

// A bullet must be followed by a space or tab; a no-break space does not qualify there, but is
// trimmed once the bullet is accepted. A line that starts with a digit may have words before its
// separator, so "3 a) b" yields "b" and "2024 was a good year. Really." yields "Really.".
TEST(Recognisers, ListContent)
{
    using LC = ListContent;
    struct Case {
        std::string line;
        std::optional<ListContent> expected;
    };
    const std::vector<Case> cases = {
        { "- milk", LC { ListMarker::Bullet, "milk" } },
        { "   *\t  eggs", LC { ListMarker::Bullet, "eggs" } },
        { "+ ", LC { ListMarker::Bullet, "" } },
        { "-\t\u00A0nbsp", LC { ListMarker::Bullet, "nbsp" } },
        { "-\u00A0x", std::nullopt },
        { "-", std::nullopt },
        { "-x", std::nullopt },
        { "1) milk", LC { ListMarker::Ordered, "milk" } },
        { "12. a) b", LC { ListMarker::Ordered, "a) b" } },
        { "2024 was a good year. Really.", LC { ListMarker::Ordered, "Really." } },
        { "3 a) b", LC { ListMarker::Ordered, "b" } },
        { "3.", std::nullopt },
        { "x. y", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list_content(c.line), c.expected) << c.line;
        // Runs on the same table so that the yes-or-no test cannot drift from the function that
        // extracts the content.
        EXPECT_EQ(is_list_item(c.line), c.expected.has_value()) << c.line;
    }
}

// The space after the box is required, so "[ ] " is a task with an empty title and "[ ]" is none.
// A marker with version 3 is cut off with the blanks before it, one with version 1 stays in the
// title, and without a marker trailing blanks are kept.
TEST(Recognisers, TaskCheckbox)
{
    struct Case {
        std::string content;
        std::optional<tavrik_document::Task> expected;
    };
    using tavrik_document::Task;
    const std::vector<Case> cases = {
        { "[ ] Buy milk", Task::make("Buy milk", false) },
        { "[x] Done", Task::make("Done", true) },
        { "[X] Done  ", Task::make("Done  ", true) },
        { "[ ] ", Task::make("", false) },
        { "[ ]", std::nullopt },
        { "[x]Done", std::nullopt },
        { "[y] no", std::nullopt },
        { "[ ] Call <!-- tavrik:task {\"v\":3,\"id\":\"tsk_1\"} -->  ", Task::make("Call", false) },
        { "[ ] Call <!-- tavrik:task {\"v\":1,\"id\":\"tsk_1\"} -->",
            Task::make("Call <!-- tavrik:task {\"v\":1,\"id\":\"tsk_1\"} -->", false) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(task(c.content), c.expected) << c.content;
}

TEST(Recognisers, RawSyntax)
{
    // Blanks may precede the syntax, as in "  > quote".
    for (const char* line : { "<div>", "  > quote", "| cell", ":::", ":::note", "<!-- c -->" })
        EXPECT_TRUE(raw_syntax(line)) << line;
    // The syntax has to come first on the line, so "text <b>" does not count, and two colons are
    // one too few.
    for (const char* line : { "", "   ", "::", "text <b>", "=> x" })
        EXPECT_FALSE(raw_syntax(line)) << line;
}

TEST(Recognisers, Fences)
{
    EXPECT_EQ(opening_fence("```"), (Fence { "```", "" }));
    // Indentation of eight blanks is accepted, the words after the fence are trimmed, and a
    // backtick among them does no harm to a tilde fence.
    EXPECT_EQ(opening_fence("        ~~~~ rust ` x  "), (Fence { "~~~~", "rust ` x" }));
    EXPECT_EQ(opening_fence("``"), std::nullopt);
    EXPECT_EQ(opening_fence("x```"), std::nullopt);

    struct Case {
        std::string line;
        std::string fence;
        bool closes;
    };
    // A closing line must repeat the fence exactly, with nothing but blanks around it: a longer
    // run, a shorter one, trailing words or the other fence character leave the code open.
    const std::vector<Case> cases = {
        { "```", "```", true },
        { "  ```  \t", "```", true },
        { "````", "```", false },
        { "```", "````", false },
        { "``` js", "```", false },
        { "~~~", "```", false },
        { "", "```", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(closes_fence(c.line, c.fence), c.closes) << c.line << " / " << c.fence;
}

TEST(MetadataLine, WrittenForm)
{
    EXPECT_EQ(marker(MetadataKind::Document, "doc_1"), R"(<!-- tavrik:document {"v":1,"id":"doc_1"} -->)");
    EXPECT_EQ(marker(MetadataKind::Task, "tsk_1"), R"(<!-- tavrik:task {"v":1,"id":"tsk_1"} -->)");
    // Quotes, control characters and "--" cannot end the comment or the line.
    const std::string odd = marker(MetadataKind::Block, "blk_\"a\\b\n--->");
    // Of the three dashes before ">" the first two form a pair and are escaped. The third has no
    // partner left and stays, because a single dash followed by ">" cannot close the comment.
    EXPECT_EQ(odd, R"(<!-- tavrik:block {"v":1,"id":"blk_\"a\\b\n\u002d\u002d->"} -->)");
    // Reading the line back must restore the original identifier, line feed and dashes included.
    EXPECT_EQ(parse_metadata(odd), (Metadata { "blk_\"a\\b\n--->", MetadataKind::Block }));
}

TEST(MetadataLine, Reading)
{
    struct Case {
        std::string line;
        std::optional<Metadata> expected;
    };
    // Key order and blanks around the comment are free, while the spacing inside the delimiters
    // and the letter case of the kind are not. The literals holding "\x01" and "\xff" are joined
    // from parts because a raw string would keep the escape as letters; both bytes make the line
    // unreadable.
    const std::vector<Case> cases = {
        { R"(<!-- tavrik:document {"v":1,"id":"doc_a"} -->)", Metadata { "doc_a", MetadataKind::Document } },
        { "\t " R"(<!-- tavrik:task {"id":"tsk_a","v":1} -->)" "  ", Metadata { "tsk_a", MetadataKind::Task } },
        { R"(<!-- tavrik:block {"v":1,"id":"blk_ä"} -->)", Metadata { "blk_ä", MetadataKind::Block } },
        { R"(<!-- tavrik:block {"v":1,"id":"blk_a"}-->)", std::nullopt },
        { R"(<!-- tavrik:Block {"v":1,"id":"blk_a"} -->)", std::nullopt },
        { R"(<!--  tavrik:block {"v":1,"id":"blk_a"} -->)", std::nullopt },
        { R"(<!-- tavrik:block {"v":2,"id":"blk_a"} -->)", std::nullopt },
        { R"(<!-- tavrik:block {"id":"blk_a"} -->)", std::nullopt },
        { R"(<!-- tavrik:block {"v":1,"id":5} -->)", std::nullopt },
        { R"(<!-- tavrik:block {"v":1,"id":"blk_a"} {} -->)", std::nullopt },
        { R"(<!-- tavrik:block [1] -->)", std::nullopt },
        { "<!-- tavrik:block  -->", std::nullopt },
        { "<!-- tavrik:block -->", std::nullopt },
        { R"(<!-- tavrik:block {"v":1,"id":"blk_a)" "\x01" R"("} -->)", std::nullopt },
        { R"(<!-- tavrik:block {"v":1,"id":"blk_)" "\xff" R"("} -->)", std::nullopt },
        { R"(<!-- tavrik:task-fields {"v":1,"id":"tsk_a"} -->)", std::nullopt },
        { "plain text", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_metadata(c.line), c.expected) << c.line;
}

// Lines near the written form, with identifiers of every length (so that each
// kind of byte falls in every position of an eight-byte word), quotes,
// escapes, control, non-ASCII and invalid bytes, spacing and extra keys.
TEST(MetadataLine, FastPathsAgreeWithTheJsonReaderAndWriter)
{
    // In this table and the next ones the first entry is the written form, which pick below
    // returns most of the time. A new variant must therefore be added behind it.
    const std::vector<std::string> heads = { "<!-- tavrik:block ", "<!-- tavrik:task ", "<!-- tavrik:document ",
        " \t<!-- tavrik:block ", "<!-- tavrik:blocks " };
    const std::vector<std::string> openings = { "{\"v\":1,\"id\":\"", "{\"v\":1,\"id\": \"", " {\"v\":1,\"id\":\"",
        "{\"id\":\"", "{\"v\":1.0,\"id\":\"", "{\"v\":1,\"v\":2,\"id\":\"" };
    const std::vector<std::string> closings = { "\"}", "\"} ", "\",\"x\":[1]}", "\"", "\"}}" };
    const std::vector<std::string> id_prefixes = { "blk_", "tsk_", "doc_", "", "blk" };
    const std::vector<std::string> bytes = { "a", "0", "f", "_", "-", "--", "\"", "\\", "\\\"", "\\n", "\\u002d",
        "\\u00e4", "\x01", "\x1f", "\x7f", "\xC3\xA4", "\xE2\x80\x83", "\xC3", "\x80", "\xFF", "\xED\xA0\x80", " ",
        "}" };
    // The entry ending in C2 A0 puts a no-break space after the comment, which trimming has to
    // remove before the suffix is compared.
    const std::vector<std::string> ends = { " -->", "-->", " --> ", " -->\xC2\xA0", " --" };
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int round = 0; round < 15000; ++round) {
        // About half the rounds use identifiers made mainly of hexadecimal digits. With the mixed
        // pieces alone, long identifiers without an odd byte would be rare.
        const bool plain = random() % 2;
        // Three rounds in four take "blk_" directly, which fits the first head; the others draw
        // from the whole table and often give a prefix that does not match the kind.
        std::string id = id_prefixes[random() % 4 == 0 ? random() % id_prefixes.size() : 0];
        // Appends 0 to 40 pieces. In a plain round one piece in sixteen still comes from the byte
        // table, so a single odd byte lands at varying places in an otherwise simple identifier.
        for (int n = static_cast<int>(random() % 41); n > 0; --n)
            id += plain && random() % 16 ? std::string(1, "0123456789abcdef"[random() % 16])
                                         : bytes[random() % bytes.size()];
        // Mostly the written form's own pieces, sometimes a variant.
        const auto pick = [&](const std::vector<std::string>& from) {
            // Five draws in six return entry 0, and the sixth picks from the whole list. Four even
            // draws per line would seldom produce the complete written form.
            return from[random() % 6 == 0 ? random() % from.size() : 0];
        };
        const std::string line = pick(heads) + pick(openings) + id + pick(closings) + pick(ends);
        const auto expected = read_with_json_reader(line);
        ASSERT_EQ(parse_metadata(line), expected) << testing::PrintToString(line);
        // The bool adds 0 or 1, which counts the lines that the reference reader accepted.
        accepted += expected.has_value();

        // Chosen apart from the line above, so the writer also meets identifiers whose prefix
        // belongs to another kind. The prefix array below is indexed by this value and must follow
        // the order of MetadataKind.
        const auto kind = static_cast<MetadataKind>(random() % 3);
        const std::string written = marker(kind, id);
        ASSERT_EQ(written, marker_with_json_writer(kind, id)) << testing::PrintToString(id);
        // What the writer writes reads back, whatever the identifier holds.
        const std::string_view id_prefix = std::array { "doc_", "blk_", "tsk_" }[static_cast<int>(kind)];
        // Reading back is promised just for identifiers the reader can accept: valid UTF-8, the
        // prefix of the kind, and something after its four bytes.
        if (tavrik_common::unicode::valid_utf8(id) && id.size() > 4 && id.starts_with(id_prefix)) {
            ASSERT_EQ(parse_metadata(written), (Metadata { id, kind })) << testing::PrintToString(id);
        }
    }
    EXPECT_GT(accepted, 2000); // the table reaches the accepting paths too
}

TEST(MetadataLine, InsertionText)
{
    const std::vector<std::string> one = { "L" };
    const std::vector<std::string> two = { "A", "B" };
    struct Case {
        std::string text;
        std::size_t offset;
        // A pointer lets the cases share the two lists above, which must outlive the table.
        const std::vector<std::string>* lines;
        std::string expected;
    };
    // A break goes in front when the offset is not at a line start, and behind when text follows
    // or the text already ended with a break. So "x" at 1 gives "\nL", "ab" at 1 gives "\nL\n",
    // and "x\n" at 2 gives "L\n". A text with "\r\n" breaks gets the same kind between the
    // inserted lines.
    const std::vector<Case> cases = {
        { "", 0, &one, "L" },
        { "x\n", 0, &one, "L\n" },
        { "x\n", 2, &one, "L\n" },
        { "x", 1, &one, "\nL" },
        { "x\r\ny", 3, &two, "A\r\nB\r\n" },
        { "x\r\ny", 4, &two, "\r\nA\r\nB" },
        { "ab", 1, &one, "\nL\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(metadata_insertion(c.text, c.offset, *c.lines), c.expected)
            << testing::PrintToString(c.text) << " at " << c.offset;
}

// The refusals are tried before the success, because attaching changes the span and the identifier
// that the checks depend on.
TEST(MetadataLine, AttachNeedsAdjacentBlock)
{
    using namespace tavrik_document;
    std::vector<Block> blocks;
    // With no block before it, the metadata has nothing to attach to.
    EXPECT_FALSE(attach_metadata(blocks, Metadata { "blk_1", MetadataKind::Block }, 0, 10));

    blocks.push_back(Block { std::nullopt, Paragraph { "x" }, Span { 0, 2 }, false });
    // The block ends at 2 and the metadata starts at 3, so one byte lies between them.
    EXPECT_FALSE(attach_metadata(blocks, Metadata { "blk_1", MetadataKind::Block }, 3, 10));
    // The position fits here and on the next line, so the refusal comes from the kind: a paragraph
    // takes block metadata, not a task's or a document's.
    EXPECT_FALSE(attach_metadata(blocks, Metadata { "tsk_1", MetadataKind::Task }, 2, 10));
    EXPECT_FALSE(attach_metadata(blocks, Metadata { "doc_1", MetadataKind::Document }, 2, 10));
    EXPECT_TRUE(attach_metadata(blocks, Metadata { "blk_1", MetadataKind::Block }, 2, 10));
    // The span grows from 2 to 10, so the block now covers its metadata line as well.
    EXPECT_EQ(blocks[0].span, (Span { 0, 10 }));
    EXPECT_TRUE(blocks[0].has_marker);
    EXPECT_EQ(blocks[0].id, "blk_1");
}
