// The AI tools over a generated notebook of 10,000 notes of 4 KB each in 100
// folders five levels deep, plus one note of 1 MB with 500 headings, each
// beside its baseline in the same run. Every file is read once before the
// first timing, so all rows run on a warm cache. Goals on this machine:
// - list_notes within 1.2x of Notebook::scan;
// - search_notes without a match and list_tree (both read every note) within
//   1.5x of read_loop (for search, read_lower_loop, which also lower-cases)
//   and under 250 ms;
// - get_document_info of the large note within 1.2x of links::backlinks of
//   it alone;
// - read_note of the large note under 3 ms.
// The notebook is generated once per run in a temporary folder, outside the
// timed code, and removed at exit.
#include "tavrik_core/ai/read.h"
#include "tavrik_core/ai/tools.h"
#include "tavrik_core/links/links.h"

#include "tavrik_common/unicode.h"
#include "tavrik_platform/file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
namespace ai = tavrik_core::ai;
using tavrik_common::Json;
using tavrik_notebook::Notebook;
using tavrik_notebook::NotebookPath;

namespace {

constexpr int NOTES = 10000;
// 20 chains of 5 nested folders.
constexpr int CHAINS = 20;
constexpr int LEVELS = 5;
constexpr std::size_t NOTE_BYTES = 4096;
constexpr const char* LARGE = "Large note.md";

struct Tree {
    fs::path root;
    ~Tree()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

fs::path folder(const fs::path& root, int index)
{
    fs::path path = root;
    for (int level = 0; level <= index % LEVELS; ++level)
        path /= (level == 0 ? "Chain " + std::to_string(index / LEVELS) : "Level " + std::to_string(level));
    return path;
}

std::string note_text(int i)
{
    std::string text = "# Note " + std::to_string(i) + "\n\nSee [a neighbour](Note%20" + std::to_string((i + 1) % NOTES)
        + ".md) and [the large note](" + "Large%20note.md).\n\n";
    while (text.size() < NOTE_BYTES)
        text += "A line of ordinary prose, with Words in Mixed Case and numbers 1, 2, 3, as notes hold.\n";
    text.resize(NOTE_BYTES - 1);
    return text + "\n";
}

std::string large_text()
{
    std::string text;
    for (int section = 0; section < 500; ++section) {
        text += std::string(section % 3 + 1, '#') + " Section " + std::to_string(section) + " *of* `the` plan\n\n";
        while (text.size() < std::size_t(section + 1) * 2097)
            text += "Text of the section, with a [link](Chain%200/Note%200.md) and **some** emphasis here.\n";
        text += "\n";
    }
    return text;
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
        for (int i = 0; i < CHAINS * LEVELS; ++i)
            fs::create_directories(folder(tree->root, i));
        for (int i = 0; i < NOTES; ++i)
            std::ofstream(folder(tree->root, i % (CHAINS * LEVELS)) / ("Note " + std::to_string(i) + ".md"))
                << note_text(i);
        std::ofstream(tree->root / LARGE) << large_text();
        for (const auto& entry : fs::recursive_directory_iterator(tree->root)) {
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

void run(benchmark::State& state, const Json& request)
{
    auto book = notebook();
    for (auto _ : state) {
        auto result = ai::tools::call(request, book);
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

void scan_10k(benchmark::State& state)
{
    auto book = notebook();
    for (auto _ : state) {
        auto snapshot = book.scan().expect("scan");
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(scan_10k)->Unit(benchmark::kMillisecond);

void list_notes_10k(benchmark::State& state) { run(state, params("list_notes", Json::object())); }
BENCHMARK(list_notes_10k)->Unit(benchmark::kMillisecond);

// Scans, then reads every note (and lower-cases it): what a search without
// a match and list_tree cannot do without.
void read_loop(benchmark::State& state, bool lower)
{
    auto book = notebook();
    std::string lowered;
    for (auto _ : state) {
        auto snapshot = book.scan().expect("scan");
        std::size_t bytes = 0;
        for (const auto& entry : snapshot.entries) {
            if (entry.is_folder || !entry.path.is_markdown())
                continue;
            auto text = tavrik_platform::read_regular_file(book.root() / entry.path.as_path()).expect("note");
            if (lower) {
                lowered.clear();
                tavrik_common::unicode::append_lower(lowered, text);
                bytes += lowered.find("no such words") == std::string::npos;
            } else {
                bytes += text.size();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK_CAPTURE(read_loop, 10k, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_loop, lower_10k, true)->Unit(benchmark::kMillisecond);

void search_notes_no_match_10k(benchmark::State& state)
{
    run(state, params("search_notes", { { "query", "No Such Words" } }));
}
BENCHMARK(search_notes_no_match_10k)->Unit(benchmark::kMillisecond);

void list_tree_10k(benchmark::State& state) { run(state, params("list_tree", Json::object())); }
BENCHMARK(list_tree_10k)->Unit(benchmark::kMillisecond);

void backlinks_large(benchmark::State& state)
{
    auto book = notebook();
    auto target = NotebookPath::make(LARGE).expect("path");
    for (auto _ : state) {
        auto found = tavrik_core::links::backlinks(book, target).expect("backlinks");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(backlinks_large)->Unit(benchmark::kMillisecond);

void get_document_info_large(benchmark::State& state)
{
    run(state, params("get_document_info", { { "path", LARGE } }));
}
BENCHMARK(get_document_info_large)->Unit(benchmark::kMillisecond);

void read_note_large(benchmark::State& state) { run(state, params("read_note", { { "path", LARGE } })); }
BENCHMARK(read_note_large)->Unit(benchmark::kMillisecond);

} // namespace
