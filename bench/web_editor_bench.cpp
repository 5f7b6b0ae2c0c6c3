// The editor page host in the real engine (run under xvfb-run, with
// QTWEBENGINE_DISABLE_SANDBOX=1 as root):
// - WebEditor::create to the page's "ready" message, for the first page of
//   the process (the engine and the profile start with it) and for every
//   later page; goal: under 1 s each;
// - a 69,905,068-character "image-upload" message (a 50 MiB picture as
//   Base64, the largest the page sends) posted through window.ipc, carried
//   by the web channel, read by read_message and delivered whole by the
//   pump; with the host process's peak resident memory;
// - a 1 MB note's "change" report (the page's Markdown mode reports the
//   whole text on each edit) posted through window.ipc to its delivery:
//   the longest the UI thread did not answer meanwhile (stall_ms, goal
//   under 16 ms), beside the same message read by read_page_message on
//   the UI thread in the same run (the old road, which read every report
//   there);
// - a 1 MB and a 5 MB note's text both ways, the longest the UI thread did
//   not answer (stall_ms; own_ms without its waits for a processor; goal:
//   under 16 ms): the page's "change" report posted whole through
//   window.ipc (the old road) and as the page posts it, through
//   window.tavrikHost, beside the channel's own reading of the whole
//   message (channel_read_ms: its JSON envelope and the argument's string,
//   timed here); and the note loaded into the page by load_text, beside
//   the same session handed over in one script (the old road);
// - the resident memory of a window holding one note page with a loaded
//   note, host and engine processes together, beside the 300 MB goal.
// One operation per repetition; waits end as soon as their state is there.
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include "tavrik_desktop/workspace/web_editor/message.h"
#include "tavrik_desktop/workspace/web_editor/page.h"

#include "tavrik_desktop/workspace/workspace.h"

#include "markdown_note.h"
#include "ui_stall.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;

namespace {

constexpr std::size_t UPLOAD_CHARACTERS = 69'905'068;

class Handler : public PageMessageHandler {
public:
    std::size_t upload_size = 0;
    std::size_t change_size = 0;
    bool built = false;
    std::uint64_t rendered = 0;
    void web_message(Workspace& w, PageMessage m, QWidget&) override
    {
        if (message_type(m) == "built")
            built = true;
        if (message_type(m) == "rendered" && m.generation)
            rendered = *m.generation;
        if (const auto* change = std::get_if<posted::TextChange>(&m.body); change && change->text)
            change_size = change->text->size();
        if (std::holds_alternative<posted::Ready>(m.body) && note_page(w))
            note_page(w)->ready = true;
        if (const auto* upload = std::get_if<posted::ImageUpload>(&m.body); upload && upload->data)
            upload_size = upload->data->size();
    }
    void task_web_message(Workspace&, PageMessage, QWidget&) override {}
    void canvas_web_message(Workspace&, PageMessage, QWidget&) override {}
};

std::shared_ptr<Handler>& handler()
{
    static auto instance = std::make_shared<Handler>();
    return instance;
}

WorkspacePorts quiet_ports()
{
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional<std::filesystem::path>(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    return ports;
}

// The bench's ports, and its handler of the pages' messages.
WindowWiring quiet_wiring()
{
    WindowWiring wiring;
    wiring.ports = quiet_ports();
    wiring.page_handler = handler();
    return wiring;
}

struct Window {
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    std::unique_ptr<Workspace> workspace = Workspace::create(WindowTarget { WindowTarget::Main {} }, true, quiet_wiring());
    Window()
    {
        widget->resize(1280, 800);
        widget->show();
    }
};

bool wait_for(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(120000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Creates the note page and waits for its "ready"; seconds taken.
double page_to_ready(Window& window, benchmark::State& state)
{
    QElapsedTimer timer;
    timer.start();
    if (!open_note_page(*window.workspace, *window.widget, PageLanguage::English)) {
        state.SkipWithError("the page could not be created");
        return 0;
    }
    if (!wait_for([&] { return note_page(*window.workspace)->ready; })) {
        state.SkipWithError("the page never reported ready");
        return 0;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void BM_FirstPageToReady(benchmark::State& state)
{
    for (auto _ : state) {
        Window window;
        state.SetIterationTime(page_to_ready(window, state));
    }
}
// The first page of the process: it must run once, before the others.
BENCHMARK(BM_FirstPageToReady)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NextPageToReady(benchmark::State& state)
{
    Window window;
    for (auto _ : state) {
        window.workspace->pages.note.reset();
        state.SetIterationTime(page_to_ready(window, state));
    }
}
BENCHMARK(BM_NextPageToReady)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

long peak_kib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One field of a /proc file ("VmRSS:" of status, "Pss:" of smaps_rollup), in KiB.
long proc_kib(long pid, const char* file_name, const QByteArray& field)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file_name)));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// This process and every process it started (the engine's), in KiB: the
// resident sizes added up (shared libraries counted in each process), and
// the proportional sizes (shared pages divided among their processes).
std::pair<long, long> tree_memory_kib()
{
    std::map<long, long> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        long pid = entry.toLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        QByteArray text = stat.readAll();
        // pid (name) state ppid ...: the name may hold spaces.
        QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        parents[pid] = rest.value(1).toLong();
    }
    std::set<long> tree { static_cast<long>(getpid()) };
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.count(parent) && tree.insert(pid).second)
                grew = true;
        }
    }
    long resident = 0;
    long proportional = 0;
    for (long pid : tree) {
        resident += proc_kib(pid, "status", "VmRSS:");
        proportional += proc_kib(pid, "smaps_rollup", "Pss:");
    }
    return { resident, proportional };
}

