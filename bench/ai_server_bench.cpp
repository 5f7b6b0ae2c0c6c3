// The MCP server on loopback, each row beside its baseline in the same run.
// Goals on this machine:
// - a POST declaring 1 GiB gets 413 in under 5 ms (beside a ping on a fresh
//   connection), with the process's resident memory growing under 1 MiB;
// - a 200 MiB chunked body gets 413 once 72 MiB passed, resident memory
//   growing under 80 MiB, beside an accepted body of 72 MiB;
// - tools/call read_note on a 10,000-note fixed notebook: p50 under 1 ms and
//   within 1.5x of tools::call directly;
// - search_notes over HTTP within 1.1x of calling it directly.
// A ping on a kept connection shows what one loopback round trip costs.
// Client and server share the process; the client streams its bodies from a
// small buffer, so the memory counters measure the server's side.
#include "tavrik_core/ai/server.h"
#include "tavrik_core/ai/tools.h"

#include "raw_http.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
namespace ai = tavrik_core::ai;
using tavrik_common::Json;
using tavrik_core::ai::testing::RawClient;
using tavrik_core::ai::testing::post;

namespace {

constexpr int NOTES = 10000;
constexpr std::size_t MiB = 1 << 20;

struct Tree {
    fs::path root;
    ~Tree()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const fs::path& notebook_tree()
{
    static std::unique_ptr<Tree> tree;
    if (!tree) {
        std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        tree = std::make_unique<Tree>();
        tree->root = pattern;
        for (int folder = 0; folder < 100; ++folder)
            fs::create_directories(tree->root / ("Folder " + std::to_string(folder)));
        for (int i = 0; i < NOTES; ++i) {
            std::string text = "# Note " + std::to_string(i) + "\n\n";
            while (text.size() < 4096)
                text += "A line of ordinary prose, with Words in Mixed Case and numbers 1, 2, 3, as notes hold.\n";
            std::ofstream(tree->root / ("Folder " + std::to_string(i % 100)) / ("Note " + std::to_string(i) + ".md"))
                << text;
        }
    }
    return tree->root;
}

ai::McpServer& server(bool fixed)
{
    static std::unique_ptr<ai::McpServer> bare, with_notebook;
    auto& slot = fixed ? with_notebook : bare;
    if (!slot) {
        ai::ServerOptions options;
        options.port = 0;
        slot = ai::McpServer::start(fixed ? notebook_tree() : fs::path(), options).expect("benchmark server");
    }
    return *slot;
}

std::string host(const ai::McpServer& running) { return "127.0.0.1:" + std::to_string(running.port()); }

std::size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The highest resident size while it runs, sampled every millisecond.
class PeakResident {
public:
    PeakResident()
        : m_base(resident_bytes())
        , m_thread([this] {
            while (!m_stop) {
                m_peak = std::max<std::size_t>(m_peak, resident_bytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }
    // Growth over the start, in MiB.
    double stop()
    {
        m_stop = true;
        m_thread.join();
        m_peak = std::max<std::size_t>(m_peak, resident_bytes());
        return m_peak > m_base ? double(m_peak - m_base) / MiB : 0.0;
    }

private:
    std::size_t m_base;
    std::atomic<std::size_t> m_peak { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

void expect_status(benchmark::State& state, RawClient& client, int status)
{
    auto reply = client.reply(std::chrono::seconds(30));
    if (!reply || reply->status != status)
        state.SkipWithError(("unexpected answer " + std::to_string(reply ? reply->status : 0)).c_str());
}

constexpr std::string_view PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

void ping_fresh_connection(benchmark::State& state)
{
    auto& running = server(false);
    const std::string request = post(PING, host(running));
    for (auto _ : state) {
        RawClient client(running.port());
        client.send(request);
        expect_status(state, client, 200);
    }
}
BENCHMARK(ping_fresh_connection)->Unit(benchmark::kMillisecond);

// The floor of any call over HTTP: one round trip on a kept connection.
void ping_kept_connection(benchmark::State& state)
{
    auto& running = server(false);
    const std::string request = post(PING, host(running));
    auto client = std::make_unique<RawClient>(running.port());
    for (auto _ : state) {
        client->send(request);
        auto reply = client->reply(std::chrono::seconds(30));
        if (!reply || reply->status != 200) {
            state.SkipWithError("ping failed");
            return;
        }
        if (reply->header("Connection") == "close")
            client = std::make_unique<RawClient>(running.port());
    }
}
BENCHMARK(ping_kept_connection)->Unit(benchmark::kMicrosecond);

void declared_1gib_refused(benchmark::State& state)
{
    auto& running = server(false);
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: " + host(running)
        + "\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n";
    PeakResident peak;
    for (auto _ : state) {
        RawClient client(running.port());
        client.send(head);
        expect_status(state, client, 413);
    }
    state.counters["rss_growth_MiB"] = peak.stop();
}
BENCHMARK(declared_1gib_refused)->Unit(benchmark::kMillisecond);

// Sends a chunked body of `size` bytes of spaces in 1 MiB chunks, inside a
// JSON string when `valid`, stopping early once the server stops reading.
void send_chunked(RawClient& client, const ai::McpServer& running, std::size_t size, bool valid)
{
    std::string head = "POST /mcp HTTP/1.1\r\nHost: " + host(running)
        + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    if (!client.send(head))
        return;
    const std::string open = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"data":")";
    const std::string close = "\"}}";
    auto chunk = [&](std::string_view bytes) {
        char length[32];
        std::snprintf(length, sizeof length, "%zx\r\n", bytes.size());
        return client.send(length) && client.send(bytes) && client.send("\r\n");
    };
    std::size_t left = size;
    if (valid) {
        chunk(open);
        left -= open.size() + close.size();
    }
    const std::string filler(MiB, 'A');
    while (left > 0) {
        const std::size_t n = std::min(left, filler.size());
        if (!chunk(std::string_view(filler).substr(0, n)))
            return;
        left -= n;
    }
    if (valid)
        chunk(close);
    client.send("0\r\n\r\n");
}

void chunked_200mib_refused(benchmark::State& state)
{
    auto& running = server(false);
    PeakResident peak;
    for (auto _ : state) {
        RawClient client(running.port());
        std::thread sender([&] { send_chunked(client, running, 200 * MiB, false); });
        expect_status(state, client, 413);
        sender.join();
    }
    state.counters["rss_growth_MiB"] = peak.stop();
}
BENCHMARK(chunked_200mib_refused)->Unit(benchmark::kMillisecond)->Iterations(3);

void chunked_72mib_accepted(benchmark::State& state)
{
    auto& running = server(false);
    PeakResident peak;
    for (auto _ : state) {
        RawClient client(running.port());
        std::thread sender([&] { send_chunked(client, running, ai::BODY_LIMIT, true); });
        expect_status(state, client, 200);
        sender.join();
    }
    state.counters["rss_growth_MiB"] = peak.stop();
}
BENCHMARK(chunked_72mib_accepted)->Unit(benchmark::kMillisecond)->Iterations(3);

Json params(const char* name, Json arguments)
{
    return Json::object({ { "name", name }, { "arguments", std::move(arguments) } });
}

// Timings of each call, for the median beside the mean.
void report_median(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
}

void direct(benchmark::State& state, const Json& request)
{
    auto book = tavrik_notebook::Notebook::open(notebook_tree()).expect("benchmark notebook");
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = ai::tools::call(request, book);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    report_median(state, micros);
}

// The same call over one persistent connection, reopened when the server
// closes it at its lifetime.
void over_http(benchmark::State& state, const Json& request)
{
    auto& running = server(true);
    Json message = Json::object({ { "jsonrpc", "2.0" }, { "id", 1 }, { "method", "tools/call" }, { "params", request } });
    const std::string bytes = post(tavrik_common::write_compact(message), host(running));
    auto client = std::make_unique<RawClient>(running.port());
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        client->send(bytes);
        auto reply = client->reply(std::chrono::seconds(30));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!reply || reply->status != 200 || reply->body.find("\"isError\":false") == std::string::npos) {
            state.SkipWithError("call failed");
            return;
        }
        if (reply->header("Connection") == "close")
            client = std::make_unique<RawClient>(running.port());
    }
    report_median(state, micros);
}

const Json READ = params("read_note", { { "path", "Folder 7/Note 4207.md" } });
const Json SEARCH = params("search_notes", { { "query", "no such words here" } });

BENCHMARK_CAPTURE(direct, read_note_10k, READ)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(over_http, read_note_10k, READ)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(direct, search_notes_10k, SEARCH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(over_http, search_notes_10k, SEARCH)->Unit(benchmark::kMillisecond);

} // namespace
