// The note view through its widgets: the body it shows, where and when it
// places the page, the toolbar's states and commands, the footer, the plain
// body's panes and widths, the source input against the session's text, and
// drops from the sidebar. The page is a recording fake.
#include "fixture.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_desktop/workspace/view/markdown/highlighter.h"
#include "tavrik_desktop/workspace/view/markdown/languages.h"
#include "tavrik_desktop/workspace/view/markdown/syntax_spans.h"
#include "tavrik_desktop/workspace/view/note/markdown_preview.h"
#include "tavrik_desktop/workspace/view/note/note_view.h"

#include <QtCore/QMimeData>
#include <QtCore/QScopeGuard>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QImage>
#include <QtGui/QMoveEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtGui/QTextCursor>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>
#include <typeinfo>
#include <QtTest/QTest>

#include <atomic>
#include <fstream>
#include <iterator>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::view;
using namespace tavrik_desktop::workspace::view::note;
using tavrik_desktop::preferences::EditorMode;
using tavrik_desktop::preferences::PageSize;

namespace {

// Stands where the editor page would be: it keeps what the view asks of it, in call order, and
// answers with fields a test may set. A test sets `state` before build(), so that the toolbar is
// made from it, and reads the records after settle(), as the view puts some calls off to the end
// of the turn.
class FakePage final : public NotePage {
public:
    // One rectangle for each call, in window coordinates: back() is where the page lies now, and a
    // change of size() tells how many placements an action caused.
    std::vector<QRect> placements;
    // The arguments of one insert_dropped_document_link() call. `point` is in window coordinates;
    // `source_position` is an offset into the note's text, and is empty when the drop was on no
    // character of the source.
    struct Drop {
        std::filesystem::path root;
        NotebookPath path;
        QPoint point;
        std::optional<int> source_position;
    };
    std::vector<Drop> drops;
    // In the order of the clicks, so a test can compare the whole list and see a command that
    // should not have been sent.
    std::vector<std::string> commands;
    // The insert-block button opens a popover through show_editor_commands() and sends no command,
    // so it is counted apart from `commands`.
    int block_pickers = 0;
    // Ready, not in a task title, no mark active.
    NoteToolbarState state { true, false, {} };
    // The answer of ready(). The toolbar tests switch the ready flag inside `state` instead, which
    // is a value of its own.
    bool page_ready = true;

    void place_editor(const QRect& bounds) override { placements.push_back(bounds); }
    void insert_dropped_document_link(const std::filesystem::path& root, const NotebookPath& path,
        const QPoint& point, std::optional<int> source_position) override
    {
        // Copies of the arguments: the references need not outlive the call.
        drops.push_back({ root, path, point, source_position });
    }
    NoteToolbarState note_toolbar_state() const override { return state; }
    // The view's characters are copied into a string, as a string_view owns none.
    void run_note_toolbar_command(std::string_view command) override { commands.emplace_back(command); }
    bool ready() const override { return page_ready; }
    void show_editor_commands(const tavrik_desktop::modal::PopoverAnchor&) override { ++block_pickers; }
};

// Searches the whole tree below `root` and gives the first match, or null when there is none of
// that type and name. The footer exists in both bodies, so tests that mean one of the two search
// from that body down and not from the window.
template<typename T = QWidget>
T* find(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

// False for a missing widget as well as for a hidden one. isVisibleTo() asks about the widgets
// between it and `root` only, so the answer does not depend on the window itself being on the
// screen.
bool shown(QWidget* root, const char* name)
{
    QWidget* widget = find(root, name);
    return widget && widget->isVisibleTo(root);
}

// The second pass runs what the handlers of the first have put off, such as a layout that then
// asks for a placement. It does not wait for work on other threads: previews and slices need
// previews_rendered() or a QTRY check.
void settle() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }

} // namespace

