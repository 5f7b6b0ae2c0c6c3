/*
 * Drives the link picker, dropped links, linked documents, the tools popover, covers and task
 * opening against temporary notebooks and a fake note page. A test first opens a notebook, then
 * usually calls live_page, triggers one operation and checks the scripts the page recorded, the
 * session text, the file on disk or the workspace error. Background work, listings and path
 * questions are held by test doubles, so a test can change the workspace between a request and its
 * answer. Dialogs are found by searching the visible top-level windows, and queued events have to
 * be processed before their closing can be checked.
 */
#include "tavrik_desktop/workspace/document_tools/backlink_list.h"
#include "tavrik_desktop/workspace/document_tools/document_tools.h"
#include "tavrik_desktop/workspace/document_tools/link_picker.h"

#include "tavrik_core/task_service.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_desktop/workspace/web_editor/images.h"
#include "tavrik_desktop/workspace/web_editor/links.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "background.h"
#include "fixture.h"
#include "gate_probe.h"

#include <QtCore/QBuffer>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <fstream>
#include <regex>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::document_tools;
using namespace tavrik_desktop::workspace::testing;
namespace web_editor = tavrik_desktop::workspace::web_editor;
namespace modal = tavrik_desktop::modal;
namespace fs = std::filesystem;

namespace {

// Keeps every question; the test answers it when it likes, also after the
// window has gone.
struct Picker final : setup::PathPicker {
    // One question with its callback; the request is a copy, so a test can check it after ask has
    // returned.
    struct Asked {
        setup::PathRequest request;
        std::function<void(setup::PathAnswer)> answer;
    };
    // Questions in the order they came; answer takes the last one, so at least one must have been
    // asked.
    std::vector<Asked> asked;

    void ask(QWidget&, const setup::PathRequest& request, std::function<void(setup::PathAnswer)> answer) override
    {
        asked.push_back({ request, std::move(answer) });
    }
    // The callback is moved out before it runs, so it is held by a temporary rather than by the
    // vector: it may ask again and make asked grow without destroying itself. The emptied slot
    // also means that one question can be answered only once.
    void answer(setup::PathAnswer answer) { std::exchange(asked.back().answer, nullptr)(std::move(answer)); }
    void choose(fs::path path) { answer({ setup::PathAnswer::Paths { { std::move(path) } } }); }
};

// The open modal window's content of that type, or null.
template<typename T>
T* open_modal(const char* name = nullptr)
{
    // Content is looked for in each visible top-level window in turn, since a dialog is a window
    // of its own. Hidden windows are passed over, because a closed dialog can keep its children
    // until it is deleted.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        // A null QString makes findChild accept a child with any object name, so without a name
        // the type alone decides.
        if (auto* found = top->findChild<T*>(name ? QString::fromUtf8(name) : QString()))
            return found;
    }
    return nullptr;
}

// Runs the event loop a few times, because handling one event can post another, such as a deferred
// close that then leads to an insert. The number of rounds is fixed, so work on other threads
// isn't waited for; tests use QTRY_ macros or qWait for that.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Gives `widget` the keyboard focus in its active window.
void focus(QWidget* widget, Qt::FocusReason reason)
{
    widget->window()->activateWindow();
    // A widget has the keyboard focus only while its window is active, so activation is waited for
    // first. A failed check here marks the test as failed but returns only from this helper, not
    // from the caller.
    QVERIFY(QTest::qWaitForWindowActive(widget->window()));
    // The reason is passed on because the backlink list starts on its first row for Tab and on its
    // last for Backtab.
    widget->setFocus(reason);
    QTRY_VERIFY(widget->hasFocus());
}

// The titles of the popover's backlink rows, in order.
QStringList backlink_titles(QWidget* stack)
{
    QStringList titles;
    // Without a list the result is empty, so a popover with no backlinks compares equal to an
    // empty QStringList.
    if (auto* list = stack->findChild<BacklinkList*>(QStringLiteral("backlinks")))
        for (int row = 0; row < list->model()->rowCount(); ++row)
            titles << list->model()->index(row, 0).data().toString();
    return titles;
}

// A real 2 by 2 PNG, encoded once during static initialisation, so that the cover tests have valid
// image bytes without a file in the source tree.
const std::string MINIMAL_PNG = [] {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}();

} // namespace

// Each test function, and each row of its _data function, runs between its own init and cleanup,
// so tests share no notebook, workspace or window. The members are filled in steps: init makes the
// doubles and the window, open makes the workspace, and live_page makes the page, which needs
// both.
class OperationsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Scratch> scratch;
    std::shared_ptr<Fakes> fakes;
    // Holds the jobs the workspace hands over; they wait until a test calls run_jobs or take_job.
    std::shared_ptr<Background> background;
    std::shared_ptr<Picker> picker;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<Workspace> w;
    // The notebook made by open; a test that calls open_window directly leaves it alone.
    fs::path root;
    // What the fake page recorded. It is shared with the page, so it can still be read when the
    // page is gone. Neither init nor cleanup resets it, so read it only after live_page in the
    // same test.
    std::shared_ptr<web_editor::testing::PageRecord> page;

    // Writes the notebook, opens it and then goes to the document. The path is relative to the new
    // notebook, and the closing check makes sure that an editor exists before live_page reads it.
    void open(const std::map<std::string, std::string>& files, const char* document)
    {
        root = scratch->notebook("Notes", files);
        open_window(root);
        navigation::navigate(*w, testing::document(document));
        QVERIFY(w->session && w->session->editor());
    }
    void open_window(const fs::path& path)
    {
        // Assigning w replaces an earlier workspace, so ports and modes set on that one are lost;
        // tests change them after this call.
        w = background_window(fakes, background, path);
        // The jobs queued by opening the notebook must have run before a document is navigated to.
        background->run_jobs();
    }
    // A note page on the open document that reported ready, placed at
    // (200, 100).
    web_editor::WebEditor& live_page()
    {
        // A new record for each page, so scripts from an earlier one can't be counted.
        page = std::make_shared<web_editor::testing::PageRecord>();
        auto editor = web_editor::WebEditor::assemble(web_editor::EditorScope::Document,
            web_editor::WebEditor::new_label(), std::make_shared<web_editor::AssetMapping>(),
            std::make_unique<web_editor::testing::FakePage>(page), *window, *w,
            web_editor::WebEditor::workspace_handler(web_editor::EditorScope::Document));
        // A number easy to recognise: it comes back as the first argument of the script for a
        // dropped link.
        editor->generation = 7;
        editor->ready = true;
        // The page must name the notebook root and the document that the session has open, or a
        // drop is ignored; one drop test changes the second half to show that.
        editor->document = { w->session->notebook().root(), w->session->editor()->document.path().as_path() };
        // Window positions are turned into page positions by taking off this corner: (320, 148)
        // becomes (120, 48).
        editor->placed_bounds = web_editor::Bounds { 200, 100, 600, 500 };
        // The page moves into the workspace's slot, so the returned reference is valid only until
        // that slot is reset or replaced.
        w->pages.note = web_editor::into_slot(std::move(editor));
        return *web_editor::note_page(*w);
    }
    // The sidebar lists these notebooks (the state files need a
    // preferences file).
    void list(DesktopState state)
    {
        // Called before open_window in the test that uses it, so the workspace is created with
        // this state already in place.
        Scratch::write(scratch->preferences(), "{}");
        fakes->preferences_path = scratch->preferences();
        fakes->desktop_state = std::move(state);
    }
    std::string text() const { return w->session->editor()->text; }
    std::string disk(const char* path) const { return Scratch::read(root / path); }
    // Asks for the picker and returns it, or null when the workspace refused to open one.
    LinkPicker* pick()
    {
        pick_web_note_link(*w, *window);
        return open_modal<LinkPicker>();
    }

