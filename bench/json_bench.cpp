// The JSON reader on large values, beside nlohmann::json::parse on the same
// text in the same run:
//
// - Objects/N: one array of N small records (the shape of a long list in a
//   state file or a board), N = 50k, 100k, 200k;
// - TaskFieldHeader/160000: a note whose task-field header declares 160k
//   fields, read by parse_document_task_fields (which reads the header's
//   JSON with parse_json and then the definitions), beside nlohmann's parse
//   of the header's JSON text alone.
//
// Goal: parse_json within twice nlohmann's time at 200k objects, and time
// growing linearly with the number of elements of one array.
#include "tavrik_common/json.h"
#include "tavrik_markdown/task_fields.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string& objects(std::size_t count)
{
    static std::map<std::size_t, std::string> made;
    std::string& text = made[count];
    if (!text.empty())
        return text;
    text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ",";
        text += "{\"id\":\"tsk_" + std::to_string(100000000 + i) + "\",\"title\":\"Task number " + std::to_string(i)
            + "\",\"completed\":" + (i % 3 ? "false" : "true") + ",\"order\":" + std::to_string(i)
            + ",\"tags\":[\"home\",\"later\"]}";
    }
    text += "]";
    return text;
}

std::vector<tavrik_markdown::task_file::TaskFieldDefinition> definitions(std::size_t count)
{
    std::vector<tavrik_markdown::task_file::TaskFieldDefinition> fields;
    fields.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        tavrik_markdown::task_file::TaskFieldDefinition field;
        field.id = "prop_" + std::to_string(1000000000000 + i) + "00000000000000000000";
        field.name = "Field " + std::to_string(i);
        if (i % 2) {
            field.kind = tavrik_markdown::task_file::PropertyKind::Select;
            field.options = { "Open", "Closed" };
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

struct Header {
    std::string note;
    std::string json;
};

const Header& header(std::size_t fields)
{
    static std::map<std::size_t, Header> made;
    Header& h = made[fields];
    if (!h.note.empty())
        return h;
    auto note = tavrik_markdown::task_fields::upsert_document_task_fields("# Fields\n\nText.\n", definitions(fields));
    if (!note)
        std::abort();
    h.note = *note;
    const std::string prefix = "<!-- tavrik:task-fields ";
    auto start = h.note.find(prefix) + prefix.size();
    auto end = h.note.find(" -->", start);
    h.json = h.note.substr(start, end - start);
    return h;
}

// One parse before the timing, so that the first timed one does not pay for
// the heap growing to the size of the value.
void warm_up(const std::string& text)
{
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
}

void BM_ParseJson(benchmark::State& state)
{
    const std::string& text = objects(static_cast<std::size_t>(state.range(0)));
    warm_up(text);
    for (auto _ : state) {
        auto value = tavrik_common::parse_json(text);
        if (!value)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state)
{
    const std::string& text = objects(static_cast<std::size_t>(state.range(0)));
    warm_up(text);
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TaskFieldHeader(benchmark::State& state)
{
    const Header& h = header(static_cast<std::size_t>(state.range(0)));
    warm_up(h.json);
    for (auto _ : state) {
        auto fields = tavrik_markdown::task_fields::parse_document_task_fields(h.note);
        if (!fields || fields->size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(fields);
    }
}

void BM_TaskFieldHeaderNlohmannParse(benchmark::State& state)
{
    const Header& h = header(static_cast<std::size_t>(state.range(0)));
    warm_up(h.json);
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(h.json));
}

} // namespace

BENCHMARK(BM_ParseJson)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskFieldHeader)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskFieldHeaderNlohmannParse)->Arg(160000)->Unit(benchmark::kMillisecond);
