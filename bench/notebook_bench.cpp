// Scan of generated notebooks of 10k and 100k entries, five folder levels
// deep, beside a plain recursive readdir + lstat walk of the same tree: the
// scan should stay within 1.5x of the walk. Each tree is generated once per
// run in a temporary folder, outside the timed loops, and removed at exit.
#include "tavrik_notebook/notebook.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int DEPTH = 5;

struct Tree {
    fs::path root;
    ~Tree()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Folders `DEPTH` levels deep with `branching` sub-folders each; the
// remaining entries are notes and canvases spread evenly over the folders,
// with a few files the scan skips (images, hidden files) beside them.
void generate(const fs::path& root, int entries)
{
    int branching = entries >= 100000 ? 6 : 4;
    std::vector<fs::path> folders { root };
    std::vector<fs::path> level { root };
    int made = 0;
    for (int depth = 0; depth < DEPTH; ++depth) {
        std::vector<fs::path> next;
        for (const auto& parent : level) {
            for (int i = 0; i < branching; ++i) {
                fs::path folder = parent / ("Folder " + std::to_string(i));
                fs::create_directory(folder);
                next.push_back(folder);
                ++made;
            }
        }
        folders.insert(folders.end(), next.begin(), next.end());
        level = std::move(next);
    }
    for (int i = 0; made < entries; ++i, ++made) {
        const fs::path& folder = folders[static_cast<std::size_t>(i) % folders.size()];
        std::string name = "Note " + std::to_string(i) + (i % 10 == 0 ? ".canvas" : ".md");
        std::ofstream(folder / name) << "# Note\n";
        if (i % 20 == 0)
            std::ofstream(folder / ("image " + std::to_string(i) + ".png")) << "png";
        if (i % 50 == 0)
            std::ofstream(folder / (".hidden " + std::to_string(i))) << "";
    }
}

const fs::path& tree_of(int entries)
{
    static std::map<int, std::unique_ptr<Tree>> trees;
    auto& tree = trees[entries];
    if (!tree) {
        std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        tree = std::make_unique<Tree>();
        tree->root = pattern;
        generate(tree->root, entries);
    }
    return tree->root;
}

// The baseline: every entry listed and lstat'ed, folders walked recursively.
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
    const fs::path& root = tree_of(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(plain_walk(root.string()));
}

void BM_NotebookScan(benchmark::State& state)
{
    const fs::path& root = tree_of(static_cast<int>(state.range(0)));
    auto notebook = tavrik_notebook::Notebook::open(root).expect("generated notebook opens");
    std::size_t listed = 0;
    for (auto _ : state) {
        auto snapshot = notebook.scan().expect("generated notebook scans");
        listed = snapshot.entries.size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["entries"] = static_cast<double>(listed);
}

} // namespace

BENCHMARK(BM_PlainWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotebookScan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
