// The MCP endpoint's own cost, each beside its baseline in the same run.
// Goals on this machine:
// - rpc of "tools/list" (the catalogue built afresh) and its reply written
//   compact: under 100 µs; beside it, writing a cached catalogue alone and
//   building the catalogue alone;
// - a bridge round trip (request answered by a responder thread that spins
//   on next_command): p50 under 20 µs and p99 under 200 µs (the counters
//   p50_us and p99_us); beside it, a bare promise/future round trip between
//   the same two threads.
#include "tavrik_core/ai/bridge.h"
#include "tavrik_core/ai/rpc.h"
#include "tavrik_core/ai/tools.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace ai = tavrik_core::ai;
using tavrik_common::Json;

namespace {

void rpc_tools_list(benchmark::State& state)
{
    ai::bridge::AppBridge bridge;
    const Json message = { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "tools/list" } };
    for (auto _ : state) {
        auto reply = ai::rpc(message, nullptr, bridge);
        benchmark::DoNotOptimize(tavrik_common::write_compact(*reply));
    }
}
BENCHMARK(rpc_tools_list)->Unit(benchmark::kMicrosecond);

void write_cached_catalogue(benchmark::State& state)
{
    const Json reply = { { "jsonrpc", "2.0" }, { "id", 1 }, { "result", ai::tools::catalogue() } };
    for (auto _ : state)
        benchmark::DoNotOptimize(tavrik_common::write_compact(reply));
}
BENCHMARK(write_cached_catalogue)->Unit(benchmark::kMicrosecond);

// The other part of tools/list: building the catalogue, and dropping it.
void build_catalogue(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ai::tools::catalogue());
}
BENCHMARK(build_catalogue)->Unit(benchmark::kMicrosecond);

// One thread that answers both the bridge's commands and bare promises
// handed to it through a slot, spinning between them.
class Responder {
public:
    explicit Responder(ai::bridge::AppBridge& bridge)
        : m_bridge(bridge)
        , m_thread([this] { run(); })
    {
    }
    ~Responder()
    {
        m_stop = true;
        m_thread.join();
    }
    void hand(std::promise<int>* promise) { m_slot.store(promise, std::memory_order_release); }

private:
    void run()
    {
        static const Json answer = Json::object();
        while (!m_stop.load(std::memory_order_relaxed)) {
            if (auto* promise = m_slot.exchange(nullptr, std::memory_order_acq_rel))
                promise->set_value(1);
            if (auto record = m_bridge.next_command())
                m_bridge.respond((*record)["id"].get<std::uint64_t>(), answer);
        }
    }

    ai::bridge::AppBridge& m_bridge;
    std::atomic<std::promise<int>*> m_slot { nullptr };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

void report(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void bridge_round_trip(benchmark::State& state)
{
    ai::bridge::AppBridge bridge;
    bridge.enable();
    Responder responder(bridge);
    const Json command = { { "action", "content_changed" }, { "parameters", { { "root", "/tmp/n" } } } };
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto answer = bridge.request(command);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!answer)
            state.SkipWithError(answer.error().message.c_str());
    }
    bridge.close();
    report(state, micros);
}
BENCHMARK(bridge_round_trip)->Unit(benchmark::kMicrosecond);

void promise_round_trip(benchmark::State& state)
{
    ai::bridge::AppBridge bridge;
    Responder responder(bridge);
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::promise<int> promise;
        auto future = promise.get_future();
        responder.hand(&promise);
        benchmark::DoNotOptimize(future.get());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    report(state, micros);
}
BENCHMARK(promise_round_trip)->Unit(benchmark::kMicrosecond);

} // namespace