void BM_ImageUploadThroughTheChannel(benchmark::State& state)
{
    Window window;
    if (!open_note_page(*window.workspace, *window.widget, PageLanguage::English)
        || !wait_for([&] { return note_page(*window.workspace)->ready; })) {
        state.SkipWithError("no page");
        return;
    }
    WebEditor* page = note_page(*window.workspace);
    for (auto _ : state) {
        handler()->upload_size = 0;
        handler()->built = false;
        // Built in the page first, outside the timed part.
        page->evaluate("window.__upload = JSON.stringify({type: 'image-upload', generation: 0, request_id: 1,"
                       " name: 'a.png', data: 'A'.repeat(" + std::to_string(UPLOAD_CHARACTERS) + ")});"
                       "window.ipc.postMessage(JSON.stringify({type: 'built'}));");
        if (!wait_for([] { return handler()->built; })) {
            state.SkipWithError("the page could not build the upload");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        page->evaluate("window.ipc.postMessage(window.__upload); window.__upload = null;");
        if (!wait_for([] { return handler()->upload_size != 0; })) {
            state.SkipWithError("the upload never arrived");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        if (handler()->upload_size != UPLOAD_CHARACTERS) {
            state.SkipWithError("the upload arrived cut");
            return;
        }
    }
    state.counters["host_peak_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
}
BENCHMARK(BM_ImageUploadThroughTheChannel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A 1 MB note as the page's Markdown mode reports it on each edit.
QString change_report()
{
    const QString note = mixed_markdown_note(1024 * 1024);
    return QStringLiteral("{\"type\":\"change\",\"generation\":0,\"text\":")
        + QString::fromStdString(nlohmann::json(note.toStdString()).dump()) + QStringLiteral("}");
}

void BM_ChangeReportThroughTheChannel(benchmark::State& state)
{
    Window window;
    if (!open_note_page(*window.workspace, *window.widget, PageLanguage::English)
        || !wait_for([&] { return note_page(*window.workspace)->ready; })) {
        state.SkipWithError("no page");
        return;
    }
    WebEditor* page = note_page(*window.workspace);
    const QString report = change_report();
    const std::string script = "window.__change = " + QString::fromStdString(nlohmann::json(report.toStdString()).dump()).toStdString() + ";"
        "window.ipc.postMessage(JSON.stringify({type: 'built'}));";
    bench_support::UiStallProbe probe;
    double stall = 0;
    for (auto _ : state) {
        handler()->change_size = 0;
        handler()->built = false;
        page->evaluate(script);
        if (!wait_for([] { return handler()->built; })) {
            state.SkipWithError("the page could not build the report");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        probe.restart();
        page->evaluate("window.ipc.postMessage(window.__change); window.__change = null;");
        if (!wait_for([] { return handler()->change_size != 0; })) {
            state.SkipWithError("the report never arrived");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        stall = std::max(stall, probe.longest_ms());
    }
    state.counters["stall_ms"] = stall;
}
BENCHMARK(BM_ChangeReportThroughTheChannel)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The old road's share of the UI thread: the same report read there.
void BM_ChangeReportReadOnTheUiThread(benchmark::State& state)
{
    const QByteArray report = change_report().toUtf8();
    for (auto _ : state) {
        auto message = read_page_message(std::string_view(report.constData(), static_cast<std::size_t>(report.size())));
        if (!message) {
            state.SkipWithError("the report did not read");
            return;
        }
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_ChangeReportReadOnTheUiThread)->Iterations(10)->Unit(benchmark::kMillisecond);

double ms_of(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The channel's envelope of one call of the host's postMessage, as
// qwebchannel.js writes it.
QByteArray channel_envelope(const QString& argument)
{
    QJsonObject call { { QStringLiteral("type"), 6 }, { QStringLiteral("object"), QStringLiteral("host") },
        { QStringLiteral("method"), 5 }, { QStringLiteral("args"), QJsonArray { argument } }, { QStringLiteral("id"), 7 } };
    return QJsonDocument(call).toJson(QJsonDocument::Compact);
}

// The note page with a note of `megabytes` of mixed Markdown, or none.
struct LongNotePage {
    Window window;
    WebEditor* page = nullptr;
    std::string markdown;

    explicit LongNotePage(std::int64_t megabytes)
        : markdown(mixed_markdown_note(megabytes * 1024 * 1024).toStdString())
    {
        if (!open_note_page(*window.workspace, *window.widget, PageLanguage::English)
            || !wait_for([&] { return note_page(*window.workspace)->ready; }))
            return;
        page = note_page(*window.workspace);
        (void)page->place({ 256, 48, 1024, 752 }, *window.widget);
        // Settle: the page of the case before goes away meanwhile (its
        // teardown runs on the UI thread too).
        QElapsedTimer settle;
        settle.start();
        wait_for([&] { return settle.elapsed() > 2000; });
    }
};

// The longest stall of each phase, with and without the waits for a processor.
struct WorstStall {
    double stall = 0;
    double own = 0;
    void add(bench_support::UiStallProbe& probe)
    {
        stall = std::max(stall, probe.longest_ms());
        own = std::max(own, probe.longest_own_ms());
    }
};

// The note's "change" report posted whole through window.ipc (road 0) or as
// the page posts its messages, through window.tavrikHost (road 1).
void BM_LongNoteReportToTheHost(benchmark::State& state)
{
    LongNotePage note(state.range(0));
    if (!note.page) {
        state.SkipWithError("no page");
        return;
    }
    const char* road = state.range(1) == 0 ? "window.ipc" : "window.tavrikHost";
    const std::string build = "window.__note = " + json_string(note.markdown) + ";"
        "window.ipc.postMessage(JSON.stringify({type: 'built'}));";
    const QByteArray envelope = channel_envelope(QString::fromStdString(
        nlohmann::json { { "type", "change" }, { "generation", 0 }, { "text", note.markdown } }.dump()));
    bench_support::UiStallProbe probe;
    WorstStall worst;
    double channel_read = 1e9;
    for (auto _ : state) {
        handler()->change_size = 0;
        handler()->built = false;
        note.page->evaluate(build);
        if (!wait_for([] { return handler()->built; })) {
            state.SkipWithError("the page could not build the report");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        probe.restart();
        note.page->evaluate(std::string(road) + ".postMessage(JSON.stringify({type: 'change', generation: 0, text: window.__note}));"
            " window.__note = null;");
        if (!wait_for([&] { return handler()->change_size == note.markdown.size(); })) {
            state.SkipWithError("the report never arrived whole");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        worst.add(probe);
        // The channel's own reading of the report posted whole, on this thread.
        QElapsedTimer reading;
        reading.start();
        const QJsonDocument document = QJsonDocument::fromJson(envelope);
        const QString argument = document.object().value(QStringLiteral("args")).toArray().at(0).toString();
        channel_read = std::min(channel_read, ms_of(reading));
        benchmark::DoNotOptimize(argument);
    }
    state.counters["stall_ms"] = worst.stall;
    state.counters["own_ms"] = worst.own;
    state.counters["channel_read_ms"] = channel_read;
}
BENCHMARK(BM_LongNoteReportToTheHost)->ArgsProduct({ { 1, 5 }, { 0, 1 } })->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The note loaded into the page by load_text (road 1), beside the same
// session handed over in one script (road 0, the old road): the call
// (load_ms), the longest stall until the page has rendered the note, and
// the one script's text and its QString (script_ms).
void BM_LongNoteLoadedIntoThePage(benchmark::State& state)
{
    LongNotePage note(state.range(0));
    if (!note.page) {
        state.SkipWithError("no page");
        return;
    }
    const std::string base = json_string("tavrik-asset://" + note.page->host_label() + "/notebook/Long%2Emd");
    bench_support::UiStallProbe probe;
    WorstStall worst;
    double load_call = 0;
    double script = 1e9;
    for (auto _ : state) {
        const std::uint64_t generation = note.page->generation + 1;
        QElapsedTimer building;
        building.start();
        const std::string whole = "window.tavrikEditor.setSession(...[" + std::to_string(generation) + ","
            + json_string(note.markdown) + "," + base + ",\"Long\",null]);";
        benchmark::DoNotOptimize(QString::fromStdString(whole));
        script = std::min(script, ms_of(building));

        QElapsedTimer timer;
        timer.start();
        probe.restart();
        if (state.range(1) == 0) {
            note.page->evaluate(whole);
            note.page->generation = generation;
        } else {
            (void)note.page->load_text(QDir::tempPath().toStdString(), "Long.md", note.markdown, "Long", std::nullopt, std::nullopt);
        }
        load_call = std::max(load_call, ms_of(timer));
        if (!wait_for([&] { return handler()->rendered == generation; })) {
            state.SkipWithError("the page never rendered the note");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        worst.add(probe);
    }
    state.counters["load_ms"] = load_call;
    state.counters["stall_ms"] = worst.stall;
    state.counters["own_ms"] = worst.own;
    state.counters["script_ms"] = script;
}
BENCHMARK(BM_LongNoteLoadedIntoThePage)->ArgsProduct({ { 1, 5 }, { 0, 1 } })->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WindowWithNotePageMemory(benchmark::State& state)
{
    for (auto _ : state) {
        Window window;
        if (!open_note_page(*window.workspace, *window.widget, PageLanguage::English)
            || !wait_for([&] { return note_page(*window.workspace)->ready; })) {
            state.SkipWithError("no page");
            return;
        }
        WebEditor* page = note_page(*window.workspace);
        std::string note = "# Plan\n\n";
        for (int i = 0; i < 200; ++i)
            note += "- [ ] task " + std::to_string(i) + "\n\nA paragraph of text for the note, line " + std::to_string(i) + ".\n\n";
        (void)page->load_text(QDir::tempPath().toStdString(), "Plan.md", note, "Plan", std::nullopt, std::nullopt);
        (void)page->place({ 256, 48, 1024, 752 }, *window.widget);
        // Settle: let the page lay the note out.
        QElapsedTimer settle;
        settle.start();
        wait_for([&] { return settle.elapsed() > 2000; });
        auto [resident, proportional] = tree_memory_kib();
        state.counters["resident_MiB"] = static_cast<double>(resident) / 1024.0;
        state.counters["proportional_MiB"] = static_cast<double>(proportional) / 1024.0;
        state.counters["goal_MiB"] = 300;
    }
}
BENCHMARK(BM_WindowWithNotePageMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    apply_rendering();
    register_schemes();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
