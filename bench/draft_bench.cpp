// The recovery draft that follows the typing: a change every 50 ms in a
// window's note (the plain editor's edit, as typing reaches the session)
// until the draft on disk holds it, through the window's own draft executor.
// Quiet (BM_DraftFollowsTyping), and while another writer holds the notebook
// I/O lock 450 ms of every 500 ms, as a long task commit or sync run does
// (BM_DraftFollowsTypingBesideALongWriter). Beside them, the bare write of
// the same draft (BM_CheckpointAlone). A crash may lose what the draft does
// not hold yet: goal, a change on disk well within half a second, whatever
// the notebook's other writers do. The counters are the latencies of the
// 40 changes of a repetition in milliseconds (median, p99, longest); the
// draft file is watched from another thread every half millisecond.
// The notebook is made in a temporary folder and removed at exit.
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_common/digest.h"
#include "tavrik_storage/recovery.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int CHANGES = 40;
constexpr auto CHANGE_EVERY = 50ms;
constexpr const char* NOTE = "Draft.md";
// About 8 KB of ordinary text before the typed line.
const std::string BODY = [] {
    std::string text = "# Draft\n\n";
    while (text.size() < 8 * 1024)
        text += "A paragraph of ordinary notes about the project, written over several days.\n\n";
    return text;
}();

std::string text_of(int change) { return BODY + "change " + std::to_string(change) + "\n"; }

struct Scratch {
    fs::path folder;
    fs::path root;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "tavrik-draft-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        root = folder / "Notebook";
        fs::create_directories(root);
        fs::create_directories(folder / "config");
        std::ofstream(root / NOTE, std::ios::binary) << BODY;
        root = fs::canonical(root);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path draft() const { return root / ".tavrik" / "drafts" / tavrik_common::sha256_hex(NOTE) / "draft.md"; }
};

Scratch& scratch()
{
    static Scratch made;
    return made;
}

void ensure_application()
{
    static int argc = 1;
    static char name[] = "draft_bench";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// The change a draft file holds, or -1.
int change_in(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    const auto at = text.rfind("change ");
    if (text.size() <= BODY.size() || at == std::string::npos)
        return -1;
    return std::atoi(text.c_str() + at + 7);
}

// Watches the draft file and notes when each change is first on disk.
class Watcher {
public:
    explicit Watcher(fs::path file) : m_file(std::move(file)), m_seen(CHANGES + 1, Steady::time_point {})
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int change = change_in(m_file);
                const auto now = Steady::now();
                {
                    std::lock_guard lock(m_mutex);
                    for (int c = 1; c <= change && c <= CHANGES; ++c)
                        if (m_seen[c] == Steady::time_point {})
                            m_seen[c] = now;
                }
                std::this_thread::sleep_for(500us);
            }
        });
    }
    ~Watcher()
    {
        m_stop = true;
        m_thread.join();
    }
    bool seen(int change)
    {
        std::lock_guard lock(m_mutex);
        return m_seen[change] != Steady::time_point {};
    }
    Steady::time_point at(int change)
    {
        std::lock_guard lock(m_mutex);
        return m_seen[change];
    }

private:
    fs::path m_file;
    std::vector<Steady::time_point> m_seen;
    std::mutex m_mutex;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// Another writer that holds the notebook I/O lock 450 ms of every 500 ms.
class LongWriter {
public:
    LongWriter()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                {
                    auto guard = sync::lock_notebook_io();
                    for (int i = 0; i < 45 && !m_stop; ++i)
                        std::this_thread::sleep_for(10ms);
                }
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    ~LongWriter()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

WorkspacePorts quiet_ports()
{
    WorkspacePorts ports;
    // No autosave: only the draft follows the typing.
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch().folder / "config" / "preferences.json"); };
    ports.load_desktop_state = [](desktop_state::StateFile&) { return DesktopState(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    return ports;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

void follow_typing(benchmark::State& state, bool long_writer)
{
    ensure_application();
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { scratch().root, false } }, true, quiet_ports());
    navigation::navigate(*workspace, Selection::Document { NotebookPath::make(NOTE).value() });
    if (!workspace->session || !workspace->session->editor()) {
        state.SkipWithError("the note does not open");
        return;
    }
    std::vector<double> latencies;
    std::optional<LongWriter> writer;
    if (long_writer)
        writer.emplace();
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove(scratch().draft(), ignored);
        Watcher watcher(scratch().draft());
        std::vector<Steady::time_point> changed(CHANGES + 1);
        const auto began = Steady::now();
        for (int change = 1; change <= CHANGES; ++change) {
            while (Steady::now() < began + change * CHANGE_EVERY)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            changed[change] = Steady::now();
            workspace->pages.markdown->set_text(QString::fromStdString(text_of(change)));
        }
        const auto last = Steady::now();
        while (!watcher.seen(CHANGES) && Steady::now() - last < 30s)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        for (int change = 1; change <= CHANGES; ++change) {
            // A change the draft skipped for a newer one counts until the newer is on disk.
            const auto at = watcher.at(change);
            latencies.push_back(at == Steady::time_point {}
                    ? 30000.0
                    : std::chrono::duration<double, std::milli>(at - changed[change]).count());
        }
        // Back to the file's text: the draft is cleared, and the next repetition starts clean.
        workspace->pages.markdown->set_text(QString::fromStdString(BODY));
        const auto back = Steady::now();
        while (fs::exists(scratch().draft()) && Steady::now() - back < 30s)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
}

void BM_DraftFollowsTyping(benchmark::State& state) { follow_typing(state, false); }
void BM_DraftFollowsTypingBesideALongWriter(benchmark::State& state) { follow_typing(state, true); }

void BM_CheckpointAlone(benchmark::State& state)
{
    auto notebook = tavrik_notebook::Notebook::open(scratch().root).expect("the notebook opens");
    const auto path = NotebookPath::make(NOTE).value();
    std::vector<double> latencies;
    int change = 0;
    for (auto _ : state) {
        const auto began = Steady::now();
        if (!tavrik_storage::recovery::checkpoint(notebook, path, text_of(++change % CHANGES + 1))) {
            state.SkipWithError("the draft cannot be written");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
    }
    std::error_code ignored;
    fs::remove(scratch().draft(), ignored);
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
}

} // namespace

BENCHMARK(BM_CheckpointAlone)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftFollowsTyping)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DraftFollowsTypingBesideALongWriter)->Iterations(5)->Unit(benchmark::kMillisecond);
