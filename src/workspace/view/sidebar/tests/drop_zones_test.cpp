// Drops on the sidebar's tree: the zones of a row and the acceptance rule as
// tables, the notebook drop on a real workspace, and the tree's viewport
// under synthetic drag events carrying the drag record's data (QDrag::exec
// runs a nested loop a test cannot drive).
#include "tavrik_desktop/workspace/view/sidebar/drop_zones.h"

#include "fixture.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/view/sidebar/model.h"
#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QListView>
#include <QScrollBar>
#include <QMimeData>
#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view::sidebar;
namespace fs = std::filesystem;
using Kind = DropZone::Kind;

namespace {

// Destination beside the entry at `path`: below its row when `after` is true, above it when false.
SidebarDestination edge(const char* path, bool after)
{
    return { SidebarDestination::Entry { rel(path), after } };
}
// Destination inside a folder. An empty `path` becomes an empty NotebookPath without passing
// through rel, and that stands for the notebook's top level.
SidebarDestination into(const char* path)
{
    return { SidebarDestination::Folder { *path ? rel(path) : NotebookPath {} } };
}
SidebarDrag entry_drag(const char* root, const char* path, bool document = true)
{
    return { SidebarDrag::Entry { root, rel(path), "x", document } };
}
SidebarDrag notebook_drag(const char* root)
{
    return { SidebarDrag::Notebook { root, "n" } };
}

// The arguments of one place_entry call, kept by value so that a test can compare them once the
// drop event has returned.
struct Placed {
    fs::path source;
    NotebookPath entry;
    fs::path target;
    SidebarDestination destination;
};
struct Reordered {
    fs::path moving;
    fs::path target;
    bool after = false;
};

// Keeps the drops the tree sends instead of running them.
class Drops final : public SidebarActions {
public:
    // Only references are held, so both vectors must outlive the sidebar that owns this object;
    // cleanup() destroys the view while the fixture's vectors still exist.
    Drops(std::vector<Placed>& placed, std::vector<Reordered>& reordered) : m_placed(placed), m_reordered(reordered) {}
    void place_entry(Workspace&, const Root& source, const NotebookPath& entry, const Root& target,
        const SidebarDestination& destination) const override
    {
        // Allowed in a const method because m_placed is a reference: constness covers the
        // reference, not the vector behind it.
        m_placed.push_back({ source, entry, target, destination });
    }
    void drop_notebook(Workspace&, const Root& moving, const Root& target, bool after) const override
    {
        m_reordered.push_back({ moving, target, after });
    }

private:
    std::vector<Placed>& m_placed;
    std::vector<Reordered>& m_reordered;
};

} // namespace

// QTest::addColumn and QFETCH carry these types through QVariant, which needs them declared as
// metatypes. The macro must stand at global scope, hence after the unnamed namespace has closed.
Q_DECLARE_METATYPE(SidebarDestination)
Q_DECLARE_METATYPE(SidebarDrag)
Q_DECLARE_METATYPE(DropZone::Kind)

class DropZonesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;
    std::unique_ptr<QWidget> view;
    // Filled by the Drops object that open_sidebar() hands to the sidebar. The fixture object
    // lives through all test functions, so init() has to empty both vectors.
    std::vector<Placed> placed;
    std::vector<Reordered> reordered;
    fs::path root;
    fs::path other;

    // Builds the two-notebook sidebar with recording actions. It has to return void, since a
    // failing QVERIFY expands to a plain return.
    void open_sidebar()
    {
        root = scratch->notebook("Work", { { "Plan.md", "x\n" }, { "Notes.md", "x\n" }, { "Projects/A.md", "x\n" } });
        other = scratch->notebook("Home", { { "B.md", "x\n" } });
        DesktopState state;
        state.register_root(root);
        state.register_root(other);
        // Set before main_window() so that the workspace starts out with both notebooks
        // registered.
        fakes->desktop_state = state;
        w = main_window(fakes, root);
        // Both listed as sidebar notebooks; pins give a pinned row too.
        (void)tavrik_desktop::pins::set(w->pins, std::nullopt, root, rel("Plan.md"),
            tavrik_desktop::pins::PinState::Pinned);
        view.reset(sidebar(*w, std::make_shared<Drops>(placed, reordered)));
        view->resize(260, 700);
        view->show();
        // The tests turn visualRect() results into event positions, so the widget has to be shown
        // and laid out before they run.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        refresh_sidebar(view.get(), false);
    }
    // Found by object name, so the string must match the one the sidebar gives its list view;
    // otherwise this is null and the helpers below dereference it.
    QListView* tree() { return view->findChild<QListView*>(QStringLiteral("notebook-tree")); }
    // The cast is unchecked: it holds only while the view's model is the SidebarModel itself, with
    // no proxy in between.
    SidebarModel* model() { return static_cast<SidebarModel*>(tree()->model()); }
    // The first row of `kind` of `notebook` at `path`.
    QModelIndex row(RowKind kind, const fs::path& notebook, const char* path = "")
    {
        // Kind is part of the match because one file can have two rows: a pinned Plan.md shows up
        // as Entry and as Pinned. With the default empty path the row's own path must be empty
        // too, which is how the root rows are found. Without a match the index returned is
        // invalid, so callers check isValid() before using it.
        for (int i = 0; i < model()->rowCount(); ++i) {
            const SidebarRow* r = model()->row(model()->index(i, 0));
            if (r->kind == kind && same_path(r->root, notebook) && r->path.text() == rel_text(path))
                return model()->index(i, 0);
        }
        return {};
    }
    static std::string rel_text(const char* path) { return *path ? rel(path).text() : std::string(); }
    // Sends a drag move of `data` at `at` to the tree's viewport: accepted?
    bool move_to(const QMimeData* data, const QPoint& at)
    {
        // Qt's drag sequence begins with an enter, so each simulated move sends one first. Only
        // the acceptance of the move is reported.
        QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree()->viewport(), &move);
        return move.isAccepted();
    }
    bool drop_at(const QMimeData* data, const QPoint& at)
    {
        // Sends no enter of its own; the tests call move_to() with the same data beforehand.
        // sendEvent is synchronous, so the recorded drops can be read as soon as this returns.
        QDropEvent drop(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tree()->viewport(), &drop);
        return drop.isAccepted();
    }
    // Reads a dynamic property. If it is unset or holds no rectangle, toRect() gives a null QRect,
    // which the tests take as no highlight.
    QRect highlight() { return tree()->property("drop_highlight").toRect(); }

