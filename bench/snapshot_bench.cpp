// A gated note switch on the real note page (run under xvfb-run, with
// QTWEBENGINE_DISABLE_SANDBOX=1 as root): the note page holds a 1 MB note;
// the user opens another note, so the gate asks the page, the reply is read
// and stored, and the switch runs. Reported per switch:
// - host_ms: the request (with_web_snapshot), reading the reply
//   (read_message of the posted text) and storing it (the note page's
//   "snapshot" branch without the action); goal: under 10 ms;
// - page_ms: the rest of the round trip (the page takes its Markdown and
//   posts it, the channel carries it);
// - action_ms: the switch itself (saving the 1 MB note and opening the other).
#include "tavrik_desktop/workspace/web_editor/snapshot.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <fstream>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;

namespace {

double ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Times the note page's "snapshot" branch; the action inside is timed apart.
struct Timings {
    double branch_ms = 0;
    double action_ms = 0;
};
Timings& timings()
{
    static Timings t;
    return t;
}

class TimedHandler : public PageMessageHandler {
public:
    void web_message(Workspace& w, PageMessage m, QWidget&) override
    {
        if (std::holds_alternative<posted::Ready>(m.body) && note_page(w))
            note_page(w)->ready = true;
        if (const auto* reply = std::get_if<posted::Snapshot>(&m.body)) {
            QElapsedTimer timer;
            timer.start();
            web_snapshot_message(w, m.generation, *reply);
            timings().branch_ms = ms(timer);
        }
    }
    void task_web_message(Workspace&, PageMessage, QWidget&) override {}
    void canvas_web_message(Workspace&, PageMessage, QWidget&) override {}
};

WorkspacePorts quiet_ports()
{
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional<std::filesystem::path>(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    return ports;
}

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

std::string big_note()
{
    std::string text = "# Big\n\n";
    for (int i = 0; text.size() < 1'000'000; ++i)
        text += "Paragraph " + std::to_string(i) + " of a long note, with some words to carry it along.\n\n";
    return text;
}

void BM_GatedNoteSwitch(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::filesystem::path root = std::filesystem::canonical(dir.path().toStdString());
    const std::string text = big_note();
    std::ofstream(root / "Big.md", std::ios::binary) << text;
    std::ofstream(root / "Other.md", std::ios::binary) << "# Other\n";
    QWidget window;
    window.resize(1280, 800);
    window.show();
    WindowWiring wiring;
    wiring.ports = quiet_ports();
    wiring.page_handler = std::make_shared<TimedHandler>();
    auto workspace = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(wiring));
    if (!open_note_page(*workspace, window, PageLanguage::English)
        || !wait_for([&] { return note_page(*workspace)->ready; })) {
        state.SkipWithError("the page did not start");
        return;
    }
    const auto big = tavrik_notebook::NotebookPath::make("Big.md").value();
    const auto other = tavrik_notebook::NotebookPath::make("Other.md").value();
    double host = 0;
    double requests = 0;
    double reads = 0;
    double stores = 0;
    double page_time = 0;
    double action = 0;
    for (auto _ : state) {
        state.PauseTiming();
        navigation::navigate(*workspace, Selection::Document { big });
        WebEditor* page = note_page(*workspace);
        (void)page->load_text(root, "Big.md", workspace->session->editor()->text, "Big", std::nullopt, std::nullopt);
        page->document = { root, "Big.md" };
        (void)page->place({ 0, 0, 900, 700 }, window);
        // An untimed exchange first: the page has taken the document in.
        bool loaded = false;
        request_web_snapshot(*workspace, SnapshotPage::Note, false, [&loaded](Workspace&) { loaded = true; });
        if (!wait_for([&] { return loaded; })) {
            state.SkipWithError("the page never took the note");
            return;
        }
        state.ResumeTiming();

        QElapsedTimer round_trip;
        round_trip.start();
        QElapsedTimer request;
        request.start();
        bool switched = false;
        web_editor::with_web_snapshot(*workspace, [&, other](Workspace& w) {
            QElapsedTimer timer;
            timer.start();
            navigation::navigate(w, Selection::Document { other });
            timings().action_ms = ms(timer);
            switched = true;
        });
        const double request_ms = ms(request);
        if (!wait_for([&] { return switched; })) {
            state.SkipWithError("the page never answered");
            return;
        }
        const double total = ms(round_trip);

        // Reading a reply of that size, as the channel's callback does.
        nlohmann::json reply = { { "type", "snapshot" }, { "generation", 1 }, { "token", 1 }, { "text", text },
            { "blocked", false }, { "finishEditing", true } };
        const std::string posted = reply.dump();
        QElapsedTimer reading;
        reading.start();
        auto message = read_page_message(posted);
        benchmark::DoNotOptimize(message);
        const double read_ms = ms(reading);

        const double stored_ms = timings().branch_ms - timings().action_ms;
        host += request_ms + read_ms + stored_ms;
        requests += request_ms;
        reads += read_ms;
        stores += stored_ms;
        action += timings().action_ms;
        page_time += total - request_ms - timings().branch_ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["host_ms"] = host / n;
    state.counters["request_ms"] = requests / n;
    state.counters["read_ms"] = reads / n;
    state.counters["store_ms"] = stores / n;
    state.counters["page_ms"] = page_time / n;
    state.counters["action_ms"] = action / n;
}
BENCHMARK(BM_GatedNoteSwitch)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    register_schemes();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
