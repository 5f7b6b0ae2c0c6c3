// 100k single-character splices into one Text object, then save, load and
// apply of the result; the Reference/* rows run the same script in the
// reference implementation (@automerge/automerge under node, best of three
// runs) in the same program run. Goal: at least twice as fast as the
// reference for each step, and under 200 bytes of memory per operation.
#include "tavrik_automerge/automerge.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using tavrik_automerge::Change;
using tavrik_automerge::Document;

constexpr std::size_t SPLICES = 100'000;

// Park and Miller's generator; the node script uses the same one.
struct Script {
    std::uint64_t state = 42;
    std::uint64_t next()
    {
        state = state * 48271 % 2147483647;
        return state;
    }
};

Document edited()
{
    Document doc;
    (void)doc.put_text_object("text");
    doc.commit();
    Script script;
    std::size_t length = 0;
    for (std::size_t i = 0; i < SPLICES; ++i) {
        std::uint64_t r = script.next();
        if (length > 0 && r % 4 == 0) {
            (void)doc.splice_text("text", r % length, 1, {});
            --length;
        } else {
            char c = static_cast<char>('a' + r % 26);
            (void)doc.splice_text("text", length == 0 ? 0 : r % (length + 1), 0, std::string_view(&c, 1));
            ++length;
        }
    }
    doc.commit();
    return doc;
}

void BM_Edit(benchmark::State& state)
{
    for (auto _ : state) {
        Document doc = edited();
        benchmark::DoNotOptimize(doc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * SPLICES));
}
BENCHMARK(BM_Edit)->Unit(benchmark::kMillisecond);

// The first save of a freshly edited document: its new large change is
// compressed here (a loaded document keeps the compressed form it was read in).
void BM_Save(benchmark::State& state)
{
    std::string saved;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<Document>(edited());
        state.ResumeTiming();
        benchmark::DoNotOptimize(saved = doc->save());
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.counters["saved_bytes"] = static_cast<double>(saved.size());
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(10);

// Saving a loaded document again, as the sync client does after each edit.
void BM_SaveLoaded(benchmark::State& state)
{
    auto doc = Document::load(edited().save());
    for (auto _ : state)
        benchmark::DoNotOptimize(doc->save());
}
BENCHMARK(BM_SaveLoaded)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state)
{
    std::string saved = edited().save();
    for (auto _ : state) {
        auto doc = Document::load(saved);
        benchmark::DoNotOptimize(doc);
    }
    // Heap taken by one loaded document, per operation in its history.
    std::size_t before = mallinfo2().uordblks;
    auto doc = Document::load(saved);
    std::size_t after = mallinfo2().uordblks;
    std::uint64_t ops = 0;
    auto changes = doc->changes_since({}).value();
    for (const auto& change : changes)
        ops += change.op_count();
    state.counters["bytes_per_op"] = static_cast<double>(after - before) / static_cast<double>(ops);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Apply(benchmark::State& state)
{
    Document source = edited();
    auto changes = source.changes_since({}).value();
    for (auto _ : state) {
        Document doc;
        (void)doc.apply_changes(changes);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

#ifdef TAVRIK_NODE_EXECUTABLE
// The reference's timings, measured once by one node run.
const std::map<std::string, double>& reference()
{
    static const std::map<std::string, double> times = [] {
        std::map<std::string, double> out;
        std::string command = std::string("'") + TAVRIK_NODE_EXECUTABLE + "' '" + TAVRIK_AUTOMERGE_BENCH_SCRIPT
            + "' '" + TAVRIK_AUTOMERGE_JS_MODULES + "' " + std::to_string(SPLICES) + " 3";
        FILE* pipe = popen(command.c_str(), "r");
        std::string line;
        if (pipe) {
            char buffer[4096];
            while (fgets(buffer, sizeof buffer, pipe))
                line += buffer;
            pclose(pipe);
        }
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object())
            for (auto& [key, value] : json.items())
                if (value.is_number())
                    out[key] = value.get<double>();
        return out;
    }();
    return times;
}

void BM_Reference(benchmark::State& state, const char* step)
{
    const auto& times = reference();
    auto found = times.find(step);
    if (found == times.end()) {
        state.SkipWithError("the reference did not run (npm ci in libs/automerge/tests/js?)");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(found->second / 1000.0);
    if (auto saved = times.find("saved_bytes"); saved != times.end() && std::string(step) == "save_ms")
        state.counters["saved_bytes"] = saved->second;
}
BENCHMARK_CAPTURE(BM_Reference, Edit, "edit_ms")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reference, Save, "save_ms")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reference, Load, "load_ms")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reference, Apply, "apply_ms")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace
