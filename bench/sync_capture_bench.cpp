// Capture of a notebook folder into its sync replica, on a generated notebook
// of 10,000 notes of 1 KB in 100 folders (no attachments):
// - the first capture (goal: under 10 s);
// - a second capture of the untouched folder, beside listing, reading and
//   hashing the same files with sha256_hex in the same run (goal: within 2x
//   of that baseline);
// - one edited note among the 10,000 (goal: under 300 ms), with the time the
//   notebook lock was held, which covers the walk only ("io_hold_ms");
// - a one-character edit of a 1 MB note (goal: under 50 ms).
#include "tavrik_common/digest.h"
#include "tavrik_common/local_io.h"
#include "tavrik_platform/fs.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/replica.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tavrik_sync::replica;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Measures capture on notebooks generated in temporary folders, with a stand-alone lock object
// that records its own hold times. One notebook, built and captured once on first use, serves the
// baseline and all the capture benchmarks except the large-note one, which keeps its own. Its
// replica carries state from one benchmark to the next, so the first-capture benchmark reopens it
// empty each round while the others build on what is there. A replica has to be opened by fresh
// before capture is called. Edits are written with the timer paused, so the figures cover capture
// alone.
constexpr int NOTES = 10'000;
constexpr int FOLDERS = 100;
constexpr std::size_t NOTE_BYTES = 1'024;
constexpr std::size_t LARGE_NOTE_BYTES = 1'000'000;
constexpr const char* NOTEBOOK_ID = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";

// The notebook lock, timing how long each hold lasts.
class TimedLocalIo : public tavrik_common::LocalIo {
public:
    // Sum over all finished holds since the last reset; a benchmark that reports it must zero both
    // counters first.
    Clock::duration held {};
    int holds = 0;

    class Hold : public Guard {
    public:
        // The hold is counted when taken but its time is added only on destruction, so the mean is
        // right only once every guard is gone.
        explicit Hold(TimedLocalIo& io) : m_io(io), m_start(Clock::now()) { ++io.holds; }
        ~Hold() override { m_io.held += Clock::now() - m_start; }
        bool took_over_poisoned() const override { return false; }

    private:
        TimedLocalIo& m_io;
        Clock::time_point m_start;
    };

    // Waits for nothing, so the times show how long capture keeps the guard, not contention.
    std::unique_ptr<Guard> lock() override { return std::make_unique<Hold>(*this); }
};

