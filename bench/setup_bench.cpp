// The notebook setup commands, on the UI thread's side:
// - open_folder_10k: choose_folder's continuation (the picker answers at
//   once) on a folder of 10,000 notes in 100 folders until the window shows
//   it, its tree walked as well, beside Notebook::scan of the same folder
//   (scan_10k). Goal: under 300 ms.
// - open_stall_100k: the same continuation on a folder of 100,000 entries
//   (a home folder: 1,000 folders of 100 files, a tenth of them notes), the
//   walk left to the background: what the UI thread waits, beside its scan
//   (scan_100k).
// - create_from_10k: creating a notebook from a window whose 10,000-note
//   notebook is open with an edited note (save, create, switch, remember),
//   beside Notebook::create_named alone (create_named). Goal: under 30 ms.
// The folders are made once in a temporary folder and removed at exit. Runs
// with the offscreen platform.
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/setup/commands.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_notebook/notebook.h"

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tavrik_desktop::workspace;

namespace {

struct Scratch {
    fs::path base;
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
};

void fill(const fs::path& root, int folders, int files, int note_every)
{
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = root / ("Folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i) {
            const bool note = i % note_every == 0;
            std::ofstream(folder / ("entry " + std::to_string(i) + (note ? ".md" : ".dat")))
                << "# Entry " << i << "\n\nSome text of the entry.\n";
        }
    }
}

const fs::path& scratch()
{
    static std::unique_ptr<Scratch> made;
    if (!made) {
        std::string pattern = (fs::temp_directory_path() / "tavrik-setup-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        made = std::make_unique<Scratch>();
        made->base = fs::canonical(pattern);
        fs::create_directories(made->base / "config");
        std::ofstream(made->base / "config" / "preferences.json") << "{}";
        fs::create_directories(made->base / "Start");
        std::ofstream(made->base / "Start" / "a.md") << "# A\n";
        fill(made->base / "Notes", 100, 100, 1);
        fill(made->base / "Home", 1000, 100, 10);
        fs::create_directories(made->base / "Parents");
        fs::create_directories(made->base / "Alone");
    }
    return made->base;
}

void ensure_application()
{
    static int argc = 1;
    static char name[] = "setup_bench";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// Answers every question at once with `path`.
struct Picker final : setup::PathPicker {
    fs::path path;
    void ask(QWidget&, const setup::PathRequest&, std::function<void(setup::PathAnswer)> answer) override
    {
        answer(setup::PathAnswer { setup::PathAnswer::Paths { { path } } });
    }
};

// A window on `open`; the walk of a notebook's folders runs at once when
// `walk` is set and is dropped otherwise.
std::unique_ptr<Workspace> window(const fs::path& open, bool walk)
{
    ensure_application();
    WorkspacePorts ports;
    ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
    ports.preferences_path = [] { return std::optional(scratch() / "config" / "preferences.json"); };
    ports.load_desktop_state = [](desktop_state::StateFile&) { return DesktopState(); };
    ports.save_desktop_state = [](desktop_state::StateFile&, const DesktopState&) { return std::optional<std::string>(); };
    ports.system_locale = [] { return QStringLiteral("en_US"); };
    ports.run_walk = [walk](BackgroundJob job) {
        if (!walk)
            return;
        if (auto answer = job())
            answer();
    };
    // The sidebar's reload and the task listings are not what is measured.
    ports.run_in_background = [](BackgroundJob) {};
    ports.run_listing = [](BackgroundJob) {};
    WindowWiring wiring;
    wiring.ports = std::move(ports);
    return Workspace::create(WindowTarget { WindowTarget::Main { open, false } }, false, std::move(wiring));
}

std::shared_ptr<Picker> install_picker()
{
    auto picker = std::make_shared<Picker>();
    setup::set_path_picker(picker);
    return picker;
}

void open_folder(benchmark::State& state, const char* folder, bool walk)
{
    auto picker = install_picker();
    auto w = window(scratch() / "Start", walk);
    QWidget owner;
    for (auto _ : state) {
        picker->path = scratch() / folder;
        setup::choose_folder(*w, owner);
        state.PauseTiming();
        if (!w->session || w->session->notebook().root() != scratch() / folder || w->error) {
            state.SkipWithError(w->error.value_or("not opened").c_str());
            break;
        }
        navigation::switch_notebook_now(*w, scratch() / "Start");
        state.ResumeTiming();
    }
    setup::set_path_picker(nullptr);
}

void scan(benchmark::State& state, const char* folder)
{
    for (auto _ : state) {
        auto notebook = tavrik_notebook::Notebook::open(scratch() / folder);
        auto tree = notebook ? notebook->scan() : tavrik_notebook::Result<tavrik_notebook::Snapshot>(notebook.error());
        if (!tree)
            state.SkipWithError(tree.error().message.c_str());
        benchmark::DoNotOptimize(tree);
    }
}

void open_folder_10k(benchmark::State& state) { open_folder(state, "Notes", true); }
void scan_10k(benchmark::State& state) { scan(state, "Notes"); }
void open_stall_100k(benchmark::State& state) { open_folder(state, "Home", false); }
void scan_100k(benchmark::State& state) { scan(state, "Home"); }

void create_from_10k(benchmark::State& state)
{
    auto picker = install_picker();
    picker->path = scratch() / "Parents";
    auto w = window(scratch() / "Notes", true);
    navigation::navigate(*w, Selection(Selection::Document { NotebookPath::make("Folder 0/entry 0.md").value() }));
    QWidget owner;
    static int made = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w->pages.markdown->set_text(QStringLiteral("# Entry 0\n\nEdited %1.\n").arg(made));
        setup::start_new_notebook(*w, owner);
        w->setup_input->set_text(QStringLiteral("Made %1").arg(made++));
        state.ResumeTiming();
        setup::create_notebook(*w, owner);
        state.PauseTiming();
        if (w->error) {
            state.SkipWithError(w->error->c_str());
            break;
        }
        navigation::switch_notebook_now(*w, scratch() / "Notes");
        navigation::navigate(*w, Selection(Selection::Document { NotebookPath::make("Folder 0/entry 0.md").value() }));
        state.ResumeTiming();
    }
    setup::set_path_picker(nullptr);
}

void create_named(benchmark::State& state)
{
    static int made = 0;
    for (auto _ : state) {
        auto created = tavrik_notebook::Notebook::create_named(scratch() / "Alone", "Made " + std::to_string(made++));
        if (!created)
            state.SkipWithError(created.error().message.c_str());
    }
}

} // namespace

BENCHMARK(open_folder_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(scan_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(open_stall_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(scan_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(create_from_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(create_named)->Unit(benchmark::kMillisecond);
