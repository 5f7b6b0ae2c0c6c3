// The header's title, breadcrumb and buttons and the tab strip's entries, by
// table.
#include "tavrik_desktop/workspace/view/header/model.h"

#include "tavrik_desktop/locale/detail/tables.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::view;
namespace paper_dust = tavrik_desktop::workspace::view::paper_dust;
using B = HeaderButton;

// QTest stores column values in QVariant, so the project types used in addColumn and QFETCH are
// declared as metatypes. The macro specialises a Qt template and therefore has to stand at global
// scope, before the test class that uses these types.
Q_DECLARE_METATYPE(HeaderFacts)
Q_DECLARE_METATYPE(std::vector<HeaderButton>)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::vector<TabEntry>)

namespace {

// Unwraps the result of make at once, so the text passed in must be one that make accepts as a
// notebook path.
NotebookPath rel(const char* text)
{
    return NotebookPath::make(text).value();
}

// The last component, "Work", is the first breadcrumb segment that the rows below expect.
const std::filesystem::path WORK = "/home/ola/Work";

// A Work notebook with the sidebar hidden (so the settings button shows).
HeaderFacts work(std::optional<const char*> document = std::nullopt, std::string_view text = "# Plan\n")
{
    HeaderFacts facts;
    facts.root = WORK;
    if (document) {
        facts.document = rel(*document);
        facts.document_text = text;
    }
    return facts;
}

// Takes the facts by value and returns the changed copy, so a table row can build its input in one
// expression and no row affects another.
template<typename F>
HeaderFacts with(HeaderFacts facts, F change)
{
    change(facts);
    return facts;
}

// Counts from the clock's zero instant instead of reading a real clock, so two calls with the same
// number give equal values. The entries table uses the number to tell one fading tab from another.
paper_dust::Dust dust_at(int ms)
{
    return paper_dust::Dust{paper_dust::Instant{} + std::chrono::milliseconds(ms), false, false};
}

// The index is the place the tab held before it was closed, and the root says which notebook it
// belonged to. Both decide where, and whether, tab_entries shows it.
paper_dust::TabRecord fading(std::filesystem::path root, std::size_t index, const char* path, int ms)
{
    return {std::move(root), index, paper_dust::Tab{rel(path)}, dust_at(ms)};
}

// QTest runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. The expected texts are Polish because
// that is the language in force unless a test switches it.
class ModelTest : public QObject {
    Q_OBJECT

private slots:
    // Rows start from work() and change as little as possible, so a failing row points at the fact
    // that caused it. Buttons are compared as a whole vector, which makes their order part of the
    // expectation.
    void header_data()
    {
        QTest::addColumn<HeaderFacts>("facts");
        QTest::addColumn<std::vector<std::string>>("breadcrumb");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::vector<HeaderButton>>("buttons");

        // Default facts have no root. This is the one row without a notebook, and so the one where
        // header() expects no sidebar toggle.
        QTest::newRow("no notebook") << HeaderFacts{} << std::vector<std::string>{} << "Tavrik"
                                     << std::vector{B::Settings};
        // The notebook's folder name is the sole segment for a note at the top level, and the
        // title loses the extension. Settings appears here because the sidebar is not docked.
        QTest::newRow("top-level note") << work("Plan.md") << std::vector<std::string>{"Work"} << "Plan"
                                        << std::vector{B::DocumentTools, B::History, B::Settings};
        QTest::newRow("nested note: the parent only") << work("Projects/2024/Plan.md")
                                                     << std::vector<std::string>{"Work", "2024"} << "Plan"
                                                     << std::vector{B::DocumentTools, B::History, B::Settings};
        // The path "/" has no last component to use as a name, and a top-level note has no parent
        // folder, so the breadcrumb ends up empty.
        QTest::newRow("drive root: no notebook segment")
            << with(work("Plan.md"), [](auto& f) { f.root = "/"; }) << std::vector<std::string>{} << "Plan"
            << std::vector{B::DocumentTools, B::History, B::Settings};
        // Calendar keeps the notebook's name in the breadcrumb, unlike Search and Tasks in the
        // rows below.
        QTest::newRow("calendar") << with(work(), [](auto& f) { f.section = Section::Calendar; })
                                  << std::vector<std::string>{"Work"} << "Kalendarz" << std::vector{B::Settings};
        QTest::newRow("search") << with(work(), [](auto& f) { f.section = Section::Search; })
                                << std::vector<std::string>{} << "Szukaj" << std::vector{B::Settings};
        // Filters stays away while nothing on the Tasks page has been used. Each of the next five
        // rows sets a single fact, and that fact alone is enough to bring the button back.
        QTest::newRow("fresh tasks: the introduction, no filters") << work() << std::vector<std::string>{}
                                                                   << "Wszystkie zadania" << std::vector{B::Settings};
        QTest::newRow("saved view names the tasks")
            << with(work(), [](auto& f) { f.active_saved_view = "Na dziś"; }) << std::vector<std::string>{}
            << "Na dziś" << std::vector{B::Filters, B::Settings};
        QTest::newRow("a task selected") << with(work(), [](auto& f) { f.task_selected = true; })
                                         << std::vector<std::string>{} << "Wszystkie zadania"
                                         << std::vector{B::Filters, B::Settings};
        QTest::newRow("filter form open") << with(work(), [](auto& f) { f.filter_form_open = true; })
                                          << std::vector<std::string>{} << "Wszystkie zadania"
                                          << std::vector{B::Filters, B::Settings};
        QTest::newRow("a filter set") << with(work(), [](auto& f) { f.active_filter_count = 1; })
                                      << std::vector<std::string>{} << "Wszystkie zadania"
                                      << std::vector{B::Filters, B::Settings};
        QTest::newRow("introduction done") << with(work(), [](auto& f) { f.tasks_intro_done = true; })
                                           << std::vector<std::string>{} << "Wszystkie zadania"
                                           << std::vector{B::Filters, B::Settings};
        // The file name is matched without regard to case, so the text needs no marker. The title
        // still keeps the capitals of the name. A task list gets Layout and Filters in place of
        // the document tools and history, and needs no finished introduction for Filters.
        QTest::newRow("TASKS.MD without a marker is a task list")
            << work("Lists/TASKS.MD", "plain text\n") << std::vector<std::string>{"Work", "Lists"} << "TASKS"
            << std::vector{B::Layout, B::Filters, B::Settings};
        // Here the name says nothing and the marker on the first line makes the note a task list.
        QTest::newRow("marked task list") << work("Zakupy.md", "<!-- tavrik:task-list {\"v\":1} -->\n- [ ] Mleko\n")
                                          << std::vector<std::string>{"Work"} << "Zakupy"
                                          << std::vector{B::Layout, B::Filters, B::Settings};
        // A canvas is neither a note nor a task list, so both groups of buttons are absent.
        QTest::newRow("canvas") << work("Plan.canvas", "{}") << std::vector<std::string>{"Work"} << "Plan"
                                << std::vector{B::Settings};
        QTest::newRow("markdown mode drops the tools")
            << with(work("Plan.md"), [](auto& f) { f.editor_mode = EditorMode::Markdown; })
            << std::vector<std::string>{"Work"} << "Plan" << std::vector{B::History, B::Settings};
        QTest::newRow("plain editor drops the tools")
            << with(work("Plan.md"), [](auto& f) { f.markdown_fallback = true; }) << std::vector<std::string>{"Work"}
            << "Plan" << std::vector{B::History, B::Settings};
        // The picker is inserted between History and Settings; the other buttons stay as they are
        // for a plain note.
        QTest::newRow("mode picker with show_editor_modes")
            << with(work("Plan.md"), [](auto& f) { f.show_editor_modes = true; }) << std::vector<std::string>{"Work"}
            << "Plan" << std::vector{B::DocumentTools, B::History, B::ModePicker, B::Settings};
        QTest::newRow("docked sidebar: no settings")
            << with(work("Plan.md"), [](auto& f) { f.sidebar_docked = true; }) << std::vector<std::string>{"Work"}
            << "Plan" << std::vector{B::DocumentTools, B::History};
    }
    // The types named in QFETCH must match those given to addColumn exactly, or QTest stops the
    // run.
    void header()
    {
        QFETCH(HeaderFacts, facts);
        QFETCH(std::vector<std::string>, breadcrumb);
        QFETCH(QString, title);
        QFETCH(std::vector<HeaderButton>, buttons);
        const HeaderModel model = header_model(facts);
        QCOMPARE(model.breadcrumb, breadcrumb);
        QCOMPARE(QString::fromStdString(model.title), title);
        QCOMPARE(model.buttons, buttons);
        // Derived from the input instead of a column: the toggle exists exactly when a notebook is
        // open.
        QCOMPARE(model.sidebar_toggle, facts.root.has_value());
    }

