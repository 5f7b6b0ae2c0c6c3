// The window side of the MCP server on the offscreen platform, with a real
// window on a notebook of 10,000 notes and one of them open:
// - 100 client threads each sending one tools/call read_note at once: all
//   answered without a transport error, in under 100 × 110 ms + 10 %
//   (12.1 s), while the UI thread's longest gap between ticks of a 1 ms
//   probe timer stays under 16 ms; beside the same probe with the server
//   idle;
// - 100 clients, each on a connection of its own (a new one when the server
//   closes it), calling read_note over and over for 15 s: the median and
//   p99 of a call's time (goals 1 s and 3 s), calls per second, the fewest
//   and most calls of one client, and the UI thread's longest gap; beside
//   one client alone doing the same for 3 s;
// - the same with clients of the official MCP TypeScript SDK under node
//   (bench/mcp_sdk_readers.mjs), each connected (initialize) before the
//   span starts: median and p99 (goals 1 s and 3 s), fewest and most calls
//   of one client (fair: within 2x of each other), and "sidebar_paints",
//   the paint events of the sidebar's widgets meanwhile (goal: 0, a read
//   tool changes nothing the sidebar shows); beside one SDK client alone
//   and the idle window's sidebar paints over the same span;
// - the UI-thread time of answering one get_state and one prepare_content
//   (clean editor): goal under 2 ms each, beside taking a command and
//   answering it with an empty object;
// - the settings' switch turned on and off over and over while a client
//   keeps calling read_note, or search_notes through every note (on a
//   connection of its own, a new one after a refusal): the UI thread's
//   longest stall (bench/ui_stall.h; "own": less the waits for a processor)
//   from a turn on, or off, to 300 ms after it; goal under 16 ms each.
#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/ai_panel/panel.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"
#include "raw_http.h"
#include "ui_stall.h"

#include "tavrik_core/ai/bridge.h"
#include "tavrik_core/ai/server.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtGui/QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using tavrik_common::Json;
using namespace std::chrono_literals;

namespace {

constexpr int NOTES = 10000;
constexpr int CLIENTS = 100;

// A window on the notebook, shown, with the server started from it.
struct Window {
    testing::Scratch scratch;
    std::shared_ptr<testing::Fakes> fakes = std::make_shared<testing::Fakes>();
    std::filesystem::path root;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<view::WorkspaceWindow> window;

    Window()
    {
        std::map<std::string, std::string> files;
        for (int i = 0; i < NOTES; ++i)
            files["Folder " + std::to_string(i % 50) + "/Note " + std::to_string(i) + ".md"]
                = "# Note " + std::to_string(i) + "\n\nSome text of the note.\n";
        root = scratch.notebook("Bench", files);
        workspace = testing::main_window(fakes, root, true);
        workspace->wiring().ports.after = qt_single_shot;
        workspace->wiring().ports.start_mcp_server = [] {
            tavrik_core::ai::ServerOptions options;
            options.port = 0;
            return tavrik_core::ai::McpServer::start_with_local_io({}, &sync::notebook_local_io(), options);
        };
        navigation::navigate(*workspace, testing::document("Folder 7/Note 7.md"));
        window = std::make_unique<view::WorkspaceWindow>(*workspace);
        window->resize(1280, 800);
        window->show();
        while (!window->windowHandle() || !window->windowHandle()->isExposed())
            QCoreApplication::processEvents();
    }
    ~Window()
    {
        window.reset();
        workspace.reset();
    }

    // Starts the server as its panel does; false, the case skipped, when
    // it does not start.
    bool start_server(benchmark::State& state)
    {
        if (ai_panel::start_ai(*workspace))
            return true;
        state.SkipWithError("the server did not start");
        return false;
    }
};

// Runs the window's events for `ms` milliseconds.
void run_events_for(qint64 ms)
{
    QElapsedTimer spent;
    spent.start();
    while (spent.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The longest gap between ticks of a 1 ms timer while `busy` holds.
struct Probe {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;

    Probe()
    {
        timer.setInterval(1);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }
    void start()
    {
        longest = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    double longest_ms() const { return double(longest) / 1e6; }
};

// The paint events of every widget inside the window's sidebar, counted
// while it is installed on the application.
struct SidebarPaints final : QObject {
    QWidget* sidebar = nullptr;
    int paints = 0;

    explicit SidebarPaints(QWidget* window) : sidebar(window->findChild<QWidget*>(QStringLiteral("sidebar")))
    {
        qApp->installEventFilter(this);
    }
    ~SidebarPaints() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && sidebar && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (widget == sidebar || sidebar->isAncestorOf(widget))
                ++paints;
        }
        return false;
    }
};

bool read_note(std::uint16_t port)
{
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_note",)"
                             R"("arguments":{"path":"Folder 3/Note 3.md"}}})";
    tavrik_core::ai::testing::RawClient client(port);
    if (!client.connected()
        || !client.send(tavrik_core::ai::testing::post(body, "127.0.0.1:" + std::to_string(port))))
        return false;
    auto reply = client.reply(60s);
    return reply && reply->status == 200 && reply->body.find("\"isError\":false") != std::string::npos;
}

void BM_HundredClientsReadNote(benchmark::State& state)
{
    Window w;
    if (!w.start_server(state))
        return;
    const std::uint16_t port = w.workspace->mcp_server->port();
    Probe probe;
    double longest = 0;
    int failures = 0;
    for (auto _ : state) {
        std::atomic<int> done { 0 };
        std::atomic<int> failed { 0 };
        std::vector<std::thread> clients;
        probe.start();
        for (int i = 0; i < CLIENTS; ++i)
            clients.emplace_back([&] {
                if (!read_note(port))
                    ++failed;
                ++done;
            });
        while (done < CLIENTS)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        probe.timer.stop();
        for (auto& client : clients)
            client.join();
        longest = std::max(longest, probe.longest_ms());
        failures += failed;
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["transport_errors"] = failures;
}
BENCHMARK(BM_HundredClientsReadNote)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One client's calls until `until`: a connection kept while the server
// keeps it, each call's time in `times`; false on a transport error.
bool keep_reading(std::uint16_t port, int client, std::chrono::steady_clock::time_point until,
    std::vector<double>& times)
{
    using tavrik_core::ai::testing::RawClient;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::unique_ptr<RawClient> connection;
    for (int call = 0; std::chrono::steady_clock::now() < until; ++call) {
        const int note = (client * 37 + call) % NOTES;
        const std::string path = "Folder " + std::to_string(note % 50) + "/Note " + std::to_string(note) + ".md";
        const std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(call)
            + R"(,"method":"tools/call","params":{"name":"read_note","arguments":{"path":")" + path + R"("}}})";
        const auto started = std::chrono::steady_clock::now();
        if (!connection)
            connection = std::make_unique<RawClient>(port);
        if (!connection->connected() || !connection->send(tavrik_core::ai::testing::post(body, host)))
            return false;
        auto reply = connection->reply(60s);
        if (!reply || reply->status != 200 || reply->body.find("\"isError\":false") == std::string::npos)
            return false;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        if (reply->header("Connection") == std::optional<std::string>("close"))
            connection.reset();
    }
    return true;
}

double percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(std::ceil(share * double(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

void clients_keep_reading(benchmark::State& state, int count, std::chrono::seconds span)
{
    Window w;
    if (!w.start_server(state))
        return;
    const std::uint16_t port = w.workspace->mcp_server->port();
    Probe probe;
    for (auto _ : state) {
        std::vector<std::vector<double>> times(count);
        std::atomic<int> done { 0 };
        std::atomic<int> failed { 0 };
        std::vector<std::thread> clients;
        probe.start();
        const auto until = std::chrono::steady_clock::now() + span;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            clients.emplace_back([&, i] {
                if (!keep_reading(port, i, until, times[i]))
                    ++failed;
                ++done;
            });
        while (done < count)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        probe.timer.stop();
        for (auto& client : clients)
            client.join();

        std::vector<double> all;
        std::size_t fewest = SIZE_MAX;
        std::size_t most = 0;
        for (const auto& one : times) {
            all.insert(all.end(), one.begin(), one.end());
            fewest = std::min(fewest, one.size());
            most = std::max(most, one.size());
        }
        std::sort(all.begin(), all.end());
        state.counters["median_ms"] = percentile(all, 0.5);
        state.counters["p99_ms"] = percentile(all, 0.99);
        state.counters["calls"] = double(all.size());
        state.counters["calls_per_s"] = double(all.size()) / seconds;
        state.counters["fewest_calls"] = double(fewest);
        state.counters["most_calls"] = double(most);
        state.counters["longest_gap_ms"] = probe.longest_ms();
        state.counters["transport_errors"] = failed.load();
    }
}

// `count` SDK clients reading for `span` under node, with the window's
// event loop running; the sidebar's paints counted meanwhile.
void sdk_clients_keep_reading(benchmark::State& state, int count, std::chrono::seconds span)
{
#if defined(TAVRIK_NODE_EXECUTABLE)
    Window w;
    if (!w.start_server(state))
        return;
    const std::uint16_t port = w.workspace->mcp_server->port();
    // What showing the window and starting the server asked of the sidebar
    // is painted before the count starts.
    run_events_for(500);
    Probe probe;
    for (auto _ : state) {
        QProcess node;
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        SidebarPaints sidebar(w.window.get());
        probe.start();
        node.start(QStringLiteral(TAVRIK_NODE_EXECUTABLE),
            { QStringLiteral(TAVRIK_MCP_SDK_READERS), QStringLiteral(TAVRIK_MCP_SDK_FOLDER),
                QStringLiteral("http://127.0.0.1:%1/mcp").arg(port), QString::number(count),
                QString::number(span.count()), QString::number(NOTES) });
        while (node.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        probe.timer.stop();
        const int paints = sidebar.paints;
        const QJsonObject report = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
        if (node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0 || report.isEmpty()) {
            state.SkipWithError("the SDK clients did not finish");
            return;
        }
        std::vector<double> all;
        std::size_t fewest = SIZE_MAX;
        std::size_t most = 0;
        for (const auto& one : report[QStringLiteral("times")].toArray()) {
            const QJsonArray calls = one.toArray();
            for (const auto& call : calls)
                all.push_back(call.toDouble());
            fewest = std::min(fewest, std::size_t(calls.size()));
            most = std::max(most, std::size_t(calls.size()));
        }
        std::sort(all.begin(), all.end());
        if (const QString first = report[QStringLiteral("firstFailure")].toString(); !first.isEmpty())
            std::fprintf(stderr, "first failed call: %s\n", qPrintable(first));
        state.counters["median_ms"] = percentile(all, 0.5);
        state.counters["p99_ms"] = percentile(all, 0.99);
        state.counters["calls"] = double(all.size());
        state.counters["calls_per_s"] = double(all.size()) / double(span.count());
        state.counters["fewest_calls"] = double(fewest);
        state.counters["most_calls"] = double(most);
        state.counters["failed_calls"] = report[QStringLiteral("failures")].toDouble();
        state.counters["longest_gap_ms"] = probe.longest_ms();
        state.counters["sidebar_paints"] = paints;
    }
#else
    (void)count;
    (void)span;
    state.SkipWithError("node was not found when this was built");
#endif
}

// The idle window's sidebar over the span of the SDK clients' case.
void BM_SidebarPaintsIdle(benchmark::State& state)
{
    Window w;
    if (!w.start_server(state))
        return;
    run_events_for(500);
    for (auto _ : state) {
        SidebarPaints sidebar(w.window.get());
        run_events_for(15000);
        state.counters["sidebar_paints"] = sidebar.paints;
    }
}

void BM_HundredClientsKeepReading(benchmark::State& state) { clients_keep_reading(state, CLIENTS, 15s); }
void BM_HundredSdkClientsKeepReading(benchmark::State& state) { sdk_clients_keep_reading(state, CLIENTS, 15s); }
void BM_OneSdkClientKeepsReading(benchmark::State& state) { sdk_clients_keep_reading(state, 1, 3s); }
BENCHMARK(BM_SidebarPaintsIdle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OneSdkClientKeepsReading)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HundredSdkClientsKeepReading)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
void BM_OneClientKeepsReading(benchmark::State& state) { clients_keep_reading(state, 1, 3s); }
BENCHMARK(BM_OneClientKeepsReading)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_HundredClientsKeepReading)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ProbeWithTheServerIdle(benchmark::State& state)
{
    Window w;
    if (!w.start_server(state))
        return;
    Probe probe;
    double longest = 0;
    for (auto _ : state) {
        probe.start();
        run_events_for(2000);
        probe.timer.stop();
        longest = std::max(longest, probe.longest_ms());
    }
    state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_ProbeWithTheServerIdle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One command through a bridge of the bench's own, the window's answer
// alone timed: `answer` (none: an empty object, the floor).
void answer_loop(benchmark::State& state, const char* action)
{
    Window w;
    auto bridge = std::make_shared<tavrik_core::ai::bridge::AppBridge>(nullptr);
    bridge->enable();
    for (auto _ : state) {
        state.PauseTiming();
        Json command = Json::object();
        command["action"] = action ? action : "none";
        auto reply = std::async(std::launch::async, [bridge, command] { return bridge->request(command); });
        std::optional<Json> record;
        while (!(record = bridge->next_command()))
            std::this_thread::yield();
        state.ResumeTiming();
        if (action)
            ai_panel::answer_ai(*w.workspace, bridge, std::move(*record));
        else
            bridge->respond((*record)["id"].get<std::uint64_t>(), Json::object());
        state.PauseTiming();
        if (!reply.get())
            state.SkipWithError("the command failed");
        state.ResumeTiming();
    }
}

void BM_AnswerGetState(benchmark::State& state) { answer_loop(state, "get_state"); }
void BM_AnswerPrepareContent(benchmark::State& state) { answer_loop(state, "prepare_content"); }
void BM_RespondEmpty(benchmark::State& state) { answer_loop(state, nullptr); }
BENCHMARK(BM_AnswerGetState)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_AnswerPrepareContent)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_RespondEmpty)->Unit(benchmark::kMicrosecond)->Iterations(200);

bool search_notes(std::uint16_t port)
{
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_notes",)"
                             R"("arguments":{"query":"text of the note"}}})";
    tavrik_core::ai::testing::RawClient client(port);
    if (!client.connected()
        || !client.send(tavrik_core::ai::testing::post(body, "127.0.0.1:" + std::to_string(port))))
        return false;
    auto reply = client.reply(60s);
    return reply && reply->status == 200 && reply->body.find("\"isError\":false") != std::string::npos;
}

// A port free now: the switch's every start binds this one, as the
// program's fixed port, so that the client keeps finding it.
std::uint16_t free_port()
{
    auto probe = tavrik_core::ai::McpServer::start({}, [] {
        tavrik_core::ai::ServerOptions options;
        options.port = 0;
        return options;
    }());
    return probe ? (*probe)->port() : 0;
}

void BM_SwitchWhileAClientReads(benchmark::State& state)
{
    Window w;
    const std::uint16_t port = free_port();
    w.workspace->wiring().ports.start_mcp_server = [port] {
        tavrik_core::ai::ServerOptions options;
        options.port = port;
        return tavrik_core::ai::McpServer::start_with_local_io({}, &sync::notebook_local_io(), options);
    };
    std::atomic<bool> stop { false };
    std::atomic<int> answered { 0 };
    // 0: the walk's reader of one note; 1: a search through every note,
    // whose worker a stop joins.
    const bool searches = state.range(0) == 1;
    std::thread reader([&] {
        while (!stop) {
            if (searches ? search_notes(port) : read_note(port))
                ++answered;
            else
                std::this_thread::sleep_for(5ms);
        }
    });
    ai_panel::AiPanelState panel;
    panel.workspace = w.workspace.get();
    bench_support::UiStallProbe probe;
    double on_worst = 0, off_worst = 0, on_all = 0, off_all = 0;
    for (auto _ : state) {
        probe.restart();
        ai_panel::switch_server(panel);
        if (!ai_panel::running(panel)) {
            state.SkipWithError(panel.error.value_or("the server did not start").c_str());
            break;
        }
        run_events_for(300);
        on_worst = std::max(on_worst, probe.longest_own_ms());
        on_all = std::max(on_all, probe.longest_ms());
        probe.restart();
        ai_panel::switch_server(panel);
        if (ai_panel::running(panel)) {
            state.SkipWithError("the server did not stop");
            break;
        }
        run_events_for(300);
        off_worst = std::max(off_worst, probe.longest_own_ms());
        off_all = std::max(off_all, probe.longest_ms());
    }
    stop = true;
    reader.join();
    state.counters["on_stall_own_ms"] = on_worst;
    state.counters["on_stall_ms"] = on_all;
    state.counters["off_stall_own_ms"] = off_worst;
    state.counters["off_stall_ms"] = off_all;
    state.counters["reads_answered"] = answered.load();
}
BENCHMARK(BM_SwitchWhileAClientReads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
