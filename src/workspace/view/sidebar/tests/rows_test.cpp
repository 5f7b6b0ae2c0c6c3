// The flat rows of the sidebar's tree from plain inputs: order, folding,
// messages, pins, fading rows, indentation, highlights and draggability.
#include "tavrik_desktop/workspace/view/sidebar/rows.h"

#include "tavrik_desktop/workspace/view/sidebar/model.h"

#include <QtTest/QTest>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace::view::sidebar;
using tavrik_notebook::Entry;
using tavrik_notebook::Snapshot;
namespace dust = tavrik_desktop::workspace::view::paper_dust;

namespace {

// Unwraps the result without a check, so a test may pass only text that NotebookPath::make
// accepts. Expected row ids show the same path with backslashes: rel("A/B") appears as "A\\B".
NotebookPath rel(const char* text)
{
    return NotebookPath::make(std::filesystem::path(text)).value();
}

// Entries from "folder/" and "file.md" names, in scan order as given.
std::shared_ptr<const Snapshot> tree(const std::filesystem::path& root, std::initializer_list<const char*> names)
{
    // Parent folders are not filled in: a test that wants "A/B/x.md" under its folders must also
    // list "A/" and "A/B/", parents first.
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->root = root;
    for (const char* name : names) {
        std::string text = name;
        // The trailing slash is the only mark of a folder and is cut off before the path is made,
        // so "A/" becomes a folder entry with path A and "y.md" a file entry.
        const bool folder = text.ends_with('/');
        if (folder)
            text.pop_back();
        snapshot->entries.push_back(Entry { folder, rel(text.c_str()) });
    }
    return snapshot;
}

// A null snapshot stands for a notebook whose tree has not been read and leaves `ordered` empty.
// Otherwise `ordered` starts as a copy of the scan order, which a test may rearrange without
// touching the shared snapshot.
NotebookInput notebook(const char* root, std::shared_ptr<const Snapshot> snapshot, bool expanded = true)
{
    NotebookInput n;
    n.root = root;
    n.snapshot = snapshot;
    if (snapshot)
        n.ordered = snapshot->entries;
    n.expanded = expanded;
    n.draggable = true;
    return n;
}

// One line per row: kind letter, depth and id, e.g. "E1 Work\\Plan.md".
QStringList lines(const std::vector<SidebarRow>& rows)
{
    // Message rows carry their text as the id, so comparing these lines also checks the wording.
    // An active row ends in " *".
    QStringList out;
    for (const auto& row : rows) {
        // Indexed by the numeric value of the row's kind, so the letters must stay in the order of
        // that enum. A kind inserted in the middle shifts the letters after it, and one added at
        // the end needs its own letter here.
        static const char kinds[] = { 'H', 'P', 'N', 'E', 'M', 'T', 'I', 'X', 'G', 'V', 'S' };
        out << QStringLiteral("%1%2 %3%4")
                   .arg(QChar(kinds[int(row.kind)]))
                   .arg(row.depth)
                   .arg(QString::fromStdString(row.id()))
                   .arg(row.active ? QStringLiteral(" *") : QString());
    }
    return out;
}

// Pins are set one after another in the order given, so a test can hand them over in an order that
// differs from the scan and see which one the rows follow.
pins::PinnedNotes pinned(std::initializer_list<std::pair<const char*, const char*>> notes)
{
    pins::PinnedNotes list;
    for (const auto& [root, note] : notes)
        (void)pins::set(list, std::nullopt, root, rel(note), pins::PinState::Pinned);
    return list;
}

// Made with Appearing::No, the state the fading rows need. A test of growing rows sets `appearing`
// on its copy.
dust::Dust a_dust()
{
    // Static, so the clock outlives each Dust made from it, including those kept in test data rows
    // after this call returns.
    static const dust::ManualClock clock;
    return dust::Dust::make(dust::Appearing::No, clock, dust::Motion::Normal);
}

tavrik_notebook::managed::TrashEntry trashed(const char* id, const char* path)
{
    return { id, rel(path) };
}

// The trash of /n/Notatki holding `entries`; of /n/Inne failing.
SidebarInput trash_input(std::vector<tavrik_notebook::managed::TrashEntry> entries, bool expanded, bool failing)
{
    // Only /n/Notatki is added as a notebook, and it is folded, so it yields a single row and the
    // trash section starts at index 1. /n/Inne appears in the trash list alone.
    SidebarInput input;
    input.notebooks.push_back(notebook("/n/Notatki", tree("/n/Notatki", { "a.md" }), false));
    input.trash.push_back({ "/n/Notatki", std::move(entries) });
    // The second member holds either the entries or an error text. The explicit std::string picks
    // the error; an empty vector means a trash that was read and holds nothing.
    if (failing)
        input.trash.push_back({ "/n/Inne", std::string("Invalid trash metadata") });
    else
        input.trash.push_back({ "/n/Inne", std::vector<tavrik_notebook::managed::TrashEntry> {} });
    input.trash_expanded = expanded;
    return input;
}

} // namespace

