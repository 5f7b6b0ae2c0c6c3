// The desktop state file "workspace.json".
//
// Order: a scanned tree of 10,000 entries (100 folders of 99 notes) whose
// entry order lists 1,000 paths (10 children of each folder, reversed);
// DesktopState::ordered_entries, which runs on every sidebar render, and
// DesktopState::set_sibling_order of one folder, beside a plain copy of the
// entry list in the same run. Goal: under 4 ms median.
//
// File: 50 notebooks of 20 tabs each and an entry order of 10,000 paths.
// Serialise + parse (DesktopState::serialise and DesktopState::parse) under
// 5 ms, beside the JSON parser's own pass over the same text with a handler
// that keeps nothing (the floor of any reader over it); DesktopState::save (temporary file, fsync, rename) within 1.5x of a
// plain write + fsync of the same bytes into one file.
#include "tavrik_desktop/workspace/desktop_state/desktop_state.h"

#include "tavrik_common/json.h"
#include "tavrik_platform/file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace::desktop_state;
using tavrik_notebook::Entry;
using tavrik_notebook::Snapshot;
using tavrik_desktop::workspace::Section;

namespace {

constexpr int FOLDERS = 100;
// With the folder itself each group has 100 entries, and 100 groups make 10,000.
constexpr int NOTES_PER_FOLDER = 99;
// Must not exceed NOTES_PER_FOLDER, or the order would list notes that big_tree does not contain.
constexpr int ORDERED_PER_FOLDER = 10;

NotebookPath rel(const std::string& text)
{
    return NotebookPath::make(std::string_view(text)).expect("valid bench path");
}

// Adding 1000 keeps the numbers four digits wide, so text order matches number order: "Folder
// 1002" sorts before "Folder 1010", whereas "Folder 2" would sort after "Folder 10".
std::string folder_name(int f)
{
    return "Folder " + std::to_string(1000 + f);
}

// Folder 2 and note 7 give "Folder 1002/Note 1007.md".
std::string note_name(int f, int n)
{
    return folder_name(f) + "/Note " + std::to_string(1000 + n) + ".md";
}

// Built in memory only, with each folder placed directly before its notes; nothing has to exist
// under the root path.
Snapshot big_tree()
{
    Snapshot tree;
    tree.root = "/home/u/Notes";
    for (int f = 0; f < FOLDERS; ++f) {
        tree.entries.push_back(Entry { true, rel(folder_name(f)) });
        for (int n = 0; n < NOTES_PER_FOLDER; ++n)
            tree.entries.push_back(Entry { false, rel(note_name(f, n)) });
    }
    return tree;
}

// Lists notes 1009 down to 1000 of each folder, the opposite of their order in the tree, so
// applying the order has to move entries. The other 89 notes of a folder stay unlisted.
DesktopState ordered_state(const Snapshot& tree)
{
    DesktopState state;
    for (int f = 0; f < FOLDERS; ++f) {
        std::vector<NotebookPath> children;
        for (int n = ORDERED_PER_FOLDER - 1; n >= 0; --n)
            children.push_back(rel(note_name(f, n)));
        state.set_sibling_order(tree.root, rel(folder_name(f)), children);
    }
    return state;
}

// The baseline for BM_OrderedEntries: the cost of producing a list of this size without ordering
// it. DoNotOptimize keeps the compiler from dropping the unused copy.
void BM_CopyEntries(benchmark::State& run)
{
    Snapshot tree = big_tree();
    for (auto _ : run) {
        std::vector<Entry> copy = tree.entries;
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyEntries)->Unit(benchmark::kMillisecond);

void BM_OrderedEntries(benchmark::State& run)
{
    // Tree and state are made outside the loop, so only the ordering is timed.
    Snapshot tree = big_tree();
    DesktopState state = ordered_state(tree);
    for (auto _ : run) {
        auto ordered = state.ordered_entries(tree);
        benchmark::DoNotOptimize(ordered.data());
    }
}
BENCHMARK(BM_OrderedEntries)->Unit(benchmark::kMillisecond);

void BM_SetSiblingOrder(benchmark::State& run)
{
    Snapshot tree = big_tree();
    DesktopState state = ordered_state(tree);
    std::vector<NotebookPath> children;
    // Ascending, while ordered_state stored this folder descending. The first pass thus changes
    // the order and later passes set the same list again, with the other 99 folders' paths still
    // in the state.
    for (int n = 0; n < ORDERED_PER_FOLDER; ++n)
        children.push_back(rel(note_name(FOLDERS / 2, n)));
    for (auto _ : run) {
        state.set_sibling_order(tree.root, rel(folder_name(FOLDERS / 2)), children);
        // begin() needs a notebook in entry_order; ordered_state has put one there.
        benchmark::DoNotOptimize(state.entry_order.begin()->second.data());
    }
}
BENCHMARK(BM_SetSiblingOrder)->Unit(benchmark::kMillisecond);

DesktopState big_file()
{
    DesktopState state;
    state.last = "/home/u/Notebook 0";
    for (int b = 0; b < 50; ++b) {
        NotebookState notebook { "/home/u/Notebook " + std::to_string(b), {}, std::nullopt, Section::Search };
        // 19 note tabs, each from a different folder, plus the calendar section below make 20.
        for (int t = 0; t < 19; ++t)
            notebook.tabs.push_back(SavedTab::document(rel(note_name(t, t))));
        notebook.tabs.push_back(SavedTab::section(Section::Calendar));
        // Names the tab added at t = 3, so the active note is among the notebook's open tabs.
        notebook.active = rel(note_name(3, 3));
        state.notebooks.push_back(std::move(notebook));
    }
    auto& order = state.entry_order["/home/u/Notebook 0"];
    for (int f = 0; f < FOLDERS; ++f)
        for (int n = 0; n < FOLDERS; ++n)
            order.push_back(rel(folder_name(f) + "/Entry " + std::to_string(n) + ".md"));
    // The multiples of 12.5 and the other two numbers are exact in binary floating point, so their
    // text form stays short.
    for (int c = 0; c < 20; ++c)
        state.canvas_views["/home/u/Notebook 1"][rel("Board " + std::to_string(c) + ".canvas")] = { 12.5f * c, -3.25f, 0.75f };
    return state;
}

void BM_SerialiseAndParse(benchmark::State& run)
{
    DesktopState state = big_file();
    std::size_t bytes = 0;
    for (auto _ : run) {
        std::string text = state.serialise().expect("writable");
        auto back = DesktopState::parse(text).expect("readable");
        // The state does not change between passes, so the size from the last one holds for all of
        // them.
        bytes = text.size();
        benchmark::DoNotOptimize(back.notebooks.data());
    }
    run.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerialiseAndParse)->Unit(benchmark::kMillisecond);

// The parser's events alone, none of them kept.
struct IgnoreEverything final : nlohmann::json_sax<tavrik_common::Json> {
    // Returning true tells the parser to go on, so the handler lets it run over the whole text.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false stops the parse, and sax_parse then reports failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_ParserAlone(benchmark::State& run)
{
    // Serialised before the loop, so the timing covers parsing alone, on the same content
    // BM_SerialiseAndParse uses.
    std::string text = big_file().serialise().expect("writable");
    for (auto _ : run) {
        IgnoreEverything handler;
        bool parsed = tavrik_common::Json::sax_parse(text.data(), text.data() + text.size(), &handler);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParserAlone)->Unit(benchmark::kMillisecond);

// A temporary directory that lives as long as the object and is removed with its contents at the
// end of the benchmark.
struct Folder {
    fs::path path;
    Folder()
    {
        // mkdtemp needs the six X at the end and overwrites them in place with a unique suffix, so
        // the path can be taken from the string only after the call.
        std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Folder() { fs::remove_all(path); }
};

// Saves to the same path each time, so after the first pass every save replaces an existing file.
void BM_Save(benchmark::State& run)
{
    Folder folder;
    DesktopState state = big_file();
    for (auto _ : run)
        state.save(folder.path / "workspace.json").expect("saved");
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_PlainWriteAndFsync(benchmark::State& run)
{
    Folder folder;
    std::string text = big_file().serialise().expect("writable");
    auto target = folder.path / "plain.json";
    for (auto _ : run) {
        // Opens the same file each pass and empties it, so the file does not grow from one pass to
        // the next.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The checks run left to right: nothing is written without a descriptor, and nothing is
        // synced after a failed write. A short write also aborts, since the baseline has to cover
        // all the bytes.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
            std::abort();
        ::close(fd);
    }
}
BENCHMARK(BM_PlainWriteAndFsync)->Unit(benchmark::kMillisecond);

} // namespace
