// The task, trash and asset tools of the AI endpoint over a generated
// notebook of 10,000 notes of about 2 KB in 100 folders five levels deep,
// each note with two managed tasks (20,000 task files) and two saved
// versions (20,000 history files), each tool beside its baseline in the same
// run. Every file is read once before the first timing, so all rows run on a
// warm cache. Goals on this machine:
// - list_tasks within 1.5x of task_service::list;
// - update_task of a task that 100 notes show (the time it holds the lock)
//   under 1 s, beside read_every_note, one read of every note;
// - delete_asset of an image nothing mentions (its reference search) within
//   1.3x of grep -rlF for the name over the same tree;
// - trash_entry of a 1,000-entry folder, recursive, under 2 s;
// - read_asset of a 72 MiB file with a peak resident memory growth under 3x
//   the file's size, beside reading and encoding it once (the growth of each
//   measured in a process of its own against one that only opens the
//   notebook).
// The notebook is generated once per run in a temporary folder, outside the
// timed code, and removed at exit.
#include "tavrik_common/digest.h"
#include "tavrik_core/ai/tools.h"
#include "tavrik_core/session.h"
#include "tavrik_core/task_service.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_platform/file.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
namespace tools = tavrik_core::ai::tools;
using tavrik_common::Json;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

namespace {

constexpr int NOTES = 10000;
constexpr int CHAINS = 20;
constexpr int LEVELS = 5;
constexpr std::size_t NOTE_BYTES = 2048;
// Notes 0 to 99 also show this task.
constexpr int HOT_REFERENCES = 100;
constexpr const char* HOT = "tsk_hot";
constexpr const char* IMAGE = "bench-photo.png";
constexpr const char* LARGE = ".tavrik/attachments/large.bin";
constexpr std::size_t LARGE_BYTES = 75497472;
constexpr const char* DOOMED = "Doomed";

struct Tree {
    fs::path root;
    ~Tree()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

fs::path folder(int index)
{
    fs::path path;
    for (int level = 0; level <= index % LEVELS; ++level)
        path /= (level == 0 ? "Chain " + std::to_string(index / LEVELS) : "Level " + std::to_string(level));
    return path;
}

std::string task_line(const std::string& title, const std::string& id)
{
    return "- [ ] " + title + " <!-- tavrik:task {\"v\":3,\"id\":\"" + id + "\"} -->\n";
}

std::string note_text(int i)
{
    const std::string n = std::to_string(i);
    std::string text = "# Note " + n + "\n\n" + task_line("First of " + n, "tsk_n" + n + "a")
        + task_line("Second of " + n, "tsk_n" + n + "b");
    if (i < HOT_REFERENCES)
        text += task_line("Shared", HOT);
    text += "\nSee [a neighbour](Note%20" + std::to_string((i + 1) % NOTES) + ".md).\n\n";
    while (text.size() < NOTE_BYTES)
        text += "A line of ordinary prose, with Words in Mixed Case and numbers 1, 2, 3, as notes hold.\n";
    text.resize(NOTE_BYTES - 1);
    return text + "\n";
}

void write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void write_task(const fs::path& root, const std::string& id, const std::string& title)
{
    auto task = tavrik_markdown::task_file::TaskFile::make(id, title, false);
    task.body = "Some notes on " + title + ".\n";
    write(root / ".tavrik/tasks" / (id + ".md"), *tavrik_markdown::task_file::serialize_task_file(task));
}

// Two saved versions of a note, laid out as the history keeps them.
void write_history(const fs::path& root, const NotebookPath& note, const std::string& text, int i)
{
    const fs::path folder = root / ".tavrik/history" / tavrik_common::sha256_hex(note.text());
    write(folder / "origin", note.text());
    for (int v = 0; v < 2; ++v) {
        char name[64];
        std::snprintf(name, sizeof name, "version-%020lld-v%05d.md", 1700000000000000000LL + i * 2 + v, i % 100000);
        write(folder / name, text.substr(0, text.size() - 10 * (v + 1)) + "\n");
    }
}

void make_doomed(const fs::path& root)
{
    // 100 folders of 9 notes: 1,000 entries below the folder.
    for (int f = 0; f < 100; ++f) {
        for (int n = 0; n < 9; ++n)
            write(root / DOOMED / ("Section " + std::to_string(f)) / ("Page " + std::to_string(n) + ".md"), "page\n");
    }
}

const fs::path& notebook_tree()
{
    static std::unique_ptr<Tree> tree;
    if (!tree) {
        std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        tree = std::make_unique<Tree>();
        tree->root = pattern;
        const fs::path& root = tree->root;
        for (int i = 0; i < NOTES; ++i) {
            const fs::path relative = folder(i % (CHAINS * LEVELS)) / ("Note " + std::to_string(i) + ".md");
            const std::string text = note_text(i);
            write(root / relative, text);
            write_task(root, "tsk_n" + std::to_string(i) + "a", "First of " + std::to_string(i));
            write_task(root, "tsk_n" + std::to_string(i) + "b", "Second of " + std::to_string(i));
            write_history(root, NotebookPath::make(relative).expect("path"), text, i);
        }
        write_task(root, HOT, "Shared");
        std::string large(LARGE_BYTES, '\0');
        for (std::size_t k = 0; k < large.size(); ++k)
            large[k] = static_cast<char>((k * 2654435761u) >> 13);
        write(root / LARGE, large);
        auto book = Notebook::open(root).expect("benchmark notebook");
        auto versions = tavrik_storage::recovery::versions(book, NotebookPath::make(folder(7) / "Note 7.md").expect("path"));
        if (!versions || versions->size() != 2)
            std::abort();
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                (void)tavrik_platform::read_regular_file(entry.path());
        }
    }
    return tree->root;
}

Notebook notebook() { return Notebook::open(notebook_tree()).expect("benchmark notebook"); }

Json params(const char* name, Json arguments)
{
    return Json::object({ { "name", name }, { "arguments", std::move(arguments) } });
}

bool called(benchmark::State& state, const Json& request, const Notebook& book)
{
    auto result = tools::call(request, book);
    if (!result) {
        state.SkipWithError(result.error().message.c_str());
        return false;
    }
    benchmark::DoNotOptimize(result);
    return true;
}

void task_service_list_10k(benchmark::State& state)
{
    auto session = tavrik_core::NotebookSession::open(notebook_tree()).expect("session");
    for (auto _ : state) {
        auto listed = tavrik_core::task_service::list(session);
        if (!listed) {
            state.SkipWithError("list failed");
            return;
        }
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(task_service_list_10k)->Unit(benchmark::kMillisecond);

void list_tasks_10k(benchmark::State& state)
{
    auto book = notebook();
    const Json request = params("list_tasks", Json::object());
    for (auto _ : state) {
        if (!called(state, request, book))
            return;
    }
}
BENCHMARK(list_tasks_10k)->Unit(benchmark::kMillisecond);

// One scan and one read of every note: what finding the references of a
// task cannot do without.
void read_every_note_10k(benchmark::State& state)
{
    auto book = notebook();
    for (auto _ : state) {
        auto snapshot = book.scan().expect("scan");
        std::size_t bytes = 0;
        for (const auto& entry : snapshot.entries) {
            if (!entry.is_folder && entry.path.is_markdown())
                bytes += tavrik_platform::read_regular_file(book.root() / entry.path.as_path()).expect("note").size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(read_every_note_10k)->Unit(benchmark::kMillisecond);

void update_task_100_references(benchmark::State& state)
{
    auto book = notebook();
    const fs::path file = book.root() / ".tavrik/tasks" / (std::string(HOT) + ".md");
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string text = tavrik_platform::read_regular_file(file).expect("task");
        flip = !flip;
        const Json request = params("update_task",
            { { "id", HOT }, { "changes", { { "title", flip ? "Shared again" : "Shared" } } }, { "revision", tools::revision(text) } });
        state.ResumeTiming();
        auto result = tools::call(request, book);
        if (!result || !(*result)["warning"].is_null()) {
            state.SkipWithError(result ? (*result)["warning"].get<std::string>().c_str() : result.error().message.c_str());
            return;
        }
    }
}
BENCHMARK(update_task_100_references)->Unit(benchmark::kMillisecond)->Iterations(5);

void grep_rlF_tree(benchmark::State& state)
{
    const std::string command = "grep -rlF -e " + std::string(IMAGE) + " '" + notebook_tree().string() + "' >/dev/null";
    for (auto _ : state) {
        // 1: nothing matched, as for an unreferenced image.
        if (WEXITSTATUS(std::system(command.c_str())) != 1) {
            state.SkipWithError("grep found the name or failed");
            return;
        }
    }
}
BENCHMARK(grep_rlF_tree)->Unit(benchmark::kMillisecond);

void delete_asset_unreferenced(benchmark::State& state)
{
    auto book = notebook();
    const std::string bytes = "an image nothing shows";
    const std::string path = ".tavrik/images/" + std::string(IMAGE);
    const Json request = params("delete_asset", { { "path", path }, { "revision", tools::revision(bytes) } });
    for (auto _ : state) {
        state.PauseTiming();
        write(book.root() / path, bytes);
        state.ResumeTiming();
        if (!called(state, request, book))
            return;
    }
}
BENCHMARK(delete_asset_unreferenced)->Unit(benchmark::kMillisecond);

void trash_entry_recursive_1000(benchmark::State& state)
{
    auto book = notebook();
    const Json request = params("trash_entry", { { "path", DOOMED }, { "recursive", true } });
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(book.root() / ".tavrik/trash");
        make_doomed(book.root());
        state.ResumeTiming();
        auto result = tools::call(request, book);
        if (!result || (*result)["complete"] != true || (*result)["committed"].size() != 1001) {
            state.SkipWithError("the recursive trash did not complete");
            return;
        }
    }
    fs::remove_all(book.root() / ".tavrik/trash");
}
BENCHMARK(trash_entry_recursive_1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void read_and_encode_72m(benchmark::State& state)
{
    const fs::path file = notebook_tree() / LARGE;
    for (auto _ : state) {
        auto bytes = tavrik_platform::read_regular_file(file).expect("asset");
        auto encoded = tavrik_common::base64_encode(bytes);
        auto digest = tavrik_common::sha256_hex(bytes);
        benchmark::DoNotOptimize(encoded);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(read_and_encode_72m)->Unit(benchmark::kMillisecond);

void read_asset_72m(benchmark::State& state)
{
    auto book = notebook();
    const Json request = params("read_asset", { { "path", LARGE } });
    for (auto _ : state) {
        if (!called(state, request, book))
            return;
    }
}
BENCHMARK(read_asset_72m)->Unit(benchmark::kMillisecond);

double peak_mib(const char* mode)
{
    const std::string report = (notebook_tree() / ".." / (notebook_tree().filename().string() + "-peak.txt")).string();
    const std::string root = notebook_tree().string();
    std::vector<char*> argv { const_cast<char*>(TAVRIK_PEAK_RSS_TOOL), const_cast<char*>(report.c_str()),
        const_cast<char*>(TAVRIK_AI_ASSET_PEAK_TOOL), const_cast<char*>(mode), const_cast<char*>(root.c_str()),
        const_cast<char*>(LARGE), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    double kib = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        std::ifstream(report) >> kib;
    std::error_code ignored;
    fs::remove(report, ignored);
    return kib < 0 ? -1 : kib / 1024.0;
}

// Peak resident memory growth of read_asset and of one read and encoding,
// over a process that only opens the notebook, per byte of the file.
void read_asset_72m_peak(benchmark::State& state)
{
    double idle = 0;
    double tool = 0;
    double baseline = 0;
    for (auto _ : state) {
        idle = peak_mib("open");
        tool = peak_mib("tool");
        baseline = peak_mib("baseline");
    }
    if (idle < 0 || tool < 0 || baseline < 0) {
        state.SkipWithError("the peak tool failed");
        return;
    }
    const double file_mib = double(LARGE_BYTES) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = file_mib;
    state.counters["tool_growth_per_size"] = (tool - idle) / file_mib;
    state.counters["baseline_growth_per_size"] = (baseline - idle) / file_mib;
}
BENCHMARK(read_asset_72m_peak)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
