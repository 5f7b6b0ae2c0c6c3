#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include "print.h"

#include "tavrik_testing/temp_folder.h"

#include "tavrik_common/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace tavrik_desktop::workspace::desktop_state {
namespace {

const std::filesystem::path FIXTURES = TAVRIK_DESKTOP_STATE_FIXTURES;

NotebookPath written_path(std::string_view text)
{
    return NotebookPath::make(text).expect("valid test path");
}

class WriterTest : public tavrik_testing::TempFolder {
protected:
    std::filesystem::path file() const { return root / "config" / "workspace.json"; }
};

// Two notebooks given out of path order ("/home/u/Notes b" sorts after
// "/home/u/Notes/b" by components, before it by bytes), a tab of each kind,
// nothing active in the second one, no "last".
DesktopState golden_record()
{
    DesktopState state;
    state.notebooks = {
        { "/home/u/Notes", { SavedTab::document(written_path("Plans\\Week 1.md")), SavedTab::section(Section::Calendar) },
            written_path("Plans/Week 1.md"), Section::Search },
        { "/home/u/Empty", {}, std::nullopt, Section::Tasks },
    };
    state.entry_order["/home/u/Notes b"] = { written_path("z.md") };
    state.entry_order["/home/u/Notes/b"] = { written_path("Plans/b.md"), written_path("Plans/a.md") };
    state.canvas_views["/home/u/Notes"][written_path("Boards/Map.canvas")] = { -12.5f, 40.0f, 0.1f };
    state.canvas_views["/home/u/Notes"][written_path("A.canvas")] = { 0.0f, 1e-7f, 3.4028235e38f };
    return state;
}

TEST_F(WriterTest, WritesTheGoldenFile)
{
    ASSERT_TRUE(golden_record().save(file()).has_value());
    EXPECT_EQ(read(file()), read(FIXTURES / "golden.json"));
    // And it reads back as the same record.
    EXPECT_EQ(DesktopState::load(file()).expect("readable"), golden_record());
}

TEST_F(WriterTest, EmptyMapsAreLeftOutAndEmptyPathsAreNull)
{
    DesktopState state;
    state.last = "/home/u/Notes/Only.md";
    state.notebooks.push_back({ "/home/u/Notes", {}, std::nullopt, Section::Tasks });
    ASSERT_TRUE(state.save(file()).has_value());
    EXPECT_EQ(read(file()), read(FIXTURES / "no_maps.json"));
    DesktopState nothing;
    ASSERT_TRUE(nothing.save(file()).has_value());
    EXPECT_EQ(read(file()), "{\n  \"last\": null,\n  \"notebooks\": []\n}");
}

TEST_F(WriterTest, CameraValuesReadBackExactly)
{
    const float values[] = { 0.1f, -0.0f, 1.0f / 3.0f, 16777216.0f, 1.17549435e-38f, 1.4e-45f, -3.4028235e38f, 123456.789f };
    DesktopState state;
    for (std::size_t i = 0; i < std::size(values); ++i)
        state.canvas_views["/n"][written_path("c" + std::to_string(i) + ".canvas")] = { values[i], -values[i], values[i] };
    ASSERT_TRUE(state.save(file()).has_value());
    auto back = DesktopState::load(file()).expect("readable");
    for (std::size_t i = 0; i < std::size(values); ++i) {
        auto camera = back.canvas_views.at("/n").at(written_path("c" + std::to_string(i) + ".canvas"));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(camera[0]), std::bit_cast<std::uint32_t>(values[i])) << values[i];
        EXPECT_EQ(std::bit_cast<std::uint32_t>(camera[1]), std::bit_cast<std::uint32_t>(-values[i])) << values[i];
    }
}

// A NaN or an infinity would be written as null and make the next start
// unreadable: the writer leaves that camera out, and only that one.
TEST_F(WriterTest, NonFiniteCamerasAreLeftOut)
{
    DesktopState state;
    state.notebooks.push_back({ "/home/u/Notes", {}, std::nullopt, Section::Tasks });
    auto& views = state.canvas_views["/home/u/Notes"];
    views[written_path("Good.canvas")] = { 10.0f, -20.0f, 1.5f };
    views[written_path("Lost.canvas")] = { std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f };
    views[written_path("Far.canvas")] = { 0.0f, std::numeric_limits<float>::infinity(), 1.0f };
    state.canvas_views["/home/u/Other"][written_path("Zoom.canvas")] = { 0.0f, 0.0f, -std::numeric_limits<float>::infinity() };
    ASSERT_TRUE(state.save(file()).has_value());
    EXPECT_EQ(read(file()), read(FIXTURES / "non_finite_camera.json"));
    auto back = DesktopState::load(file()).expect("the file stays readable");
    EXPECT_EQ(back.canvas_views, (CanvasCameras { { "/home/u/Notes", { { written_path("Good.canvas"), { 10.0f, -20.0f, 1.5f } } } } }));
}

TEST_F(WriterTest, PathThatIsNotUtf8FailsAndLeavesTheFile)
{
    ASSERT_TRUE(golden_record().save(file()).has_value());
    const std::string before = read(file());
    const std::string bad = "caf\xE9";
    std::vector<DesktopState> records(5, golden_record());
    records[0].last = "/home/u/" + bad;
    records[1].notebooks[0].root = "/home/u/" + bad;
    records[2].notebooks[0].tabs.push_back(SavedTab::document(written_path(bad + ".md")));
    records[3].entry_order["/home/u/Notes"].push_back(written_path(bad));
    records[4].canvas_views["/home/u/" + bad][written_path("a.canvas")] = { 0, 0, 1 };
    for (const auto& record : records) {
        auto saved = record.save(file());
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message, "path contains invalid UTF-8 characters");
        EXPECT_EQ(read(file()), before);
    }
    EXPECT_EQ(names_in(file().parent_path()), std::set<std::string> { "workspace.json" });
}

// The text is laid out by hand; it must be exactly the state files' pretty
// form of the same JSON.
TEST_F(WriterTest, TextIsTheStateFilesPrettyForm)
{
    DesktopState state = golden_record();
    state.last = "/home/u/\"quoted\"\t\x01 \xC5\xBC\xC3\xB3\xC5\x82w";
    state.notebooks.push_back({ "/home/u/Empty tabs", { SavedTab::section(Section::Tasks) }, written_path("a\\b/c.md"), Section::Calendar });
    state.entry_order["/home/u/None"] = {};
    state.canvas_views["/home/u/Lost"][written_path("x.canvas")] = { NAN, 0, 1 };
    for (const DesktopState& record : { state, DesktopState {}, golden_record() }) {
        auto text = record.serialise().expect("writable");
        auto json = tavrik_common::parse_json(text).expect("JSON");
        EXPECT_EQ(text, tavrik_common::write_pretty(json));
    }
}

TEST_F(WriterTest, ReadOnlyFileStaysAsItIs)
{
    ASSERT_TRUE(DesktopState {}.save(file()).has_value());
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
    auto saved = golden_record().save(file());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, tavrik_common::ErrorKind::PermissionDenied);
    EXPECT_EQ(read(file()), "{\n  \"last\": null,\n  \"notebooks\": []\n}");
}

TEST_F(WriterTest, NoParentFolderFails)
{
    EXPECT_FALSE(DesktopState {}.save("workspace.json").has_value());
}

} // namespace
} // namespace tavrik_desktop::workspace::desktop_state
