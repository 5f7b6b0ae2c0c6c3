// Pictures of the header bar and the tab strip in the light and the dark
// palette, in a window laid out like the main window (sidebar, tab strip,
// header, content): a note deep in a folder with the mode picker, and a task
// list with three filters in a narrow window. Eight tabs, one of them caught
// while it fades. Run under Xvfb with the folder for the PNG files:
//   xvfb-run -a -s "-screen 0 1400x900x24" tavrik_workspace_view_header_look /tmp/shots
#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "fixture.h"

#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>

using namespace std::chrono_literals;
using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view;

namespace {

// The port reports Light in both passes, because main picks each palette with an explicit
// preference. The redraw callbacks can stay empty: main applies the theme while no window of its
// own exists, the previous picture's window being gone by then.
class Port final : public theme::WindowPort {
public:
    theme::Appearance appearance() const override { return theme::Appearance::Light; }
    void redraw() override {}
    void redraw_all_windows() override {}
    void refresh_child() override {}
};

// A flat panel in a colour slot, with a border on one side.
class Panel final : public QWidget {
public:
    // The fill is a pointer to a member of the colour table, not a colour, so paintEvent looks it
    // up in the palette in force at that moment.
    Panel(theme::Hsla theme::Colours::*fill, bool right_border, QWidget* parent = nullptr)
        : QWidget(parent), m_fill(fill), m_border(right_border)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const auto& c = theme::kit().colours;
        painter.fillRect(rect(), theme::to_qcolor(c.*m_fill));
        // The border is drawn inside the panel over its last column of pixels: in a 256 px sidebar
        // it covers x = 255 and adds no width.
        if (m_border)
            painter.fillRect(QRect(width() - 1, 0, 1, height()), theme::to_qcolor(c.sidebar_border));
    }

private:
    theme::Hsla theme::Colours::*m_fill;
    bool m_border;
};

// One picture per palette. The document is a path relative to the notebook root and has to name a
// file that main creates there; the width serves both as the workspace's viewport width and as the
// real window's width.
struct Shot {
    QString name;
    const char* document;
    int width;
    bool sidebar;
    std::size_t filters;
};

// The shot's fading tabs at its clock.
class ShotTabs final : public TabStripActions {
public:
    ShotTabs(const std::vector<paper_dust::TabRecord>& fading, const paper_dust::MonotonicClock& clock)
        : m_fading(fading), m_clock(clock)
    {
    }
    const std::vector<paper_dust::TabRecord>& fading_tabs(const Workspace&) const override { return m_fading; }
    const paper_dust::MonotonicClock& clock(const Workspace&) const override { return m_clock; }

private:
    // Both references are borrowed from main, which declares the list and the clock before the
    // window. The window and the tab strip in it are therefore destroyed first.
    const std::vector<paper_dust::TabRecord>& m_fading;
    const paper_dust::MonotonicClock& m_clock;
};