    // The tooltip names the action and not the state, so a hidden sidebar reads "show" and a
    // visible one "hide".
    void the_sidebar_toggle_says_what_it_will_do()
    {
        QCOMPARE(header_model(work()).sidebar_tooltip, std::string("Pokaż panel boczny"));
        QCOMPARE(header_model(with(work(), [](auto& f) { f.sidebar_visible = true; })).sidebar_tooltip,
                 std::string("Ukryj panel boczny"));
        // English users read it in English.
        tavrik_desktop::locale::detail::store_english(true);
        // Both texts are read and the language is set back before anything is compared. QCOMPARE
        // leaves the function on failure, so comparing while English is on could leave the later
        // tests running in English.
        const std::string shown_hidden = header_model(work()).sidebar_tooltip;
        const std::string shown_visible = header_model(with(work(), [](auto& f) { f.sidebar_visible = true; })).sidebar_tooltip;
        tavrik_desktop::locale::detail::store_english(false);
        QCOMPARE(shown_hidden, std::string("Show sidebar"));
        QCOMPARE(shown_visible, std::string("Hide sidebar"));
    }

    // The path is the root joined with the document's relative path. A plain note yields no value,
    // which is how the caller can tell there is no layout to choose.
    void a_task_list_names_its_absolute_path_for_the_layout_menu()
    {
        const HeaderModel model = header_model(work("Lists/Tasks.md"));
        QCOMPARE(model.task_list, std::optional(WORK / "Lists" / "Tasks.md"));
        QVERIFY(!header_model(work("Plan.md")).task_list);
    }

