// One sync run against the loopback test server, with two replicas of the
// same notebook of 1,000 notes of 1 KB:
// - 1,000 notes edited on one side, captured and pushed (goal: under 3 s);
// - the other side pulling them and writing them back (goal: under 10 s),
//   with the time its persists took (serialising, writing and flushing the
//   state twice per written note, the crash contract) reported apart;
// - the baseline: the same 1,000 files written one by one through
//   replica::atomic in the same run;
// - an idle run of a replica of 10,000 notes (goal: under 2 s);
// - the resident memory of an opened 10,000-note replica, in a process of
//   its own, beside a process holding the notes' bytes alone (goal: under
//   8 KB per 1 KB note).
#include "peak_rss.h"
#include "server.h"
#include "tavrik_platform/fault_injection.h"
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
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::testing::Server;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int NOTES = 1'000;
constexpr int LARGE_NOTES = 10'000;
constexpr int FOLDERS = 20;
constexpr std::size_t NOTE_BYTES = 1'024;
constexpr const char* EMAIL = "bench@example.com";

std::string note_text(int n, int round)
{
    std::string text = "# Note " + std::to_string(n) + "\n\nRound " + std::to_string(round) + "\n\n";
    const std::string line = "Some words of the note, a list item or two, and a [link](other.md). ";
    while (text.size() < NOTE_BYTES)
        text += line + std::to_string(n) + "\n";
    text.resize(NOTE_BYTES - 1);
    text += '\n';
    return text;
}

fs::path note_path(const fs::path& root, int n)
{
    return root / ("folder " + std::to_string(n % FOLDERS)) / ("note " + std::to_string(n) + ".md");
}

void write_notes(const fs::path& root, int count, int round)
{
    for (int n = 0; n < count; ++n) {
        fs::create_directories(note_path(root, n).parent_path());
        std::ofstream(note_path(root, n), std::ios::binary) << note_text(n, round);
    }
}

struct Side {
    fs::path root;
    fs::path state_path;
    std::unique_ptr<Api> api;
    std::unique_ptr<Replica> replica;
};

struct Fixture {
    std::unique_ptr<Server> server = Server::start();
    fs::path folder;
    std::string notebook;
    Side a;
    Side b;
    int round = 0;

    Fixture()
    {
        char name[] = "/tmp/tavrik-exchange-bench-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        folder = name;
        notebook = server->add_notebook(EMAIL, "Bench");
    }
    ~Fixture()
    {
        a.replica.reset();
        b.replica.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    Side side(const std::string& name)
    {
        Side made;
        made.root = folder / name / "notebook";
        made.state_path = folder / name / "state" / "replica.json";
        fs::create_directories(made.root);
        Account account;
        account.server = server->url();
        account.token = server->session_for(EMAIL);
        account.user_id = server->user_id(EMAIL);
        account.email = EMAIL;
        account.device_id = server->add_device(EMAIL, name);
        made.api = std::make_unique<Api>(Api::create(account).value());
        auto opened = Replica::open(made.root, made.state_path, *made.api, notebook, "owner");
        if (!opened)
            std::abort();
        made.replica = std::make_unique<Replica>(std::move(*opened));
        return made;
    }
};

bool sync(Side& side)
{
    auto report = side.replica->sync(*side.api);
    if (!report)
        std::fprintf(stderr, "sync: %s\n", report.error().message.c_str());
    return bool(report);
}

Fixture& pair()
{
    static const std::unique_ptr<Fixture> made = [] {
        auto f = std::make_unique<Fixture>();
        f->a = f->side("a");
        f->b = f->side("b");
        write_notes(f->a.root, NOTES, 0);
        if (!sync(f->a) || !sync(f->b))
            std::abort();
        return f;
    }();
    return *made;
}

// A edits every note and pushes; B pulls and writes them back.
void BM_CaptureAndPush(benchmark::State& state)
{
    Fixture& f = pair();
    for (auto _ : state) {
        state.PauseTiming();
        write_notes(f.a.root, NOTES, ++f.round);
        state.ResumeTiming();
        if (!sync(f.a))
            state.SkipWithError("sync failed");
        state.PauseTiming();
        if (!sync(f.b))
            state.SkipWithError("sync failed");
        state.ResumeTiming();
    }
    state.counters["notes"] = NOTES;
}
BENCHMARK(BM_CaptureAndPush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PullAndWriteBack(benchmark::State& state)
{
    Fixture& f = pair();
    std::size_t creates = 0;
    double persist_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_notes(f.a.root, NOTES, ++f.round);
        if (!sync(f.a))
            state.SkipWithError("sync failed");
        creates = 0;
        tavrik_platform::ScopedFault count(tavrik_platform::FaultPoint::Create, [&] {
            ++creates;
            return 0;
        });
        state.ResumeTiming();
        if (!sync(f.b))
            state.SkipWithError("sync failed");
        state.PauseTiming();
        // Every temporary file is a note, the history version of the text
        // it replaced, or a persist of the state.
        const auto started = Clock::now();
        for (int i = 0; i < 5; ++i)
            if (!f.b.replica->persist())
                state.SkipWithError("persist failed");
        persist_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count() / 5;
        state.ResumeTiming();
    }
    if (std::ifstream(note_path(f.b.root, 7)).peek() == EOF)
        state.SkipWithError("not written");
    const double persists = double(creates) - 2.0 * NOTES;
    state.counters["persists"] = persists;
    state.counters["persist_ms_each"] = persist_ms;
    state.counters["persists_ms_total"] = persists * persist_ms;
}
BENCHMARK(BM_PullAndWriteBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The baseline: the same files written through the atomic writer alone.
void BM_AtomicWrites(benchmark::State& state)
{
    Fixture& f = pair();
    const fs::path target = f.folder / "atomic";
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int n = 0; n < NOTES; ++n)
            if (!atomic(note_path(target, n), note_text(n, round)))
                state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_AtomicWrites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

Fixture& large()
{
    static const std::unique_ptr<Fixture> made = [] {
        auto f = std::make_unique<Fixture>();
        f->a = f->side("large");
        write_notes(f->a.root, LARGE_NOTES, 0);
        if (!sync(f->a))
            std::abort();
        return f;
    }();
    return *made;
}

void BM_IdleRun10k(benchmark::State& state)
{
    Fixture& f = large();
    for (auto _ : state)
        if (!sync(f.a))
            state.SkipWithError("sync failed");
    state.counters["files"] = double(f.a.replica->state.files.size());
}
BENCHMARK(BM_IdleRun10k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double peak_kib(const char* operation)
{
    Fixture& f = large();
    return bench_support::peak_rss_kib(f.folder / "peak.txt",
        { TAVRIK_SYNC_EXCHANGE_PEAK_TOOL, operation, f.a.root.string(), f.a.state_path.string(), f.notebook });
}

// The replica's own lock must be free for the tool to open it.
void BM_OpenedReplicaMemory(benchmark::State& state)
{
    Fixture& f = large();
    f.a.replica.reset();
    double opened = 0;
    double notes = 0;
    for (auto _ : state) {
        opened = peak_kib("open");
        notes = peak_kib("notes");
    }
    if (opened < 0 || notes < 0)
        state.SkipWithError("tool failed");
    state.counters["opened_KiB"] = opened;
    state.counters["notes_KiB"] = notes;
    state.counters["bytes_per_note"] = (opened - notes) * 1024.0 / LARGE_NOTES;
}
BENCHMARK(BM_OpenedReplicaMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
