// The canvas toolbar's commands in a real notebook, each beside a baseline
// of the same run:
// - typed_character (a "change" message of the card page to the edited
//   card, stored as one undo step): under 16 ms on a board of 200 cards and
//   500 strokes; on the large board of canvas_state_bench (1,000 cards, 500
//   arrows, 5,000 strokes) at most encode + 2 ms, beside encode alone and
//   a bare commit_canvas of the same change;
// - image_flow (the image button with a 50 MiB PNG-signed file, the read
//   and store on the thread pool, the card inserted): the longest UI-thread
//   stall between the click and the insertion (stall_ms, goal < 16), and
//   the bytes read (bytes_read, at most 52,428,801; capped_read for a 64 GiB
//   sparse file), beside a plain read of the same file;
// - add_branch ("Dodaj gałąź" on a board of 1,000 cards, the fit included):
//   under 16 ms, beside a bare commit_canvas of the same board.
// Runs offscreen; the card page is a view that takes every script.
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/commands.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/web_editor/message.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <benchmark/benchmark.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>

using namespace tavrik_desktop::workspace;
namespace cv = tavrik_desktop::workspace::canvas;
namespace we = tavrik_desktop::workspace::web_editor;
using cv::Board;
using cv::Node;
using cv::NodeKind;
using tavrik_core::canvas::Brush;
using tavrik_core::canvas::Stroke;

namespace {

// Builds a repeatable board: the fixed seed makes the same coordinates on each run with the same
// library. The card kinds lie in consecutive index ranges, which callers rely on when they pick a
// card by its position. There must be at least `arrows` + `cards` / 2 cards, since each arrow
// indexes that far into the list.
Board make_board(int cards, int arrows, int strokes)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-20000.0f, 20000.0f);
    Board board;
    for (int i = 0; i < cards; ++i) {
        // Shares of 60, 20, 10 and 10 percent by index. With 1,000 cards, 0 to 599 are stickies,
        // 600 to 799 texts, 800 to 899 topics and 900 to 999 images; with 200 cards the topics are
        // 160 to 179.
        const NodeKind kind = i < cards * 6 / 10 ? NodeKind::Sticky
            : i < cards * 8 / 10                 ? NodeKind::Text
            : i < cards * 9 / 10                 ? NodeKind::Topic
                                                 : NodeKind::Image;
        Node node = Node::make(kind, coordinate(random), coordinate(random));
        if (kind == NodeKind::Sticky || kind == NodeKind::Topic)
            node.text = "Sticky " + std::to_string(i) + ": remember to call back";
        else if (kind == NodeKind::Text)
            node.text = "## Card " + std::to_string(i) + "\n\nSome **Markdown** with a [link](https://example.com) "
                        "and a list:\n\n- one\n- two\n";
        else
            node.image = ".tavrik/images/picture-" + std::to_string(i) + ".png";
        board.nodes.push_back(std::move(node));
    }
    // Arrow i joins card i to the card half the list further on. With 1,000 cards and 500 arrows
    // the last one goes from 499 to 999, the last valid index; one more arrow would read past the
    // end.
    for (int i = 0; i < arrows; ++i)
        board.edges.push_back({ board.nodes[static_cast<std::size_t>(i)].id,
            board.nodes[static_cast<std::size_t>(i + cards / 2)].id });
    for (int s = 0; s < strokes; ++s) {
        Stroke stroke;
        stroke.brush = static_cast<Brush>(s % 3);
        stroke.color = 0x223344;
        // Whole starting numbers and steps of 3.25 and 1.5 keep each coordinate a multiple of
        // 0.25, which a float holds exactly in this range. Over 40 points a stroke moves 126.75 to
        // the right and 58.5 down.
        float x = std::round(coordinate(random));
        float y = std::round(coordinate(random));
        for (int p = 0; p < 40; ++p) {
            stroke.points.push_back({ x, y });
            x += 3.25f;
            y += 1.5f;
        }
        // Growth by push_back can leave spare capacity behind the 40 points, which would add up
        // over thousands of strokes.
        stroke.points.shrink_to_fit();
        board.strokes.push_back(std::move(stroke));
    }
    return board;
}

// Built on the first call and then shared by reference, so benchmarks change only the copy that an
// Open loads or one they make themselves.
const Board& small_board()
{
    static const Board value = make_board(200, 0, 500);
    return value;
}