// The shot's count of active task filters.
class ShotHeader final : public HeaderActions {
public:
    explicit ShotHeader(std::size_t filters) : m_filters(filters) {}
    // The number comes straight from the shot, so no filters need to be set up on the workspace.
    std::size_t active_filter_count(const Workspace&) const override { return m_filters; }

private:
    std::size_t m_filters;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);

    // Declared outside the loops, so all six pictures (two palettes, three shots) share one
    // notebook.
    Scratch scratch;
    const auto root = scratch.notebook(
        "Praca", {{"Projekty/2024/Plan kwartalny.md", "# Plan\n"},
                  {"Tasks.md", "- [ ] Zadanie\n"},
                  {"Spotkania.md", "# Spotkania\n"},
                  {"Tablica pomysłów.canvas", "{\"nodes\":[],\"edges\":[]}"},
                  {"Notatki/Przegląd wydatków za ostatni kwartał roku.md", "# x\n"},
                  {"Lista zakupów.md", "# x\n"},
                  {"Archiwum projektów zakończonych w zeszłym roku i wcześniej/"
                   "Podsumowanie rozmów z klientami o planach wdrożenia nowej wersji aplikacji.md",
                   "# x\n"}});

    for (int mode = 0; mode < 2; ++mode) {
        preferences::Preferences p;
        p.theme = mode == 0 ? preferences::ThemePreference::Light : preferences::ThemePreference::Dark;
        p.accent = preferences::Accent::Blue;
        Port port;
        // Must come before the widgets are built and painted, since Panel reads its colours from
        // the global theme kit.
        theme::apply(p, port);

        // Only the 1280 px shot lies above DOCK_WIDTH (1000), and it alone gets a sidebar; 900 and
        // 760 px leave the whole width to the main column.
        for (const Shot& shot : {Shot{QStringLiteral("note"), "Projekty/2024/Plan kwartalny.md", 1280, true, 0},
                                 Shot{QStringLiteral("tasks"), "Tasks.md", 900, false, 3},
                                 Shot{QStringLiteral("long"),
                                      "Archiwum projektów zakończonych w zeszłym roku i wcześniej/"
                                      "Podsumowanie rozmów z klientami o planach wdrożenia nowej wersji aplikacji.md",
                                      760, false, 0}}) {
            auto fakes = std::make_shared<Fakes>();
            fakes->viewport_width = shot.width;
            auto w = main_window(fakes, root);
            w->preferences.show_editor_modes = true;
            w->sidebar.visible = shot.sidebar;
            w->tab_strip.tabs = {Tab(Section::Tasks),
                       Tab::document(rel("Projekty/2024/Plan kwartalny.md")),
                       Tab::document(rel("Tasks.md")),
                       Tab::document(rel("Spotkania.md")),
                       Tab::document(rel("Tablica pomysłów.canvas")),
                       Tab::document(rel("Notatki/Przegląd wydatków za ostatni kwartał roku.md")),
                       Tab(Section::Calendar)};
            navigation::navigate(*w, Selection::Document{rel(shot.document)});
            // Sets the same seven tabs again after the navigation, so the strip is alike in every
            // shot whatever navigating did to it. The document of the "long" shot has no tab among
            // them.
            w->tab_strip.tabs = {Tab(Section::Tasks),
                       Tab::document(rel("Projekty/2024/Plan kwartalny.md")),
                       Tab::document(rel("Tasks.md")),
                       Tab::document(rel("Spotkania.md")),
                       Tab::document(rel("Tablica pomysłów.canvas")),
                       Tab::document(rel("Notatki/Przegląd wydatków za ostatni kwartał roku.md")),
                       Tab(Section::Calendar)};
            paper_dust::ManualClock clock;
            // The fade is stamped with the clock's present time, so the record has to be made
            // before the clock advances.
            std::vector<paper_dust::TabRecord> fading{
                {root, 4, paper_dust::Tab{rel("Lista zakupów.md")},
                 paper_dust::Dust{clock.now(), false, false}}};
            // The manual clock moves only here, so the tab is caught exactly 110 ms into its fade
            // however long the real waits below take.
            clock.advance(110ms);

            QWidget window;
            window.resize(shot.width, 300);
            auto* row = new QHBoxLayout(&window);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            if (shot.sidebar) {
                auto* sidebar = new Panel(&theme::Colours::sidebar, true, &window);
                sidebar->setFixedWidth(256);
                row->addWidget(sidebar);
            }
            auto* main_column = new Panel(&theme::Colours::background, false, &window);
            auto* column = new QVBoxLayout(main_column);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            QWidget* tabs = view::note_tabs(*w, std::make_shared<ShotTabs>(fading, clock), main_column);
            QWidget* header = view::header(*w, std::make_shared<ShotHeader>(shot.filters), main_column);
            column->addWidget(tabs);
            column->addWidget(header);
            auto* text = new QLabel(QStringLiteral("Treść dokumentu"), main_column);
            text->setContentsMargins(20, 16, 20, 16);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            column->addWidget(text, 1);
            // The stretch gives the main column what the sidebar leaves: 1280 − 256 = 1024 px in
            // the "note" shot.
            row->addWidget(main_column, 1);

            window.show();
            // A window that never appears ends the run with code 1; pictures saved earlier stay in
            // the folder.
            if (!QTest::qWaitForWindowExposed(&window))
                return 1;
            refresh_view(tabs);
            refresh_view(header);
            // Waiting this way keeps the event loop running, so repaints caused by the refresh are
            // handled before the pointer moves.
            QTest::qWait(50);
            // Tabs are found by object name, here the document's path. The point is in the tab's
            // own coordinates, and the picture shows that tab with the pointer over it.
            QTest::mouseMove(tabs->findChild<QWidget*>(QStringLiteral("Spotkania.md")), QPoint(40, 16));
            QTest::qWait(50);
            // Copies the pixels from the screen instead of rendering the widget again, which is
            // why the window must be exposed and painted by now.
            const QPixmap grab = window.screen()->grabWindow(window.winId());
            // Gives names such as header-note-light.png. The arguments are filled into the literal
            // before the folder is prepended, so a percent sign in the folder's path is left
            // alone.
            const QString file = folder + QStringLiteral("/header-%1-%2.png").arg(shot.name, mode == 0 ? "light" : "dark");
            grab.save(file);
            std::printf("%s\n", qPrintable(file));
        }
    }
    return 0;
}
