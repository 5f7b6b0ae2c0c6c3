// move_entry() of a folder of 1k notes and 100 MB of images (100 pictures
// of 1 MB that the notes show; each note also links to a note outside the
// folder, so every one is rewritten) from one notebook into another on the same
// file system, beside `cp -a` of that folder followed by `sync` (goal: the
// move within 4x of the copy: it hashes the entry four times and every file
// once more before deleting it, and flushes every file and folder it
// writes). Each move goes the other way from the one before, so nothing but
// the move is timed. The notebooks live in a temporary folder (TMPDIR, which
// should be on a real disk, not tmpfs) made once per run and removed at exit.
#include "tavrik_core/transfer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using tavrik_core::transfer::move_entry;
using tavrik_notebook::NotebookPath;

namespace {

constexpr int NOTES = 1000;
constexpr int IMAGES = 100;
constexpr std::size_t IMAGE_BYTES = 1 << 20;
const std::string FOLDER = "Archive";

struct Notebooks {
    fs::path base;
    fs::path first;
    fs::path second;
    // Where the folder is now: true while it is in `first`.
    bool in_first = true;
    ~Notebooks()
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

Notebooks& notebooks()
{
    static std::unique_ptr<Notebooks> made;
    if (made)
        return *made;
    std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    made = std::make_unique<Notebooks>();
    made->base = pattern;
    made->first = made->base / "first";
    made->second = made->base / "second";
    fs::create_directories(made->first / FOLDER / "images");
    fs::create_directories(made->second);

    std::string bytes(IMAGE_BYTES, '\0');
    for (int i = 0; i < IMAGES; ++i) {
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<char>((k * 2654435761u + i) >> 13);
        std::ofstream(made->first / FOLDER / "images" / ("photo-" + std::to_string(i) + ".png"), std::ios::binary)
            << bytes;
    }
    for (int i = 0; i < NOTES; ++i) {
        std::string text = "# Note " + std::to_string(i) + "\n\n";
        text += "![photo](../images/photo-" + std::to_string(i % IMAGES) + ".png)\n\n";
        text += "See [the next one](Note%20" + std::to_string((i + 1) % NOTES) + ".md).\n\n";
        // A link out of the moved folder: every note is rewritten on the way.
        text += "Back [home](../../Home.md).\n\n";
        for (int k = 0; k < 20; ++k)
            text += "A line of ordinary prose that fills the note to a realistic size, with words.\n";
        const fs::path folder = made->first / FOLDER / ("Chapter " + std::to_string(i / 100));
        fs::create_directories(folder);
        std::ofstream(folder / ("Note " + std::to_string(i) + ".md")) << text;
    }
    return *made;
}

void move_folder_1k_notes_100mb(benchmark::State& state)
{
    Notebooks& books = notebooks();
    const auto entry = NotebookPath::make(std::string_view(FOLDER)).expect("entry");
    const NotebookPath top;
    for (auto _ : state) {
        const fs::path& from = books.in_first ? books.first : books.second;
        const fs::path& to = books.in_first ? books.second : books.first;
        auto report = move_entry(from, entry, to, top).expect("the move succeeds");
        if (report.warning) {
            state.SkipWithError(report.warning->c_str());
            break;
        }
        books.in_first = !books.in_first;
    }
}
BENCHMARK(move_folder_1k_notes_100mb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void copy_and_sync_1k_notes_100mb(benchmark::State& state)
{
    Notebooks& books = notebooks();
    const fs::path copy = books.base / "copy";
    for (auto _ : state) {
        const fs::path& from = books.in_first ? books.first : books.second;
        std::string command = "cp -a '" + (from / FOLDER).string() + "' '" + copy.string() + "' && sync";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp -a failed");
            break;
        }
        state.PauseTiming();
        fs::remove_all(copy);
        state.ResumeTiming();
    }
}
BENCHMARK(copy_and_sync_1k_notes_100mb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

} // namespace
