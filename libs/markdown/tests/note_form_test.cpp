// The note form as a whole: scanning into blocks, the identifier pass and the
// writer, and the preview text.
#include "tavrik_markdown/markdown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

using namespace tavrik_markdown;
using namespace tavrik_document;

namespace {

// Runs parse, assign_missing_ids and serialize in that order and returns the whole note as text.
// Running it on its own output is how the tests below check that a second pass changes nothing.
std::string identifier_pass(std::string text)
{
    Document document = parse(std::move(text));
    assign_missing_ids(document);
    return serialize(document);
}

// Fresh identifiers are random: golden files spell them "doc_*" and so on.
std::string mask_fresh_ids(const std::string& text)
{
    // Only a prefix followed by 32 lowercase hex digits is masked, so a hand-written identifier
    // such as "doc_1" or "blk_same" stays readable and its loss would show in a comparison. The
    // regex is static because building one is costly and the fuzz-like and golden tests call
    // helpers repeatedly.
    static const std::regex fresh("(doc|blk|tsk)_[0-9a-f]{32}");
    return std::regex_replace(text, fresh, "$1_*");
}

// Binary mode keeps "\r\n" as it is on every platform, which the byte-for-byte golden comparison
// depends on. A file that cannot be opened reads as an empty string rather than raising an error.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The macro has to come from the build; GoldenFiles looks for an "identifier_pass" directory below
// this path.
const std::filesystem::path FIXTURES = TAVRIK_MARKDOWN_FIXTURES;

// Returns the marker without a line break, so callers add "\n" themselves and can also place the
// line at the very end of a text.
std::string block_line(std::string_view id)
{
    return marker(MetadataKind::Block, id);
}

} // namespace

TEST(NoteScan, BlocksOfAMixedNote)
{
    // The fifteen lines yield seven blocks: heading, two-line paragraph, list, task, fenced code,
    // raw HTML and a last paragraph. Only one blank line is present, so the other boundaries come
    // from a change of line form.
    Document document = parse("# C#\n"
                              "para one\n"
                              "para two\n"
                              "- a\n"
                              "2) b\n"
                              "- [X] done <!-- tavrik:task {\"v\":2,\"id\":\"tsk_z\"} -->\n"
                              "~~~~ python  \n"
                              "x\n"
                              "~~~\n"
                              "~~~~\n"
                              "<div>\n"
                              "- not a list\n"
                              "\n"
                              "Title\n"
                              "=====\n");
    // An assertion rather than an expectation, because the indexing below would run past the end
    // if the scanner found fewer blocks.
    ASSERT_EQ(document.blocks.size(), 7u);
    // The closing "#" is dropped even with no space before it, so "# C#" gives the heading text
    // "C".
    EXPECT_EQ(std::get<Heading>(document.blocks[0].kind), (Heading { 1, "C" }));
    EXPECT_EQ(std::get<Paragraph>(document.blocks[1].kind).text, "para one\npara two");
    const auto& list = std::get<List>(document.blocks[2].kind);
    // The list starts with "- a" and goes on with "2) b": both items land in one block, and the
    // numbered one is enough to make it ordered.
    EXPECT_TRUE(list.ordered);
    EXPECT_EQ(list.items, (std::vector<ListItem> { PlainItem { "a" }, PlainItem { "b" } }));
    const Task* task = document.blocks[3].task();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->title, "done");
    EXPECT_TRUE(task->completed);
    EXPECT_FALSE(task->id) << "an inline marker's identifier is not the block's task identifier";
    // A shorter run inside does not close a four-character fence.
    EXPECT_EQ(std::get<Code>(document.blocks[4].kind), (Code { "~~~~", "python", "x\n~~~\n" }));
    // Raw HTML runs on to the blank line, so the list-like line belongs to it. Raw text keeps its
    // final line break, whereas paragraph text does not.
    EXPECT_EQ(std::get<Raw>(document.blocks[5].kind).text, "<div>\n- not a list\n");
    // An underlined heading is an ordinary paragraph.
    EXPECT_EQ(std::get<Paragraph>(document.blocks[6].kind).text, "Title\n=====");
    // Spans must follow each other without overlapping. They need not touch, hence "less or
    // equal": the blank line before "Title" may belong to neither neighbour. Starting at 1 keeps k
    // - 1 from wrapping around.
    for (std::size_t k = 1; k < document.blocks.size(); ++k)
        EXPECT_LE(document.blocks[k - 1].span.end, document.blocks[k].span.start);
    EXPECT_EQ(document.blocks.back().span.end, document.original.size());
}

TEST(NoteScan, UnicodeBlankLinesSeparateBlocks)
{
    // The middle line holds only an ideographic space and a no-break space. If it did not count as
    // blank, the raw HTML block would run on and take "Text" with it.
    Document document = parse("<b>a</b>\n\u3000\u00A0\nText\n");
    ASSERT_EQ(document.blocks.size(), 2u);
    EXPECT_EQ(std::get<Raw>(document.blocks[0].kind).text, "<b>a</b>\n");
    EXPECT_EQ(std::get<Paragraph>(document.blocks[1].kind).text, "Text");
}

TEST(NoteScan, UnclosedFenceSwallowsTheRest)
{
    // With no closing fence, the heading-like line, the block marker and the text after it are all
    // code. The marker therefore gives the block no identifier, as the last check here confirms.
    Document document = parse("```\n# not a heading\n" + block_line("blk_1") + "\nafter\n");
    ASSERT_EQ(document.blocks.size(), 1u);
    const auto& code = std::get<Code>(document.blocks[0].kind);
    EXPECT_EQ(code.text, "# not a heading\n" + block_line("blk_1") + "\nafter\n");
    EXPECT_FALSE(document.blocks[0].id);

    // A fence opened on the last line, without even a line break after it, still makes a code
    // block of its own, with empty text.
    Document last_line = parse("text\n```");
    ASSERT_EQ(last_line.blocks.size(), 2u);
    EXPECT_EQ(std::get<Code>(last_line.blocks[1].kind).text, "");
}

TEST(NoteScan, LegacyPrefixIsRewrittenEverywhere)
{
    Document document = parse("<!-- bexand:document {\"v\":1,\"id\":\"doc_old\"} -->\n"
                              "x <!-- bexand:y -->\n");
    EXPECT_EQ(document.id, "doc_old");
    EXPECT_TRUE(document.has_marker);
    // The stored text itself holds the new prefix, even in mid-line and for the unknown kind "y".
    // Both prefixes are six letters long, so the rewrite shifts no byte offset.
    EXPECT_EQ(document.original, "<!-- tavrik:document {\"v\":1,\"id\":\"doc_old\"} -->\n"
                                 "x <!-- tavrik:y -->\n");
}

// Where a metadata line attaches and where it is ordinary content.
TEST(NoteScan, MetadataAttachAndReject)
{
    const std::string doc_line = marker(MetadataKind::Document, "doc_1");
    const std::string task_line = marker(MetadataKind::Task, "tsk_1");
    // The length of block_ids is also the expected block count. An attached line is absorbed by
    // its block: "Text" plus its marker is one entry, "blk_1". A rejected line becomes a raw block
    // of its own, so the same text with a blank line between gives two entries, both empty.
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> document_id;
        std::vector<std::optional<std::string>> block_ids; // one per block
    };
    // To attach, a block line must directly follow its block, have the integer 1 as "v" and carry
    // an identifier with the right prefix and something after it. Hence 1.0, "1" and "doc_" alone
    // all fail. Spacing, indentation and extra JSON keys do no harm. A second block line is
    // neither used nor turned into a block.
    const std::vector<Case> cases = {
        { "document line first", doc_line + "\nText\n", "doc_1", { std::nullopt } },
        { "document line after blanks and task-field header",
            "\n<!-- tavrik:task-fields {\"v\":1} -->\n" + doc_line + "\nText\n", "doc_1", { std::nullopt } },
        { "second document line is raw", doc_line + "\n" + marker(MetadataKind::Document, "doc_2") + "\n",
            "doc_1", { std::nullopt } },
        { "document line below a block is raw", "Text\n" + doc_line + "\n", std::nullopt,
            { std::nullopt, std::nullopt } },
        { "block line below a blank line is raw", "Text\n\n" + block_line("blk_1") + "\n", std::nullopt,
            { std::nullopt, std::nullopt } },
        { "two block lines: the first stays",
            "Text\n" + block_line("blk_1") + "\n" + block_line("blk_2") + "\n", std::nullopt, { "blk_1" } },
        { "indented block line attaches", "Text\n   " + block_line("blk_1") + "  \n", std::nullopt, { "blk_1" } },
        { "task line below a paragraph is raw", "Text\n" + task_line + "\n", std::nullopt,
            { std::nullopt, std::nullopt } },
        { "v 1.0", "Text\n<!-- tavrik:block {\"v\":1.0,\"id\":\"blk_1\"} -->\n", std::nullopt,
            { std::nullopt, std::nullopt } },
        { "v string", "Text\n<!-- tavrik:block {\"v\":\"1\",\"id\":\"blk_1\"} -->\n", std::nullopt,
            { std::nullopt, std::nullopt } },
        { "prefix-only id", "<!-- tavrik:document {\"v\":1,\"id\":\"doc_\"} -->\n", std::nullopt,
            { std::nullopt } },
        { "wrong prefix", "Text\n<!-- tavrik:block {\"v\":1,\"id\":\"doc_1\"} -->\n", std::nullopt,
            { std::nullopt, std::nullopt } },
        { "unknown kind", "Text\n<!-- tavrik:cover {\"v\":1,\"id\":\"blk_1\"} -->\n", std::nullopt,
            { std::nullopt, std::nullopt } },
        { "spaced JSON and extra keys",
            "Text\n<!-- tavrik:block  { \"id\" : \"blk_x\", \"v\" : 1, \"more\": [] }  -->\n", std::nullopt,
            { "blk_x" } },
        { "trailing text after the JSON", "Text\n<!-- tavrik:block {\"v\":1,\"id\":\"blk_1\"} x -->\n",
            std::nullopt, { std::nullopt, std::nullopt } },
        { "escaped dashes are read back", "Text\n<!-- tavrik:block {\"v\":1,\"id\":\"blk_a\\u002d\\u002db\"} -->\n",
            std::nullopt, { "blk_a--b" } },
        { "byte-order mark hides the document line", "\xEF\xBB\xBF" + doc_line + "\n", std::nullopt,
            { std::nullopt } },
    };
    // All cases share the same checks, so each message carries the case name. A wrong block count
    // ends the whole test, since the inner loop would otherwise index past the end; later cases
    // then do not run.
    for (const auto& c : cases) {
        Document document = parse(c.text);
        EXPECT_EQ(document.id, c.document_id) << c.name;
        ASSERT_EQ(document.blocks.size(), c.block_ids.size()) << c.name;
        for (std::size_t k = 0; k < c.block_ids.size(); ++k)
            EXPECT_EQ(document.blocks[k].id, c.block_ids[k]) << c.name << ", block " << k;
    }
}

