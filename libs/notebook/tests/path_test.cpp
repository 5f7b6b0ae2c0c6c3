/*
 * Checks the rules of NotebookPath on text alone; none of the tests creates or opens a file. Text
 * is split at either separator, checked component by component and kept in one form with
 * backslashes, so later tests can compare paths written in both ways. Refusals are told apart by
 * message: one for the shape of the whole path, one for a single bad name. The last tests cover
 * what callers build on this, such as kinds, parents, prefixes, ordering and hashing.
 */
#include "tavrik_notebook/path.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

using namespace tavrik_notebook::path;
using tavrik_common::ErrorKind;

namespace {

constexpr const char* COMPONENTS = "Use a relative path without '.' or '..' components";
constexpr const char* NAME = "Use a non-hidden name without path separators";

// For texts that are known to be valid. Tests of refusals call make directly, since they need to
// look at the error.
NotebookPath path_of(std::string_view text)
{
    return NotebookPath::make(text).expect("valid test path");
}

} // namespace

TEST(NotebookPath, BuildsTheTextFormFromEitherSeparator)
{
    struct Case {
        std::string_view input;
        std::string_view text;
    };
    // Doubled and trailing separators and a "." after the first component drop out, while blanks
    // within a name are kept. "C:" looks like a drive only at the very start, so "Notes/C:x.md" is
    // an ordinary name.
    const Case cases[] = {
        { "", "" },
        { "Notes/Plans/week.md", "Notes\\Plans\\week.md" },
        { "Notes\\Plans\\week.md", "Notes\\Plans\\week.md" },
        { "Notes//Plans/week.md/", "Notes\\Plans\\week.md" },
        { "Notes/./week.md", "Notes\\week.md" },
        { "Notes/.", "Notes" },
        { " a.md", " a.md" },
        { "a .md", "a .md" },
        { "Notes/C:x.md", "Notes\\C:x.md" },
    };
    for (const auto& c : cases) {
        auto built = NotebookPath::make(c.input);
        ASSERT_TRUE(built) << c.input << ": " << built.error();
        EXPECT_EQ(built->text(), c.text) << c.input;
    }
    // The stored text has backslashes, but as_path gives a path with real folder levels, which is
    // what file calls need.
    EXPECT_EQ(path_of("Notes/Plans/week.md").as_path(), std::filesystem::path("Notes/Plans/week.md"));
    EXPECT_EQ(path_of("Notes/Plans/week.md").components(), (std::vector<std::string_view> { "Notes", "Plans", "week.md" }));
}

TEST(NotebookPath, RefusesWhatCouldLeaveTheNotebookOrHideIn)
{
    struct Case {
        std::string_view input;
        const char* message;
    };
    // A leading "." is refused although one further on is dropped. The drive check needs only a
    // letter and a colon, as "z:" shows. The last entry passes its length, 6, because a view built
    // from the bare literal would stop at the zero byte and hold just "a", a valid name.
    const Case cases[] = {
        { "./week.md", COMPONENTS },
        { ".", COMPONENTS },
        { "Notes/../week.md", COMPONENTS },
        { "..", COMPONENTS },
        { "/week.md", COMPONENTS },
        { "\\week.md", COMPONENTS },
        { "C:week.md", COMPONENTS },
        { "C:\\Notes", COMPONENTS },
        { "z:", COMPONENTS },
        { ".tavrik/tasks/x.md", NAME },
        { "Notes/.hidden", NAME },
        { "Notes/   /a.md", NAME },
        { "Notes/\t\xE2\x80\x83", NAME }, // tab and an em space: White_Space only
        { std::string_view("a\0b.md", 6), NAME },
    };
    for (const auto& c : cases) {
        auto built = NotebookPath::make(c.input);
        ASSERT_FALSE(built) << c.input;
        EXPECT_EQ(built.error().kind, ErrorKind::InvalidInput) << c.input;
        EXPECT_EQ(built.error().message, c.message) << c.input;
    }
}

TEST(NotebookPath, ValidateNameRefusesOnlyHiddenSeparatedOrBlankNames)
{
    // Blank means Unicode white space and not only the ASCII space: C2 A0 is a no-break space and
    // is refused like three spaces.
    for (std::string_view bad : { "", ".", "..", ".hidden", "a/b", "a\\b", "   ", "\xC2\xA0" }) {
        auto checked = validate_name(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error(), tavrik_notebook::path::invalid(NAME)) << bad;
    }
    // No length limit, no reserved device names; a name that is not UTF-8 is
    // not examined further.
    for (std::string_view good : { " Plan .md", "CON", "a:b", "x..md", "\xFF\xFE", "Ünïcödé ✓.md" })
        EXPECT_TRUE(validate_name(good)) << good;
    // Linux file systems commonly stop at 255 bytes for a name, so one that passes here can still
    // be refused when the file is created.
    EXPECT_TRUE(validate_name(std::string(5000, 'a')));
}