private slots:
    void init()
    {
        scratch = std::make_unique<Scratch>();
        fakes = std::make_shared<Fakes>();
        background = std::make_shared<Background>();
        picker = std::make_shared<Picker>();
        // The path picker is set for the whole process, so cleanup takes it back and no later test
        // reaches this one.
        setup::set_path_picker(picker);
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
    }
    void cleanup()
    {
        // An open dialog is closed and its events run while the workspace and window still exist.
        // The workspace goes next, since its page was assembled with the window, and the
        // notebook's directory goes after both.
        modal::close(window.get());
        settle();
        w.reset();
        window.reset();
        setup::set_path_picker(nullptr);
        scratch.reset();
        settle();
    }

    // ----- The link picker.

    void the_picker_opens_at_its_size_data()
    {
        QTest::addColumn<int>("others");
        QTest::addColumn<int>("height");
        QTest::newRow("only the open note") << 0 << 150;
        QTest::newRow("one") << 1 << 150;
        QTest::newRow("two") << 2 << 192;
        QTest::newRow("six") << 6 << 384;
        QTest::newRow("nine") << 9 << 384;
    }
    void the_picker_opens_at_its_size()
    {
        QFETCH(int, others);
        QFETCH(int, height);
        // The folder and its .keep file are no documents, so they must not raise the number of
        // candidates; nor must the open note itself.
        std::map<std::string, std::string> files { { "a/x.md", "x\n" }, { "empty folder/sub/.keep", "" } };
        for (int i = 0; i < others; ++i)
            files["d" + std::to_string(i) + ".md"] = "";
        open(files, "a/x.md");
        LinkPicker* shown = pick();
        QVERIFY(shown);
        QCOMPARE(shown->window()->size(), QSize(420, height));
        QCOMPARE(shown->candidates.size(), std::size_t(others));
        QCOMPARE(shown->window()->windowTitle(), QStringLiteral("Link do dokumentu"));
        settle();
        QVERIFY(shown->query->hasFocus() || QApplication::focusWidget() == shown->query);
        auto* empty = shown->findChild<QLabel*>("note-link-empty");
        // isVisibleTo asks whether the label would show inside the picker, apart from the state of
        // the window round it.
        QCOMPARE(empty->isVisibleTo(shown), others == 0);
        if (others == 0) {
            QCOMPARE(empty->text(), QStringLiteral("Brak innych dokumentów w zeszycie"));
            // Return with nothing to choose must leave the same dialog open rather than close it
            // or insert.
            QTest::keyClick(shown->query, Qt::Key_Return);
            settle();
            QCOMPARE(open_modal<LinkPicker>(), shown);
        }
    }

    void the_picker_stays_shut_data()
    {
        // Each row breaks one condition for opening the picker: the editor's mode, no other dialog
        // being open, or a document being open.
        QTest::addColumn<QString>("why");
        QTest::newRow("markdown mode") << "markdown";
        QTest::newRow("a popover open") << "popover";
        QTest::newRow("no open document") << "none";
    }
    void the_picker_stays_shut()
    {
        QFETCH(QString, why);
        open({ { "x.md", "" }, { "y.md", "" } }, "x.md");
        if (why == "markdown")
            w->pages.mode = tavrik_desktop::preferences::EditorMode::Markdown;
        if (why == "popover") {
            // The popover needs a note page and the listed backlinks, so the page is made and the
            // jobs are run before the check.
            live_page();
            open_document_tools(*w, *window, QRectF(10, 10, 20, 20));
            background->run_jobs();
            QVERIFY(open_modal<QWidget>("document-tools"));
        }
        // Going to the root leaves the note, so there is no document the link could be relative
        // to.
        if (why == "none")
            navigation::navigate(*w, tavrik_core::Selection::Root {});
        // The search is for a LinkPicker, so the open popover isn't mistaken for one.
        QVERIFY(!pick());
    }

    void keys_move_round_the_matches()
    {
        // Three of the four candidates hold "plan", in a file name, in a folder name or in a name
        // below another folder, with mixed case; zeta.md doesn't. The canvas shows that candidates
        // aren't limited to Markdown.
        open({ { "a/x.md", "" }, { "plan one.md", "" }, { "Plans/q1.canvas", "{}" }, { "projects/plan.md", "" },
                 { "zeta.md", "" } },
            "a/x.md");
        live_page();
        LinkPicker* shown = pick();
        QVERIFY(shown);
        QTest::keyClicks(shown->query, "PLAN");
        // The folder Plans counts because the whole path is searched, not just the title.
        QCOMPARE(shown->matches().size(), std::size_t(3));
        QCOMPARE(shown->selected, std::size_t(0));
        QTest::keyClick(shown->query, Qt::Key_Up);
        // Up from the first row wraps: (0 - 1 + 3) % 3 = 2, and Down from there gives 3 % 3 = 0.
        QCOMPARE(shown->selected, std::size_t(2));
        QTest::keyClick(shown->query, Qt::Key_Down);
        QCOMPARE(shown->selected, std::size_t(0));
        QTest::keyClick(shown->query, Qt::Key_Down);
        QTest::keyClick(shown->query, Qt::Key_Down);
        QTest::keyClick(shown->query, Qt::Key_Down);
        // Three steps down among three matches end where they began.
        QCOMPARE(shown->selected, std::size_t(0));
        // The highlight is moved off the first row, or the reset below would prove nothing.
        QTest::keyClick(shown->query, Qt::Key_Down);
        // Typing brings the highlight back to the first match.
        QTest::keyClicks(shown->query, " ");
        QCOMPARE(shown->selected, std::size_t(0));
        // The space stays in the field although the query is trimmed for matching; only the
        // comparison ignores it.
        QCOMPARE(shown->query->text(), QStringLiteral("PLAN "));
        // No match: the keys change nothing and Enter inserts nothing.
        QTest::keyClicks(shown->query, "zzz");
        QVERIFY(shown->matches().empty());
        QCOMPARE(shown->findChild<QLabel*>("note-link-empty")->text(), QStringLiteral("Brak pasujących dokumentów"));
        QTest::keyClick(shown->query, Qt::Key_Up);
        QTest::keyClick(shown->query, Qt::Key_Down);
        QTest::keyClick(shown->query, Qt::Key_Return);
        settle();
        // With a count of 0, step returns the selection as it was, which also avoids a division by
        // zero.
        QCOMPARE(shown->selected, std::size_t(0));
        QCOMPARE(open_modal<LinkPicker>(), shown);
        // live_page was called above, so an insert would have left a script here.
        QVERIFY(page->scripts.empty());
        // Ctrl+Enter is not Enter.
        shown->query->clear();
        // An empty query matches all candidates, so there is a row to choose, and only the
        // modifier keeps the key from choosing it.
        QTest::keyClick(shown->query, Qt::Key_Return, Qt::ControlModifier);
        settle();
        QCOMPARE(open_modal<LinkPicker>(), shown);
        // Escape closes without inserting, and the dialog never sees it.
        QTest::keyClick(shown->query, Qt::Key_Escape);
        settle();
        QVERIFY(!open_modal<LinkPicker>());
        QVERIFY(page->scripts.empty());
        QVERIFY(!modal::is_open(window.get()));
    }

    void typing_scrolls_back_to_the_top()
    {
        std::map<std::string, std::string> files { { "x.md", "" } };
        // Numbers from 100 to 129 give each name a "1", so typing that digit later keeps all
        // thirty rows.
        for (int i = 0; i < 30; ++i)
            files["note " + std::to_string(100 + i) + ".md"] = "";
        open(files, "x.md");
        LinkPicker* shown = pick();
        QVERIFY(shown);
        settle();
        // One step up from the first row wraps to the last, the quickest way to scroll the list
        // down.
        QTest::keyClick(shown->query, Qt::Key_Up);
        QCOMPARE(shown->selected, std::size_t(29));
        QVERIFY(shown->scroll->verticalScrollBar()->value() > 0);
        QTest::keyClicks(shown->query, "1");
        QCOMPARE(shown->selected, std::size_t(0));
        // The list is as long as before, so a value of 0 means that it was scrolled back, not that
        // too few rows were left to scroll.
        QCOMPARE(shown->scroll->verticalScrollBar()->value(), 0);
    }

    void enter_and_clicks_insert_after_closing_data()
    {
        // Both ways must end in the same script, so one expectation serves both rows.
        QTest::addColumn<bool>("click");
        QTest::newRow("enter after typing") << false;
        QTest::newRow("a click on a row") << true;
    }
    void enter_and_clicks_insert_after_closing()
    {
        QFETCH(bool, click);
        // With a/x.md open the candidates are a/y.md and sub/b.md, in that order; the letter b
        // occurs only in the second.
        open({ { "a/x.md", "" }, { "a/y.md", "" }, { "sub/b.md", "" } }, "a/x.md");
        live_page();
        LinkPicker* shown = pick();
        QVERIFY(shown);
        settle();
        // The dialog is gone by the time the page gets the script.
        QObject::connect(shown, &QObject::destroyed, this, [this] { page->scripts.push_back("<closed>"); });
        if (click) {
            QCOMPARE(shown->matches().size(), std::size_t(2));
            // visualRect is in the viewport's coordinates, so the click goes to the viewport and
            // not to the list itself.
            const QRect row = shown->scroll->visualRect(shown->scroll->model()->index(1, 0));
            QTest::mouseClick(shown->scroll->viewport(), Qt::LeftButton, {}, row.center());
        } else {
            QTest::keyClicks(shown->query, "b");
            // Key_Enter is the keypad's key; the other picker tests press Key_Return, so both are
            // covered.
            QTest::keyClick(shown->query, Qt::Key_Enter);
        }
        QTRY_VERIFY(!open_modal<LinkPicker>());
        settle();
        // The address is relative to the open note's folder: from a/ to sub/b.md it is
        // ../sub/b.md.
        QCOMPARE(page->scripts,
            (std::vector<std::string> { "<closed>", "window.tavrikEditor.insertNoteLink(...[\"b\",\"../sub/b.md\"]);" }));
    }

    void an_insert_without_a_page_or_target()
    {
        // live_page is left out on purpose, so the workspace has no note page to receive a script.
        open({ { "a/x.md", "" }, { "sub/b.md", "" } }, "a/x.md");
        LinkPicker* shown = pick();
        QVERIFY(shown);
        // A file name can hold the byte FF, which is never valid in UTF-8, so no link can be
        // written for it; insert returns false and the dialog stays for another choice.
        QVERIFY(!shown->insert(NotebookPath::make(std::string_view("sub/\xFF.md")).value()));
        settle();
        QCOMPARE(open_modal<LinkPicker>(), shown);
        // No note page: the dialog closes and nothing is evaluated.
        QVERIFY(shown->insert(NotebookPath::make("sub/b.md").value()));
        QTRY_VERIFY(!open_modal<LinkPicker>());
    }

    // ----- Dropped documents.

    void drops_that_insert_nothing_data()
    {
        // Each row spoils one condition of the drop that succeeds in a_drop_on_the_page, with the
        // same files and the same point, so a script could be missing only because of that
        // condition.
        QTest::addColumn<QString>("why");
        for (const char* why : { "read-only", "sync run", "dialog open", "onto itself", "page not ready",
                 "snapshot pending", "another document", "never placed" })
            QTest::newRow(why) << why;
    }
    void drops_that_insert_nothing()
    {
        QFETCH(QString, why);
        open({ { "a/x.md", "x\n" }, { "Plan.md", "" } }, "a/x.md");
        auto& editor = live_page();
        NotebookPath dragged = NotebookPath::make("Plan.md").value();
        if (why == "read-only")
            w->session->set_writable(false);
        if (why == "sync run")
            w->sync_running = true;
        // Checked at once, since a picker that failed to open would leave the drop allowed and
        // blur the reason for a failure.
        if (why == "dialog open")
            QVERIFY(pick());
        // The dragged document becomes the open note; a note gets no link to itself.
        if (why == "onto itself")
            dragged = NotebookPath::make("a/x.md").value();
        if (why == "page not ready")
            editor.ready = false;
        // A snapshot still being waited for holds the drop back; its callback does nothing here,
        // as it is never meant to run.
        if (why == "snapshot pending")
            editor.pending_snapshot.emplace(1, [](Workspace&) {});
        // The page still shows a document other than the session's, so a link sent to it would
        // land in the wrong note.
        if (why == "another document")
            editor.document->second = "Plan.md";
        // Without bounds the window position can't be turned into a position on the page.
        if (why == "never placed")
            editor.placed_bounds.reset();
        insert_dropped_document_link(*w, root, dragged, QPoint(320, 148), std::nullopt, *window);
        QVERIFY(page->scripts.empty());
        QCOMPARE(text(), std::string("x\n"));
        // Refused drops are silent: no script, no changed text and no message.
        QVERIFY(!w->error);
    }

    void a_drop_on_the_page()
    {
        open({ { "a/x.md", "x\n" }, { "Plan.md", "" } }, "a/x.md");
        live_page();
        insert_dropped_document_link(*w, root, NotebookPath::make("Plan.md").value(), QPoint(320, 148), std::nullopt,
            *window);
        // The arguments are the page's generation, the title, the address, the finished Markdown
        // link and the point on the page: 320 - 200 = 120 and 148 - 100 = 48.
        QCOMPARE(page->scripts,
            (std::vector<std::string> { "window.tavrikEditor.insertDroppedNoteLink(...[7,\"Plan\",\"../Plan.md\","
                                        "\"[Plan](../Plan.md)\",120,48]);" }));
        QVERIFY(!w->error);
        // A page that refuses the script says so in the error line.
        page->refuse = true;
        insert_dropped_document_link(*w, root, NotebookPath::make("Plan.md").value(), QPoint(320, 148), std::nullopt,
            *window);
        // The refusal arrives as the workspace's error, and the drop isn't tried in another way.
        QCOMPARE(w->error, std::optional<std::string>("evaluation refused"));
    }

    void a_drop_on_the_plain_editor_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected");
        // Position 4 lies between "one " and "two". The underscore is escaped in the link's text
        // but not in its address, where the space becomes %20.
        QTest::newRow("at the character under the pointer") << 4 << "one [b\\_1](../other%20nb/b_1.md)two\n";
        // -1 stands for no position; the link then goes to the end of the text, after the final
        // line break.
        QTest::newRow("below the last line") << -1 << "one two\n[b\\_1](../other%20nb/b_1.md)";
    }
    void a_drop_on_the_plain_editor()
    {
        QFETCH(int, position);
        QFETCH(QString, expected);
        open({ { "a/x.md", "one two\n" }, { "other nb/b_1.md", "" } }, "a/x.md");
        live_page();
        // The note page is given up for the plain text editor, so the link must reach the text and
        // not a script.
        web_editor::use_markdown_fallback(*w);
        QVERIFY(w->pages.markdown);
        // Counts the requests for focus, so that both a missing and a repeated one would fail.
        int focus_asked = 0;
        QObject::connect(w->pages.markdown.get(), &TextInput::focus_requested, this, [&] { ++focus_asked; });
        insert_dropped_document_link(*w, root, NotebookPath::make("other nb/b_1.md").value(), QPoint(1, 1),
            position < 0 ? std::nullopt : std::optional<int>(position), *window);
        // The visible editor and the session must agree, or the next save would write something
        // other than what is shown.
        QCOMPARE(w->pages.markdown->text(), expected);
        QCOMPARE(QString::fromStdString(text()), expected);
        QCOMPARE(focus_asked, 1);
    }

    void a_drop_from_another_notebook()
    {
        // A document of another notebook can't be reached by a path relative to this one, so the
        // link holds a full file address.
        const fs::path other = scratch->notebook("B (2)", { { "plan ł.md", "" } });
        open({ { "x.md", "" } }, "x.md");
        live_page();
        // The point is the page's own top left corner, hence the 0,0 at the end of the script.
        insert_dropped_document_link(*w, other, NotebookPath::make("plan ł.md").value(), QPoint(200, 100),
            std::nullopt, *window);
        QCOMPARE(page->scripts.size(), std::size_t(1));
        const std::string address = web_editor::file_address(other / "plan ł.md").value();
        // Encoded brackets matter here: a plain ")" in the folder's name could end the Markdown
        // link too early. The letter ł becomes its two UTF-8 bytes, C5 and 82.
        QVERIFY(address.find("B%20%282%29/plan%20%C5%82.md") != std::string::npos);
        QVERIFY(page->scripts[0].find("\"[plan ł](" + address + ")\",0,0]);") != std::string::npos);
    }

    // ----- Linked documents.

    void linked_documents_open_in_the_deepest_notebook_data()
    {
        QTest::addColumn<QString>("address");
        // "inner" names the nested notebook and an empty name the outer one; "-" means that
        // nothing is opened, so the workspace stays where it was.
        QTest::addColumn<QString>("root_name");
        QTest::addColumn<QString>("document");
        QTest::newRow("nested wins") << "inner/a.md" << "inner" << "a.md";
        QTest::newRow("outer only") << "b.md" << "" << "b.md";
        QTest::newRow("encoded space") << "My%20Note.md" << "" << "My Note.md";
        QTest::newRow("another host") << "//server" << "-" << "";
        QTest::newRow("a folder") << "inner/" << "-" << "";
        QTest::newRow("missing") << "nothing.md" << "-" << "";
        QTest::newRow("bad escape") << "%ZZ" << "-" << "";
        QTest::newRow("not UTF-8") << "%FF.md" << "-" << "";
    }
    void linked_documents_open_in_the_deepest_notebook()
    {
        QFETCH(QString, address);
        QFETCH(QString, root_name);
        QFETCH(QString, document);
        // One notebook lies inside the other, so n/inner/a.md is below both roots and the deeper
        // one has to win.
        const fs::path outer = scratch->notebook("n", { { "b.md", "" }, { "My Note.md", "" }, { "here.md", "" } });
        const fs::path inner = scratch->notebook("n/inner", { { "a.md", "" } });
        DesktopState state;
        state.notebooks.push_back(NotebookState { inner, {}, std::nullopt });
        state.notebooks.push_back(NotebookState { outer, {}, std::nullopt });
        // The list must be in place before the window opens, as both roots are checked in the
        // sidebar below.
        list(state);
        open_window(outer);
        navigation::navigate(*w, testing::document("here.md"));
        const QString base = QUrl::fromLocalFile(QString::fromStdString(outer.string())).toString(QUrl::FullyEncoded);
        const QUrl url(address.startsWith("//") ? "file://server" + base.mid(7) + "/b.md" : base + "/" + address);
        QCOMPARE(sidebar_roots(*w).size(), std::size_t(2));
        open_linked_notebook_document(*w, url, *window);
        background->run_jobs();
        settle();
        // "-" and an empty name both give the outer root; the two cases differ in the expected
        // document, here.md or the linked one.
        const fs::path expected_root = root_name == "-" ? outer : root_name.isEmpty() ? outer : outer / root_name.toStdString();
        QCOMPARE(QString::fromStdString(w->session->notebook().root().string()), QString::fromStdString(expected_root.string()));
        const std::string expected = document.isEmpty() ? "here.md" : document.toStdString();
        QCOMPARE(QString::fromStdString(w->session->editor()->document.path().as_path().string()),
            QString::fromStdString(expected));
    }

    // ----- The document tools.

    void the_popover_shows_what_the_note_has_data()
    {
        QTest::addColumn<int>("headings");
        QTest::addColumn<bool>("backlinks");
        QTest::addColumn<bool>("cover");
        QTest::addColumn<int>("height");
        // By document_tools_size: 122 + 2 * 30 + 34 * (3 + 2 + 1) = 386. Twelve headings count as
        // nine rows and give 458, cut to 398; an empty note keeps the bare 122.
        QTest::newRow("headings, backlinks, cover") << 3 << true << true << 386;
        QTest::newRow("twelve headings") << 12 << false << false << 398;
        QTest::newRow("nothing") << 0 << false << false << 122;
    }
    void the_popover_shows_what_the_note_has()
    {
        QFETCH(int, headings);
        QFETCH(bool, backlinks);
        QFETCH(bool, cover);
        QFETCH(int, height);
        // The cover is a comment on the note's first line.
        const std::string cover_line = "<!-- tavrik:cover {\"v\":1,\"image\":\"image-1.png\"} -->\n";
        std::map<std::string, std::string> files { { "x.md", (cover ? cover_line : "") + "# X\n" } };
        if (backlinks) {
            files["a/one.md"] = "[x](../x.md)\n";
            files["two.md"] = "[x](x.md)\n";
        }
        open(files, "x.md");
        auto& editor = live_page();
        // The headings come from the page's outline, not from the file: with 0 here the popover
        // lists none, although the note holds "# X". Positions go up in tens and levels run from 0
        // to 3, so out-of-range level 0 is tried too.
        for (int i = 0; i < headings; ++i)
            editor.outline.push_back({ static_cast<std::uint64_t>(i * 10), static_cast<std::uint64_t>(i % 4),
                "Heading " + std::to_string(i) + " R&D" });
        open_document_tools(*w, *window, QRectF(900, 10, 28, 32));
        background->run_jobs();
        auto* stack = open_modal<QWidget>("document-tools");
        QVERIFY(stack);
        QCOMPARE(stack->window()->size(), QSize(350, height));
        QCOMPARE(stack->window()->windowTitle(), QStringLiteral("Narzędzia dokumentu"));
        auto* choose = stack->findChild<QPushButton*>("choose-cover");
        QCOMPARE(choose->text(), cover ? QStringLiteral("Zmień okładkę") : QStringLiteral("Dodaj okładkę"));
        QCOMPARE(stack->findChild<QPushButton*>("remove-cover") != nullptr, cover);
        QCOMPARE(stack->findChild<QPushButton*>("insert-note-link")->text(), QStringLiteral("Wstaw link do dokumentu"));
        // All labels are collected, so an empty section that still showed its caption would fail
        // the comparison.
        QStringList captions;
        for (auto* label : stack->findChildren<QLabel*>())
            captions << label->text();
        QStringList expected_captions;
        if (headings)
            expected_captions << "Nagłówki";
        if (backlinks)
            expected_captions << "Dokumenty linkujące tutaj";
        QCOMPARE(captions, expected_captions);
        if (headings) {
            // Buttons are named after the heading's position, not its row, so the third one is
            // heading-20.
            auto* third = stack->findChild<QPushButton*>("heading-20");
            QCOMPARE(third->text(), QStringLiteral("Heading 2 R&&D"));
            // Level 2 adds 10 to a base of 12. Levels 0 and 1 add nothing, so the first two
            // headings both stay at 12.
            QVERIFY(third->styleSheet().contains("padding-left: 22px"));
            QVERIFY(stack->findChild<QPushButton*>("heading-0")->styleSheet().contains("padding-left: 12px"));
            QVERIFY(stack->findChild<QPushButton*>("heading-10")->styleSheet().contains("padding-left: 12px"));
        }
        QCOMPARE(backlink_titles(stack), backlinks ? QStringList({ "one", "two" }) : QStringList());
    }

    void a_heading_scrolls_after_closing()
    {
        open({ { "x.md", "# X\n" } }, "x.md");
        auto& editor = live_page();
        // Position and row differ, so a script holding 42 shows that the position was passed and
        // not the index.
        editor.outline = { { 1, 1, "X" }, { 42, 2, "Y" } };
        open_document_tools(*w, *window, QRectF(900, 10, 28, 32));
        background->run_jobs();
        auto* stack = open_modal<QWidget>("document-tools");
        QVERIFY(stack);
        // As with the picker, the marker records when the popover's content was destroyed,
        // relative to the script.
        QObject::connect(stack, &QObject::destroyed, this, [this] { page->scripts.push_back("<closed>"); });
        QTest::mouseClick(stack->findChild<QPushButton*>("heading-42"), Qt::LeftButton);
        QTRY_VERIFY(!open_modal<QWidget>("document-tools"));
        settle();
        QCOMPARE(page->scripts, (std::vector<std::string> { "<closed>", "window.tavrikEditor.scrollToHeading(42);" }));
    }

    void a_backlink_opens_its_note()
    {
        open({ { "x.md", "# X\n" }, { "a/one.md", "[x](../x.md)\n" } }, "x.md");
        live_page();
        open_document_tools(*w, *window, QRectF(900, 10, 28, 32));
        background->run_jobs();
        auto* stack = open_modal<QWidget>("document-tools");
        QVERIFY(stack);
        auto* list = stack->findChild<BacklinkList*>("backlinks");
        QVERIFY(list);
        // The only other note links here, so row 0 is a/one.md.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        // Navigation follows once the popover closes, so it is waited for and not checked at once.
        QTRY_COMPARE(w->session->editor()->document.path(), NotebookPath::make("a/one.md").value());
        QVERIFY(!open_modal<QWidget>("document-tools"));
    }

    // The model behind the backlink rows: the titles as shown (an "&" is
    // no mnemonic there), the element ids, the paths in the listing's order.
    void backlink_rows_in_order()
    {
        // The paths are given unsorted, so the same order coming back shows that the model doesn't
        // sort them.
        BacklinkModel model({ NotebookPath::make("b/R&D.md").value(), NotebookPath::make("a.md").value(),
            NotebookPath::make("c/deep/z.md").value() });
        QCOMPARE(model.rowCount(), 3);
        QStringList titles;
        QStringList ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            titles << model.index(row).data().toString();
            ids << model.index(row).data(BacklinkModel::ID_ROLE).toString();
        }
        QCOMPARE(titles, (QStringList { "R&D", "a", "z" }));
        QCOMPARE(ids, (QStringList { "backlink-0", "backlink-1", "backlink-2" }));
        QCOMPARE(model.path(2), NotebookPath::make("c/deep/z.md").value());
        // Row 3 is one past the end; it must give an invalid value instead of reading beyond the
        // paths.
        QVERIFY(!model.index(3).data().isValid());
    }

    // Each way of opening a row opens that row's note, as the buttons did:
    // a click, or the keys (Tab lands on the first row, Backtab on the
    // last; Up, Down and Tab move; Enter, Return or Space open).
    void a_backlink_row_opens_by_mouse_or_keys_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::newRow("click the second") << "click 1" << "b.md";
        QTest::newRow("click the last") << "click 2" << "c.md";
        QTest::newRow("tab in, return") << "tab return" << "a/one.md";
        QTest::newRow("tab in, down, enter") << "tab down enter" << "b.md";
        // The first tab only brings the focus to row 0; the next two move to rows 1 and 2.
        QTest::newRow("tab in, tab, tab, space") << "tab tab tab space" << "c.md";
        // Backtab starts on row 2, and one step up gives row 1, which is b.md.
        QTest::newRow("backtab in, up, return") << "backtab up return" << "b.md";
        // Four steps down from row 0 stop at row 2. If the list wrapped as the picker does, they
        // would end on row 1 and open b.md.
        QTest::newRow("down past the last") << "tab down down down down return" << "c.md";
    }
    void a_backlink_row_opens_by_mouse_or_keys()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);
        open({ { "x.md", "# X\n" }, { "a/one.md", "[x](../x.md)\n" }, { "b.md", "[x](x.md)\n" },
                 { "c.md", "[x](x.md)\n" } },
            "x.md");
        live_page();
        open_document_tools(*w, *window, QRectF(900, 10, 28, 32));
        background->run_jobs();
        auto* list = open_modal<BacklinkList>("backlinks");
        QVERIFY(list);
        QCOMPARE(backlink_titles(list->parentWidget()), (QStringList { "one", "b", "c" }));
        for (const QString& step : how.split(' ')) {
            // The word only makes the row's text readable; the digit after it does the click.
            if (step == "click") {
                continue;
            } else if (step.size() == 1 && step[0].isDigit()) {
                const QRect row = list->visualRect(list->model()->index(step.toInt(), 0));
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
            } else if (step == "tab" && !list->hasFocus()) {
                focus(list, Qt::TabFocusReason);
            } else if (step == "backtab") {
                focus(list, Qt::BacktabFocusReason);
            } else {
                static const std::map<QString, Qt::Key> keys { { "tab", Qt::Key_Tab }, { "down", Qt::Key_Down },
                    { "up", Qt::Key_Up }, { "return", Qt::Key_Return }, { "enter", Qt::Key_Enter },
                    { "space", Qt::Key_Space } };
                QTest::keyClick(list, keys.at(step));
            }
        }
        // A step that opens a row has to come last, because the popover and its list close with
        // it.
        QTRY_COMPARE(w->session->editor()->document.path(), NotebookPath::make(std::string_view(expected.toStdString())).value());
        QVERIFY(!open_modal<QWidget>("document-tools"));
    }

    // A long list: the popover's scroll area follows the row the keys move
    // to, and Tab past the last row leaves the list.
    void a_long_backlink_list_scrolls_with_the_keys()
    {
        std::map<std::string, std::string> files { { "x.md", "# X\n" } };
        // Numbers from 100 on keep all names equally long, so their order as text is their order
        // by number.
        for (int i = 0; i < 40; ++i)
            files["n" + std::to_string(100 + i) + ".md"] = "[x](x.md)\n";
        open(files, "x.md");
        live_page();
        open_document_tools(*w, *window, QRectF(900, 10, 28, 32));
        background->run_jobs();
        auto* list = open_modal<BacklinkList>("backlinks");
        QVERIFY(list);
        QCOMPARE(list->model()->rowCount(), 40);
        // 40 * 34 - 4 = 1356, far taller than the popover's 398, so the list itself keeps its full
        // height and the scroll area round it does the scrolling.
        QCOMPARE(list->height(), 40 * 34 - 4);
        auto* area = qobject_cast<QScrollArea*>(list->window()->findChild<QScrollArea*>("modal-content"));
        QVERIFY(area);
        // The range of the scroll bar is known only after the layout, so it is waited for.
        QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
        focus(list, Qt::TabFocusReason);
        // Focus by Tab starts on row 0, so 39 steps reach the last of 40 rows.
        for (int i = 0; i < 39; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), 39);
        // The last row is in view.
        const QRect last = list->visualRect(list->currentIndex());
        // The row is measured in the scroll area's viewport, as the list's own coordinates don't
        // tell what is in view.
        const QPoint top = list->viewport()->mapTo(area->viewport(), last.topLeft());
        QVERIFY2(top.y() >= 0 && top.y() + last.height() <= area->viewport()->height() + 4,
            qPrintable(QString::number(top.y())));
        QTest::keyClick(list, Qt::Key_Tab);
        // Leaving the list must not open anything, so the note is checked too.
        QVERIFY(!list->hasFocus());
        QCOMPARE(w->session->editor()->document.path(), NotebookPath::make("x.md").value());
    }

    // The backlinks are listed on the background executor; the popover
    // opens with the answer only while the same note of the same notebook
    // is open under a note page.
    void backlinks_are_listed_off_the_thread_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("opens");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("another note opened") << "note" << false;
        QTest::newRow("the note page gone") << "page" << false;
    }
    void backlinks_are_listed_off_the_thread()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, opens);
        open({ { "x.md", "# X\n" }, { "y.md", "[x](x.md)\n" }, { "a/one.md", "[x](../x.md)\n" } }, "x.md");
        live_page();
        open_document_tools(*w, *window, QRectF(900, 10, 28, 32));
        // Nothing was read on this thread: the job holds the listing.
        QCOMPARE(background->jobs.size(), std::size_t(1));
        QVERIFY(!open_modal<QWidget>("document-tools"));
        // The job is taken but its answer kept, which leaves room to change the workspace before
        // the answer arrives.
        auto answer = background->take_job();
        QVERIFY(answer);
        if (meanwhile == "note") {
            navigation::navigate(*w, testing::document("y.md"));
        } else if (meanwhile == "page") {
            w->pages.note.reset();
        }
        answer();
        auto* stack = open_modal<QWidget>("document-tools");
        QCOMPARE(stack != nullptr, opens);
        // An answer that comes too late is dropped without a message.
        QVERIFY(!w->error);
        if (opens) {
            QCOMPARE(backlink_titles(stack), (QStringList { "one", "y" }));
            // One list with two rows: 122 + 30 + 68 = 220.
            QCOMPARE(stack->window()->size(), QSize(350, 122 + 30 + 2 * 34));
        }
    }

    void a_failing_backlinks_listing_opens_nothing()
    {
        // The byte FF makes bad.md invalid as UTF-8, so the listing fails, and the error has to
        // name that file.
        open({ { "x.md", "# X\n" }, { "bad.md", "bad \xFF byte\n" } }, "x.md");
        live_page();
        open_document_tools(*w, *window, QRectF(900, 10, 28, 32));
        background->run_jobs();
        QVERIFY(!open_modal<QWidget>("document-tools"));
        QVERIFY(w->error && w->error->find("bad.md") != std::string::npos);
        // Without a note page nothing opens either.
        w->error.reset();
        w->pages.note.reset();
        open_document_tools(*w, *window, QRectF(900, 10, 28, 32));
        background->run_jobs();
        QVERIFY(!open_modal<QWidget>("document-tools"));
        QVERIFY(!w->error);
    }

    // ----- Covers.

    void a_chosen_cover_is_stored_and_saved()
    {
        open({ { "x.md", "# X\n" } }, "x.md");
        // The picture lies outside the notebook, so the cover works only if the image is copied
        // in.
        Scratch::write(scratch->root() / "pic.png", MINIMAL_PNG);
        choose_web_cover(*w, *window);
        QCOMPARE(picker->asked.size(), std::size_t(1));
        QCOMPARE(picker->asked[0].request.kind, setup::PathRequest::Kind::Files);
        QCOMPARE(picker->asked[0].request.prompt, QStringLiteral("Wybierz obraz okładki"));
        // It starts in the notebook and offers image files only.
        QCOMPARE(picker->asked[0].request.start, root);
        QVERIFY(picker->asked[0].request.filter.startsWith(QStringLiteral("Obrazy (*.png *.PNG *.jpg")));
        QVERIFY(!picker->asked[0].request.filter.contains(QStringLiteral("(*)")));
        picker->choose(scratch->root() / "pic.png");
        // The image is stored off this thread, so the changed note is waited for.
        QTRY_VERIFY(disk("x.md") != "# X\n");
        // The stored name is generated, 32 hex digits with the picture's ending, so a pattern is
        // compared; its first group is the name looked for on disk below.
        const std::regex form(R"re(<!-- tavrik:cover \{"v":1,"image":"(image-[0-9a-f]{32}\.png)"\} -->\n# X\n)re");
        std::smatch found;
        const std::string saved = disk("x.md");
        QVERIFY2(std::regex_match(saved, found, form), saved.c_str());
        QVERIFY(fs::exists(root / ".tavrik/images" / found[1].str()));
        // The open editor must hold the saved text too, or its next save would drop the cover
        // again.
        QCOMPARE(text(), saved);
    }

    void covers_that_change_nothing_data()
    {
        QTest::addColumn<QString>("why");
        for (const char* why : { "read-only", "cancelled", "failed", "too large", "switched note", "window gone" })
            QTest::newRow(why) << why;
    }
    void covers_that_change_nothing()
    {
        QFETCH(QString, why);
        open({ { "x.md", "# X\n" }, { "y.md", "# Y\n" } }, "x.md");
        Scratch::write(scratch->root() / "pic.png", MINIMAL_PNG);
        if (why == "read-only")
            w->session->set_writable(false);
        choose_web_cover(*w, *window);
        // A read-only notebook is refused before the question, so there is nothing to answer and
        // the test ends here.
        if (why == "read-only") {
            QVERIFY(picker->asked.empty());
            return;
        }
        QCOMPARE(picker->asked.size(), std::size_t(1));
        if (why == "cancelled")
            picker->answer({ setup::PathAnswer::Cancelled {} });
        // A failed picker leaves no error in the workspace; the last check of this test covers
        // that as well.
        if (why == "failed")
            picker->answer({ setup::PathAnswer::Failed { "no portal" } });
        if (why == "too large") {
            {
                std::ofstream big(scratch->root() / "big.png", std::ios::binary);
                big.write(MINIMAL_PNG.data(), static_cast<std::streamsize>(MINIMAL_PNG.size()));
                // Writing one byte at 60 MiB stretches the file without filling it. The start is
                // still a valid PNG, so the size is what gets it refused.
                big.seekp(60 * 1024 * 1024);
                big.put('\0');
            }
            picker->choose(scratch->root() / "big.png");
            QTRY_COMPARE(w->error, std::optional<std::string>(web_editor::TOO_LARGE));
        }
        if (why == "switched note") {
            picker->choose(scratch->root() / "pic.png");
            // The note is changed after the choice but before the answer, so neither the old note
            // nor the new one may get the cover.
            navigation::navigate(*w, testing::document("y.md"));
            // The image is stored all the same, and its presence shows that the store has run, so
            // a late answer isn't missed.
            QTRY_VERIFY(fs::exists(root / ".tavrik/images") && !fs::is_empty(root / ".tavrik/images"));
            // The answer comes after the store; give it its turn.
            QTest::qWait(50);
            settle();
        }
        if (why == "window gone") {
            // The workspace and its window go while the question is open; the answer that follows
            // must cope with both being gone.
            w.reset();
            window.reset();
            picker->choose(scratch->root() / "pic.png");
            QTest::qWait(50);
            settle();
            // Returns here because the checks below read w, which is null by now.
            QCOMPARE(disk("x.md"), std::string("# X\n"));
            return;
        }
        settle();
        QCOMPARE(disk("x.md"), std::string("# X\n"));
        QCOMPARE(disk("y.md"), std::string("# Y\n"));
        if (why != "too large")
            QVERIFY(!w->error);
    }

    void changing_the_cover_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("after");
        const QString line = "<!-- tavrik:cover {\"v\":1,\"image\":\"image-1.png\"} -->\n";
        QTest::newRow("set") << "# X\n" << "image-1.png" << line + "# X\n";
        QTest::newRow("removed") << line + "# X\n" << "<none>" << "# X\n";
        // Only a cover line at the top counts, so the lower one stays as text and a new line is
        // put above everything.
        QTest::newRow("a line after the text is no cover") << "# X\n" + line << "image-1.png" << line + "# X\n" + line;
        // In the rows that are refused, the last column holds the expected error instead of the
        // new text.
        QTest::newRow("empty name") << "# X\n" << "" << "Invalid cover image name";
        QTest::newRow("hidden name") << "# X\n" << ".x" << "Invalid cover image name";
        QTest::newRow("a slash") << "# X\n" << "a/b" << "Invalid cover image name";
        QTest::newRow("a backslash") << "# X\n" << "a\\b" << "Invalid cover image name";
    }
    void changing_the_cover()
    {
        QFETCH(QString, before);
        QFETCH(QString, image);
        QFETCH(QString, after);
        open({ { "x.md", before.toStdString() } }, "x.md");
        change_web_cover(*w, image == "<none>" ? std::nullopt : std::optional<std::string>(image.toStdString()), *window);
        if (after.startsWith("Invalid")) {
            QCOMPARE(w->error, std::optional<std::string>(after.toStdString()));
            // A refused name must leave the file untouched, not only report the error.
            QCOMPARE(disk("x.md"), before.toStdString());
            return;
        }
        QCOMPARE(QString::fromStdString(disk("x.md")), after);
        QCOMPARE(QString::fromStdString(text()), after);
    }

    void sync_runs_drop_the_requests()
    {
        open({ { "x.md", "# X\n- [ ] Pay\n" } }, "x.md");
        w->sync_running = true;
        change_web_cover(*w, std::string("image-1.png"), *window);
        // The note does hold a task Pay, so without the sync run this request would select it.
        open_web_task(*w, std::nullopt, std::string("Pay"), *window);
        QCOMPARE(disk("x.md"), std::string("# X\n- [ ] Pay\n"));
        QCOMPARE(text(), std::string("# X\n- [ ] Pay\n"));
        QVERIFY(!w->inspector.selected_task);
    }

    // ----- Tasks the page opens.

    void the_page_opens_a_task_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("expected");
        // The id belongs to the third task, whose title is Pay, while the title given is Call: the
        // id wins.
        QTest::newRow("by id") << 2 << "Call" << 2;
        // Two tasks are called Pay; when the id isn't found, the first with that title is chosen.
        QTest::newRow("an unknown id, by title") << -1 << "Pay" << 0;
        QTest::newRow("by title alone") << -2 << "Call" << 1;
        QTest::newRow("neither") << -1 << "Nobody" << -1;
    }
    void the_page_opens_a_task()
    {
        QFETCH(int, id);
        QFETCH(QString, title);
        QFETCH(int, expected);
        open({ { "x.md", "- [ ] Pay\n- [ ] Call\n- [ ] Pay\n" } }, "x.md");
        const auto tasks = tavrik_core::task_service::list_current_document(*w->session);
        QCOMPARE(tasks.size(), std::size_t(3));
        // 0 and above pick the id of a listed task, -1 gives an id that no task has, and -2 gives
        // none at all.
        const std::optional<std::string> given = id >= 0 ? std::optional<std::string>(tasks[id].id)
            : id == -1                                     ? std::optional<std::string>("tsk_unknown")
                                                           : std::nullopt;
        open_web_task(*w, given, title.toStdString(), *window);
        if (expected < 0) {
            QVERIFY(!w->inspector.selected_task);
            return;
        }
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.selected_task->id, tasks[expected].id);
    }

    // A note too long to be listed between two frames: the task is chosen
    // from its tasks listed on the listing executor, the same one as at
    // once, also when the note was edited meanwhile, but not once another
    // task was asked or the note was left.
    void a_long_note_s_task_opens_when_its_tasks_are_listed_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("expected");
        // The expected value is an index into the tasks listed before the request; -1 means that
        // none is selected.
        QTest::newRow("nothing") << "" << 2400;
        QTest::newRow("another task asked") << "another" << 10;
        QTest::newRow("the note edited") << "edit" << 2400;
        QTest::newRow("another document opened") << "navigate" << -1;
    }
    void a_long_note_s_task_opens_when_its_tasks_are_listed()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, expected);
        std::string text;
        for (int i = 0; i < 2500; ++i)
            text += "- [ ] Task " + std::to_string(i) + "\n";
        open({ { "x.md", text }, { "y.md", "# Y\n" } }, "x.md");
        // Listed before the note changes, so the ids and indexes to compare with are those of the
        // text as opened.
        const auto tasks = tavrik_core::task_service::list_current_document(*w->session);
        QCOMPARE(tasks.size(), std::size_t(2500));
        HeldJobs listings;
        // The port is replaced only now, since open made a new workspace with its own.
        w->wiring().ports.run_listing = listings.port();

        open_web_task(*w, tasks[2400].id, std::string("Task 2400"), *window);
        // Held: nothing is selected until the listing answers.
        QCOMPARE(listings->size(), std::size_t(1));
        QVERIFY(!w->inspector.selected_task);
        if (meanwhile == "another") {
            open_web_task(*w, std::nullopt, std::string("Task 10"), *window);
            // The second request doesn't cancel the first listing; both are held, and the older
            // one has to be ignored when it answers.
            QCOMPARE(listings->size(), std::size_t(2));
        } else if (meanwhile == "edit") {
            // The new line goes to the end, so the tasks before it keep their places and task 2400
            // is still the right one.
            w->session->update_editor_text(text + "- [ ] Typed meanwhile\n");
        } else if (meanwhile == "navigate") {
            navigation::navigate(*w, testing::document("y.md"));
        }
        // Answers are given oldest first, and the loop goes on until no listing is held, including
        // one that an answer might ask for.
        while (!listings->empty()) {
            // Two held listings occur only when another task was asked for; the older answer must
            // then select nothing, not even for a moment.
            const bool overtaken = listings->size() == 2;
            auto answer = listings.run_oldest();
            QVERIFY(answer);
            answer();
            if (overtaken)
                QVERIFY(!w->inspector.selected_task);
        }
        if (expected < 0) {
            QVERIFY(!w->inspector.selected_task);
            return;
        }
        QVERIFY(w->inspector.selected_task);
        QCOMPARE(w->inspector.selected_task->id, tasks[std::size_t(expected)].id);
        // The index is compared too, so that a right id with a wrong place in the note would fail.
        QCOMPARE(w->inspector.selected_task->index, tasks[std::size_t(expected)].index);
    }
};

// Lets main run the test as a plain QObject without seeing the class, which stays in this file
// with its generated meta-object code.
std::unique_ptr<QObject> make_operations_test()
{
    return std::make_unique<OperationsTest>();
}

#include "operations_test.moc"
