// The header bar over a real notebook, driven through its widgets: what it
// shows for each view, the calls its buttons send to a recording fake, the
// editor mode's save, the layout menu, elision and plain-text titles.
#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "fixture.h"
#include "tavrik_desktop/locale/detail/tables.h"

#include "tavrik_desktop/workspace/editor_mode.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/tabs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest/QTest>

#include <fstream>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view;
using tavrik_desktop::preferences::Preferences;

namespace {

// What the header's buttons asked for.
struct Calls {
    int toggles = 0;
    int filters = 0;
    int histories = 0;
    std::vector<QRectF> tools;
    std::vector<int> settings;
    std::vector<std::pair<std::filesystem::path, TaskListLayout>> layouts;
    // From here on the fields are answers that the tests set and the fake gives back to the
    // header, except for layouts above, which records requests.
    TaskListLayout layout = TaskListLayout::Table;
    std::size_t filter_count = 0;
    std::optional<std::string> saved_view;
};

// Records every call but the editor mode's, which the real operation saves.
class Recording final : public HeaderActions {
public:
    explicit Recording(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}

    void toggle_sidebar(Workspace&) override { ++m_calls->toggles; }
    void open_task_filters(Workspace&) override { ++m_calls->filters; }
    void open_note_history(Workspace&) override { ++m_calls->histories; }
    void open_document_tools(Workspace&, const QRectF& anchor, QWidget&) override { m_calls->tools.push_back(anchor); }
    void open_settings_page(Workspace&, int page, QWidget&) override { m_calls->settings.push_back(page); }
    TaskListLayout task_list_layout(const Workspace&) const override { return m_calls->layout; }
    void set_task_list_layout(Workspace&, const std::filesystem::path& path, TaskListLayout layout) override
    {
        // Records the request without changing Calls::layout, so the fake goes on answering with
        // the layout the test chose.
        m_calls->layouts.emplace_back(path, layout);
    }
    std::size_t active_filter_count(const Workspace&) const override { return m_calls->filter_count; }
    std::optional<std::string> active_saved_view(const Workspace&) const override { return m_calls->saved_view; }

private:
    // Shared with the test, which can thus read the record after the header and its actions are
    // destroyed.
    std::shared_ptr<Calls> m_calls;
};

std::shared_ptr<HeaderActions> recording(const std::shared_ptr<Calls>& calls)
{
    return std::make_shared<Recording>(calls);
}

// Qt Test runs init and cleanup around every test and every data row, so each starts with an empty
// scratch folder and fresh fakes. A test usually calls open, changes the workspace's fields
// directly and then calls refresh_view, as the header does not notice such changes by itself.
class HeaderBarTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    std::shared_ptr<Calls> calls;
    std::unique_ptr<Workspace> w;
    std::unique_ptr<QWidget> window;
    // Owned by window, so it dangles once window is reset.
    QWidget* header = nullptr;