// canvas_state_bench's board: 1,000 cards, 500 arrows, 5,000 strokes.
const Board& large_board()
{
    static const Board value = make_board(1000, 500, 5000);
    return value;
}

const Board& cards_board()
{
    static const Board value = make_board(1000, 0, 0);
    return value;
}

// A card page that takes every script and is ready.
class NullPage final : public we::PageView {
public:
    bool evaluate(const std::string&) override { return true; }
    void set_geometry(int, int, int, int) override {}
    void set_visible(bool) override {}
    bool focus() override { return true; }
    bool release_focus() override { return true; }
};

// A window's workspace with Board.canvas holding `shown`, open and loaded on
// a 1000 × 700 surface, wired as a window wires its canvas.
struct Open {
    // Members are destroyed in reverse order: the workspace goes first, then the window, and the
    // folder is removed last, when neither of them exists any more. Keep `dir` at the top.
    QTemporaryDir dir;
    std::filesystem::path root;
    QWidget window;
    std::unique_ptr<Workspace> workspace;

    // The order matters: the file has to exist before the workspace opens its folder, the wiring
    // is set up before the document is opened, and navigation has to come before the load, which
    // takes its text from the session's editor.
    explicit Open(const Board& shown)
    {
        root = std::filesystem::canonical(dir.path().toStdString());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before the workspace is created.
        std::ofstream(root / "Board.canvas", std::ios::binary) << shown.encode().value();
        WorkspacePorts ports;
        // Delayed work is dropped: the function is destroyed without being called, so nothing
        // scheduled through this port runs during a measurement. The listing port below discards
        // its jobs in the same way.
        ports.after = [](std::chrono::milliseconds, std::function<void()>) { return PendingTask(); };
        ports.preferences_path = [] { return std::optional<std::filesystem::path>(); };
        ports.system_locale = [] { return QStringLiteral("en_US"); };
        ports.run_listing = [](BackgroundJob) {};
        // A walk runs at once on the calling thread, together with its answer if it returns one,
        // so it is finished when the port returns.
        ports.run_walk = [](BackgroundJob job) {
            if (auto answer = job())
                answer();
        };
        workspace = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(ports));
        WindowWiring& wiring = workspace->wiring();
        we::setup_placing(wiring);
        we::setup_page_messages(wiring);
        cv::setup_canvas(wiring);
        we::setup_snapshot(wiring);
        const auto path = tavrik_notebook::NotebookPath::make("Board.canvas").value();
        navigation::navigate(*workspace, Selection::Document { path });
        workspace->canvas.viewport = { 0, 0, 1000, 700 };
        workspace->canvas.load(cv::CanvasKey { root, path }, workspace->session->editor()->text, std::nullopt, {});
    }

    // The first sticky opened in a ready card page that holds its text.
    void edit_first_sticky()
    {
        // Needs a board whose first card is a sticky, which make_board gives because stickies fill
        // the front of the list.
        Workspace& w = *workspace;
        auto page = we::WebEditor::assemble(we::EditorScope::Canvas, we::WebEditor::new_label(),
            std::make_shared<we::AssetMapping>(), std::make_unique<NullPage>(), window, w,
            we::WebEditor::workspace_handler(we::EditorScope::Canvas));
        // The change messages that typed_character builds carry generation 1 too; change both
        // numbers together.
        page->generation = 1;
        page->ready = true;
        w.pages.canvas = we::into_slot(std::move(page));
        w.canvas.editing = cv::CanvasEditing { w.canvas.board.nodes.front().id, std::nullopt, true };
    }
};

// ----- Typing.

