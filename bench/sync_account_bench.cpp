// The account and sync files.
//
// Session: load_account of a signed-in session whose key is already held
// (key-file store: no D-Bus) beside reading the same file's bytes alone.
// Goal: under 1 ms, as it also runs on the UI thread.
//
// Bindings: SyncConfig::load of a "sync.json" of 1,000 bindings beside
// parse_json of the same text. Goals: under 5 ms and within 1.5x of the
// bare parse.
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/protection.h"

#include "tavrik_common/json.h"
#include "tavrik_platform/file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace::sync;

namespace {

// Times two loads of the sync code, a session and a bindings file, each beside a plainer read of
// the same file. All files live in a scratch folder, made on first use, and the sync ports are
// pointed at it for the whole process. The session is saved and the bindings are written once,
// ahead of the timed loops, so the loops only read. A failed save or load aborts the run instead
// of being timed.
const std::string SERVER = "https://sync.example.test";

struct Scratch {
    fs::path root;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "sync-account-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        SyncPorts ports = default_sync_ports();
        ports.default_server = SERVER;
        // The lambdas capture their own copy of the folder, so the ports don't depend on this
        // object once they are installed.
        ports.settings_folder = [folder = root / "config"] { return std::optional(folder); };
        ports.data_folder = [folder = root / "data"] { return std::optional(folder); };
        ports.protection = std::make_shared<account::TokenProtection>(nullptr,
            account::key_file_store(root / "data" / "Tavrik Desktop" / "private" / "sync-session.key"));
        set_sync_ports(std::move(ports));
    }
    // Runs at normal exit, as the one instance is a local static; after an abort the folder stays
    // behind.
    ~Scratch() { fs::remove_all(root); }
};

Scratch& scratch()
{
    static Scratch instance;
    return instance;
}

void signed_in()
{
    // save_account is given no folder, so the ports must be installed before it is called.
    scratch();
    static bool saved = false;
    if (!saved) {
        account::Account user { SERVER, std::string(64, 't'), "user-1", std::string("ada@example.test"), "device-9" };
        if (!account::save_account(user))
            std::abort();
        saved = true;
    }
}

void BM_LoadAccount(benchmark::State& state)
{
    signed_in();
    for (auto _ : state) {
        auto loaded = account::load_account();
        // The outer test catches a failed load, the inner one a load that returned no account.
        if (!loaded || !*loaded)
            std::abort();
        benchmark::DoNotOptimize(loaded);
    }
}

void BM_ReadSessionFile(benchmark::State& state)
{
    signed_in();
    const fs::path file = account::storage::path().value();
    for (auto _ : state) {
        auto bytes = tavrik_platform::read_regular_file(file);
        benchmark::DoNotOptimize(bytes);
    }
}

const fs::path& bindings_file()
{
    static const fs::path file = [] {
        SyncConfig config;
        // The number added to i keeps the last group of the id at 12 digits, 100000000000 to
        // 100000000999. Every fourth binding is a viewer, 250 of the 1,000.
        for (int i = 0; i < 1000; ++i)
            config.bindings.push_back({ "/home/u/Notebooks/Notebook " + std::to_string(i), "user-" + std::to_string(i % 3),
                "5b1d7c1e-0000-4000-8000-" + std::to_string(100000000000 + i), i % 4 == 0 ? "viewer" : "editor" });
        const fs::path path = scratch().root / "config" / "sync.json";
        if (!config.save(path))
            std::abort();
        return path;
    }();
    return file;
}

void BM_LoadBindings(benchmark::State& state)
{
    const fs::path& file = bindings_file();
    for (auto _ : state) {
        auto config = SyncConfig::load(file);
        if (!config || config->bindings.size() != 1000)
            std::abort();
        benchmark::DoNotOptimize(config);
    }
}

void BM_ParseBindingsText(benchmark::State& state)
{
    const fs::path& file = bindings_file();
    for (auto _ : state) {
        // The read stays inside the loop because SyncConfig::load also starts from the path, which
        // leaves decoding as the difference.
        auto bytes = tavrik_platform::read_regular_file(file);
        auto parsed = tavrik_common::parse_json(*bytes);
        benchmark::DoNotOptimize(parsed);
    }
}

} // namespace

BENCHMARK(BM_LoadAccount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSessionFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBindings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseBindingsText)->Unit(benchmark::kMicrosecond);
