// Link previews on loopback, against the test server, through the fetch's
// seams (the test host pinned to 127.0.0.1):
// - 8 concurrent fetches of a 512 KiB page and of a 4 MiB image, beside 8
//   concurrent bare libcurl GETs of the same bodies on fresh handles in the
//   same run (goal: within 1.3x of the bare GETs);
// - a 100 MiB page: "kept_bytes" of the answer's text and "sent_MiB", what
//   the server wrote before the client hung up (goal: at most 524,289 bytes
//   read, so the time stays under 50 ms whatever the page's size);
// - the resident growth of 8 concurrent fetches, per fetch, as "growth_x_cap"
//   of the mode's cap (goal: under 2).
// Every request is a fresh connection, whose port then waits out TIME_WAIT:
// the iteration counts are fixed so that a run stays far from running out of
// local ports (rerun the program for more samples).
#include "link_preview/link_preview_seams.h"
#include "server.h"
#include "tavrik_common/json.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using tavrik_sync::testing::Server;
namespace preview = tavrik_sync::link_preview;

namespace {

constexpr std::size_t KIB = 1 << 10;
constexpr std::size_t MIB = 1 << 20;
constexpr int CONCURRENT = 8;

struct Fixture {
    std::unique_ptr<Server> server;
    preview::Seams seams;
};

Fixture& fixture()
{
    static Fixture made = [] {
        Fixture f;
        f.server = Server::start();
        f.server->add_stream("page", 512 * KIB, "text/html; charset=utf-8");
        f.server->add_stream("image.png", 4 * MIB, "image/png");
        f.server->add_stream("long-page", 100 * MIB, "text/html");
        f.seams = preview::production_seams();
        f.seams.resolve = [](const std::string&, std::uint16_t) {
            return std::optional<std::vector<std::string>>(std::vector<std::string> { "127.0.0.1" });
        };
        f.seams.admits = [](std::string_view address) { return address == "127.0.0.1"; };
        f.seams.connect_to = "127.0.0.1:" + std::to_string(f.server->port());
        return f;
    }();
    return made;
}

bool image_of(const benchmark::State& state) { return state.range(0) == 1; }
std::string path_of(const benchmark::State& state) { return image_of(state) ? "image.png" : "page"; }

void fetch_once(const std::string& url, bool image)
{
    auto fetched = preview::fetch_with(url, image, fixture().seams);
    if (!fetched) {
        std::fprintf(stderr, "preview: %s\n", fetched.error().message.c_str());
        std::abort();
    }
    benchmark::DoNotOptimize(fetched);
}

template<typename Work>
void concurrently(Work work)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < CONCURRENT; ++i)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
}

// First, while the heap holds nothing freed that a fetch could reuse.
void BM_PreviewResidentGrowth(benchmark::State& state);
BENCHMARK(BM_PreviewResidentGrowth)->Arg(0)->Arg(1)->ArgName("image")->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PreviewFetch(benchmark::State& state)
{
    auto& f = fixture();
    const bool image = image_of(state);
    const std::string url = "http://preview.test/" + path_of(state);
    for (auto _ : state) {
        concurrently([&] { fetch_once(url, image); });
        f.server->clear_log();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CONCURRENT * (image ? 4 * MIB : 512 * KIB)));
}
BENCHMARK(BM_PreviewFetch)->Arg(0)->ArgName("image")->Iterations(120)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewFetch)->Arg(1)->ArgName("image")->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareCurlGet(benchmark::State& state)
{
    auto& f = fixture();
    const bool image = image_of(state);
    const std::string url = f.server->url() + "/" + path_of(state);
    const std::size_t size = image ? 4 * MIB : 512 * KIB;
    for (auto _ : state) {
        concurrently([&] {
            // A fresh handle, as every preview request has.
            CURL* curl = curl_easy_init();
            std::string body;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            const CURLcode code = curl_easy_perform(curl);
            if (code != CURLE_OK || body.size() != size) {
                std::fprintf(stderr, "bare GET: %s, %zu bytes\n", curl_easy_strerror(code), body.size());
                std::abort();
            }
            benchmark::DoNotOptimize(body);
            curl_easy_cleanup(curl);
        });
        f.server->clear_log();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CONCURRENT * size));
}
BENCHMARK(BM_BareCurlGet)->Arg(0)->ArgName("image")->Iterations(120)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCurlGet)->Arg(1)->ArgName("image")->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PreviewOfLongPage(benchmark::State& state)
{
    auto& f = fixture();
    double kept = 0;
    double sent = 0;
    for (auto _ : state) {
        const std::uint64_t before = f.server->bytes_streamed();
        auto fetched = preview::fetch_with("http://preview.test/long-page", false, f.seams);
        if (!fetched)
            std::abort();
        state.PauseTiming();
        kept = static_cast<double>(tavrik_common::parse_json(*fetched).value()["html"].get<std::string>().size());
        sent = static_cast<double>(f.server->bytes_streamed() - before) / MIB;
        f.server->clear_log();
        state.ResumeTiming();
    }
    state.counters["kept_bytes"] = kept;
    state.counters["sent_MiB"] = sent;
}
BENCHMARK(BM_PreviewOfLongPage)->Iterations(100)->Unit(benchmark::kMillisecond);

// VmRSS or VmHWM of this process, in bytes.
std::size_t status_bytes(std::string_view field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field))
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    return 0;
}

void BM_PreviewResidentGrowth(benchmark::State& state)
{
    auto& f = fixture();
    const bool image = image_of(state);
    const std::string url = "http://preview.test/" + path_of(state);
    const double cap = static_cast<double>(image ? preview::IMAGE_CAP : preview::PAGE_CAP);
    double growth = 0;
    for (auto _ : state) {
        // Resets the peak to what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t before = status_bytes("VmRSS:");
        concurrently([&] { fetch_once(url, image); });
        growth = std::max(growth, static_cast<double>(status_bytes("VmHWM:") - before) / CONCURRENT / cap);
        f.server->clear_log();
    }
    state.counters["growth_x_cap"] = growth;
}

} // namespace