    // Without a document the workspace stays on the selection it starts with.
    void open(const std::map<std::string, std::string>& files, const char* document = nullptr)
    {
        auto root = scratch->notebook("Work", files);
        w = main_window(fakes, root);
        if (document)
            navigation::navigate(*w, Selection::Document{rel(document)});
        show();
    }
    // May be called again within a test: the new window replaces the old one together with its
    // header, and the new header is built from the workspace's present state.
    void show()
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 120);
        header = view::header(*w, recording(calls), window.get());
        header->resize(900, header->sizeHint().height());
        window->show();
        // A failure here leaves show() alone; the calling test carries on but is already marked as
        // failed.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    template<typename T = QWidget>
    T* find(const char* id)
    {
        return header->findChild<T*>(QString::fromLatin1(id));
    }
    bool shown(const char* id)
    {
        auto* widget = find(id);
        // Asks whether the widget would show if the header did, so the answer does not depend on
        // the window being on screen.
        return widget && widget->isVisibleTo(header);
    }
    QStringList visible_buttons()
    {
        QStringList ids;
        // The result follows the order of this list, not the layout, so the lists expected in the
        // tests have to be written in this order too.
        for (const char* id : {"toggle-sidebar", "task-list-layout", "task-filters", "document-tools", "note-history",
                               "note-mode", "header-settings"})
            if (shown(id))
                ids << QString::fromLatin1(id);
        return ids;
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        calls = std::make_shared<Calls>();
    }
    void cleanup()
    {
        // The header refers to the workspace and the workspace to files in the scratch folder, so
        // they are taken down in that order. Resetting a pointer that a test has already emptied
        // does nothing.
        window.reset();
        w.reset();
        scratch.reset();
    }

    void without_a_notebook_only_the_name_and_settings()
    {
        w = main_window(fakes);
        show();
        QCOMPARE(find<QLabel>("header-title")->text(), QStringLiteral("Tavrik"));
        QCOMPARE(visible_buttons(), QStringList{"header-settings"});
        QVERIFY(!shown("breadcrumb-notebook"));
        // The height of a bar with a title of one line; the test of long titles expects more than
        // this.
        QCOMPARE(header->height(), 44);
    }

    void a_nested_note_shows_its_notebook_and_parent_folder()
    {
        open({{"Projects/2024/Plan.md", "# Plan\n"}}, "Projects/2024/Plan.md");
        QCOMPARE(find<QLabel>("header-title")->text(), QStringLiteral("Plan"));
        QCOMPARE(find<QLabel>("breadcrumb-notebook")->text(), QStringLiteral("Work"));
        // Only the nearest folder is shown: of Projects/2024 the breadcrumb keeps 2024.
        QCOMPARE(find<QLabel>("breadcrumb-folder")->text(), QStringLiteral("2024"));
        QCOMPARE(visible_buttons(), (QStringList{"toggle-sidebar", "document-tools", "note-history"}));
        QCOMPARE(find("document-tools")->size(), QSize(28, 32));
        QCOMPARE(find("note-history")->size(), QSize(28, 32));
        QCOMPARE(find("toggle-sidebar")->size(), QSize(28, 28));
    }

    void settings_hide_while_the_sidebar_is_docked_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("sidebar");
        QTest::addColumn<bool>("settings");
        // The button hides only if the sidebar is shown and the window is at least 1000 px wide;
        // 999 tests the edge from below.
        QTest::newRow("1000 px, sidebar shown") << 1000.0 << true << false;
        QTest::newRow("999 px floats") << 999.0 << true << true;
        QTest::newRow("1000 px, sidebar hidden") << 1000.0 << false << true;
    }
    void settings_hide_while_the_sidebar_is_docked()
    {
        QFETCH(double, width);
        QFETCH(bool, sidebar);
        QFETCH(bool, settings);
        fakes->viewport_width = width;
        open({{"Plan.md", "# Plan\n"}}, "Plan.md");
        w->sidebar.visible = sidebar;
        refresh_view(header);
        QCOMPARE(shown("header-settings"), settings);
        // The tooltip follows the sidebar's visibility alone: at 999 px it still offers to hide
        // the sidebar, though the settings button is there.
        QCOMPARE(find("toggle-sidebar")->toolTip(),
                 sidebar ? QStringLiteral("Ukryj panel boczny") : QStringLiteral("Pokaż panel boczny"));
    }

    void english_users_read_the_buttons_in_english()
    {
        // Inside a widget a bare tr() would be Qt's own and keep the Polish.
        open({{"Lists/Tasks.md", "- [ ] a\n"}}, "Lists/Tasks.md");
        // The language is global to the process, and the header built by open() has its Polish
        // texts already, hence the second show().
        tavrik_desktop::locale::detail::store_english(true);
        show();
        const QString layout = find("task-list-layout")->toolTip();
        const QString filters = find("task-filters")->toolTip();
        const QString settings = find("header-settings")->toolTip();
        // Switched back before the comparisons, because a failing QCOMPARE returns at once and
        // would leave English on for the tests after it.
        tavrik_desktop::locale::detail::store_english(false);
        QCOMPARE(layout, QStringLiteral("Task list layout"));
        QCOMPARE(filters, QStringLiteral("Task filters and views"));
        QCOMPARE(settings, QStringLiteral("Settings"));
    }

    void every_button_calls_its_operation()
    {
        // Below 1000 px the settings button stays visible beside a shown sidebar, so it can be
        // clicked here.
        fakes->viewport_width = 800;
        open({{"Plan.md", "# Plan\n"}}, "Plan.md");
        QTest::mouseClick(find("toggle-sidebar"), Qt::LeftButton);
        QTest::mouseClick(find("note-history"), Qt::LeftButton);
        QTest::mouseClick(find("header-settings"), Qt::LeftButton);
        QTest::mouseClick(find("document-tools"), Qt::LeftButton);
        QCOMPARE(calls->toggles, 1);
        QCOMPARE(calls->histories, 1);
        QCOMPARE(calls->settings, std::vector<int>{3});
        // The popover points at the button as laid out in the window.
        QWidget* tools = find("document-tools");
        QCOMPARE(calls->tools, std::vector<QRectF>{QRectF(tools->mapTo(window.get(), QPoint(0, 0)), tools->size())});
    }

    void the_filters_hide_behind_the_tasks_introduction()
    {
        open({{"Plan.md", "# Plan\n"}});
        QVERIFY(!shown("task-filters"));
        w->feature_intros.tasks = true;
        refresh_view(header);
        QVERIFY(shown("task-filters"));
        QCOMPARE(find("task-filters")->size(), QSize(28, 28));
        QTest::mouseClick(find("task-filters"), Qt::LeftButton);
        QCOMPARE(calls->filters, 1);

        calls->filter_count = 3;
        refresh_view(header);
        // The pointer is used again after the next refresh, so the header has to hide this label
        // and not replace it.
        auto* count = find<QLabel>("task-filter-count");
        QVERIFY(count->isVisibleTo(header));
        QCOMPARE(count->text(), QStringLiteral("3"));
        QVERIFY(find("task-filters")->width() > 28);
        calls->filter_count = 0;
        refresh_view(header);
        QVERIFY(!count->isVisibleTo(header));
        // The button must give back the width it gained for the count.
        QCOMPARE(find("task-filters")->size(), QSize(28, 28));
    }

    void a_saved_view_names_the_tasks_section()
    {
        open({{"Plan.md", "# Plan\n"}});
        calls->saved_view = "Na dziś";
        refresh_view(header);
        QCOMPARE(find<QLabel>("header-title")->text(), QStringLiteral("Na dziś"));
        // The previous test opens the same notebook and finds the button hidden, so here it is the
        // saved view that brings it out.
        QVERIFY(shown("task-filters"));
    }

    void the_layout_menu_offers_three_layouts()
    {
        // The name alone makes this a task list, in capitals and without a single checkbox in the
        // text. Its buttons differ from a note's: layout and filters in place of tools and
        // history.
        open({{"Lists/TASKS.MD", "no marker here\n"}}, "Lists/TASKS.MD");
        QCOMPARE(visible_buttons(), (QStringList{"toggle-sidebar", "task-list-layout", "task-filters"}));
        QTest::mouseClick(find("task-list-layout"), Qt::LeftButton);
        // The click returns while the menu is still open, so the menu can be looked up as a child
        // of the header.
        auto* menu = header->findChild<QMenu*>(QStringLiteral("task-list-layout-menu"));
        QVERIFY(menu);
        const auto items = menu->actions();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QStringLiteral("Lista"));
        QCOMPARE(items[1]->text(), QStringLiteral("Tabela"));
        QCOMPARE(items[2]->text(), QStringLiteral("Karty"));
        // The middle item is checked because Calls::layout starts as Table.
        QCOMPARE((QList<bool>{items[0]->isChecked(), items[1]->isChecked(), items[2]->isChecked()}),
                 (QList<bool>{false, true, false}));
        items[2]->trigger();
        // The operation receives the full path under the notebook's root, not the path relative to
        // it.
        const auto expected = w->session->notebook().root() / "Lists" / "TASKS.MD";
        QCOMPARE(calls->layouts.size(), std::size_t(1));
        QCOMPARE(calls->layouts[0].first, expected);
        QCOMPARE(calls->layouts[0].second, TaskListLayout::Cards);
        menu->close();
    }

    void a_menu_outliving_its_window_does_nothing()
    {
        open({{"Tasks.md", "- [ ] A\n"}}, "Tasks.md");
        QTest::mouseClick(find("task-list-layout"), Qt::LeftButton);
        // A QPointer would turn null if the menu were deleted with the window, and the test would
        // show it instead of touching freed memory.
        QPointer<QMenu> menu = header->findChild<QMenu*>(QStringLiteral("task-list-layout-menu"));
        QVERIFY(menu);
        // Taken from the header so that it survives the window. The Popup flag is given again
        // because setParent replaces the window flags.
        menu->setParent(nullptr, Qt::Popup);
        window.reset();
        w.reset();
        // The handler runs with both header and workspace gone and has to notice that before
        // calling the actions.
        menu->actions().first()->trigger();
        QVERIFY(calls->layouts.empty());
        // Without a parent nothing else would delete the menu.
        delete menu;
    }

    void the_default_layouts_are_kept_per_document()
    {
        open({{"Tasks.md", "- [ ] A\n"}, {"Other/Tasks.md", "- [ ] B\n"}}, "Tasks.md");
        // Empty actions select the header's default operations, which remember layouts themselves.
        // From here on find() searches this second header, not the recording one.
        header = view::header(*w, {}, window.get());
        auto* button = find("task-list-layout");
        QTest::mouseClick(button, Qt::LeftButton);
        auto* menu = header->findChild<QMenu*>(QStringLiteral("task-list-layout-menu"));
        menu->actions()[1]->trigger();
        menu->close();
        // A closed menu goes away through a deferred delete. It is run here, since otherwise
        // findChild could return the old menu of the same name after the next click.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::mouseClick(button, Qt::LeftButton);
        menu = header->findChild<QMenu*>(QStringLiteral("task-list-layout-menu"));
        QVERIFY(menu->actions()[1]->isChecked());
        menu->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        navigation::navigate(*w, Selection::Document{rel("Other/Tasks.md")});
        refresh_view(header);
        QTest::mouseClick(button, Qt::LeftButton);
        menu = header->findChild<QMenu*>(QStringLiteral("task-list-layout-menu"));
        // Both files are called Tasks.md, so a layout remembered by name alone would show Tabela
        // here; the untouched document still has Lista.
        QVERIFY(menu->actions()[0]->isChecked());
        menu->close();
    }

    void a_canvas_and_markdown_mode_keep_their_buttons_apart()
    {
        open({{"Plan.canvas", "{\"nodes\":[],\"edges\":[]}"}, {"Note.md", "# Note\n"}}, "Plan.canvas");
        QCOMPARE(visible_buttons(), QStringList{"toggle-sidebar"});
        navigation::navigate(*w, Selection::Document{rel("Note.md")});
        w->pages.mode = EditorMode::Markdown;
        w->preferences.show_editor_modes = true;
        refresh_view(header);
        QCOMPARE(visible_buttons(), (QStringList{"toggle-sidebar", "note-history", "note-mode"}));
        w->preferences.show_editor_modes = false;
        w->pages.mode = EditorMode::Visual;
        // The mode is Visual again, yet the document tools stay hidden: the fallback counts like
        // Markdown mode for them.
        w->pages.markdown_fallback = true;
        refresh_view(header);
        QCOMPARE(visible_buttons(), (QStringList{"toggle-sidebar", "note-history"}));
    }

    void names_from_files_show_as_text()
    {
        // The slash inside what looks like a closing tag is the path separator: the folder is
        // "<i>Dom&lt;" and the file "<b>x&amp;.md".
        open({{"<i>Dom&lt;/<b>x&amp;.md", "# x\n"}}, "<i>Dom&lt;/<b>x&amp;.md");
        auto* title = find<QLabel>("header-title");
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->text(), QStringLiteral("<b>x&amp;"));
        auto* folder = find<QLabel>("breadcrumb-folder");
        QCOMPARE(folder->textFormat(), Qt::PlainText);
        QCOMPARE(folder->text(), QStringLiteral("<i>Dom&lt;"));
        // A tooltip has no plain-text setting as a label has, so the escaped form is expected
        // here.
        QCOMPARE(folder->toolTip(), Qt::convertFromPlainText(QStringLiteral("<i>Dom&lt;"), Qt::WhiteSpaceNoWrap));
    }

    void long_titles_wrap_and_segments_elide()
    {
        const std::string folder(80, 'F');
        const std::string name = "A title with many words that cannot fit on one line of the header bar at all";
        open({{folder + "/" + name + ".md", "# x\n"}}, (folder + "/" + name + ".md").c_str());
        // heightForWidth gives no positive value when a widget's height does not depend on its
        // width; the size hint then serves instead.
        header->resize(520, header->heightForWidth(520) > 0 ? header->heightForWidth(520) : header->sizeHint().height());
        // Lets the resize reach the layout, so that the labels have their final widths before they
        // are read.
        QCoreApplication::processEvents();
        auto* segment = find<QLabel>("breadcrumb-folder");
        QVERIFY(segment->text().endsWith(QChar(0x2026)));
        QVERIFY(segment->text().size() < int(folder.size()));
        auto* title = find<QLabel>("header-title");
        QCOMPARE(title->text(), QString::fromStdString(name));
        QVERIFY(title->wordWrap());
        // More than one and a half lines high means that the title takes at least two.
        QVERIFY(title->heightForWidth(title->width()) > title->fontMetrics().height() * 1.5);
        // The bar grows for it; the notebook's short name stays whole.
        QVERIFY(header->heightForWidth(520) > 44);
        QCOMPARE(find<QLabel>("breadcrumb-notebook")->text(), QStringLiteral("Work"));
    }

    void the_mode_picker_saves_only_the_mode()
    {
        fakes->preferences_path = scratch->preferences();
        open({{"Plan.md", "# Plan\n"}}, "Plan.md");
        w->preferences.show_editor_modes = true;
        w->preferences_path = scratch->preferences();
        refresh_view(header);
        // Another window saved a theme and a language since this one read.
        Preferences newer = w->preferences;
        newer.theme = tavrik_desktop::preferences::ThemePreference::Light;
        newer.language = tavrik_desktop::preferences::Language::English;
        // Differs from the mode in use, so the first click has something to change: the file must
        // go from Split to Visual.
        newer.editor_mode = EditorMode::Split;
        QVERIFY(newer.save(scratch->preferences()));

        auto* visual = find("note-mode")->findChild<QAbstractButton*>(QStringLiteral("0"));
        // The button is already checked, and the click still has to save.
        QVERIFY(visual->isChecked());
        QTest::mouseClick(visual, Qt::LeftButton);
        auto stored = Preferences::load(scratch->preferences()).value();
        QCOMPARE(stored.editor_mode, EditorMode::Visual);
        QCOMPARE(stored.theme, tavrik_desktop::preferences::ThemePreference::Light);
        QCOMPARE(stored.language, tavrik_desktop::preferences::Language::English);
        QCOMPARE(w->pages.mode, EditorMode::Visual);

        auto* split = find("note-mode")->findChild<QAbstractButton*>(QStringLiteral("1"));
        QTest::mouseClick(split, Qt::LeftButton);
        // The second click goes the other way, Visual to Split, and must reach the file, the page
        // and the workspace's own copy.
        QCOMPARE(Preferences::load(scratch->preferences()).value().editor_mode, EditorMode::Split);
        QCOMPARE(w->pages.mode, EditorMode::Split);
        QCOMPARE(w->preferences.editor_mode, EditorMode::Split);
        refresh_view(header);
        QVERIFY(split->isChecked());
        QCOMPARE(split->toolTip(), QStringLiteral("Podzielony"));
    }

    void an_unreadable_or_missing_file_is_replaced_by_the_copy_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::newRow("unreadable") << false;
        QTest::newRow("missing") << true;
    }
    void an_unreadable_or_missing_file_is_replaced_by_the_copy()
    {
        QFETCH(bool, missing);
        const auto path = scratch->preferences();
        // In the other row nothing is written, and the scratch folder is new for each row, so the
        // file really is absent.
        if (!missing)
            Scratch::write(path, "{ not json");
        Preferences copy;
        // Marks the copy: finding Teal in the file afterwards shows that the copy was written and
        // not the defaults.
        copy.accent = tavrik_desktop::preferences::Accent::Teal;
        QVERIFY(save_editor_mode(path, copy, EditorMode::Markdown));
        auto stored = Preferences::load(path).value();
        QCOMPARE(stored.accent, tavrik_desktop::preferences::Accent::Teal);
        QCOMPARE(stored.editor_mode, EditorMode::Markdown);
    }

    void a_failed_save_keeps_the_mode_and_says_why()
    {
        open({{"Plan.md", "# Plan\n"}}, "Plan.md");
        // The folder of the preferences is a file: nothing can be written.
        Scratch::write(scratch->root() / "blocked", "");
        w->preferences_path = scratch->root() / "blocked" / "preferences.json";
        // The same save is tried first to learn its message, which the operation must then report
        // word for word.
        const auto expected = w->preferences.save(*w->preferences_path);
        QVERIFY(!expected);
        // Cleared so that an error found below can come only from select_editor_mode.
        w->error.reset();
        select_editor_mode(*w, EditorMode::Markdown);
        // The choice holds for the running window even though it could not be stored.
        QCOMPARE(w->pages.mode, EditorMode::Markdown);
        QCOMPARE(w->preferences.editor_mode, EditorMode::Markdown);
        QCOMPARE(w->error, std::optional(expected.error().message));
    }
};

} // namespace

// Supplies a main with the QApplication that widgets need. The class is declared in this .cpp, so
// its moc output has to be included below it.
QTEST_MAIN(HeaderBarTest)
#include "header_bar_test.moc"
