// workspace_search::search over a generated notebook of 10,000 notes of
// about 5 KB each (some 50 MB, in 100 folders, one note in ten with a task
// that has a task file) for a three-letter query that hits 60 notes, so the
// hundred-hit cap hides none of the cost; beside it, `grep -rF` and `grep
// -rFi` of the same query over the same tree, in the same run. Every file is
// read once before the first timing, so all rows run on a warm cache.
// Goal on this machine: search within 2x of `grep -rF`. The notebook is
// generated once per run in a temporary folder, outside the timed code, and
// removed at exit.
#include "tavrik_core/workspace_search.h"

#include "search_corpus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
namespace workspace_search = tavrik_core::workspace_search;
using tavrik_notebook::Notebook;

namespace {

using namespace search_corpus;

void search_10k(benchmark::State& state)
{
    auto notebook = Notebook::open(notebook_tree()).expect("benchmark notebook");
    std::vector<tavrik_notebook::Snapshot> snapshots { notebook.scan().expect("scan") };
    std::size_t hits = 0;
    for (auto _ : state) {
        auto results = workspace_search::search(snapshots, QUERY);
        hits = results.size();
        benchmark::DoNotOptimize(results);
    }
    if (hits >= workspace_search::MAX_RESULTS)
        state.SkipWithError("the query reached the result cap");
    state.counters["hits"] = double(hits);
}
BENCHMARK(search_10k)->Unit(benchmark::kMillisecond);

void grep(benchmark::State& state, const char* flags)
{
    std::string command = std::string("grep ") + flags + " '" + QUERY + "' '" + notebook_tree().string() + "' > /dev/null";
    for (auto _ : state) {
        int status = std::system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK_CAPTURE(grep, rF_10k, "-rF")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grep, rFi_10k, "-rFi")->Unit(benchmark::kMillisecond);

} // namespace
