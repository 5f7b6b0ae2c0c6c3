// The conflict dialog and the version history at real sizes, on the
// offscreen platform, printed as a table (one run each; the middle column is
// what the view costs, the right one the baseline measured in the same run):
// - the comparison of two texts of 5,000 and 50,000 lines (a tenth of them
//   changed): Comparison::build and the dialog's rows, beside
//   merge::comparison alone; "compare" clicked to the compare state painted.
//   Goal: under 100 ms at 50,000 lines.
// - a line toggled in the compare state at 50,000 lines: the click to the
//   result input edited and painted. Goal: under 16 ms.
// - the history of a 20 KB note with 2,000 versions: the button to the panel
//   shown, with the longest gap between two ticks of a 1 ms timer on the UI
//   thread (goal: no gap over 16 ms); the read beside reading the same files
//   alone; choosing a row whose text the page already shows (goal: under 1 ms).
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/conflict/conflict.h"
#include "tavrik_desktop/workspace/conflict/view/conflict_view.h"
#include "tavrik_desktop/workspace/history/history.h"
#include "tavrik_desktop/workspace/history/view/history_panel.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_storage/merge.h"
#include "tavrik_storage/recovery.h"

#include "fixture.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;

namespace {

// Stands in for a native window when main applies the theme: it reports a light appearance and
// ignores each redraw request.
class Port final : public tavrik_desktop::theme::WindowPort {
public:
    tavrik_desktop::theme::Appearance appearance() const override { return tavrik_desktop::theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// Reads in nanoseconds and divides, so fractions survive: 1,500,000 ns gives 1.5. The clock keeps
// running, so one start can serve several readings.
double ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// A negative baseline means there is none; its column is then padded with an empty string of the
// same width, so the goal stays aligned.
void row(const char* what, double measured, double baseline, const char* goal)
{
    if (baseline < 0)
        std::printf("%-62s %10.2f %12s   %s\n", what, measured, "", goal);
    else
        std::printf("%-62s %10.2f %12.2f   %s\n", what, measured, baseline, goal);
}

// Two texts of `lines` lines: every tenth line differs.
std::pair<std::string, std::string> texts(int lines)
{
    std::string mine, disk;
    for (int i = 0; i < lines; ++i) {
        const std::string line = "- line " + std::to_string(i) + " of the plan, with a few words to read\n";
        mine += line;
        disk += i % 10 == 3 ? "- changed on disk " + std::to_string(i) + "\n" : line;
    }
    return { mine, disk };
}

// Returns the visible top-level window that contains the named widget, not that widget itself, or
// null when there is none. The owner is skipped even if it holds such a child.
QWidget* dialog_of(QWidget* owner)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != owner && top->isVisible() && top->findChild<QWidget*>(QStringLiteral("conflict-dialog")))
            return top;
    return nullptr;
}

// The longest gap between ticks of a 1 ms timer while it runs.
class StallMeter {
public:
    // Ticks arrive only while this thread handles events, so a long gap between two of them is
    // time the thread was busy elsewhere. Ticks at 1, 2 and 30 ms give a longest gap of 28. The
    // lambda holds `this`, so the meter has to stay where it was built.
    StallMeter()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = ms(m_clock);
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        // The clock starts before the timer, and m_last is 0, so the first gap runs from
        // construction to the first tick.
        m_clock.start();
        m_timer.start();
    }
    // A gap enters the value when the tick that ends it is handled.
    double longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_longest = 0;
};