// Lines from another device or a hostile note: nesting or length beyond what
// the reader takes make a line ordinary text, never a crash. The cap counts
// the metadata object itself as one level.
TEST(NoteScan, DeepOrHugeMetadataJsonIsOrdinaryText)
{
    // Gives arrays nested to the given depth. With the metadata object as one more level,
    // nested(255) is 256 deep and accepted, while nested(256) is 257 deep and refused.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The identifier and version are valid and the payload sits under the extra key "x", so only
    // depth or length can be the ground for refusal. Unlike block_line, the result ends with a
    // line break.
    const auto line = [](std::string_view kind, std::string_view id, const std::string& extra) {
        return "<!-- tavrik:" + std::string(kind) + " {\"v\":1,\"id\":\"" + std::string(id) + "\",\"x\":" + extra
            + "} -->\n";
    };
    // These two strings lie on either side of the length cap. The first holds 1,048,576 letters,
    // so its line is longer than 1 MiB. The second holds 64 fewer; with its quotes and the 47
    // bytes of marker around it, the line comes to 1,048,561 bytes, just below.
    const std::string huge_string = "\"" + std::string(1 << 20, 'a') + "\"";
    const std::string under_string = "\"" + std::string((1 << 20) - 64, 'a') + "\"";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> document_id;
        std::vector<std::optional<std::string>> block_ids;
    };
    // A refused line shows up as one extra block without an identifier. The deep document line
    // thus gives two blocks, itself and "Text", while the one at the cap leaves only "Text" and
    // sets the document identifier.
    const std::vector<Case> cases = {
        { "block line 65,000 deep", "Para\n" + line("block", "blk_1", nested(65527)), std::nullopt,
            { std::nullopt, std::nullopt } },
        { "document line 65,000 deep", line("document", "doc_1", nested(65527)) + "\nText\n", std::nullopt,
            { std::nullopt, std::nullopt } },
        { "task line 65,000 deep", "- [ ] t\n" + line("task", "tsk_1", nested(65527)), std::nullopt,
            { std::nullopt, std::nullopt } },
        { "block line one level over the cap", "Para\n" + line("block", "blk_1", nested(256)), std::nullopt,
            { std::nullopt, std::nullopt } },
        { "block line at the cap", "Para\n" + line("block", "blk_1", nested(255)), std::nullopt, { "blk_1" } },
        { "document line at the cap", line("document", "doc_1", nested(255)) + "\nText\n", "doc_1",
            { std::nullopt } },
        { "block line over the length cap", "Para\n" + line("block", "blk_1", huge_string), std::nullopt,
            { std::nullopt, std::nullopt } },
        { "block line under the length cap", "Para\n" + line("block", "blk_1", under_string), std::nullopt,
            { "blk_1" } },
    };
    for (const auto& c : cases) {
        Document document = parse(c.text);
        EXPECT_EQ(document.id, c.document_id) << c.name;
        ASSERT_EQ(document.blocks.size(), c.block_ids.size()) << c.name;
        for (std::size_t k = 0; k < c.block_ids.size(); ++k)
            EXPECT_EQ(document.blocks[k].id, c.block_ids[k]) << c.name << ", block " << k;
        // The identifier pass and the preview read the same lines.
        EXPECT_EQ(serialize(document), c.text) << c.name;
        // The preview drops these lines whether or not parse accepted them as metadata, so a
        // refused marker is ordinary text to the scanner but still does not show up in the
        // preview.
        EXPECT_EQ(preview_source(c.text).find("<!-- tavrik:"), std::string::npos) << c.name;
    }
}

TEST(NoteScan, TaskBlockTakesBlockAndTaskLinesInEitherOrder)
{
    // Both orders must give the same identifiers, and serialize must write the two lines back in
    // the order they were read rather than in a fixed one.
    for (bool block_first : { true, false }) {
        const std::string b = block_line("blk_1");
        const std::string t = marker(MetadataKind::Task, "tsk_1");
        const std::string text = "- [ ] Buy milk\n" + (block_first ? b + "\n" + t : t + "\n" + b) + "\n";
        Document document = parse(text);
        ASSERT_EQ(document.blocks.size(), 1u);
        const Block& block = document.blocks[0];
        EXPECT_EQ(block.id, "blk_1");
        EXPECT_TRUE(block.has_marker);
        ASSERT_NE(block.task(), nullptr);
        EXPECT_EQ(block.task()->title, "Buy milk");
        EXPECT_EQ(block.task()->id, TaskId { "tsk_1" });
        EXPECT_TRUE(block.task()->has_marker);
        // The span covers the attached metadata lines as well as the task line, here the whole
        // text.
        EXPECT_EQ(block.span, (Span { 0, text.size() }));
        EXPECT_EQ(serialize(document), text);
    }
}

