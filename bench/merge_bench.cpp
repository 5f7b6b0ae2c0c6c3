// The three-way line merge on generated notes, beside `git merge-file -p` on
// the same three files in the same run:
//
// - Note10k: a 10k-line Markdown note with 1k scattered edits on each side
//   (replaced, inserted and deleted lines), which merge cleanly;
// - Different5k: base, mine and theirs wholly different 5k-line texts, the
//   largest possible edit scripts (the merge refuses);
// - Different20k: the same at four times the size, to show that memory grows
//   linearly with the input;
// - Vocabulary5k: three unrelated 5k-line texts drawn from the same 64
//   lines. No line is unique to one side, so nothing can be set aside before
//   the search, and the shortest script would take the search its full
//   O((N + M) D) time; both our search and git's give up on the shortest
//   script there and take a cheaper, longer one;
// - Table5k, Table20k, Table50k: a note of table rows over 35 distinct rows,
//   where mine rewrote the whole table and theirs changed every 97th row
//   (the merge refuses: mine's script is not shortest);
// - TableApart50k: the same 50k-row table with every 97th row changed on
//   both sides, apart from each other: a large repetitive merge that still
//   gets shortest scripts and merges;
// - Different50k: wholly different 50k-line texts;
// - Rewritten2k, Rewritten3k, Rewritten6k, Rewritten12k, Rewritten12kMost:
//   notes of 2,000 to 12,000 lines of which mine rewrote 70, 50, 50, 30 and
//   70 % of the lines (each replaced by another line of the note, as when
//   paragraphs are moved and reworded) and theirs inserted two lines further
//   down. Git merges them all. We merge where both scripts are shortest: the
//   search finds the shortest script itself on Rewritten2k and Rewritten3k;
//   on the larger ones it settles for a script, counts whether that is
//   shortest all the same, and here it is a few lines longer, so the merge
//   is refused (the caller's conflict path keeps both sides).
//
// BM_Merge times the library call on texts in memory and reports its peak
// heap (counted by the replaced operator new). BM_MergeProcess and
// BM_GitMergeFile each start a process that reads the three files and writes
// the result to /dev/null, and report its peak resident memory: that pair
// compares like with like. Goals: the process within twice git's time on
// every case (no slower on Note10k), and memory linear in the input.
#include "tavrik_storage/merge.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

// Heap accounting for the in-process benchmark.
namespace {
std::atomic<std::size_t> g_live { 0 };
std::atomic<std::size_t> g_peak { 0 };

void* counted_alloc(std::size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) { }
    return p;
}

void counted_free(void* p) noexcept
{
    if (!p)
        return;
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

enum Case {
    NOTE_10K,
    DIFFERENT_5K,
    DIFFERENT_20K,
    VOCABULARY_5K,
    TABLE_5K,
    TABLE_20K,
    TABLE_50K,
    TABLE_APART_50K,
    DIFFERENT_50K,
    REWRITTEN_2K,
    REWRITTEN_3K,
    REWRITTEN_6K,
    REWRITTEN_12K,
    REWRITTEN_12K_MOST,
};

struct Texts {
    std::string base, mine, theirs;
    fs::path folder;
    ~Texts()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path file(const char* name) const { return folder / name; }
    std::size_t input_bytes() const { return base.size() + mine.size() + theirs.size(); }
};

class Words {
public:
    explicit Words(unsigned seed) : m_random(seed) { }
    std::string word(std::size_t vocabulary)
    {
        static const char* const SYLLABLES[] = { "ka", "lo", "mi", "ne", "ru", "ta", "vo", "zi", "pe", "sa", "do", "gu" };
        std::size_t n = m_random() % vocabulary;
        std::string w;
        do {
            w += SYLLABLES[n % 12];
            n /= 12;
        } while (n);
        return w;
    }
    std::string sentence(std::size_t vocabulary, const std::string& tag = {})
    {
        std::string line = tag;
        std::size_t words = 6 + m_random() % 9;
        for (std::size_t i = 0; i < words; ++i)
            line += (i ? " " : "") + word(vocabulary);
        return line + "\n";
    }
    unsigned next() { return static_cast<unsigned>(m_random()); }

private:
    std::mt19937 m_random;
};

// A Markdown note: headings, paragraphs separated by blank lines, task lines.
std::vector<std::string> note_lines(std::size_t count, Words& words)
{
    std::vector<std::string> lines;
    while (lines.size() < count) {
        std::size_t section = lines.size() / 12;
        if (lines.size() % 12 == 0) {
            lines.push_back("## Section " + std::to_string(section) + "\n");
            lines.push_back("\n");
            continue;
        }
        unsigned kind = words.next() % 10;
        if (kind < 6) {
            lines.push_back(words.sentence(3000));
        } else if (kind < 8) {
            lines.push_back(words.sentence(3000, "- [ ] "));
        } else {
            lines.push_back("\n");
        }
    }
    lines.resize(count);
    return lines;
}

std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line;
    return text;
}

