#include "tavrik_desktop/workspace/desktop_state/state_file.h"

#include "print.h"

#include "tavrik_core/session.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

namespace tavrik_desktop::workspace::desktop_state {
namespace {

const std::filesystem::path STATE_FIXTURES = TAVRIK_DESKTOP_STATE_FIXTURES;

NotebookPath entry_path(std::string_view text)
{
    return NotebookPath::make(text).expect("valid test path");
}

class StateFileTest : public tavrik_testing::TempFolder {
protected:
    std::filesystem::path preferences() const { return root / "config" / "preferences.json"; }
    std::filesystem::path state_path() const { return root / "config" / "workspace.json"; }
    std::filesystem::path copy_path() const { return root / "config" / "workspace.json.unreadable"; }
    StateFile window_file() const { return StateFile::beside(preferences()); }

    static DesktopState one_notebook(std::string_view root)
    {
        DesktopState state;
        state.register_root(std::string(root));
        return state;
    }
};

TEST_F(StateFileTest, LivesBesideThePreferences)
{
    EXPECT_EQ(window_file().path, state_path());
    EXPECT_EQ(StateFile::beside(std::nullopt).path, std::nullopt);
}

TEST_F(StateFileTest, WithoutAPathReadsAndWritesNothing)
{
    StateFile file;
    EXPECT_EQ(file.read(), DesktopState {});
    EXPECT_TRUE(file.write(one_notebook("/n")).has_value());
    EXPECT_TRUE(names_in(root).empty());
}

TEST_F(StateFileTest, MissingFileStartsEmptyAndSetsNothingAside)
{
    auto file = window_file();
    EXPECT_EQ(file.read(), DesktopState {});
    EXPECT_EQ(file.unreadable, std::nullopt);
    ASSERT_TRUE(file.write(one_notebook("/n")).has_value());
    EXPECT_EQ(names_in(state_path().parent_path()), std::set<std::string> { "workspace.json" });
    EXPECT_EQ(DesktopState::load(state_path()).expect("written"), one_notebook("/n"));
}

TEST_F(StateFileTest, GoodFileReadsAndIsNotCopied)
{
    write(state_path(), read(STATE_FIXTURES / "golden.json"));
    auto file = window_file();
    EXPECT_EQ(file.read().notebooks.size(), 2u);
    EXPECT_EQ(file.unreadable, std::nullopt);
    ASSERT_TRUE(file.write(one_notebook("/n")).has_value());
    EXPECT_FALSE(std::filesystem::exists(copy_path()));
}

// One bad tab made the whole file unreadable; the window starts empty, but
// its first write keeps the old bytes beside the new file, replacing an
// older copy; later writes leave that copy alone.
TEST_F(StateFileTest, FirstWriteKeepsAnUnreadableFileAside)
{
    const std::string bad = read(STATE_FIXTURES / "unreadable.json");
    write(state_path(), bad);
    write(copy_path(), "an older copy");
    auto file = window_file();
    EXPECT_EQ(file.read(), DesktopState {});
    EXPECT_EQ(file.unreadable, bad);

    ASSERT_TRUE(file.write(one_notebook("/n")).has_value());
    EXPECT_EQ(read(copy_path()), bad);
    EXPECT_EQ(DesktopState::load(state_path()).expect("written"), one_notebook("/n"));
    EXPECT_EQ(names_in(state_path().parent_path()), (std::set<std::string> { "workspace.json", "workspace.json.unreadable" }));

    write(state_path(), "{}");
    ASSERT_TRUE(file.write(one_notebook("/m")).has_value());
    EXPECT_EQ(read(copy_path()), bad);
}

// Another window wrote since this one read: the file holds a good record
// now, which must not be put aside as this window's unreadable file.
TEST_F(StateFileTest, NothingIsSetAsideOnceAnotherWindowReplacedTheFile)
{
    write(state_path(), read(STATE_FIXTURES / "unreadable.json"));
    auto first = window_file();
    auto second = window_file();
    EXPECT_EQ(first.read(), DesktopState {});
    EXPECT_EQ(second.read(), DesktopState {});
    ASSERT_TRUE(second.write(one_notebook("/second")).has_value());
    EXPECT_EQ(read(copy_path()), read(STATE_FIXTURES / "unreadable.json"));
    std::filesystem::remove(copy_path());

    ASSERT_TRUE(first.write(one_notebook("/first")).has_value());
    EXPECT_FALSE(std::filesystem::exists(copy_path()));
    EXPECT_EQ(first.unreadable, std::nullopt);
}

TEST_F(StateFileTest, AFailedCopyFailsTheWriteAndKeepsTheFile)
{
    const std::string bad = read(STATE_FIXTURES / "unreadable.json");
    write(state_path(), bad);
    auto file = window_file();
    (void)file.read();
    // A folder in the copy's place cannot be replaced by a file.
    std::filesystem::create_directories(copy_path() / "x");
    EXPECT_FALSE(file.write(one_notebook("/n")).has_value());
    EXPECT_EQ(read(state_path()), bad);
    EXPECT_EQ(file.unreadable, bad);

    std::filesystem::remove_all(copy_path());
    ASSERT_TRUE(file.write(one_notebook("/n")).has_value());
    EXPECT_EQ(read(copy_path()), bad);
}

// The workspace's two operations over a real notebook.
class RememberTest : public StateFileTest {
protected:
    void SetUp() override
    {
        StateFileTest::SetUp();
        write(root / "notes" / "Plans" / "Week.md", "# Week\n");
        write(root / "notes" / "Ideas.md", "# Ideas\n");
        file = window_file();
        session = tavrik_core::NotebookSession::open(root / "notes").expect("notebook");
        notebook_root = session->notebook().root();
    }