TEST(NoteScan, RawBlockEndsBeforeAMetadataLine)
{
    // HTML, quote, table and comment blocks keep their own line attached.
    for (std::string raw : { "<p>a</p>\n<p>b</p>", "> a\n> b", "| a |\n|---|", "<!-- note -->\n<!-- more -->",
             ":::\nx\n:::" }) {
        // No blank line separates anything here, so the marker alone has to end the raw block;
        // otherwise the HTML or quote would swallow it. The second marker is left out of the raw
        // text and makes no block, which leaves just the raw block and "next".
        Document document = parse(raw + "\n" + block_line("blk_1") + "\n" + block_line("blk_2") + "\nnext\n");
        ASSERT_EQ(document.blocks.size(), 2u) << raw;
        EXPECT_EQ(std::get<Raw>(document.blocks[0].kind).text, raw + "\n");
        EXPECT_EQ(document.blocks[0].id, "blk_1") << raw;
        EXPECT_TRUE(document.blocks[0].has_marker);
    }
    // A raw block that begins with an unattached metadata line keeps it as text.
    Document document = parse("Text\n" + marker(MetadataKind::Task, "tsk_1") + "\n<b>x</b>\n");
    // The task line cannot attach to a paragraph, so it opens a raw block, and the HTML line below
    // continues that block instead of starting a third.
    ASSERT_EQ(document.blocks.size(), 2u);
    EXPECT_EQ(std::get<Raw>(document.blocks[1].kind).text, marker(MetadataKind::Task, "tsk_1") + "\n<b>x</b>\n");
}

TEST(IdentifierPass, EdgeTexts)
{
    const std::regex doc_line(R"(<!-- tavrik:document \{"v":1,"id":"doc_[0-9a-f]{32}"\} -->)");
    const std::regex block(R"(<!-- tavrik:block \{"v":1,"id":"blk_[0-9a-f]{32}"\} -->)");

    std::string empty = identifier_pass("");
    // An empty note has no blocks, so the result is the document line alone. regex_match must
    // cover the whole string, which also proves that no line break is added after it.
    EXPECT_TRUE(std::regex_match(empty, doc_line)) << empty;

    std::string hello = identifier_pass("Hello");
    // "Hello" has no final line break, so one is inserted before the block line and none after it:
    // the note still ends without a break.
    EXPECT_EQ(mask_fresh_ids(hello), "<!-- tavrik:document {\"v\":1,\"id\":\"doc_*\"} -->\nHello\n"
                                     "<!-- tavrik:block {\"v\":1,\"id\":\"blk_*\"} -->");

    // A byte-order mark is ordinary text: the document line goes in front of it.
    std::string bom = identifier_pass("\xEF\xBB\xBFHello\n");
    EXPECT_EQ(mask_fresh_ids(bom), "<!-- tavrik:document {\"v\":1,\"id\":\"doc_*\"} -->\n\xEF\xBB\xBFHello\n"
                                   "<!-- tavrik:block {\"v\":1,\"id\":\"blk_*\"} -->\n");

    // A lone "\r" at the end stays where it is.
    EXPECT_EQ(mask_fresh_ids(identifier_pass("x\r")), "<!-- tavrik:document {\"v\":1,\"id\":\"doc_*\"} -->\nx\r\n"
                                                      "<!-- tavrik:block {\"v\":1,\"id\":\"blk_*\"} -->");
}

TEST(IdentifierPass, InlineTaskMarkerGetsAMetadataLineToo)
{
    // The inline marker's identifier is not taken over as the task's own, so the task counts as
    // having none and the pass gives it a fresh one.
    Document document = parse("- [ ] Call <!-- tavrik:task {\"v\":3,\"id\":\"tsk_inline\"} -->\n");
    assign_missing_ids(document);
    ASSERT_NE(document.blocks[0].task(), nullptr);
    ASSERT_TRUE(document.blocks[0].task()->id);
    EXPECT_NE(document.blocks[0].task()->id->value, "tsk_inline");
    // 36 characters are the four of "tsk_" plus 32 hex digits.
    EXPECT_EQ(document.blocks[0].task()->id->value.size(), 36u);
}

TEST(IdentifierPass, SetIdNeverReplaces)
{
    Document document = parse("Text\n" + block_line("blk_kept") + "\n");
    // The first identifier wins, whether it was read from the note or set by an earlier call.
    // Later set_id calls have no effect, and assign_missing_ids fills only what is still empty.
    document.blocks[0].set_id("blk_other");
    document.set_id("doc_new");
    document.set_id("doc_other");
    assign_missing_ids(document);
    EXPECT_EQ(document.blocks[0].id, "blk_kept");
    EXPECT_EQ(document.id, "doc_new");
}