// `edits` scattered changes of one side, in every other slot of five lines
// (`parity` picks the slots), so the two sides never touch each other.
std::string edited(const std::vector<std::string>& base, std::size_t edits, unsigned parity, Words& words)
{
    std::vector<std::string> lines;
    std::size_t slots = base.size() / 5;
    std::size_t stride = slots / (2 * edits);
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::size_t slot = i / 5;
        bool edit_here = i % 5 == 2 && slot % (2 * stride) == parity * stride && slot / (2 * stride) < edits;
        if (!edit_here) {
            lines.push_back(base[i]);
            continue;
        }
        switch (words.next() % 4) {
        case 0:
        case 1:
            lines.push_back(words.sentence(3000, "changed: "));
            break;
        case 2:
            lines.push_back(base[i]);
            lines.push_back(words.sentence(3000, "added: "));
            break;
        default:
            break;
        }
    }
    return join(lines);
}

// Lines drawn at random from a small vocabulary shared by every text.
std::string from_vocabulary(std::size_t count, Words& words)
{
    static const std::vector<std::string> vocabulary = [] {
        Words fixed(42);
        std::vector<std::string> lines { "\n", "---\n", "- [ ] \n" };
        while (lines.size() < 64)
            lines.push_back(fixed.sentence(200));
        return lines;
    }();
    std::vector<std::string> lines;
    while (lines.size() < count)
        lines.push_back(vocabulary[words.next() % vocabulary.size()]);
    return join(lines);
}

// Rows of a table over 35 distinct rows.
std::vector<std::string> table_rows(std::size_t count, Words& words)
{
    static const std::vector<std::string> rows = [] {
        Words fixed(35);
        std::vector<std::string> lines;
        while (lines.size() < 35)
            lines.push_back("| " + fixed.word(3000) + " | " + fixed.word(3000) + " " + fixed.word(3000) + " | " + std::to_string(lines.size()) + " |\n");
        return lines;
    }();
    std::vector<std::string> lines;
    while (lines.size() < count)
        lines.push_back(rows[words.next() % rows.size()]);
    return lines;
}

// Every 97th row from `first` on replaced by another row of the table.
std::string every_97th_changed(std::vector<std::string> rows, std::size_t first)
{
    for (std::size_t i = first; i < rows.size(); i += 97)
        rows[i] = rows[i] == rows[0] ? rows[1] : rows[0];
    return join(rows);
}

// `count` of the first nine tenths of the lines each replaced by another line
// of the note.
std::string rewritten(const std::vector<std::string>& base, std::size_t count, Words& words)
{
    std::vector<std::string> lines = base;
    std::size_t region = base.size() * 9 / 10;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at;
        do {
            at = words.next() % region;
        } while (lines[at] != base[at]);
        lines[at] = base[words.next() % base.size()];
    }
    return join(lines);
}

std::string two_lines_inserted(std::vector<std::string> base)
{
    base.insert(base.end() - 40, { "inserted on disk\n", "and a second line\n" });
    return join(base);
}