void typed_character(benchmark::State& state, const Board& board)
{
    Open open(board);
    Workspace& w = *open.workspace;
    open.edit_first_sticky();
    std::string text = "Typed";
    for (auto _ : state) {
        state.PauseTiming();
        // The text grows by one character per iteration, so each message differs from what the
        // card already holds.
        text += 'x';
        nlohmann::json json = { { "type", "change" }, { "generation", 1 }, { "text", text } };
        // Building and parsing the JSON stays outside the timing; only the handling of the
        // finished message is measured.
        auto message = we::read_page_message(json.dump()).value();
        const std::size_t steps = w.canvas.undo.size();
        state.ResumeTiming();
        we::canvas_web_message(w, std::move(message), open.window);
        state.PauseTiming();
        // Below the limit a stored change must alter the number of undo steps. Once `steps` has
        // reached HISTORY_LIMIT an unchanged count is accepted, and only the card's text shows
        // that the change arrived.
        if (w.canvas.board.nodes.front().text != text || (w.canvas.undo.size() == steps && steps < cv::HISTORY_LIMIT))
            state.SkipWithError("the text was not stored");
        state.ResumeTiming();
    }
}
void typed_character_small(benchmark::State& state) { typed_character(state, small_board()); }
void typed_character_large(benchmark::State& state) { typed_character(state, large_board()); }
BENCHMARK(typed_character_small)->Unit(benchmark::kMillisecond);
BENCHMARK(typed_character_large)->Unit(benchmark::kMillisecond);

// The same change committed directly, its board copied outside the timing:
// what the session's write and the history cost beyond encode.
void commit_large(benchmark::State& state)
{
    Open open(large_board());
    Workspace& w = *open.workspace;
    std::string text = "Typed";
    for (auto _ : state) {
        state.PauseTiming();
        text += 'x';
        Board next = w.canvas.board;
        next.nodes.front().text = text;
        next.nodes.front().rich = true;
        state.ResumeTiming();
        if (!cv::commit_canvas(w, std::move(next)))
            state.SkipWithError("not written");
    }
}
BENCHMARK(commit_large)->Unit(benchmark::kMillisecond);

void encode_large(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(large_board().encode());
}
BENCHMARK(encode_large)->Unit(benchmark::kMillisecond);

// ----- Image.

constexpr std::uintmax_t FIFTY_MIB = 52428800;

// The folder is declared before the path because the path's initializer uses it. As a static it
// lives until the program exits, so plain_read and image_flow share one file that is written once.
const std::filesystem::path& picture()
{
    static QTemporaryDir dir;
    static const std::filesystem::path path = [] {
        const std::filesystem::path p = std::filesystem::path(dir.path().toStdString()) / "large.png";
        std::ofstream out(p, std::ios::binary);
        out.write("\x89PNG\r\n\x1a\n", 8);
        std::string filler(1 << 20, '\x5a');
        // Counting starts at 8 for the signature already written. After 49 full chunks `written`
        // is 51,380,232, so the 50th is cut to 1,048,568 bytes and the file ends at exactly
        // 52,428,800.
        for (std::uintmax_t written = 8; written < FIFTY_MIB; written += filler.size())
            out.write(filler.data(), std::streamsize(std::min<std::uintmax_t>(filler.size(), FIFTY_MIB - written)));
        return p;
    }();
    return path;
}

// Answers inside ask() itself with the preset path, so no dialog opens and whatever the callback
// does directly counts towards the click's step.
struct Pick final : setup::PathPicker {
    std::filesystem::path path;
    void ask(QWidget&, const setup::PathRequest&, std::function<void(setup::PathAnswer)> answer) override
    {
        answer(setup::PathAnswer { setup::PathAnswer::Paths { { path } } });
    }
};