// Lets a whole SidebarInput travel through a QTest data column, which stores its values as
// QVariant. The macro has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(SidebarInput)

class RowsTest : public QObject {
    Q_OBJECT

private slots:
    void a_branch_lists_its_entries_in_sidebar_order_and_indents_them()
    {
        SidebarInput input;
        // Deep.md has eight components and would sit at depth 7 if each folder counted; the long
        // chain is there to reach past the depth limit.
        auto snapshot = tree("/n/Work", { "A/", "A/B/", "A/B/C/", "A/B/C/D/", "A/B/C/D/E/", "A/B/C/D/E/F/",
                                            "A/B/C/D/E/F/G/", "A/B/C/D/E/F/G/Deep.md", "Top.md" });
        auto n = notebook("/n/Work", snapshot);
        // A custom order puts Top first.
        n.ordered = { snapshot->entries.back() };
        // Everything but the last entry follows Top.md, so Deep.md ends up as the final row. The
        // snapshot still has Top.md last, which shows that rows follow `ordered` and not the scan.
        n.ordered.insert(n.ordered.end(), snapshot->entries.begin(), snapshot->entries.end() - 1);
        input.notebooks.push_back(n);
        const auto rows = build_sidebar_rows(input);
        QCOMPARE(lines(rows).first(), QStringLiteral("N0 notebook-toggle"));
        QCOMPARE(lines(rows).at(1), QStringLiteral("E0 Top.md"));
        const SidebarRow& deep = rows.back();
        QCOMPARE(deep.label, std::string("Deep"));
        // Eight components deep is indented like seven: 24 + 12 × 6.
        QCOMPARE(deep.depth, 6u);
        QCOMPARE(deep.indent(), 96);
        // Row 0 is the notebook header, so row 1 is Top.md and row 2 the folder A.
        QCOMPARE(rows[2].leading, Leading::Folder);
        QCOMPARE(rows[1].leading, Leading::None);
    }

    void folding_hides_descendants_at_every_depth_and_keeps_siblings_data()
    {
        QTest::addColumn<QStringList>("collapsed");
        QTest::addColumn<QStringList>("expected");
        // Depth counts the folders above an entry: A is 0, A\B is 1 and x.md inside it is 2.
        const QStringList all { "N0 notebook-toggle", "E0 A", "E1 A\\B", "E2 A\\B\\x.md", "E1 A\\y.md", "E0 z.md" };
        QTest::newRow("nothing folded") << QStringList {} << all;
        // Only x.md goes. The folded folder keeps its own row, and y.md stays because it lies
        // beside A/B and not in it.
        QTest::newRow("inner folder") << QStringList { "A/B" }
                                      << QStringList { "N0 notebook-toggle", "E0 A", "E1 A\\B", "E1 A\\y.md",
                                             "E0 z.md" };
        // A/B is not folded itself, yet it and x.md both vanish, because a folded ancestor hides
        // its whole subtree. z.md shares no folder with them and stays.
        QTest::newRow("outer folder") << QStringList { "A" }
                                      << QStringList { "N0 notebook-toggle", "E0 A", "E0 z.md" };
    }
    void folding_hides_descendants_at_every_depth_and_keeps_siblings()
    {
        QFETCH(QStringList, collapsed);
        QFETCH(QStringList, expected);
        SidebarInput input;
        auto n = notebook("/n/Work", tree("/n/Work", { "A/", "A/B/", "A/B/x.md", "A/y.md", "z.md" }));
        for (const auto& path : collapsed)
            n.collapsed.insert(rel(path.toUtf8().constData()));
        input.notebooks.push_back(n);
        QCOMPARE(lines(build_sidebar_rows(input)), expected);
    }

