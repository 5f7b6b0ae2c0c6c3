// parse_tasks and update_task_reference over a 1 MB note holding 5,000 task
// lines, beside a plain line split of the same text, all in bytes per second.
#include "tavrik_markdown/task_file.h"
#include "tavrik_markdown/tasks.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr std::size_t TASK_LINES = 5000;
constexpr std::size_t NOTE_BYTES = 1 << 20;

// The number becomes 32 zero-padded hex digits, so 2500 gives "tsk_", 29 zeros and "9c4": 36
// characters, which fit the buffer with their terminator.
std::string task_id(std::size_t n)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "tsk_%032zx", n);
    return buffer;
}

// Headings, prose, fenced code and task lines (every other one with a marker
// and some nested), padded with prose to about 1 MB.
const std::string& note()
{
    // Built on the first call and kept, so the benchmarks, which fetch it before their timed
    // loops, share one text and their rates compare.
    static const std::string text = [] {
        std::string out;
        out.reserve(NOTE_BYTES + 4096);
        // 1048576 / 5000 is 209 in whole bytes; less 90 for the task line, that leaves 119 bytes
        // of prose after each task.
        const std::size_t prose_per_task = NOTE_BYTES / TASK_LINES - 90;
        for (std::size_t i = 0; i < TASK_LINES; ++i) {
            if (i % 50 == 0)
                out += "\n## Section " + std::to_string(i / 50) + "\n\n";
            if (i % 200 == 0)
                out += "```sh\necho build\n```\n";
            out += i % 7 == 0 ? "  - " : "- ";
            out += i % 3 == 0 ? "[x] " : "[ ] ";
            out += "Task number " + std::to_string(i) + " with a **title**";
            // Only even-numbered tasks carry an identifier, so only these can be looked up by id.
            if (i % 2 == 0)
                out += R"( <!-- tavrik:task {"v":3,"id":")" + task_id(i) + R"(","due":"2025-03-01"} -->)";
            out += '\n';
            std::string prose = "Notes about the work, written as an ordinary paragraph line. ";
            // Filled past the target, then cut to it: 61 bytes grow by 12 at a time to 121, and
            // substr keeps 119.
            while (prose.size() < prose_per_task)
                prose += "More words. ";
            out += prose.substr(0, prose_per_task);
            out += '\n';
        }
        return out;
    }();
    return text;
}

void plain_line_split(benchmark::State& state)
{
    const auto& text = note();
    for (auto _ : state) {
        std::size_t lines = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            // A last line without a newline ends at the text's end; start then passes the size and
            // the loop stops.
            if (end == std::string::npos)
                end = text.size();
            benchmark::DoNotOptimize(text.data() + start);
            ++lines;
            start = end + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_tasks(benchmark::State& state)
{
    const auto& text = note();
    std::size_t count = 0;
    for (auto _ : state) {
        auto records = tavrik_markdown::tasks::parse_tasks(text);
        count = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    // Checked once, after timing: a miscounted task would make the rate meaningless.
    if (count != TASK_LINES)
        state.SkipWithError("unexpected number of task lines");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void update_task_reference(benchmark::State& state)
{
    const auto& text = note();
    // Task 2500 is even, so its line has a marker to match. It is open and due 2025-03-01 in the
    // note, so title, completion and due date all change.
    auto task = tavrik_markdown::task_file::TaskFile::make(task_id(TASK_LINES / 2), "Renamed task", true);
    task.due = "2025-04-01";
    for (auto _ : state) {
        // The shared text is const, so each iteration makes the same edit from the same input.
        auto updated = tavrik_markdown::tasks::update_task_reference(text, task);
        if (!updated)
            state.SkipWithError("the task line was not found");
        benchmark::DoNotOptimize(updated);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(plain_line_split)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse_tasks)->Unit(benchmark::kMicrosecond);
BENCHMARK(update_task_reference)->Unit(benchmark::kMicrosecond);
