// A note save of a 50 KB note holding 200 inline tasks, each with its task
// file (re-read and compare, history version, temporary file, flush, rename,
// task commit), and cleanup_unnamed over a notebook of 1,000 notes and 5,000
// task files. Every case runs one operation per repetition, so the median
// and p95 rows are per-operation times. Goal: a typical save under 5 ms on
// this machine's disk; cleanup linear in the bytes it reads (bytes_per_second).
// The notebooks are generated once per run in a temporary folder, outside
// the timed code, and removed at exit.
//
// A 5 MB note of 7,000 task lines saved for the first time, so that every
// task file is made (BM_SaveNewTasks7000): the note, then its task commit in
// one pass over the tasks folder (as the window runs it, on a background
// thread); beside it the same files made one at a time the way each commit
// made them before, a listing of the folder and a flush per file
// (BM_NewTasksOneByOne7000), and the save of the note alone, which is all
// the UI thread does now (BM_SaveNote7000WithoutCommit). Median of 5.
#include "tavrik_storage/document.h"
#include "tavrik_storage/tasks.h"

#include "tavrik_markdown/task_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tavrik_markdown::task_file::serialize_task_file;
using tavrik_markdown::task_file::TaskFile;

namespace {

constexpr int REPETITIONS = 200;
constexpr std::size_t NOTE_TASKS = 200;
constexpr std::size_t NOTE_BYTES = 50 * 1024;
constexpr int NOTEBOOK_NOTES = 1000;
constexpr int NOTEBOOK_TASKS = 5000;

struct Folder {
    fs::path root;
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-save-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::string task_id(std::size_t n)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "tsk_%032zx", n);
    return buffer;
}

std::string task_line(std::size_t n, std::string_view title)
{
    return "- [ ] " + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")" + task_id(n) + R"("} -->)" + "\n";
}

void put_task(const fs::path& root, std::size_t n, std::string_view title, std::string body = {})
{
    TaskFile task = TaskFile::make(task_id(n), title, false);
    task.body = std::move(body);
    std::ofstream(root / ".tavrik" / "tasks" / (task.id + ".md"), std::ios::binary) << *serialize_task_file(task);
}

// Prose paragraphs with task lines between them, about NOTE_BYTES in all.
std::string note_text(std::string_view first_line)
{
    std::string text = "# Project notes\n\n" + std::string(first_line) + "\n\n";
    const std::size_t prose = NOTE_BYTES / NOTE_TASKS - 80;
    for (std::size_t i = 0; i < NOTE_TASKS; ++i) {
        text += task_line(i, "Task number " + std::to_string(i));
        std::string paragraph = "A paragraph of ordinary notes between the tasks. ";
        while (paragraph.size() < prose)
            paragraph += "More words. ";
        text += paragraph.substr(0, prose) + "\n\n";
    }
    return text;
}

struct SaveFixture {
    Folder folder;
    std::unique_ptr<tavrik_notebook::Notebook> notebook;
    std::unique_ptr<tavrik_storage::OpenDocument> document;

    SaveFixture()
    {
        fs::create_directories(folder.root / ".tavrik" / "tasks");
        for (std::size_t i = 0; i < NOTE_TASKS; ++i)
            put_task(folder.root, i, "Task number " + std::to_string(i));
        std::ofstream(folder.root / "Project.md", std::ios::binary) << note_text("Edit 0");
        notebook = std::make_unique<tavrik_notebook::Notebook>(
            tavrik_notebook::Notebook::open(folder.root).expect("benchmark notebook opens"));
        document = std::make_unique<tavrik_storage::OpenDocument>(tavrik_storage::OpenDocument::read(
            *notebook, tavrik_notebook::NotebookPath::make("Project.md").expect("valid path"))
                                                                     .expect("benchmark note reads"));
    }
};

double p95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(0.95 * static_cast<double>(sorted.size())))];
}

// The user changed one paragraph line: the note is written, its old text
// archived, and the 200 task files are read and found unchanged.
void BM_SaveNoteEdit(benchmark::State& state)
{
    static SaveFixture fixture;
    static int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = note_text("Edit " + std::to_string(++edit));
        state.ResumeTiming();
        auto saved = fixture.document->save(*fixture.notebook, text);
        if (!saved)
            state.SkipWithError(saved.error().message().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * NOTE_BYTES));
}

// The same, with one task renamed: its task file is saved too (with its own
// history version).
void BM_SaveNoteRenamingATask(benchmark::State& state)
{
    static SaveFixture fixture;
    static int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++edit;
        std::string text = note_text("Edit " + std::to_string(edit));
        std::string old_title = "Task number 100";
        text.replace(text.find(old_title + " <!--"), old_title.size(), "Renamed task " + std::to_string(edit));
        state.ResumeTiming();
        auto saved = fixture.document->save(*fixture.notebook, text);
        if (!saved)
            state.SkipWithError(saved.error().message().c_str());
    }
}