std::string different(std::size_t count, const std::string& tag, Words& words)
{
    std::vector<std::string> lines;
    while (lines.size() < count)
        lines.push_back(words.sentence(3000, tag + std::to_string(lines.size()) + " "));
    return join(lines);
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

const Texts& texts(int which)
{
    static std::map<int, std::unique_ptr<Texts>> made;
    auto& slot = made[which];
    if (slot)
        return *slot;
    slot = std::make_unique<Texts>();
    Texts& t = *slot;
    Words words(static_cast<unsigned>(1234 + which));
    switch (which) {
    case NOTE_10K: {
        auto base = note_lines(10000, words);
        t.base = join(base);
        t.mine = edited(base, 1000, 0, words);
        t.theirs = edited(base, 1000, 1, words);
        break;
    }
    case TABLE_5K:
    case TABLE_20K:
    case TABLE_50K: {
        std::size_t n = which == TABLE_5K ? 5000 : which == TABLE_20K ? 20000 : 50000;
        auto base = table_rows(n, words);
        t.base = join(base);
        t.mine = join(table_rows(n, words));
        t.theirs = every_97th_changed(base, 0);
        break;
    }
    case TABLE_APART_50K: {
        auto base = table_rows(50000, words);
        t.base = join(base);
        t.mine = every_97th_changed(base, 0);
        t.theirs = every_97th_changed(base, 48);
        break;
    }
    case DIFFERENT_5K:
    case DIFFERENT_20K:
    case DIFFERENT_50K: {
        std::size_t n = which == DIFFERENT_5K ? 5000 : which == DIFFERENT_20K ? 20000 : 50000;
        t.base = different(n, "base ", words);
        t.mine = different(n, "mine ", words);
        t.theirs = different(n, "theirs ", words);
        break;
    }
    case REWRITTEN_2K:
    case REWRITTEN_3K:
    case REWRITTEN_6K:
    case REWRITTEN_12K:
    case REWRITTEN_12K_MOST: {
        struct Shape {
            std::size_t lines;
            std::size_t rewritten;
        };
        static const std::map<int, Shape> shapes = {
            { REWRITTEN_2K, { 2000, 1400 } },
            { REWRITTEN_3K, { 3476, 1728 } },
            { REWRITTEN_6K, { 6000, 3000 } },
            { REWRITTEN_12K, { 12000, 3600 } },
            { REWRITTEN_12K_MOST, { 12000, 8400 } },
        };
        const Shape& shape = shapes.at(which);
        auto base = note_lines(shape.lines, words);
        t.base = join(base);
        t.mine = rewritten(base, shape.rewritten, words);
        t.theirs = two_lines_inserted(base);
        break;
    }
    default: {
        t.base = from_vocabulary(5000, words);
        t.mine = from_vocabulary(5000, words);
        t.theirs = from_vocabulary(5000, words);
        break;
    }
    }
    std::string pattern = (fs::temp_directory_path() / "tavrik-merge-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    t.folder = pattern;
    write_file(t.file("base"), t.base);
    write_file(t.file("mine"), t.mine);
    write_file(t.file("theirs"), t.theirs);
    return t;
}

// Runs the program with standard output to /dev/null; gives its exit code,
// or -1 when it could not be run.
int run_process(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int exit_code = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            exit_code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return exit_code;
}

// The program's peak resident memory in KiB, measured by the launcher.
double peak_rss_kb(const std::vector<std::string>& arguments, const fs::path& report)
{
    std::vector<std::string> launcher { TAVRIK_PEAK_RSS_TOOL, report.string() };
    launcher.insert(launcher.end(), arguments.begin(), arguments.end());
    if (run_process(launcher) < 0)
        return 0;
    double kb = 0;
    std::ifstream(report) >> kb;
    return kb;
}

void set_input_counters(benchmark::State& state, const Texts& t)
{
    state.counters["input_KB"] = static_cast<double>(t.input_bytes()) / 1024.0;
}

void BM_Merge(benchmark::State& state, int which)
{
    const Texts& t = texts(which);
    std::size_t before = g_live.load();
    g_peak.store(before);
    bool merged = tavrik_storage::merge::automatic(t.base, t.mine, t.theirs).has_value();
    std::size_t peak = g_peak.load() - before;
    for (auto _ : state)
        benchmark::DoNotOptimize(tavrik_storage::merge::automatic(t.base, t.mine, t.theirs));
    set_input_counters(state, t);
    state.counters["merged"] = merged;
    state.counters["peak_heap_KB"] = static_cast<double>(peak) / 1024.0;
    state.counters["heap_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(t.input_bytes());
}

void run_tool(benchmark::State& state, int which, const std::vector<std::string>& command, int clean_exit)
{
    const Texts& t = texts(which);
    std::vector<std::string> arguments = command;
    arguments.push_back(t.file("mine").string());
    arguments.push_back(t.file("base").string());
    arguments.push_back(t.file("theirs").string());
    double peak = peak_rss_kb(arguments, t.file("peak_rss"));
    int exit_code = -1;
    for (auto _ : state) {
        exit_code = run_process(arguments);
        if (exit_code < 0) {
            state.SkipWithError("the program did not run");
            return;
        }
    }
    set_input_counters(state, t);
    state.counters["merged"] = exit_code == clean_exit;
    state.counters["max_rss_KB"] = peak;
}

void BM_MergeProcess(benchmark::State& state, int which)
{
    run_tool(state, which, { TAVRIK_MERGE_FILE_TOOL }, 0);
}

void BM_GitMergeFile(benchmark::State& state, int which)
{
    run_tool(state, which, { "git", "merge-file", "-p" }, 0);
}

} // namespace

#define TAVRIK_MERGE_CASES(name, ...)                                         \
    BENCHMARK_CAPTURE(name, Note10k, NOTE_10K)__VA_ARGS__;                    \
    BENCHMARK_CAPTURE(name, Different5k, DIFFERENT_5K)__VA_ARGS__;            \
    BENCHMARK_CAPTURE(name, Different20k, DIFFERENT_20K)__VA_ARGS__;          \
    BENCHMARK_CAPTURE(name, Vocabulary5k, VOCABULARY_5K)__VA_ARGS__;          \
    BENCHMARK_CAPTURE(name, Table5k, TABLE_5K)__VA_ARGS__;                    \
    BENCHMARK_CAPTURE(name, Table20k, TABLE_20K)__VA_ARGS__;                  \
    BENCHMARK_CAPTURE(name, Table50k, TABLE_50K)__VA_ARGS__;                  \
    BENCHMARK_CAPTURE(name, TableApart50k, TABLE_APART_50K)__VA_ARGS__;       \
    BENCHMARK_CAPTURE(name, Different50k, DIFFERENT_50K)__VA_ARGS__;          \
    BENCHMARK_CAPTURE(name, Rewritten2k, REWRITTEN_2K)__VA_ARGS__;            \
    BENCHMARK_CAPTURE(name, Rewritten3k, REWRITTEN_3K)__VA_ARGS__;            \
    BENCHMARK_CAPTURE(name, Rewritten6k, REWRITTEN_6K)__VA_ARGS__;            \
    BENCHMARK_CAPTURE(name, Rewritten12k, REWRITTEN_12K)__VA_ARGS__;          \
    BENCHMARK_CAPTURE(name, Rewritten12kMost, REWRITTEN_12K_MOST)__VA_ARGS__

TAVRIK_MERGE_CASES(BM_Merge, ->Unit(benchmark::kMillisecond));
TAVRIK_MERGE_CASES(BM_MergeProcess, ->Unit(benchmark::kMillisecond)->UseRealTime());
TAVRIK_MERGE_CASES(BM_GitMergeFile, ->Unit(benchmark::kMillisecond)->UseRealTime());
