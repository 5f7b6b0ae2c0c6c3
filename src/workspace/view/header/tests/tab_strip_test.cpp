// The tab strip over a real notebook, driven through its widgets: the
// active tab, the calls a click, a close and a middle release send to a
// recording fake, fading ghosts, widths, and reuse of unchanged tabs.
#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "fixture.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/tabs.h"
#include "tavrik_paper_dust/dust_row.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>
#include <QtWidgets/QLayout>
#include <QtGui/QTextDocument>

using namespace std::chrono_literals;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view;
namespace paper_dust = tavrik_desktop::workspace::view::paper_dust;

namespace {

// Shared by the test and the recording fake: the strip's calls are written here for the test to
// read, and the test sets the fading tabs and the time for the strip to read. The clock moves when
// a test advances it, so fading does not depend on how fast the test runs.
struct Calls {
    std::vector<Tab> activated;
    std::vector<Tab> closed;
    std::vector<paper_dust::TabRecord> fading;
    paper_dust::ManualClock clock;
};

// Records the clicks and shows the fading tabs of `Calls` at its clock.
class Recording final : public TabStripActions {
public:
    // Shares ownership of the calls, so the references returned by fading_tabs and clock stay
    // valid as long as this object lives.
    explicit Recording(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}

    // Recording leaves the workspace untouched: a click on a tab does not switch to it, and a
    // closed tab stays in the strip. Tests can therefore send several clicks to the same set of
    // tabs.
    void activate_tab(Workspace&, const Tab& tab) override { m_calls->activated.push_back(tab); }
    void close_tab(Workspace&, const Tab& tab) override { m_calls->closed.push_back(tab); }
    // Returns the live list and not a copy, so a test that changes it sees the effect at the next
    // settle().
    const std::vector<paper_dust::TabRecord>& fading_tabs(const Workspace&) const override { return m_calls->fading; }
    const paper_dust::MonotonicClock& clock(const Workspace&) const override { return m_calls->clock; }

private:
    std::shared_ptr<Calls> m_calls;
};

// Hands the fake over as the interface type that note_tabs accepts.
std::shared_ptr<TabStripActions> recording(const std::shared_ptr<Calls>& calls)
{
    return std::make_shared<Recording>(calls);
}

// A document tab for a path inside the notebook, with the same demands on the path as rel().
Tab doc(const char* path)
{
    return Tab::document(rel(path));
}

// Each test opens a notebook or an empty window, adjusts the tabs, calls show() to build the
// strip, and calls settle() after a change before it looks at widgets. Checking earlier would read
// the state from before the change.
class TabStripTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Calls> calls;
    std::unique_ptr<Workspace> w;
    std::unique_ptr<QWidget> window;
    // Not owned here. The strip is created with the window as its parent, so it must not be used
    // once cleanup() has reset the window.
    QWidget* strip = nullptr;
    std::filesystem::path root;