    // The same fact feeds the count in the Tasks section and in a task-list document, so both
    // views are checked, with different numbers.
    void the_filter_count_follows_the_current_view()
    {
        QCOMPARE(header_model(with(work(), [](auto& f) { f.active_filter_count = 3; })).filter_count, std::size_t(3));
        QCOMPARE(header_model(with(work("Tasks.md"), [](auto& f) { f.active_filter_count = 2; })).filter_count,
                 std::size_t(2));
    }

    // The limit is inclusive: 1000 docks and 999 floats. The last three rows use 1400 px so that
    // width cannot be the cause of their false result. Widths are written as 1000.0 because the
    // value's type must match the double column.
    void docking_begins_at_1000_px_data()
    {
        QTest::addColumn<bool>("notebook");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("note_window");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("docked");
        QTest::newRow("1000 px, shown") << true << true << false << 1000.0 << true;
        QTest::newRow("999 px floats") << true << true << false << 999.0 << false;
        QTest::newRow("hidden") << true << false << false << 1400.0 << false;
        QTest::newRow("no notebook") << false << true << false << 1400.0 << false;
        QTest::newRow("single-note window") << true << true << true << 1400.0 << false;
    }
    void docking_begins_at_1000_px()
    {
        QFETCH(bool, notebook);
        QFETCH(bool, visible);
        QFETCH(bool, note_window);
        QFETCH(double, width);
        QFETCH(bool, docked);
        QCOMPARE(sidebar_docked(notebook, visible, note_window, width), docked);
    }

