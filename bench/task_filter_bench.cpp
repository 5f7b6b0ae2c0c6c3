// A prepared TaskFilter with a three-term query (a word, a negated keyword and a
// field test) over 10,000 tasks. Goal: under 5 ms for the whole list.
#include "tavrik_markdown/task_filters.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

using namespace tavrik_markdown::task_filters;

namespace {

std::vector<TaskFacts> make_tasks(std::size_t count)
{
    std::mt19937 random(42);
    const char* words[] = { "zamówić", "papier", "faktura", "spotkanie", "Kraków", "raport", "budżet", "call",
        "review", "draft", "paper", "invoice" };
    // Captures the generator by reference, so each sentence continues the one random sequence and
    // the fixed seed decides the whole list.
    auto sentence = [&](int n) {
        std::string out;
        for (int k = 0; k < n; ++k) {
            if (k)
                out += ' ';
            out += words[random() % std::size(words)];
        }
        return out;
    };
    std::vector<TaskFacts> tasks;
    tasks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        TaskFacts task;
        task.title = sentence(4);
        // Location, root and document describe the same note, so their i % 200 has to change
        // together.
        task.location = "Biuro/projekty/notatka-" + std::to_string(i % 200) + ".md";
        task.root = "/home/anna/Biuro";
        task.document = "projekty/notatka-" + std::to_string(i % 200) + ".md";
        task.notes = random() % 3 ? sentence(20) : "";
        // About half the tasks have a due time, from 1,700,000,000 to 1,700,999,999; the clock's
        // first value below lies in the middle of that range.
        if (random() % 2)
            task.due = 1'700'000'000 + static_cast<std::int64_t>(random() % 1'000'000);
        task.completed = random() % 4 == 0;
        TaskProperty cost;
        cost.name = "Koszt";
        cost.kind = PropertyKind::Number;
        cost.value = static_cast<double>(random() % 10000) / 100.0;
        TaskProperty owner;
        owner.name = "Owner";
        owner.kind = PropertyKind::Text;
        // The query does not name this field; it is there as a second property beside the one
        // tested.
        owner.value = random() % 2 ? "Anna" : "Piotr";
        task.properties = { cost, owner };
        tasks.push_back(std::move(task));
    }
    return tasks;
}

void BM_TaskFilterMatches(benchmark::State& state)
{
    const auto tasks = make_tasks(10'000);
    TaskFilter filter;
    // The field test writes the name in lower case and the number with a decimal comma, while
    // make_tasks stores "Koszt" and a double such as 10.5.
    filter.query = "papier -completed:true koszt>=10,5";
    // Fixed times instead of the system clock keep the passed count the same on every run.
    const FilterClock clock { 1'700'500'000, 1'700'460'000, 1'700'546'400, 1'700'632'800, 1'700'805'600,
        1'701'064'800 };
    std::size_t passed = 0;
    for (auto _ : state) {
        // Reset per iteration, so the counter shows the matches of one pass and not their sum.
        passed = 0;
        // A board reads its filter once per listing.
        const PreparedFilter prepared(filter);
        for (const auto& task : tasks)
            passed += prepared.matches(task, clock) ? 1 : 0;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = static_cast<double>(passed);
    // Each iteration counts as 10,000 items, which makes the reported rate tasks per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tasks.size()));
}

BENCHMARK(BM_TaskFilterMatches)->Unit(benchmark::kMillisecond);

} // namespace
