// Attachment transfer on loopback, against the test server:
// - Api::put_blob and Api::get_blob of 1 MiB and 100 MiB (hashing
//   included), beside a bare libcurl PUT and GET of the same bytes to the
//   same addresses in the same run (goal: within 1.3x of the bare transfer);
// - the resident growth of one 100 MiB get_blob, as "growth_x" of the body
//   (goal: under 1.2x: one buffer, no copies);
// - an endless download: "sent_MiB", what the server wrote before the
//   client hung up (goal: the transfer stops after 104,857,601 bytes, so
//   about 100 MiB beside what the sockets' buffers took).
#include "server.h"
#include "tavrik_common/json.h"
#include "tavrik_sync/api.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

using tavrik_common::Json;
using tavrik_sync::api::Account;
using tavrik_sync::api::Api;
using tavrik_sync::testing::ScriptedReply;
using tavrik_sync::testing::Server;

namespace {

const std::string EMAIL = "bench@example.com";
constexpr std::size_t MIB = 1 << 20;

struct Fixture {
    std::unique_ptr<Server> server;
    Account account;
    std::string notebook;
    std::string small, large; // 1 MiB and 100 MiB of 'x', as the streams serve
};

// Built once, on the first call, and shared by the benchmarks below. Each calls it before its
// timed loop, so starting the server and filling 101 MiB of text stay out of the figures.
Fixture& fixture()
{
    static Fixture made = [] {
        Fixture f;
        f.server = Server::start();
        f.notebook = f.server->add_notebook(EMAIL, "Bench");
        f.account.server = f.server->url();
        f.account.token = f.server->session_for(EMAIL);
        f.account.user_id = f.server->user_id(EMAIL);
        f.account.device_id = f.server->add_device(EMAIL, "bench");
        f.small.assign(MIB, 'x');
        f.large.assign(100 * MIB, 'x');
        f.server->add_stream("stream-1", f.small.size());
        f.server->add_stream("stream-100", f.large.size());
        // 1 TiB, far past the point where the client gives up, so the transfer ends because the
        // client stops and not because the stream runs dry.
        f.server->add_stream("endless", std::uint64_t(1) << 40);
        // The upload goes to a scripted address, so the server's own work is
        // the same for the client and the bare PUT.
        const std::string attachments = "notebooks/" + f.notebook + "/attachments";
        f.server->script("POST", attachments,
            ScriptedReply::answer(200, tavrik_common::write_compact(Json { { "blob_id", "b1" },
                { "upload_url", f.server->url() + "/put" }, { "headers", Json { { "x-upload", "signed" } } } })));
        f.server->script("PUT", "put", ScriptedReply::answer(200, ""));
        // One fixed answer for both sizes: the hash is 64 letters, not computed from the uploaded
        // bytes.
        f.server->script("POST", attachments + "/b1/complete",
            ScriptedReply::answer(200, R"({"hash":")" + std::string(64, 'a') + R"("})"));
        return f;
    }();
    return made;
}

// Any argument but 1 gets the 100 MiB text, so a new size needs its own text and stream. The
// reference points into the static fixture and outlives the benchmark that holds it.
const std::string& bytes_of(std::int64_t mib) { return mib == 1 ? fixture().small : fixture().large; }

// Points attachment b1 at one of the server's streams. The download benchmarks share that one id,
// so each has to call this before its loop to get the stream it measures.
void describe(Fixture& f, std::string_view stream)
{
    f.server->script("GET", "notebooks/" + f.notebook + "/attachments/b1",
        ScriptedReply::answer(200, tavrik_common::write_compact(Json { { "download_url", f.server->url() + "/" + std::string(stream) } })));
}

// The write callback of the bare transfers; user is the std::string given as CURLOPT_WRITEDATA.
// libcurl takes any return value other than the size it handed over as a failed write and aborts
// the transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_PutBlob(benchmark::State& state)
{
    auto& f = fixture();
    const std::string& bytes = bytes_of(state.range(0));
    auto api = Api::create(f.account).value();
    for (auto _ : state) {
        auto stored = api.put_blob(f.notebook, bytes);
        if (!stored)
            std::abort();
        // Keeps the server's log from growing with the number of iterations. The bare transfers
        // clear it inside their loops too, so the cost falls on both sides of the comparison.
        f.server->clear_log();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PutBlob)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_BareCurlPut(benchmark::State& state)
{
    auto& f = fixture();
    const std::string& bytes = bytes_of(state.range(0));
    const std::string url = f.server->url() + "/put";
    // One handle for the whole loop, as the client above is also created once; libcurl can then
    // reuse the connection between passes.
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "x-upload: signed");
    // A header name with nothing after the colon removes that header. Otherwise libcurl may send
    // "Expect: 100-continue" with a large body and wait for the server's go-ahead, which would be
    // timed as transfer.
    headers = curl_slist_append(headers, "Expect:");
    for (auto _ : state) {
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Replaces only the method word; the body still goes out through the POSTFIELDS options.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        // libcurl keeps this pointer and does not copy the text, so the bytes have to stay in
        // place until the transfer ends. The size is given separately, so no terminating zero is
        // searched for.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        // The list is not copied either, which is why it is freed only after the last pass.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK)
            std::abort();
        f.server->clear_log();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BareCurlPut)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_GetBlob(benchmark::State& state)
{
    auto& f = fixture();
    const std::string& bytes = bytes_of(state.range(0));
    // Computed once outside the loop, so only the hashing get_blob does itself is timed.
    const std::string digest = tavrik_sync::hash(bytes);
    describe(f, state.range(0) == 1 ? "stream-1" : "stream-100");
    auto api = Api::create(f.account).value();
    for (auto _ : state) {
        auto fetched = api.get_blob(f.notebook, "b1", digest);
        if (!fetched || fetched->size() != bytes.size())
            std::abort();
        benchmark::DoNotOptimize(fetched);
        f.server->clear_log();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_GetBlob)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_BareCurlGet(benchmark::State& state)
{
    auto& f = fixture();
    const std::string& bytes = bytes_of(state.range(0));
    // Goes straight to the stream, without the request for the download address that get_blob
    // makes first.
    const std::string url = f.server->url() + (state.range(0) == 1 ? "/stream-1" : "/stream-100");
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // CURLE_OK alone does not rule out an HTTP error page, so the length is compared as well.
        if (curl_easy_perform(curl) != CURLE_OK || body.size() != bytes.size())
            std::abort();
        benchmark::DoNotOptimize(body);
        f.server->clear_log();
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BareCurlGet)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// VmRSS or VmHWM of this process, in bytes.
std::size_t status_bytes(std::string_view field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // A line reads like "VmHWM:  204800 kB". The field is passed with its colon, strtoull skips
    // the blanks left before the number, and the kernel's kB are units of 1,024 bytes: 204800
    // gives 209,715,200. A field that is not found gives 0.
    while (std::getline(in, line))
        if (line.starts_with(field))
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    return 0;
}

void BM_GetBlobResidentGrowth(benchmark::State& state)
{
    auto& f = fixture();
    const std::string digest = tavrik_sync::hash(f.large);
    describe(f, "stream-100");
    auto api = Api::create(f.account).value();
    double growth = 0;
    for (auto _ : state) {
        // Resets the peak to what is resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t before = status_bytes("VmRSS:");
        {
            // The body is freed at the end of this block, before the peak is read; VmHWM still
            // holds the highest point reached while it was alive.
            auto fetched = api.get_blob(f.notebook, "b1", digest);
            if (!fetched)
                std::abort();
        }
        // One 100 MiB buffer on top of the earlier resident size gives about 1.0, a second full
        // copy about 2.0. The counter reports the last pass only.
        growth = static_cast<double>(status_bytes("VmHWM:") - before) / static_cast<double>(f.large.size());
        f.server->clear_log();
    }
    state.counters["growth_x"] = growth;
}
BENCHMARK(BM_GetBlobResidentGrowth)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EndlessDownload(benchmark::State& state)
{
    auto& f = fixture();
    describe(f, "endless");
    auto api = Api::create(f.account).value();
    double sent = 0;
    for (auto _ : state) {
        const std::uint64_t before = f.server->bytes_streamed();
        // Failure is the expected outcome here: a body cut off at the limit cannot match the
        // digest. A success or any other error aborts the run.
        auto fetched = api.get_blob(f.notebook, "b1", std::string(64, 'a'));
        if (fetched || fetched.error().message != "Attachment checksum mismatch")
            std::abort();
        // The server's count runs on across requests, hence the difference. 104,857,601 bytes are
        // 100 MiB and one byte, so a result near 100 means the client stopped at its limit.
        sent = static_cast<double>(f.server->bytes_streamed() - before) / MIB;
        f.server->clear_log();
    }
    state.counters["sent_MiB"] = sent;
}
BENCHMARK(BM_EndlessDownload)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