TEST(IdentifierPass, DuplicateIdentifiersStay)
{
    const std::string text = marker(MetadataKind::Document, "doc_1") + "\nA\n" + block_line("blk_same") + "\n\nB\n"
        + block_line("blk_same") + "\n";
    Document document = parse(text);
    EXPECT_EQ(document.blocks[0].id, "blk_same");
    EXPECT_EQ(document.blocks[1].id, "blk_same");
    // The document and both blocks already have identifiers, so the pass has nothing to add and
    // returns the text byte for byte, repeated "blk_same" included. Uniqueness is not enforced
    // here.
    EXPECT_EQ(identifier_pass(text), text);
}

TEST(IdentifierPass, GoldenFiles)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FIXTURES / "identifier_pass")) {
        const auto path = entry.path();
        // Skips the expected files: "a.out.md" has the stem "a.out", whose own extension is
        // ".out". For the input "a.md" the stem has no extension, and replacing ".md" below leads
        // to "a.out.md".
        if (path.extension() != ".md" || path.stem().extension() == ".out")
            continue;
        ++count;
        auto expected_path = path;
        expected_path.replace_extension(".out.md");
        const std::string input = read_file(path);
        const std::string once = identifier_pass(input);
        EXPECT_EQ(mask_fresh_ids(once), read_file(expected_path)) << path.filename();
        // Compared without masking, so the second pass must read back and keep the very
        // identifiers the first one made; fresh ones would differ.
        EXPECT_EQ(identifier_pass(once), once) << "second pass changed " << path.filename();
    }
    // Without a minimum, an empty or wrongly filtered directory would let the test pass having
    // compared nothing.
    EXPECT_GE(count, 5u);
}

TEST(IdentifierPass, CrlfOnlyWhenTheNoteHasIt)
{
    // One "\r\n" anywhere makes every inserted break "\r\n".
    std::string mixed = identifier_pass("a\nb\r\n\nc");
    // Existing breaks keep their form, "\n" after "a" and on the blank line. Only the inserted
    // ones follow the "\r\n" found after "b", including the one that now separates "c" from its
    // marker.
    EXPECT_EQ(mask_fresh_ids(mixed), "<!-- tavrik:document {\"v\":1,\"id\":\"doc_*\"} -->\r\na\nb\r\n"
                                     "<!-- tavrik:block {\"v\":1,\"id\":\"blk_*\"} -->\r\n\nc\r\n"
                                     "<!-- tavrik:block {\"v\":1,\"id\":\"blk_*\"} -->");
    EXPECT_EQ(identifier_pass("a\n").find('\r'), std::string::npos);
}

TEST(IdentifierPass, CopiesEveryOtherByte)
{
    // Mixes trailing blanks, a line holding a single space, repeated empty lines and a marker-like
    // line inside a fence. That last one has no JSON, so the stripping regex below leaves it in
    // place. The text ends in a line break, so each inserted line does too, as the regex requires.
    const std::string text = "  Para  \t\n\n\n<div>\n \n> q\n- [ ] t   \n```\n<!-- tavrik:block x -->\n```\n\n";
    const std::string once = identifier_pass(text);
    // Removing exactly the inserted lines gives the text back.
    std::string stripped = std::regex_replace(once, std::regex("<!-- tavrik:(document|block|task) \\{\"v\":1,\"id\":\"(doc|blk|tsk)_[0-9a-f]{32}\"\\} -->\n"), "");
    EXPECT_EQ(stripped, text);
}

// Notes assembled at random from lines that stress block boundaries: a second
// identifier pass must never change what the first one wrote.
TEST(IdentifierPass, SecondPassChangesNothing)
{
    const std::vector<std::string> pieces = {
        "", "  ", "Text", "# Head", "- item", "1. one", "- [ ] task", "- [x] done <!-- tavrik:task {\"v\":3} -->",
        "<div>", "</div>", "> quote", "| a | b |", "<!-- comment -->", "::: note", "```", "~~~", "````",
        "<!-- tavrik:cover {\"v\":1} -->", "<!-- tavrik:task-fields {\"v\":1} -->",
        R"(<!-- tavrik:block {"v":1,"id":"blk_fixed"} -->)", R"(<!-- tavrik:task {"v":1,"id":"tsk_fixed"} -->)",
        R"(<!-- tavrik:document {"v":1,"id":"doc_fixed"} -->)", R"(  <!-- tavrik:block {"v":1,"id":"blk_in"} -->)",
        "\xEF\xBB\xBF" "bom",
    };
    // The fixed seed makes a failure repeatable. The standard fixes the output of mt19937, and
    // plain remainders are used instead of distributions, whose results may differ between
    // libraries.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Gives 0 to 11 lines, so the empty note is covered too.
        const int line_count = static_cast<int>(random() % 12);
        // About one round in four uses "\r\n", and even there roughly a third of the breaks stay
        // "\n", so mixed notes occur as well.
        const bool crlf = random() % 4 == 0;
        for (int k = 0; k < line_count; ++k) {
            text += pieces[random() % pieces.size()];
            // Every line but the last gets a break; the last one gets it half of the time, to
            // cover notes with and without a final line break.
            if (k + 1 < line_count || random() % 2)
                text += crlf && random() % 3 ? "\r\n" : "\n";
        }
        const std::string once = identifier_pass(text);
        const std::string twice = identifier_pass(once);
        ASSERT_EQ(twice, once) << "input:\n" << text;
    }
}

TEST(Preview, DropsExactlyTheMetadataFamilyLines)
{
    const std::string text = "<!-- tavrik:document {\"v\":1,\"id\":\"doc_1\"} -->\n"
                             "<!-- tavrik:task-fields {\"v\":1} -->\n"
                             "<!-- tavrik:columns {\"v\":1} -->\n"
                             "<!-- tavrik:column -->\n"
                             "# Title\n"
                             "<!-- bexand:block {\"v\":1,\"id\":\"blk_1\"} -->\n"
                             "<!-- tavrik:task-list {\"v\":1} -->   \r\n"
                             " <!-- tavrik:block {\"v\":1,\"id\":\"blk_2\"} -->\n"
                             "<!-- tavrik:unterminated\n"
                             "<!-- tavrik:-->\n"
                             "~~~\n"
                             "<!-- tavrik:block {\"v\":1,\"id\":\"blk_3\"} -->\n"
                             "~~~\n"
                             "<!-- tavrik:cover {\"v\":1} -->";
    // A dropped line goes together with its break, "\r\n" included. Kept are the task-fields and
    // column lines, the indented marker, the unterminated comment and the marker inside the closed
    // fence. Dropped are even the unknown kind "cover", the empty "tavrik:" marker and the line
    // with the older prefix.
    EXPECT_EQ(preview_source(text), "<!-- tavrik:task-fields {\"v\":1} -->\n"
                                    "<!-- tavrik:columns {\"v\":1} -->\n"
                                    "<!-- tavrik:column -->\n"
                                    "# Title\n"
                                    " <!-- tavrik:block {\"v\":1,\"id\":\"blk_2\"} -->\n"
                                    "<!-- tavrik:unterminated\n"
                                    "~~~\n"
                                    "<!-- tavrik:block {\"v\":1,\"id\":\"blk_3\"} -->\n"
                                    "~~~\n");
    EXPECT_EQ(preview_source(""), "");
    // Text without metadata comes back untouched: "\r\n" is not normalised and no final break is
    // added.
    EXPECT_EQ(preview_source("plain\r\ntext"), "plain\r\ntext");
}

TEST(Preview, UnclosedFenceKeepsItsContentButNotTheNotesLastLines)
{
    // Both markers follow an opening fence that is not closed. The first has code after it and
    // counts as content; the second closes the note and is dropped as metadata.
    const std::string text = "```\n<!-- tavrik:task-list {\"v\":1} -->\ncode\n"
                             "<!-- tavrik:block {\"v\":1,\"id\":\"blk_3\"} -->\n";
    EXPECT_EQ(preview_source(text), "```\n<!-- tavrik:task-list {\"v\":1} -->\ncode\n");
}