    // tab_entries is called while the table is being built, so the rows hold its results and
    // entries() merely compares them.
    void entries_data()
    {
        QTest::addColumn<std::vector<TabEntry>>("entries");
        QTest::addColumn<std::vector<TabEntry>>("expected");
        // Three live tabs at indexes 0 to 2; the indexes given to fading() below are relative to
        // this list.
        const std::vector<Tab> tabs{Tab(Section::Tasks), Tab::document(rel("a.md")), Tab::document(rel("b.md"))};
        // An entry without a dust value is a live tab; a fading one carries the value it was
        // recorded with.
        auto live = [](const Tab& tab) { return TabEntry{tab, std::nullopt}; };
        const auto other = std::filesystem::path("/home/ola/Other");

        QTest::newRow("no fading") << tab_entries(tabs, {}, WORK)
                                   << std::vector{live(tabs[0]), live(tabs[1]), live(tabs[2])};
        // Index 1 puts the ghost between the first and second live tab, and the tabs from there on
        // move one place right.
        QTest::newRow("at its former index")
            << tab_entries(tabs, {fading(WORK, 1, "gone.md", 5)}, WORK)
            << std::vector{live(tabs[0]), TabEntry{Tab::document(rel("gone.md")), dust_at(5)}, live(tabs[1]),
                           live(tabs[2])};
        // Index 9 is beyond the three entries, so it is cut down to the end of the list.
        QTest::newRow("past the end: appended")
            << tab_entries(tabs, {fading(WORK, 9, "gone.md", 5)}, WORK)
            << std::vector{live(tabs[0]), live(tabs[1]), live(tabs[2]),
                           TabEntry{Tab::document(rel("gone.md")), dust_at(5)}};
        // x.md comes first: index 4 is past the three tabs, so it is appended as the fourth entry.
        // Then y.md goes in at 0 and pushes everything right, which leaves x.md fifth, at index 4.
        QTest::newRow("in push order, each into the list so far")
            << tab_entries(tabs, {fading(WORK, 4, "x.md", 1), fading(WORK, 0, "y.md", 2)}, WORK)
            << std::vector{TabEntry{Tab::document(rel("y.md")), dust_at(2)}, live(tabs[0]), live(tabs[1]),
                           live(tabs[2]), TabEntry{Tab::document(rel("x.md")), dust_at(1)}};
        // The record's root is compared with the open notebook's root, and a mismatch drops the
        // record even though its index would fit.
        QTest::newRow("other notebooks' never") << tab_entries(tabs, {fading(other, 0, "x.md", 1)}, WORK)
                                                << std::vector{live(tabs[0]), live(tabs[1]), live(tabs[2])};
        // With no root to match, records are dropped, but live tabs are still listed.
        QTest::newRow("no notebook: none") << tab_entries(tabs, {fading(WORK, 0, "x.md", 1)}, std::nullopt)
                                           << std::vector{live(tabs[0]), live(tabs[1]), live(tabs[2])};
        QTest::newRow("only fading") << tab_entries({}, {fading(WORK, 3, "x.md", 1)}, WORK)
                                     << std::vector{TabEntry{Tab::document(rel("x.md")), dust_at(1)}};
        // Records use the paper_dust tab and section types; the result has them converted to the
        // workspace's own Tab and Section.
        QTest::newRow("a fading section")
            << tab_entries({}, {{WORK, 0, paper_dust::Tab{paper_dust::Section::Calendar}, dust_at(1)}}, WORK)
            << std::vector{TabEntry{Tab(Section::Calendar), dust_at(1)}};
    }
    void entries()
    {
        QFETCH(std::vector<TabEntry>, entries);
        QFETCH(std::vector<TabEntry>, expected);
        QVERIFY(entries == expected);
    }

