/*
 * Checks the demo notebook on the real file system: its layout, the text of its files, and that
 * its folder disappears with the handle or after a failure. The fixture points TMPDIR at a private
 * folder, which notebook() then uses, so listing that folder shows exactly what was created or
 * left behind. Failures are forced through injected faults at chosen writes and directory
 * creations.
 */
#include "tavrik_desktop/demo/demo.h"

#include "tavrik_platform/fault_injection.h"
#include "tavrik_platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace demo = tavrik_desktop::demo;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path)
{
    return tavrik_platform::read_regular_file(path).value();
}

// getline drops the line ends, and a final newline adds no empty last line. The tests therefore
// check for that newline on the text itself.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Points TMPDIR at a folder of the test's own for one scope.
class DemoNotebook : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must come before TMPDIR is changed, as the private folder is made in the usual
        // temporary directory.
        std::string pattern = (fs::temp_directory_path() / "tavrik-demo-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_temporary = pattern;
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", m_temporary.c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(m_temporary, ignored);
    }
    // The direct entries of the private folder, so one for each demo folder that still exists.
    std::vector<fs::path> folders() const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(m_temporary))
            out.push_back(entry.path());
        return out;
    }

    fs::path m_temporary;
    std::optional<std::string> m_old;
};

TEST_F(DemoNotebook, WritesTheSampleFilesIntoAFreshFolder)
{
    auto made = demo::notebook();
    ASSERT_TRUE(made) << made.error();
    const fs::path folder = made->folder();
    EXPECT_EQ(folder.parent_path(), m_temporary);
    const std::string name = folder.filename().string();
    ASSERT_EQ(name.size(), std::string("tavrik-demo-").size() + 6);
    EXPECT_TRUE(name.starts_with("tavrik-demo-"));
    // The last six characters are the ones mkdtemp filled in.
    EXPECT_TRUE(std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(made->notebook_root(), folder / demo::NOTEBOOK_FOLDER);

    const fs::path sub = made->notebook_root() / demo::SUBFOLDER;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(sub))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string> { "Notatka testowa.md", "Tasks.md", "Witaj w Tavriku.md" }));
    // The one folder of the notebook, and the note path the workspace opens.
    EXPECT_EQ(std::distance(fs::directory_iterator(made->notebook_root()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_regular_file(made->notebook_root() / demo::NOTE_PATH));

    EXPECT_EQ(read(sub / demo::HEADING_NOTE_FILE), "# Notatka testowa\n");
}

TEST_F(DemoNotebook, TaskListHasSevenOpenThenThreeCompleted)
{
    auto made = demo::notebook();
    ASSERT_TRUE(made);
    const std::string text = read(made->notebook_root() / demo::SUBFOLDER / demo::TASK_LIST_FILE);
    ASSERT_TRUE(text.ends_with("\n"));
    auto all = lines(text);
    // A heading, a blank line and ten tasks.
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[0], "# Zadania");
    EXPECT_EQ(all[1], "");
    for (std::size_t i = 2; i < 12; ++i) {
        // Indexes 2 to 8 are the seven open tasks, 9 to 11 the three completed ones.
        const char* prefix = i < 9 ? "- [ ] " : "- [x] ";
        EXPECT_TRUE(all[i].starts_with(prefix)) << all[i];
        // The prefix is 6 characters long, so anything longer has a title.
        EXPECT_GT(all[i].size(), 6u) << all[i];
    }
}

TEST_F(DemoNotebook, DemoNoteHasItsStructureAndTheSampleTask)
{
    auto made = demo::notebook();
    ASSERT_TRUE(made);
    const std::string text = read(made->notebook_root() / demo::NOTE_PATH);
    ASSERT_TRUE(text.ends_with("\n"));
    auto all = lines(text);
    // An assertion, because the fixed indexes below need the lines to exist.
    ASSERT_GE(all.size(), 17u);
    EXPECT_EQ(all[0], "---");
    EXPECT_EQ(all[1], "title: Witaj w Tavriku");
    EXPECT_EQ(all[2], "tags: [demo, pierwsze-kroki]");
    EXPECT_EQ(all[3], "---");
    EXPECT_EQ(all[4], "");
    EXPECT_EQ(all[5], "# Witaj w Tavriku");
    EXPECT_EQ(all[6], "");
    // The first and the last "**" must be at different places, so bold text is opened and closed.
    // With none at all both searches return npos and the check fails.
    EXPECT_NE(all[7].find("**"), all[7].rfind("**"));
    EXPECT_TRUE(all[9].starts_with("## "));
    EXPECT_EQ(all[10], "");
    EXPECT_TRUE(all[11].starts_with("- ") && all[12].starts_with("- ") && all[13].starts_with("- "));
    // The note ends with this heading, a blank line and the task, so the heading is third from the
    // end.
    EXPECT_EQ(all[all.size() - 3], "## Do zrobienia");
    EXPECT_EQ(all.back(), "- [ ] " + std::string(demo::SAMPLE_TASK_TITLE));
}

TEST_F(DemoNotebook, TwoRunsUseTwoFoldersAndEachGoesWithItsHandle)
{
    fs::path first_folder;
    {
        auto first = demo::notebook();
        auto second = demo::notebook();
        ASSERT_TRUE(first && second);
        EXPECT_NE(first->folder(), second->folder());
        first_folder = first->folder();
        // What the user added meanwhile goes too.
        ASSERT_TRUE(tavrik_platform::create_exclusive(first->notebook_root() / "Nowa.md"));
        EXPECT_EQ(folders().size(), 2u);
        // The emptied `first` lives on to the end of the block, together with the new owner. Both
        // are destroyed there, and the folder has to go with `moved`.
        demo::DemoFolder moved = std::move(*first);
        EXPECT_EQ(moved.folder(), first_folder);
    }
    EXPECT_TRUE(folders().empty());
}

TEST_F(DemoNotebook, AFailedStepLeavesNothing)
{
    // The notebook has three files, each written with one call. Letting 0, 1 or 2 writes through
    // first makes each file in turn the one that fails, with more to clean up each time.
    for (int skip = 0; skip < 3; ++skip) {
        tavrik_platform::ScopedFault full(tavrik_platform::FaultPoint::Write, ENOSPC, skip);
        auto made = demo::notebook();
        ASSERT_FALSE(made) << skip;
        EXPECT_EQ(made.error(), tavrik_common::Error::from_errno(ENOSPC));
        EXPECT_TRUE(folders().empty()) << skip;
    }
    // Lets the notebook's own directory be made and fails on the subfolder, so there is a partial
    // tree to remove.
    tavrik_platform::ScopedFault no_folder(tavrik_platform::FaultPoint::MakeDirectory, EACCES, 1);
    EXPECT_FALSE(demo::notebook());
    EXPECT_TRUE(folders().empty());
}

TEST_F(DemoNotebook, AMissingTemporaryDirectoryFails)
{
    ::setenv("TMPDIR", (m_temporary / "missing").c_str(), 1);
    // The lookup of the temporary directory already fails, before any folder is made.
    auto made = demo::notebook();
    ASSERT_FALSE(made);
    EXPECT_FALSE(made.error().message.empty());
}

} // namespace