    WorkspaceFields fields() { return WorkspaceFields { state, file, snapshots }; }

    DesktopState state;
    StateFile file;
    SidebarSnapshots snapshots;
    std::optional<tavrik_core::NotebookSession> session;
    std::filesystem::path notebook_root;
};

TEST_F(RememberTest, WithoutASessionNothingHappens)
{
    EXPECT_EQ(remember_workspace(fields(), nullptr, {}, Section::Search), std::nullopt);
    EXPECT_EQ(state, DesktopState {});
    EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(RememberTest, SingleDocumentSetsOnlyLast)
{
    auto single = tavrik_core::NotebookSession::open_file(root / "notes" / "Plans" / "Week.md").expect("document");
    state.register_root("/other");
    const auto notebooks = state.notebooks;
    std::vector tabs { SavedTab::section(Section::Calendar) };
    EXPECT_EQ(remember_workspace(fields(), &single, tabs, Section::Calendar), std::nullopt);
    EXPECT_EQ(state.last, single.notebook().root() / "Week.md");
    EXPECT_EQ(state.notebooks, notebooks);
    EXPECT_TRUE(snapshots.empty());
    EXPECT_EQ(DesktopState::load(state_path()).expect("written"), state);
}

TEST_F(RememberTest, NotebookReplacesItsFirstRecordInPlace)
{
    ASSERT_TRUE(session->navigate(tavrik_core::Selection::Document { entry_path("Plans/Week.md") }).has_value());
    state.register_root("/first");
    state.notebooks.push_back({ notebook_root / "", { SavedTab::document(entry_path("old.md")) }, entry_path("old.md"), Section::Tasks });
    state.register_root("/last");
    // A second record of the same root stays as it is.
    state.notebooks.push_back({ notebook_root, {}, std::nullopt, Section::Search });
    std::vector tabs { SavedTab::document(entry_path("Plans/Week.md")), SavedTab::section(Section::Calendar) };

    EXPECT_EQ(remember_workspace(fields(), &*session, tabs, Section::Calendar), std::nullopt);
    ASSERT_EQ(state.notebooks.size(), 4u);
    EXPECT_EQ(state.notebooks[0].root, "/first");
    EXPECT_EQ(state.notebooks[1], (NotebookState { notebook_root, tabs, entry_path("Plans/Week.md"), Section::Calendar }));
    EXPECT_EQ(state.notebooks[2].root, "/last");
    EXPECT_EQ(state.notebooks[3], (NotebookState { notebook_root, {}, std::nullopt, Section::Search }));
    EXPECT_EQ(state.last, notebook_root);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots.at(notebook_root), session->shared_snapshot());
    EXPECT_EQ(DesktopState::load(state_path()).expect("written"), state);
}

TEST_F(RememberTest, NotebookWithoutARecordIsAppendedWithNothingActive)
{
    state.register_root("/first");
    snapshots[notebook_root] = std::make_shared<const tavrik_notebook::Snapshot>(tavrik_notebook::Snapshot { notebook_root, {} });
    EXPECT_EQ(remember_workspace(fields(), &*session, {}, Section::Search), std::nullopt);
    ASSERT_EQ(state.notebooks.size(), 2u);
    EXPECT_EQ(state.notebooks[1], (NotebookState { notebook_root, {}, std::nullopt, Section::Search }));
    EXPECT_EQ(snapshots.at(notebook_root)->entries.size(), 3u);
}

TEST_F(RememberTest, FailedWriteShowsTheErrorAndKeepsTheRecord)
{
    // The configuration folder cannot be made: a file holds its name.
    write(root / "config", "not a folder");
    auto line = remember_workspace(fields(), &*session, {}, Section::Search);
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(line->starts_with("Nie udało się zapisać układu zeszytu: ")) << *line;
    EXPECT_GT(line->size(), WRITE_FAILED.size());
    EXPECT_EQ(state.last, notebook_root);
    EXPECT_EQ(state.notebooks.size(), 1u);

    std::filesystem::remove(root / "config");
    EXPECT_EQ(write_workspace_state(fields()), std::nullopt);
    EXPECT_EQ(DesktopState::load(state_path()).expect("written"), state);
}

TEST_F(RememberTest, WithoutStateFilesTheRecordStillChanges)
{
    file = StateFile {};
    EXPECT_EQ(remember_workspace(fields(), &*session, {}, Section::Tasks), std::nullopt);
    EXPECT_EQ(state.notebooks.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(root / "config"));
}

} // namespace
} // namespace tavrik_desktop::workspace::desktop_state