    // The section is passed as a number and cast in faces(): 0 is Tasks, 1 Search and 2 Calendar.
    // Document rows ignore it.
    void faces_data()
    {
        QTest::addColumn<bool>("document");
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("notebook");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("icon");
        QTest::newRow("tasks") << false << 0 << true << "Wszystkie zadania" << "Wszystkie zadania" << "list-checks";
        QTest::newRow("search") << false << 1 << true << "Szukaj" << "Szukaj" << "search";
        QTest::newRow("calendar") << false << 2 << true << "Kalendarz" << "Kalendarz" << "calendar";
        // The label is the file name without its extension, while the tooltip keeps the folder.
        // The row after it differs just in having no notebook, and the icon falls back to "file".
        QTest::newRow("document") << true << 0 << true << "Tasks" << "Lists/Tasks" << "list-checks";
        QTest::newRow("document without a notebook") << true << 0 << false << "Tasks" << "Lists/Tasks" << "file";
    }
    void faces()
    {
        QFETCH(bool, document);
        QFETCH(int, section);
        QFETCH(bool, notebook);
        QFETCH(QString, label);
        QFETCH(QString, tooltip);
        QFETCH(QString, icon);
        const Tab tab = document ? Tab::document(rel("Lists/Tasks.md")) : Tab(static_cast<Section>(section));
        // The last argument is the icon offered for a document. Passing the same one in all rows
        // shows that Search and Calendar use their own icon instead.
        const TabFace face = tab_face(tab, notebook, "list-checks");
        QCOMPARE(QString::fromStdString(face.label), label);
        QCOMPARE(QString::fromStdString(face.tooltip), tooltip);
        QCOMPARE(QString::fromStdString(face.icon), icon);
    }

    // The rows fit 7 px per character plus 42, held between 110 and 206. Ten characters give 112
    // and twelve give 126, while nine would give 105 and are raised to 110.
    void ghost_widths_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("width");
        QTest::newRow("4 → 110") << "Plan" << 110;
        QTest::newRow("9 → 110") << "Zadania 1" << 110;
        QTest::newRow("10 → 112") << "Zadania 12" << 112;
        QTest::newRow("12 → 126") << "Notatki 2024" << 126;
        // Characters are counted, not UTF-8 bytes. This label has 12 characters in 19 bytes, and
        // counting bytes would give 175.
        QTest::newRow("12 non-ASCII → 126") << "Żółć i łąkaź" << 126;
        QTest::newRow("23 → 203") << QString(23, QLatin1Char('x')) << 203;
        // 30 characters would come to 252 and are capped; 23, giving 203, is the longest label
        // that stays under the cap.
        QTest::newRow("30 → 206") << QString(30, QLatin1Char('x')) << 206;
        QTest::newRow("empty") << "" << 110;
    }
    void ghost_widths()
    {
        QFETCH(QString, label);
        QFETCH(int, width);
        QCOMPARE(ghost_width(label.toStdString()), width);
    }

    // A note called Tasks.md and the Tasks section must not be mistaken for each other, so their
    // ids differ in form: a section has a prefix and its number, a document has its path.
    // Backslashes become slashes, so one file has one id.
    void document_and_section_tabs_differ()
    {
        QVERIFY(Tab::document(rel("Tasks.md")) != Tab(Section::Tasks));
        QVERIFY(tab_id(Tab::document(rel("Tasks.md"))) != tab_id(Tab(Section::Tasks)));
        QCOMPARE(tab_id(Tab(Section::Search)), QStringLiteral("section-tab:1"));
        QCOMPARE(tab_id(Tab::document(rel("Lists\\Tasks.md"))), QStringLiteral("Lists/Tasks.md"));
    }

    // mode_icon returns a bare icon name, whereas layout_icon returns a path with folder and
    // extension, so the two results are not interchangeable.
    void modes_and_layouts()
    {
        QCOMPARE(std::string(mode_tooltip(EditorMode::Visual)), std::string("Wizualny"));
        QCOMPARE(std::string(mode_tooltip(EditorMode::Split)), std::string("Podzielony"));
        QCOMPARE(std::string(mode_tooltip(EditorMode::Markdown)), std::string("Markdown"));
        QCOMPARE(std::string(mode_icon(EditorMode::Split)), std::string("columns-2"));
        QCOMPARE(std::string(layout_icon(TaskListLayout::Cards)), std::string("icons/copy.svg"));
        QCOMPARE(std::string(layout_label(TaskListLayout::Table)), std::string("Tabela"));
        QCOMPARE(header_height(), 44);
    }
};

} // namespace

// The model needs no widgets, so the test runs without a GUI application. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ModelTest)
#include "model_test.moc"
