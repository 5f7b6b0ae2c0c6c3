// The identifier pass (parse + assign_missing_ids + serialize) over a 1 MB
// note and over a corpus of small notes, beside a plain line split of the same
// bytes. Goal: the pass stays within 3x of the split. The counters give the
// ratio to a split into views ("vs_split") and into owned line strings
// ("vs_owned_split"), measured in the same run.
#include "tavrik_markdown/markdown.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A note of ordinary Markdown: headings, paragraphs, lists, tasks, code, HTML,
// quotes and tables, with blank lines between blocks.
std::string generate_note(std::size_t target_bytes, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const char* words[] = { "plan", "the", "trip", "to", "Kraków", "with", "Anna", "and", "book", "a", "train",
        "before", "Friday", "zażółć", "gęślą", "jaźń", "notes", "review", "budget" };
    auto sentence = [&](int count) {
        std::string out;
        for (int k = 0; k < count; ++k) {
            if (k)
                out += ' ';
            out += words[random() % std::size(words)];
        }
        return out;
    };
    std::string note;
    while (note.size() < target_bytes) {
        switch (random() % 8) {
        case 0:
            note += "## " + sentence(3) + "\n";
            break;
        case 1:
        case 2:
            for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k)
                note += sentence(8 + static_cast<int>(random() % 8)) + "\n";
            break;
        case 3:
            for (int k = 0, n = 2 + static_cast<int>(random() % 4); k < n; ++k)
                note += "- " + sentence(4) + "\n";
            break;
        case 4:
            note += "- [ ] " + sentence(4) + "\n";
            break;
        case 5:
            note += "```cpp\nint main() { return 0; }\n// " + sentence(5) + "\n```\n";
            break;
        case 6:
            note += "<div class=\"box\">\n  " + sentence(6) + "\n</div>\n";
            break;
        default:
            note += random() % 2 ? "> " + sentence(10) + "\n> " + sentence(6) + "\n"
                                 : "| a | b |\n|---|---|\n| " + sentence(2) + " | " + sentence(2) + " |\n";
            break;
        }
        note += "\n";
    }
    return note;
}

std::string identifier_pass(std::string text)
{
    auto document = tavrik_markdown::parse(std::move(text));
    tavrik_markdown::assign_missing_ids(document);
    return tavrik_markdown::serialize(document);
}

// The plain line split the pass is measured against: one view per line.
std::size_t split_lines(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1
                                      : text.size();
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    benchmark::DoNotOptimize(out.data());
    return out.size();
}

// The same split into owned lines, as a Document owns copies of its texts.
std::size_t split_owned_lines(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* found = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1
                                      : text.size();
        out.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    benchmark::DoNotOptimize(out.data());
    return out.size();
}

std::size_t total_bytes(const std::vector<std::string>& notes)
{
    std::size_t total = 0;
    for (const auto& note : notes)
        total += note.size();
    return total;
}

// Best of a few runs of a split over the same notes, in seconds.
template<typename Split>
double split_seconds(const std::vector<std::string>& notes, Split split)
{
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (const auto& note : notes)
            benchmark::DoNotOptimize(split(note));
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// The pass owns the text it scans (the caller moves it in), so copies of the
// notes are made outside the timed part.
void run_pass(benchmark::State& state, const std::vector<std::string>& notes)
{
    const double split = split_seconds(notes, split_lines);
    const double split_owned = split_seconds(notes, split_owned_lines);
    double pass_total = 0;
    for (auto _ : state) {
        std::vector<std::string> copies = notes;
        auto start = std::chrono::steady_clock::now();
        for (auto& note : copies)
            benchmark::DoNotOptimize(identifier_pass(std::move(note)));
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        pass_total += elapsed.count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(notes)));
    const double pass = pass_total / static_cast<double>(state.iterations());
    state.counters["vs_split"] = pass / split;
    state.counters["vs_owned_split"] = pass / split_owned;
}

void run_split(benchmark::State& state, const std::vector<std::string>& notes)
{
    for (auto _ : state)
        for (const auto& note : notes)
            benchmark::DoNotOptimize(split_lines(note));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(notes)));
}

const std::vector<std::string>& large_fresh()
{
    static const std::vector<std::string> notes { generate_note(1 << 20, 1) };
    return notes;
}

// The same note once it has every identifier: the usual case on each save.
const std::vector<std::string>& large_stable()
{
    static const std::vector<std::string> notes { identifier_pass(large_fresh()[0]) };
    return notes;
}

// 1 MB in notes of 500 bytes to 8 KB.
const std::vector<std::string>& corpus_fresh()
{
    static const std::vector<std::string> notes = [] {
        std::vector<std::string> out;
        std::mt19937 random(7);
        std::size_t total = 0;
        for (std::uint32_t seed = 100; total < (1u << 20); ++seed) {
            out.push_back(generate_note(500 + random() % 7700, seed));
            total += out.back().size();
        }
        return out;
    }();
    return notes;
}

const std::vector<std::string>& corpus_stable()
{
    static const std::vector<std::string> notes = [] {
        std::vector<std::string> out;
        for (const auto& note : corpus_fresh())
            out.push_back(identifier_pass(note));
        return out;
    }();
    return notes;
}

void BM_Pass_LargeNote_Fresh(benchmark::State& state) { run_pass(state, large_fresh()); }
void BM_Split_LargeNote_Fresh(benchmark::State& state) { run_split(state, large_fresh()); }
void BM_Pass_LargeNote_Stable(benchmark::State& state) { run_pass(state, large_stable()); }
void BM_Split_LargeNote_Stable(benchmark::State& state) { run_split(state, large_stable()); }
void BM_Pass_Corpus_Fresh(benchmark::State& state) { run_pass(state, corpus_fresh()); }
void BM_Split_Corpus_Fresh(benchmark::State& state) { run_split(state, corpus_fresh()); }
void BM_Pass_Corpus_Stable(benchmark::State& state) { run_pass(state, corpus_stable()); }
void BM_Split_Corpus_Stable(benchmark::State& state) { run_split(state, corpus_stable()); }

BENCHMARK(BM_Pass_LargeNote_Fresh)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split_LargeNote_Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pass_LargeNote_Stable)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split_LargeNote_Stable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pass_Corpus_Fresh)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split_Corpus_Fresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pass_Corpus_Stable)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Split_Corpus_Stable)->Unit(benchmark::kMillisecond);

} // namespace
