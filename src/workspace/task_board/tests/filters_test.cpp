// The filter panel's model and the view commands, on temporary notebooks and
// a temporary configuration folder: the draft's dates in zones whose clocks
// change at midnight, applying and resetting, the option lists and labels,
// which views are worth saving, selecting, saving and removing saved views.
#include "fixture.h"

#include "tavrik_common/local_time.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/task_board/commands.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_desktop/workspace/task_board/filters.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_markdown/task_list.h"

#include <QtTest/QTest>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace tb = tavrik_desktop::workspace::task_board;
namespace local_time = tavrik_common::local_time;
using tavrik_markdown::task_filters::PropertyCondition;
using tavrik_markdown::task_filters::PropertyKind;

using Bound = std::optional<std::int64_t>;
// Makes the type usable as a column in addColumn and QFETCH. The macro must stand at global scope,
// outside the unnamed namespace, and before the type is first used that way.
Q_DECLARE_METATYPE(tb::TaskView)
Q_DECLARE_METATYPE(Bound)
Q_DECLARE_METATYPE(tb::DocumentPairs)
Q_DECLARE_METATYPE(std::set<std::string>)

namespace {

// Local midnights in Warsaw (UTC+1 in March).
constexpr std::int64_t MARCH_7 = 1741302000;
// 86400 seconds after MARCH_7, a plain day, since no clock change falls between the two. It is the
// exclusive end of a range whose last day is 7 March.
constexpr std::int64_t MARCH_8 = 1741388400;

PropertyCondition condition(const char* field, const char* op, const char* value,
    std::optional<PropertyKind> kind = std::nullopt)
{
    PropertyCondition c;
    c.field = field;
    c.op = op;
    c.value = value;
    c.kind = kind;
    return c;
}

// Starts from the defaults so that a test names just the fields it is about. Callers pass lambdas
// taking auto&, which std::function calls with a TaskView&.
tb::TaskView view_with(std::function<void(tb::TaskView&)> change)
{
    tb::TaskView view = tb::TaskView::defaults();
    change(view);
    return view;
}

// The tests go through a few helpers: window() opens the notebook made by init(), with_panel()
// puts a working view on its board and opens the filter panel, panel() fetches the form, and
// read_only() makes stores fail until writable(). Views are set straight on w->task_board, which
// writes no file, so a file found afterwards comes from the command under test unless read_only()
// made it.
class FiltersTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::filesystem::path root;

    std::filesystem::path board_file() const { return scratch->preferences().parent_path() / "task-views.json"; }

    std::unique_ptr<Workspace> window()
    {
        auto w = main_window(fakes, root);
        return w;
    }
    // Stops the whole run when no panel is open: QVERIFY returns without a value and so cannot be
    // used in a function that returns a reference. The form goes when the panel closes, so a
    // reference taken before a successful apply, reset or close must not be used after it.
    static tb::FilterForm& panel(const Workspace& w)
    {
        auto* form = tb::filter_panel(w);
        if (!form)
            qFatal("no filter panel");
        return *form;
    }
    // A panel on the board of all tasks with the given working view.
    std::unique_ptr<Workspace> with_panel(const tb::TaskView& view)
    {
        auto w = window();
        w->task_board.own.current = view;
        tb::show_filter_panel(*w);
        return w;
    }
    // Makes the board's file unwritable; undone by writable().
    void read_only()
    {
        const auto folder = board_file().parent_path();
        if (!std::filesystem::exists(board_file()))
            Scratch::write(board_file(), "{}");
        std::filesystem::permissions(board_file(), std::filesystem::perms::owner_read);
        // Taking the file's own write permission is not enough: another file can be renamed over
        // it with the folder's permission alone.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    // permissions() throws for a missing file, so this may be called only once the board's file
    // exists.
    void writable()
    {
        std::filesystem::permissions(board_file().parent_path(), std::filesystem::perms::owner_all);
        std::filesystem::permissions(board_file(), std::filesystem::perms::owner_all);
    }
    static void set_dates(tb::FilterForm& form, const QString& from, const QString& until)
    {
        form.inputs.from->set_text(from);
        form.inputs.until->set_text(until);
    }

private slots:
    void init()
    {
        // Chooses Polish, the language of the labels and messages compared in these tests. The
        // setting belongs to the process, not to a window, so it is made again before each test.
        tavrik_desktop::locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->system_locale = QStringLiteral("pl_PL");
        fakes->preferences_path = scratch->preferences();
        // Fixes the zone, since the ends of a date range are local midnights and MARCH_7 and
        // MARCH_8 are those of Warsaw.
        fakes->zone = local_time::Zone::named("Europe/Warsaw");
        std::filesystem::create_directories(scratch->preferences().parent_path());
        root = scratch->notebook("Work", { { "Tasks.md", "- [ ] Call the bank\n" },
                                               { "Projekty/Plan.md", "- [ ] Draft\n" } });
    }
    // Runs after a failed test as well, and so undoes a read_only() whose writable() was skipped
    // by a failed check. The file is looked for first because writable() needs it.
    void cleanup()
    {
        if (std::filesystem::exists(board_file()))
            writable();
    }

    // ----- Dates.

    void draft_reads_the_date_range_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("until");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Bound>("expected_from");
        QTest::addColumn<Bound>("expected_until");
        const QString warsaw = "Europe/Warsaw";
        // The until field names the last day included, while the filter keeps the first moment
        // after it: 7 March to 7 March becomes from MARCH_7 until MARCH_8.
        QTest::newRow("one day") << warsaw << "2025-03-07" << "2025-03-07" << true << Bound(MARCH_7) << Bound(MARCH_8);
        QTest::newRow("from after until") << warsaw << "2025-03-08" << "2025-03-07" << false << Bound() << Bound();
        QTest::newRow("not a date") << warsaw << "7.3.2025" << "" << false << Bound() << Bound();
        // Spaces around a date are dropped; a field of nothing but spaces counts as empty and
        // leaves that end open.
        QTest::newRow("spaces around") << warsaw << " 2025-03-07 " << "" << true << Bound(MARCH_7) << Bound();
        QTest::newRow("only until") << warsaw << "" << "2025-03-07" << true << Bound() << Bound(MARCH_8);
        QTest::newRow("both empty") << warsaw << "" << "  " << true << Bound() << Bound();
        // Chile's clocks skip midnight on 7 September 2025.
        QTest::newRow("no midnight in Od") << "America/Santiago" << "2025-09-07" << "" << false << Bound() << Bound();
        // The last day itself has a midnight, but its end would be the midnight of 7 September,
        // which does not exist there, so the range is refused.
        QTest::newRow("no midnight after Do") << "America/Santiago" << "" << "2025-09-06" << false << Bound() << Bound();
        // Cuba's midnight of 2 November 2025 occurs twice: the earlier one.
        QTest::newRow("midnight twice") << "America/Havana" << "2025-11-02" << "" << true << Bound(1762056000) << Bound();
    }

