// Starter notes in a real notebook folder.
#include "notebook_folder.h"

#include "tavrik_core/session.h"
#include "tavrik_core/starter.h"
#include "tavrik_core/task_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavrik_common::ErrorKind;

// Runs the starter seed against a real folder and judges it by what is then on disk. An empty
// notebook, or one holding just hidden content, gets the notes; visible content or a name already
// taken gives AlreadyExists. The two refusals differ in what they leave: the first writes nothing,
// the second keeps what was written before the clash.
class Starter : public tavrik_storage::testing::NotebookFolder { };

TEST_F(Starter, EmptyNotebookGetsThreeNotesAndTwoTasks)
{
    ASSERT_TRUE(tavrik_core::starter::seed(*notebook));
    EXPECT_EQ(names_at(""), (std::set<std::string> { ".tavrik", "Example tasks.md", "Untitled.md", "Welcome.md" }));

    std::string welcome = read_at("Welcome.md");
    // Pins the byte length of the whole note, so a change in wording that the searches below miss
    // still fails here unless its length stays the same.
    EXPECT_EQ(welcome.size(), 359u);
    EXPECT_TRUE(welcome.starts_with("# Welcome to Tavrik\n\n"));
    EXPECT_NE(welcome.find("\n\n## Make it yours\n\n"), std::string::npos);
    EXPECT_NE(welcome.find("**format it**"), std::string::npos);
    EXPECT_NE(welcome.find("`/`"), std::string::npos);
    // The space in the file name is written %20, since a bare space would end the link's
    // destination in Markdown.
    EXPECT_NE(welcome.find("[example tasks](Example%20tasks.md)"), std::string::npos);
    EXPECT_NE(welcome.find("[the empty note](Untitled.md)"), std::string::npos);
    EXPECT_TRUE(welcome.ends_with(".\n"));
    EXPECT_EQ(read_at("Untitled.md"), "");

    // The identifiers are captured, not spelled out, so the session's tasks and the task file
    // names can be checked against them below.
    static const std::regex example_form("# Example tasks\n\nClick a task title to edit it, or use the arrow to add a "
                                         "description and custom fields\\.\n\n"
                                         R"re(- \[ \] Create your first note <!-- tavrik:task \{"v":3,"id":"(tsk_[0-9a-f]{32})"\} -->)re"
                                         "\n"
                                         R"re(- \[x\] Set up your notebook <!-- tavrik:task \{"v":3,"id":"(tsk_[0-9a-f]{32})"\} -->)re"
                                         "\n");
    std::smatch match;
    // Kept in a named string because the match holds iterators into it, which are read until the
    // end of the test.
    std::string example = read_at("Example tasks.md");
    ASSERT_TRUE(std::regex_match(example, match, example_form)) << example;
    EXPECT_NE(match[1].str(), match[2].str());

    auto session = tavrik_core::NotebookSession::open(root).expect("the notebook opens");
    auto tasks = tavrik_core::task_service::list(session).expect("the tasks list");
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].id, match[1].str());
    EXPECT_EQ(tasks[0].title, "Create your first note");
    EXPECT_FALSE(tasks[0].completed);
    EXPECT_EQ(tasks[1].id, match[2].str());
    EXPECT_EQ(tasks[1].title, "Set up your notebook");
    EXPECT_TRUE(tasks[1].completed);
    // Both tasks have their task files.
    EXPECT_TRUE(exists_at(fs::path(".tavrik/tasks") / (match[1].str() + ".md")));
    EXPECT_TRUE(exists_at(fs::path(".tavrik/tasks") / (match[2].str() + ".md")));
}

TEST_F(Starter, HiddenContentOnlyStillCountsAsEmpty)
{
    write_at(".tavrik/trash/readme", "x");
    ASSERT_TRUE(tavrik_core::starter::seed(*notebook));
    EXPECT_TRUE(exists_at("Welcome.md"));
}

TEST_F(Starter, NotebookWithContentGetsNothing)
{
    // The trailing slash marks a folder to create; even an empty one counts as content.
    for (const char* existing : { "note.md", "Folder/" }) {
        SCOPED_TRACE(existing);
        // Without a fresh root, note.md from the first round would still be there and the folder
        // would not be tested on its own.
        fs::remove_all(root);
        fs::create_directory(root);
        if (std::string(existing).ends_with('/'))
            fs::create_directory(root / "Folder");
        else
            write_at(existing, "mine\n");
        // This listing includes hidden names, so a refused seed may not even leave a .tavrik
        // folder behind.
        auto before = names_at("");
        auto seeded = tavrik_core::starter::seed(*notebook);
        ASSERT_FALSE(seeded);
        EXPECT_EQ(seeded.error().kind, ErrorKind::AlreadyExists);
        EXPECT_EQ(seeded.error().message, "Starter notes require an empty notebook");
        EXPECT_EQ(names_at(""), before);
    }
}

TEST_F(Starter, ANameTakenMeanwhileStopsTheSeedAndKeepsEarlierNotes)
{
    // The scan leaves links out, but a link still holds its name: here the
    // second note's.
    fs::create_symlink(scratch / "elsewhere", root / "Example tasks.md");
    auto seeded = tavrik_core::starter::seed(*notebook);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().kind, ErrorKind::AlreadyExists);
    // Together these two checks fix the order of writing: Welcome.md goes before the taken name
    // and is not rolled back, Untitled.md would come after it and is not reached.
    EXPECT_TRUE(exists_at("Welcome.md"));
    EXPECT_FALSE(exists_at("Untitled.md"));
}

} // namespace
