// Opening a generated notebook of 10,000 notes (NotebookSession::open: open
// and scan), beside a plain recursive readdir + lstat walk of the same tree,
// and a navigation between two notes of that notebook after an edit (the
// editor save with its history version, task commit and task-file sweep,
// then the read of the other note), beside a plain read of the two files.
// The navigation runs a second time in the same notebook with 1,000 task
// files (one task of every tenth note), which the sweep reads on every save.
// Leaving an unchanged 1 MB note of 8,000 tasks, each with its task file,
// with the task commit and the sweep in the navigation, beside the same
// navigation that leaves both to its caller (the window's, on the UI thread),
// and that one again with the note's empty task lines looked for ahead, as
// the window looks for them off the UI thread.
// One operation per repetition, so the median rows are per-operation times.
// Goal on this machine: open under 300 ms, a navigation under 10 ms.
// The notebooks are generated once per run in a temporary folder, outside
// the timed code, and removed at exit.
#include "tavrik_core/session.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_platform/file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using tavrik_core::NotebookSession;
using tavrik_core::Selection;

namespace {

constexpr int NOTES = 10000;
constexpr int DEPTH = 4;
constexpr int BRANCHING = 4;

std::string task_id(int n)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "tsk_%032x", static_cast<unsigned>(n));
    return buffer;
}

// A note of about 1.5 KB: a heading, prose paragraphs and a short task list,
// with one managed task (a line with an identifier and its task file) when
// `managed` is set.
std::string note_text(int n, bool managed)
{
    std::string text = "# Note " + std::to_string(n) + "\n\n";
    for (int p = 0; p < 12; ++p)
        text += "A paragraph of ordinary notes about the project, written over several days.\n\n";
    for (int t = 0; t < 5; ++t)
        text += "- [ ] A task without a task file " + std::to_string(t) + "\n";
    if (managed)
        text += "- [ ] Task " + std::to_string(n) + R"( <!-- tavrik:task {"v":3,"id":")" + task_id(n) + R"("} -->)" "\n";
    return text;
}

struct GeneratedNotebook {
    fs::path root;
    explicit GeneratedNotebook(int task_files)
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-session-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        std::vector<fs::path> folders { root };
        std::vector<fs::path> level { root };
        for (int depth = 0; depth < DEPTH; ++depth) {
            std::vector<fs::path> next;
            for (const auto& parent : level) {
                for (int i = 0; i < BRANCHING; ++i) {
                    next.push_back(parent / ("Folder " + std::to_string(i)));
                    fs::create_directory(next.back());
                }
            }
            folders.insert(folders.end(), next.begin(), next.end());
            level = std::move(next);
        }
        const int managed_every = task_files > 0 ? NOTES / task_files : 0;
        if (task_files > 0)
            fs::create_directories(root / ".tavrik" / "tasks");
        for (int n = 0; n < NOTES; ++n) {
            const fs::path& folder = folders[static_cast<std::size_t>(n) % folders.size()];
            const bool managed = managed_every > 0 && n % managed_every == 1;
            std::ofstream(folder / ("Note " + std::to_string(n) + ".md"), std::ios::binary) << note_text(n, managed);
            if (managed) {
                auto task = tavrik_markdown::task_file::TaskFile::make(task_id(n), "Task " + std::to_string(n), false);
                std::ofstream(root / ".tavrik" / "tasks" / (task.id + ".md"), std::ios::binary)
                    << *tavrik_markdown::task_file::serialize_task_file(task);
            }
        }
    }
    ~GeneratedNotebook()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const GeneratedNotebook& notebook(int task_files = 0)
{
    static std::map<int, std::unique_ptr<GeneratedNotebook>> generated;
    auto& made = generated[task_files];
    if (!made)
        made = std::make_unique<GeneratedNotebook>(task_files);
    return *made;
}

// The two notes of the navigation: both in the root folder.
const char* const FIRST = "Note 0.md";
const char* const SECOND = "Note 341.md";

std::size_t plain_walk(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::size_t count = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        std::string child = folder + "/" + entry->d_name;
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0)
            continue;
        ++count;
        if (S_ISDIR(st.st_mode))
            count += plain_walk(child);
    }
    ::closedir(dir);
    return count;
}

void BM_PlainWalk(benchmark::State& state)
{
    const fs::path& root = notebook().root;
    for (auto _ : state)
        benchmark::DoNotOptimize(plain_walk(root.string()));
}

