// destinations() over a 1 MB note dense with links (goal: at least
// 100 MB/s); backlinks() and prepare_inner() for a rename over a generated
// notebook of 10k notes (goal: under 500 ms each), beside `grep -rlF` of
// the target's name over the same tree, which reads every file too but
// parses nothing. The notebook is generated once per run in a temporary
// folder, outside the timed loops, and removed at exit.
#include "tavrik_core/links/links.h"
#include "tavrik_core/links/rewrite.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace tavrik_core::links;

namespace {

constexpr int NOTES = 10000;
constexpr int FOLDERS = 100;

std::string note_name(int i) { return "Note " + std::to_string(i) + ".md"; }
std::string folder_name(int i) { return "Folder " + std::to_string(i % FOLDERS); }

// A paragraph, a list, a quote and code with links of every kind.
std::string sample_block(int i)
{
    std::string n = std::to_string(i);
    return "Some text with a [link](Folder%20" + n + "/Note%20" + n + ".md#part) and ![a picture](.tavrik/images/image-"
        + n + ".png \"Title\"), a [reference][r" + n + "] and `code [not](a-link.md)`.\n\n"
        + "- item [one](<My Note " + n + ".md>)\n  continued [two\n  lines](two.md)\n\n"
        + "> quoted [three](../three.md) and <https://example.com/" + n + ">\n"
        + "> lazy [four](four.md?x=1)\n\n"
        + "```\n[fenced](no.md)\n```\n\n"
        + "[r" + n + "]: Folder%20" + n + "/Note.md \"Title\"\n\n"
        + "A plain paragraph of words without any link at all, as most of a note is, "
          "with punctuation, numbers 1, 2, 3 and *emphasis* here and there.\n\n";
}

const std::string& dense_note()
{
    static const std::string note = [] {
        std::string text;
        for (int i = 0; text.size() < (1u << 20); ++i)
            text += sample_block(i);
        return text;
    }();
    return note;
}

struct Tree {
    fs::path root;
    ~Tree()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// 10k notes in 100 folders; each links to three others and to the target
// "Folder 7/Note 7.md" once in a hundred.
const fs::path& notebook_tree()
{
    static std::unique_ptr<Tree> tree;
    if (!tree) {
        std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        tree = std::make_unique<Tree>();
        tree->root = pattern;
        for (int i = 0; i < FOLDERS; ++i)
            fs::create_directory(tree->root / folder_name(i));
        for (int i = 0; i < NOTES; ++i) {
            std::string text = "# " + note_name(i) + "\n\n";
            for (int k = 1; k <= 3; ++k) {
                int other = (i * 7 + k * 131) % NOTES;
                text += "See [note " + std::to_string(other) + "](../" + encode(folder_name(other)) + "/"
                    + encode(note_name(other)) + ") for more.\n";
            }
            if (i % 100 == 0)
                text += "And the [target](../Folder%207/Note%207.md).\n";
            for (int k = 0; k < 10; ++k)
                text += "A line of ordinary prose that fills the note to a realistic size, with words.\n";
            std::ofstream(tree->root / folder_name(i) / note_name(i)) << text;
        }
    }
    return tree->root;
}

void destinations_dense(benchmark::State& state)
{
    const std::string& note = dense_note();
    for (auto _ : state)
        benchmark::DoNotOptimize(destinations(note));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(note.size()));
}
BENCHMARK(destinations_dense)->Unit(benchmark::kMillisecond);

void backlinks_10k(benchmark::State& state)
{
    auto notebook = Notebook::open(notebook_tree()).expect("benchmark notebook");
    auto target = NotebookPath::make("Folder 7/Note 7.md").expect("target");
    for (auto _ : state) {
        auto found = backlinks(notebook, target).expect("backlinks");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(backlinks_10k)->Unit(benchmark::kMillisecond);

void prepare_rename_10k(benchmark::State& state)
{
    auto notebook = Notebook::open(notebook_tree()).expect("benchmark notebook");
    fs::path from = notebook.root() / "Folder 7" / "Note 7.md";
    fs::path to = notebook.root() / "Folder 7" / "Renamed.md";
    for (auto _ : state) {
        auto patches = prepare_inner(notebook, from, to, MovedNotes::Patch).expect("patches");
        benchmark::DoNotOptimize(patches);
    }
}
BENCHMARK(prepare_rename_10k)->Unit(benchmark::kMillisecond);

void grep_10k(benchmark::State& state)
{
    std::string command = "grep -rlF 'Note%207.md' '" + notebook_tree().string() + "' > /dev/null";
    for (auto _ : state) {
        int status = std::system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(grep_10k)->Unit(benchmark::kMillisecond);

} // namespace