void write_file(const fs::path& path, std::string_view bytes)
{
    // The temporary stream replaces the old content and closes at the end of the statement, so the
    // bytes are written out before the next capture reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// About 1 KB of Markdown that differs from note to note.
std::string note_text(int n, std::size_t size)
{
    std::string text = "# Note " + std::to_string(n) + "\n\n";
    const std::string line = "Some words of the note, a list item or two, and a [link](other.md). ";
    // Overshoots, then cuts to the exact size: for 1,024 the text grows to at least that, is cut
    // to 1,023 bytes and gets a final newline. The size must be at least 1, or size - 1 would
    // wrap.
    while (text.size() < size)
        text += line + std::to_string(n) + "\n";
    text.resize(size - 1);
    text += '\n';
    return text;
}

struct Notebook {
    fs::path folder;
    fs::path root;
    fs::path state_path;
    std::unique_ptr<tavrik_sync::api::Api> api;
    TimedLocalIo io;
    // Declared after io, whose address it is given, so that it is destroyed first.
    std::unique_ptr<Replica> replica;

    Notebook()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/tavrik-capture-bench-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        folder = name;
        // The notebook and the replica state are sibling folders, which keeps the state file out
        // of the tree being captured.
        root = folder / "notebook";
        state_path = folder / "replicas" / "H.json";
        fs::create_directories(root);
        fs::create_directories(state_path.parent_path());
        tavrik_sync::api::Account account { "https://sync.example.com", "token", "U", std::nullopt, "D" };
        api = std::make_unique<tavrik_sync::api::Api>(tavrik_sync::api::Api::create(account).value());
    }
    ~Notebook()
    {
        // Members are destroyed only after this body, so without the reset the replica would
        // outlive its folder.
        replica.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A new, empty replica state.
    void fresh()
    {
        replica.reset();
        // Removing a file that does not exist is no error, which the very first call relies on.
        fs::remove(state_path);
        auto opened = Replica::open_with_local_io(root, state_path, *api, NOTEBOOK_ID, "editor", &io);
        if (!opened)
            std::abort();
        replica = std::make_unique<Replica>(std::move(*opened));
    }

    bool capture() { return bool(replica->capture(*api)); }
};

Notebook& notes()
{
    // Held by pointer so that the notebook, and with it the io the replica points to, stays at one
    // address.
    static const std::unique_ptr<Notebook> made = [] {
        auto notebook = std::make_unique<Notebook>();
        for (int f = 0; f < FOLDERS; ++f)
            fs::create_directories(notebook->root / ("folder " + std::to_string(f)));
        // Note n goes to folder n % 100, which gives each folder 100 notes.
        for (int n = 0; n < NOTES; ++n)
            write_file(notebook->root / ("folder " + std::to_string(n % FOLDERS)) / ("note " + std::to_string(n) + ".md"),
                note_text(n, NOTE_BYTES));
        notebook->fresh();
        if (!notebook->capture())
            std::abort();
        return notebook;
    }();
    return *made;
}

void BM_FirstCapture(benchmark::State& state)
{
    Notebook& notebook = notes();
    for (auto _ : state) {
        // Dropping the old replica and opening an empty one is setup, so it is kept off the clock.
        state.PauseTiming();
        notebook.fresh();
        state.ResumeTiming();
        if (!notebook.capture())
            state.SkipWithError("capture failed");
    }
    state.counters["pending"] = double(notebook.replica->state.pending.size());
}
// The count is fixed at two because a single round captures all 10,000 notes; real time also
// counts waiting on the disk.
BENCHMARK(BM_FirstCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The baseline: the same walk, each file read and hashed.
void BM_ReadAndHash(benchmark::State& state)
{
    Notebook& notebook = notes();
    for (auto _ : state) {
        std::size_t hashed = 0;
        // A stack of folders still to list replaces recursion; the order of the visits does not
        // matter to the total.
        std::vector<fs::path> folders { notebook.root };
        while (!folders.empty()) {
            const fs::path folder = std::move(folders.back());
            folders.pop_back();
            for (const auto& entry : tavrik_platform::list_directory(folder).value()) {
                const fs::path path = folder / entry.name;
                if (entry.type == tavrik_platform::FileType::Directory) {
                    folders.push_back(path);
                    continue;
                }
                auto bytes = tavrik_platform::read_regular_file(path);
                benchmark::DoNotOptimize(tavrik_common::sha256_hex(*bytes));
                ++hashed;
            }
        }
        // Proves that the walk met every generated note and nothing else, so the baseline covers
        // the same files as a capture.
        if (hashed != std::size_t(NOTES))
            state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_ReadAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SecondCapture(benchmark::State& state)
{
    Notebook& notebook = notes();
    // The queue may already hold operations from earlier captures, so the check compares with this
    // count, not with zero.
    const std::size_t pending = notebook.replica->state.pending.size();
    for (auto _ : state)
        if (!notebook.capture())
            state.SkipWithError("capture failed");
    if (notebook.replica->state.pending.size() != pending)
        state.SkipWithError("an untouched folder queued operations");
}
BENCHMARK(BM_SecondCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneEditedNote(benchmark::State& state)
{
    Notebook& notebook = notes();
    // 4207 % 100 is 7, so this is the path where the generator put that note.
    const fs::path note = notebook.root / "folder 7" / "note 4207.md";
    const std::string text = note_text(4207, NOTE_BYTES);
    // Clears the holds of earlier captures, so that the mean below covers this run alone.
    notebook.io.held = {};
    notebook.io.holds = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round starts again from the base text, so the note does not grow with the number of
        // rounds.
        write_file(note, text + "edit " + std::to_string(++round) + "\n");
        state.ResumeTiming();
        if (!notebook.capture())
            state.SkipWithError("capture failed");
    }
    // Mean time per hold, not per capture: the two differ if a capture takes the lock more than
    // once.
    state.counters["io_hold_ms"]
        = std::chrono::duration<double, std::milli>(notebook.io.held).count() / double(notebook.io.holds);
    state.counters["state_MB"] = double(fs::file_size(notebook.state_path)) / 1e6;
}
BENCHMARK(BM_OneEditedNote)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeNoteEdit(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count.
    static Notebook notebook;
    const fs::path note = notebook.root / "large.md";
    std::string text = note_text(1, LARGE_NOTE_BYTES);
    write_file(note, text);
    // The unedited note is captured before the loop, so each timed round sees a changed note, not
    // a new one.
    notebook.fresh();
    if (!notebook.capture())
        std::abort();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Overwrites the byte at index 500,000, so the length stays the same. Round 1 writes 'b'
        // and round 26 wraps to 'a', so two rounds in a row always differ.
        text[LARGE_NOTE_BYTES / 2] = char('a' + (++round % 26));
        write_file(note, text);
        state.ResumeTiming();
        if (!notebook.capture())
            state.SkipWithError("capture failed");
    }
}
BENCHMARK(BM_LargeNoteEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
