// The profile job on the UI thread.
//
// Completion: the step that runs when a run's answer arrives: the session
// check (the session file's bytes unchanged since the run read them), a
// fresh load of "preferences.json", the merge, the comparison and the save
// (each answer renames the profile, so every iteration writes), beside
// Preferences::load plus save of the same file alone. Goals: within 1.2x of
// load plus save, and under 5 ms.
//
// Windows: the published status taken over by 8 workspace windows of that
// preferences file (each loads the file and copies the profile fields; the
// accent changes every time, so each re-applies its theme port). Goal: the
// 8 together under 5 ms; max_ms is the slowest publication.
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/hooks.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/workspace/sync/protection.h"

#include "fixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
namespace profile_job = tavrik_desktop::workspace::sync::profile;

namespace {

const std::string SERVER = "https://sync.example.test";

struct Bench {
    testing::Scratch scratch;
    fs::path path = scratch.preferences();
    sync::account::Account account { SERVER, std::string(64, 't'), "user-1", std::string("ada@example.test"),
        "device-9" };

    Bench()
    {
        sync::SyncPorts ports = sync::default_sync_ports();
        ports.default_server = SERVER;
        ports.settings_folder = [folder = path.parent_path()] { return std::optional(folder); };
        ports.data_folder = [folder = scratch.root() / "data"] { return std::optional(folder); };
        ports.protection = std::make_shared<sync::account::TokenProtection>(nullptr,
            sync::account::key_file_store(scratch.root() / "data" / "Tavrik Desktop" / "private" / "sync-session.key"));
        sync::set_sync_ports(std::move(ports));
        if (!sync::account::save_account(account))
            std::abort();
        preferences::Preferences start;
        start.profile_name = "Ada";
        start.profile_account = profile_job::key(account);
        // A few other accounts' changes waiting, as a file of a while has.
        for (int i = 0; i < 4; ++i)
            start.pending_profiles[SERVER + "\nother-" + std::to_string(i)].name = "Name " + std::to_string(i);
        if (!start.save(path))
            std::abort();
    }
};

Bench& bench()
{
    static Bench instance;
    return instance;
}

void BM_LoadAndSave(benchmark::State& state)
{
    Bench& b = bench();
    for (auto _ : state) {
        auto loaded = preferences::Preferences::load(b.path);
        if (!loaded)
            std::abort();
        loaded->profile_name = "Ada " + std::to_string(state.iterations());
        if (!loaded->save(b.path))
            std::abort();
    }
}
BENCHMARK(BM_LoadAndSave)->Unit(benchmark::kMicrosecond);

void BM_CompletionStep(benchmark::State& state)
{
    Bench& b = bench();
    const preferences::Preferences sent = *preferences::Preferences::load(b.path);
    // The session as the run's background step read it.
    const std::string session = **sync::account::storage::read();
    std::uint64_t round = 0;
    for (auto _ : state) {
        profile_job::Outcome outcome;
        outcome.account = b.account;
        outcome.session = session;
        outcome.result = profile_job::Exchanged { sent,
            profile_job::AccountProfile { "user-1", "Ada " + std::to_string(++round), "teal", "coffee",
                std::to_string(round), std::nullopt } };
        if (profile_job::complete(std::move(outcome), b.path))
            std::abort();
    }
    if (profile_job::Globals::instance().status()->error)
        std::abort();
}
BENCHMARK(BM_CompletionStep)->Unit(benchmark::kMicrosecond);

void BM_EightWindowsTakeTheProfile(benchmark::State& state)
{
    Bench& b = bench();
    std::vector<std::shared_ptr<testing::Fakes>> fakes;
    std::vector<std::unique_ptr<Workspace>> windows;
    for (int i = 0; i < 8; ++i) {
        auto f = std::make_shared<testing::Fakes>();
        f->preferences_path = b.path;
        windows.push_back(testing::main_window(f));
        Workspace* raw = windows.back().get();
        QObject::connect(&profile_job::Globals::instance(), &profile_job::Globals::status_changed, raw,
            [raw] { tavrik_desktop::workspace::sync::receive_profile(*raw); });
        fakes.push_back(std::move(f));
    }
    preferences::Preferences file = *preferences::Preferences::load(b.path);
    const preferences::Accent accents[] = { preferences::Accent::Teal, preferences::Accent::Red };
    double slowest = 0;
    std::uint64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        file.accent = accents[round++ % 2];
        if (!file.save(b.path))
            std::abort();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        profile_job::Globals::instance().publish(profile_job::Status { b.path, profile_job::key(b.account), std::nullopt });
        slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
    }
    if (windows.back()->preferences.accent != file.accent || fakes.back()->theme_applications == 0)
        std::abort();
    state.counters["max_ms"] = slowest;
}
BENCHMARK(BM_EightWindowsTakeTheProfile)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