    void draft_reads_the_date_range()
    {
        QFETCH(QString, zone);
        QFETCH(QString, from);
        QFETCH(QString, until);
        QFETCH(bool, valid);
        QFETCH(Bound, expected_from);
        QFETCH(Bound, expected_until);
        fakes->zone = local_time::Zone::named(zone.toStdString());
        QVERIFY(fakes->zone);
        auto w = with_panel(tb::TaskView::defaults());
        tb::FilterForm& form = panel(*w);
        set_dates(form, from, until);
        auto drafted = form.draft();
        QCOMPARE(drafted.has_value(), valid);
        if (valid) {
            QCOMPARE(drafted->filter.from, expected_from);
            QCOMPARE(drafted->filter.until, expected_until);
            // The rest is for refused ranges: apply() must then show the error, keep the panel
            // open and write nothing. The form stays usable after that apply() because the panel
            // was not closed.
            return;
        }
        const auto before = w->task_board;
        form.apply();
        QCOMPARE(form.error, std::optional<std::string>("Sprawdź zakres dat."));
        QVERIFY(tb::filter_panel(*w));
        QCOMPARE(w->task_board, before);
        QVERIFY(!std::filesystem::exists(board_file()));
    }

    // The stored end MARCH_8 is shown as the day before it, 2025-03-07, and apply() turns that day
    // back into MARCH_8; without either step the range would move by a day when a panel is opened
    // and applied.
    void a_stored_range_shows_its_last_day_and_applies_back_unchanged()
    {
        auto w = with_panel(view_with([](auto& v) {
            v.filter.from = MARCH_7;
            v.filter.until = MARCH_8;
        }));
        tb::FilterForm& form = panel(*w);
        QCOMPARE(form.inputs.from->text(), QString("2025-03-07"));
        QCOMPARE(form.inputs.until->text(), QString("2025-03-07"));
        form.apply();
        QVERIFY(!tb::filter_panel(*w));
        QCOMPARE(w->task_board.own.current.filter.from, Bound(MARCH_7));
        QCOMPARE(w->task_board.own.current.filter.until, Bound(MARCH_8));
    }

    // ----- Apply, reset, close.

    void apply_stores_what_the_inputs_describe()
    {
        tb::TaskView start = view_with([](auto& v) {
            v.filter.properties = { condition("Priority", "eq", "high", PropertyKind::Select) };
        });
        auto w = window();
        w->task_board.own.current = start;
        w->task_board.own.saved = { { "Mine", start } };
        w->task_board.own.active_saved = "Mine";
        tb::show_filter_panel(*w);
        tb::FilterForm& form = panel(*w);
        // The search text is trimmed, and so is a rule's field name below; a rule's value is not,
        // as the expected " Ann " shows.
        form.inputs.search->set_text("  bank  ");
        QCOMPARE(form.inputs.rules.size(), std::size_t(1));
        // Changes the field of the rule that came from the stored condition; its value and its
        // kind, Select, are not touched here and must survive into the applied view.
        form.inputs.rules[0].field->set_text(" Importance ");
        form.add_rule();
        form.inputs.rules[1].field->set_text("   ");
        form.add_rule();
        QVERIFY(!form.inputs.rules[2].condition.kind);
        QCOMPARE(form.inputs.rules[2].condition.op, std::string("eq"));
        form.inputs.rules[2].field->set_text("Owner");
        form.inputs.rules[2].value->set_text(" Ann ");
        // The operator "set" needs no value, so the panel hides that input, but the text in it is
        // kept and stored with the condition.
        form.set_operator(2, "set");
        QVERIFY(!form.shows_value(2));
        QVERIFY(form.shows_value(0));
        // There are three rules, 0 to 2: an index past the end is ignored by both calls.
        form.set_operator(7, "set");
        form.remove_rule(9);

        form.apply();
        QVERIFY(!tb::filter_panel(*w));
        const tb::FilterSet& set = w->task_board.own;
        QCOMPARE(set.current.filter.query, std::string("bank"));
        const std::vector<PropertyCondition> expected { condition("Importance", "eq", "high", PropertyKind::Select),
            condition("Owner", "set", " Ann ") };
        QCOMPARE(set.current.filter.properties, expected);
        QVERIFY(!set.active_saved);
        QCOMPARE(tb::TaskBoard::load(board_file()).value(), w->task_board);
    }