    // A notebook with the tabs Tasks, a.md, Tasks.md, b.md and c.md, b.md active.
    void open_notebook()
    {
        // Board.canvas and the long title exist for single tests and are not among the first tabs;
        // those tests add them on their own.
        root = scratch->notebook("Work", {{"a.md", "# A\n"},
                                          {"Tasks.md", "- [ ] T\n"},
                                          {"Folder/b.md", "# B\n"},
                                          {"c.md", "# C\n"},
                                          {"Board.canvas", "{\"nodes\":[],\"edges\":[]}"},
                                          {"Bardzo długi tytuł dokumentu, który się nie zmieści.md", "# D\n"}});
        w = main_window(fakes, root);
        w->tab_strip.tabs = {Tab(Section::Tasks), doc("a.md"), doc("Tasks.md"), doc("Folder/b.md"), doc("c.md")};
        navigation::navigate(*w, Selection::Document{rel("Folder/b.md")});
        // The list is set again because navigating may itself change the strip. This fixes the
        // order that the tests rely on, with Folder/b.md already selected.
        w->tab_strip.tabs = {Tab(Section::Tasks), doc("a.md"), doc("Tasks.md"), doc("Folder/b.md"), doc("c.md")};
    }
    // Builds the strip over the workspace as it is now, so tabs added before this call are
    // included. The clicks go to the recording fake.
    void show()
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 40);
        strip = view::note_tabs(*w, recording(calls), window.get());
        // The window has no layout, so the strip gets its size by hand; tests that need overflow
        // resize it again.
        strip->resize(900, 34);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Tabs carry their tab_id as object name, so a section is found as "section-tab:0" and a
    // document by its path. The result is null when there is no such tab.
    QWidget* tab(const QString& id)
    {
        return strip->findChild<QWidget*>(id);
    }
    // The strip's children in row order: object names of live tabs,
    // "~label" for ghosts.
    QStringList order()
    {
        // The tabs are recognised by the tavrikTabKind property, which leaves out other widgets in
        // the row. They are sorted by x because the child list follows creation and not position,
        // and reused tabs can differ in the two. The layout has to be up to date, so settle()
        // comes first.
        QWidget* row = strip->findChild<QWidget*>(QStringLiteral("note-tabs-row"));
        std::vector<QWidget*> children;
        for (QObject* child : row->children())
            if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->property("tavrikTabKind").isValid())
                children.push_back(widget);
        std::sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        QStringList names;
        for (QWidget* widget : children)
            names << (widget->property("tavrikTabKind") == QStringLiteral("fading")
                          ? QStringLiteral("~") + widget->property("tavrikTabLabel").toString()
                          : widget->objectName());
        return names;
    }
    // Refreshes the strip from the workspace and then applies the row's layout at once. Without
    // the second step positions and widths would wait for the event loop, and order() and the
    // width checks would see old geometry.
    void settle()
    {
        refresh_view(strip);
        strip->findChild<QWidget*>(QStringLiteral("note-tabs-row"))->layout()->activate();
    }