    void messages_data()
    {
        QTest::addColumn<bool>("has_tree");
        QTest::addColumn<bool>("loading");
        // The notebook's own tree is being read, whatever else loads.
        QTest::addColumn<bool>("own_loading");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QStringList>("expected");
        // With no tree, either loading flag alone is enough for the loading message; the error
        // text needs both to be false.
        QTest::newRow("loading") << false << true << false << true
                                 << QStringList { "N0 notebook-toggle", "M0 Wczytywanie…" };
        QTest::newRow("its folders walked") << false << false << true << true
                                            << QStringList { "N0 notebook-toggle", "M0 Wczytywanie…" };
        QTest::newRow("unreadable") << false << false << false << true
                                    << QStringList { "N0 notebook-toggle", "M0 Nie można odczytać zeszytu." };
        // Here the snapshot exists but has no entries, which is told apart from a null snapshot:
        // empty is not unreadable.
        QTest::newRow("empty") << true << false << false << true
                               << QStringList { "N0 notebook-toggle", "M0 Brak plików Markdown" };
        // Folding wins over loading: without a tree and still loading, a folded notebook shows its
        // header and no message.
        QTest::newRow("folded") << false << true << false << false << QStringList { "N0 notebook-toggle" };
    }
    void messages()
    {
        QFETCH(bool, has_tree);
        QFETCH(bool, loading);
        QFETCH(bool, own_loading);
        QFETCH(bool, expanded);
        QFETCH(QStringList, expected);
        SidebarInput input;
        input.loading = loading;
        input.notebooks.push_back(notebook("/n/Work", has_tree ? tree("/n/Work", {}) : nullptr, expanded));
        input.notebooks.back().loading = own_loading;
        QCOMPARE(lines(build_sidebar_rows(input)), expected);
    }

    void pins_group_by_notebook_in_scan_order_and_highlight_the_open_note()
    {
        SidebarInput input;
        // Pinned deliberately out of order, with B before A and b2 before b1. The rows come out as
        // a, b1, b2: first by the order of the notebooks, then by each one's scan. gone.md is in
        // no tree and gets no row.
        const auto list = pinned({ { "/n/B", "b2.md" }, { "/n/A", "a.md" }, { "/n/B", "b1.md" }, { "/n/A", "gone.md" } });
        // The input holds a pointer to the pins, so the list has to live as long as rows are built
        // from it.
        input.pins = &list;
        // Notebook A is folded, yet its pin still shows: folding a branch does not reach into the
        // pinned section.
        auto a = notebook("/n/A", tree("/n/A", { "a.md" }), false);
        auto b = notebook("/n/B", tree("/n/B", { "b1.md", "b2.md" }), true);
        // One selection lights two rows, the pin and the tree row of b2.md.
        b.selection = tavrik_core::Selection(tavrik_core::Selection::Document { rel("b2.md") });
        input.notebooks = { a, b };
        auto rows = build_sidebar_rows(input);
        QCOMPARE(lines(rows),
            (QStringList { "H0 pinned-toggle", "P0 a.md", "P0 b1.md", "P0 b2.md *", "N0 notebook-toggle",
                "N0 notebook-toggle", "E0 b1.md", "E0 b2.md *" }));
        // A pin is indented by 28, a value of its own and not the 24 of a tree row at depth 0.
        QVERIFY(rows[1].draggable && rows[1].indent() == 28);
        QCOMPARE(rows[1].root, std::filesystem::path("/n/A"));
        // Folding keeps the header.
        input.pinned_collapsed = true;
        rows = build_sidebar_rows(input);
        QCOMPARE(lines(rows).mid(0, 2), (QStringList { "H0 pinned-toggle", "N0 notebook-toggle" }));
        QVERIFY(rows[0].collapsed);
        // No pins at all: no section, not even its header.
        const pins::PinnedNotes none;
        // An empty list removes the section even though `pinned_collapsed` is still true from the
        // step above.
        input.pins = &none;
        QCOMPARE(lines(build_sidebar_rows(input)).first(), QStringLiteral("N0 notebook-toggle"));
    }

