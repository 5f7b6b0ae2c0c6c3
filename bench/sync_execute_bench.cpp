// The command interface against the loopback test server, each beside the
// direct calls it stands for, in the same run:
// - "notebooks" beside Api::create and Api::notebooks (goal: within 5%);
// - an idle "sync" of a 1,000-note replica beside Replica::open_with_local_io
//   and Replica::sync (goal: within 5%);
// - both calls taken in turns, for a ratio that a busy machine's load
//   does not tilt;
// - the peak resident memory of that idle "sync" in a process of its own
//   beside the direct calls' (sync_execute_peak_tool, measured by
//   peak_rss; goal: within 2 MB, no second copy of the replica state).
#include "peak_rss.h"
#include "server.h"
#include "tavrik_common/json.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/execute.h"
#include "tavrik_sync/replica.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using tavrik_common::Json;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::replica::Replica;
using tavrik_sync::testing::Server;
namespace fs = std::filesystem;

namespace {

constexpr int NOTES = 1'000;
constexpr const char* EMAIL = "bench@example.com";

struct Fixture {
    std::unique_ptr<Server> server = Server::start();
    fs::path folder;
    fs::path root;
    fs::path state_path;
    std::string notebook;
    Account account;
    std::string notebooks_request;
    std::string sync_request;
    fs::path request_file;

    Fixture()
    {
        char name[] = "/tmp/tavrik-execute-bench-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        folder = name;
        root = folder / "notebook";
        state_path = folder / "state" / "replica.json";
        fs::create_directories(state_path.parent_path());
        notebook = server->add_notebook(EMAIL, "Bench");
        for (int n = 0; n < NOTES; ++n) {
            const fs::path path = root / ("folder " + std::to_string(n % 20)) / ("note " + std::to_string(n) + ".md");
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << "# Note " << n << "\n\n" << std::string(1000, 'x') << "\n";
        }
        account.server = server->url();
        account.token = server->session_for(EMAIL);
        account.user_id = server->user_id(EMAIL);
        account.email = EMAIL;
        account.device_id = server->add_device(EMAIL, "bench");
        notebooks_request = tavrik_common::write_compact(Json { { "action", "notebooks" }, { "account", account.to_json() } });
        sync_request = tavrik_common::write_compact(Json { { "action", "sync" }, { "account", account.to_json() },
            { "root", root.string() }, { "state", state_path.string() }, { "notebook_id", notebook },
            { "role", "owner" } });
        request_file = folder / "request.json";
        std::ofstream(request_file, std::ios::binary) << sync_request;
        // The first run captures and pushes everything; the measured ones are idle.
        if (!tavrik_sync::execute(sync_request))
            std::abort();
    }
    ~Fixture()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Fixture& fixture()
{
    static const std::unique_ptr<Fixture> made = std::make_unique<Fixture>();
    return *made;
}

void BM_ExecuteNotebooks(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        if (!tavrik_sync::execute(f.notebooks_request))
            state.SkipWithError("notebooks failed");
}
BENCHMARK(BM_ExecuteNotebooks)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: what the action does, with a client built per call as the
// interface builds one.
void BM_DirectNotebooks(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        auto api = Api::create(f.account);
        if (!api || !api->notebooks())
            state.SkipWithError("notebooks failed");
    }
}
BENCHMARK(BM_DirectNotebooks)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ExecuteIdleSync(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        if (!tavrik_sync::execute(f.sync_request))
            state.SkipWithError("sync failed");
}
BENCHMARK(BM_ExecuteIdleSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_DirectIdleSync(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        auto api = Api::create(f.account);
        if (!api) {
            state.SkipWithError("client failed");
            break;
        }
        auto replica = Replica::open_with_local_io(f.root, f.state_path, *api, f.notebook, "owner", nullptr);
        if (!replica || !replica->sync(*api))
            state.SkipWithError("sync failed");
    }
}
BENCHMARK(BM_DirectIdleSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Both ways taken in turns, so that the load of a busy machine falls on
// both alike: the mean of each and their ratio.
template<typename Through, typename Direct>
void interleaved(benchmark::State& state, Through through, Direct direct)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration through_time {};
    Clock::duration direct_time {};
    std::int64_t rounds = 0;
    const auto timed = [&](auto& call, Clock::duration& total, const char* failure) {
        const auto start = Clock::now();
        if (!call())
            state.SkipWithError(failure);
        total += Clock::now() - start;
    };
    for (auto _ : state) {
        // Each goes first every other round: the first of a pair pays for
        // what the one before left behind.
        if (rounds % 2 == 0) {
            timed(through, through_time, "interface call failed");
            timed(direct, direct_time, "direct call failed");
        } else {
            timed(direct, direct_time, "direct call failed");
            timed(through, through_time, "interface call failed");
        }
        ++rounds;
    }
    const auto us = [&](Clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() / double(std::max<std::int64_t>(rounds, 1));
    };
    state.counters["execute_us"] = us(through_time);
    state.counters["direct_us"] = us(direct_time);
    state.counters["ratio"] = us(through_time) / us(direct_time);
}

void BM_NotebooksInTurns(benchmark::State& state)
{
    Fixture& f = fixture();
    interleaved(
        state, [&] { return bool(tavrik_sync::execute(f.notebooks_request)); },
        [&] {
            auto api = Api::create(f.account);
            return api && api->notebooks();
        });
}
BENCHMARK(BM_NotebooksInTurns)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1000);

void BM_IdleSyncInTurns(benchmark::State& state)
{
    Fixture& f = fixture();
    interleaved(
        state, [&] { return bool(tavrik_sync::execute(f.sync_request)); },
        [&] {
            auto api = Api::create(f.account);
            if (!api)
                return false;
            auto replica = Replica::open_with_local_io(f.root, f.state_path, *api, f.notebook, "owner", nullptr);
            return replica && replica->sync(*api);
        });
}
BENCHMARK(BM_IdleSyncInTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

double peak_kib(const char* mode)
{
    Fixture& f = fixture();
    return bench_support::peak_rss_kib(f.folder / "peak.txt", { TAVRIK_SYNC_EXECUTE_PEAK_TOOL, mode, f.request_file.string() });
}

void BM_IdleSyncPeakMemory(benchmark::State& state)
{
    double through_execute = 0;
    double direct = 0;
    for (auto _ : state) {
        through_execute = peak_kib("execute");
        direct = peak_kib("direct");
    }
    if (through_execute < 0 || direct < 0)
        state.SkipWithError("tool failed");
    state.counters["execute_KiB"] = through_execute;
    state.counters["direct_KiB"] = direct;
    state.counters["difference_KiB"] = through_execute - direct;
}
BENCHMARK(BM_IdleSyncPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