void plain_read(benchmark::State& state)
{
    for (auto _ : state) {
        std::ifstream in(picture(), std::ios::binary);
        // The buffer is allocated and zero-filled in each iteration, so that cost is part of this
        // baseline as well as the read.
        std::string bytes(FIFTY_MIB, '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(plain_read)->Unit(benchmark::kMillisecond);

void image_flow(benchmark::State& state)
{
    auto pick = std::make_shared<Pick>();
    pick->path = picture();
    setup::set_path_picker(pick);
    Open open(small_board());
    Workspace& w = *open.workspace;
    // The longest time the UI thread spent in one step of the flow.
    double stall = 0;
    // Keeps the maximum over all iterations, not an average. It is called only on the UI thread,
    // for the click and for the answers, so `stall` needs no lock.
    auto timed = [&stall](const std::function<void()>& step) {
        QElapsedTimer clock;
        clock.start();
        step();
        stall = std::max(stall, double(clock.nsecsElapsed()) / 1e6);
    };
    // The job runs on the pool and is not counted as a stall; its answer is queued back to the UI
    // thread and timed there. The lambdas hold `timed` by reference, so it has to outlive each
    // queued answer.
    w.wiring().ports.run_in_background = [&timed](BackgroundJob job) {
        (void)QtConcurrent::run(&tavrik_desktop::background::pool(), [job = std::move(job), &timed] {
            auto answer = job();
            QMetaObject::invokeMethod(qApp, [answer = std::move(answer), &timed] {
                if (answer)
                    timed(answer);
            }, Qt::QueuedConnection);
        });
    };
    for (auto _ : state) {
        const std::size_t before = w.canvas.board.nodes.size();
        timed([&] { cv::run_canvas_tool(w, open.window, "canvas-image"); });
        // Queued answers are delivered only while this loop processes events. It ends when the
        // card is on the board or the workspace reports an error.
        while (w.canvas.board.nodes.size() == before && !w.error)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (w.error)
            state.SkipWithError(w.error->c_str());
        state.PauseTiming();
        // Undoing the insertion and deleting the stored picture, both untimed, let each iteration
        // start with the same cards and an empty image folder.
        cv::canvas_history(w, false);
        for (const auto& entry : std::filesystem::directory_iterator(open.root / ".tavrik" / "images"))
            std::filesystem::remove(entry.path());
        state.ResumeTiming();
    }
    // The picker is set globally, so it is taken back before later benchmarks run.
    setup::set_path_picker(nullptr);
    state.counters["stall_ms"] = stall;
    // The byte counts come from separate calls after the loop, so they add nothing to the measured
    // time or to `stall`.
    state.counters["bytes_read"] = double(cv::store_picked_image(picture(), open.root,
        tavrik_desktop::preferences::ImageCompression::Original).bytes_read);
    // Lies beside the notebook, not in it, so the temporary folder's cleanup does not cover it and
    // it is removed by hand below.
    const std::filesystem::path huge = open.root.parent_path() / "huge-sparse.png";
    std::ofstream(huge, std::ios::binary).write("\x89PNG\r\n\x1a\n", 8);
    // 1 << 36 bytes is 64 GiB. Extending the file writes no data, so on a file system with sparse
    // files it takes almost no disk space.
    std::filesystem::resize_file(huge, std::uintmax_t(1) << 36);
    state.counters["capped_read"] = double(cv::store_picked_image(huge, open.root,
        tavrik_desktop::preferences::ImageCompression::Original).bytes_read);
    std::filesystem::remove(huge);
}
BENCHMARK(image_flow)->Unit(benchmark::kMillisecond)->Iterations(5);

// ----- Branches.

void add_branch(benchmark::State& state)
{
    Open open(cards_board());
    Workspace& w = *open.workspace;
    // Index 850 falls in the topic range, 800 to 899 of 1,000 cards. The id is copied because the
    // board's nodes change during the loop.
    const std::string parent = w.canvas.board.nodes[850].id; // a topic
    for (auto _ : state) {
        state.PauseTiming();
        // Set anew each time, so that the branch always starts from this topic whatever the last
        // command and its undo left selected.
        w.canvas.selection = { parent };
        state.ResumeTiming();
        cv::add_canvas_branch(w);
        state.PauseTiming();
        if (w.canvas.board.nodes.size() != cards_board().nodes.size() + 1)
            state.SkipWithError("no branch");
        // Without the undo the board would grow by a card per iteration, and the size check above
        // would fail from the second one on.
        cv::canvas_history(w, false);
        state.ResumeTiming();
    }
}
BENCHMARK(add_branch)->Unit(benchmark::kMillisecond);

void bare_commit(benchmark::State& state)
{
    Open open(cards_board());
    Workspace& w = *open.workspace;
    for (auto _ : state) {
        state.PauseTiming();
        // The copy and the new card are made outside the timing and the board is moved in, so only
        // the commit is measured. The undo afterwards brings the board back to 1,000 cards.
        Board next = w.canvas.board;
        next.nodes.push_back(Node::make(NodeKind::Topic, 10, 10));
        state.ResumeTiming();
        if (!cv::commit_canvas(w, std::move(next)))
            state.SkipWithError("not written");
        state.PauseTiming();
        cv::canvas_history(w, false);
        state.ResumeTiming();
    }
}
BENCHMARK(bare_commit)->Unit(benchmark::kMillisecond);

} // namespace

// The platform has to be chosen before QApplication is constructed, which reads it; a value
// already set in the environment wins. QApplication takes its own options out of argv first, and
// the benchmark library then parses the rest.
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