    // The working view, the saved one and the form all describe the same filter, so apply()
    // changes no condition; it must still drop active_saved.
    void applying_a_view_equal_to_a_saved_one_still_clears_the_active_one()
    {
        auto w = window();
        const tb::TaskView week = view_with([](auto& v) { v.filter.deadline = "week"; });
        w->task_board.own.saved = { { "Week", week } };
        w->task_board.own.current = week;
        w->task_board.own.active_saved = "Week";
        tb::show_filter_panel(*w);
        panel(*w).apply();
        QCOMPARE(w->task_board.own.current, week);
        QVERIFY(!w->task_board.own.active_saved);
    }

    void reset_stores_the_default_view_without_reading_the_inputs()
    {
        auto w = with_panel(view_with([](auto& v) { v.filter.status = "open"; }));
        w->task_board.own.saved = { { "Open", w->task_board.own.current } };
        w->task_board.own.active_saved = "Open";
        // apply() would refuse this date; reset() must succeed all the same, which shows that it
        // does not look at the inputs.
        set_dates(panel(*w), "not a date", "");
        panel(*w).reset();
        QVERIFY(!tb::filter_panel(*w));
        QCOMPARE(w->task_board.own.current, tb::TaskView::defaults());
        QVERIFY(!w->task_board.own.active_saved);
        QCOMPARE(w->task_board.own.saved.size(), std::size_t(1));
    }

    void a_failed_store_stays_on_the_panel()
    {
        auto w = with_panel(tb::TaskView::defaults());
        tb::FilterForm& form = panel(*w);
        form.choose(tb::Control::Status, "open");
        form.inputs.search->set_text("bank");
        const auto before = w->task_board;
        read_only();
        form.apply();
        // The address is compared: the same form must stay open, not a new one with the inputs
        // lost, so that the user can try again.
        QVERIFY(tb::filter_panel(*w) == &form);
        QVERIFY(form.error && !form.error->empty());
        QCOMPARE(w->task_board, before);

        form.reset();
        QVERIFY(tb::filter_panel(*w) == &form);
        QCOMPARE(w->task_board, before);
        // The controls are as they were.
        QCOMPARE(form.current(tb::Control::Status), std::string("open"));
        QCOMPARE(form.inputs.search->text(), QString("bank"));
        writable();
        QCOMPARE(Scratch::read(board_file()), std::string("{}"));
    }

    void close_stores_nothing()
    {
        auto w = with_panel(tb::TaskView::defaults());
        panel(*w).choose(tb::Control::Status, "completed");
        panel(*w).close();
        QVERIFY(!w->filter_form);
        QCOMPARE(w->task_board, tb::TaskBoard {});
        QVERIFY(!std::filesystem::exists(board_file()));
    }

    // Both objects are built here by hand so that they outlive the window, which is destroyed
    // under them. The calls must notice that and do nothing; save() still answers true, since the
    // dialog has nothing left to wait for.
    void a_closed_window_stores_nothing()
    {
        auto w = window();
        tb::FilterForm form(*w, std::nullopt, tb::TaskView::defaults(), tb::root_text(root), {}, {});
        tb::SaveFilter dialog(*w, view_with([](auto& v) { v.filter.status = "open"; }), std::nullopt, "Open");
        w.reset();
        form.apply();
        form.reset();
        form.close();
        QVERIFY(!form.error);
        // The dialog closes without storing.
        QVERIFY(dialog.save());
        QVERIFY(!std::filesystem::exists(board_file()));
    }

    // ----- Options.

