// Saves killed at random moments. A child process saves a note with inline
// tasks over and over, writes a draft every other round and moves another
// note's history away and back every third; the test kills it with SIGKILL
// at a random moment, two hundred times. After every kill the notebook must
// hold only complete files (the note, its versions, its draft, the task files
// and their versions), every document folder its origin, and the next saves,
// drafts and relocations must work without a warning.
#include "tavrik_storage/document.h"
#include "tavrik_storage/recovery.h"

#include "tavrik_common/digest.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace tavrik_storage;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;
namespace fs = std::filesystem;

namespace {

constexpr int KILLS = 200;
// Many pages, so that a kill can cut a write part way.
constexpr std::size_t NOTE_BYTES = 64 * 1024;
constexpr int TASKS = 3;
// Each life of the child numbers its rounds from its own thousand, so that
// every text written in the test is distinct.
constexpr int ROUNDS_PER_LIFE = 1000;

const NotebookPath PLAN = NotebookPath::make("Notes/Plan.md").expect("valid");
const NotebookPath OTHER = NotebookPath::make("Other.md").expect("valid");
const NotebookPath MOVED = NotebookPath::make("Moved.md").expect("valid");
const std::vector<std::string> OTHER_VERSIONS = { "other one\n", "other two\n", "other three\n" };

std::string task_id(int t)
{
    return "tsk_kill" + std::to_string(t);
}

std::string filled(std::string text)
{
    for (int line = 0; text.size() < NOTE_BYTES; ++line)
        text += "Line " + std::to_string(line) + " of a long note, written again and again.\n";
    return text;
}

// The note as saved in round `round`: tasks whose titles change every round,
// so that every save also saves and archives the task files.
std::string note_text(int round)
{
    std::string text = "# Round " + std::to_string(round) + "\n\n";
    for (int t = 0; t < TASKS; ++t)
        text += "- [ ] Task " + std::to_string(t) + " round " + std::to_string(round)
            + " <!-- tavrik:task {\"v\":3,\"id\":\"" + task_id(t) + "\"} -->\n";
    return filled(text + "\n");
}

std::string draft_text(int round)
{
    return filled("Draft of round " + std::to_string(round) + "\n");
}

// The round a text names after `head`, or none.
std::optional<int> round_of(std::string_view text, std::string_view head)
{
    if (!text.starts_with(head))
        return std::nullopt;
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    try {
        return std::stoi(std::string(text.substr(head.size(), end - head.size())));
    } catch (...) {
        return std::nullopt;
    }
}

bool complete_note(std::string_view text)
{
    auto round = round_of(text, "# Round ");
    return (round && text == note_text(*round)) || text == "first\n";
}

bool complete_draft(std::string_view text)
{
    auto round = round_of(text, "Draft of round ");
    return round && text == draft_text(*round);
}

// A task file is complete when it reads as one of ours and writes back to the
// very same bytes.
bool complete_task_file(const std::string& text, std::string_view id)
{
    auto task = tavrik_markdown::task_file::parse_task_file(text);
    if (!task || task->id != id)
        return false;
    auto again = tavrik_markdown::task_file::serialize_task_file(*task);
    return again && *again == text;
}

std::string read(const fs::path& path)
{
    return tavrik_platform::read_regular_file(path).expect("readable");
}

// The child: saves until it is killed. It never returns.
[[noreturn]] void save_forever(const fs::path& root, int first_round, int progress)
{
    auto notebook = Notebook::open(root).expect("the notebook opens");
    for (int round = first_round;; ++round) {
        auto document = OpenDocument::read(notebook, PLAN);
        if (!document)
            std::_Exit(10);
        auto saved = document->save(notebook, note_text(round));
        if (!saved || saved->warning)
            std::_Exit(11);
        if (round % 2 == 1 && !recovery::checkpoint(notebook, PLAN, draft_text(round)))
            std::_Exit(12);
        if (round % 3 == 0
            && (!recovery::relocate(notebook, OTHER, MOVED) || !recovery::relocate(notebook, MOVED, OTHER)))
            std::_Exit(13);
        if (::write(progress, "r", 1) != 1)
            std::_Exit(14);
    }
}

class KilledSaves : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A kill, unlike a power cut, leaves the page cache as it was, so a
        // memory file system shows what a kill leaves while sparing the test
        // the cost of flushing to a disk.
        fs::path base = fs::temp_directory_path();
        if (::access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string pattern = (base / "tavrik-kill-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "Notes");
        std::ofstream(root / "Notes" / "Plan.md", std::ios::binary) << "first\n";
        std::ofstream(root / "Other.md", std::ios::binary) << "other\n";
        notebook.emplace(Notebook::open(root).expect("the notebook opens"));
        for (const auto& text : OTHER_VERSIONS)
            ASSERT_TRUE(recovery::archive(*notebook, OTHER, text));
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path kind_folder(const char* kind) const { return root / ".tavrik" / kind; }

    std::multiset<std::string> version_texts(const NotebookPath& path) const
    {
        std::multiset<std::string> texts;
        auto listed = recovery::versions(*notebook, path);
        EXPECT_TRUE(listed) << listed.error();
        for (const auto& version : listed ? *listed : std::vector<fs::path> {})
            texts.insert(read(version));
        return texts;
    }

    // What a kill may leave: only complete files where readers look, and no
    // document folder without its origin.
    void expect_only_complete_files() const
    {
        EXPECT_TRUE(complete_note(read(root / "Notes" / "Plan.md")));
        for (const auto& text : version_texts(PLAN))
            EXPECT_TRUE(complete_note(text)) << "a version of " << text.size() << " bytes";
        auto draft = recovery::draft(*notebook, PLAN);
        ASSERT_TRUE(draft) << draft.error();
        if (*draft) {
            EXPECT_TRUE(complete_draft(**draft)) << "a draft of " << (*draft)->size() << " bytes";
        }

        std::map<std::string, std::string> origins;
        for (int t = 0; t < TASKS; ++t) {
            const std::string id = task_id(t);
            origins[recovery::key(id + ".md")] = id + ".md";
            const fs::path file = root / ".tavrik" / "tasks" / (id + ".md");
            if (fs::exists(file)) {
                EXPECT_TRUE(complete_task_file(read(file), id)) << file;
            }
        }
        for (const auto& path : { PLAN, OTHER, MOVED })
            origins[recovery::key(path.text())] = path.text();

        for (const char* kind : { "history", "task-history", "drafts" }) {
            std::error_code missing;
            for (const auto& entry : fs::directory_iterator(kind_folder(kind), missing)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("."))
                    continue;
                ASSERT_TRUE(origins.contains(name)) << kind << "/" << name;
                ASSERT_TRUE(fs::is_regular_file(entry.path() / "origin")) << kind << "/" << name << " has no origin";
                EXPECT_EQ(read(entry.path() / "origin"), origins[name]) << kind << "/" << name;
                if (std::string_view(kind) != "task-history")
                    continue;
                const std::string id = origins[name].substr(0, origins[name].size() - 3);
                for (const auto& version : fs::directory_iterator(entry.path())) {
                    if (version.path().filename().string().starts_with("version-")) {
                        EXPECT_TRUE(complete_task_file(read(version.path()), id)) << version.path();
                    }
                }
            }
        }
    }

    // After a kill everything goes on as before, without a warning.
    void expect_saves_and_relocations_work(int round)
    {
        auto plan = OpenDocument::read(*notebook, PLAN);
        ASSERT_TRUE(plan) << plan.error();
        auto saved = plan->save(*notebook, note_text(round));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_FALSE(saved->warning);
        ASSERT_TRUE(recovery::checkpoint(*notebook, PLAN, draft_text(round)));
        saved = plan->save(*notebook, note_text(round + 1));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_FALSE(saved->warning);
        EXPECT_EQ(recovery::draft(*notebook, PLAN).value(), std::nullopt);

        // The other note's history, perhaps cut in two by the kill, comes
        // back whole to its own name.
        ASSERT_TRUE(recovery::relocate(*notebook, MOVED, OTHER));
        EXPECT_EQ(version_texts(OTHER), std::multiset<std::string>(OTHER_VERSIONS.begin(), OTHER_VERSIONS.end()));
        EXPECT_TRUE(version_texts(MOVED).empty());
    }

    // Keeps the disk use bounded: the versions checked go, and now and then
    // the whole history and drafts of the note, as a user might remove them.
    void remove_checked_versions(bool whole_folders) const
    {
        const std::string plan_key = recovery::key(PLAN.text());
        for (const char* kind : { "history", "task-history", "drafts" }) {
            std::error_code missing;
            for (const auto& entry : fs::directory_iterator(kind_folder(kind), missing)) {
                const std::string name = entry.path().filename().string();
                if (name == recovery::key(OTHER.text()) || name == recovery::key(MOVED.text()))
                    continue;
                if (whole_folders) {
                    fs::remove_all(entry.path());
                    continue;
                }
                if (name == plan_key || std::string_view(kind) == "task-history")
                    for (const auto& file : fs::directory_iterator(entry.path()))
                        if (file.path().filename().string().starts_with("version-"))
                            fs::remove(file.path());
            }
        }
    }

    fs::path root;
    std::optional<Notebook> notebook;
};

} // namespace

TEST_F(KilledSaves, LeaveOnlyCompleteFilesAndEverythingWorksAfterwards)
{
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // How long one round of the child takes, learnt as it runs; the kills
    // fall anywhere within a round.
    std::chrono::microseconds round_time(2000);

    for (int kill = 1; kill <= KILLS && !HasFatalFailure(); ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            save_forever(root, kill * ROUNDS_PER_LIFE, pipe_ends[1]);
        }
        ::close(pipe_ends[1]);

        // Let the child finish a few rounds (none, at times), then kill it
        // at a random point of the next one.
        const int rounds = std::uniform_int_distribution<int>(0, 2)(random);
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            char byte;
            if (::read(pipe_ends[0], &byte, 1) != 1)
                break;
            round_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, round_time.count())(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipe_ends[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child stopped by itself with status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

        expect_only_complete_files();
        expect_saves_and_relocations_work(kill * ROUNDS_PER_LIFE + ROUNDS_PER_LIFE - 2);
        remove_checked_versions(std::uniform_int_distribution<int>(0, 3)(random) == 0);
    }
}