// Times the bare comparison and the build first, then stages a real conflict through a notebook on
// disk and drives the dialog with it. Each later step relies on the state the one before it left:
// compare state shown, result filled, then lines toggled.
void conflict_at(int lines)
{
    auto [mine, disk] = texts(lines);
    QElapsedTimer clock;
    clock.start();
    (void)tavrik_storage::merge::comparison(mine, disk);
    const double bare = ms(clock);
    clock.restart();
    const auto comparison = conflict::Comparison::build(mine, disk);
    const double built = ms(clock);
    const std::string label = std::to_string(lines) + " lines";
    row((label + ": Comparison::build (beside merge::comparison)").c_str(), built, bare, "");

    // Declared before the workspace, so it is destroyed after it and the notebook folder outlives
    // its user.
    Scratch scratch;
    auto fakes = std::make_shared<Fakes>();
    const auto root = scratch.notebook("Notes", { { "Plan.md", mine } });
    auto w = main_window(fakes, root);
    navigation::navigate(*w, document("Plan.md"));
    w->session->set_merge_on_save(false);
    // The note was opened with `mine` as its text, so this leaves an unsaved edit in the session.
    // The file is replaced only afterwards; done before navigate, the session would simply load
    // the disk text and there would be nothing to conflict.
    w->session->update_editor_text(mine + "mine\n");
    Scratch::write(root / "Plan.md", disk);
    // The save is expected to fail here. If it succeeds there is no conflict to open, and only the
    // build row is printed for this size.
    if (save(*w))
        return;
    QWidget owner;
    owner.resize(1280, 800);
    owner.show();
    conflict::view::open_conflict(*w, owner);
    QWidget* dialog = dialog_of(&owner);
    // Lets the work queued by opening run before the clock restarts, so it is not charged to the
    // click.
    QCoreApplication::processEvents();
    clock.restart();
    QTest::mouseClick(dialog->findChild<QPushButton*>("compare"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // repaint() paints at once, where update() would only queue it, so the painting falls inside
    // the measured time.
    dialog->repaint();
    const double shown = ms(clock);
    row((label + ": compare clicked to its state painted (beside the build)").c_str(), shown, built,
        "goal < 100");
    // These names are lookup keys that must match the dialog's object names; findChild returns
    // null for a name it does not find.
    auto* list = dialog->findChild<QListView*>("conflict-lines");
    auto* result = dialog->findChild<QPlainTextEdit*>("conflict-result");
    {
        StallMeter meter;
        // The input stays read-only until it is filled, so becoming editable is the signal to
        // stop. The clock was not restarted after the click, which is why the second row below can
        // count from there.
        while (result->isReadOnly())
            QCoreApplication::processEvents();
        row((label + ": the result input filled, longest stall meanwhile").c_str(), meter.longest(), -1, "");
        row((label + ": the result input filled, from the click").c_str(), ms(clock), -1, "");
    }
    QAbstractItemModel* model = list->model();
    // Ten neighbouring rows starting at the middle are toggled, so the list needs at least nine
    // rows after this one.
    const int middle = model->rowCount() / 2;
    std::vector<double> toggles;
    for (int i = 0; i < 10; ++i) {
        const QModelIndex index = model->index(middle + i, 0);
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        clock.restart();
        // Sets the opposite of the state just read, so each pass is a real change rather than a
        // repeated value.
        model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        QCoreApplication::processEvents();
        result->viewport()->repaint();
        list->viewport()->repaint();
        toggles.push_back(ms(clock));
    }
    // With ten samples, index 5 of the sorted list is the upper of the two middle values.
    std::sort(toggles.begin(), toggles.end());
    row((label + ": a line toggled to the result painted, median").c_str(), toggles[toggles.size() / 2], -1,
        "goal < 16");
    tavrik_desktop::modal::close(dialog);
    QCoreApplication::processEvents();
}

// Replaces the rendered preview with a record of the last loaded text, so the history timings
// contain no page rendering. It is ready from the start, and loading and placing succeed at once.
class FakePage final : public history::PreviewPage {
public:
    bool visible() const override { return m_visible; }
    void set_visible_flag(bool visible) override { m_visible = visible; }
    void request_invisible() override {}
    void clear_tooltip_area() override {}
    void leave_document() override {}
    bool ready() const override { return true; }
    void mark_ready() override {}
    bool loaded_any() const override { return m_loaded.has_value(); }
    // An empty optional equals no string, so before the first load this is false even for empty
    // content.
    bool shows(const std::string& content) const override { return m_loaded == content; }
    tavrik_common::VoidResult apply_style(const tavrik_desktop::preferences::Preferences&) override { return {}; }
    tavrik_common::VoidResult load(const history::PreviewDocument& document) override
    {
        m_loaded = document.content;
        return {};
    }
    tavrik_common::VoidResult place(const QRect&, QWidget*) override
    {
        m_visible = true;
        return {};
    }

private:
    std::optional<std::string> m_loaded;
    bool m_visible = false;
};

void history_of_many_versions()
{
    Scratch scratch;
    auto fakes = std::make_shared<Fakes>();
    std::string note = "# Plan\n\n";
    // Stops at the first length of 20,480 bytes or more, so the note may run over by part of a
    // paragraph.
    while (note.size() < 20 * 1024)
        note += "A paragraph of the plan with some words in it, and a [link](https://example.com).\n\n";
    const auto root = scratch.notebook("Notes", { { "Plan.md", note } });
    auto w = main_window(fakes, root);
    navigation::navigate(*w, document("Plan.md"));
    // Even i archives a text of its own ("odd 0", "odd 2"), odd i the same "even" text each time.
    // Neighbouring versions therefore always differ, while 1,000 of them are equal, which the row
    // choices at the end depend on.
    for (int i = 0; i < 2000; ++i)
        if (!tavrik_storage::recovery::archive(w->session->notebook(), rel("Plan.md"),
                note + (i % 2 ? "even\n" : "odd " + std::to_string(i) + "\n")))
            return;

    QElapsedTimer clock;
    clock.start();
    // The clock is already running, so the baseline includes finding the version files as well as
    // reading them.
    const auto files = tavrik_storage::recovery::versions(w->session->notebook(), rel("Plan.md")).expect("versions");
    std::size_t bytes = 0;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream read;
        read << in.rdbuf();
        bytes += read.str().size();
    }
    const double alone = ms(clock);
    clock.restart();
    const auto versions = tavrik_core::note_history(w->session->notebook(), rel("Plan.md")).expect("versions");
    const double read = ms(clock);
    row("2,000 versions of 20 KB: note_history (beside the files read alone)", read, alone, "");

    QWidget window;
    new QVBoxLayout(&window);
    window.resize(420, 800);
    window.show();
    QWidget* panel = nullptr;
    double stall = 0;
    {
        StallMeter meter;
        clock.restart();
        history::HistoryPorts ports;
        // Supplies the fake page wherever the history asks for one. The explicit conversion to a
        // pointer to the base type gives Result the exact type it holds.
        ports.create_page = [](history::History&, QWidget*) -> tavrik_common::Result<std::unique_ptr<history::PreviewPage>> {
            return std::unique_ptr<history::PreviewPage>(std::make_unique<FakePage>());
        };
        history::open_note_history(*w, ports);
        // The history is awaited by running the event loop. The meter's 1 ms timer keeps supplying
        // events, so the wait wakes regularly to check again.
        while (!w->history)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        panel = history::view::history_panel(*w, &window);
        window.layout()->addWidget(panel);
        QCoreApplication::processEvents();
        window.repaint();
        stall = meter.longest();
    }
    row("2,000 versions: button to the panel painted", ms(clock), -1, "");
    row("2,000 versions: longest UI-thread stall meanwhile", stall, -1, "goal < 16");

    // A row whose text the page shows already: odd rows all hold "even".
    auto* h = qobject_cast<history::History*>(w->history.get());
    std::size_t first = 0;
    while (first < h->versions().size() && !h->versions()[first].content.ends_with("even\n"))
        ++first;
    // Loads the shared text into the page before timing starts; the event passes after it let that
    // first load settle.
    h->select(first);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    std::vector<double> choices;
    std::size_t at = first;
    for (int i = 0; i < 20; ++i) {
        // Skips the rows with other texts, so each timed choice has the content the page already
        // holds. The search ends early if the versions run out before 20 choices.
        std::size_t next = at + 1;
        while (next < h->versions().size() && !h->versions()[next].content.ends_with("even\n"))
            ++next;
        if (next >= h->versions().size())
            break;
        clock.restart();
        h->select(next);
        QCoreApplication::processEvents();
        choices.push_back(ms(clock));
        at = next;
    }
    std::sort(choices.begin(), choices.end());
    // Without a sample, indexing the median would read outside the vector.
    if (!choices.empty())
        row("2,000 versions: an unchanged row chosen, median", choices[choices.size() / 2], -1, "goal < 1");
    (void)versions;
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each row appear as it is printed, even when the output goes to a pipe
    // or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Has to come before QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Port port;
    tavrik_desktop::theme::apply(tavrik_desktop::preferences::Preferences {}, port);
    std::printf("%-62s %10s %12s\n", "", "ms", "baseline ms");
    conflict_at(5000);
    conflict_at(50000);
    history_of_many_versions();
    return 0;
}
