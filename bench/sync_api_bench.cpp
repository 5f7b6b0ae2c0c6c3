// The sync server client on loopback, against the test server:
// - 2,000 sequential Api::notebooks calls (a list of 20 notebooks) on one
//   Api, beside the same requests on a bare libcurl handle in the same run
//   (goal: within 1.15x of the bare loop, and one TCP connection for the
//   whole loop: the "connections" counter, from the server's log);
// - Api::create plus its first request (goal: under 1 ms);
// - 100,000 server_url calls (goal: under 100 ms).
#include "server.h"
#include "tavrik_common/random.h"
#include "tavrik_sync/api.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::testing::Server;

namespace {

constexpr int CALLS = 2000;
const std::string EMAIL = "bench@example.com";

struct Fixture {
    std::unique_ptr<Server> server;
    Account account;
};

Fixture& fixture()
{
    static Fixture made = [] {
        Fixture f;
        f.server = Server::start();
        for (int i = 0; i < 20; ++i)
            f.server->add_notebook(EMAIL, "Notebook " + std::to_string(i));
        f.account.server = f.server->url();
        f.account.token = f.server->session_for(EMAIL);
        f.account.user_id = f.server->user_id(EMAIL);
        f.account.device_id = f.server->add_device(EMAIL, "bench");
        return f;
    }();
    return made;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_ApiNotebooks(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        const std::size_t before = f.server->connections();
        auto api = Api::create(f.account).value();
        for (int i = 0; i < CALLS; ++i) {
            auto notebooks = api.notebooks();
            if (!notebooks || notebooks->size() != 20)
                std::abort();
            benchmark::DoNotOptimize(notebooks);
        }
        state.counters["connections"] = static_cast<double>(f.server->connections() - before);
    }
}
BENCHMARK(BM_ApiNotebooks)->Unit(benchmark::kMillisecond);

// The same requests on one bare handle, with the options the client sets.
void BM_BareCurlNotebooks(benchmark::State& state)
{
    auto& f = fixture();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = f.account.server + "/notebooks";
    const std::string authorization = "Authorization: Bearer " + f.account.token;
    for (auto _ : state) {
        const std::size_t before = f.server->connections();
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
        headers = curl_slist_append(headers, "Accept:");
        for (int i = 0; i < CALLS; ++i) {
            std::string body;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 45000L);
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            if (curl_easy_perform(curl) != CURLE_OK || body.empty())
                std::abort();
            benchmark::DoNotOptimize(body);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        state.counters["connections"] = static_cast<double>(f.server->connections() - before);
    }
}
BENCHMARK(BM_BareCurlNotebooks)->Unit(benchmark::kMillisecond);

// A fresh Api and its first request (a new connection each time).
void BM_ApiCreateAndFirstRequest(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto api = Api::create(f.account).value();
        if (!api.health())
            std::abort();
    }
}
BENCHMARK(BM_ApiCreateAndFirstRequest)->Unit(benchmark::kMicrosecond);

void BM_ServerUrl100k(benchmark::State& state)
{
    const std::string addresses[] = { "https://Sync.Example.com:443/", "http://localhost:8080", "https://h/x" };
    for (auto _ : state) {
        for (int i = 0; i < 100'000; ++i) {
            auto url = tavrik_sync::api::server_url(addresses[i % 3]);
            benchmark::DoNotOptimize(url);
        }
    }
}
BENCHMARK(BM_ServerUrl100k)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The client's share of one list call: decoding the reply of 20 notebooks.
void BM_DecodeNotebookList(benchmark::State& state)
{
    tavrik_common::Json list = tavrik_common::Json::array();
    for (int i = 0; i < 20; ++i)
        list.push_back(tavrik_common::Json { { "id", tavrik_common::uuid_v4() }, { "name", "Notebook " + std::to_string(i) },
            { "role", "owner" } });
    const std::string body = tavrik_common::write_compact(list);
    for (auto _ : state) {
        auto notebooks = tavrik_sync::api::decode_reply<std::vector<tavrik_sync::api::RemoteNotebook>>(body);
        benchmark::DoNotOptimize(notebooks);
    }
}
BENCHMARK(BM_DecodeNotebookList)->Unit(benchmark::kMicrosecond);

} // namespace
