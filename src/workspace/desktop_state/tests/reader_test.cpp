#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include "print.h"

#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

namespace tavrik_desktop::workspace::desktop_state {
namespace {

NotebookPath read_path(std::string_view text)
{
    return NotebookPath::make(text).expect("valid test path");
}

struct ReadCase {
    const char* name;
    const char* text;
    // A part of the refusal's message; null when the text is accepted.
    const char* refusal;
    // A failing case prints its name (found by argument lookup only).
    friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class ReaderTable : public ::testing::TestWithParam<ReadCase> { };

TEST_P(ReaderTable, AcceptsOrRefuses)
{
    auto state = DesktopState::parse(GetParam().text);
    const char* refusal = GetParam().refusal;
    ASSERT_EQ(state.has_value(), refusal == nullptr) << GetParam().text;
    if (refusal) {
        EXPECT_EQ(state.error().kind, tavrik_common::ErrorKind::InvalidData);
        EXPECT_NE(state.error().message.find(refusal), std::string::npos) << state.error().message;
    }
}

const ReadCase READ_CASES[] = {
    // Accepted.
    { "only_notebooks", R"({"notebooks": []})", nullptr },
    { "active_null", R"({"notebooks": [{"root": "/n", "tabs": [], "active": null, "section": "search"}]})", nullptr },
    { "active_absent", R"({"notebooks": [{"root": "/n", "tabs": [], "section": "search"}]})", nullptr },
    { "tab_object_with_other_key", R"({"notebooks": [{"root": "/n", "tabs": [{"x": [1, {}], "section": "calendar"}], "section": "tasks"}]})", nullptr },
    { "unknown_keys_everywhere", R"({"v": {"a": [1]}, "notebooks": [{"root": "/n", "z": null, "tabs": [], "section": "tasks"}], "x": 1, "x": 2})", nullptr },
    { "last_null", R"({"last": null, "notebooks": []})", nullptr },
    { "repeated_map_keys", R"({"notebooks": [], "entry_order": {"/n": ["a"], "/n": ["b"]}, "canvas_views": {"/n": {"c.canvas": [1, 2, 3], "c.canvas": [4, 5, 6]}}})", nullptr },
    { "array_form_two", R"([null, []])", nullptr },
    { "array_form_four", R"(["/n", [], {"/n": ["a"]}, {"/n": {"b.canvas": [0, 0, 1.5]}}])", nullptr },
    { "white_space_around", " \n{\"notebooks\": []}\n\t ", nullptr },
    { "backslash_paths", R"({"notebooks": [{"root": "/n", "tabs": ["a\\b.md"], "active": "a\\b.md", "section": "tasks"}]})", nullptr },
    // Refused.
    { "no_notebooks", R"({"last": null})", "missing field `notebooks`" },
    { "no_section", R"({"notebooks": [{"root": "/n", "tabs": []}]})", "missing field `section`" },
    { "no_root", R"({"notebooks": [{"tabs": [], "section": "tasks"}]})", "missing field `root`" },
    { "no_tabs", R"({"notebooks": [{"root": "/n", "section": "tasks"}]})", "missing field `tabs`" },
    { "other_section_word", R"({"notebooks": [{"root": "/n", "tabs": [], "section": "notes"}]})", "\"section\" must be one of" },
    { "section_word_case", R"({"notebooks": [{"root": "/n", "tabs": [], "section": "Tasks"}]})", "\"section\" must be one of" },
    { "number_tab", R"({"notebooks": [{"root": "/n", "tabs": [7], "section": "tasks"}]})", "a tab must be" },
    { "tab_object_without_section", R"({"notebooks": [{"root": "/n", "tabs": [{"path": "a.md"}], "section": "tasks"}]})", "needs a \"section\"" },
    { "tab_object_other_word", R"({"notebooks": [{"root": "/n", "tabs": [{"section": "notes"}], "section": "tasks"}]})", "\"section\" must be one of" },
    { "record_field_twice", R"({"notebooks": [], "notebooks": []})", "duplicate field `notebooks`" },
    { "last_twice", R"({"last": null, "notebooks": [], "last": "/n"})", "duplicate field `last`" },
    { "notebook_field_twice", R"({"notebooks": [{"root": "/n", "root": "/m", "tabs": [], "section": "tasks"}]})", "duplicate field `root` in a notebook" },
    { "active_twice", R"({"notebooks": [{"root": "/n", "tabs": [], "active": null, "active": null, "section": "tasks"}]})", "duplicate field `active` in a notebook" },
    { "camera_two_numbers", R"({"notebooks": [], "canvas_views": {"/n": {"c.canvas": [1, 2]}}})", "three numbers" },
    { "camera_four_numbers", R"({"notebooks": [], "canvas_views": {"/n": {"c.canvas": [1, 2, 3, 4]}}})", "three numbers" },
    { "camera_text", R"({"notebooks": [], "canvas_views": {"/n": {"c.canvas": [1, "2", 3]}}})", "three numbers" },
    { "camera_null", R"({"notebooks": [], "canvas_views": {"/n": {"c.canvas": [1, null, 3]}}})", "three numbers" },
    { "camera_object", R"({"notebooks": [], "canvas_views": {"/n": {"c.canvas": {"x": 1}}}})", "three numbers" },
    { "trailing_text", R"({"notebooks": []} x)", "expected end of input" },
    { "second_value", R"({"notebooks": []} {})", "expected end of input" },
    { "array_form_one", R"([null])", "at least last and notebooks" },
    { "array_form_five", R"([null, [], {}, {}, 1])", "at most four values" },
    { "top_level_scalar", R"("notebooks")", "must be an object" },
    { "truncated", R"({"notebooks": [)", "unexpected end of input" },
    { "notebooks_object", R"({"notebooks": {}})", "\"notebooks\" must be an array" },
    { "last_number", R"({"last": 1, "notebooks": []})", "\"last\" must be" },
    { "parent_component", R"({"notebooks": [{"root": "/n", "tabs": ["../x.md"], "section": "tasks"}]})", "'..'" },
    { "entry_order_not_paths", R"({"notebooks": [], "entry_order": {"/n": [1]}})", "array of paths" },
    { "byte_order_mark", "\xEF\xBB\xBF{\"notebooks\": []}", "byte-order mark" },
};

INSTANTIATE_TEST_SUITE_P(Cases, ReaderTable, ::testing::ValuesIn(READ_CASES),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, ReadsEveryField)
{
    auto state = DesktopState::parse(R"({
  "last": "/home/u/Notes",
  "notebooks": [
    {"root": "/home/u/Notes", "tabs": ["Plans/Week.md", {"section": "calendar"}], "active": "Plans/Week.md", "section": "search"},
    {"root": "/home/u/Work", "tabs": [], "section": "calendar"}
  ],
  "entry_order": {"/home/u/Notes": ["b.md", "a.md"]},
  "canvas_views": {"/home/u/Notes": {"Board.canvas": [-12.5, 40, 0.1]}}
})")
                     .expect("readable");
    DesktopState expected;
    expected.last = "/home/u/Notes";
    expected.notebooks = {
        { "/home/u/Notes", { SavedTab::document(read_path("Plans/Week.md")), SavedTab::section(Section::Calendar) },
            read_path("Plans/Week.md"), Section::Search },
        { "/home/u/Work", {}, std::nullopt, Section::Calendar },
    };
    expected.entry_order["/home/u/Notes"] = { read_path("b.md"), read_path("a.md") };
    expected.canvas_views["/home/u/Notes"][read_path("Board.canvas")] = { -12.5f, 40.0f, 0.1f };
    EXPECT_EQ(state, expected);
}

TEST(Reader, LaterKeyOfAMapWins)
{
    // "/n/" and "/n" are one root.
    auto state = DesktopState::parse(R"({"notebooks": [],
        "entry_order": {"/n": ["a.md"], "/n/": ["b.md", "c.md"]},
        "canvas_views": {"/n": {"x.canvas": [1, 1, 1], "y.canvas": [2, 2, 2]}, "/n/": {"x.canvas": [3, 3, 3], "x.canvas": [4, 4, 4]}}})")
                     .expect("readable");
    ASSERT_EQ(state.entry_order.size(), 1u);
    EXPECT_EQ(state.entry_order.begin()->second, (std::vector { read_path("b.md"), read_path("c.md") }));
    ASSERT_EQ(state.canvas_views.size(), 1u);
    EXPECT_EQ(state.canvas_views.begin()->second, (CanvasViews { { read_path("x.canvas"), { 4, 4, 4 } } }));
}

TEST(Reader, ArrayFormFillsFieldsInOrder)
{
    auto state = DesktopState::parse(R"(["/n/a.md", [{"root": "/n", "tabs": [], "section": "tasks"}], {"/n": ["a.md"]}])")
                     .expect("readable");
    EXPECT_EQ(state.last, std::filesystem::path("/n/a.md"));
    ASSERT_EQ(state.notebooks.size(), 1u);
    EXPECT_EQ(state.entry_order.at("/n"), std::vector { read_path("a.md") });
    EXPECT_TRUE(state.canvas_views.empty());
}

TEST(Reader, ActiveAbsentOrNullKeepsTheSection)
{
    for (const char* active : { "", R"("active": null,)" }) {
        auto text = std::string(R"({"notebooks": [{"root": "/n", "tabs": [], )") + active + R"( "section": "calendar"}]})";
        auto state = DesktopState::parse(text).expect("readable");
        EXPECT_EQ(state.notebooks.at(0).active, std::nullopt);
        EXPECT_EQ(state.notebooks.at(0).section, Section::Calendar);
    }
}

class LoadTest : public tavrik_testing::TempFolder { };

TEST_F(LoadTest, MissingFileIsTheEmptyState)
{
    EXPECT_EQ(DesktopState::load(root / "workspace.json").expect("empty"), DesktopState {});
}

TEST_F(LoadTest, OtherFailuresAreErrors)
{
    std::filesystem::create_directory(root / "workspace.json");
    EXPECT_FALSE(DesktopState::load(root / "workspace.json").has_value());
    write(root / "bad.json", R"({"notebooks": [7]})");
    EXPECT_EQ(DesktopState::load(root / "bad.json").error().kind, tavrik_common::ErrorKind::InvalidData);
}

} // namespace
} // namespace tavrik_desktop::workspace::desktop_state