private slots:
    // Runs before each test, so recorded calls, fading tabs and the clock start afresh.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        calls = std::make_shared<Calls>();
    }
    // The order matters: the strip was built on a reference to the workspace, so the window goes
    // first, then the workspace, and last the scratch folder that holds the notebook's files.
    void cleanup()
    {
        window.reset();
        w.reset();
        scratch.reset();
    }

    void only_the_active_tab_has_a_close_button()
    {
        open_notebook();
        show();
        settle();
        QCOMPARE(order(), (QStringList{"section-tab:0", "a.md", "Tasks.md", "Folder/b.md", "c.md"}));
        // Inactive tabs may hold a close button too, as long as it is hidden, so the test counts
        // the visible ones instead of those found.
        const auto closes = strip->findChildren<QPushButton*>(QStringLiteral("tab-close"));
        int visible = 0;
        for (auto* close : closes)
            if (close->isVisibleTo(strip)) {
                ++visible;
                QCOMPARE(close->parentWidget(), tab(QStringLiteral("Folder/b.md")));
                QCOMPARE(close->toolTip(), QStringLiteral("Zamknij kartę"));
            }
        QCOMPARE(visible, 1);

        // Switching moves the close button; the strip follows the selection.
        navigation::navigate(*w, Selection::Document{rel("a.md")});
        settle();
        // Checks both directions at once: the button on a.md must be shown, and one on any other
        // tab must be hidden, including the one on Folder/b.md that was shown before.
        for (auto* close : strip->findChildren<QPushButton*>(QStringLiteral("tab-close")))
            QCOMPARE(close->isVisibleTo(strip), close->parentWidget() == tab(QStringLiteral("a.md")));
    }

    // A tab has two click targets, the select button and the close button, and each must lead to
    // its own call with the right tab.
    void clicks_activate_and_close()
    {
        open_notebook();
        show();
        settle();
        QTest::mouseClick(tab(QStringLiteral("a.md"))->findChild<QAbstractButton*>(QStringLiteral("select-note-tab")),
                          Qt::LeftButton);
        // Folder/b.md is still active because the fake did not carry out the first click, so its
        // close button is visible and can be pressed.
        QTest::mouseClick(tab(QStringLiteral("Folder/b.md"))->findChild<QPushButton*>(QStringLiteral("tab-close")),
                          Qt::LeftButton);
        // Comparing whole lists also proves that neither click was reported twice or to the other
        // call.
        QCOMPARE(calls->activated, std::vector<Tab>{doc("a.md")});
        QCOMPARE(calls->closed, std::vector<Tab>{doc("Folder/b.md")});
    }

    // Inactive tabs show no close button, so the middle button is the way to close them directly.
    // It must not select the tab on the way.
    void a_middle_release_closes_an_inactive_tab()
    {
        open_notebook();
        show();
        settle();
        auto* select = tab(QStringLiteral("c.md"))->findChild<QAbstractButton*>(QStringLiteral("select-note-tab"));
        QTest::mousePress(select, Qt::MiddleButton);
        QTest::mouseRelease(select, Qt::MiddleButton);
        QCOMPARE(calls->closed, std::vector<Tab>{doc("c.md")});
        QVERIFY(calls->activated.empty());
        // The selection is checked in the workspace itself, since an empty list of recorded calls
        // would not reveal a change made elsewhere.
        QCOMPARE(active_tab(*w), std::optional(doc("Folder/b.md")));
    }

    void the_workspace_closes_what_the_strip_names()
    {
        open_notebook();
        window = std::make_unique<QWidget>();
        // No actions are passed, so the strip falls back to acting on the workspace, and the test
        // reads the effects there instead of from the recorded calls.
        strip = view::note_tabs(*w, {}, window.get());
        window->show();
        settle();
        auto* select = tab(QStringLiteral("c.md"))->findChild<QAbstractButton*>(QStringLiteral("select-note-tab"));
        // The release alone is enough; no press has to come before it.
        QTest::mouseRelease(select, Qt::MiddleButton);
        // The workspace's list changes at once, while the widget disappears with the refresh that
        // follows.
        QCOMPARE(w->tab_strip.tabs, (std::vector<Tab>{Tab(Section::Tasks), doc("a.md"), doc("Tasks.md"), doc("Folder/b.md")}));
        settle();
        QVERIFY(!tab(QStringLiteral("c.md")));
        QTest::mouseClick(tab(QStringLiteral("a.md"))->findChild<QAbstractButton*>(QStringLiteral("select-note-tab")),
                          Qt::LeftButton);
        QCOMPARE(active_tab(*w), std::optional(doc("a.md")));
    }

    void faces_follow_the_tab()
    {
        open_notebook();
        // Added before show(), so the strip is built with this tab and the lookups below find it.
        w->tab_strip.tabs.push_back(doc("Board.canvas"));
        show();
        settle();
        auto select = [&](const char* id) {
            return tab(QString::fromUtf8(id))->findChild<QAbstractButton*>(QStringLiteral("select-note-tab"));
        };
        QCOMPARE(select("Folder/b.md")->text(), QStringLiteral("b"));
        // The tooltip is turned into rich text with wrapping switched off, which keeps a long path
        // on one line. A comparison with the plain path would fail.
        QCOMPARE(select("Folder/b.md")->toolTip(), Qt::convertFromPlainText(QStringLiteral("Folder/b"), Qt::WhiteSpaceNoWrap));
        QCOMPARE(select("Tasks.md")->text(), QStringLiteral("Tasks"));
        QCOMPARE(select("section-tab:0")->text(), QStringLiteral("Wszystkie zadania"));
        // The asset path is exposed as a property because an icon's pixels say nothing about which
        // file they came from.
        auto icon = [&](const char* id) { return select(id)->property("assetPath").toString(); };
        // Tasks.md is a task list by its name, so it has the same icon as the Tasks section, while
        // a.md has the plain file icon.
        QCOMPARE(icon("Tasks.md"), QStringLiteral("icons/list-checks.svg"));
        QCOMPARE(icon("Board.canvas"), QStringLiteral("icons/table.svg"));
        QCOMPARE(icon("a.md"), QStringLiteral("icons/file.svg"));
        QCOMPARE(icon("section-tab:0"), QStringLiteral("icons/list-checks.svg"));
        // A document tab and the Tasks section are two tabs.
        QVERIFY(tab(QStringLiteral("Tasks.md")) != tab(QStringLiteral("section-tab:0")));
    }

    // The short title is raised to the minimum and the long one is cut to the maximum. The active
    // tab has a close button as well, so for it just the lower limit is checked.
    void widths_stay_between_110_and_206()
    {
        open_notebook();
        w->tab_strip.tabs.push_back(doc("Bardzo długi tytuł dokumentu, który się nie zmieści.md"));
        show();
        settle();
        QCOMPARE(tab(QStringLiteral("a.md"))->width(), 110);
        QCOMPARE(tab(QStringLiteral("Bardzo długi tytuł dokumentu, który się nie zmieści.md"))->width(), 206);
        QVERIFY(tab(QStringLiteral("Folder/b.md"))->width() >= 110);
        QCOMPARE(tab(QStringLiteral("a.md"))->height(), 33);
    }

    void many_tabs_scroll_and_none_shrinks()
    {
        // The five first tabs and twenty more make 25. At 110 px or more each they need at least
        // 2750 px, far beyond the 600 px the strip is given below.
        open_notebook();
        for (int i = 0; i < 20; ++i) {
            const std::string name = "n" + std::to_string(i) + ".md";
            w->tab_strip.tabs.push_back(Tab::document(NotebookPath::make(std::string_view(name)).value()));
        }
        show();
        strip->resize(600, 34);
        settle();
        auto* scroll = strip->findChild<QScrollArea*>(QStringLiteral("note-tabs"));
        // The row must grow past the viewport; if it were squeezed to fit, there would be nothing
        // to scroll.
        QVERIFY(scroll->widget()->width() > scroll->viewport()->width());
        // Direct children are enough because tabs sit in the row itself, and the property keeps
        // other widgets out of the width check.
        for (QWidget* child : scroll->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->property("tavrikTabKind").isValid())
                QVERIFY(child->width() >= 110);
    }

    void the_active_tab_is_scrolled_into_view()
    {
        open_notebook();
        for (int i = 0; i < 20; ++i) {
            const std::string name = "n" + std::to_string(i) + ".md";
            // These tabs need real files because the test navigates to one of them, unlike the
            // scrolling test above, which just displays them.
            Scratch::write(root / name, "# n\n");
            w->tab_strip.tabs.push_back(Tab::document(NotebookPath::make(std::string_view(name)).value()));
        }
        // The files were written behind the workspace's back, so the notebook is read again before
        // anything navigates to them.
        navigation::refresh_notebook_now(*w);
        show();
        strip->resize(600, 34);
        settle();
        auto* scroll = strip->findChild<QScrollArea*>(QStringLiteral("note-tabs"));
        navigation::navigate(*w, Selection::Document{rel("n19.md")});
        settle();
        QWidget* last = tab(QStringLiteral("n19.md"));
        // The tab's rectangle is translated into viewport coordinates, so it can be compared
        // directly with what is visible. A tab scrolled out of sight would lie outside that
        // rectangle.
        const QRect shown(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
        // n19.md is the last of 25 tabs, so it cannot be visible at scroll position zero.
        QVERIFY(scroll->horizontalScrollBar()->value() > 0);
        QVERIFY(scroll->viewport()->rect().contains(shown));
    }

    // A note opened from the sidebar gets a new tab at the end, wider than
    // the rest as the active one: once the strip has laid it out, all of it
    // shows, not only the part the strip's width held before it came.
    void a_new_active_tab_at_the_end_shows_whole()
    {
        open_notebook();
        // One file more than there are tabs: n20.md exists on disk but has no tab until it is
        // opened.
        for (int i = 0; i < 21; ++i)
            Scratch::write(root / ("n" + std::to_string(i) + ".md"), "# n\n");
        for (int i = 0; i < 20; ++i) {
            const std::string name = "n" + std::to_string(i) + ".md";
            w->tab_strip.tabs.push_back(Tab::document(NotebookPath::make(std::string_view(name)).value()));
        }
        navigation::refresh_notebook_now(*w);
        show();
        strip->resize(600, 34);
        settle();
        // Going to the last existing tab first scrolls the strip to its end. Opening n20.md then
        // adds a tab beyond that range, so the strip has to scroll by the new width and not the
        // old one.
        navigation::navigate(*w, Selection::Document{rel("n19.md")});
        settle();
        navigation::navigate(*w, Selection::Document{rel("n20.md")});
        settle();
        // Lets layout and scroll work that is still waiting in the event queue run before the
        // position is measured.
        QCoreApplication::processEvents();
        auto* scroll = strip->findChild<QScrollArea*>(QStringLiteral("note-tabs"));
        QWidget* opened = tab(QStringLiteral("n20.md"));
        QVERIFY(opened);
        const QRect shown(opened->mapTo(scroll->viewport(), QPoint(0, 0)), opened->size());
        // The message gives the pixel edges. QRect::right() is the last pixel inside the
        // rectangle, so the viewport's last pixel is likewise its width minus one.
        QVERIFY2(scroll->viewport()->rect().contains(shown),
            qPrintable(QStringLiteral("tab at %1..%2, strip shows 0..%3")
                           .arg(shown.left()).arg(shown.right()).arg(scroll->viewport()->width() - 1)));
    }

    void fading_tabs_take_their_former_place()
    {
        open_notebook();
        const auto start = calls->clock.now();
        // Index 2 puts Gone between a.md and Tasks.md, and 99 is past the end, so that tab is
        // appended. The third record belongs to another notebook and must not appear, which leaves
        // two ghosts.
        calls->fading = {
            {root, 2, paper_dust::Tab{rel("Gone.md")}, paper_dust::Dust{start, false, false}},
            {root, 99, paper_dust::Tab{rel("Zadania na przyszły tydzień i dalej, dużo.md")}, paper_dust::Dust{start, false, false}},
            {"/elsewhere", 0, paper_dust::Tab{rel("Other.md")}, paper_dust::Dust{start, false, false}},
        };
        show();
        settle();
        QCOMPARE(order(), (QStringList{"section-tab:0", "a.md", "~Gone", "Tasks.md", "Folder/b.md", "c.md",
                                       "~Zadania na przyszły tydzień i dalej, dużo"}));
        auto ghosts = strip->findChildren<paper_dust::DustRow*>();
        QCOMPARE(ghosts.size(), 2);
        for (auto* ghost : ghosts) {
            const auto label = ghost->property("tavrikTabLabel").toString().toStdString();
            // No time has passed on the manual clock, so a ghost still has its full width: 110 for
            // the four characters of Gone and the cap of 206 for the long title.
            QCOMPARE(ghost->sizeHint(), QSize(ghost_width(label), 33));
            QVERIFY(!ghost->toolTip().size());
        }

        // Half-way the ghosts are narrower; when the list lets them go, they go.
        calls->clock.advance(300ms);
        settle();
        for (auto* ghost : strip->findChildren<paper_dust::DustRow*>())
            QVERIFY(ghost->sizeHint().width() < ghost_width(ghost->property("tavrikTabLabel").toString().toStdString()));
        calls->clock.advance(100ms);
        // The strip drops ghosts when their records leave the list. Clearing it here stands for
        // the owner of the list letting them go after 400 ms in total.
        calls->fading.clear();
        settle();
        QVERIFY(strip->findChildren<paper_dust::DustRow*>().isEmpty());
        QCOMPARE(order(), (QStringList{"section-tab:0", "a.md", "Tasks.md", "Folder/b.md", "c.md"}));
    }

    void without_a_notebook_nothing_is_active_or_fading()
    {
        // Opened without a root, so there is no notebook to match the fading record against and no
        // selected document.
        w = main_window(fakes);
        w->tab_strip.tabs = {Tab(Section::Calendar), doc("Tasks.md"), doc("Plan.canvas")};
        calls->fading = {{"/somewhere", 0, paper_dust::Tab{rel("Gone.md")}, paper_dust::Dust{calls->clock.now(), false, false}}};
        show();
        settle();
        QCOMPARE(order(), (QStringList{"section-tab:2", "Tasks.md", "Plan.canvas"}));
        // With no active tab, no close button may be visible on any of them.
        for (auto* close : strip->findChildren<QPushButton*>(QStringLiteral("tab-close")))
            QVERIFY(!close->isVisibleTo(strip));
        QVERIFY(strip->findChildren<paper_dust::DustRow*>().isEmpty());
        // A task list and a canvas would have icons of their own in an open notebook; without one,
        // documents get the plain file icon. The Calendar section below keeps its icon.
        for (const char* id : {"Tasks.md", "Plan.canvas"})
            QCOMPARE(tab(QString::fromLatin1(id))->findChild<QAbstractButton*>(QStringLiteral("select-note-tab"))
                         ->property("assetPath").toString(),
                     QStringLiteral("icons/file.svg"));
        QCOMPARE(tab(QStringLiteral("section-tab:2"))->findChild<QAbstractButton*>(QStringLiteral("select-note-tab"))
                     ->property("assetPath").toString(),
                 QStringLiteral("icons/calendar.svg"));
    }

    void a_marked_note_counts_as_a_task_list()
    {
        open_notebook();
        w->tab_strip.tabs.push_back(doc("Board.canvas"));
        show();
        settle();
        // Looks the tab up on each call, because a refresh may replace the widget and a stored
        // pointer could then be stale.
        auto icon = [&] {
            return tab(QStringLiteral("Folder/b.md"))->findChild<QAbstractButton*>(QStringLiteral("select-note-tab"))
                ->property("assetPath").toString();
        };
        QCOMPARE(icon(), QStringLiteral("icons/file.svg"));
        // The marker goes into the editor's text and the test writes nothing to the file, so the
        // icon has to follow what is being edited.
        w->session->update_editor_text("<!-- tavrik:task-list {\"v\":1} -->\n- [ ] B\n");
        settle();
        QCOMPARE(icon(), QStringLiteral("icons/list-checks.svg"));
    }

    // Pointers are compared, not contents: a tab that stays in the list must keep its widget when
    // others around it come and go.
    void unchanged_tabs_keep_their_widgets()
    {
        open_notebook();
        show();
        settle();
        QWidget* a = tab(QStringLiteral("a.md"));
        QWidget* tasks = tab(QStringLiteral("section-tab:0"));
        QWidget* c = tab(QStringLiteral("c.md"));
        // Index 2 is Tasks.md. Removing it shifts c.md one place left and a new tab is added at
        // the end, so reuse has to go by the tab's identity and not by its index.
        w->tab_strip.tabs.erase(w->tab_strip.tabs.begin() + 2);
        w->tab_strip.tabs.push_back(Tab(Section::Search));
        settle();
        QCOMPARE(tab(QStringLiteral("a.md")), a);
        QCOMPARE(tab(QStringLiteral("section-tab:0")), tasks);
        QCOMPARE(tab(QStringLiteral("c.md")), c);
        QVERIFY(!tab(QStringLiteral("Tasks.md")));
        QCOMPARE(order(), (QStringList{"section-tab:0", "a.md", "Folder/b.md", "c.md", "section-tab:1"}));
    }
};

} // namespace

// Unlike the model test this one creates widgets, so it needs the main function that sets up a
// full QApplication.
QTEST_MAIN(TabStripTest)
#include "tab_strip_test.moc"