TEST(NotebookPath, JoinNameChecksTheNameFirst)
{
    // "a/b" would be a valid path of two components for make, but join_name adds exactly one, so
    // it is refused as a name.
    for (std::string_view bad : { "a/b", "a\\b", "..", "" }) {
        auto joined = path_of("Notes").join_name(bad);
        ASSERT_FALSE(joined) << bad;
        EXPECT_EQ(joined.error().message, NAME) << bad;
    }
    // "C:" passes as a name, as "a:b" does above, but as the first component it would read as a
    // drive. So the refusal comes from the path check and has the other message.
    EXPECT_EQ(NotebookPath().join_name("C:").error().message, COMPONENTS);
    EXPECT_EQ(NotebookPath().join_name("Plans").value(), path_of("Plans"));
    EXPECT_EQ(path_of("Notes").join_name("Plans").value().text(), "Notes\\Plans");
}

TEST(NotebookPath, FromOriginTakesTheBytesAsStored)
{
    // The byte FF cannot occur in UTF-8. validate_name lets such a name through, so this refusal
    // belongs to from_origin.
    auto bad = NotebookPath::from_origin("Notes\\\xFF.md");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), tavrik_notebook::path::invalid("Invalid origin path"));
    EXPECT_EQ(NotebookPath::from_origin("Notes/week.md").value(), NotebookPath::from_origin("Notes\\week.md").value());
    // The line feed stays part of the name. The name then ends in ".md\n", which is no document
    // suffix.
    auto with_line_feed = NotebookPath::from_origin("week.md\n");
    ASSERT_TRUE(with_line_feed);
    EXPECT_EQ(*with_line_feed->name(), "week.md\n");
    EXPECT_FALSE(with_line_feed->is_markdown());
    EXPECT_EQ(NotebookPath::from_origin("../x.md").error().message, COMPONENTS);
}

TEST(NotebookPath, KindsNamesAndParents)
{
    EXPECT_TRUE(path_of("a.MD").is_markdown());
    EXPECT_TRUE(path_of("x.CANVAS").is_canvas());
    EXPECT_TRUE(path_of("Notes/x.canvas").is_document());
    // Only the end of the last component counts: "a.md/b" has the suffix on a folder, and "md" has
    // no dot.
    for (std::string_view neither : { "a.md.txt", "a.markdown", "Notes", "md", "a.md/b" }) {
        EXPECT_FALSE(path_of(neither).is_document()) << neither;
    }
    EXPECT_FALSE(NotebookPath().is_document());

    NotebookPath root;
    EXPECT_TRUE(root.is_root());
    EXPECT_EQ(root.text(), "");
    EXPECT_FALSE(root.name());
    // The parent of the root is the empty path again, so a loop that climbs by parent() has to
    // stop at is_root().
    EXPECT_EQ(root.parent(), std::filesystem::path());
    EXPECT_EQ(path_of("a.md").parent(), std::filesystem::path());
    EXPECT_EQ(path_of("Notes\\a.md").parent(), std::filesystem::path("Notes"));
    EXPECT_EQ(path_of("Notes\\Plans\\a.md").parent_path(), path_of("Notes/Plans"));
    EXPECT_EQ(*path_of("Notes\\Plans\\a.md").name(), "a.md");

    // Prefixes are matched by whole components, and a path starts with itself. Compared as text,
    // "Notes2/Sub" would wrongly count as lying in "Notes".
    EXPECT_TRUE(path_of("Notes/Sub").starts_with(path_of("Notes")));
    EXPECT_TRUE(path_of("Notes").starts_with(path_of("Notes")));
    EXPECT_TRUE(path_of("Notes").starts_with(root));
    EXPECT_FALSE(path_of("Notes2/Sub").starts_with(path_of("Notes")));
    EXPECT_FALSE(path_of("Notes").starts_with(path_of("Notes/Sub")));
}

TEST(NotebookPath, ComparesComponentsCaseSensitively)
{
    EXPECT_NE(path_of("Note.md"), path_of("note.md"));
    EXPECT_EQ(path_of("Notes/a.md"), path_of("Notes\\a.md"));
    // Component order: "a" is a prefix of "a b", so "a\b" comes first even
    // though a backslash is a larger byte than a space.
    EXPECT_LT(path_of("a/b"), path_of("a b"));
    EXPECT_LT(path_of("A"), path_of("a"));
    // Bytes compare as unsigned: 7A for z is less than C3. As signed chars the order would turn
    // round.
    EXPECT_LT(path_of("z"), path_of("\xC3\xA9"));
    EXPECT_LT(NotebookPath(), path_of("a"));
    EXPECT_LT(path_of("a"), path_of("a/b"));

    // Both spellings of a/b must hash alike as well as compare equal, which leaves two elements
    // out of three.
    std::unordered_set<NotebookPath> hashed { path_of("a/b"), path_of("a\\b"), path_of("A/b") };
    EXPECT_EQ(hashed.size(), 2u);
    std::set<NotebookPath> ordered { path_of("b"), path_of("a b"), path_of("a/b"), path_of("a") };
    std::vector<std::string> texts;
    for (const auto& p : ordered)
        texts.push_back(p.text());
    // The first components decide: "a" is shorter than "a b", so everything below "a" comes before
    // it. Plain text order would put "a b" (space, 20) ahead of "a\b" (backslash, 5C).
    EXPECT_EQ(texts, (std::vector<std::string> { "a", "a\\b", "a b", "b" }));
}