// 1,000 notes in 20 folders, each referring to five of the 5,000 task files;
// one task file in ten is untitled but still referred to, so every run reads
// everything and deletes nothing.
struct CleanupFixture {
    Folder folder;
    std::int64_t bytes = 0;

    CleanupFixture()
    {
        fs::create_directories(folder.root / ".tavrik" / "tasks");
        for (int i = 0; i < NOTEBOOK_TASKS; ++i)
            put_task(folder.root, static_cast<std::size_t>(i), i % 10 == 0 ? "" : "Task " + std::to_string(i),
                "Notes of the task.\n");
        for (int n = 0; n < NOTEBOOK_NOTES; ++n) {
            fs::path dir = folder.root / ("Folder " + std::to_string(n % 20));
            fs::create_directories(dir);
            std::string text = "# Note " + std::to_string(n) + "\n\nSome prose about the note.\n";
            for (int k = 0; k < NOTEBOOK_TASKS / NOTEBOOK_NOTES; ++k)
                text += task_line(static_cast<std::size_t>(n * 5 + k), "Task");
            std::ofstream(dir / ("Note " + std::to_string(n) + ".md"), std::ios::binary) << text;
        }
        for (const auto& entry : fs::recursive_directory_iterator(folder.root)) {
            if (entry.is_regular_file())
                bytes += static_cast<std::int64_t>(entry.file_size());
        }
    }
};

void BM_CleanupUnnamed(benchmark::State& state)
{
    static CleanupFixture fixture;
    for (auto _ : state) {
        auto cleaned = tavrik_storage::tasks::cleanup_unnamed(fixture.folder.root);
        if (!cleaned)
            state.SkipWithError(cleaned.error().message.c_str());
    }
    state.SetBytesProcessed(state.iterations() * fixture.bytes);
}

constexpr std::size_t MANY_TASKS = 7000;

// Prose and 7,000 task lines, about 5 MB.
std::string many_tasks_note()
{
    std::string text = "# A long list\n\n";
    std::string paragraph = "A paragraph of ordinary notes between the tasks. ";
    while (paragraph.size() < 650)
        paragraph += "More words. ";
    for (std::size_t i = 0; i < MANY_TASKS; ++i) {
        text += task_line(i, "Task number " + std::to_string(i));
        text += paragraph + "\n\n";
    }
    return text;
}

// A notebook with the note's old text on disk and no task file yet.
struct ManyTasksFixture {
    Folder folder;
    std::string text = many_tasks_note();
    std::unique_ptr<tavrik_notebook::Notebook> notebook;

    tavrik_storage::OpenDocument fresh()
    {
        std::error_code ignored;
        fs::remove_all(folder.root / ".tavrik" / "tasks", ignored);
        std::ofstream(folder.root / "List.md", std::ios::binary) << "# A long list\n";
        if (!notebook)
            notebook = std::make_unique<tavrik_notebook::Notebook>(
                tavrik_notebook::Notebook::open(folder.root).expect("benchmark notebook opens"));
        return tavrik_storage::OpenDocument::read(*notebook, tavrik_notebook::NotebookPath::make("List.md").expect("path"))
            .expect("benchmark note reads");
    }
};

ManyTasksFixture& many_tasks()
{
    static ManyTasksFixture fixture;
    return fixture;
}

void BM_SaveNewTasks7000(benchmark::State& state)
{
    auto& fixture = many_tasks();
    for (auto _ : state) {
        state.PauseTiming();
        auto document = fixture.fresh();
        state.ResumeTiming();
        auto saved = document.save(*fixture.notebook, fixture.text);
        if (!saved)
            state.SkipWithError(saved.error().message().c_str());
    }
}

void BM_NewTasksOneByOne7000(benchmark::State& state)
{
    auto& fixture = many_tasks();
    for (auto _ : state) {
        state.PauseTiming();
        (void)fixture.fresh();
        state.ResumeTiming();
        for (std::size_t i = 0; i < MANY_TASKS; ++i) {
            auto made = tavrik_storage::tasks::create(fixture.folder.root,
                TaskFile::make(task_id(i), "Task number " + std::to_string(i), false));
            if (!made) {
                state.SkipWithError(made.error().message.c_str());
                break;
            }
        }
    }
}

void BM_SaveNote7000WithoutCommit(benchmark::State& state)
{
    auto& fixture = many_tasks();
    for (auto _ : state) {
        state.PauseTiming();
        auto document = fixture.fresh();
        state.ResumeTiming();
        auto saved = document.save_with_options(*fixture.notebook, fixture.text, tavrik_storage::Merge::Allowed,
            tavrik_storage::TaskCommit::ByCaller);
        if (!saved)
            state.SkipWithError(saved.error().message().c_str());
    }
}

} // namespace

BENCHMARK(BM_SaveNewTasks7000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_NewTasksOneByOne7000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveNote7000WithoutCommit)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveNoteEdit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveNoteRenamingATask)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(REPETITIONS)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CleanupUnnamed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly(true);
