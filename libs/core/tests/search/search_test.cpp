// The plain note search over a notebook folder, and the match of one text.
#include "notebook_folder.h"

#include "tavrik_core/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrik_core::search {
// Has to stand in the namespace of NoteMatch, because the test framework finds PrintTo by
// argument-dependent lookup.
inline void PrintTo(const NoteMatch& match, std::ostream* out) { *out << match; }
}

namespace {

namespace fs = std::filesystem;
using namespace tavrik_core::search;
using tavrik_common::ErrorKind;

NotebookPath at(const char* text) { return NotebookPath::make(text).expect("a valid test path"); }

// A matching line goes before the path, even when both hold the word; the path alone gives a match
// without a snippet.
TEST(MatchesText, FirstMatchingLineThenPath)
{
    auto path = at("Journal/2024-01.md");
    // The query is trimmed before the search, and the snippet loses the spaces and the carriage
    // return at its ends. The later line with 2024 is not reported.
    EXPECT_EQ(matches_text(path, "one\n  Second 2024 line  \r\n2024 again\n", " 2024 "),
        (NoteMatch { path, "Second 2024 line" }));
    EXPECT_EQ(matches_text(path, "nothing here\n", "2024"), (NoteMatch { path, std::nullopt }));
    // Case is ignored in the comparison, but the snippet keeps the case of the file.
    EXPECT_EQ(matches_text(path, "JOURNAL\n", "journal"), (NoteMatch { path, "JOURNAL" }));
    EXPECT_EQ(matches_text(path, "nothing\n", "elsewhere"), std::nullopt);
    // A query of blanks is no match, although the empty text left after trimming would occur in
    // every line.
    EXPECT_EQ(matches_text(path, "anything\n", "  \t"), std::nullopt);
}

TEST(MatchesText, RawLinesIncludingMetadataAndSyntax)
{
    auto path = at("a.md");
    EXPECT_EQ(matches_text(path, "<!-- tavrik:doc {\"id\":\"doc_abc\"} -->\n# T\n", "doc_abc"),
        (NoteMatch { path, "<!-- tavrik:doc {\"id\":\"doc_abc\"} -->" }));
    EXPECT_EQ(matches_text(path, "[Guide](x.md)\n", "x.md"), (NoteMatch { path, "[Guide](x.md)" }));
    // Ignoring case covers letters outside ASCII too, and the query is found in the middle of the
    // word.
    EXPECT_EQ(matches_text(path, "ZAŻÓŁĆ\n", "żół"), (NoteMatch { path, "ZAŻÓŁĆ" }));
}

TEST(MatchesText, SnippetIsCutTo180CharactersWithoutEllipsis)
{
    auto path = at("a.md");
    // 256 characters in all: trimming leaves 250 and the cut leaves 180. Unlike the note preview,
    // no ellipsis marks the cut.
    std::string line = "   " + std::string(250, 'x') + "   ";
    EXPECT_EQ(matches_text(path, line, "x"), (NoteMatch { path, std::string(180, 'x') }));
    // ł takes two bytes, so the 200 letters are 400 bytes and the expected 180 are 360. A cut by
    // bytes would leave 90 letters.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "ł";
    std::string expected;
    for (int i = 0; i < 180; ++i)
        expected += "ł";
    EXPECT_EQ(matches_text(path, wide, "ł"), (NoteMatch { path, expected }));
}

class NoteSearch : public tavrik_storage::testing::NotebookFolder { };

TEST_F(NoteSearch, ZeroLimitOrBlankQueryTouchesNothing)
{
    // Not even a folder that does not exist is an error.
    EXPECT_EQ(notes(scratch / "missing", "word", 0).value(), std::vector<NoteMatch> {});
    // The query is blank after trimming, so the search succeeds with nothing found before the
    // missing folder matters.
    EXPECT_EQ(notes(scratch / "missing", "   ", 5).value(), std::vector<NoteMatch> {});
}

TEST_F(NoteSearch, MatchesDocumentsInScanOrderUpToTheLimit)
{
    // The three expected matches are a path alone, a line of a note, and the raw JSON line of a
    // canvas. notes.txt holds the word as well but is not among the documents searched.
    write_at("Journal/2024-01.md", "January notes\n");
    write_at("Journal/2024-02.md", "Meeting in 2024\n");
    write_at("board.canvas", R"({"nodes":[{"text":"2024 plan"}]})");
    write_at("other.md", "nothing\n");
    write_at("notes.txt", "2024\n");

    EXPECT_EQ(notes(root, "2024", 10).value(), (std::vector<NoteMatch> {
                                                   { at("Journal/2024-01.md"), std::nullopt },
                                                   { at("Journal/2024-02.md"), "Meeting in 2024" },
                                                   { at("board.canvas"), R"({"nodes":[{"text":"2024 plan"}]})" },
                                               }));
    EXPECT_EQ(notes(root, "2024", 2).value().size(), 2u);
}

TEST_F(NoteSearch, UnreadableDocumentsMatchByPath)
{
    // A lone 0xE9 byte is not valid UTF-8. The text is then not searched, so "word" finds nothing,
    // while the path can still match, without a snippet.
    write_at("latin1.md", std::string("word \xe9\n"));
    EXPECT_EQ(notes(root, "word", 10).value(), std::vector<NoteMatch> {});
    EXPECT_EQ(notes(root, "latin", 10).value(), (std::vector<NoteMatch> { { at("latin1.md"), std::nullopt } }));
}

// The query is not blank and the limit is above zero, since otherwise the search returns before it
// looks at the folder.
TEST_F(NoteSearch, FolderThatIsNoNotebookFails)
{
    write(scratch / "file.md", "word\n");
    auto missing = notes(scratch / "missing", "word", 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    auto file = notes(scratch / "file.md", "word", 5);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "Notebook must be a directory");
}

} // namespace