    void fixed_menus_list_their_entries_and_labels_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("current");
        using C = tb::Control;
        QTest::newRow("status") << int(C::Status) << QStringList { "Wszystkie", "Otwarte", "Ukończone" } << "Wszystkie";
        QTest::newRow("kind") << int(C::Kind) << QStringList { "Dowolny", "Główne", "Podzadania" } << "Dowolny";
        QTest::newRow("description") << int(C::Description) << QStringList { "Dowolny", "Z opisem", "Bez opisu" }
                                     << "Dowolny";
        QTest::newRow("deadline") << int(C::Deadline)
                                  << QStringList { "Dowolny", "Dzisiaj", "Jutro", "Ten tydzień", "7 dni", "Po terminie",
                                         "Z terminem", "Bez terminu" }
                                  << "Dowolny";
        QTest::newRow("sort") << int(C::Sort)
                              << QStringList { "Kolejność w plikach", "Termin", "Najpóźniejszy termin", "Tytuł A–Z",
                                     "Tytuł Z–A", "Otwarte najpierw" }
                              << "Kolejność w plikach";
        QTest::newRow("group") << int(C::Group) << QStringList { "Status", "Zeszyt", "Dokument" } << "Status";
        QTest::newRow("match") << int(C::Match) << QStringList { "Wszystkie warunki", "Dowolny warunek" }
                               << "Wszystkie warunki";
    }

    void fixed_menus_list_their_entries_and_labels()
    {
        QFETCH(int, control);
        QFETCH(QStringList, labels);
        QFETCH(QString, current);
        auto w = with_panel(tb::TaskView::defaults());
        const auto c = tb::Control(control);
        QStringList shown;
        for (const auto& choice : panel(*w).choices(c))
            shown << QString::fromStdString(choice.label);
        QCOMPARE(shown, labels);
        QCOMPARE(QString::fromStdString(panel(*w).label(c)), current);
        // Every entry can be chosen and then is the current one.
        for (const auto& choice : panel(*w).choices(c)) {
            panel(*w).choose(c, choice.value);
            QCOMPARE(panel(*w).current(c), choice.value);
        }
    }

    // A word the menu does not know shows as an empty label and not as the default entry, so a
    // view that does filter is not mistaken for one that does not; choosing an entry replaces the
    // word.
    void an_unknown_stored_word_shows_an_empty_label()
    {
        auto w = with_panel(view_with([](auto& v) { v.filter.status = "waiting"; }));
        QCOMPARE(panel(*w).label(tb::Control::Status), std::string());
        panel(*w).choose(tb::Control::Status, "open");
        QCOMPARE(panel(*w).label(tb::Control::Status), std::string("Otwarte"));
    }

    void notebook_and_document_menus_follow_the_choice()
    {
        // Names picked for the label rule: trailing .md endings go, both of them here, so a.md.md
        // shows as a, while Board.canvas keeps its ending.
        const auto other = scratch->notebook("Home", { { "a.md.md", "- [ ] Sweep\n" }, { "Board.canvas", "" } });
        auto w = window();
        tb::DocumentPairs pairs { { tb::root_text(root), "Projekty/Plan.md" }, { tb::root_text(root), "Tasks.md" },
            { tb::root_text(other), "a.md.md" }, { tb::root_text(other), "Board.canvas" } };
        tb::TaskView view = tb::TaskView::defaults();
        view.all_notebooks = false;
        // Built directly rather than by opening a panel, so the test sets the documents and
        // notebooks itself. The empty notebook text must not become a second menu entry: the empty
        // value already stands for all notebooks.
        tb::FilterForm form(*w, std::nullopt, view, tb::root_text(root), pairs,
            { tb::root_text(root), tb::root_text(other), "" });
        auto values = [&](tb::Control c) {
            QStringList list;
            for (const auto& choice : form.choices(c))
                list << QString::fromStdString(choice.value + "|" + choice.label);
            return list;
        };
        const QString r = QString::fromStdString(tb::root_text(root));
        const QString o = QString::fromStdString(tb::root_text(other));
        // Limited to the open notebook: its documents only.
        QCOMPARE(form.current(tb::Control::Notebook), tb::root_text(root));
        QCOMPARE(values(tb::Control::Document),
            (QStringList { "|Wszystkie dokumenty", "Projekty/Plan.md|Projekty/Plan", "Tasks.md|Tasks" }));
        QStringList notebooks { "|Wszystkie zeszyty" };
        // The menu orders notebooks by path; the set of pairs does the same, so the test need not
        // know which temporary path sorts first.
        for (const auto& [text, label] : std::set<std::pair<QString, QString>> { { r, "Work" }, { o, "Home" } })
            notebooks << text + "|" + label;
        QCOMPARE(values(tb::Control::Notebook), notebooks);

        QCOMPARE(form.label(tb::Control::Document), std::string("Wszystkie dokumenty"));
        form.choose(tb::Control::Document, "Tasks.md");
        QCOMPARE(form.label(tb::Control::Document), std::string("Tasks"));
        // A document the menu does not list (another notebook's) has no label.
        form.view.filter.document = "a.md.md";
        QCOMPARE(form.label(tb::Control::Document), std::string());
        form.view.filter.document = "Tasks.md";
        // Picking a notebook turns all_notebooks on and names the root in the filter instead,
        // which replaces the limit to the open notebook. It also clears the document, since
        // Tasks.md belongs to the notebook left behind.
        form.choose(tb::Control::Notebook, tb::root_text(other));
        QVERIFY(form.view.all_notebooks);
        QCOMPARE(form.view.filter.document, std::string());
        QCOMPARE(values(tb::Control::Document),
            (QStringList { "|Wszystkie dokumenty", "Board.canvas|Board.canvas", "a.md.md|a" }));

        form.choose(tb::Control::Document, "a.md.md");
        QCOMPARE(form.label(tb::Control::Document), std::string("a"));
        form.choose(tb::Control::Notebook, "");
        QVERIFY(form.view.all_notebooks);
        QCOMPARE(form.view.filter.context, std::string());
        QCOMPARE(form.view.filter.document, std::string());
        QCOMPARE(form.label(tb::Control::Notebook), std::string("Wszystkie zeszyty"));
        // The four documents of both notebooks and the entry for all documents.
        QCOMPARE(values(tb::Control::Document).size(), 5);

        // A context outside the set is still listed by its folder name.
        form.view.filter.context = "/gone/Archive";
        QCOMPARE(form.label(tb::Control::Notebook), std::string("Archive"));
        // No document pair has this root, so just the entry for all documents is left.
        QCOMPARE(values(tb::Control::Document), QStringList { "|Wszystkie dokumenty" });
    }

    void which_controls_the_panel_shows()
    {
        auto w = with_panel(view_with([](auto& v) {
            v.filter.any_property = true;
            v.filter.properties = { condition("A", "eq", "1"), condition("B", "eq", "2") };
        }));
        tb::FilterForm& form = panel(*w);
        QVERIFY(form.shows(tb::Control::Notebook) && form.shows(tb::Control::Document));
        QVERIFY(form.shows(tb::Control::Match));
        QCOMPARE(form.current(tb::Control::Match), std::string("any"));
        // With one rule left there is nothing to combine, so the Match menu goes, but the stored
        // any_property must survive in the draft, ready for a second rule to be added again.
        form.remove_rule(0);
        QVERIFY(!form.shows(tb::Control::Match));
        QCOMPARE(form.inputs.rules[0].field->text(), QString("B"));
        auto drafted = form.draft();
        QVERIFY(drafted && drafted->filter.any_property);

        // A task-list document's own board has no location.
        auto list = main_window(fakes, root);
        navigation::navigate(*list, document("Tasks.md"));
        tb::show_filter_panel(*list);
        QVERIFY(panel(*list).document);
        QVERIFY(!panel(*list).shows(tb::Control::Notebook) && !panel(*list).shows(tb::Control::Document));
        panel(*list).choose(tb::Control::Status, "open");
        panel(*list).apply();
        // The panel opened on a task-list document writes to that document's entry; the board's
        // own set is left at its defaults.
        QCOMPARE(list->task_board.own, tb::FilterSet {});
        QCOMPARE(list->task_board.filters(root / "Tasks.md").current.filter.status, std::string("open"));
    }

    // ----- Opening.

    // Each root of the pairs once, beside the sidebar's and the open one:
    // roots that begin with another's text, and pairs of the empty root.
    void panel_notebooks_lists_each_root_once_data()
    {
        QTest::addColumn<tb::DocumentPairs>("pairs");
        QTest::addColumn<std::set<std::string>>("expected");
        using Roots = std::set<std::string>;
        QTest::newRow("none") << tb::DocumentPairs {} << Roots { "/open", "/side" };
        QTest::newRow("one root, many documents")
            << tb::DocumentPairs { { "/n", "a.md" }, { "/n", "b.md" }, { "/n", "c/d.md" } } << Roots { "/n", "/open", "/side" };
        // The space, the slash and the digit sort in that order, so "/n ", "/n/x" and "/n2" stand
        // right after "/n"; skipping ahead by a shared beginning instead of by the whole root
        // would lose them.
        QTest::newRow("roots sharing a beginning")
            << tb::DocumentPairs { { "/n", "a.md" }, { "/n", "z.md" }, { "/n ", "a.md" }, { "/n/x", "a.md" },
                   { "/n/x", "b.md" }, { "/n2", "a.md" }, { "/open", "a.md" } }
            << Roots { "/n", "/n ", "/n/x", "/n2", "/open", "/side" };
        // Pairs with an empty root add nothing to the notebooks, however many there are.
        QTest::newRow("the empty root")
            << tb::DocumentPairs { { "", "a.md" }, { "", "b.md" }, { "/m", "a.md" } } << Roots { "/m", "/open", "/side" };
    }
    void panel_notebooks_lists_each_root_once()
    {
        QFETCH(tb::DocumentPairs, pairs);
        QFETCH(std::set<std::string>, expected);
        auto w = window();
        // Gives the sidebar one notebook; it and the open root are in the result even when no pair
        // names them, as the first row shows.
        w->desktop_state.notebooks = { NotebookState { "/side", {}, std::nullopt, Section::Tasks } };
        QCOMPARE(tb::panel_notebooks(*w, pairs, "/open"), expected);
    }

    void the_panel_offers_the_other_notebooks_of_the_sidebar()
    {
        const auto other = scratch->notebook("Home", { { "Chores.md", "- [ ] Sweep\n" }, { "Empty.md", "# none\n" } });
        // Named in the sidebar but not created on disk: it stays among the notebooks of the panel
        // and adds no documents.
        const auto missing = scratch->root() / "Gone";
        DesktopState state;
        state.notebooks.push_back(NotebookState { root, {}, std::nullopt, Section::Tasks });
        state.notebooks.push_back(NotebookState { other, {}, std::nullopt, Section::Tasks });
        state.notebooks.push_back(NotebookState { missing, {}, std::nullopt, Section::Tasks });
        // Has to be in place before the window opens, because the window takes its sidebar from
        // it.
        fakes->desktop_state = state;
        auto w = window();
        QVERIFY(!w->tasks.empty());
        w->task_board.own.current.all_notebooks = false;
        select_task(*w, w->tasks.front());
        tb::show_filter_panel(*w);
        QVERIFY(!w->inspector.selected_task);
        tb::FilterForm& form = panel(*w);
        const tb::DocumentPairs expected { { tb::root_text(root), "Projekty/Plan.md" }, { tb::root_text(root), "Tasks.md" },
            { tb::root_text(other), "Chores.md" } };
        QCOMPARE(form.documents, expected);
        QCOMPARE(form.notebooks, (std::set<std::string> { tb::root_text(root), tb::root_text(other), tb::root_text(missing) }));
        QCOMPARE(form.notebook, tb::root_text(root));
        QVERIFY(!form.document);
    }

    // The menus' documents go with a background job that outlives the
    // window safely; the panel is gone at once.
    void a_closed_panel_frees_its_documents_off_the_ui_thread()
    {
        HeldJobs held;
        auto w = window();
        w->wiring().ports.run_in_background = held.port();
        tb::show_filter_panel(*w);
        QVERIFY(!panel(*w).documents.empty());
        const std::size_t before = held->size();
        tb::open_task_filters(*w);
        QVERIFY(!w->filter_form);
        QCOMPARE(held->size(), before + 1);
        // Taken out of held so that it can run after the window is gone. Deferred deletes are sent
        // by hand because the test does not return to an event loop here. The empty answer shows
        // that the job has nothing to bring back to the window.
        BackgroundJob job = std::move(held->back());
        held->clear();
        w.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!job());
    }

    void the_panel_does_not_open_over_edits_or_a_modal()
    {
        auto w = window();
        select_task(*w, w->tasks.front());
        // An edit not yet saved: opening the panel clears the selected task, and the new title
        // would go with it, so the request is refused.
        w->inspector.title_input->set_text("Renamed");
        tb::open_task_filters(*w);
        QVERIFY(!w->filter_form);
        QVERIFY(w->inspector.selected_task);

        auto modal = window();
        modal->wiring().ports.modal_open = [] { return true; };
        tb::open_task_filters(*modal);
        QVERIFY(!modal->filter_form);

        // Toggling closes an open panel.
        auto plain = window();
        tb::open_task_filters(*plain);
        QVERIFY(tb::filter_panel(*plain));
        tb::open_task_filters(*plain);
        QVERIFY(!plain->filter_form);
    }

    // The menus' documents are listed off the UI thread; the panel opens
    // with the answer, unless it was dropped or superseded meanwhile.
    void the_panel_opens_once_its_documents_are_listed()
    {
        const tb::DocumentPairs expected { { tb::root_text(root), "Projekty/Plan.md" },
            { tb::root_text(root), "Tasks.md" } };
        HeldJobs held;
        auto w = window();
        w->wiring().ports.run_listing = held.port();
        select_task(*w, w->tasks.front());
        tb::open_task_filters(*w);
        QVERIFY(!w->filter_form);
        QCOMPARE(held->size(), 1u);
        // run_oldest() does the job and returns its answer; the second call delivers that answer
        // on the window's thread, which opens the panel.
        held.run_oldest()();
        QCOMPARE(panel(*w).documents, expected);
        QVERIFY(!w->inspector.selected_task);

        // A toggle while the panel is on its way drops it.
        auto toggled = window();
        toggled->wiring().ports.run_listing = held.port();
        tb::open_task_filters(*toggled);
        // The second toggle cancels the request under way and queues nothing new, so there is
        // still one job, whose answer must open no panel.
        tb::open_task_filters(*toggled);
        QCOMPARE(held->size(), 1u);
        held.run_oldest()();
        QVERIFY(!toggled->filter_form);
        tb::open_task_filters(*toggled);
        held.run_oldest()();
        QVERIFY(tb::filter_panel(*toggled));

        // A newer request supersedes an older one: one panel, from the newer.
        auto twice = window();
        twice->wiring().ports.run_listing = held.port();
        tb::show_filter_panel(*twice);
        tb::show_filter_panel(*twice);
        // Both jobs finish before either answer is given. The older answer comes first and must be
        // passed over, though no newer panel is open yet.
        auto older = held.run_oldest();
        auto newer = held.run_oldest();
        older();
        QVERIFY(!twice->filter_form);
        newer();
        QCOMPARE(panel(*twice).documents, expected);

        // A modal opened meanwhile keeps it shut; so does a closed window.
        auto covered = window();
        covered->wiring().ports.run_listing = held.port();
        tb::show_filter_panel(*covered);
        // The modal appears after the request, so it has to be looked for again when the answer
        // arrives.
        covered->wiring().ports.modal_open = [] { return true; };
        held.run_oldest()();
        QVERIFY(!covered->filter_form);
        auto closed = window();
        closed->wiring().ports.run_listing = held.port();
        tb::show_filter_panel(*closed);
        auto late = held.run_oldest();
        closed.reset();
        // Delivered after the window was destroyed, the answer must not touch it; the test passes
        // by getting through this call.
        late();
    }

    // ----- Worth saving.

    void unsaved_filter_data()
    {
        QTest::addColumn<tb::TaskView>("current");
        QTest::addColumn<tb::TaskView>("saved");
        QTest::addColumn<bool>("offered");
        const auto open = view_with([](auto& v) { v.filter.status = "open"; });
        QTest::newRow("empty filter") << tb::TaskView::defaults() << open << false;
        // Sort and group take no part in the comparison: a view that filters like a saved one is
        // not offered again.
        QTest::newRow("only sort differs") << view_with([&](auto& v) {
            v = v.defaults();
            v.filter.status = "open";
            v.sort = tb::Sort::Title;
            v.group = tb::Group::Note;
        }) << open << false;
        QTest::newRow("new") << view_with([](auto& v) { v.filter.status = "completed"; }) << open << true;
        // A limit to the open notebook counts as a filter by itself, even with all conditions
        // empty.
        QTest::newRow("all notebooks off") << view_with([](auto& v) { v.all_notebooks = false; })
                                           << view_with([](auto& v) { v.filter.kind = "main"; }) << true;
    }

    void unsaved_filter()
    {
        QFETCH(tb::TaskView, current);
        QFETCH(tb::TaskView, saved);
        QFETCH(bool, offered);
        auto w = window();
        w->task_board.own.current = current;
        w->task_board.own.saved = { { "Saved", saved } };
        QCOMPARE(tb::unsaved_filter(*w).has_value(), offered);
        if (offered)
            QCOMPARE(*tb::unsaved_filter(*w), current);
    }

    void unsaved_filter_pins_a_limited_view_to_the_open_notebook()
    {
        auto w = window();
        // A limited view is compared as if its context were the open notebook, so it matches the
        // saved view below, which covers all notebooks but names that root.
        w->task_board.own.current.all_notebooks = false;
        w->task_board.own.saved = { { "Here", view_with([&](auto& v) { v.filter.context = tb::root_text(root); }) } };
        QVERIFY(!tb::unsaved_filter(*w));
        w->task_board.own.saved.clear();
        QVERIFY(tb::unsaved_filter(*w));

        // The panel's draft while it is open; none with an invalid range.
        w->task_board.own.current = tb::TaskView::defaults();
        tb::show_filter_panel(*w);
        QVERIFY(!tb::unsaved_filter(*w));
        // With the panel open its draft is judged, not the board's view: the board is still at the
        // defaults while this text makes the filter worth saving.
        panel(*w).inputs.search->set_text("bank");
        QCOMPARE(tb::unsaved_filter(*w)->filter.query, std::string("bank"));
        set_dates(panel(*w), "2025-03-08", "2025-03-07");
        QVERIFY(!tb::unsaved_filter(*w));

        // No notebook open.
        auto none = main_window(fakes);
        none->task_board.own.current.filter.status = "open";
        QVERIFY(!tb::unsaved_filter(*none));
    }

    // ----- Selecting and removing.

    void selecting_takes_the_first_view_of_a_name()
    {
        auto w = window();
        const auto first = view_with([](auto& v) { v.filter.status = "open"; });
        const auto second = view_with([](auto& v) { v.filter.status = "completed"; });
        // Two saved views may carry one name; selecting takes the first in order, and case counts,
        // so "twice" further down finds neither.
        w->task_board.own.saved = { { "Twice", first }, { "Twice", second } };
        tb::show_filter_panel(*w);
        tb::select_task_filter(*w, std::nullopt, "Twice");
        QCOMPARE(w->task_board.own.current, first);
        QCOMPARE(w->task_board.own.active_saved, std::optional<std::string>("Twice"));
        QVERIFY(!w->filter_form);
        QCOMPARE(tb::TaskBoard::load(board_file()).value(), w->task_board);

        // An unknown name changes nothing, not even the panel.
        tb::show_filter_panel(*w);
        const auto before = w->task_board;
        tb::select_task_filter(*w, std::nullopt, "twice");
        QCOMPARE(w->task_board, before);
        QVERIFY(w->filter_form);

        // No name: the default view.
        tb::select_task_filter(*w, std::nullopt, std::nullopt);
        QCOMPARE(w->task_board.own.current, tb::TaskView::defaults());
        QVERIFY(!w->task_board.own.active_saved);
        QVERIFY(!w->filter_form);
    }

    // The view shown picked again (a saved view chosen twice, the board of
    // all tasks clicked while it shows) writes nothing: it goes through
    // where no write could, the panel closes and the file keeps its bytes;
    // another view there still says the write's error.
    void picking_the_view_shown_again_writes_nothing()
    {
        auto w = window();
        w->task_board.own.saved = { { "Open", view_with([](auto& v) { v.filter.status = "open"; }) } };
        // Picks a view, then picks it again while the file cannot be written. Permissions are
        // given back before the checks that follow, so a failed check does not leave them changed.
        const auto again = [&](const std::optional<std::string>& name) {
            tb::select_task_filter(*w, std::nullopt, name);
            QVERIFY2(!w->error, w->error.value_or("").c_str());
            const auto shown = w->task_board;
            const std::string before = Scratch::read(board_file());
            read_only();
            tb::show_filter_panel(*w);
            tb::select_task_filter(*w, std::nullopt, name);
            writable();
            QVERIFY2(!w->error, w->error.value_or("").c_str());
            QVERIFY(!w->filter_form);
            QCOMPARE(w->task_board, shown);
            QCOMPARE(Scratch::read(board_file()), before);
        };
        again("Open");
        // A failed check inside the lambda returns from the lambda alone, so the test has to ask
        // for the result and stop here.
        if (QTest::currentTestFailed())
            return;
        again(std::nullopt);
        if (QTest::currentTestFailed())
            return;

        read_only();
        const auto shown = w->task_board;
        // The default view is showing after again(std::nullopt), so this is a real change: it has
        // to be written, fails, and leaves the board as it was.
        tb::select_task_filter(*w, std::nullopt, "Open");
        writable();
        QVERIFY(w->error);
        QCOMPARE(w->task_board, shown);
    }

    void removing_removes_every_view_of_the_name()
    {
        auto w = window();
        const auto open = view_with([](auto& v) { v.filter.status = "open"; });
        w->task_board.own.saved = { { "Twice", open }, { "Other", open }, { "Twice", open } };
        w->task_board.own.current = open;
        // Active under another name, though its view is the same as the removed ones: names
        // decide, so removing Twice leaves it active. Removing Other then clears the active name
        // and keeps the working view.
        w->task_board.own.active_saved = "Other";
        tb::remove_filter(*w, std::nullopt, "Twice");
        QCOMPARE(w->task_board.own.saved.size(), std::size_t(1));
        QCOMPARE(w->task_board.own.active_saved, std::optional<std::string>("Other"));
        tb::remove_filter(*w, std::nullopt, "Other");
        QVERIFY(w->task_board.own.saved.empty());
        QVERIFY(!w->task_board.own.active_saved);
        QCOMPARE(w->task_board.own.current, open);

        w->task_board.own.saved = { { "Again", open } };
        read_only();
        // There is no panel or dialog to show a failed store here, so the error goes to the
        // window, and the view stays in the list.
        tb::remove_filter(*w, std::nullopt, "Again");
        QVERIFY(w->error);
        QCOMPARE(w->task_board.own.saved.size(), std::size_t(1));
    }

    void the_saved_view_of_the_sidebar_hides_a_floating_sidebar_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("visible");
        // The two rows sit on either side of the limit: below 1000 the sidebar floats and is
        // closed after the choice, while at 1000 it stays open.
        QTest::newRow("999") << 999.0 << false;
        QTest::newRow("1000") << 1000.0 << true;
    }

    void the_saved_view_of_the_sidebar_hides_a_floating_sidebar()
    {
        QFETCH(double, width);
        QFETCH(bool, visible);
        fakes->viewport_width = width;
        auto w = window();
        // Starts on a task-list document to show that the command moves to the Tasks section and
        // changes the board's own set, not the document's.
        navigation::navigate(*w, document("Tasks.md"));
        w->task_board.own.saved = { { "Open", view_with([](auto& v) { v.filter.status = "open"; }) } };
        w->sidebar.visible = true;
        tb::open_saved_task_view(*w, "Open");
        QCOMPARE(w->tab_strip.section, Section::Tasks);
        QCOMPARE(w->task_board.own.active_saved, std::optional<std::string>("Open"));
        QCOMPARE(w->sidebar.visible, visible);
    }

    // ----- Saving.

    void saving_names_a_view()
    {
        auto w = window();
        const auto old = view_with([](auto& v) { v.filter.kind = "main"; });
        w->task_board.own.saved = { { "Week", old }, { "Other", old } };
        w->task_board.own.current.filter.status = "open";
        tb::show_filter_panel(*w);
        panel(*w).inputs.search->set_text("bank");
        std::unique_ptr<tb::SaveFilter> opened;
        // The hook stands in for showing the dialog: it takes over ownership and keeps the
        // SaveFilter in opened. It is set for no particular window and refers to a local variable,
        // so it has to be taken back at the end of the test.
        tb::set_save_filter_opener([&](QWidget*, std::unique_ptr<tb::SaveFilter> dialog) { opened = std::move(dialog); });
        tb::name_filter(*w, nullptr);
        QVERIFY(opened);
        QCOMPARE(opened->name_input->text(), QString::fromStdString(tb::suggested_filter_name(opened->view)));
        QVERIFY(!opened->name_input->text().isEmpty());
        QCOMPARE(opened->view.filter.query, std::string("bank"));
        QVERIFY(!opened->document);

        // Later edits in the panel do not reach the dialog.
        panel(*w).inputs.search->set_text("other");
        // A name of spaces is empty once trimmed: save() answers false, and the panel stays open
        // because nothing was stored.
        opened->name_input->set_text("   ");
        QVERIFY(!opened->save());
        QCOMPARE(opened->error, std::optional<std::string>("Podaj nazwę filtra."));
        QVERIFY(w->filter_form);

        opened->name_input->set_text("  Week ");
        QVERIFY(opened->save());
        QVERIFY(!w->filter_form);
        const tb::FilterSet& set = w->task_board.own;
        // "  Week " is trimmed to Week and replaces the saved view of that name in its place, so
        // the count stays at 2; its query is bank, from the moment the dialog opened.
        QCOMPARE(set.saved.size(), std::size_t(2));
        QCOMPARE(set.saved[0].first, std::string("Week"));
        QCOMPARE(set.saved[0].second.filter.query, std::string("bank"));
        // After saving, the working view goes back to the defaults and no saved view is active.
        QCOMPARE(set.current, tb::TaskView::defaults());
        QVERIFY(!set.active_saved);

        // A name differing in case is appended.
        w->task_board.own.current.filter.status = "completed";
        tb::name_filter(*w, nullptr);
        QVERIFY(opened);
        // Names are compared with case, so week does not replace Week but becomes the third entry.
        opened->name_input->set_text("week");
        QVERIFY(opened->save());
        QCOMPARE(w->task_board.own.saved.size(), std::size_t(3));
        QCOMPARE(w->task_board.own.saved[2].first, std::string("week"));
        QCOMPARE(tb::TaskBoard::load(board_file()).value(), w->task_board);
        tb::set_save_filter_opener(nullptr);
    }

    void saving_fails_and_retries()
    {
        auto w = window();
        navigation::navigate(*w, document("Tasks.md"));
        w->task_board.filters_mut(root / "Tasks.md").current.filter.status = "open";
        std::unique_ptr<tb::SaveFilter> opened;
        tb::set_save_filter_opener([&](QWidget*, std::unique_ptr<tb::SaveFilter> dialog) { opened = std::move(dialog); });
        tb::name_filter(*w, nullptr);
        QVERIFY(opened);
        QCOMPARE(opened->document, std::optional(root / "Tasks.md"));
        const auto before = w->task_board;
        read_only();
        // The answer false keeps the dialog open with its error, so the same object can be saved
        // again once the file is writable.
        QVERIFY(!opened->save());
        QVERIFY(opened->error && !opened->error->empty());
        QCOMPARE(w->task_board, before);
        writable();
        QVERIFY(opened->save());
        QCOMPARE(w->task_board.own, tb::FilterSet {});
        QCOMPARE(w->task_board.filters(root / "Tasks.md").saved.size(), std::size_t(1));
        tb::set_save_filter_opener(nullptr);
    }

    void the_dialog_opens_only_with_something_new()
    {
        auto w = window();
        int opened = 0;
        tb::set_save_filter_opener([&](QWidget*, std::unique_ptr<tb::SaveFilter>) { ++opened; });
        tb::name_filter(*w, nullptr);
        QCOMPARE(opened, 0);
        tb::show_filter_panel(*w);
        panel(*w).choose(tb::Control::Status, "open");
        // The chosen status is worth saving, but the invalid date leaves no draft to save.
        set_dates(panel(*w), "x", "");
        tb::name_filter(*w, nullptr);
        QCOMPARE(opened, 0);
        set_dates(panel(*w), "", "");
        // The draft is valid again; now the modal is the one thing that stops the dialog.
        w->wiring().ports.modal_open = [] { return true; };
        tb::name_filter(*w, nullptr);
        QCOMPARE(opened, 0);
        w->wiring().ports.modal_open = [] { return false; };
        tb::name_filter(*w, nullptr);
        QCOMPARE(opened, 1);
        tb::set_save_filter_opener(nullptr);
    }

    void the_suggested_name_follows_the_language()
    {
        // The notebook goes into the name as its folder name, Praca, and the document without its
        // .md endings, as Plan.
        const auto view = view_with([](auto& v) {
            v.filter.context = "/home/ann/Praca";
            v.filter.document = "Plan.md.md";
        });
        const std::string polish = tb::suggested_filter_name(view);
        QCOMPARE(polish, view.filter.suggested_name("pl", "Praca", "Plan"));
        tavrik_desktop::locale::set(true);
        QCOMPARE(tb::suggested_filter_name(view), view.filter.suggested_name("en", "Praca", "Plan"));
        tavrik_desktop::locale::set(false);
    }
};

} // namespace

// qExec takes one test object, so this class has a runner of its own; the result is 0 when every
// test passed.
int run_filters_tests(int argc, char** argv)
{
    FiltersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "filters_test.moc"
