// The updater on a 256 MiB release (update_release.h), stored and deflated.
//
// BM_VerifyZip hashes the staged archive as verify_zip does, beside
// BM_Sha256Read, a plain SHA-256 read of the same file through a 64 KiB
// buffer. BM_Apply installs the release onto a dummy executable (manifest,
// digest, streamed extraction, flush, rename), beside BM_Copy, a plain copy
// of the archive through the same buffer with the same flush. Goals: each
// within 1.3x of its baseline (apply of the deflated release within 1.3x of
// BM_Sha256Read plus BM_Copy: it must hash the archive and write the
// program), and peak_growth_MB, the peak resident memory of the operation in
// a process of its own minus that of the same process doing nothing, under
// 8 MiB: the archive is streamed, never held.
//
// BM_GateCheckRoad times what the update gate costs the UI thread on the
// check road before start-up goes on (prepare, the task's start): under 1 ms.
#include "update_release.h"

#include "tavrik_desktop/update/ui/gate.h"

#include <QtCore/QCoreApplication>

#include <benchmark/benchmark.h>

#include <zip.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

using namespace update_bench;

namespace {

// Bytes of a 32-symbol alphabet from a fixed xorshift: compressible about as
// well as a program.
struct Content {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint64_t position = 0;
    zip_error_t error;
};

zip_int64_t content_source(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* content = static_cast<Content*>(user);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        content->position = 0;
        content->state = 0x9E3779B97F4A7C15ull;
        return 0;
    case ZIP_SOURCE_READ: {
        const zip_uint64_t n = std::min<zip_uint64_t>(length, ENTRY_SIZE - content->position);
        auto* out = static_cast<unsigned char*>(data);
        for (zip_uint64_t i = 0; i < n; ++i) {
            content->state ^= content->state << 13;
            content->state ^= content->state >> 7;
            content->state ^= content->state << 17;
            out[i] = static_cast<unsigned char>('A' + (content->state & 31));
        }
        content->position += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = ENTRY_SIZE;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&content->error, data, length);
    case ZIP_SOURCE_FREE:
        delete content;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&content->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

void make_release(const fs::path& folder, zip_int32_t method)
{
    fs::create_directories(folder);
    int code = 0;
    zip_t* archive = zip_open((folder / "release.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    auto* content = new Content;
    zip_error_init(&content->error);
    zip_source_t* source = zip_source_function(archive, content_source, content);
    const zip_int64_t index = zip_file_add(archive, "tavrik-desktop", source, 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 6);
    if (zip_close(archive) != 0)
        std::abort();
    tavrik_update_testing::write_signed(
        folder, tavrik_update_testing::manifest_text("0.1.2", update::target(), sha256_of(folder / "release.zip")));
}

// Made once per run, removed at exit (about 700 MB meanwhile).
struct ReleaseFolder {
    ReleaseFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-update-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        make_release(path / "stored", ZIP_CM_STORE);
        make_release(path / "deflated", ZIP_CM_DEFLATE);
        tavrik_update_testing::write_file(path / "key.pem", tavrik_update_testing::Signer::shared().public_key());
        tavrik_update_testing::write_file(path / "bin" / "tavrik-desktop", "dummy");
    }
    ~ReleaseFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

const fs::path& release_folder()
{
    static const ReleaseFolder folder;
    return folder.path;
}

int run_process(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double peak_mb(const std::string& operation)
{
    const fs::path report = release_folder() / "peak.txt";
    if (run_process({ TAVRIK_PEAK_RSS_TOOL, report.string(), TAVRIK_UPDATE_PEAK_TOOL, operation,
                      release_folder().string() })
        != 0)
        return -1;
    double kb = 0;
    std::ifstream(report) >> kb;
    return kb / 1024.0;
}

void report_peak(benchmark::State& state, const std::string& operation, const char* kind = "stored")
{
    const double idle = peak_mb("noop");
    const double peak = peak_mb(operation);
    state.counters["peak_MB"] = peak;
    state.counters["peak_growth_MB"] = peak - idle;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(release_folder() / kind / "release.zip")));
}

const char* kind_of(const benchmark::State& state) { return state.range(0) == 0 ? "stored" : "deflated"; }

void BM_Sha256Read(benchmark::State& state)
{
    const fs::path archive = release_folder() / "stored" / "release.zip";
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256_of(archive));
    report_peak(state, "sha256");
}

void BM_VerifyZip(benchmark::State& state)
{
    const fs::path folder = release_folder() / kind_of(state);
    const std::string text = tavrik_update_testing::read_file(folder / "latest.json");
    const std::string digest = text.substr(text.find("\"sha256\": \"") + 11, 64);
    for (auto _ : state) {
        if (!update::verify_zip(folder, digest))
            state.SkipWithError("verify_zip failed");
    }
    report_peak(state, std::string("verify-") + kind_of(state), kind_of(state));
}

void BM_Copy(benchmark::State& state)
{
    const fs::path archive = release_folder() / "stored" / "release.zip";
    const fs::path copy = release_folder() / "copy";
    for (auto _ : state) {
        fs::remove(copy);
        auto from = tavrik_platform::open_regular(archive).expect("release");
        auto to = tavrik_platform::create_exclusive(copy).expect("copy");
        std::vector<char> buffer(BUFFER);
        while (std::size_t n = from.read_some(buffer).expect("read"))
            (void)to.write_all(std::string_view(buffer.data(), n)).expect("write");
        (void)to.sync().expect("sync");
    }
    fs::remove(copy);
    report_peak(state, "copy");
}

void BM_Apply(benchmark::State& state)
{
    const fs::path folder = release_folder();
    for (auto _ : state) {
        state.PauseTiming();
        stage(folder, kind_of(state));
        auto updater = update::prepare(settings(folder)).expect("prepared");
        state.ResumeTiming();
        auto applied = updater->apply();
        if (!applied || !*applied)
            state.SkipWithError("apply failed");
    }
    report_peak(state, std::string("apply-") + kind_of(state), kind_of(state));
}

void BM_GateCheckRoad(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "update_bench";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    update::FeedSettings feed = settings(release_folder());
    // Nothing newer at once: the task's own work is not the UI thread's.
    feed.downloader = [](std::string_view, const fs::path&, std::uint64_t) {
        return update::VoidResult(tavrik_common::make_error(tavrik_common::ErrorKind::Other, "curl failed"));
    };
    std::atomic<int> fetched { 0 };
    update::ui::GatePorts ports = update::ui::gate_ports();
    ports.prepare = [&feed] { return update::prepare(feed); };
    ports.fetch = [&fetched](update::Updater updater) {
        auto result = std::move(updater).fetch();
        ++fetched;
        return result;
    };
    ports.write_stderr = [](std::string_view) {};
    ports.push_toast = [](tavrik_desktop::toast::Message) {};
    fs::remove_all(cache_of(release_folder()) / "ready");
    int expected = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point continued;
        update::ui::launch({ "tavrik-desktop" }, [&continued] { continued = std::chrono::steady_clock::now(); }, ports);
        state.SetIterationTime(std::chrono::duration<double>(continued - start).count());
        ++expected;
        // The check ends and releases the lock before the next start.
        while (fetched.load() < expected)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
    }
}

} // namespace

BENCHMARK(BM_Sha256Read)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyZip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Apply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GateCheckRoad)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
