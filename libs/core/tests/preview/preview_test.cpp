// The plain-text preview of notes.
#include "tavrik_core/preview.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavrik_core::preview::note_preview;

// The name also becomes part of the test's name, so it has to be unique among the cases and made
// of letters, digits or underscores.
struct PreviewCase {
    const char* name;
    std::string text;
    std::string preview;
};

class NotePreview : public ::testing::TestWithParam<PreviewCase> { };

TEST_P(NotePreview, ShowsTheVisibleText)
{
    EXPECT_EQ(note_preview(GetParam().text), GetParam().preview);
}

// Text of separate blocks and lines is joined by one space. The limit is 180 visible characters,
// and the ellipsis comes on top of it: 180 letters stay as they are, 181 become 180 and the
// ellipsis. The heading mark is not counted.
INSTANTIATE_TEST_SUITE_P(Cases, NotePreview,
    ::testing::Values(PreviewCase { "HeadingAndParagraph", "# Title\n\nBody text", "Title Body text" },
        PreviewCase { "Empty", "", "" },
        PreviewCase { "MetadataAndComments",
            "<!-- tavrik:doc {\"v\":1,\"id\":\"doc_1\"} -->\n# Plan\n\nSee <!-- hidden --> this.\n", "Plan See this." },
        PreviewCase { "TaskLines",
            "- [ ] Buy milk <!-- tavrik:task {\"v\":3,\"id\":\"tsk_1\"} -->\n- [x] Call Ann\n", "Buy milk Call Ann" },
        PreviewCase { "Inline", "Some **bold**, _em_, ~~gone~~ and `code`.", "Some bold, em, gone and code." },
        PreviewCase { "LinksAndImages", "A [link](x.md \"title\") and ![picture](a.png) and <https://e.com>.",
            "A link and picture and https://e.com." },
        PreviewCase { "HtmlLeftOut", "<div>\nblock html\n</div>\n\nText <span>inline</span> here.",
            "Text inline here." },
        PreviewCase { "CodeBlockContent", "Before\n\n```js\nlet a = 1;\n```\n\n    indented\n", "Before let a = 1; indented" },
        PreviewCase { "Table", "| a | b |\n|---|---|\n| c | d |\n", "a b c d" },
        PreviewCase { "BreaksAndRules", "one\ntwo  \nthree\n\n---\n\nfour", "one two three four" },
        PreviewCase { "Entities", "Fish &amp; chips &copy;", "Fish & chips ©" },
        PreviewCase { "Quote", "> quoted\n> text", "quoted text" },
        PreviewCase { "Exactly180", std::string(180, 'a'), std::string(180, 'a') },
        PreviewCase { "Visible181", "# " + std::string(181, 'a'), std::string(180, 'a') + "…" },
        PreviewCase { "CharactersNotBytes", std::string(90, 'a') + " " + [] {
            std::string s;
            // The input has 90 + 1 + 100 = 191 characters, so it must be cut. As ż takes two
            // bytes, a limit counted in bytes would stop within the 45th of them.
            for (int i = 0; i < 100; ++i)
                s += "ż";
            return s;
        }(), std::string(90, 'a') + " " + [] {
            std::string s;
            // 90 letters and the space leave room for 89 more characters, as 180 - 91 = 89.
            for (int i = 0; i < 89; ++i)
                s += "ż";
            return s + "…";
        }() }),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterised suite is registered as Cases/NotePreview, so this plain test under the name
// NotePreview does not clash with its fixture.
TEST(NotePreview, LongNotesStopEarlyWithTheSameStart)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "Paragraph " + std::to_string(i) + " of a long note.\n\n";
    std::string preview = note_preview(text);
    EXPECT_TRUE(preview.starts_with("Paragraph 0 of a long note. Paragraph 1 of a long note."));
    EXPECT_TRUE(preview.ends_with("…"));
    // size() counts bytes. The kept text is plain ASCII, so its 180 characters are 180 bytes, and
    // the ellipsis adds its own UTF-8 length.
    EXPECT_EQ(preview.size(), 180 + std::string("…").size());
}

} // namespace