    void a_fading_entry_shows_at_its_former_index_unless_it_is_back()
    {
        SidebarInput input;
        input.notebooks.push_back(notebook("/n/Work", tree("/n/Work", { "a.md", "b.md" })));
        // Index 1 puts gone.md between a.md and b.md.
        input.fading_entries.push_back({ "/n/Work", 1, Entry { false, rel("gone.md") }, a_dust() });
        // An index past the end is not an error: 9 in a list of two places the row last.
        input.fading_entries.push_back({ "/n/Work", 9, Entry { false, rel("last.md") }, a_dust() });
        // b.md is still in the tree, so its fading copy is dropped. Otherwise the note would show
        // twice, once at index 0 and once in its place.
        input.fading_entries.push_back({ "/n/Work", 0, Entry { false, rel("b.md") }, a_dust() });
        // Belongs to a root other than the notebook's, so it must leave no row here.
        input.fading_entries.push_back({ "/n/Other", 0, Entry { false, rel("x.md") }, a_dust() });
        const auto rows = build_sidebar_rows(input);
        QCOMPARE(lines(rows),
            (QStringList { "N0 notebook-toggle", "E0 a.md", "E0 gone.md", "E0 b.md", "E0 last.md" }));
        QVERIFY(rows[2].dust && !rows[2].draggable);
        // The listed b.md must be the live row, without dust borrowed from the fading copy of the
        // same path.
        QVERIFY(!rows[3].dust);
    }

    void a_restored_path_grows_every_row_at_or_below_it_pins_included()
    {
        SidebarInput input;
        const auto list = pinned({ { "/n/Work", "F/x.md" } });
        input.pins = &list;
        input.notebooks.push_back(notebook("/n/Work", tree("/n/Work", { "F/", "F/x.md", "y.md" })));
        dust::Dust growing = a_dust();
        // The helper makes dust that fades, so the direction is switched here before the path is
        // handed in.
        growing.appearing = true;
        input.growing_paths.push_back({ "/n/Work", rel("F"), growing });
        const auto rows = build_sidebar_rows(input);
        QCOMPARE(lines(rows),
            (QStringList { "H0 pinned-toggle", "P0 F\\x.md", "N0 notebook-toggle", "E0 F", "E1 F\\x.md", "E0 y.md" }));
        // Only F is named as growing. The pin F\x.md, the folder F and F\x.md in the tree all take
        // its dust, while y.md lies outside F and takes none.
        QVERIFY(rows[1].dust && rows[3].dust && rows[4].dust);
        QVERIFY(!rows[5].dust);
    }

    void task_lists_hand_the_highlight_to_a_selected_view_while_unfolded_data()
    {
        QTest::addColumn<bool>("view_selected");
        QTest::addColumn<bool>("folded");
        QTest::addColumn<bool>("active");
        // The document is selected in each case; what varies is whether its row keeps the
        // highlight. It gives it up only when a view is in use and the list is unfolded. Once
        // folded, the view's row is hidden, so the document takes the highlight back.
        QTest::newRow("no view in use") << false << false << true;
        QTest::newRow("view in use, unfolded") << true << false << false;
        QTest::newRow("view in use, folded") << true << true << true;
    }
    void task_lists_hand_the_highlight_to_a_selected_view_while_unfolded()
    {
        QFETCH(bool, view_selected);
        QFETCH(bool, folded);
        QFETCH(bool, active);
        SidebarInput input;
        auto n = notebook("/n/Work", tree("/n/Work", { "Tasks.md" }));
        n.selection = tavrik_core::Selection(tavrik_core::Selection::Document { rel("Tasks.md") });
        if (folded)
            n.collapsed.insert(rel("Tasks.md"));
        input.notebooks.push_back(n);
        input.document_icon = [](const auto&, const NotebookPath&) { return std::string("list-checks"); };
        // Says there are views without supplying any through `views`, so the test looks at the
        // document's row alone.
        input.has_views = [](const auto&, const auto&, bool) { return true; };
        input.view_selected = [=](const auto&, const auto&) { return view_selected; };
        const auto rows = build_sidebar_rows(input);
        QVERIFY(rows[1].is_task_list);
        QCOMPARE(rows[1].leading, Leading::Views);
        QCOMPARE(rows[1].active, active);
    }

