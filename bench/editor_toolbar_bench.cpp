// The note toolbar and the block picker, offscreen, on the UI thread:
// - open_palette: the block picker opened for a ready note page, up to its
//   first paint, beside open_empty_popover, an empty popover of the same
//   size at the same anchor. Goal: under 16 ms and within 1.5 times of it.
// - toolbar_refresh: one refresh of the note toolbar after a workspace
//   change that changes nothing it shows, beside idle_turn, one event-loop
//   turn with nothing queued. Goal: no button polished again, under 50 µs
//   beyond the idle turn.
// Medians of 200 runs each.
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/editor_toolbar/editor_toolbar.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"
#include "tavrik_desktop/workspace/web_editor/block_picker.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "gate_probe.h"

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavrik_desktop::workspace;
namespace modal = tavrik_desktop::modal;
namespace web_editor = tavrik_desktop::workspace::web_editor;

namespace {

constexpr int RUNS = 200;

class StillWindow final : public tavrik_desktop::theme::WindowPort {
public:
    tavrik_desktop::theme::Appearance appearance() const override { return tavrik_desktop::theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// Counts the buttons the style polishes.
class CountingStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int buttons = 0;
    void polish(QWidget* widget) override
    {
        if (qobject_cast<QPushButton*>(widget))
            ++buttons;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
};

// Tells when the widget it watches first paints.
class PaintWatch final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds from `open` to the first paint of what it opened.
template<typename Open>
double to_first_paint(QWidget& window, Open open)
{
    QElapsedTimer clock;
    clock.start();
    QWidget* content = open();
    PaintWatch watch;
    if (!content)
        std::abort();
    content->installEventFilter(&watch);
    while (!watch.painted)
        QCoreApplication::processEvents();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    modal::close(&window);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return ms;
}

QWidget* open_modal_content()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto* picker = top->findChild<web_editor::block_picker::BlockPicker*>())
                return picker;
    return nullptr;
}

class Page final : public view::note::NotePage {
public:
    void place_editor(const QRect&) override {}
    void insert_dropped_document_link(const std::filesystem::path&, const tavrik_notebook::NotebookPath&,
        const QPoint&, std::optional<int>) override
    {
    }
    view::note::NoteToolbarState note_toolbar_state() const override { return { true, false, { true, false, false, false } }; }
    void run_note_toolbar_command(std::string_view) override {}
    bool ready() const override { return true; }
    void show_editor_commands(const modal::PopoverAnchor&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto* style = new CountingStyle(QApplication::style()->name());
    QApplication::setStyle(style);
    StillWindow port;
    tavrik_desktop::theme::apply(tavrik_desktop::preferences::Preferences {}, port);

    web_editor::testing::GateProbe probe;
    probe.window().show();
    probe.make_live(web_editor::SnapshotPage::Note);
    QCoreApplication::processEvents();
    const QRectF anchor(300, 40, 28, 28);

    std::vector<double> picker, empty;
    for (int i = 0; i < RUNS; ++i) {
        picker.push_back(to_first_paint(probe.window(), [&] {
            editor_toolbar::show_editor_commands(probe.workspace(), false, anchor, probe.window());
            return open_modal_content();
        }));
        empty.push_back(to_first_paint(probe.window(), [&] {
            modal::Options options;
            options.title = QStringLiteral("Wstaw blok");
            options.size = QSize(336, 390);
            options.anchor = anchor;
            options.bare = true;
            QWidget* content = nullptr;
            modal::open(&probe.window(), std::move(options), [&](QWidget* w) { return content = new QWidget(w); });
            return content;
        }));
    }

    // The toolbar in a note view on the probe's workspace.
    Page page;
    QWidget host;
    host.resize(1100, 700);
    auto* layout = new QVBoxLayout(&host);
    QWidget* view = view::note::note_view(probe.workspace(), &page, &host);
    layout->addWidget(view);
    view::note::apply_note_facts(view, { true, false });
    host.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    std::vector<double> refresh, idle;
    int polished = 0;
    for (int i = 0; i < RUNS; ++i) {
        QElapsedTimer clock;
        clock.start();
        QCoreApplication::processEvents();
        idle.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
        style->buttons = 0;
        clock.restart();
        emit probe.workspace().changed();
        QCoreApplication::processEvents();
        refresh.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
        polished += style->buttons;
    }

    const double p = median(picker), e = median(empty);
    std::printf("%-34s %10.2f ms\n", "open_palette (first paint)", p);
    std::printf("%-34s %10.2f ms\n", "open_empty_popover (first paint)", e);
    std::printf("%-34s %10.2f (goal: under 16 ms and 1.5x)\n", "ratio", p / e);
    const double r = median(refresh), t = median(idle);
    std::printf("%-34s %10.1f us\n", "toolbar_refresh (whole note view)", r);
    std::printf("%-34s %10.1f us\n", "idle_turn", t);
    std::printf("%-34s %10d (goal: 0)\n", "buttons polished again", polished);
    const bool met = p < 16.0 && p <= 1.5 * e && r - t < 50.0 && polished == 0;
    std::printf("%s\n", met ? "goals met" : "goals NOT met");
    return 0;
}
