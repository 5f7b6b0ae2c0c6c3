// The filter panel and the save-filter dialog as widgets, offscreen: the
// panel's sections and choice menus (their entries and check marks, read as
// the user opens them, and made only then; the documents as a list), the
// rows by index, the footer's actions; the dialog's focus, Enter, error line
// and save.
#include "fixture.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/modal/registry.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/task_board/evaluation.h"
#include "tavrik_desktop/workspace/task_board/filters.h"
#include "tavrik_desktop/workspace/task_board/views.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace tb = tavrik_desktop::workspace::task_board;

namespace {

struct Menu {
    QStringList texts;
    QString checked;
};

// The menu of a choice button as the user opens it (its entries are made
// then), closed again.
QMenu* open_menu(QToolButton* button)
{
    auto* menu = button ? button->findChild<QMenu*>() : nullptr;
    if (!menu)
        return nullptr;
    button->click();
    menu->hide();
    return menu;
}

Menu menu_of(QToolButton* button)
{
    Menu shown;
    QMenu* menu = open_menu(button);
    if (!menu)
        return shown;
    for (QAction* action : menu->actions()) {
        shown.texts << action->text();
        if (action->isChecked())
            shown.checked = action->text();
    }
    return shown;
}

// The list of a long choice button (the documents) as the user opens it:
// its entries, the current one, and the list itself, closed again.
struct List {
    QStringList texts;
    QString checked;
    QListView* view = nullptr;
};

List list_of(QToolButton* button)
{
    List shown;
    auto* popup = button ? button->findChild<QFrame*>(button->objectName() + "-list") : nullptr;
    if (!popup)
        return shown;
    button->click();
    shown.view = popup->findChild<QListView*>();
    if (!shown.view || !shown.view->model())
        return shown;
    QAbstractItemModel* model = shown.view->model();
    for (int row = 0; row < model->rowCount(); ++row)
        shown.texts << model->index(row, 0).data().toString();
    shown.checked = shown.view->currentIndex().data().toString();
    popup->hide();
    return shown;
}

// Text as the user would leave it in the field.
void type(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    emit edit->textEdited(text);
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

} // namespace

class ViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;
    std::unique_ptr<QWidget> window;
    std::filesystem::path root;