    void saved_views_follow_their_stored_order_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("offer_save");
        QTest::addColumn<QStringList>("expected");
        // The number in an id is the view's place in the stored list, and the star goes to the
        // view in use. With the board off screen the same name is in use but no row is starred.
        QTest::newRow("board on screen") << true << false
            << QStringList { "V2 saved-task-view:0", "V2 saved-task-view:1 *", "V2 saved-task-view:2" };
        QTest::newRow("board not on screen") << false << false
            << QStringList { "V2 saved-task-view:0", "V2 saved-task-view:1", "V2 saved-task-view:2" };
        // The save row comes after the last view at the same depth. Having an unsaved filter does
        // not take the star from the view in use.
        QTest::newRow("an unsaved filter") << true << true
            << QStringList { "V2 saved-task-view:0", "V2 saved-task-view:1 *", "V2 saved-task-view:2",
                   "S2 save-task-filter" };
    }
    void saved_views_follow_their_stored_order()
    {
        QFETCH(bool, shown);
        QFETCH(bool, offer_save);
        QFETCH(QStringList, expected);
        // Not sorted, and the one in use matched byte for byte.
        const SavedViews views { { "Zupa", "Praca", "Dom" }, "Praca" };
        const auto rows = filter_rows(views, shown, offer_save, 2);
        QCOMPARE(lines(rows), expected);
        QCOMPARE(rows[0].label, std::string("Zupa"));
        QCOMPARE(rows[0].icon, std::string("list-filter"));
        QCOMPARE(rows[1].indent(), TREE_INDENT_BASE + 2 * TREE_INDENT_STEP);
        if (offer_save) {
            QCOMPARE(rows.back().icon, std::string("save-disk"));
            QCOMPARE(rows.back().label, std::string("Zapisz filtr"));
        }
        // The name in use differs from the stored one only in its first letter's case, so nothing
        // is highlighted.
        QVERIFY(filter_rows({ { "Praca" }, "praca" }, true, false, 0).front().active == false);
    }

    void a_task_list_lists_its_views_under_it_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("folded");
        QTest::addColumn<QStringList>("expected");
        // The view rows sit one level below their document, and the star is on Tydzień, not on
        // Tasks.md.
        QTest::newRow("selected") << true << false
            << QStringList { "N0 notebook-toggle", "E0 Tasks.md", "V1 saved-task-view:0", "V1 saved-task-view:1 *",
                   "S1 save-task-filter", "E0 z.md" };
        // The views stay listed, but the star and the save row are gone, although the callbacks
        // below still report a view in use and a filter to save. Both depend on the document being
        // selected.
        QTest::newRow("not selected") << false << false
            << QStringList { "N0 notebook-toggle", "E0 Tasks.md", "V1 saved-task-view:0", "V1 saved-task-view:1",
                   "E0 z.md" };
        // The views and the save row disappear with the fold, and the star returns to Tasks.md.
        QTest::newRow("folded") << true << true << QStringList { "N0 notebook-toggle", "E0 Tasks.md *", "E0 z.md" };
    }
    void a_task_list_lists_its_views_under_it()
    {
        QFETCH(bool, selected);
        QFETCH(bool, folded);
        QFETCH(QStringList, expected);
        SidebarInput input;
        auto n = notebook("/n/Work", tree("/n/Work", { "Tasks.md", "z.md" }));
        if (selected)
            n.selection = tavrik_core::Selection(tavrik_core::Selection::Document { rel("Tasks.md") });
        if (folded)
            n.collapsed.insert(rel("Tasks.md"));
        input.notebooks.push_back(n);
        // The other callbacks answer alike for each path, so within this input the icon is what
        // sets Tasks.md apart from z.md, which gets no views.
        input.document_icon = [](const auto&, const NotebookPath& path) {
            return std::string(path.text() == "Tasks.md" ? "list-checks" : "file");
        };
        input.has_views = [](const auto&, const auto&, bool) { return true; };
        input.view_selected = [](const auto&, const auto&) { return true; };
        // The second half of the pair is the offer to save the current filter; it produces the
        // save row when the document is selected.
        input.views = [](const auto&, const auto&, bool) {
            return std::make_pair(SavedViews { { "Dziś", "Tydzień" }, "Tydzień" }, true);
        };
        const auto rows = build_sidebar_rows(input);
        QCOMPARE(lines(rows), expected);
        // Row 2 is the first view when unfolded but z.md when folded. A view's row carries the
        // root and path of the document it belongs to.
        if (!folded) {
            QCOMPARE(rows[2].root, std::filesystem::path("/n/Work"));
            QCOMPARE(rows[2].path, rel("Tasks.md"));
        }
    }

    void a_single_file_and_its_rows_cannot_be_dragged()
    {
        SidebarInput input;
        auto n = notebook("/n/Loose", tree("/n/Loose", { "note.md" }));
        // One flag on the notebook governs both its header and the entries below it.
        n.draggable = false;
        input.notebooks.push_back(n);
        const auto rows = build_sidebar_rows(input);
        QVERIFY(!rows[0].draggable);
        QVERIFY(!rows[1].draggable);
    }

    void the_trash_section_data()
    {
        QTest::addColumn<SidebarInput>("input");
        QTest::addColumn<QStringList>("expected");
        const QString root = QStringLiteral("N0 notebook-toggle");
        // Being unfolded is not enough: with nothing in any trash and no failure, the section has
        // no header either.
        QTest::newRow("every trash empty") << trash_input({}, true, false) << QStringList { root };
        QTest::newRow("folded") << trash_input({ trashed("entry-1", "a.md") }, false, false)
                                << QStringList { root, "T0 trash-toggle" };
        // The failure of one notebook's trash does not hide the entries of another; its error row
        // comes after them.
        QTest::newRow("unfolded, one failing")
            << trash_input({ trashed("entry-1", "a.md"), trashed("entry-2", "Projekty/Plan.md") }, true, true)
            << QStringList { root, "T0 trash-toggle", "I0 entry-1", "I0 entry-2", "X0 trash-error" };
        // An error alone is enough to bring up the section, so it does not go unnoticed when there
        // are no entries.
        QTest::newRow("only a failure") << trash_input({}, true, true)
                                        << QStringList { root, "T0 trash-toggle", "X0 trash-error" };
        auto ghost = trash_input({ trashed("entry-1", "a.md"), trashed("entry-3", "c.md") }, true, false);
        ghost.fading_trash.push_back({ "/n/Notatki", 1, "entry-2", rel("b.md"), a_dust() });
        QTest::newRow("fading at its place") << ghost
                                             << QStringList { root, "T0 trash-toggle", "I0 entry-1", "G0 entry-2",
                                                    "I0 entry-3" };
        // The trash is already empty, but the fading row alone keeps the header in place. Its
        // index 4 lies past the end and still gives a row.
        auto last = trash_input({}, true, false);
        last.fading_trash.push_back({ "/n/Notatki", 4, "entry-2", rel("b.md"), a_dust() });
        QTest::newRow("the last one fading") << last << QStringList { root, "T0 trash-toggle", "G0 entry-2" };
        // The same id is both listed and fading. The listed row wins and no second one appears.
        auto listed = trash_input({ trashed("entry-2", "b.md") }, true, false);
        listed.fading_trash.push_back({ "/n/Notatki", 0, "entry-2", rel("b.md"), a_dust() });
        QTest::newRow("fading but listed again") << listed
                                                 << QStringList { root, "T0 trash-toggle", "I0 entry-2" };
    }
    void the_trash_section()
    {
        QFETCH(SidebarInput, input);
        QFETCH(QStringList, expected);
        QCOMPARE(lines(build_sidebar_rows(input)), expected);
    }

    void a_trash_item_shows_its_title_and_former_place()
    {
        // Rows 0 and 1 are the notebook and the trash header, 2 and 3 the entries, and 4 the
        // failure.
        const auto rows = build_sidebar_rows(
            trash_input({ trashed("entry-1", "Projekty/Plan.md"), trashed("entry-2", "a.md") }, true, true));
        const SidebarRow& plan = rows[2];
        QCOMPARE(plan.label, std::string("Plan"));
        // The former place is the notebook's label followed by the parent folder. An entry from
        // the top level, such as a.md, shows the label alone.
        QCOMPARE(plan.detail, std::string("Notatki/Projekty"));
        QCOMPARE(plan.path, rel("Projekty/Plan.md"));
        QCOMPARE(plan.root, std::filesystem::path("/n/Notatki"));
        QCOMPARE(rows[3].detail, std::string("Notatki"));
        // An error row names the notebook in its label and puts the reason in its detail.
        QCOMPARE(rows[4].label, std::string("Inne"));
        QCOMPARE(rows[4].detail, std::string("Invalid trash metadata"));
        QVERIFY(!rows[1].collapsed);
        QCOMPARE(rows[1].icon, std::string("trash-2"));
        QCOMPARE(rows[1].label, std::string("Kosz"));
    }

    // A frame of the dust tells the view of the fading rows only, and of
    // those of the rows shown now, not of a list replaced since.
    void a_dust_frame_names_the_fading_rows_of_the_rows_shown()
    {
        // Builds `count` rows with distinct labels and gives dust only to the indices in `fading`,
        // each of which must be below `count`.
        const auto rows_with_dust = [](int count, std::vector<int> fading) {
            std::vector<SidebarRow> rows(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                rows[std::size_t(i)].label = "row " + std::to_string(i);
            for (const int i : fading)
                rows[std::size_t(i)].dust = a_dust();
            return rows;
        };
        // Declared before the model, so it is destroyed after it.
        const dust::ManualClock clock;
        SidebarModel model(clock);
        std::vector<int> told;
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
            [&told](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                // Each signal must cover a single row. One range from 1 to 4 would also refresh
                // rows 2 and 3, which have no dust. A failed comparison here leaves only the
                // lambda, so the row would then be missing from `told` as well.
                QCOMPARE(from, to);
                QCOMPARE(roles, QList<int> { Qt::SizeHintRole });
                told.push_back(from.row());
            });

        // A frame before any rows are set must pass without a signal.
        model.advance_dust();
        QVERIFY(told.empty());
        QVERIFY(model.set_rows(rows_with_dust(6, { 1, 4 })));
        // Two frames give the same answer: announcing a row does not use it up while its dust
        // remains in the list.
        for (int frame = 0; frame < 2; ++frame) {
            told.clear();
            model.advance_dust();
            QCOMPARE(told, (std::vector<int> { 1, 4 }));
        }
        // Rows 1 and 4 still exist in the new list but no longer have dust, so indices kept from
        // the old list would show up here.
        QVERIFY(model.set_rows(rows_with_dust(8, { 0, 7 })));
        told.clear();
        model.advance_dust();
        QCOMPARE(told, (std::vector<int> { 0, 7 }));
        // Row 7 is now beyond the end, and a leftover index would point at a row that is gone.
        QVERIFY(model.set_rows(rows_with_dust(3, {})));
        told.clear();
        model.advance_dust();
        QVERIFY(told.empty());
    }

    void notebook_labels_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("label");
        QTest::newRow("folder") << "/home/ana/Notatki" << "Notatki";
        // The last component of such a path is empty for std::filesystem, so the label has to come
        // from the folder before the slash.
        QTest::newRow("trailing slash") << "/home/ana/Notatki/" << "Notatki";
        // The root has no name of its own, so the path itself serves as the label instead of an
        // empty text.
        QTest::newRow("root folder") << "/" << "/";
    }
    void notebook_labels()
    {
        QFETCH(QString, root);
        QFETCH(QString, label);
        QCOMPARE(QString::fromStdString(notebook_label(root.toStdString())), label);
    }
};

// Runs on a QCoreApplication, so the tests need no display; the rows and the model are checked
// without widgets.
QTEST_GUILESS_MAIN(RowsTest)
#include "rows_test.moc"
