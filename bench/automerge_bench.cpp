// Two histories of 100k single-character text splices: one change holding
// them all, and one change per splice (as a synchronised note accumulates
// keystrokes). Each is edited, saved, loaded and applied; the Reference/*
// rows run the same scripts in the reference implementation
// (@automerge/automerge under node, best of three saves and loads) in the
// same program run. Goals: save and load at least twice as fast as the
// reference for both histories, the saved size within 1.1 times the
// reference's, and under 200 bytes of memory per operation after loading.
// BM_LargeTextEdit times what a sync capture of a one-character edit of a
// 1 MB note does with its document (load, update_text, save), beside the
// reference's load, updateText and save of the same text.
#include "tavrik_automerge/automerge.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using tavrik_automerge::Change;
using tavrik_automerge::Document;

constexpr std::size_t SPLICES = 100'000;

enum History : int { ONE_CHANGE = 0, CHANGE_PER_SPLICE = 1 };

const char* history_name(std::int64_t history)
{
    return history == ONE_CHANGE ? "one change" : "a change per splice";
}

// Park and Miller's generator; the node script uses the same one.
struct Script {
    std::uint64_t state = 42;
    std::uint64_t next()
    {
        state = state * 48271 % 2147483647;
        return state;
    }
};

Document edited(std::int64_t history)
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
        if (history == CHANGE_PER_SPLICE)
            doc.commit({ .time = 1700000000 });
    }
    doc.commit({ .time = 1700000000 });
    return doc;
}

// The saved bytes of each history, made once.
const std::string& saved(std::int64_t history)
{
    static std::map<std::int64_t, std::string> cache;
    auto found = cache.find(history);
    if (found == cache.end())
        found = cache.emplace(history, edited(history).save()).first;
    return found->second;
}

void BM_Edit(benchmark::State& state)
{
    for (auto _ : state) {
        Document doc = edited(state.range(0));
        benchmark::DoNotOptimize(doc);
    }
    state.SetLabel(history_name(state.range(0)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * SPLICES));
}
BENCHMARK(BM_Edit)->Arg(ONE_CHANGE)->Arg(CHANGE_PER_SPLICE)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first save of a freshly edited document.
void BM_Save(benchmark::State& state)
{
    std::string bytes;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<Document>(edited(state.range(0)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(bytes = doc->save());
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetLabel(history_name(state.range(0)));
    state.counters["saved_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Save)->Arg(ONE_CHANGE)->Arg(CHANGE_PER_SPLICE)->Unit(benchmark::kMillisecond)->Iterations(3);

// Saving a loaded document again, as the sync client does after each run.
void BM_SaveLoaded(benchmark::State& state)
{
    auto doc = Document::load(saved(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(doc->save());
    state.SetLabel(history_name(state.range(0)));
}
BENCHMARK(BM_SaveLoaded)->Arg(ONE_CHANGE)->Arg(CHANGE_PER_SPLICE)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state)
{
    const std::string& bytes = saved(state.range(0));
    for (auto _ : state) {
        auto doc = Document::load(bytes);
        benchmark::DoNotOptimize(doc);
    }
    // Heap taken by one loaded document (mapped blocks too), per operation in its history.
    auto heap = [] {
        auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    std::size_t before = heap();
    auto doc = Document::load(bytes);
    std::size_t after = heap();
    std::uint64_t ops = 0;
    auto changes = doc->changes_since({}).value();
    for (const auto& change : changes)
        ops += change.op_count();
    state.SetLabel(history_name(state.range(0)));
    state.counters["bytes_per_op"] = static_cast<double>(after - before) / static_cast<double>(ops);
}
BENCHMARK(BM_Load)->Arg(ONE_CHANGE)->Arg(CHANGE_PER_SPLICE)->Unit(benchmark::kMillisecond);

void BM_Apply(benchmark::State& state)
{
    Document source = edited(ONE_CHANGE);
    auto changes = source.changes_since({}).value();
    for (auto _ : state) {
        Document doc;
        (void)doc.apply_changes(changes);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

constexpr std::size_t LARGE_TEXT_BYTES = 1'000'000;

// The text of a 1 MB note; the node script makes the same one.
std::string large_text()
{
    const std::string line = "Some words of the note, a list item or two, and a [link](other.md). 1\n";
    std::string text;
    while (text.size() < LARGE_TEXT_BYTES)
        text += line;
    text.resize(LARGE_TEXT_BYTES);
    return text;
}

enum LargeStep : int { LOAD = 0, UPDATE = 1, SAVE = 2 };

void BM_LargeTextEdit(benchmark::State& state)
{
    static const std::string saved = [] {
        Document doc;
        (void)doc.put_text_object("text");
        (void)doc.update_text("text", large_text());
        return doc.save();
    }();
    std::string text = large_text();
    int round = 0;
    for (auto _ : state) {
        const auto step = state.range(0);
        if (step != LOAD)
            state.PauseTiming();
        auto doc = Document::load(saved);
        text[LARGE_TEXT_BYTES / 2] = static_cast<char>('a' + ++round % 26);
        if (step == LOAD)
            state.PauseTiming();
        else if (step == UPDATE)
            state.ResumeTiming();
        (void)doc->update_text("text", text);
        if (step == UPDATE)
            state.PauseTiming();
        else if (step == SAVE)
            state.ResumeTiming();
        benchmark::DoNotOptimize(doc->save());
        if (step != SAVE)
            state.ResumeTiming();
    }
    state.SetLabel(state.range(0) == LOAD ? "load" : state.range(0) == UPDATE ? "update_text" : "save");
}
BENCHMARK(BM_LargeTextEdit)->Arg(LOAD)->Arg(UPDATE)->Arg(SAVE)->Unit(benchmark::kMillisecond);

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
    std::string name = step;
    std::string history = name.substr(0, name.find('_'));
    state.SetLabel(history == "one" ? "one change" : history == "many" ? "a change per splice" : "1 MB text");
    if (auto saved = times.find(history + "_saved_bytes"); saved != times.end() && name.ends_with("_save_ms"))
        state.counters["saved_bytes"] = saved->second;
}
#define TAVRIK_REFERENCE(name, key) \
    BENCHMARK_CAPTURE(BM_Reference, name, key)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)
TAVRIK_REFERENCE(Edit_OneChange, "one_edit_ms");
TAVRIK_REFERENCE(Edit_ChangePerSplice, "many_edit_ms");
TAVRIK_REFERENCE(Save_OneChange, "one_save_ms");
TAVRIK_REFERENCE(Save_ChangePerSplice, "many_save_ms");
TAVRIK_REFERENCE(Load_OneChange, "one_load_ms");
TAVRIK_REFERENCE(Load_ChangePerSplice, "many_load_ms");
TAVRIK_REFERENCE(Apply_OneChange, "one_apply_ms");
TAVRIK_REFERENCE(LargeTextEdit_Load, "large_load_ms");
TAVRIK_REFERENCE(LargeTextEdit_Update, "large_update_ms");
TAVRIK_REFERENCE(LargeTextEdit_Save, "large_save_ms");
#endif

} // namespace
