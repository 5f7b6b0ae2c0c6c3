// The visible text of note lines and the first matching line of a note.
#include "note_text.h"

#include "tavrik_common/unicode.h"
#include "tavrik_core/workspace_search.h"
#include "tavrik_markdown/tasks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavrik_core::workspace_search;
using namespace tavrik_core::workspace_search::detail;

struct PlainCase {
    const char* line;
    const char* plain;
};

class PlainLine : public ::testing::TestWithParam<PlainCase> { };

// One source line goes in, and the text a reader would see comes out, without blanks at either
// end.
TEST_P(PlainLine, ShowsOnlyTheVisibleText)
{
    EXPECT_EQ(plain_line(GetParam().line), GetParam().plain) << GetParam().line;
}

// In "| a | b |" each bar turns into a blank and the ends are trimmed, so three blanks stay
// between "a" and "b". A heading has at most six "#", so seven are plain text, and a number needs
// "." or ")" after it to count as a list marker. Link text is taken over as it is, which is why
// "**raw**" keeps its stars. A single backslash at the end of a line goes, along with the blank
// before it.
INSTANTIATE_TEST_SUITE_P(Cases, PlainLine,
    ::testing::Values(
        // Block markers, repeatedly, with the blanks after them.
        PlainCase { "## Plan", "Plan" },
        PlainCase { "###### Six", "Six" },
        PlainCase { "####### Seven", "####### Seven" },
        PlainCase { "#hashtag", "#hashtag" },
        PlainCase { "> quoted text", "quoted text" },
        PlainCase { "  > > - nested", "nested" },
        PlainCase { "12) step", "step" },
        PlainCase { "3. third", "third" },
        PlainCase { "2024 was good", "2024 was good" },
        PlainCase { "* [x] checked", "checked" },
        PlainCase { "+ item", "item" },
        // Underscores stay only between letters or digits of any script.
        PlainCase { "a_b", "a_b" },
        PlainCase { "_a_", "a" },
        PlainCase { "__init__", "init" },
        PlainCase { "zażółć_gęślą", "zażółć_gęślą" },
        PlainCase { "end_", "end" },
        // Links, images and references keep their text only.
        PlainCase { "[Guide](x.md)", "Guide" },
        PlainCase { "See ![logo](a.png) here", "See logo here" },
        PlainCase { "[ref][r1] and more", "ref and more" },
        PlainCase { "[**raw**](x.md)", "**raw**" },
        PlainCase { "[unclosed and (x)", "[unclosed and (x)" },
        PlainCase { "[no destination]", "[no destination]" },
        PlainCase { "wow! [a](b)", "wow! a" },
        PlainCase { "[r1]: https://example.com", "" },
        // Emphasis and code marks go, "|" is a blank.
        PlainCase { "**bold** and `code` and ~~gone~~", "bold and code and gone" },
        PlainCase { "| a | b |", "a   b" },
        PlainCase { "\\*literal\\* \\\\", "*literal* \\" },
        PlainCase { "trailing \\", "trailing" },
        // Tags go, web addresses in angle brackets stay, other "<" is text.
        PlainCase { "<span class=\"x\">text</span>", "text" },
        PlainCase { "<https://example.com/a>", "https://example.com/a" },
        PlainCase { "a < b > c", "a < b > c" },
        PlainCase { "1 < 2", "1 < 2" },
        // Lines that show no text.
        PlainCase { "|---|:--:|", "" },
        PlainCase { "***", "" },
        PlainCase { "---", "" },
        PlainCase { "===", "" },
        PlainCase { "___", "" },
        PlainCase { "```js", "" },
        PlainCase { "~~~", "" },
        PlainCase { "   ", "" },
        PlainCase { "", "" },
        // Two marks are still text.
        PlainCase { "--", "--" }));

TEST(StripComments, DropsCommentsButKeepsTheirLineFeeds)
{
    EXPECT_EQ(strip_comments("a<!-- x -->b"), "ab");
    // The two line feeds inside the comment stay, so "a" and "b" do not come together on one line
    // and the later lines keep their numbers.
    EXPECT_EQ(strip_comments("a<!--\n\n-->b\n"), "a\n\nb\n");
    EXPECT_EQ(strip_comments("<!-- tavrik:doc {\"id\":\"doc_1\"} -->\n# T\n"), "\n# T\n");
    // A comment that is never closed runs to the end of the text, and its two line feeds are all
    // that remains of it.
    EXPECT_EQ(strip_comments("a<!-- never closed\nb\nc"), "a\n\n");
    // "<!---->" is already a whole comment, the opening mark directly followed by the closing one.
    EXPECT_EQ(strip_comments("<!---->x<!-- y -->z"), "xz");
    EXPECT_EQ(strip_comments("plain"), "plain");
}

TEST(Cut, AddsAnEllipsisOnlyWhenTextIsLonger)
{
    EXPECT_EQ(cut("abc", 3), "abc");
    EXPECT_EQ(cut("abcd", 3), "abc…");
    // The limit counts characters, not bytes: "żółw" has four characters in seven bytes, and the
    // cut after two of them falls behind the fourth byte. The ellipsis comes on top of the limit.
    EXPECT_EQ(cut("żółw", 2), "żó…");
}

struct SnippetCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    std::string text;
    const char* query;
    // No value means that no line matches.
    std::optional<std::string> snippet;
};

class NoteSnippet : public ::testing::TestWithParam<SnippetCase> { };

TEST_P(NoteSnippet, FindsTheFirstVisibleMatch)
{
    // The queries in the table are in lower case already; only the note's side is lowered during
    // the search.
    const Query query(GetParam().query);
    std::string scratch;
    // With false nothing is rejected beforehand, and the answer comes from the full conversion of
    // the lines.
    EXPECT_EQ(note_snippet(GetParam().text, query, false), GetParam().snippet);
    // The quick rejection gives the same answer.
    EXPECT_EQ(note_snippet(GetParam().text, query, absent(GetParam().text, query, scratch)), GetParam().snippet);
}

// In "fo**o**bar" the bytes of "foobar" never stand together, yet the visible text holds them, so
// the quick rejection must let such a note through. A comment that spans lines joins nothing,
// because its line feed stays: "fo" and "o" end up on two lines. Task lines give no snippet. An
// empty query matches the first line that shows any text, so the comment, the blank line and the
// rule before "Body" are passed over. Of 200 characters 180 are kept, plus the ellipsis.
INSTANTIATE_TEST_SUITE_P(Cases, NoteSnippet,
    ::testing::Values(
        SnippetCase { "Heading", "# Title\n\n## Plan for May\n", "plan", "Plan for May" },
        SnippetCase { "FirstLineWins", "one apple\ntwo apples\n", "apple", "one apple" },
        SnippetCase { "AnyCase", "Zażółć GĘŚLĄ jaźń\n", "gęślą", "Zażółć GĘŚLĄ jaźń" },
        SnippetCase { "MetadataComment", "<!-- tavrik:doc {\"id\":\"doc_secret\"} -->\n# Title\n", "secret",
            std::nullopt },
        SnippetCase { "CommentOverLines", "<!--\nsecret\n-->\nvisible\n", "secret", std::nullopt },
        SnippetCase { "UnclosedComment", "text\n<!-- open\nsecret\n", "secret", std::nullopt },
        SnippetCase { "LinkDestination", "[Guide](secret.md)\n", "secret", std::nullopt },
        SnippetCase { "LinkText", "[Guide](secret.md)\n", "guide", "Guide" },
        SnippetCase { "Tag", "<span class=\"secret\">x</span>\n", "secret", std::nullopt },
        SnippetCase { "TaskLine", "- [ ] secret task\n", "secret", std::nullopt },
        SnippetCase { "TaskLineWithMarker", "- [x] secret <!-- tavrik:task {\"v\":3,\"id\":\"tsk_1\"} -->\n", "secret",
            std::nullopt },
        SnippetCase { "JoinedByRemovedMarks", "fo**o**bar\n", "foobar", "foobar" },
        SnippetCase { "JoinedByComment", "fo<!-- x -->obar\n", "foobar", "foobar" },
        SnippetCase { "JoinedByCommentOverLines", "a <!-- x\n--> b fo<!--\n-->o\n", "foo", std::nullopt },
        SnippetCase { "JoinedByLink", "ya[k](x.md)\n", "yak", "yak" },
        SnippetCase { "JoinedByTag", "y<b>a</b>k\n", "yak", "yak" },
        SnippetCase { "JoinedByEscape", "y\\ak\n", "yak", "yak" },
        SnippetCase { "BarAsBlank", "a|b\n", "a b", "a b" },
        SnippetCase { "CarriageReturnInComment", "x<!-- \r\n-->y\r\n", "x", "x" },
        SnippetCase { "Rule", "***\n|---|\n", "-", std::nullopt },
        SnippetCase { "TwoDashes", "--\n", "--", "--" },
        SnippetCase { "CarriageReturns", "first\r\nsecond\r\n", "second", "second" },
        SnippetCase { "EmptyQueryTakesFirstText", "<!-- m -->\n\n---\nBody\n", "", "Body" },
        SnippetCase { "LineOf180", std::string(180, 'x'), "x", std::string(180, 'x') },
        SnippetCase { "LineOf200", std::string(200, 'x'), "x", std::string(180, 'x') + "…" }),
    [](const auto& info) { return std::string(info.param.name); });