void BM_OpenNotebook(benchmark::State& state)
{
    const fs::path& root = notebook().root;
    std::size_t entries = 0;
    for (auto _ : state) {
        auto session = NotebookSession::open(root);
        if (!session) {
            state.SkipWithError(session.error().message.c_str());
            break;
        }
        entries = session->snapshot().entries.size();
        benchmark::DoNotOptimize(session);
    }
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_PlainReadOfTwoNotes(benchmark::State& state)
{
    const fs::path& root = notebook().root;
    for (auto _ : state) {
        for (const char* name : { FIRST, SECOND }) {
            auto bytes = tavrik_platform::read_regular_file(root / name);
            benchmark::DoNotOptimize(bytes);
        }
    }
}

// Each repetition edits the open note and navigates to the other one.
void BM_NavigateAfterAnEdit(benchmark::State& state)
{
    const int task_files = static_cast<int>(state.range(0));
    static std::map<int, std::unique_ptr<NotebookSession>> sessions;
    static int edit = 0;
    auto& session = sessions[task_files];
    if (!session) {
        session = std::make_unique<NotebookSession>(
            NotebookSession::open(notebook(task_files).root).expect("the generated notebook opens"));
        auto opened = session->navigate(Selection::Document { tavrik_core::NotebookPath::make(FIRST).value() });
        if (!opened)
            std::abort();
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool at_first = session->selection().document()->text() == FIRST;
        std::string text = session->editor()->text + "An edit " + std::to_string(++edit) + ".\n";
        Selection target = Selection::Document { tavrik_core::NotebookPath::make(at_first ? SECOND : FIRST).value() };
        state.ResumeTiming();
        session->update_editor_text(std::move(text));
        auto navigated = session->navigate(std::move(target));
        if (!navigated) {
            state.SkipWithError(navigated.error().message().c_str());
            break;
        }
    }
}

// A notebook of one long note, about 1 MB of 8,000 managed tasks (each line
// with its task file), and a short one.
struct LongNoteNotebook {
    fs::path root;
    LongNoteNotebook()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-session-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        fs::create_directories(root / ".tavrik" / "tasks");
        std::string text = "# Long\n\n";
        for (int n = 0; n < 8000; ++n) {
            const std::string title = "A task of the long note, with a few words more " + std::to_string(n);
            text += "- [ ] " + title + R"( <!-- tavrik:task {"v":3,"id":")" + task_id(n) + R"("} -->)" "\n";
            auto task = tavrik_markdown::task_file::TaskFile::make(task_id(n), title, false);
            std::ofstream(root / ".tavrik" / "tasks" / (task.id + ".md"), std::ios::binary)
                << *tavrik_markdown::task_file::serialize_task_file(task);
        }
        std::ofstream(root / "Long.md", std::ios::binary) << text;
        std::ofstream(root / "Other.md", std::ios::binary) << "# Other\n";
    }
    ~LongNoteNotebook()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Each repetition leaves the long note, unchanged, for the short one (the
// way back is not timed): with its tasks committed and the task files swept
// in the navigation (0), or left to the caller, as the window does (1), and
// so with the note's empty task lines looked for ahead, as the window does
// off the UI thread once the note is open (2; 1 is that road's old one).
void BM_LeaveALongNoteOfTasks(benchmark::State& state)
{
    static const LongNoteNotebook long_note;
    const bool by_caller = state.range(0) != 0;
    const bool finished_ahead = state.range(0) == 2;
    const Selection long_one = Selection::Document { tavrik_core::NotebookPath::make("Long.md").value() };
    const Selection other = Selection::Document { tavrik_core::NotebookPath::make("Other.md").value() };
    auto session = NotebookSession::open(long_note.root).expect("the generated notebook opens");
    for (auto _ : state) {
        state.PauseTiming();
        if (!session.navigate(long_one))
            std::abort();
        if (finished_ahead)
            session.offer_finished_text(session.editor()->text,
                tavrik_markdown::tasks::remove_unnamed_tasks(session.editor()->text));
        state.ResumeTiming();
        std::optional<tavrik_core::SavedNote> saved;
        auto left = by_caller ? session.navigate(other, saved) : session.navigate(other);
        if (!left) {
            state.SkipWithError(left.error().message().c_str());
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenNotebook)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainReadOfTwoNotes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_NavigateAfterAnEdit)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LeaveALongNoteOfTasks)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