private slots:
    // QtTest runs this before each test function and again for each data row, so every case gets
    // its own folder and fakes.
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        // A configuration folder, so that workspace.json is read and written.
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        placed.clear();
        reordered.clear();
    }
    void cleanup()
    {
        // The record is global, so a drag left running by a test that failed halfway would
        // otherwise still be live in the next one.
        view::drag::DragRecord::global().end();
        // Order matters: the sidebar was given a reference to the workspace and goes first, then
        // the workspace, and last the scratch folder with its notebooks.
        view.reset();
        w.reset();
        scratch.reset();
    }

    void zones_split_a_row_by_its_kind_data()
    {
        QTest::addColumn<bool>("root_row");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QRect>("before");
        QTest::addColumn<QRect>("after");
        QTest::addColumn<QRect>("middle");
        // A 36 px row at (0, 100), 200 px wide; zones start 16 px in.
        QTest::newRow("document: two halves") << false << false << QRect(16, 100, 184, 18) << QRect(16, 118, 184, 18)
                                              << QRect();
        // The strips cover y 100 to 107 and 128 to 135, the middle 108 to 127: 8 + 20 + 8 fills
        // the 36 px. The width is 200 - 16 = 184.
        QTest::newRow("folder: strips and the middle") << false << true << QRect(16, 100, 184, 8)
                                                       << QRect(16, 128, 184, 8) << QRect(16, 108, 184, 20);
        // `folder` is false here, so the middle zone has to come from the row being a notebook's
        // root.
        QTest::newRow("notebook root") << true << false << QRect(16, 100, 184, 8) << QRect(16, 128, 184, 8)
                                       << QRect(16, 108, 184, 20);
    }
    void zones_split_a_row_by_its_kind()
    {
        QFETCH(bool, root_row);
        QFETCH(bool, folder);
        // A missing entry path is what marks a root row; any other row stands for a/b.
        const ZoneRow of { "/n", root_row ? std::nullopt : std::optional(rel("a/b")), folder };
        const DropZones zones = drop_zones(QRect(0, 100, 200, 36), of);
        // The zones sit in a fixed order, before, after, middle, and zone_tests relies on it when
        // it indexes by kind.
        QTEST(zones.zones[0].rect, "before");
        QTEST(zones.zones[1].rect, "after");
        QFETCH(QRect, middle);
        // A null `middle` in the table means the row has two zones, so zones[2] is looked at only
        // when the count is three.
        QCOMPARE(zones.count, middle.isNull() ? std::size_t(2) : std::size_t(3));
        if (!middle.isNull()) {
            QCOMPARE(zones.zones[2].rect, middle);
            QCOMPARE(zones.zones[2].radius(), 6);
            // The middle of a root row leads to the notebook's top level, written as an empty
            // folder path.
            QCOMPARE(zones.zones[2].destination,
                std::optional(root_row ? into("") : into("a/b")));
        }
        QCOMPARE(zones.zones[0].radius(), 0);
        // A root row's edge has no entry destination, since no entry can stand beside a notebook.
        // That agrees with zone_tests, where an entry is refused on such an edge and a notebook is
        // taken.
        QCOMPARE(zones.zones[1].destination, root_row ? std::nullopt : std::optional(edge("a/b", true)));
        // The left inset is no target; every row pixel past it is one.
        QVERIFY(!zone_at(zones, QPoint(15, 110)));
        // Walks all 36 rows of pixels, 100 to 135, at the first x past the inset, so that a
        // one-pixel gap between two zones would show.
        for (int y = 100; y < 136; ++y)
            QVERIFY(zone_at(zones, QPoint(16, y)));
    }

    void accepts_entry_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("target");
        QTest::addColumn<SidebarDestination>("destination");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("folder into itself") << "/n" << "a" << "/n" << into("a") << false;
        QTest::newRow("folder into a descendant") << "/n" << "a" << "/n" << into("a/b") << false;
        // An edge counts by the folder it lies in: beside a/b/c.md means inside a/b, which is
        // within the dragged folder a.
        QTest::newRow("folder onto a descendant's edge") << "/n" << "a" << "/n" << edge("a/b/c.md", true) << false;
        // Refused because nothing would move: a/x.md already lies in a. The next row is the same
        // case at the top level.
        QTest::newRow("into the folder it lies in") << "/n" << "a/x.md" << "/n" << into("a") << false;
        QTest::newRow("top level into the root's middle") << "/n" << "x.md" << "/n" << into("") << false;
        QTest::newRow("onto a sibling's edge") << "/n" << "a/x.md" << "/n" << edge("a/y.md", false) << true;
        QTest::newRow("into another folder") << "/n" << "a/x.md" << "/n" << into("b") << true;
        // Guards against comparing paths as plain text: "ab" begins with "a" but is not inside it.
        QTest::newRow("a folder beside itself is no descendant") << "/n" << "a" << "/n" << into("ab") << true;
        // The target path a/x.md would be a descendant of a in the same notebook; with different
        // roots the nesting rule does not apply.
        QTest::newRow("another notebook's edge") << "/n" << "a" << "/m" << edge("a/x.md", true) << true;
        QTest::newRow("another notebook's root middle") << "/n" << "x.md" << "/m" << into("") << true;
        QTest::newRow("a name alike is no nesting") << "/n" << "x.md" << "/n2" << into("") << true;
        // When one root lies inside the other, both directions are refused. The row below also
        // gives its source root a trailing slash, which must not hide the nesting.
        QTest::newRow("target inside the source") << "/n" << "x.md" << "/n/sub" << into("") << false;
        QTest::newRow("source inside the target") << "/n/sub/" << "x.md" << "/n" << edge("y.md", true) << false;
    }
    void accepts_entry()
    {
        QFETCH(QString, source);
        QFETCH(QString, entry);
        QFETCH(QString, target);
        QFETCH(SidebarDestination, destination);
        // The qualification is needed: inside the class the bare name finds this test slot, which
        // hides the function under test.
        QTEST(view::sidebar::accepts_entry(source.toStdString(), rel(entry.toUtf8().constData()), target.toStdString(),
                  destination),
            "accepted");
    }

    // Each non-root row stands for the entry a/b under `row_root`, so a drag of a/b from /n is the
    // row itself and a/c is its sibling.
    void zone_tests_data()
    {
        QTest::addColumn<bool>("root_row");
        QTest::addColumn<QString>("row_root");
        QTest::addColumn<DropZone::Kind>("kind");
        QTest::addColumn<SidebarDrag>("drag");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("entry on its own edge") << false << "/n" << Kind::After << entry_drag("/n", "a/b") << false;
        QTest::newRow("entry on a sibling's edge") << false << "/n" << Kind::Before << entry_drag("/n", "a/c") << true;
        QTest::newRow("entry on a root row's edge") << true << "/m" << Kind::Before << entry_drag("/n", "x.md") << false;
        QTest::newRow("entry into another root") << true << "/m" << Kind::Into << entry_drag("/n", "x.md") << true;
        QTest::newRow("notebook on another root's edge") << true << "/m" << Kind::After << notebook_drag("/n") << true;
        // The row's root is spelled with a trailing slash and must still be recognised as the
        // dragged notebook /n.
        QTest::newRow("notebook on its own root's edge") << true << "/n/" << Kind::Before << notebook_drag("/n") << false;
        QTest::newRow("notebook into a root") << true << "/m" << Kind::Into << notebook_drag("/n") << false;
        QTest::newRow("notebook on an entry's edge") << false << "/m" << Kind::Before << notebook_drag("/n") << false;
    }
    void zone_tests()
    {
        QFETCH(bool, root_row);
        QFETCH(QString, row_root);
        QFETCH(DropZone::Kind, kind);
        QFETCH(SidebarDrag, drag);
        // `folder` is true for each case so that a middle zone exists; a document row has only two
        // zones and the Into cases would have none to test.
        const ZoneRow of { row_root.toStdString(), root_row ? std::nullopt : std::optional(rel("a/b")), true };
        const DropZones zones = drop_zones(QRect(0, 0, 200, 36), of);
        // Uses the kind's numeric value as the index, and the next check confirms that enum order
        // and zone order agree.
        const DropZone& zone = zones.zones[std::size_t(kind)];
        QCOMPARE(zone.kind, kind);
        QTEST(zone_accepts(zone, drag), "accepted");
    }

    void a_notebook_drop_registers_both_and_writes_only_a_changed_order()
    {
        const fs::path a = scratch->notebook("A", { { "a.md", "x\n" } });
        const fs::path b = scratch->notebook("B", { { "b.md", "x\n" } });
        const fs::path c = scratch->notebook("C", { { "c.md", "x\n" } });
        DesktopState state;
        state.register_root(b);
        state.register_root(c);
        fakes->desktop_state = state;
        w = main_window(fakes, a);
        // Reads the workspace's live list on each call, so it shows the order after the latest
        // drop.
        const auto order = [&] {
            std::vector<fs::path> roots;
            for (const auto& n : w->desktop_state.notebooks)
                roots.push_back(n.root);
            return roots;
        };
        // Taken after the workspace is open, so that only saves caused by the drops below are
        // counted.
        const std::size_t writes = fakes->saved_states.size();
        // Where it stands: after the one above it.
        drop_notebook(*w, c, b, true);
        QCOMPARE(fakes->saved_states.size(), writes);
        // The open notebook is registered first, then placed before b.
        drop_notebook(*w, a, b, false);
        // The list began as b, c without a, and ends as a, b, c. Registering and placing together
        // cost one save, hence writes + 1 below.
        QCOMPARE(order(), (std::vector<fs::path> { a, b, c }));
        QCOMPARE(fakes->saved_states.size(), writes + 1);
        QCOMPARE(fakes->saved_states.back().notebooks.size(), std::size_t(3));
        // No sidebar notebook: nothing.
        drop_notebook(*w, scratch->root() / "elsewhere", b, true);
        QCOMPARE(order(), (std::vector<fs::path> { a, b, c }));
        QCOMPARE(fakes->saved_states.size(), writes + 1);
    }

    void the_tree_highlights_and_drops_only_the_running_drag()
    {
        open_sidebar();
        const QModelIndex plan = row(RowKind::Entry, root, "Plan.md");
        QVERIFY(plan.isValid());
        // The row's box starts at its indentation; its zones 16 px into it.
        const QRect rect = tree()->visualRect(plan).adjusted(model()->row(plan)->indent(), 0, 0, 0);
        // 40 px in is well past the 16 px inset. bottom() is the last pixel inside the row, so 3
        // above it falls in the lower half, the After zone of a document.
        const QPoint lower(rect.left() + 40, rect.bottom() - 3);
        auto& record = view::drag::DragRecord::global();
        // The test owns the returned mime data, while the record keeps the drag that the tree
        // checks it against; it must stay alive as long as events point at it.
        std::unique_ptr<QMimeData> data(record.begin(entry_drag(root.c_str(), "Projects/A.md")));

        QVERIFY(move_to(data.get(), lower));
        QCOMPARE(highlight(), QRect(rect.left() + 16, rect.top() + 18, rect.width() - 16, 18));
        QCOMPARE(tree()->property("drop_kind").toInt(), int(Kind::After));
        // The left inset is no target and clears the highlight.
        QVERIFY(!move_to(data.get(), QPoint(rect.left() + 4, lower.y())));
        QVERIFY(highlight().isNull());
        // The previous move was refused and cleared the highlight, yet this drop is taken: it is
        // judged by its own position, not by the last move.
        QVERIFY(drop_at(data.get(), lower));
        QCOMPARE(placed.size(), std::size_t(1));
        QVERIFY(same_path(placed[0].source, root) && same_path(placed[0].target, root));
        QCOMPARE(placed[0].entry, rel("Projects/A.md"));
        QCOMPARE(placed[0].destination, edge("Plan.md", true));

        // Foreign data: no nonce, a guessed one, a drag that ended.
        QMimeData none;
        none.setText(QStringLiteral("Plan.md"));
        QMimeData guessed;
        guessed.setData(QString::fromLatin1(view::drag::SIDEBAR_DRAG_MIME), "0123:1");
        // Runs while the real drag is still active, so a refusal here is due to the data and not
        // to there being no drag.
        for (const QMimeData* foreign : { static_cast<const QMimeData*>(&none), static_cast<const QMimeData*>(&guessed) }) {
            QVERIFY(!move_to(foreign, lower));
            QVERIFY(highlight().isNull());
            QVERIFY(!drop_at(foreign, lower));
        }
        record.end();
        // The same data and position that were accepted above are refused once the record has
        // ended, and the count below confirms that no further drop was sent.
        QVERIFY(!move_to(data.get(), lower));
        QVERIFY(!drop_at(data.get(), lower));
        QCOMPARE(placed.size(), std::size_t(1));
        QVERIFY(reordered.empty());
    }

    void folder_middles_root_edges_and_pinned_rows()
    {
        open_sidebar();
        auto& record = view::drag::DragRecord::global();
        std::unique_ptr<QMimeData> doc(record.begin(entry_drag(root.c_str(), "Plan.md")));
        const QModelIndex folder = row(RowKind::Entry, root, "Projects");
        QVERIFY(folder.isValid());
        const QRect rect = tree()->visualRect(folder).adjusted(model()->row(folder)->indent(), 0, 0, 0);
        QVERIFY(move_to(doc.get(), rect.center()));
        // A folder gives 8 px at the top and at the bottom to its edges, so the middle is the
        // row's height less 16. The row's centre always falls in it.
        QCOMPARE(highlight(), QRect(rect.left() + 16, rect.top() + 8, rect.width() - 16, rect.height() - 16));
        QCOMPARE(tree()->property("drop_kind").toInt(), int(Kind::Into));
        QVERIFY(drop_at(doc.get(), rect.center()));
        QCOMPARE(placed.back().destination, into("Projects"));

        // A pinned row takes nothing.
        const QModelIndex pinned = row(RowKind::Pinned, root, "Plan.md");
        QVERIFY(pinned.isValid());
        QVERIFY(!move_to(doc.get(), tree()->visualRect(pinned).center()));

        // A notebook's root row: an entry on its edge is refused, a notebook
        // from the other one is taken there.
        const QModelIndex home = row(RowKind::NotebookRoot, other);
        QVERIFY(home.isValid());
        const QRect top = tree()->visualRect(home);
        // Two pixels down lies in the 8 px upper strip of the root row, its Before zone.
        const QPoint upper(top.left() + 40, top.top() + 2);
        QVERIFY(!move_to(doc.get(), upper));
        // The entry drag ends before the notebook drag begins, as both go through the one global
        // record.
        record.end();
        std::unique_ptr<QMimeData> notebook(record.begin(notebook_drag(root.c_str())));
        QVERIFY(move_to(notebook.get(), upper));
        QCOMPARE(highlight(), QRect(top.left() + 16, top.top(), top.width() - 16, 8));
        QVERIFY(drop_at(notebook.get(), upper));
        QCOMPARE(reordered.size(), std::size_t(1));
        QVERIFY(same_path(reordered[0].moving, root) && same_path(reordered[0].target, other));
        // The upper strip means before the target, so `after` is false.
        QVERIFY(!reordered[0].after);
        // Nor on its own root row.
        const QModelIndex work = row(RowKind::NotebookRoot, root);
        // The same spot as `upper`, but on the dragged notebook's own row, where its edge is
        // refused.
        QVERIFY(!move_to(notebook.get(), tree()->visualRect(work).topLeft() + QPoint(40, 2)));
    }

    void the_list_scrolls_while_a_drag_nears_its_edge()
    {
        std::map<std::string, std::string> files;
        // Sixty rows are far more than a 700 px window can show, so there is something to scroll.
        // Starting at 100 keeps the numbers three digits wide, and the names sort in numeric
        // order.
        for (int i = 0; i < 60; ++i)
            files["Note " + std::to_string(100 + i) + ".md"] = "x\n";
        root = scratch->notebook("Long", files);
        w = main_window(fakes, root);
        // No recording actions are passed, as this test sends moves and a leave but no drop.
        view.reset(sidebar(*w));
        view->resize(260, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        refresh_sidebar(view.get(), false);
        auto* bar = tree()->verticalScrollBar();
        // The scroll range appears only once the list is laid out, so this runs the event loop
        // until it does.
        QTRY_VERIFY(bar->maximum() > 0);
        std::unique_ptr<QMimeData> data(view::drag::DragRecord::global().begin(entry_drag(root.c_str(), "Note 100.md")));
        const int bottom = tree()->viewport()->height() - 4;
        // One move must be enough: the check below keeps the event loop running without further
        // events, and the list has to go on scrolling by itself. Whether the move was accepted
        // does not matter here.
        move_to(data.get(), QPoint(80, bottom));
        QTRY_VERIFY(bar->value() > 0);
        // Away from the edge it stops; leaving stops it too.
        move_to(data.get(), QPoint(80, bottom / 2));
        // Above zero after the wait on the downward scroll, which leaves room for the upward
        // scroll below to bring the value under it.
        const int stopped = bar->value();
        QTest::qWait(100);
        QCOMPARE(bar->value(), stopped);
        move_to(data.get(), QPoint(80, 2));
        QTRY_VERIFY(bar->value() < stopped);
        // Sent while the pointer was last near the top edge, so only the leave itself can end that
        // scrolling.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(tree()->viewport(), &leave);
        const int left = bar->value();
        QTest::qWait(100);
        QCOMPARE(bar->value(), left);
    }
};

// Hands the test out as a QObject, so callers need no declaration of the class, which is local to
// this source file. Deleting it through that type is sound because QObject's destructor is
// virtual.
std::unique_ptr<QObject> make_drop_zones_test()
{
    return std::make_unique<DropZonesTest>();
}

#include "drop_zones_test.moc"
