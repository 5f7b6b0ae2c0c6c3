// File operations killed at random moments. A child process renames a note,
// moves a note and a folder, moves a note and a folder into the other
// notebook and back, trashes and restores a note and trashes and purges
// scratch notes, over and over; the test kills it with SIGKILL at a random
// moment, many times. After every kill both notebooks are opened as the
// window opens them (finish_interrupted), and then every note is in exactly
// one place and whole, every link leads to the note it names, the Trash
// lists, and no record, staging folder or temporary file is left; the next
// child's operations must all work without a warning.
#include "tavrik_core/interrupted.h"
#include "tavrik_core/session.h"
#include "tavrik_core/transfer.h"

#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/leftovers.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using tavrik_core::FileOperation;
using tavrik_core::NotebookSession;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;
namespace fs = std::filesystem;

namespace {

constexpr int KILLS = 500;
constexpr int OPERATIONS = 7;

NotebookPath P(std::string_view text) { return NotebookPath::make(text).expect("valid"); }

// A note: its name line, its links (one a line), a trailer naming it again.
// Top.md and m0.md never move; n0 is renamed, n1 moves between folders, n2
// between the notebooks, n3 with its folder Box, n5 and n6 with their folder
// Crate between the notebooks, and n4 goes into the Trash and back. Only notes of notebook A that stay there link to notes that move
// within it: links from another notebook or from the Trash are not kept.
struct Note {
    std::string name;
    std::string place;
    std::vector<std::pair<std::string, std::string>> links;
};

const std::vector<Note> NOTES = {
    { "top", "A/Top.md",
        { { "n0", "Inbox/n0.md" }, { "n1", "Inbox/n1.md" }, { "n2", "Inbox/n2.md" }, { "n3", "Box/n3.md" },
            { "n4", "n4.md" }, { "n5", "Crate/n5.md" } } },
    { "n0", "A/Inbox/n0.md", { { "top", "../Top.md" }, { "n1", "n1.md" }, { "n3", "../Box/n3.md" } } },
    { "n1", "A/Inbox/n1.md", { { "top", "../Top.md" }, { "n0", "n0.md" }, { "n3", "../Box/n3.md" } } },
    { "n2", "A/Inbox/n2.md", { { "top", "../Top.md" } } },
    { "n3", "A/Box/n3.md", { { "top", "../Top.md" }, { "n0", "../Inbox/n0.md" }, { "n1", "../Inbox/n1.md" } } },
    { "n4", "A/n4.md", { { "top", "Top.md" } } },
    { "m0", "B/m0.md", { { "n2", "../A/Inbox/n2.md" } } },
    { "n5", "A/Crate/n5.md", { { "top", "../Top.md" }, { "n6", "n6.md" } } },
    { "n6", "A/Crate/n6.md", { { "n5", "n5.md" } } },
};

std::string trailer(const std::string& name) { return "Here " + name + " ends.\n"; }

std::string text_of(const Note& note)
{
    std::string text = "# " + note.name + "\n\n";
    for (const auto& [name, destination] : note.links)
        text += "[" + name + "](" + destination + ")\n";
    return text + "\n" + trailer(note.name);
}

std::string read(const fs::path& path) { return tavrik_platform::read_regular_file(path).expect("readable"); }

bool present(const fs::path& path)
{
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// ----- The child.

[[noreturn]] void fail(int code) { std::_Exit(code); }

void applied(NotebookSession& session, FileOperation operation, int code)
{
    auto done = session.apply(std::move(operation));
    if (!done || done->warning)
        fail(code);
}

void moved_between(const fs::path& from, const std::string& entry, const fs::path& to, const std::string& folder,
    int code)
{
    auto done = tavrik_core::transfer::move_entry(from, P(entry), to, P(folder));
    if (!done || done->warning)
        fail(code);
}

// One operation (and its way back, depending on where the note is now).
void operate(const fs::path& a, const fs::path& b, int operation, int round)
{
    auto opened = NotebookSession::open(a);
    if (!opened)
        fail(20);
    NotebookSession& session = *opened;
    switch (operation) {
    case 0:
        if (present(a / "Inbox/n0.md"))
            applied(session, FileOperation::Rename { P("Inbox/n0.md"), "n0-renamed.md" }, 21);
        else
            applied(session, FileOperation::Rename { P("Inbox/n0-renamed.md"), "n0.md" }, 22);
        break;
    case 1:
        if (present(a / "Inbox/n1.md"))
            applied(session, FileOperation::Move { P("Inbox/n1.md"), P("Archive") }, 23);
        else
            applied(session, FileOperation::Move { P("Archive/n1.md"), P("Inbox") }, 24);
        break;
    case 2:
        if (present(a / "Inbox/n2.md"))
            moved_between(a, "Inbox/n2.md", b, "Shelf", 25);
        else
            moved_between(b, "Shelf/n2.md", a, "Inbox", 26);
        break;
    case 3:
        if (present(a / "Box"))
            applied(session, FileOperation::Move { P("Box"), P("Archive") }, 27);
        else
            applied(session, FileOperation::Move { P("Archive/Box"), NotebookPath() }, 28);
        break;
    case 6:
        if (present(a / "Crate"))
            moved_between(a, "Crate", b, "Shelf", 36);
        else
            moved_between(b, "Shelf/Crate", a, "", 37);
        break;
    case 4:
        if (present(a / "n4.md")) {
            applied(session, FileOperation::Trash { P("n4.md") }, 29);
        } else {
            auto entries = session.notebook().trash_entries();
            if (!entries)
                fail(30);
            for (const auto& entry : *entries)
                if (entry.path == P("n4.md"))
                    applied(session, FileOperation::Restore { entry.id }, 31);
        }
        break;
    case 5: {
        const std::string name = "scratch-" + std::to_string(round) + ".md";
        if (!session.notebook().create_document(P(name)))
            fail(32);
        applied(session, FileOperation::Trash { P(name) }, 33);
        auto entries = session.notebook().trash_entries();
        if (!entries)
            fail(34);
        for (const auto& entry : *entries)
            if (entry.path.text().starts_with("scratch-") && !session.notebook().purge_trash(entry.id))
                fail(35);
    }
    }
}

[[noreturn]] void operate_forever(const fs::path& a, const fs::path& b, int first, int progress)
{
    for (int round = first;; ++round) {
        operate(a, b, round % OPERATIONS, round);
        if (::write(progress, "r", 1) != 1)
            fail(14);
    }
}

// ----- The checks.

struct Found {
    fs::path where;
    bool trashed = false;
};

class KilledFileOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A kill leaves the page cache as it was, so a memory file system
        // shows what a kill leaves without the cost of flushing to a disk.
        fs::path base = fs::temp_directory_path();
        if (::access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string pattern = (base / "tavrik-file-kill-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        for (const char* folder : { "A/Inbox", "A/Archive", "A/Box", "A/Crate", "B/Shelf" })
            fs::create_directories(root / folder);
        for (const auto& note : NOTES)
            std::ofstream(root / note.place, std::ios::binary) << text_of(note);
        a = fs::canonical(root / "A");
        b = fs::canonical(root / "B");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Opened as the window opens a notebook, some hours after the kill, so
    // that what the killed writer left is old enough to go.
    void reopen() const
    {
        const auto later = tavrik_notebook::fs_ops::now_ns() + std::chrono::nanoseconds(std::chrono::hours(2)).count();
        for (const auto& folder : { a, b })
            tavrik_core::finish_interrupted(Notebook::open(folder).expect("opens"), later);
    }

    // Every note by the name its first line gives, wherever it is: the
    // visible tree of both notebooks and their Trash.
    std::multimap<std::string, Found> notes() const
    {
        std::multimap<std::string, Found> found;
        for (const auto& folder : { a, b }) {
            auto notebook = Notebook::open(folder).expect("opens");
            auto snapshot = notebook.scan();
            EXPECT_TRUE(snapshot) << snapshot.error();
            for (const auto& entry : snapshot ? snapshot->entries : std::vector<tavrik_notebook::Entry> {})
                if (!entry.is_folder)
                    found.emplace(name_of(folder / entry.path.as_path(), entry.path),
                        Found { folder / entry.path.as_path() });
            auto trashed = notebook.trash_entries();
            EXPECT_TRUE(trashed) << "the Trash lists: " << trashed.error();
            for (const auto& entry : trashed ? *trashed : std::vector<tavrik_notebook::managed::TrashEntry> {}) {
                fs::path content = notebook.trash_content(entry.id).expect("content");
                found.emplace(name_of(content, entry.path), Found { content, true });
            }
        }
        return found;
    }

    // A scratch note is empty: its own name stands for it.
    static std::string name_of(const fs::path& file, const NotebookPath& path)
    {
        std::string text = read(file);
        if (!text.starts_with("# "))
            return std::string(*path.name());
        return text.substr(2, text.find('\n') - 2);
    }

    // Each note once and whole, its links leading to the notes they name
    // (a note in the Trash has no place to lead to).
    void expect_notes_in_place() const
    {
        auto found = notes();
        std::map<std::string, const Found*> placed;
        for (const auto& note : NOTES) {
            EXPECT_EQ(found.count(note.name), 1u) << note.name << " is in exactly one place";
            auto it = found.find(note.name);
            if (it != found.end())
                placed[note.name] = &it->second;
        }
        for (const auto& [name, where] : found) {
            if (name.starts_with("scratch")) {
                EXPECT_EQ(found.count(name), 1u) << name;
            } else {
                EXPECT_TRUE(placed.contains(name)) << "an unknown note " << name << " at " << where.where;
            }
        }
        for (const auto& note : NOTES) {
            if (!placed.contains(note.name))
                continue;
            const Found& at = *placed[note.name];
            if (at.trashed) {
                EXPECT_EQ(note.name, "n4") << "only n4 goes into the Trash";
            }
            const std::string text = read(at.where);
            EXPECT_TRUE(text.ends_with(trailer(note.name))) << note.name << " is whole: " << text;
            std::size_t links = 0;
            std::size_t line_start = 0;
            while (line_start < text.size()) {
                std::size_t line_end = text.find('\n', line_start);
                std::string line = text.substr(line_start, line_end - line_start);
                line_start = line_end == std::string::npos ? text.size() : line_end + 1;
                if (!line.starts_with("["))
                    continue;
                ++links;
                const std::string target = line.substr(1, line.find(']') - 1);
                const std::size_t open = line.find("](");
                const std::string destination = line.substr(open + 2, line.size() - open - 3);
                if (at.trashed || !placed.contains(target) || placed[target]->trashed)
                    continue;
                const fs::path resolved = at.where.parent_path() / destination;
                EXPECT_TRUE(fs::is_regular_file(resolved) && fs::equivalent(resolved, placed[target]->where))
                    << "in " << note.name << " at " << at.where << ": " << line << " does not lead to " << target
                    << " at " << placed[target]->where;
            }
            EXPECT_EQ(links, note.links.size()) << note.name << " keeps all its links";
        }
    }

    // No record of an operation under way, no staging folder, no temporary
    // file and no trash entry without its item, anywhere in either notebook.
    void expect_nothing_left() const
    {
        using tavrik_notebook::leftovers::is_drawn_name;
        for (const auto& folder : { a, b }) {
            for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
                const std::string name = it->path().filename().string();
                for (auto prefix : { tavrik_notebook::leftovers::SAVE_PREFIX,
                         tavrik_notebook::leftovers::STAGING_PREFIX, tavrik_notebook::leftovers::TEMPORARY_PREFIX,
                         tavrik_notebook::leftovers::LINKS_PREFIX })
                    EXPECT_FALSE(is_drawn_name(name, prefix)) << it->path();
                if (it->path().parent_path().filename() == "pending")
                    ADD_FAILURE() << "a record is left: " << it->path();
                if (it->path().parent_path().filename() == "trash" && it->is_directory()) {
                    EXPECT_TRUE(present(it->path() / "content")) << it->path();
                }
            }
        }
    }

    fs::path root;
    fs::path a;
    fs::path b;
};

} // namespace

TEST_F(KilledFileOperations, LeaveEveryNoteInOnePlaceWithItsLinksAndNothingBehind)
{
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // How long one operation of the child takes, learnt as it runs; the
    // kills fall anywhere within one.
    std::chrono::microseconds round_time(3000);
    const auto started = std::chrono::steady_clock::now();

    for (int kill = 1; kill <= KILLS && !HasFailure(); ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            // Each life starts at another operation, so that the kills fall
            // in every kind alike.
            operate_forever(a, b, kill * 1000 + kill % OPERATIONS, pipe_ends[1]);
        }
        ::close(pipe_ends[1]);

        const int rounds = std::uniform_int_distribution<int>(0, 1)(random);
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            char byte;
            if (::read(pipe_ends[0], &byte, 1) != 1)
                break;
            round_time
                = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, round_time.count())(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipe_ends[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child stopped by itself with status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

        reopen();
        expect_notes_in_place();
        expect_nothing_left();
        // The versions the link rewrites keep are not what is checked here.
        if (kill % 50 == 0) {
            std::error_code ignored;
            fs::remove_all(a / ".tavrik" / "history", ignored);
            fs::remove_all(b / ".tavrik" / "history", ignored);
        }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << "[ kills    ] " << KILLS << " in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}
