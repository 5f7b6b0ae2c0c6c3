// The task listing over a generated notebook of 10,000 notes holding 50,000
// inline tasks, 5,000 of them with task files (task_service::list: scan,
// every note read and parsed, every task file loaded), and one task update
// there (task_service::update_task toggling a completion: preparation, the
// task file's save, and the repair, which reads every note and every task
// file again and saves the note that shows the task). Beside them, the same
// files read without parsing: every note, and every note plus every task
// file. One operation per repetition, so the median rows are per-operation
// times. Goal on this machine: the listing under 1 s; the update's latency
// is reported beside it, and beside that the update repaired only at the
// places the listing found (BM_UpdateTaskAtItsPlaces), as the board's tick
// does: under 50 ms. The notebook is generated once per run in a
// temporary folder, outside the timed code, and removed at exit.
#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_platform/file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tavrik_core::NotebookSession;
namespace task_service = tavrik_core::task_service;

namespace {

constexpr int NOTES = 10000;
constexpr int TASKS_PER_NOTE = 5;
// Every other note holds one task with a task file: 5,000 in all.
constexpr int MANAGED_EVERY = 2;
constexpr int DEPTH = 4;
constexpr int BRANCHING = 4;

std::string task_id(int n)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "tsk_%032x", static_cast<unsigned>(n));
    return buffer;
}

// A note of about 1.5 KB: a heading, prose and five task lines, one of them
// with an identifier when `managed` is set.
std::string note_text(int n, bool managed)
{
    std::string text = "# Note " + std::to_string(n) + "\n\n";
    for (int p = 0; p < 10; ++p)
        text += "A paragraph of ordinary notes about the project, written over several days.\n\n";
    for (int t = 0; t < TASKS_PER_NOTE; ++t) {
        if (managed && t == 0)
            text += "- [ ] Task " + std::to_string(n) + R"( <!-- tavrik:task {"v":3,"id":")" + task_id(n) + R"("} -->)" "\n";
        else
            text += "- [ ] A task without a task file " + std::to_string(t) + "\n";
    }
    return text;
}

struct GeneratedNotebook {
    fs::path root;
    std::vector<fs::path> notes;
    std::vector<fs::path> task_files;

    GeneratedNotebook()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-task-bench-XXXXXX").string();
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
        fs::create_directories(root / ".tavrik" / "tasks");
        for (int n = 0; n < NOTES; ++n) {
            const fs::path& folder = folders[static_cast<std::size_t>(n) % folders.size()];
            const bool managed = n % MANAGED_EVERY == 0;
            notes.push_back(folder / ("Note " + std::to_string(n) + ".md"));
            std::ofstream(notes.back(), std::ios::binary) << note_text(n, managed);
            if (managed) {
                auto task = tavrik_markdown::task_file::TaskFile::make(task_id(n), "Task " + std::to_string(n), false);
                task.body = "Notes of task " + std::to_string(n) + ".\n";
                task_files.push_back(root / ".tavrik" / "tasks" / (task.id + ".md"));
                std::ofstream(task_files.back(), std::ios::binary) << *tavrik_markdown::task_file::serialize_task_file(task);
            }
        }
    }
    ~GeneratedNotebook()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const GeneratedNotebook& notebook()
{
    static GeneratedNotebook generated;
    return generated;
}

NotebookSession& session()
{
    static std::unique_ptr<NotebookSession> opened;
    if (!opened)
        opened = std::make_unique<NotebookSession>(NotebookSession::open(notebook().root).expect("the notebook opens"));
    return *opened;
}

std::size_t read_all(const std::vector<fs::path>& files)
{
    std::size_t bytes = 0;
    for (const auto& file : files) {
        auto text = tavrik_platform::read_regular_file(file);
        bytes += text ? text->size() : 0;
    }
    return bytes;
}

void BM_ReadNotes(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(read_all(notebook().notes));
}

void BM_ReadNotesAndTaskFiles(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_all(notebook().notes));
        benchmark::DoNotOptimize(read_all(notebook().task_files));
    }
}

void BM_List(benchmark::State& state)
{
    std::size_t listed = 0;
    for (auto _ : state) {
        auto references = task_service::list(session());
        if (!references) {
            state.SkipWithError(references.error().message().c_str());
            break;
        }
        listed = references->size();
        benchmark::DoNotOptimize(references);
    }
    state.counters["tasks"] = static_cast<double>(listed);
}

// Each repetition toggles the completion of one managed task in the middle
// of the notebook.
void BM_UpdateTask(benchmark::State& state)
{
    const std::string id = task_id(NOTES / 2);
    auto references = task_service::list(session()).expect("the notebook lists");
    task_service::TaskReference reference;
    for (auto& candidate : references) {
        if (candidate.id == id)
            reference = candidate;
    }
    for (auto _ : state) {
        auto updated = task_service::update_task(session(), reference,
            [](tavrik_markdown::task_file::TaskFile& task) { task.completed = !task.completed; });
        if (!updated) {
            state.SkipWithError(updated.error().message().c_str());
            break;
        }
    }
}

// The same toggle repaired at the places the listing found (the task's own
// note: it has no copies), as the board's tick does.
void BM_UpdateTaskAtItsPlaces(benchmark::State& state)
{
    const std::string id = task_id(NOTES / 2);
    task_service::PlaceIndex index;
    auto references = task_service::list_with_documents(task_service::listing_scope(session()),
        task_service::DocumentVisitor(), {}, &index)
                          .expect("the notebook lists");
    task_service::TaskReference reference;
    for (auto& candidate : references) {
        if (candidate.id == id)
            reference = candidate;
    }
    const auto known = index.find(id);
    const task_service::TaskPlaces places = known == index.end() ? task_service::TaskPlaces() : known->second;
    for (auto _ : state) {
        auto updated = task_service::update_task_at(session(), reference,
            [](tavrik_markdown::task_file::TaskFile& task) { task.completed = !task.completed; }, places);
        if (!updated) {
            state.SkipWithError(updated.error().message().c_str());
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_ReadNotes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadNotesAndTaskFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdateTask)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdateTaskAtItsPlaces)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);