// init() makes a scratch notebook and a workspace with a.md open; a test sets modes and flags on
// `w`, calls build(), and acts on the widgets. Tests with a notebook of their own replace `root`
// and `w` before build(), because the view is bound to the workspace it was made with.
class NoteViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    // Shared with the workspace. pending() shows the timers started and run_timers() fires them,
    // so an autosave happens when a test says so and not after a delay.
    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;
    std::filesystem::path root;
    // Owns the note view and everything in it; replacing or resetting it deletes them.
    std::unique_ptr<QWidget> window;
    FakePage page;
    // Not owned: a child of `window`, set again by each build(). It dangles once the window is
    // gone, so a test that deletes it sets it to null.
    QWidget* view = nullptr;

    // A window with a 200 px column on the left of the note view.
    void build(NoteFacts facts = { true, false }, QSize size = { 1100, 700 })
    {
        // A second build() in one test deletes the earlier window here, with its view.
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* left = new QWidget(window.get());
        left->setObjectName("left");
        // The column makes the window's coordinates differ from the view's own: a page placed with
        // x 0 instead of 200 would be in the wrong system.
        left->setFixedWidth(200);
        row->addWidget(left);
        view = note_view(*w, &page, window.get());
        row->addWidget(view, 1);
        // Applied before the window shows, so the first layout already has the right body in it.
        apply_note_facts(view, facts);
        window->show();
        // Settled first, so that a preview which starts its work only once it is shown has started
        // before it is waited for.
        settle();
        previews_rendered();
    }

    // Waits for the previews' rich text made off the UI thread.
    void previews_rendered()
    {
        // A very tall note's preview takes seconds on a loaded machine.
        for (auto* preview : window->findChildren<MarkdownPreview*>())
            QTRY_VERIFY_WITH_TIMEOUT(!preview->rendering(), 60000);
    }

    // The long note `text` open in split mode as l.md, its preview shown and
    // its source taking keys, the caret at a paragraph in its middle; nulls
    // when either does not come.
    std::pair<MarkdownPreview*, QPlainTextEdit*> open_long_in_split(const QString& text)
    {
        // `root` is replaced too, as the tests read the saved file below it.
        root = scratch->notebook("long", { { "l.md", text.toStdString() } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("l.md"));
        w->pages.mode = EditorMode::Split;
        build({ false, false });
        auto* preview = find<MarkdownPreview>(window.get(), "markdown-preview");
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        // qWaitFor() is used and not the QTRY macros, since those return without a value and this
        // function must return a pair. Undo being enabled is the sign that the long note has come
        // in whole and that the source takes keys.
        if (!preview || !source || !QTest::qWaitFor([&] { return !preview->rendering(); }, 60000)
            || !QTest::qWaitFor([&] { return source->document()->isUndoRedoEnabled(); }, 60000))
            return {};
        source->setFocus();
        QTextCursor middle(source->document());
        // The first paragraph that starts at or after half the text, so `text` must have one
        // there. Text cursors and QString both count UTF-16 units, so the index serves as the
        // position unchanged.
        middle.setPosition(static_cast<int>(text.indexOf(QStringLiteral("A paragraph"), text.size() / 2)));
        source->setTextCursor(middle);
        return { preview, source };
    }

private slots:
    // Runs once, before the first init(), so the highlighting is set up before any view exists.
    void initTestCase() { tavrik_desktop::workspace::view::markdown::configure_markdown(); }

    void init()
    {
        // Everything is made afresh for each test and each data row, in the order of need: the
        // folder, the fakes, the notebook's files, then the workspace that opens them.
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        // a.md is the note opened below, b.md and dir/c.md are there to be dragged, and fm.md has
        // a front matter. The nested note also makes the folder "dir", into which the picture test
        // writes.
        root = scratch->notebook("notes",
            { { "a.md", "# A\n\nOne\n" }, { "b.md", "# B\n" }, { "fm.md", "---\ntitle: Hidden\n---\n# Shown\n\nBody text\n" },
                { "dir/c.md", "# C\n" } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("a.md"));
        // Without an editor in the session most tests would follow a null pointer, so a failed
        // opening ends the test here.
        QVERIFY(w->session && w->session->editor());
        // A fresh record; cleanup() has already deleted the view that pointed at the old one.
        page = FakePage();
    }
    // Runs after a failed test too. The order matters: the widgets refer to the workspace, so the
    // window goes first, and the workspace goes before the folder its notes lie in. The drag
    // record belongs to the whole process, so a drag left open would reach the next test.
    void cleanup()
    {
        window.reset();
        w.reset();
        scratch.reset();
        drag::DragRecord::global().end();
    }

    // The notebook root bounds what may be read, while names resolve from the note's folder. From
    // notes/dir, "in.png" stays inside and "../../out.png" climbs out of the notebook, although
    // the file is there and readable.
    void the_preview_reads_pictures_only_inside_the_notebook()
    {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(QString::fromStdString((root / "dir" / "in.png").string())));
        QVERIFY(picture.save(QString::fromStdString((scratch->root() / "out.png").string())));
        MarkdownPreview preview(nullptr);
        preview.show_markdown(QStringLiteral("![a](in.png) ![b](../../out.png)\n"), 16, root / "dir", root);
        preview.show();
        // Asks as the layout does, through the document's resources. A resource may come as an
        // image or as encoded bytes; both become an image, and no data becomes a null one.
        auto image = [&](const QUrl& url) {
            const QVariant loaded = preview.document()->resource(QTextDocument::ImageResource, url);
            return loaded.canConvert<QImage>() ? qvariant_cast<QImage>(loaded) : QImage::fromData(loaded.toByteArray());
        };
        QCOMPARE(image(QUrl(QStringLiteral("in.png"))).size(), QSize(4, 4));
        // Refused, the document must not read the file itself either.
        QVERIFY(image(QUrl(QStringLiteral("../../out.png"))).isNull());
        // An absolute file address must not get round the bound that the relative name met.
        QVERIFY(image(QUrl::fromLocalFile(QString::fromStdString((scratch->root() / "out.png").string()))).isNull());
    }

    void the_page_is_placed_in_window_coordinates_after_each_layout_change()
    {
        build();
        QVERIFY(shown(window.get(), "note-page-body"));
        QVERIFY(!shown(window.get(), "note-plain"));
        QVERIFY(!page.placements.empty());
        QWidget* area = find(window.get(), "note-area");
        // The placement is compared with the area's real place, and the next line with a plain
        // number, so an error common to both mappings would still show.
        QCOMPARE(page.placements.back(), QRect(area->mapTo(window.get(), QPoint(0, 0)), area->size()));
        QCOMPARE(page.placements.back().x(), 200);

        // After the layout settles, the last placement has the final bounds.
        window->resize(900, 600);
        // Two changes in one turn, the window's size and the column's width. Only the last
        // placement is checked: those in between may have bounds that no longer hold.
        find(window.get(), "left")->setFixedWidth(260);
        settle();
        QCOMPARE(page.placements.back(), QRect(area->mapTo(window.get(), QPoint(0, 0)), area->size()));
        QCOMPARE(page.placements.back().x(), 260);
        // At most the 640 px left beside the column.
        QVERIFY(page.placements.back().width() < 900 - 260 + 1);

        // Many changes within one turn make one placement.
        const auto before = page.placements.size();
        for (int i = 0; i < 3; ++i) {
            // The same old and new values: the event alone must lead to a placement, without a
            // real move. sendEvent() runs the handlers at once, so all six events fall before the
            // next settle().
            QMoveEvent move(area->pos(), area->pos());
            QApplication::sendEvent(area, &move);
            QResizeEvent resize(area->size(), area->size());
            QApplication::sendEvent(area, &resize);
        }
        settle();
        // Six events, one more placement: the view gathers them until the turn ends.
        QCOMPARE(page.placements.size(), before + 1);
    }

    // The placement waits for the end of the turn, and by then its view or its workspace may be
    // gone. Each half resizes the window to queue one, removes one of the two, and then lets the
    // turn end.
    void a_late_placement_is_a_no_op()
    {
        build();
        const auto before = page.placements.size();
        window->resize(800, 500);
        // The view is gone before the turn ends.
        delete view;
        view = nullptr;
        settle();
        QCOMPARE(page.placements.size(), before);

        build();
        const auto again = page.placements.size();
        window->resize(700, 500);
        // This time the view lives on without its workspace, until cleanup() deletes the window.
        w.reset();
        settle();
        QCOMPARE(page.placements.size(), again);
    }

    // While a note is dragged the view leaves the page where it is. The resize made during the
    // drag is not lost: when the facts say the drag is over, one placement follows with the bounds
    // of that moment.
    void a_document_drag_hides_the_toolbar_and_stops_placement()
    {
        build();
        QVERIFY(shown(window.get(), "note-quick-tools"));
        std::unique_ptr<QMimeData> data(drag::DragRecord::global().begin(
            drag::SidebarDrag { drag::SidebarDrag::Entry { root, rel("b.md"), "B", true } }));
        // The second fact says that a document is being dragged. The view learns it from here, not
        // by watching the record.
        apply_note_facts(view, { true, true });
        settle();
        QVERIFY(!shown(window.get(), "note-quick-tools"));
        const auto before = page.placements.size();
        window->resize(800, 500);
        settle();
        QCOMPARE(page.placements.size(), before);
        drag::DragRecord::global().end();
        apply_note_facts(view, { true, false });
        settle();
        QVERIFY(shown(window.get(), "note-quick-tools"));
        QCOMPARE(page.placements.size(), before + 1);
    }

    void toolbar_is_laid_out_in_groups()
    {
        // Set before build(), with bold as the one active mark.
        page.state = NoteToolbarState { true, false, { true, false, false, false } };
        build();
        QWidget* tools = find(window.get(), "note-quick-tools");
        QVERIFY(tools);
        QStringList order;
        QLayout* row = tools->layout();
        // Read from the layout, whose order is the one on the screen. Spacers have no widget and
        // are passed over. The last entry is the anchor around the insert-block button, not the
        // button itself.
        for (int i = 0; i < row->count(); ++i)
            if (QWidget* item = row->itemAt(i)->widget())
                order << item->objectName();
        QCOMPARE(order,
            QStringList({ "note-bold", "note-italic", "note-strike", "note-inline-code", "editor-toolbar-divider",
                "note-heading", "note-bullets", "note-numbered", "note-task", "note-quote", "editor-toolbar-divider",
                "note-insert-block-anchor" }));
        for (auto* button : tools->findChildren<QPushButton*>()) {
            QCOMPARE(button->height(), 28);
            QVERIFY(!button->toolTip().isEmpty());
        }
        // Polish is the interface's language unless a test switches it.
        QCOMPARE(find<QPushButton>(window.get(), "note-strike")->toolTip(), QStringLiteral("Przekreślenie"));
        for (auto* line : tools->findChildren<QWidget*>("editor-toolbar-divider-line"))
            QCOMPARE(line->size(), QSize(1, 18));
        // Bold at the caret: its button alone takes the active background.
        QVERIFY(find<QPushButton>(window.get(), "note-bold"));
        const QColor active = tavrik_desktop::theme::to_qcolor(tavrik_desktop::theme::kit().colours.list_active);
        const QImage shot = window->grab().toImage();
        // 14 is the middle of a button 28 px high and 3 px is close to its left edge, so the point
        // shows the button's background and not its icon.
        const auto at = [&](const char* name) {
            QWidget* button = find(window.get(), name);
            return shot.pixelColor(button->mapTo(window.get(), QPoint(3, 14))).name();
        };
        QCOMPARE(at("note-bold"), active.name());
        QVERIFY(at("note-italic") != active.name());
    }

    void toolbar_follows_the_page_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("task_title");
        QTest::addColumn<QStringList>("enabled");
        // In the order of the toolbar, but the test sorts both lists, so the order here has no
        // meaning.
        const QStringList all { "note-bold", "note-italic", "note-strike", "note-inline-code", "note-heading",
            "note-bullets", "note-numbered", "note-task", "note-quote", "note-insert-block" };
        QTest::newRow("ready and writable") << true << false << all;
        // A task title takes no inline marks and no other block kind, but the task itself can be
        // undone and a block inserted.
        QTest::newRow("in a task title") << true << true << QStringList { "note-task", "note-insert-block" };
        QTest::newRow("not ready") << false << false << QStringList {};
    }
    void toolbar_follows_the_page()
    {
        QFETCH(bool, ready);
        QFETCH(bool, task_title);
        QFETCH(QStringList, enabled);
        // Bold and numbered are reported active in every row, also where they must not show: a
        // page that is not ready, or a caret in a task title, turns the marks off whatever the
        // state says.
        page.state = NoteToolbarState { ready, task_title, { true, false, false, true } };
        build();
        QStringList on;
        for (auto* button : find(window.get(), "note-quick-tools")->findChildren<QPushButton*>())
            if (button->isEnabled())
                on << button->objectName();
        on.sort();
        enabled.sort();
        QCOMPARE(on, enabled);
        QCOMPARE(find<QPushButton>(window.get(), "note-bold")->property("noteActive").toBool(), ready && !task_title);
        QCOMPARE(find<QPushButton>(window.get(), "note-numbered")->property("noteActive").toBool(), ready && !task_title);
        QVERIFY(!find<QPushButton>(window.get(), "note-italic")->property("noteActive").toBool());

        // A disabled button takes no click, so all three are clicked in every row and what arrives
        // must follow the enabled list. In a task title that is "task" and the picker, but no
        // "bold"; when the page is not ready, nothing at all.
        QTest::mouseClick(find<QPushButton>(window.get(), "note-task"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(window.get(), "note-bold"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(window.get(), "note-insert-block"), Qt::LeftButton);
        std::vector<std::string> expected;
        if (ready)
            expected.push_back("task");
        if (ready && !task_title)
            expected.push_back("bold");
        QCOMPARE(page.commands, expected);
        QCOMPARE(page.block_pickers, ready ? 1 : 0);
    }

    // The page can show the Markdown itself, so the mode alone does not bring the plain body: the
    // facts still say that the page shows, and it must be placed. The formatting toolbar belongs
    // to the visual mode only.
    void markdown_mode_places_the_page_without_a_toolbar()
    {
        w->pages.mode = EditorMode::Markdown;
        build();
        QVERIFY(!shown(window.get(), "note-quick-tools"));
        QVERIFY(shown(window.get(), "note-area"));
        QVERIFY(!page.placements.empty());
    }

    void footer_compares_the_texts()
    {
        build();
        // Looked for inside the page body, as the plain body has a footer with the same name.
        auto* footer = find(window.get(), "note-page-body")->findChild<QWidget*>("note-footer");
        QVERIFY(footer && footer->isVisibleTo(window.get()));
        auto text = [&] { return footer->findChild<QLabel*>("note-footer-text")->text(); };
        QCOMPARE(text(), QString("Zapisano"));
        w->pages.markdown->set_text("# A\n\nOne!\n");
        settle();
        QCOMPARE(text(), QString("Niezapisane zmiany"));
        // Typed back to the saved text, the note counts as saved without a save: the footer
        // compares the two texts and keeps no mark of an edit.
        w->pages.markdown->set_text("# A\n\nOne\n");
        settle();
        QCOMPARE(text(), QString("Zapisano"));

        // An English interface reads the footer in English too.
        tavrik_desktop::locale::set(true);
        w->pages.markdown->set_text("# A\n\nTwo\n");
        settle();
        // Both texts are kept and compared only after the language is set back, since a failed
        // comparison returns at once and would leave the later tests in English.
        const QString english_unsaved = text();
        w->pages.markdown->set_text("# A\n\nOne\n");
        settle();
        const QString english_saved = text();
        tavrik_desktop::locale::set(false);
        QCOMPARE(english_unsaved, QString("Unsaved changes"));
        QCOMPARE(english_saved, QString("Saved"));

        // A window of a single note has no footer in either body. The facts are applied again
        // because the view reads the flag then.
        w->note_window = true;
        apply_note_facts(view, { true, false });
        QVERIFY(!footer->isVisibleTo(window.get()));
        apply_note_facts(view, { false, false });
        QVERIFY(!shown(window.get(), "note-footer"));
    }

    void plain_body_panes_data()
    {
        QTest::addColumn<EditorMode>("mode");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("note_window");
        QTest::addColumn<bool>("visual");
        QTest::addColumn<bool>("source");
        QTest::addColumn<bool>("banner");
        QTest::newRow("visual") << EditorMode::Visual << false << false << true << false << false;
        QTest::newRow("split") << EditorMode::Split << false << false << true << true << false;
        QTest::newRow("markdown") << EditorMode::Markdown << false << false << false << true << false;
        // The fallback wins over the mode: in visual and in split alike it leaves the source
        // alone, under the banner with the retry button.
        QTest::newRow("fallback in visual") << EditorMode::Visual << true << false << false << true << true;
        QTest::newRow("fallback in split") << EditorMode::Split << true << false << false << true << true;
        // A single-note window has no visual pane, so Visual shows the source there too.
        QTest::newRow("single-note window, visual") << EditorMode::Visual << false << true << false << true << false;
    }
    void plain_body_panes()
    {
        QFETCH(EditorMode, mode);
        QFETCH(bool, fallback);
        QFETCH(bool, note_window);
        QFETCH(bool, visual);
        QFETCH(bool, source);
        QFETCH(bool, banner);
        w->pages.mode = mode;
        // The mode and the flags are set before build(), which reads them when it makes the view.
        w->pages.markdown_fallback = fallback;
        w->note_window = note_window;
        build({ false, false });
        QVERIFY(!shown(window.get(), "note-page-body"));
        QVERIFY(shown(window.get(), "note-plain"));
        QCOMPARE(shown(window.get(), "note-visual"), visual);
        QCOMPARE(shown(window.get(), "note-source"), source);
        QCOMPARE(shown(window.get(), "note-fallback-banner"), banner);
        QCOMPARE(shown(window.get(), "retry-note-web-editor"), banner);
        QWidget* plain = find(window.get(), "note-plain");
        QCOMPARE(plain->findChild<QWidget*>("note-footer")->isVisibleTo(window.get()), !note_window);
        // The page is hidden behind the plain body, so it must not be placed at all.
        QVERIFY(page.placements.empty());
        if (mode == EditorMode::Split && !fallback) {
            QWidget* pane = find(window.get(), "note-source");
            QWidget* row = pane->parentWidget();
            // Whole-number halves: the source takes the smaller one and the preview the rest, so
            // no column of pixels is left over. A row of 901 px gives 450 and 451.
            QCOMPARE(pane->width(), row->width() / 2);
            QCOMPARE(find(window.get(), "note-visual")->width(), row->width() - row->width() / 2);
            // The source is the pane on the right and ends where the row does.
            QCOMPARE(pane->x() + pane->width(), row->width());
        }
    }

    // The button clears the flag and nothing else. The text typed meanwhile stays in the session,
    // and the page is not placed until new facts say that it shows.
    void retry_clears_the_flag_only()
    {
        w->pages.markdown_fallback = true;
        w->pages.markdown->set_text("# A\n\nTyped\n");
        build({ false, false });
        QTest::mouseClick(find<QPushButton>(window.get(), "retry-note-web-editor"), Qt::LeftButton);
        QVERIFY(!w->pages.markdown_fallback);
        QCOMPARE(w->session->editor()->text, std::string("# A\n\nTyped\n"));
        QVERIFY(page.placements.empty());
    }

    void page_edits_reach_the_source_and_keys_keep_them()
    {
        build();
        // The page's message changed the text; the plain input did not hear.
        w->session->update_editor_text("# A\n\nFrom the page\n");
        // Counted after the page's edit, so that a timer started by that edit is not taken for one
        // started by the plain body.
        const auto timers = fakes->pending().size();
        const QString stale = w->pages.markdown->text();
        QCOMPARE(stale, QString("# A\n\nOne\n"));
        w->pages.mode = EditorMode::Markdown;
        // Showing the plain body is the moment the session's text must win over the stale input.
        // If the input won instead, the page's edit would be lost with the next key.
        apply_note_facts(view, { false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        QCOMPARE(source->toPlainText(), QString("# A\n\nFrom the page\n"));
        QCOMPARE(w->pages.markdown->text(), QString("# A\n\nFrom the page\n"));
        // Taking the text was no edit: no autosave was started for it.
        QCOMPARE(fakes->pending().size(), timers);

        // Meanwhile another page message changes it again.
        w->session->update_editor_text("# A\n\nFrom the page, later\n");
        // The source is already showing, so there is no change of facts to bring the new text in;
        // the notification must do it.
        w->notify();
        settle();
        QCOMPARE(source->toPlainText(), QString("# A\n\nFrom the page, later\n"));

        source->setFocus();
        source->moveCursor(QTextCursor::End);
        // One key at the end. The session must hold the page's later text with the key after it,
        // which proves that the input no longer works from its own older text.
        QTest::keyClicks(source, "!");
        QCOMPARE(w->session->editor()->text, std::string("# A\n\nFrom the page, later\n!"));
        QCOMPARE(w->pages.markdown->text(), QString("# A\n\nFrom the page, later\n!"));
    }

    void page_width_bounds_both_columns_data()
    {
        // The paper's width at 96 px an inch, cut to whole pixels: A4 is 210 mm, and 210 / 25.4 *
        // 96 is 793.7, so 793; Letter is 8.5 * 96 = 816. Automatic has a fixed bound of 900.
        QTest::addColumn<PageSize>("size");
        QTest::addColumn<int>("width");
        QTest::newRow("a5") << PageSize::A5 << 559;
        QTest::newRow("a4") << PageSize::A4 << 793;
        QTest::newRow("letter") << PageSize::Letter << 816;
        QTest::newRow("automatic") << PageSize::Automatic << 900;
    }
    void page_width_bounds_both_columns()
    {
        QFETCH(PageSize, size);
        QFETCH(int, width);
        w->preferences.page_size = size;
        w->pages.mode = EditorMode::Split;
        // Beside the 200 px column 2400 px are left, 1200 for each pane. That is more than the
        // widest page, so the bound and not the pane decides the column's width.
        build({ false, false }, { 2600, 800 });
        for (const char* pane_name : { "note-visual", "note-source" }) {
            QWidget* pane = find(window.get(), pane_name);
            QVERIFY(pane->width() > width);
            QWidget* content = QString(pane_name) == "note-visual"
                ? static_cast<QWidget*>(find(window.get(), "markdown-preview"))
                : static_cast<QWidget*>(find(window.get(), "note-source-input"));
            // The column holds its padding: 5 % of the pane (preview) or 1 rem.
            const int padding = QString(pane_name) == "note-visual" ? qRound(0.05 * pane->width()) : 16;
            // The page width includes the padding. For A4 in a pane of 1200 px the preview has 60
            // px on each side and is 673 px wide; the source has 16 and is 761.
            QCOMPARE(content->width() + 2 * padding, width);
            const QPoint at = content->mapTo(pane, QPoint(0, 0));
            // The column is centred in its pane. One pixel of play is allowed for an odd
            // remainder: (1200 - 793) / 2 is 203.5.
            QVERIFY(qAbs((at.x() - padding) - (pane->width() - width) / 2) <= 1);
        }
    }

    void preview_shows_the_note_without_front_matter()
    {
        navigation::navigate(*w, document("fm.md"));
        w->preferences.note_font_size = 20;
        build({ false, false });
        auto* preview = find<QTextBrowser>(window.get(), "markdown-preview");
        QVERIFY(preview->toPlainText().contains("Shown"));
        QVERIFY(!preview->toPlainText().contains("Hidden"));
        // The browser must not follow links by itself, neither inside the note nor to the outside;
        // a click is for the view to handle.
        QVERIFY(!preview->openLinks());
        QVERIFY(!preview->openExternalLinks());
        QTextDocument* doc = preview->document();
        QCOMPARE(doc->defaultFont().pixelSize(), 20);
        // The first block is the heading, so the front matter has left no empty block behind
        // either.
        const QTextBlock heading = doc->firstBlock();
        QCOMPARE(heading.blockFormat().headingLevel(), 1);
        // The size is set on the characters of the fragment, while the document's default font
        // keeps the body's 20 px.
        QCOMPARE(heading.begin().fragment().charFormat().font().pixelSize(), 38);
        QCOMPARE(doc->findBlockByNumber(1).begin().fragment().charFormat().font().pixelSize(), 20);
        QCOMPARE(heading.blockFormat().lineHeight(), 155.0);
        QCOMPARE(heading.blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        // The source shows the whole text.
        w->pages.mode = EditorMode::Split;
        apply_note_facts(view, { false, false });
        QVERIFY(find<QPlainTextEdit>(window.get(), "note-source-input")->toPlainText().contains("title: Hidden"));
    }

    // Keys, a same-length replacement, undo and redo in the source each give
    // the session the source's whole text.
    void every_edit_in_the_source_reaches_the_session()
    {
        w->pages.mode = EditorMode::Markdown;
        build({ false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        source->setFocus();
        source->moveCursor(QTextCursor::End);
        // Typed after the final line break, so "ab" starts a new line, and the Return key becomes
        // a single \n in the session.
        QTest::keyClicks(source, "ab");
        QTest::keyClick(source, Qt::Key_Return);
        QTest::keyClicks(source, "cd");
        QCOMPARE(w->session->editor()->text, std::string("# A\n\nOne\nab\ncd"));
        QTextCursor cursor = source->textCursor();
        // Positions 2 to 3 hold the "A" of "# A". Replacing it with "Z" leaves the length as it
        // was, so an update that looked at the length alone would miss it.
        cursor.setPosition(2);
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        source->setTextCursor(cursor);
        QTest::keyClicks(source, "Z");
        QCOMPARE(w->session->editor()->text, std::string("# Z\n\nOne\nab\ncd"));
        // The removal of "A" and the insertion of "Z" are one step of the undo stack, so a single
        // undo must give the whole earlier text.
        source->undo();
        QCOMPARE(w->session->editor()->text, std::string("# A\n\nOne\nab\ncd"));
        source->redo();
        QCOMPARE(w->session->editor()->text, std::string("# Z\n\nOne\nab\ncd"));
        QCOMPARE(QString::fromStdString(w->session->editor()->text), source->toPlainText());
    }

    // A copy from the source holds what Qt's own copy of a plain text edit
    // holds: the same formats in the same order, the same plain text (a
    // no-break space as a space), HTML, Markdown and OpenDocument text; the source's
    // own is only quicker to make. Beside a bare QPlainTextEdit of the same
    // text, the same range selected.
    void a_copy_holds_what_a_plain_text_edit_copies_data()
    {
        // `from` and `to` are positions in the text; negative ones count from its end. A `to` of
        // -1 is the end itself, and a `from` of -5 is five units before it.
        QTest::addColumn<int>("repeats");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("all") << 1 << 0 << -1;
        QTest::newRow("within a line") << 1 << 3 << 9;
        QTest::newRow("across lines, from a line's middle") << 1 << 5 << 60;
        QTest::newRow("a line's end to the next's start") << 1 << 12 << 14;
        QTest::newRow("the last characters") << 1 << -5 << -1;
        // A long selection is read otherwise.
        QTest::newRow("all of a long note") << 800 << 0 << -1;
        // 800 times the text, with both ends of the selection inside it, so the long way of
        // reading has to cut at both ends.
        QTest::newRow("most of a long note") << 800 << 70 << -90;
    }

    void a_copy_holds_what_a_plain_text_edit_copies()
    {
        QFETCH(int, repeats);
        QFETCH(int, from);
        QFETCH(int, to);
        // Letters outside ASCII, a tab, a surrogate pair, a no-break space, and characters that
        // HTML and Markdown must escape: each can come out differently in one of the formats.
        const QString text = (QStringLiteral("# Zażółć\n\n- [ ] gęślą\tjaźń 😀\n\nno") + QChar(QChar::Nbsp)
            + QStringLiteral("break <b>&amp;</b>\n```\ncode\n```\nthe end\n")).repeated(repeats);
        root = scratch->notebook("copy", { { "c.md", text.toStdString() } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("c.md"));
        w->pages.markdown_fallback = true;
        w->pages.mode = EditorMode::Markdown;
        build({ false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        // The document shows a no-break space as a space; a long note comes
        // in in slices.
        QTRY_COMPARE_WITH_TIMEOUT(source->toPlainText(), QString(text).replace(QChar(QChar::Nbsp), u' '), 60000);
        QPlainTextEdit bare;
        // The rich formats name the font, so both editors need the same one.
        bare.setFont(source->font());
        bare.setPlainText(text);
        const int size = static_cast<int>(text.size());
        const int start = from < 0 ? size + from : from;
        // The 1 is added because -1 means the end: for a text of 70 units, -1 gives 70 and -90
        // would need a longer text, hence the 800 repeats in that row.
        const int end = to < 0 ? size + to + 1 : to;
        auto copied = [&](QPlainTextEdit* editor) {
            QTextCursor cursor(editor->document());
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
            // Cleared first, so that a copy which did nothing leaves an empty clipboard and not
            // the other editor's data.
            QGuiApplication::clipboard()->clear();
            editor->copy();
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            // Qt's own lists its formats in another order once read.
            return std::pair { data->formats(), data };
        };
        const auto [theirs_formats, theirs] = copied(&bare);
        // Each format is read out into a value before the second copy: setting the clipboard again
        // deletes the data `theirs` points to.
        const QString theirs_text = theirs->text();
        const QByteArray theirs_html = theirs->data("text/html");
        const QByteArray theirs_markdown = theirs->data("text/markdown");
        const QByteArray theirs_odf = theirs->data("application/vnd.oasis.opendocument.text");
        const auto [ours_formats, ours] = copied(source);
        QCOMPARE(ours_formats, theirs_formats);
        QCOMPARE(ours->text(), theirs_text);
        // Checked against the note as well, so that the two editors cannot agree on a wrong range.
        QCOMPARE(ours->text(), text.mid(start, end - start).replace(QChar(QChar::Nbsp), u' '));
        QCOMPARE(ours->data("text/html"), theirs_html);
        QCOMPARE(ours->data("text/markdown"), theirs_markdown);
        QCOMPARE(ours->hasHtml(), theirs_formats.contains("text/html"));
        // The OpenDocument text is a zip whose entries carry the time they
        // were written: one made in another second is made again beside it.
        QByteArray ours_odf = ours->data("application/vnd.oasis.opendocument.text");
        if (ours_odf != theirs_odf) {
            // Both copies are made again right after each other, so they normally fall in the same
            // second and carry the same times.
            copied(&bare);
            const QByteArray again = QGuiApplication::clipboard()->mimeData()->data("application/vnd.oasis.opendocument.text");
            copied(source);
            ours_odf = QGuiApplication::clipboard()->mimeData()->data("application/vnd.oasis.opendocument.text");
            QCOMPARE(ours_odf, again);
        }
        // The signature every zip file with entries starts with; two empty results would pass the
        // comparison but not this.
        QVERIFY(ours_odf.startsWith("PK"));
    }

    // A paste into the source gives what Qt's own paste into a plain text
    // edit gives (a CRLF line end as a line break, HTML beside the text
    // ignored, Markdown read as Qt reads it), the session holds the shown
    // text (with CRLF line ends in a note whose lines all end so), one undo
    // gives back the note's bytes exactly, and a save then writes them. Beside a bare QPlainTextEdit given the same text, the
    // same range selected and the same clipboard.
    void a_paste_is_qt_s_and_its_undo_gives_back_the_note_data()
    {
        // A null `plain` or `html` means that the format is absent from the clipboard, which is
        // not the same as an empty text. Four kinds of text run against an LF and a CRLF note, and
        // three more rows follow.
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("markdown_first");
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<bool>("crlf_note");
        for (const bool crlf : { false, true }) {
            const QString note = crlf ? QStringLiteral(", CRLF note") : QString();
            QTest::addRow("lines at the caret%s", qPrintable(note))
                << QStringLiteral("one\ntwo\n\nthree") << QString() << false << false << crlf;
            QTest::addRow("lines over a selection%s", qPrintable(note))
                << QStringLiteral("one\ntwo\n") << QString() << false << true << crlf;
            QTest::addRow("CRLF line ends%s", qPrintable(note))
                << QStringLiteral("one\r\ntwo\r\n\r\nthree\r\n") << QString() << false << true << crlf;
            QTest::addRow("outside ASCII, a tab, a no-break space%s", qPrintable(note))
                << QStringLiteral("Zażółć 😀\tgęślą") + QChar(QChar::Nbsp) + QStringLiteral("jaźń\n„x”") << QString()
                << false << false << crlf;
        }
        QTest::newRow("text beside HTML") << QStringLiteral("plain **text**") << QStringLiteral("<b>rich</b>") << false
                                          << true << false;
        QTest::newRow("Markdown first") << QStringLiteral("# Heading\n\n*it*") << QString() << true << false << false;
        // Qt's own paste reads the first format of an empty clipboard: it
        // crashes, so this one is not compared with it.
        QTest::newRow("an empty clipboard") << QString() << QString() << false << false << false;
    }

    void a_paste_is_qt_s_and_its_undo_gives_back_the_note()
    {
        QFETCH(QString, plain);
        QFETCH(QString, html);
        QFETCH(bool, markdown_first);
        QFETCH(bool, replacing);
        QFETCH(bool, crlf_note);
        std::string saved = "---\ntitle: Zażółć\n---\n# Gęślą\n\nLine one 😀\nLine two\n\n- [ ] task\n";
        // Every line end is turned, so the note counts as CRLF throughout, and the session must
        // keep it so.
        if (crlf_note)
            saved = QString::fromStdString(saved).replace("\n", "\r\n").toStdString();
        const QString text = QString::fromStdString(saved);
        root = scratch->notebook("paste", { { "p.md", saved } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("p.md"));
        w->pages.markdown_fallback = true;
        w->pages.mode = EditorMode::Markdown;
        build({ false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        QPlainTextEdit bare;
        bare.setPlainText(text);
        // Taken from the bare editor: its text has \n for each line end, whatever the note has, so
        // positions are counted in this text and not in the file's.
        const QString shown = bare.toPlainText();
        QCOMPARE(source->toPlainText(), shown);
        const int at = static_cast<int>(shown.indexOf(QStringLiteral("one")));
        auto pasted = [&](QPlainTextEdit* editor) {
            // The clipboard takes ownership of the data. The Markdown is set before the text,
            // since the order of the formats decides which one the paste reads.
            auto* data = new QMimeData;
            if (markdown_first)
                data->setData("text/markdown", plain.toUtf8());
            if (!plain.isNull())
                data->setText(plain);
            if (!html.isNull())
                data->setHtml(html);
            QGuiApplication::clipboard()->setMimeData(data);
            editor->setFocus();
            QTextCursor cursor(editor->document());
            cursor.setPosition(at);
            // Twelve units from "one" reach over the line's end: "one" is 3, the space 1, the
            // emoji 2, the break 1 and "Line " 5. The paste then joins what is left of two lines.
            if (replacing)
                cursor.setPosition(at + 12, QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
            QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
            settle();
            return std::pair { editor->toPlainText(), editor->textCursor().position() };
        };
        const bool empty = plain.isNull();
        // For an empty clipboard the expected result is written down by hand: the text as it was,
        // the caret where it was put.
        const auto theirs = empty ? std::pair { bare.toPlainText(), at } : pasted(&bare);
        const auto ours = pasted(source);
        QCOMPARE(ours.first, theirs.first);
        QCOMPARE(ours.second, theirs.second);
        // A CRLF note's line ends stay CRLF, the pasted text's too.
        QString note = source->toPlainText();
        if (crlf_note)
            note.replace("\n", "\r\n");
        // The session holds the note's own line ends while the editor shows \n, so the shown text
        // is turned back before the comparison.
        QCOMPARE(QString::fromStdString(w->session->editor()->text), note);
        QTest::keyClick(source, Qt::Key_Z, Qt::ControlModifier);
        settle();
        QCOMPARE(source->toPlainText(), shown);
        // Compared with the bytes of the file and not with the shown text: an undo that put LF
        // into a CRLF note would look right in the source and fail here.
        QCOMPARE(w->session->editor()->text, saved);
        QVERIFY(!has_unsaved_editor(*w));
        // The edit and its undo written, then the note as it was.
        QTest::keyClick(source, Qt::Key_Y, Qt::ControlModifier);
        settle();
        // Written once with the edit and once without. Only the second file is read, and it must
        // match the first bytes exactly, so nothing of the earlier save may stay in it.
        QVERIFY(save(*w));
        QTest::keyClick(source, Qt::Key_Z, Qt::ControlModifier);
        settle();
        QVERIFY(save(*w));
        QCOMPARE(Scratch::read(root / "p.md"), saved);
    }

    // A megabyte pasted at the end of a note, then keys typed after it and
    // in the note's first line: the file saved holds what the source shows,
    // and one undo of each leaves the note as it was.
    void a_long_paste_then_keys_saves_what_is_shown()
    {
        QString line = QStringLiteral("Some **bold** text, źdźbło 😀, [a link](x.md) and `code`.\n");
        QString big;
        // Whole lines up to at least 1,048,576 units. The text ends with a line break, so "tail"
        // below starts a line of its own.
        while (big.size() < (1 << 20))
            big += line;
        const std::string saved = "# Long\n\nFirst line\n";
        root = scratch->notebook("long paste", { { "l.md", saved } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("l.md"));
        w->pages.markdown_fallback = true;
        w->pages.mode = EditorMode::Markdown;
        build({ false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        source->setFocus();
        source->moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(big);
        QTest::keyClick(source, Qt::Key_V, Qt::ControlModifier);
        settle();
        QTest::keyClicks(source, "tail ");
        // keyClicks() maps ASCII characters to keys; a letter outside it goes as the text of one
        // key event.
        QTest::sendKeyEvent(QTest::Click, source, Qt::Key_unknown, QStringLiteral("ż"), Qt::NoModifier);
        QTextCursor top(source->document());
        // Right behind "First", found in the saved text. The long paste lies after this position
        // and so does not move it.
        top.setPosition(static_cast<int>(QString::fromStdString(saved).indexOf("First") + 5));
        source->setTextCursor(top);
        QTest::keyClicks(source, " top");
        settle();
        const QString shown = source->toPlainText();
        QCOMPARE(shown, QString::fromStdString(saved).replace("First line", "First top line") + big + "tail ż");
        QCOMPARE(QString::fromStdString(w->session->editor()->text), shown);
        QVERIFY(save(*w));
        QCOMPARE(Scratch::read(root / "l.md"), shown.toStdString());
        // How many typed keys share one undo step is left open, so undo is repeated until the note
        // is back. The bound of 20 ends the loop when that never happens, and the comparison after
        // it then fails.
        for (int i = 0; i < 20 && source->toPlainText() != QString::fromStdString(saved); ++i) {
            QTest::keyClick(source, Qt::Key_Z, Qt::ControlModifier);
            settle();
        }
        QCOMPARE(w->session->editor()->text, saved);
        QVERIFY(save(*w));
        QCOMPARE(Scratch::read(root / "l.md"), saved);
    }

    // A note switched to in split mode shows in the source, coloured and
    // taking keys, and in the preview beside it; the source's document of
    // the note left goes, freed on another thread (emptying a long note's
    // document held the UI thread for about 100 ms a megabyte), and a switch
    // back shows that note again.
    void a_note_switched_to_in_split_mode_shows_and_the_one_left_is_freed_elsewhere()
    {
        const std::string one = "# One\n\nSome **bold** words\n";
        const std::string two = "# Two\n\nOther **strong** words\n";
        root = scratch->notebook("switch", { { "one.md", one }, { "two.md", two } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("one.md"));
        w->pages.mode = EditorMode::Split;
        build({ false, false });
        // The input stays the same widget over the switch and only its document is replaced, so
        // this pointer serves to the end, while the document's must not be used after the switch.
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        auto* preview = find<MarkdownPreview>(window.get(), "markdown-preview");
        QVERIFY(source && preview && preview->isVisible());
        QCOMPARE(source->toPlainText(), QString::fromStdString(one));
        QTextDocument* left = source->document();
        // The editor lays its text out with a layout of its own, which the
        // fresh document must keep.
        const std::type_info& laid_out_by = typeid(*left->documentLayout());
        // Written on whichever thread frees the document, hence atomic, and shared with the
        // handler, which may run after this function has returned on a failed check.
        auto freed_on = std::make_shared<std::atomic<QThread*>>(nullptr);
        // Connected without a receiver, so the handler runs directly on the thread that destroys
        // the document and reads that thread, not the UI thread.
        QObject::connect(left, &QObject::destroyed, [freed_on] { *freed_on = QThread::currentThread(); });

        navigation::navigate(*w, document("two.md"));
        settle();
        previews_rendered();
        QCOMPARE(source->toPlainText(), QString::fromStdString(two));
        // The new document must bring the editor's own kind of layout; QPlainTextEdit does not
        // work with the general layout a bare QTextDocument has.
        QVERIFY(typeid(*source->document()->documentLayout()) == laid_out_by);
        // The release happens some time after the switch, so it is waited for. That it was not the
        // UI thread is checked only once the value is there.
        QTRY_VERIFY_WITH_TIMEOUT(freed_on->load() != nullptr, 10000);
        QVERIFY(freed_on->load() != QCoreApplication::instance()->thread());
        QVERIFY(preview->toPlainText().startsWith(QStringLiteral("Two")));
        // The highlighter is a child of the document, so it must be looked up again after a
        // switch: the one of the note left goes with its document.
        auto* highlighter = source->document()->findChild<markdown::MarkdownHighlighter*>();
        QVERIFY(highlighter);
        // The spans are made in the background, and until they are there a capture would tell
        // nothing about the word.
        QTRY_VERIFY_WITH_TIMEOUT(!highlighter->spans().pending(), 10000);
        const int strong = static_cast<int>(source->toPlainText().indexOf(QStringLiteral("strong")));
        QCOMPARE(QString::fromUtf8(highlighter->capture_at(strong).data()), QStringLiteral("emphasis.strong"));

        source->setFocus();
        source->moveCursor(QTextCursor::End);
        QTest::keyClicks(source, "!");
        QCOMPARE(w->session->editor()->text, two + "!");
        // The fresh document must have undo switched on again for the keys typed into it.
        QVERIFY(source->document()->isUndoAvailable());

        navigation::navigate(*w, document("one.md"));
        settle();
        previews_rendered();
        QCOMPARE(source->toPlainText(), QString::fromStdString(one));
        QVERIFY(preview->toPlainText().startsWith(QStringLiteral("One")));
        // Typed into the note come back to: the key must reach this note's text, without the "!"
        // that went into the other one.
        source->moveCursor(QTextCursor::End);
        QTest::keyClicks(source, "?");
        QCOMPARE(w->session->editor()->text, one + "?");
    }

    // The preview's document of a note left for one it cannot be patched
    // into (pictures named from another folder) goes, freed on another
    // thread: freeing a long note's held the UI thread for tens of ms.
    void the_preview_left_in_split_mode_is_freed_elsewhere()
    {
        // The two notes lie in different folders, so the same picture name would mean another file
        // in each. That is what forces a new document here; between notes of one folder the old
        // one may be patched and kept.
        root = scratch->notebook("previews", { { "one.md", "# One\n\nSome **bold** words\n" },
                                                  { "sub/two.md", "# Two\n\nOther words\n" } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("one.md"));
        w->pages.mode = EditorMode::Split;
        build({ false, false });
        auto* preview = find<MarkdownPreview>(window.get(), "markdown-preview");
        QVERIFY(preview && preview->isVisible());
        QVERIFY(preview->toPlainText().startsWith(QStringLiteral("One")));
        // Taken before the switch; afterwards only the handler's record tells what became of it.
        QTextDocument* left = preview->document();
        auto freed_on = std::make_shared<std::atomic<QThread*>>(nullptr);
        QObject::connect(left, &QObject::destroyed, [freed_on] { *freed_on = QThread::currentThread(); });

        navigation::navigate(*w, document("sub/two.md"));
        settle();
        previews_rendered();
        QVERIFY(preview->toPlainText().startsWith(QStringLiteral("Two")));
        QTRY_VERIFY_WITH_TIMEOUT(freed_on->load() != nullptr, 10000);
        // Waited for first, as null would also differ from the UI thread and pass for nothing.
        QVERIFY(freed_on->load() != QCoreApplication::instance()->thread());
    }

    // A large note is shown as far as its first screens at once and added
    // in slices, read-only meanwhile, reporting no edit; then it takes keys.
    // The slices wait for the first screen's paint, which an editor out of
    // view never has: they come all the same.
    // The slices end at line ends wherever the pieces' sizes fall: short
    // lines, lines longer than a piece, characters outside the BMP.
    void a_large_note_comes_in_slices_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        QString paragraphs;
        // Over two million units, far more than the first screens need, so the note cannot be
        // whole in the first step.
        while (paragraphs.size() < 2 * 1024 * 1024)
            paragraphs += QStringLiteral("## Part\n\nSome **bold** words in a paragraph.\n- [ ] task\n\n");
        QString lines;
        for (int i = 0; lines.size() < 1024 * 1024; ++i)
            lines += QString(i % 7 == 0 ? 40 * 1024 + i : i % 300 + 1, QChar(u'a' + i % 26))
                + QStringLiteral(" zażółć \U0001F600\n") + (i % 5 == 0 ? QStringLiteral("\n") : QString());
        QTest::newRow("paragraphs, in view") << true << paragraphs;
        QTest::newRow("paragraphs, out of view") << false << paragraphs;
        QTest::newRow("lines of every length, in view") << true << lines;
    }
    void a_large_note_comes_in_slices()
    {
        QFETCH(bool, shown);
        QFETCH(QString, text);
        const std::string note = text.toStdString();
        root = scratch->notebook("large", { { "big.md", note } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("big.md"));
        w->pages.mode = EditorMode::Markdown;
        // Built with the page showing, so that the plain body does not start to load yet and the
        // timers can be counted before it does.
        build({ true, false });
        // A hidden window gets no paint event, which the slices would otherwise wait for.
        if (!shown)
            window->hide();
        const auto timers = fakes->pending().size();
        apply_note_facts(view, { false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        // Read without any event processed in between, so the source can hold the first part only.
        // It must be a true beginning of the note and not a text of the right length.
        const QString first = source->toPlainText();
        QVERIFY(!first.isEmpty());
        QVERIFY(first.size() < text.size());
        QVERIFY(text.startsWith(first));
        QVERIFY(source->isReadOnly());
        // characterCount() includes the document's final paragraph mark, hence the 1. Both sides
        // count a character outside the BMP as two units.
        QVERIFY(QTest::qWaitFor([&] { return source->document()->characterCount() - 1 >= text.size(); }, 60000));
        QCOMPARE(source->toPlainText(), text);
        // Shown again, as the keys below need the focus.
        if (!shown)
            window->show();
        QVERIFY(!source->isReadOnly());
        QCOMPARE(w->session->editor()->text, note);
        // Filling the source is no edit: the session is unchanged, no autosave was started, and
        // there is no step that an undo could take the note's text away with.
        QCOMPARE(fakes->pending().size(), timers);
        QVERIFY(!source->document()->isUndoAvailable());

        source->setFocus();
        source->moveCursor(QTextCursor::End);
        QTest::keyClicks(source, "!");
        QCOMPARE(w->session->editor()->text, note + "!");
    }

    // A line too long to lay out on each change is shown in slices of its
    // own, read-only; a copy across a slice's break gives the note's text.
    void a_very_long_line_is_shown_in_slices()
    {
        QString line;
        while (line.size() < 300 * 1024)
            line += QStringLiteral("word **bold** and more ");
        // Two short lines before and two after, so the long line lies between breaks that are the
        // note's own.
        const QString text = QStringLiteral("# Head\n\n") + line + QStringLiteral("\n\nafter\n");
        const std::string note = text.toStdString();
        root = scratch->notebook("long", { { "long.md", note } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("long.md"));
        w->pages.mode = EditorMode::Markdown;
        build({ false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        // The slices add breaks of their own, so the lengths are compared without any. The number
        // of passes is bounded, so a load that stops ends in the comparison below.
        for (int i = 0; i < 100000 && source->toPlainText().remove(u'\n').size() < QString(text).remove(u'\n').size(); ++i)
            QCoreApplication::processEvents();
        const QString shown = source->toPlainText();
        QCOMPARE(QString(shown).remove(u'\n'), QString(text).remove(u'\n'));
        // The line has at least 307200 units and a slice at most 16384, which makes 19 slices or
        // more and so at least 18 added breaks.
        QVERIFY(source->document()->blockCount() > text.count(u'\n') + 1 + 10);
        // A block's length counts its closing mark, hence the 1.
        for (QTextBlock block = source->document()->begin(); block.isValid(); block = block.next())
            QVERIFY(block.length() <= 16 * 1024 + 1);
        // Still read-only once everything is there: the added breaks are not in the note, so edits
        // in the shown text could not be carried over to it one to one.
        QVERIFY(source->isReadOnly());
        QCOMPARE(w->session->editor()->text, note);

        // From the head into the middle of the line, across several breaks.
        QTextCursor cursor(source->document());
        // From behind "# " to the middle of what is shown, which lies inside the long line.
        cursor.setPosition(2);
        cursor.setPosition(static_cast<int>(shown.size()) / 2, QTextCursor::KeepAnchor);
        source->setTextCursor(cursor);
        source->copy();
        const QString copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied, text.mid(2, copied.size()));
        QVERIFY(copied.size() > 100 * 1024);
        // The copy is shorter than the selection by the added breaks alone. Of all the breaks up
        // to the selection's end the first two, after "# Head", belong to the note and are
        // therefore taken off the count.
        QCOMPARE(copied.size(), cursor.selectedText().size() - (shown.left(shown.size() / 2).count(u'\n') - 2));

        // A shorter note in the same input is editable again.
        navigation::navigate(*w, document("long.md"));
        // The text is replaced under the same input, so the read-only state must follow the new
        // text and not stay from the long line.
        w->session->update_editor_text("# Short\n");
        w->notify();
        settle();
        QCOMPARE(source->toPlainText(), QString("# Short\n"));
        QVERIFY(!source->isReadOnly());
    }

    // The preview lays out a note only while it shows: not behind the page,
    // nor while the fallback shows the source alone.
    void a_hidden_preview_waits_until_it_shows()
    {
        w->pages.mode = EditorMode::Visual;
        // Visual mode with the page showing: the preview exists but lies hidden behind the page,
        // and must have no text.
        build({ true, false });
        auto* preview = find<QTextBrowser>(window.get(), "markdown-preview");
        QVERIFY(preview->toPlainText().isEmpty());
        // The plain body shows now, but with the source alone, so the preview must stay empty
        // although its mode is still Visual.
        w->pages.markdown_fallback = true;
        apply_note_facts(view, { false, false });
        settle();
        QVERIFY(preview->toPlainText().isEmpty());
        // Only now is the preview on the screen. Its text is made on another thread, so it is
        // waited for.
        w->pages.markdown_fallback = false;
        apply_note_facts(view, { false, false });
        settle();
        QTRY_VERIFY(preview->toPlainText().contains("One"));
    }

    // Typing in the source beside the preview: the preview's rich text is
    // made off the UI thread while the keys come, and ends showing the
    // newest text, not one it was given on the way; a preview that goes
    // while its text is being made takes nothing down with it.
    void the_preview_follows_typing_with_the_newest_text()
    {
        w->pages.mode = EditorMode::Split;
        build({ false, false });
        auto* preview = find<MarkdownPreview>(window.get(), "markdown-preview");
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        QTRY_VERIFY(preview->toPlainText().contains("One"));
        source->setFocus();
        source->moveCursor(QTextCursor::End);
        // The pool held while the keys come: the keys and the view's
        // refreshes go on, the preview keeps its text until the pool is free.
        QThreadPool* pool = &tavrik_desktop::background::pool();
        // Kept to be set back, as the pool is shared with the whole program and so with the later
        // tests.
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore held;
        // With one thread allowed and that one held, a preview asked for from now on has to queue.
        pool->start([&held] { held.acquire(); });
        // Freed however the checks below end.
        const auto free_pool = qScopeGuard([&] {
            // Lets the held job end when a check has returned early. After the release below, one
            // more does no harm: nobody waits any longer.
            if (held.available() == 0)
                held.release();
            pool->setMaxThreadCount(threads);
        });
        for (const char* word : { " alpha", " beta", " gamma" }) {
            QTest::keyClicks(source, word);
            settle();
        }
        QCOMPARE(w->session->editor()->text, std::string("# A\n\nOne\n alpha beta gamma"));
        // Three words are in the session, but the preview still shows the text from before: it is
        // neither emptied nor made on the UI thread while the pool is busy.
        QCOMPARE(preview->toPlainText(), QString("A\nOne"));
        held.release();
        QTRY_VERIFY(!preview->rendering());
        // The words follow "One" after a single line break, which Markdown reads as a space inside
        // the paragraph. The result holds all three words, so the texts queued on the way did not
        // win over the newest.
        QCOMPARE(preview->toPlainText(), QString("A\nOne alpha beta gamma"));
        // The note's look holds for a text made off the UI thread.
        QTextDocument* doc = preview->document();
        QCOMPARE(doc->firstBlock().begin().fragment().charFormat().font().pixelSize(), 38);
        QCOMPARE(doc->defaultFont().pixelSize(), int(w->preferences.note_font_size));
        // The document was made on another thread and must have been handed over, so that it goes
        // with the preview.
        QCOMPARE(doc->parent(), preview);

        QTest::keyClicks(source, " delta");
        settle();
        // The window goes while the text with "delta" may still be in the making; the wait gives a
        // late result time to arrive at a preview that is no longer there.
        window.reset();
        QTest::qWait(50);
    }

    // Fast keys in the middle of a note long enough for the preview to wait
    // for a pause, beside the preview: the autosave writes exactly the
    // typed text, and the preview ends on it.
    void fast_keys_in_a_long_note_reach_the_file_and_the_preview()
    {
        QString text = QStringLiteral("# Long\n\n");
        // Just above the length from which the preview waits for a pause, so this note takes that
        // path.
        while (text.size() < MarkdownPreview::QUIET_FROM + 1024)
            text += QStringLiteral("A paragraph with **bold** and `code`.\n\n");
        const auto [preview, source] = open_long_in_split(text);
        QVERIFY(preview && source);
        QTRY_VERIFY_WITH_TIMEOUT(preview->toPlainText().contains("A paragraph"), 60000);
        for (const char* word : { "quick ", "brown ", "fox " }) {
            // The caret stands right before "A paragraph" in the middle, and the events are run
            // after each word, so the preview is asked again in between.
            QTest::keyClicks(source, word);
            settle();
        }
        QTest::keyClick(source, Qt::Key_Return);
        QTest::keyClicks(source, "## jumps");
        settle();
        const QString typed = source->toPlainText();
        // The session need not have been saved yet; this makes sure that the keys went in at one
        // place and in order before the file is looked at.
        QVERIFY(typed.contains("quick brown fox \n## jumps"));
        // Fires the autosave by hand. No call to save() is made, so the file can hold the text
        // only through the timer.
        fakes->run_timers();
        // Binary, so the bytes come as they were written.
        std::ifstream file(root / "l.md", std::ios::binary);
        const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        QCOMPARE(QString::fromStdString(saved), typed);
        // "## jumps" was typed in front of the paragraph without a line break, so both stand in
        // one heading. Their text side by side is the last state of the typing.
        QTRY_VERIFY_WITH_TIMEOUT(!preview->rendering() && preview->toPlainText().contains("jumpsA paragraph"), 60000);
        QVERIFY(preview->toPlainText().contains("quick brown fox"));
        // No paragraph may be lost or doubled when the preview takes over the changed middle.
        QCOMPARE(preview->toPlainText().count(QStringLiteral("A paragraph")), text.count(QStringLiteral("A paragraph")));
    }

    // The window narrowed and widened again with a long note in split mode,
    // the caret in its middle: the source keeps the caret in view, a key
    // typed at once (before the blocks out of view are laid out again)
    // lands at the caret and reaches the session, and the preview ends
    // showing it.
    void a_resize_keeps_the_caret_in_view_and_keys_in_place()
    {
        QString text = QStringLiteral("# Long\n\n");
        // Long enough that laying it all out again takes a while, and with paragraphs that wrap
        // when the window gets narrow, so the caret's line moves with the width.
        while (text.size() < 400 * 1024)
            text += QStringLiteral("A paragraph with **bold** and `code`, long enough to wrap in a narrow pane.\n\n");
        const auto [preview, source] = open_long_in_split(text);
        QVERIFY(preview && source);
        // Where the keys must land, remembered before anything moves.
        const int at = source->textCursor().position();
        source->centerCursor();
        settle();
        for (const int width : { 800, 1100 }) {
            const int before = source->viewport()->width();
            window->resize(width, 700);
            // The size reaches the editor through the layout, so the new width is waited for.
            // Nothing more is settled before the next check and the key, which is the moment that
            // matters here.
            QTRY_VERIFY(source->viewport()->width() != before);
            QVERIFY(source->viewport()->rect().contains(source->cursorRect()));
            QTest::keyClicks(source, "x");
            settle();
            QVERIFY(source->viewport()->rect().contains(source->cursorRect()));
        }
        // The caret moves on behind each "x", so the key typed at the second width follows the
        // first and both stand together at the remembered position.
        text.insert(at, QStringLiteral("xx"));
        QCOMPARE(QString::fromStdString(w->session->editor()->text), text);
        QCOMPARE(source->toPlainText(), text);
        QTRY_VERIFY_WITH_TIMEOUT(!preview->rendering() && preview->toPlainText().contains("xxA paragraph"), 60000);
    }

    // Keys typed into a note with a code block, a heading and inline code
    // (a fence opened and closed again far above the caret, a no-break
    // space, a line break) and then a save: the file holds exactly the
    // source's text.
    void the_saved_text_is_the_typed_text()
    {
        QString text = QStringLiteral("# Title\n\n");
        // 400 paragraphs below the place of the fence, all of which change their look when it
        // opens.
        for (int i = 0; i < 400; ++i)
            text += QStringLiteral("Line %1 with `code` and **bold**.\n\n").arg(i);
        root = scratch->notebook("typed", { { "t.md", text.toStdString() } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("t.md"));
        w->pages.mode = EditorMode::Markdown;
        build({ false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        source->setFocus();
        source->moveCursor(QTextCursor::End);
        QTest::keyClicks(source, "tail ");
        QTest::keyClick(source, Qt::Key_Return);
        QTest::keyClicks(source, QString("no") + QChar(QChar::Nbsp) + "break `x`");
        QTextCursor top(source->document());
        top.setPosition(static_cast<int>(text.indexOf("Line 1 ")));
        source->setTextCursor(top);
        // Three backticks and a line break open a fence that nothing closes, so all that follows
        // becomes code.
        QTest::keyClicks(source, "```");
        QTest::keyClick(source, Qt::Key_Return);
        settle();
        QTest::keyClick(source, Qt::Key_Backspace);
        QTest::keyClicks(source, "## ");
        // The document must have as many characters as the text read from it, less its final mark;
        // what the highlighting keeps beside the text must not count as text.
        QCOMPARE(source->document()->characterCount() - 1, source->toPlainText().size());
        QVERIFY(save(*w));
        std::ifstream file(root / "t.md", std::ios::binary);
        const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        QCOMPARE(QString::fromStdString(saved), source->toPlainText());
        QVERIFY(saved.find("```## Line 1 ") != std::string::npos);
        // toPlainText() gives the no-break space as a space, and the file follows it.
        QVERIFY(saved.ends_with("tail \nno break `x`"));
    }

    // Keys at the start, in the middle and at the end of a note with text
    // outside ASCII and a front matter, in the source alone and beside the
    // preview: after each key the session holds the source's text, the
    // footer tells it from the saved text, undoing back to the saved text
    // reads as saved again (session, footer, preview), and a save writes
    // exactly the text typed.
    void edits_keep_the_session_the_footer_and_the_file_exact_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("split");
        // Three places by two layouts, six rows such as "middle, split".
        for (const char* at : { "start", "middle", "end" })
            for (const bool split : { false, true })
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(at, split ? "split" : "alone"))) << at << split;
    }

    void edits_keep_the_session_the_footer_and_the_file_exact()
    {
        QFETCH(QString, at);
        QFETCH(bool, split);
        QString text = QStringLiteral("---\ntitle: Zażółć\n---\n# Gęślą jaźń\n\n");
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("Wiersz %1: źdźbło, „cudzysłów”, 😀 i **pogrubienie**.\n\n").arg(i);
        // The text has a single "Wiersz 100", so the middle is the start of that line.
        const int middle = static_cast<int>(text.indexOf(QStringLiteral("Wiersz 100")));
        const std::string saved = text.toStdString();
        root = scratch->notebook("typed", { { "t.md", saved } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("t.md"));
        // The fallback shows the source alone; in split it must be off, or there would be no
        // preview to check.
        w->pages.markdown_fallback = !split;
        w->pages.mode = split ? EditorMode::Split : EditorMode::Markdown;
        build({ false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        // Looked for in the plain body, since the page body's footer has the same name.
        auto* footer = find(window.get(), "note-native")->findChild<QLabel*>("note-footer-text");
        auto* preview = find<MarkdownPreview>(window.get(), "markdown-preview");
        QCOMPARE(source->toPlainText(), text);
        QCOMPARE(footer->text(), QString("Zapisano"));
        source->setFocus();
        QTextCursor cursor(source->document());
        cursor.setPosition(at == "start" ? 0 : at == "middle" ? middle : static_cast<int>(text.size()));
        source->setTextCursor(cursor);
        // Two letters outside ASCII and a surrogate pair between them: an update that counted
        // bytes or characters in place of UTF-16 units would go wrong from the second key on.
        const QStringList keys { QStringLiteral("ą"), QStringLiteral("😀"), QStringLiteral("ł") };
        const QString typed = keys.join(QString());
        for (const QString& key : keys) {
            // One key's text, a surrogate pair too.
            QTest::sendKeyEvent(QTest::Click, source, Qt::Key_unknown, key, Qt::NoModifier);
            settle();
            // Checked after each key and not once at the end, so an error that a later key would
            // cover up is seen.
            QCOMPARE(QString::fromStdString(w->session->editor()->text), source->toPlainText());
            QCOMPARE(footer->text(), QString("Niezapisane zmiany"));
        }
        QTest::keyClick(source, Qt::Key_Return);
        settle();
        QCOMPARE(QString::fromStdString(w->session->editor()->text), source->toPlainText());
        QVERIFY(source->toPlainText().contains(typed + "\n"));
        if (split)
            QTRY_VERIFY(preview->toPlainText().contains(typed));

        // The number of undo steps is not fixed, so the loop runs until the text is back, at most
        // ten times.
        for (int i = 0; i < 10 && source->toPlainText() != text; ++i) {
            source->undo();
            settle();
        }
        QCOMPARE(source->toPlainText(), text);
        // The session must have the saved bytes again, and the workspace and the footer must both
        // take the note for saved although no save was made.
        QCOMPARE(w->session->editor()->text, saved);
        QVERIFY(!has_unsaved_editor(*w));
        QCOMPARE(footer->text(), QString("Zapisano"));
        if (split) {
            previews_rendered();
            QVERIFY(!preview->toPlainText().contains(typed));
            // At the start the typed text stood before the front matter's opening line. Undone,
            // the front matter is the note's head again and must not show.
            QVERIFY(!preview->toPlainText().contains("title:"));
        }

        source->redo();
        QTest::sendKeyEvent(QTest::Click, source, Qt::Key_unknown, QStringLiteral("ż"), Qt::NoModifier);
        settle();
        // How much one redo brings back is left open: the text the source then shows is what the
        // session and the file are held to.
        const QString final_text = source->toPlainText();
        QCOMPARE(QString::fromStdString(w->session->editor()->text), final_text);
        QVERIFY(save(*w));
        settle();
        QCOMPARE(Scratch::read(root / "t.md"), final_text.toStdString());
        QCOMPARE(footer->text(), QString("Zapisano"));
        QCOMPARE(source->toPlainText(), final_text);
    }

    // A note too tall for Qt's text layout beside the source: the preview
    // shows its message rather than holding the window for good, and what
    // is typed at the end reaches the file.
    void keys_typed_beside_the_preview_of_a_very_tall_note_reach_its_file()
    {
        std::string tall = "# Tall\n\n";
        // 200000 paragraphs, about a million characters: the note is not large in bytes, but its
        // many blocks make it too tall.
        for (int i = 0; i < 200000; ++i)
            tall += "abc\n\n";
        root = scratch->notebook("tall", { { "t.md", tall } });
        w = main_window(fakes, root);
        navigation::navigate(*w, document("t.md"));
        w->pages.mode = EditorMode::Split;
        build({ false, false });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        auto* preview = find<MarkdownPreview>(window.get(), "markdown-preview");
        // Through the same translation as the view uses, so the check does not depend on the
        // language.
        const QString message = tavrik_desktop::qt(tavrik_desktop::locale::tr("Ta notatka jest zbyt długa, by pokazać jej podgląd."));
        QTRY_VERIFY_WITH_TIMEOUT(preview->toPlainText() == message, 60000);
        // The message may come before the source has all its slices, and until then the source
        // takes no keys.
        QTRY_VERIFY_WITH_TIMEOUT(!source->isReadOnly(), 60000);
        source->setFocus();
        source->moveCursor(QTextCursor::End);
        QTest::keyClicks(source, "xyz");
        settle();
        QCOMPARE(w->session->editor()->text, tall + "xyz");
        QVERIFY(save(*w));
        QCOMPARE(Scratch::read(root / "t.md"), tall + "xyz");
        // The typed keys ask for the preview again; the message must still be there and not be
        // replaced by a layout that is tried once more.
        previews_rendered();
        QCOMPARE(preview->toPlainText(), message);
    }

    void the_source_is_read_only_without_write_access_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("sync");
        QTest::addColumn<bool>("read_only");
        QTest::newRow("writable") << true << false << false;
        QTest::newRow("read-only notebook") << false << false << true;
        // A running sync locks the source even in a notebook that may be written.
        QTest::newRow("sync running") << true << true << true;
    }
    void the_source_is_read_only_without_write_access()
    {
        QFETCH(bool, writable);
        QFETCH(bool, sync);
        QFETCH(bool, read_only);
        w->session->set_writable(writable);
        w->sync_running = sync;
        w->pages.mode = EditorMode::Markdown;
        build({ false, false });
        QCOMPARE(find<QPlainTextEdit>(window.get(), "note-source-input")->isReadOnly(), read_only);
        // A drop would insert a link, so the body takes drops exactly when the source takes keys.
        QCOMPARE(find(window.get(), "note-plain")->acceptDrops(), !read_only);
    }

    void drops_from_the_sidebar_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("is_document");
        QTest::addColumn<bool>("page_body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("another note on the page body") << "b.md" << true << true << true;
        QTest::newRow("another note on the plain body") << "dir/c.md" << true << false << true;
        // The open note and a folder are refused by what the drag carries; the data has the right
        // format in each row.
        QTest::newRow("the open note itself") << "a.md" << true << true << false;
        QTest::newRow("a folder") << "dir" << false << true << false;
    }
    void drops_from_the_sidebar()
    {
        QFETCH(QString, path);
        QFETCH(bool, is_document);
        QFETCH(bool, page_body);
        QFETCH(bool, accepted);
        build({ page_body, false });
        std::unique_ptr<QMimeData> data(drag::DragRecord::global().begin(drag::SidebarDrag {
            drag::SidebarDrag::Entry { root, rel(path.toUtf8().constData()), "x", is_document } }));
        // Only a dragged document sets the drag fact, so for the folder it stays off.
        apply_note_facts(view, { page_body, is_document });
        QWidget* area = find(window.get(), page_body ? "note-area" : "note-plain");
        QVERIFY(area->acceptDrops());
        const QPoint inside(40, 30);
        QDragEnterEvent enter(inside, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(area->findChild<QWidget*>("note-drop-border")->isVisibleTo(window.get()), accepted);
        // The hint shows for an acceptable drag on the page body only.
        auto* hint = find<QLabel>(window.get(), "note-drop-hint");
        QCOMPARE(hint->isVisibleTo(window.get()), accepted && page_body);
        if (accepted && page_body)
            QCOMPARE(hint->text(), QString("Upuść, aby wstawić link"));
        // Leaving must take the border away, and a drop needs an enter before it, so the same
        // enter is sent once more afterwards.
        QDragLeaveEvent leave;
        QApplication::sendEvent(area, &leave);
        QVERIFY(!area->findChild<QWidget*>("note-drop-border")->isVisibleTo(window.get()));
        QApplication::sendEvent(area, &enter);
        QDropEvent drop(QPointF(inside), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // Sent in the refused rows too. Qt would not deliver a drop there, but the handler must
        // turn it down by itself.
        QApplication::sendEvent(area, &drop);
        QCOMPARE(page.drops.size(), accepted ? 1u : 0u);
        if (accepted) {
            QCOMPARE(page.drops[0].root, root);
            QCOMPARE(page.drops[0].path, rel(path.toUtf8().constData()));
            // Handed over in window coordinates, like the placements: where the area starts 200 px
            // into the window, the drop's 40 becomes 240.
            QCOMPARE(page.drops[0].point, area->mapTo(window.get(), inside));
        }
    }

    // The note's position of the character under the pointer: in a note
    // whose lines end in CRLF, after the CRs before it; after a line too
    // long to show whole, without the breaks between its slices.
    void drops_on_the_plain_editor_carry_the_character_under_the_pointer_data()
    {
        // Longer than one slice, so the source shows it with breaks that the note does not have.
        const QByteArray long_line(200000, 'x');
        QTest::addColumn<QByteArray>("note");
        QTest::addColumn<int>("expected");
        // An empty note stands for the a.md made by init(), "# A\n\nOne\n", in which "One" starts
        // at 5.
        QTest::newRow("LF") << QByteArray() << 5;
        // Three letters and two line ends of two units each: 3 + 2 + 2 = 7.
        QTest::newRow("CRLF") << QByteArray("# A\r\n\r\nOne\r\n") << 7;
        // "# A" and its line end are 5 units, then the line and its own line end: 5 + 200000 + 2 =
        // 200007. With LF it is 4 + 200000 + 1 = 200005.
        QTest::newRow("CRLF after a sliced line") << "# A\r\n" + long_line + "\r\nOne\r\nTwo\r\n"
                                                  << int(5 + long_line.size() + 2);
        QTest::newRow("LF after a sliced line") << "# A\n" + long_line + "\nOne\nTwo\n" << int(4 + long_line.size() + 1);
    }

    void drops_on_the_plain_editor_carry_the_character_under_the_pointer()
    {
        QFETCH(QByteArray, note);
        QFETCH(int, expected);
        if (!note.isEmpty()) {
            // The row's tag names the notebook, so each row has its own.
            root = scratch->notebook(QTest::currentDataTag(), { { "a.md", note.toStdString() }, { "b.md", "# B\r\n" } });
            w = main_window(fakes, root);
            navigation::navigate(*w, document("a.md"));
        }
        w->pages.mode = EditorMode::Markdown;
        w->pages.markdown_fallback = true;
        w->replace_markdown_editor(w->session->editor()->text);
        build({ false, true });
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        QVERIFY(source->isVisibleTo(window.get()));
        QWidget* area = find(window.get(), "note-plain");
        std::unique_ptr<QMimeData> data(drag::DragRecord::global().begin(
            drag::SidebarDrag { drag::SidebarDrag::Entry { root, rel("b.md"), "B", true } }));
        // Takes a point of the source's viewport and sends it as a point of the whole plain body,
        // where the drop is handled; the view has to map it back to find the character.
        auto drop_at = [&](QPoint in_viewport) {
            const QPoint point = source->viewport()->mapTo(area, in_viewport);
            QDragEnterEvent enter(point, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area, &enter);
            QDropEvent drop(QPointF(point), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area, &drop);
        };
        QTextCursor third(source->document());
        // Position 5 is the "O" for the CRLF note as well, since the document counts each line end
        // as one.
        third.setPosition(5);
        if (note.size() < 1000) {
            // The caret's rectangle lies on the left edge of the character; one pixel to the right
            // puts the pointer on the character itself.
            drop_at(source->cursorRect(third).center() + QPoint(1, 0));
            // Below the last line.
            drop_at(QPoint(10, source->viewport()->height() - 2));
            QCOMPARE(page.drops.size(), 2u);
            // The drop is still passed on, but without a position, as there is no character below
            // the last line.
            QCOMPARE(page.drops[1].source_position, std::nullopt);
        } else {
            // The line "One", once the long note has come into the source
            // in slices.
            QTRY_VERIFY_WITH_TIMEOUT(!source->document()->find(QStringLiteral("One")).isNull(), 60000);
            // Searched for in the document, since the slices' breaks have moved the line away from
            // its position in the note.
            third.setPosition(source->document()->find(QStringLiteral("One")).selectionStart());
            source->setTextCursor(third);
            // Scrolled to once the editor knows the note's height.
            QTRY_VERIFY_WITH_TIMEOUT(
                (source->centerCursor(), source->viewport()->rect().contains(source->cursorRect(third).center())), 10000);
            // The position in the document counts the added breaks, the expected one does not, so
            // the view must have taken them off.
            drop_at(source->cursorRect(third).center() + QPoint(1, 0));
            QCOMPARE(page.drops.size(), 1u);
        }
        // Both branches end here with the first drop, the one aimed at "One".
        QCOMPARE(page.drops[0].source_position, std::optional<int>(expected));
    }

    void drops_of_other_data_do_nothing()
    {
        build();
        // Data from another program, or of a drag that has ended.
        QMimeData forged;
        forged.setData(QString::fromLatin1(drag::SIDEBAR_DRAG_MIME), "00:1");
        std::unique_ptr<QMimeData> ended(drag::DragRecord::global().begin(
            drag::SidebarDrag { drag::SidebarDrag::Entry { root, rel("b.md"), "B", true } }));
        // The data stays with the test while its drag is over: it was genuine once and must be
        // refused all the same, because the record no longer knows it.
        drag::DragRecord::global().end();
        QWidget* area = find(window.get(), "note-area");
        for (QMimeData* data : { &forged, ended.get() }) {
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area, &enter);
            QVERIFY(!enter.isAccepted());
            // The drop is sent although the enter was refused, so the drop handler is seen to
            // check the data itself.
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(area, &drop);
        }
        QVERIFY(page.drops.empty());
        // A notebook that may not be written takes no drops at all.
        w->session->set_writable(false);
        // The view reads whether the note may be written when facts are applied, so the change
        // shows only after this.
        apply_note_facts(view, { true, false });
        QVERIFY(!area->acceptDrops());
    }

    // The plain body waits until it shows: a long note the page shows is not
    // also laid out and highlighted behind it, and a note switch under the
    // page does not build it at all. Once made it stays, following the note.
    void a_note_document_fills_its_plain_body_only_when_it_shows()
    {
        DocumentPorts ports;
        // The page is the one port this test needs, as no canvas, board, inspector or history is
        // shown.
        ports.page = &page;
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        auto* layout = new QHBoxLayout(window.get());
        QWidget* documents = document_view(*w, ports, window.get());
        layout->addWidget(documents);
        window->show();
        DocumentFacts facts;
        facts.note.note_page_shown = true;
        apply_document_facts(documents, facts);
        settle();
        // find() gives null only when the widget does not exist; a hidden body would still be
        // found.
        QVERIFY(!find(window.get(), "note-native"));
        QVERIFY(!find(window.get(), "note-source-input"));

        facts.note.note_page_shown = false;
        apply_document_facts(documents, facts);
        settle();
        auto* source = find<QPlainTextEdit>(window.get(), "note-source-input");
        QVERIFY(source);
        QVERIFY(shown(window.get(), "note-plain"));
        QVERIFY(shown(window.get(), "note-native"));
        QCOMPARE(source->toPlainText(), QString("# A\n\nOne\n"));

        // Back to the page and again to the plain body: hidden is enough, the body is not taken
        // down.
        facts.note.note_page_shown = true;
        apply_document_facts(documents, facts);
        settle();
        QVERIFY(!shown(window.get(), "note-plain"));
        facts.note.note_page_shown = false;
        apply_document_facts(documents, facts);
        settle();
        // One input, and the same pointer as before, so the second showing did not build another
        // beside or in place of the first.
        QCOMPARE(window->findChildren<QPlainTextEdit*>("note-source-input").size(), 1);
        QCOMPARE(find<QPlainTextEdit>(window.get(), "note-source-input"), source);
        QVERIFY(shown(window.get(), "note-native"));
    }

    void document_view_places_the_panels_in_order()
    {
        std::vector<std::string> built;
        DocumentPorts ports;
        ports.page = &page;
        // Each factory notes its name in `built` and gives a widget without a parent, which the
        // document view puts into its row. The object's name then identifies it in the layout.
        auto named = [&built](const char* name) {
            built.emplace_back(name);
            auto* widget = new QWidget;
            widget->setObjectName(QString::fromLatin1(name));
            return widget;
        };
        ports.canvas_view = [&](Workspace&, bool) { return named("canvas"); };
        ports.board = [&](Workspace&, const NotebookPath&, bool) { return named("board"); };
        ports.inspector = [&](Workspace&, bool) { return named("inspector"); };
        ports.history = [&](Workspace&) { return named("history"); };
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        auto* layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* documents = document_view(*w, ports, window.get());
        layout->addWidget(documents);
        window->show();

        // The names of the row's direct children from left to right, dividers included; spacers
        // are skipped.
        auto order = [&] {
            QStringList names;
            auto* row = documents->layout();
            for (int i = 0; i < row->count(); ++i)
                if (QWidget* widget = row->itemAt(i)->widget())
                    names << widget->objectName();
            return names;
        };
        // A selected task brings the inspector and a history object brings the history, so both
        // panels are asked for beside the note.
        w->inspector.selected_task = TaskReference {};
        w->history = std::make_unique<QObject>();
        DocumentFacts note;
        note.note.note_page_shown = true;
        apply_document_facts(documents, note);
        settle();
        QCOMPARE(order(), (QStringList { "note-view", "panel-divider", "inspector", "panel-divider", "history-inspector" }));
        // The history's widget sits inside a frame of a fixed 400 px, so the row holds the frame
        // and the widget is found below it.
        QVERIFY(find(documents, "history-inspector")->findChild<QWidget*>("history"));
        QCOMPARE(find(documents, "history-inspector")->width(), 400);

        DocumentFacts canvas;
        canvas.canvas_document = true;
        apply_document_facts(documents, canvas);
        settle();
        // The history is still set in the workspace but is not shown beside a canvas; the
        // inspector is.
        QCOMPARE(order(), (QStringList { "canvas", "panel-divider", "inspector" }));
        // Without an apply port a change of the page-shown flag builds the
        // canvas again.
        canvas.canvas_page_shown = true;
        apply_document_facts(documents, canvas);
        settle();
        // The first build and this one. `built` counts every call of the factory over the whole
        // test, not what is on the screen.
        QCOMPARE(std::count(built.begin(), built.end(), "canvas"), 2);

        DocumentFacts list;
        list.task_list_document = rel("Tasks.md");
        apply_document_facts(documents, list);
        settle();
        // A task list takes the whole row: neither panel is shown, although the task is still
        // selected.
        QCOMPARE(order(), QStringList { "board" });
    }

    void a_live_canvas_takes_the_page_flag_without_a_rebuild()
    {
        int builds = 0;
        std::vector<bool> applied;
        DocumentPorts ports;
        ports.page = &page;
        ports.canvas_view = [&](Workspace&, bool) {
            ++builds;
            return new QWidget;
        };
        // With this port set, a change of the flag goes to the canvas that is there. A live canvas
        // keeps its state that way, which a rebuild would lose.
        ports.apply_canvas = [&](QWidget*, bool shown) { applied.push_back(shown); };
        window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        QWidget* documents = document_view(*w, ports, window.get());
        layout->addWidget(documents);
        window->show();
        DocumentFacts canvas;
        canvas.canvas_document = true;
        canvas.canvas_page_shown = true;
        // Builds the canvas. The flag reaches it as the factory's argument, so nothing is applied
        // yet.
        apply_document_facts(documents, canvas);
        canvas.canvas_page_shown = false;
        apply_document_facts(documents, canvas);
        canvas.canvas_page_shown = true;
        apply_document_facts(documents, canvas);
        settle();
        QCOMPARE(builds, 1);
        // Two entries for the two later changes; the value it was built with is not applied a
        // second time.
        QCOMPARE(applied, (std::vector<bool> { false, true }));
    }
};

QTEST_MAIN(NoteViewTest)
#include "note_view_test.moc"
