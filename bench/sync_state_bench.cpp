// The sync replica's state file on a state of 10,000 entities, each with a
// document and its disk copy of about 1.5 KB of base64 text (about 30 MB in
// all), one intent in ten, 200 pending operations and a partly received
// change:
// - Replica::persist beside writing the same bytes with one write and one
//   fsync (goal: within 1.3x of the bare write);
// - the state reader beside nlohmann's parse of the same bytes (goal: within
//   1.5x of the bare parse and under 300 ms);
// - the reader's peak resident memory in a process of its own, beside an
//   idle one (goal: growth under 2.5x the file size, i.e. the file and one
//   copy of the document texts).
#include "peak_rss.h"
#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/replica.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tavrik_sync::replica;
namespace fs = std::filesystem;

namespace {

constexpr int ENTITIES = 10'000;
constexpr std::size_t DOCUMENT_BYTES = 1'125; // 1,500 characters of base64
constexpr const char* NOTEBOOK_ID = "6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f";

struct Fixture {
    fs::path folder;
    fs::path notebook;
    fs::path state_path;
    std::unique_ptr<tavrik_sync::api::Api> api;
    std::unique_ptr<Replica> replica;
    std::string bytes;

    ~Fixture()
    {
        replica.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

std::string random_text(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    tavrik_common::random_bytes(bytes);
    return tavrik_common::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
}

State big_state()
{
    State state;
    state.binding = { "https://sync.example.com", "U", NOTEBOOK_ID, "editor" };
    state.device_id = "D";
    state.cursor = "123456";
    state.sequence = 4242;
    for (int i = 0; i < ENTITIES; ++i) {
        FileReplica file;
        file.doc = random_text(DOCUMENT_BYTES);
        file.disk_doc = random_text(DOCUMENT_BYTES);
        const std::string path = "notes/folder " + std::to_string(i % 100) + "/note " + std::to_string(i) + ".md";
        file.disk_path = path;
        file.disk_hash = tavrik_sync::hash(path);
        if (i % 10 == 0)
            file.intent = Intent { { Action { path, file.disk_hash, "QUJD", false } }, file.doc, path, tavrik_sync::hash("ABC") };
        state.files.emplace(tavrik_common::uuid_v4(), std::move(file));
    }
    for (int i = 0; i < 200; ++i)
        state.pending.push_back({ tavrik_common::uuid_v4(), std::to_string(4042 + i),
            tavrik_common::Json { { "entity", tavrik_common::uuid_v4() }, { "change", "QUJDRA==" } } });
    Chunks chunks { tavrik_common::uuid_v4(), 12, {} };
    for (std::uint64_t part = 0; part < 6; ++part)
        chunks.parts[part] = random_text(4096);
    state.chunks[tavrik_sync::hash("change")] = std::move(chunks);
    return state;
}

Fixture& fixture()
{
    static const std::unique_ptr<Fixture> made = [] {
        auto owned = std::make_unique<Fixture>();
        Fixture& f = *owned;
        char name[] = "/tmp/tavrik-sync-state-bench-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        f.folder = name;
        f.notebook = f.folder / "notebook";
        fs::create_directories(f.notebook);
        f.state_path = f.folder / "replicas" / "H.json";
        tavrik_sync::api::Account account { "https://sync.example.com", "token", "U", std::nullopt, "D" };
        f.api = std::make_unique<tavrik_sync::api::Api>(tavrik_sync::api::Api::create(account).value());
        auto opened = Replica::open(f.notebook, f.state_path, *f.api, NOTEBOOK_ID, "editor");
        if (!opened)
            std::abort();
        f.replica = std::make_unique<Replica>(std::move(*opened));
        f.replica->state = big_state();
        f.bytes = write_state(f.replica->state);
        if (!f.replica->persist())
            std::abort();
        return owned;
    }();
    return *made;
}

void BM_Persist(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        if (!f.replica->persist())
            state.SkipWithError("persist failed");
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.bytes.size()));
    state.counters["file_MB"] = double(f.bytes.size()) / 1e6;
}
BENCHMARK(BM_Persist)->Unit(benchmark::kMillisecond)->UseRealTime();

// The serialisation alone, the part of persist that is not disk work.
void BM_WriteState(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        std::string bytes = write_state(f.replica->state);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_WriteState)->Unit(benchmark::kMillisecond);

// The same bytes with one write and one fsync: the floor persist stands on.
void BM_BareWriteAndSync(benchmark::State& state)
{
    auto& f = fixture();
    const fs::path path = f.folder / "bare.json";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, f.bytes.data(), f.bytes.size()) != ssize_t(f.bytes.size()) || ::fsync(fd) != 0)
            state.SkipWithError("bare write failed");
        ::close(fd);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_BareWriteAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadState(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto read = read_state(f.bytes);
        if (!read || read->files.size() != std::size_t(ENTITIES))
            state.SkipWithError("the state did not read");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_ReadState)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(f.bytes);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

double peak_mb(const char* operation)
{
    auto& f = fixture();
    const double kib = bench_support::peak_rss_kib(f.folder / "peak.txt", { TAVRIK_SYNC_STATE_PEAK_TOOL, operation, f.state_path.string() });
    return kib < 0 ? -1 : kib / 1024.0;
}

// Peak resident memory of reading the state file in a process of its own.
void BM_ReadStatePeak(benchmark::State& state)
{
    auto& f = fixture();
    double idle = 0;
    double peak = 0;
    for (auto _ : state) {
        idle = peak_mb("noop");
        peak = peak_mb("read");
    }
    const double file_mb = double(f.bytes.size()) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = file_mb;
    state.counters["peak_MiB"] = peak;
    state.counters["growth_per_file_size"] = (peak - idle) / file_mb;
}
BENCHMARK(BM_ReadStatePeak)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