// The note-text search as written out plainly: comments stripped from the
// whole text, then line by line.
std::optional<std::string> reference_snippet(std::string_view text, std::string_view query)
{
    // Held in a variable of its own, since rest and line are views into it.
    std::string stripped = strip_comments(text);
    std::string_view rest = stripped;
    // Text that ends in a line feed leaves nothing in rest, so no extra empty line is looked at.
    while (!rest.empty()) {
        auto line_feed = rest.find('\n');
        // Without a line feed the count is npos and the line takes all that is left.
        std::string_view line = rest.substr(0, line_feed);
        rest = line_feed == std::string_view::npos ? std::string_view() : rest.substr(line_feed + 1);
        // A carriage return belongs to the line end only when a line feed follows; at the very end
        // of the text it stays part of the line.
        if (line_feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        // Task lines are found through the tasks, so counting them as text too would report them
        // twice.
        if (is_task_line(line))
            continue;
        std::string plain = plain_line(line);
        // The test for empty text matters for an empty query, which is found in every string and
        // would otherwise stop at a blank line or a rule.
        if (!plain.empty() && tavrik_common::unicode::to_lower(plain).find(query) != std::string::npos)
            return cut(plain, SNIPPET_CHARACTERS);
    }
    return std::nullopt;
}

// Neither the line-by-line removal of comments nor the quick rejection
// changes an answer: random lines of markup pieces give the snippet of the
// plain reference, with the rejection and without it, and a task title
// whose plain form matches is never rejected.
TEST(QuickRejection, AgreesWithTheFullConversion)
{
    // Opening and closing marks are separate pieces, so that chance also builds unclosed comments,
    // half links and marks in the middle of a word.
    const std::vector<std::string> pieces { "ab", "a", "b", " ", "  ", "*", "_", "[", "]", "(", ")", "](", "<", ">",
        "!", "\\", "`", "~", "|", "<!--", "-->", "\n", "\r\n", "- [ ] ", "# ", "> ", "1. ", "é", "Σ", "\t",
        "<b>", "http://", "\x01", "\xc2\x85" };
    const std::vector<std::string> queries { "ab", "a b", "ba", "a", "b", "abab", "aé", "b]", "a(", "<", "-", "σ" };
    // The fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 random(19);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // One to twelve pieces: short enough that the short queries often match, or nearly do.
        int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        for (const auto& lowered : queries) {
            const Query query(lowered);
            std::string scratch;
            // True claims that no visible line can hold the query. A wrong true would lose a hit,
            // while a wrong false only costs the full conversion.
            const bool rejected = absent(text, query, scratch);
            ASSERT_EQ(note_snippet(text, query, false), reference_snippet(text, lowered))
                << "text: " << ::testing::PrintToString(text) << " query: " << lowered;
            // With a rejection the snippet is missing, so this fails whenever a text was rejected
            // that does have a match.
            ASSERT_EQ(note_snippet(text, query, rejected), note_snippet(text, query, false))
                << "text: " << ::testing::PrintToString(text) << " query: " << lowered;
            // A rejected text may still hold a matching task, because titles are converted in
            // their own way. When tasks_may_match denies that as well, no title may contain the
            // query. The reverse is not checked: it may say yes without a match.
            if (rejected && !tasks_may_match(text, query)) {
                for (const auto& task : tavrik_markdown::tasks::parse_tasks(text)) {
                    std::string plain = tavrik_common::unicode::to_lower(tavrik_markdown::tasks::plain_task_title(task.title));
                    ASSERT_EQ(plain.find(lowered), std::string::npos)
                        << "tasks of: " << ::testing::PrintToString(text) << " query: " << lowered;
                }
            }
            // A title is a single line, so texts with a line feed cannot stand for one.
            if (text.find('\n') != std::string::npos)
                continue;
            std::string title = tavrik_common::unicode::to_lower(tavrik_markdown::tasks::plain_task_title(text));
            // Here the whole text is taken as a title. If its plain form matches although the
            // bytes were rejected, title_may_join has to have warned of it.
            if (rejected && title.find(lowered) != std::string::npos) {
                ASSERT_TRUE(title_may_join(text, query))
                    << "title: " << ::testing::PrintToString(text) << " query: " << lowered;
            }
        }
    }
}

} // namespace