    QWidget* modal_window() const
    {
        auto entry = modal::ModalWindows::get().entry(window.get());
        return entry ? entry->window.data() : nullptr;
    }
    template<typename T>
    T* find(const QWidget* in, const QString& name) const
    {
        return in->findChild<T*>(name);
    }

private slots:
    void initTestCase() { tb::install(); }
    void cleanupTestCase() { tb::set_save_filter_opener(nullptr); }
    void init()
    {
        locale::set(false);
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        fakes->system_locale = QStringLiteral("pl_PL");
        fakes->preferences_path = scratch->preferences();
        std::filesystem::create_directories(scratch->preferences().parent_path());
        root = scratch->notebook("Work", { { "Tasks.md", "- [ ] Call the bank\n" },
                                               { "R&D/Plan.md", "- [ ] Draft\n" } });
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        WorkspacePorts ports = fake_ports(fakes);
        QWidget* owner = window.get();
        ports.modal_open = [owner] { return modal::is_open(owner); };
        w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, std::move(ports));
    }
    void cleanup()
    {
        if (QWidget* open = modal_window())
            modal::close(open);
        settle();
        w.reset();
        window.reset();
    }

    void the_panel_shows_the_form_and_its_menus()
    {
        w->task_board.own.current.filter.status = "open";
        w->task_board.own.current.all_notebooks = false;
        tb::show_filter_panel(*w);
        std::unique_ptr<QWidget> panel(tb::filter_panel_view(*w));
        panel->resize(320, 900);
        panel->show();
        QVERIFY(find<QWidget>(panel.get(), "filter-options"));
        QVERIFY(find<QPushButton>(panel.get(), "close-task-filters"));

        auto* status = find<QToolButton>(panel.get(), "filter-status");
        QVERIFY(status);
        QCOMPARE(status->height(), 34);
        QCOMPARE(status->property("label").toString(), QString("Otwarte"));
        const Menu menu = menu_of(status);
        QCOMPARE(menu.texts, (QStringList { "Wszystkie", "Otwarte", "Ukończone" }));
        QCOMPARE(menu.checked, QString("Otwarte"));
        // A document name's "&" stays a character.
        QVERIFY(list_of(find<QToolButton>(panel.get(), "filter-document")).texts.contains("R&D/Plan"));

        // Choosing an entry redraws the panel with the new value.
        open_menu(status)->actions().at(2)->trigger();
        settle();
        QCOMPARE(tb::filter_panel(*w)->view.filter.status, std::string("completed"));
        QCOMPARE(find<QToolButton>(panel.get(), "filter-status")->property("label").toString(), QString("Ukończone"));

        // Two rows bring the match menu; "set" hides a row's value.
        QVERIFY(!find<QToolButton>(panel.get(), "filter-match"));
        find<QPushButton>(panel.get(), "add-condition")->click();
        settle();
        QVERIFY(find<QWidget>(panel.get(), "filter-rule-0"));
        QVERIFY(!find<QToolButton>(panel.get(), "filter-match"));
        find<QPushButton>(panel.get(), "add-condition")->click();
        settle();
        QVERIFY(find<QToolButton>(panel.get(), "filter-match"));
        auto* op = find<QToolButton>(panel.get(), "filter-operator-1");
        QCOMPARE(menu_of(op).checked, QString("="));
        QVERIFY(find<QLineEdit>(panel.get(), "filter-value-1"));
        open_menu(op)->actions().at(8)->trigger();
        settle();
        QCOMPARE(find<QToolButton>(panel.get(), "filter-operator-1")->property("label").toString(), QString("Ma wartość"));
        QVERIFY(!find<QLineEdit>(panel.get(), "filter-value-1"));
        QVERIFY(find<QLineEdit>(panel.get(), "filter-value-0"));
        find<QPushButton>(panel.get(), "remove-condition-0")->click();
        settle();
        QVERIFY(!find<QToolButton>(panel.get(), "filter-match"));
        QVERIFY(!find<QWidget>(panel.get(), "filter-rule-1"));

        // A bad range shows at the foot; apply then stores and closes.
        type(find<QLineEdit>(panel.get(), "filter-from"), "7.3.2025");
        find<QPushButton>(panel.get(), "apply-filter")->click();
        settle();
        auto* error = find<QLabel>(panel.get(), "filter-error");
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), QString("Sprawdź zakres dat."));
        type(find<QLineEdit>(panel.get(), "filter-from"), "");
        find<QPushButton>(panel.get(), "apply-filter")->click();
        settle();
        QVERIFY(!w->filter_form);
        QCOMPARE(w->task_board.own.current.filter.status, std::string("completed"));
    }

    // Placed as the board places it (made without a parent, then put in a
    // shown window under the application's palette and style sheet), the
    // panel makes its parts where it shows, and its one sheet paints each:
    // the choices, fields, rule rows and borders in the theme's colours, in
    // both themes.
    void the_panel_paints_its_parts_where_it_shows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void the_panel_paints_its_parts_where_it_shows()
    {
        QFETCH(bool, dark);
        theme::QtWindowPort port(window.get());
        preferences::Preferences preferences = w->preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        theme::apply(preferences, port);
        w->task_board.own.current.all_notebooks = false;
        tb::show_filter_panel(*w);
        tb::filter_panel(*w)->add_rule();
        settle();
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QWidget, 1);
        QWidget* panel = tb::filter_panel_view(*w);
        QVERIFY(!find<QWidget>(panel, "filter-status"));
        row->addWidget(panel);
        panel->setFixedWidth(360);
        QTRY_VERIFY(panel->isVisible());
        settle();
        const auto colour = [](theme::Hsla theme::Colours::* slot) {
            return theme::to_qcolor(theme::kit().colours.*slot).name();
        };
        const auto painted = [&](const char* name, int x, int y) {
            QWidget* part = find<QWidget>(panel, QString::fromLatin1(name));
            if (!part)
                return QStringLiteral("no %1").arg(QString::fromLatin1(name));
            const QImage image = part->grab().toImage();
            return image.pixelColor(x < 0 ? image.width() + x : x, y < 0 ? image.height() + y : y).name();
        };
        struct Point {
            const char* part;
            int x;
            int y;
            theme::Hsla theme::Colours::* slot;
        };
        const Point points[] = {
            // Right of the caret, and of the placeholder.
            { "filter-status", -5, 17, &theme::Colours::background },
            { "filter-search", 100, 0, &theme::Colours::input },
            { "filter-search", -5, 16, &theme::Colours::background },
            { "filter-rule-0", 4, 30, &theme::Colours::muted },
            { "filter-section", 100, -1, &theme::Colours::border },
            { "filter-footer", 100, 0, &theme::Colours::border },
            { "filter-body", 2, 2, &theme::Colours::background },
        };
        QStringList wrong;
        for (const Point& point : points)
            if (painted(point.part, point.x, point.y) != colour(point.slot))
                wrong << QStringLiteral("%1 at %2,%3: %4 not %5").arg(QString::fromLatin1(point.part)).arg(point.x)
                             .arg(point.y).arg(painted(point.part, point.x, point.y), colour(point.slot));
        QCOMPARE(wrong, QStringList());
        delete panel;
    }

    // The panel's body is made again on every change of the form: what is
    // scrolled into view stays there, and the rows keep their order.
    void a_change_of_the_form_keeps_the_panel_scrolled()
    {
        tb::show_filter_panel(*w);
        std::unique_ptr<QWidget> panel(tb::filter_panel_view(*w));
        panel->resize(320, 300);
        panel->show();
        for (int i = 0; i < 3; ++i) {
            find<QPushButton>(panel.get(), "add-condition")->click();
            settle();
        }
        auto* options = find<QScrollArea>(panel.get(), "filter-options");
        QVERIFY(options);
        QScrollBar* bar = options->verticalScrollBar();
        QVERIFY(bar->maximum() > 100);
        bar->setValue(bar->maximum());
        const int scrolled = bar->value();

        open_menu(find<QToolButton>(panel.get(), "filter-status"))->actions().at(1)->trigger();
        settle();
        QCOMPARE(find<QToolButton>(panel.get(), "filter-status")->property("label").toString(), QString("Otwarte"));
        QCOMPARE(options->verticalScrollBar()->value(), scrolled);
        // Top to bottom in the order they were made: status first, the rules after.
        const auto top = [&](const char* name) {
            QWidget* part = find<QWidget>(panel.get(), name);
            return part ? part->mapTo(options->widget(), QPoint(0, 0)).y() : -1;
        };
        QVERIFY(top("filter-status") >= 0);
        QVERIFY(top("filter-status") < top("filter-rule-0"));
        QVERIFY(top("filter-rule-0") < top("filter-rule-1"));
        QVERIFY(top("filter-rule-1") < top("filter-rule-2"));
    }

    // The panel is made again on every change of the form, and the document
    // choice of a large notebook has an entry per document: the menus make
    // their entries when they open, the documents are a list made when it
    // opens, once, and choosing one still sets the form.
    void a_choice_makes_its_entries_when_it_opens()
    {
        std::map<std::string, std::string> notes;
        for (int i = 0; i < 40; ++i)
            notes["Notes/Note " + std::to_string(i) + ".md"] = "- [ ] Task " + std::to_string(i) + "\n";
        w.reset();
        root = scratch->notebook("Large", notes);
        w = Workspace::create(WindowTarget { WindowTarget::Main { root, false } }, true, fake_ports(fakes));
        w->task_board.own.current.all_notebooks = false;
        tb::show_filter_panel(*w);
        std::unique_ptr<QWidget> panel(tb::filter_panel_view(*w));
        panel->show();
        auto unopened = [&] {
            auto* status = find<QToolButton>(panel.get(), "filter-status");
            auto* documents = find<QToolButton>(panel.get(), "filter-document");
            auto* list = documents ? documents->findChild<QListView*>() : nullptr;
            return status && status->findChild<QMenu*>()->actions().isEmpty() && list && !list->model();
        };
        QVERIFY(unopened());
        QCOMPARE(find<QToolButton>(panel.get(), "filter-document")->property("label").toString(),
            QString("Wszystkie dokumenty"));

        // A change of the form makes the panel again, its choices still unopened.
        open_menu(find<QToolButton>(panel.get(), "filter-status"))->actions().at(1)->trigger();
        settle();
        QCOMPARE(tb::filter_panel(*w)->view.filter.status, std::string("open"));
        QVERIFY(unopened());

        auto* documents = find<QToolButton>(panel.get(), "filter-document");
        const List first = list_of(documents);
        QCOMPARE(first.texts.size(), 41);
        QCOMPARE(first.texts.front(), QString("Wszystkie dokumenty"));
        QCOMPARE(first.checked, QString("Wszystkie dokumenty"));
        QVERIFY(first.texts.contains("Notes/Note 7"));
        QCOMPARE(list_of(documents).texts, first.texts);

        // Enter on an entry chooses it; the panel shows it as the current one.
        documents->click();
        QListView* list = documents->findChild<QListView*>();
        QVERIFY(list && list->isVisible());
        list->setCurrentIndex(list->model()->index(int(first.texts.indexOf("Notes/Note 7")), 0));
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(!list->isVisible());
        settle();
        QCOMPARE(tb::filter_panel(*w)->current(tb::Control::Document), std::string("Notes/Note 7.md"));
        documents = find<QToolButton>(panel.get(), "filter-document");
        QCOMPARE(documents->property("label").toString(), QString("Notes/Note 7"));
        QCOMPARE(list_of(documents).checked, QString("Notes/Note 7"));

        // Escape closes the list and chooses nothing.
        documents->click();
        list = documents->findChild<QListView*>();
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Escape);
        QVERIFY(!list->isVisible());
        settle();
        QCOMPARE(tb::filter_panel(*w)->current(tb::Control::Document), std::string("Notes/Note 7.md"));
    }

    void a_document_board_has_no_location()
    {
        tb::FilterForm* form = nullptr;
        w->filter_form = std::make_unique<tb::FilterForm>(*w, root / "Tasks.md", tb::TaskView::defaults(),
            tb::root_text(root), tb::DocumentPairs {}, std::set<std::string> {});
        form = tb::filter_panel(*w);
        QVERIFY(form);
        std::unique_ptr<QWidget> panel(tb::filter_panel_view(*w));
        panel->ensurePolished();
        QVERIFY(!find<QToolButton>(panel.get(), "filter-notebook"));
        QVERIFY(!find<QToolButton>(panel.get(), "filter-document"));
        QVERIFY(find<QToolButton>(panel.get(), "filter-deadline"));
        find<QPushButton>(panel.get(), "close-task-filters")->click();
        settle();
        QVERIFY(!w->filter_form);
    }

    void the_save_dialog_takes_the_focus_and_ignores_enter()
    {
        w->task_board.own.current.filter.status = "open";
        tb::name_filter(*w, window.get());
        QWidget* dialog = modal_window();
        QVERIFY(dialog);
        QCOMPARE(dialog->size(), QSize(360, 165));
        settle();
        auto* input = find<QLineEdit>(dialog, "filter-name");
        QVERIFY(input);
        QTRY_VERIFY(input->hasFocus());
        QCOMPARE(input->placeholderText(), QString("Nazwa filtra"));
        QVERIFY(!input->text().isEmpty());
        input->selectAll();
        QTest::keyClicks(input, QStringLiteral("  Open  "));
        QTest::keyClick(input, Qt::Key_Return);
        settle();
        QVERIFY(modal_window());
        QVERIFY(w->task_board.own.saved.empty());

        type(input, "   ");
        find<QPushButton>(dialog, "save-filter")->click();
        auto* error = find<QLabel>(dialog, "save-filter-error");
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), QString("Podaj nazwę filtra."));

        type(input, "  Open ");
        find<QPushButton>(dialog, "save-filter")->click();
        settle();
        QVERIFY(!modal_window());
        QCOMPARE(w->task_board.own.saved.size(), std::size_t(1));
        QCOMPARE(w->task_board.own.saved[0].first, std::string("Open"));

        // Nothing new: the dialog does not open.
        w->task_board.own.current.filter.status = "open";
        tb::name_filter(*w, window.get());
        QVERIFY(!modal_window());
    }
};

QTEST_MAIN(ViewsTest)
#include "views_test.moc"
