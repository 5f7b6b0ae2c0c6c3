// The real program window with the real note page: once ready, the page
// sits exactly over the note area and shows the open note; it follows a
// note switch and gives way to the plain body when the frame hides it, but
// stays as it is behind a dialog; what is typed in it reaches the note's file. The task page covers the
// inspector's description box only while the box is wholly in sight. A link
// paragraph gets its preview card from the sync client's fetch.
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/files/view/dialogs.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/editor_mode.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "link_preview/link_preview_seams.h"
#include "page_script.h"
#include "server.h"
#include "tavrik_sync/link_preview.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtGui/QAction>
#include <QtCore/QMap>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace tavrik_desktop;
namespace we = tavrik_desktop::workspace::web_editor;

namespace {

// Only how long a wait may last before the test gives up on a state that
// never comes; every wait ends as soon as its state is there.
constexpr int PATIENCE_MS = 60000;

extern "C" char** environ;

// The environment's names before any page starts.
std::set<std::string>& names_before_pages()
{
    static std::set<std::string> names;
    return names;
}

std::set<std::string> environment_names()
{
    std::set<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        names.emplace(text.substr(0, text.find('=')));
    }
    return names;
}

using tavrik_desktop::workspace::web_editor::testing::run_script;

workspace::Selection document(const char* path)
{
    return workspace::Selection::Document { tavrik_notebook::NotebookPath::make(path).value() };
}

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Types at the end of the note's last paragraph, through the editor's own
// input handling (as a keyboard's text input arrives).
void type_at_end(QWebEngineView* view, const QString& words)
{
    run_script(view, QStringLiteral(
        "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
        " const paragraphs = editor.querySelectorAll('p'); const last = paragraphs[paragraphs.length - 1];"
        " const range = document.createRange(); range.selectNodeContents(last); range.collapse(false);"
        " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);"
        " document.execCommand('insertText', false, %1); })()").arg(QStringLiteral("'") + words + QStringLiteral("'")));
}

// Types at the end of the note's first paragraph, as type_at_end does.
void type_in_first_paragraph(QWebEngineView* view, const QString& words)
{
    run_script(view, QStringLiteral(
        "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
        " const range = document.createRange(); range.selectNodeContents(editor.querySelector('p')); range.collapse(false);"
        " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range);"
        " document.execCommand('insertText', false, %1); })()").arg(QStringLiteral("'") + words + QStringLiteral("'")));
}

// A note of about 1 MB of mixed blocks, its third line its first paragraph.
std::string long_note()
{
    const std::string section = "## Section\n\nSome **bold** text, some _emphasis_, a [link](notes/other.md) and `code`.\n"
                                "A second line of the paragraph with more words in it.\n\n- a plain item\n- another item\n\n"
                                "> a quote\n\n```js\nconst x = 1;\n```\n\n";
    std::string text = "# Long\n\nThe first paragraph.\n\n";
    while (text.size() < 1024 * 1024)
        text += section;
    return text;
}

// Types `text` into `widget` a character at a time, each a key press that
// carries it (letters beyond ASCII as well).
void type_keys(QWidget* widget, const QString& text)
{
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), Qt::NoModifier);
}

// Puts the caret of the page's Markdown pane at the end of its line `line`
// (counted from 1; from the end when negative).
void pane_caret_at_line_end(QWebEngineView* view, int line)
{
    run_script(view, QStringLiteral(
        "(() => { const view = document.querySelector('.cm-content').cmTile.root.view; view.focus(); const n = %1;"
        " view.dispatch({ selection: { anchor: view.state.doc.line(n > 0 ? n : view.state.doc.lines + 1 + n).to } }); })()")
                         .arg(line));
}

// Whether the page draws a frame after this call (waited for): a long
// note's blocks off screen are left out of layout, and which are on screen
// is known only once a frame is drawn. Before then the engine's own editing
// puts text typed into a block at the block's start.
bool frame_drawn(QWebEngineView* view)
{
    run_script(view, QStringLiteral("window.tavrikTestFrame = false;"
                                    " requestAnimationFrame(() => requestAnimationFrame(() => { window.tavrikTestFrame = true; }))"));
    return QTest::qWaitFor([&] { return run_script(view, QStringLiteral("window.tavrikTestFrame === true")).toBool(); }, PATIENCE_MS);
}

QString page_text(QWebEngineView* view)
{
    return run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror')?.innerText ?? ''")).toString();
}

// The window's fetch with a public-looking host mapped onto the loopback
// server; every other address goes through the real rule.
class LoopbackPreviews final : public we::PageMessagePorts {
public:
    explicit LoopbackPreviews(tavrik_sync::link_preview::Seams seams) : m_seams(std::move(seams)) {}
    tavrik_common::Result<std::string> fetch_link_preview(const std::string& href, bool image) const override
    {
        auto fetched = tavrik_sync::link_preview::fetch_with(href, image, m_seams);
        if (!fetched)
            return tavrik_common::make_error(tavrik_common::ErrorKind::Other, fetched.error().message);
        return std::move(fetched).value();
    }

private:
    tavrik_sync::link_preview::Seams m_seams;
};

std::string png_picture()
{
    QImage image(480, 270, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 480, 270);
    gradient.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    gradient.setColorAt(1, QColor(0x10, 0xb9, 0x81));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace

class PageWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::filesystem::path m_root;
    QPointer<QWidget> m_window;

    workspace::Workspace& w()
    {
        auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(m_window));
        return *port->workspace();
    }
    QWebEngineView* page_view() { return m_window->findChild<QWebEngineView*>(); }
    // Long.md written with `text` and opened in the page, with the editor
    // modes shown, its first screen drawn (as a user sees it before typing);
    // null when its first paragraph never shows.
    QWebEngineView* open_long_note(const std::string& text)
    {
        std::ofstream(m_root / "Long.md", std::ios::binary) << text;
        if (!QTest::qWaitFor([&] { return we::note_page(w()) && we::note_page(w())->ready; }, PATIENCE_MS))
            return nullptr;
        w().preferences.show_editor_modes = true;
        workspace::navigation::navigate(w(), document("Long.md"));
        QWebEngineView* view = page_view();
        const bool shown = QTest::qWaitFor([&] {
            return run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror p')?.textContent ?? ''"))
                       .toString()
                == QStringLiteral("The first paragraph.");
        }, PATIENCE_MS);
        return shown && frame_drawn(view) ? view : nullptr;
    }
    // A main window on the notebook, exposed.
    bool open_main_window()
    {
        app::Context context;
        context.make_workspace = app::view_workspace_factory({});
        auto opened = open_workspace_window(context, app::WindowTarget { app::WindowTarget::Main { m_root, false } }, true);
        if (!opened)
            return false;
        m_window = *opened;
        return QTest::qWaitForWindowExposed(m_window);
    }
    QRect note_area()
    {
        auto* area = m_window->findChild<QWidget*>(QStringLiteral("note-area"));
        if (!area || !area->isVisible())
            return {};
        return QRect(area->mapTo(m_window, QPoint(0, 0)), area->size());
    }

private slots:
    // Before the first window: no page has started.
    void initTestCase() { names_before_pages() = environment_names(); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_root = std::filesystem::canonical(m_dir->path().toStdString());
        std::ofstream(m_root / "Plan.md", std::ios::binary) << "# Plan\n\nHello from the page\n";
        std::ofstream(m_root / "Other.md", std::ios::binary) << "# Other\n\nSecond note\n";
        QVERIFY(open_main_window());
        workspace::navigation::navigate(w(), document("Plan.md"));
    }
    void cleanup()
    {
        delete m_window.data();
        QCoreApplication::processEvents();
        m_dir.reset();
    }

    // Threads run by then (the pictures' decoders read the environment): a
    // name added to the environment as the engine starts moves its table
    // under them.
    void the_engine_starts_without_adding_to_the_environment()
    {
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        std::string added;
        for (const auto& name : environment_names())
            if (!names_before_pages().contains(name))
                added += name + ' ';
        QVERIFY2(added.empty(), ("added: " + added).c_str());
    }

    void a_ready_page_sits_over_the_note_area_showing_the_note()
    {
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible() && !note_area().isEmpty() && view->geometry() == note_area(), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        // The plain body stays hidden under the page.
        auto* plain = m_window->findChild<QWidget*>(QStringLiteral("note-plain"));
        QVERIFY(plain && !plain->isVisible());

        // A switch loads the other note into the same page.
        workspace::navigation::navigate(w(), document("Other.md"));
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Second note")), PATIENCE_MS);
        QCOMPARE(m_window->findChildren<QWebEngineView*>().size(), 1);

        // A resize moves the page with the note area.
        m_window->resize(m_window->width() - 120, m_window->height() - 60);
        QTRY_VERIFY_WITH_TIMEOUT(!note_area().isEmpty() && view->geometry() == note_area(), PATIENCE_MS);
    }

    // A main window left quiet after its first paint starts its note page
    // before any note is opened: the note opened first shows in that page.
    void a_quiet_window_starts_the_page_the_first_note_opens_in()
    {
        // The window of init() opened a note at once.
        delete m_window.data();
        QCoreApplication::processEvents();
        QVERIFY(open_main_window());
        QVERIFY(!w().session->editor());
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        const we::WebEditor* early = we::note_page(w());
        QWebEngineView* view = page_view();
        QVERIFY(view && !view->isVisible());

        workspace::navigation::navigate(w(), document("Plan.md"));
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible() && view->geometry() == note_area(), PATIENCE_MS);
        QCOMPARE(we::note_page(w()), early);
        QCOMPARE(m_window->findChildren<QWebEngineView*>().size(), 1);
    }

    // A main window the user moves the pointer over or types in does not
    // start its note page under that input (the engine's start holds the UI
    // thread); it starts once the input rests.
    void a_window_in_use_starts_its_page_once_the_input_rests()
    {
        delete m_window.data();
        QCoreApplication::processEvents();
        QVERIFY(open_main_window());
        QVERIFY(!w().session->editor());
        QWindow* handle = m_window->windowHandle();
        QVERIFY(handle);
        // Input every 150 ms for three quiet spells, pointer and keys in turn.
        QElapsedTimer acting;
        acting.start();
        for (int i = 0; acting.elapsed() < 3000; ++i) {
            if (i % 2)
                QTest::mouseMove(handle, QPoint(200 + (i % 20) * 5, 300));
            else
                QTest::keyClick(handle, Qt::Key_Shift);
            QTest::qWait(150);
            QVERIFY2(!we::note_page(w()), qPrintable(QStringLiteral("started after %1 ms of input").arg(acting.elapsed())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QVERIFY(!page_view()->isVisible());
    }

    void a_hidden_note_page_gives_way_to_the_plain_body()
    {
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), PATIENCE_MS);
        // A sync run covers the window: no page, the plain body shows.
        w().sync_running = true;
        w().notify();
        QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), PATIENCE_MS);
        auto* plain = m_window->findChild<QWidget*>(QStringLiteral("note-plain"));
        QTRY_VERIFY_WITH_TIMEOUT(plain && plain->isVisible(), PATIENCE_MS);
        w().sync_running = false;
        w().notify();
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible() && view->geometry() == note_area(), PATIENCE_MS);
    }

    void a_dialog_leaves_the_note_page_as_it_is_behind_it()
    {
        // A note long enough to scroll, scrolled down.
        std::string text = "# Long\n\n| Column | Other |\n|---|---|\n| cell | cell |\n\n";
        for (int i = 0; i < 80; ++i)
            text += "Paragraph " + std::to_string(i) + " of the long note.\n\n";
        std::ofstream(m_root / "Long.md", std::ios::binary) << text;
        workspace::navigation::navigate(w(), document("Long.md"));
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible() && page_text(view).contains(QStringLiteral("Paragraph 79")), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(view->geometry() == note_area(), PATIENCE_MS);
        run_script(view, QStringLiteral("window.scrollTo(0, 600)"));
        QTRY_COMPARE_WITH_TIMEOUT(run_script(view, QStringLiteral("window.scrollY")).toInt(), 600, PATIENCE_MS);
        const QRect placed = view->geometry();
        auto* plain = m_window->findChild<QWidget*>(QStringLiteral("note-plain"));
        auto* backdrop = m_window->findChild<QWidget*>(QStringLiteral("modal-backdrop"));
        QVERIFY(plain && backdrop);

        // Ctrl+N's action opens the new-document dialog over the window.
        app::workspace_of(m_window)->new_note();
        QTRY_VERIFY_WITH_TIMEOUT(modal::blocks_owner(m_window), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(backdrop->isVisible(), PATIENCE_MS);
        // Behind it the page itself, where it was, at its scroll position,
        // under the dimming backdrop; no stand-in drawn in its place.
        for (int turn = 0; turn < 5; ++turn)
            QTest::qWait(20);
        QVERIFY(view->isVisible());
        QCOMPARE(view->geometry(), placed);
        QVERIFY(!plain->isVisible());
        QCOMPARE(run_script(view, QStringLiteral("window.scrollY")).toInt(), 600);
        QVERIFY(m_window->childAt(placed.center()) == backdrop || backdrop->isAncestorOf(m_window->childAt(placed.center())));

        modal::close(m_window);
        QTRY_VERIFY_WITH_TIMEOUT(!modal::is_open(m_window) && !backdrop->isVisible(), PATIENCE_MS);
        QVERIFY(view->isVisible());
        QCOMPARE(view->geometry(), placed);
        QCOMPARE(run_script(view, QStringLiteral("window.scrollY")).toInt(), 600);
    }

    void typed_text_reaches_the_file_by_autosave()
    {
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        type_at_end(view, QStringLiteral(" and typed words"));
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Plan.md") == "# Plan\n\nHello from the page and typed words\n", PATIENCE_MS);
    }

    // The page's autosave writes off the UI thread while keys come: a save
    // held on its way writes the text it was given, the keys meanwhile
    // follow with the next one, and a quit while one waits writes every
    // letter, the save it took back writing nothing after it.
    void the_pages_autosave_writes_off_the_ui_thread_and_a_quit_keeps_every_letter()
    {
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        struct Writes {
            std::mutex mutex;
            std::vector<workspace::BackgroundJob> held;
            std::set<std::thread::id> threads;
            int ran = 0;
        };
        auto writes = std::make_shared<Writes>();
        w().wiring().ports.run_editor_save = [writes](workspace::BackgroundJob job) {
            std::lock_guard lock(writes->mutex);
            writes->held.push_back([writes, job] {
                {
                    std::lock_guard lock(writes->mutex);
                    writes->threads.insert(std::this_thread::get_id());
                }
                auto answer = job();
                std::lock_guard lock(writes->mutex);
                ++writes->ran;
                return answer;
            });
        };
        const auto held = [&] {
            std::lock_guard lock(writes->mutex);
            return writes->held.size();
        };
        const auto ran = [&] {
            std::lock_guard lock(writes->mutex);
            return writes->ran;
        };
        const auto let_go = [&] {
            std::lock_guard lock(writes->mutex);
            workspace::qt_background(writes->held.front());
            writes->held.erase(writes->held.begin());
        };
        const auto session_holds = [&](const char* words) {
            return w().session->editor()->text.find(words) != std::string::npos;
        };
        const std::string note = "# Plan\n\nHello from the page";

        type_at_end(view, QStringLiteral(" one"));
        QTRY_COMPARE_WITH_TIMEOUT(held(), std::size_t(1), PATIENCE_MS);
        type_at_end(view, QStringLiteral(" two"));
        QTRY_VERIFY_WITH_TIMEOUT(session_holds(" one two"), PATIENCE_MS);
        QCOMPARE(file_text(m_root / "Plan.md"), note + "\n");
        let_go();
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Plan.md") == note + " one\n", PATIENCE_MS);
        QTRY_COMPARE_WITH_TIMEOUT(held(), std::size_t(1), PATIENCE_MS);
        let_go();
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Plan.md") == note + " one two\n", PATIENCE_MS);
        QTRY_COMPARE_WITH_TIMEOUT(ran(), 2, PATIENCE_MS);
        {
            std::lock_guard lock(writes->mutex);
            QVERIFY(!writes->threads.contains(std::this_thread::get_id()));
        }

        type_at_end(view, QStringLiteral(" three"));
        QTRY_COMPARE_WITH_TIMEOUT(held(), std::size_t(1), PATIENCE_MS);
        type_at_end(view, QStringLiteral(" four"));
        workspace::reset_finish_for_tests();
        int finished = 0;
        workspace::finish_from_ui(w(), [&finished] { ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, PATIENCE_MS);
        workspace::reset_finish_for_tests();
        QCOMPARE(file_text(m_root / "Plan.md"), note + " one two three four\n");
        let_go();
        QTRY_COMPARE_WITH_TIMEOUT(ran(), 3, PATIENCE_MS);
        QCOMPARE(file_text(m_root / "Plan.md"), note + " one two three four\n");
        QVERIFY(!workspace::has_unsaved_editor(w()));
    }

    // Keys typed into the Markdown pane while a window action holds the page
    // for its text: they change nothing then, and once the hold ends they
    // are in the pane and in the file after what was typed before.
    void keys_typed_into_the_markdown_pane_during_a_hold_reach_the_file()
    {
        w().preferences.show_editor_modes = true;
        workspace::select_editor_mode(w(), preferences::EditorMode::Markdown);
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral(
                                     "!document.getElementById('markdown-source').hidden"
                                     " && document.querySelector('.cm-content')?.textContent.includes('Hello from the page')"))
                                     .toBool(),
            PATIENCE_MS);
        pane_caret_at_line_end(view, 3);
        QTest::keyClicks(view->focusProxy(), QStringLiteral(" one"));
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Plan.md") == "# Plan\n\nHello from the page one\n", PATIENCE_MS);

        // The page counts the keys that reach it while its pane is held
        // read-only.
        run_script(view, QStringLiteral("window.tavrikTestHeldKeys = 0; document.addEventListener('keydown', () => {"
                                        " if (document.querySelector('.cm-content').getAttribute('aria-readonly') === 'true')"
                                        " window.tavrikTestHeldKeys += 1; }, true);"));
        // The hold as a window action's request starts it, and its end as the
        // host's once the action is done. Asked for here, not by the host,
        // its answer is kept from the host (which would release a page that
        // answers a request it did not make), so it lasts until the keys
        // are in.
        run_script(view, QStringLiteral("window.tavrikTestHost = window.tavrikHost; window.tavrikHost = { postMessage: (text) => {"
                                        " if (JSON.parse(text).type !== 'snapshot') window.tavrikTestHost.postMessage(text); } };"));
        run_script(view, QString::fromStdString(we::snapshot_script(we::note_page(w())->generation, 9999, true)));
        QTest::keyClicks(view->focusProxy(), QStringLiteral(" two"));
        QTRY_COMPARE_WITH_TIMEOUT(run_script(view, QStringLiteral("window.tavrikTestHeldKeys")).toInt(), 4, PATIENCE_MS);
        QCOMPARE(run_script(view, QStringLiteral("window.tavrikEditor.getMarkdown()")).toString(),
            QStringLiteral("# Plan\n\nHello from the page one\n"));
        run_script(view, QStringLiteral("window.tavrikHost = window.tavrikTestHost;"));
        run_script(view, QString::fromUtf8(we::RELEASE_SCRIPT.data(), static_cast<qsizetype>(we::RELEASE_SCRIPT.size())));
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Plan.md") == "# Plan\n\nHello from the page one two\n", PATIENCE_MS);
        QCOMPARE(w().error.value_or(std::string()), std::string());
        // The mode is kept in the preferences, which the next windows read.
        workspace::select_editor_mode(w(), preferences::EditorMode::Visual);
    }

    void every_binding_reaches_the_window_from_the_page_and_from_the_tab_strip()
    {
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        // What the page posts is kept here instead of acted on: its quit would
        // end the test.
        run_script(view, QStringLiteral("window.tavrikPosted = []; window.tavrikHost = { postMessage: (text) => "
                                 "window.tavrikPosted.push(JSON.parse(text).type) };"));
        // The window's actions count their triggers instead of acting.
        QMap<QString, int> fired;
        for (QAction* action : m_window->actions()) {
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [&fired, action] { ++fired[action->objectName()]; });
        }
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == m_window, PATIENCE_MS);

        struct Binding {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            const char* action;
            // The page's own message for the keys it handles itself.
            const char* page_message;
        };
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;
        // As a US keyboard reports them: Shift and a bracket give a brace.
        const Binding bindings[] = {
            { Qt::Key_S, ctrl, "tavrik::SaveNote", "save" },
            { Qt::Key_B, ctrl_shift, "tavrik::ToggleSidebar", nullptr },
            { Qt::Key_Comma, ctrl, "tavrik::OpenSettings", "settings" },
            { Qt::Key_Q, ctrl, "tavrik::Quit", "quit" },
            { Qt::Key_O, ctrl, "tavrik::OpenMarkdown", nullptr },
            { Qt::Key_O, ctrl_shift, "tavrik::OpenNotebook", nullptr },
            { Qt::Key_F, ctrl, "tavrik::SearchNotes", "search" },
            { Qt::Key_R, ctrl_shift, "tavrik::RefreshNotebook", nullptr },
            { Qt::Key_BraceLeft, ctrl_shift, "tavrik::PreviousTab", nullptr },
            { Qt::Key_BraceRight, ctrl_shift, "tavrik::NextTab", nullptr },
            { Qt::Key_N, ctrl, "tavrik::NewNote", "new-note" },
            { Qt::Key_W, ctrl, "tavrik::CloseNoteTab", "close-tab" },
        };
        auto* strip = m_window->findChild<QWidget*>(QStringLiteral("tab-strip-slot"));
        QVERIFY(strip);
        strip->setFocusPolicy(Qt::StrongFocus);
        for (const auto& binding : bindings) {
            const QString name = QString::fromLatin1(binding.action);
            // The page focused: the page's own keys post its message and fire
            // no action beside it; every other binding fires its action.
            QTRY_VERIFY_WITH_TIMEOUT(view->focusProxy() != nullptr, PATIENCE_MS);
            view->setFocus();
            QTRY_VERIFY_WITH_TIMEOUT(view->focusProxy()->hasFocus(), PATIENCE_MS);
            run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror').focus(); window.tavrikPosted = [];"));
            fired.clear();
            QTest::keyClick(view->focusProxy(), binding.key, binding.modifiers);
            if (binding.page_message) {
                const QString wanted = QString::fromLatin1(binding.page_message);
                QVERIFY2(QTest::qWaitFor([&] {
                    return run_script(view, QStringLiteral("window.tavrikPosted.join(',')")).toString().split(',').contains(wanted);
                }, PATIENCE_MS), qPrintable(name));
                QCOMPARE(fired.value(name), 0);
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(fired.value(name), 1, PATIENCE_MS);
            }
            // The tab strip focused: the window's action.
            strip->setFocus();
            QTRY_VERIFY_WITH_TIMEOUT(strip->hasFocus(), PATIENCE_MS);
            fired.clear();
            QTest::keyClick(strip, binding.key, binding.modifiers);
            QVERIFY2(fired.value(name) == 1, qPrintable(name));
            QCOMPARE(fired.size(), 1);
        }
    }

    void typed_text_is_in_the_session_before_the_settings_window_opens()
    {
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        type_at_end(view, QStringLiteral(" before the settings"));
        // Ctrl+, at once, before the autosave: the page is asked first.
        app::workspace_of(m_window)->open_settings_page();
        QWidget* settings = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settings = [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->findChild<QWidget*>(QStringLiteral("settings"))
                    && top->findChild<QWidget*>(QStringLiteral("settings"))->window() == top)
                    return top;
            return static_cast<QWidget*>(nullptr);
        }()),
            PATIENCE_MS);
        const auto& editor = w().session->editor();
        QVERIFY(editor);
        QVERIFY(editor->text.find("Hello from the page before the settings") != std::string::npos);
        QVERIFY(settings->findChild<QWidget*>(QStringLiteral("settings-content-3"))->isVisible());
        settings->close();
    }

    void the_task_page_sits_over_the_description_box_while_it_is_wholly_visible()
    {
        // Ten fields put the description box below the window's bottom.
        std::string header = "<!-- tavrik:task-fields {\"v\":1,\"fields\":[";
        std::string values;
        for (int i = 0; i < 10; ++i) {
            const std::string n = std::to_string(i);
            header += std::string(i ? "," : "") + "{\"id\":\"prop_" + std::string(31, '0') + n + "\",\"name\":\"Field " + n
                + "\",\"kind\":\"text\",\"show_badge\":true}";
            values += std::string(i ? "," : "") + "{\"name\":\"Field " + n + "\",\"value\":\"v" + n + "\"}";
        }
        std::ofstream(m_root / "Tasks.md", std::ios::binary)
            << header << "]} -->\n# Tasks\n\n- [ ] Water the plants <!-- tavrik:task {\"v\":3,\"id\":\"tsk_"
            << std::string(32, 'a') << "\",\"fields\":[" << values << "]} -->\n";
        workspace::refresh_tasks(w());
        QTRY_VERIFY_WITH_TIMEOUT(!w().tasks.empty() && w().tasks.front().properties.size() == 10, PATIENCE_MS);
        workspace::select_task(w(), w().tasks.front());
        auto box = [&]() -> QRect {
            auto* found = m_window->findChild<QWidget*>(QStringLiteral("task-description-box"));
            if (!found || !found->isVisible())
                return {};
            return QRect(found->mapTo(m_window, QPoint(0, 0)), found->size());
        };
        auto shown_over_box = [&] {
            const we::WebEditor* page = we::task_page(w());
            if (!page || !page->visible)
                return false;
            for (auto* view : m_window->findChildren<QWebEngineView*>())
                if (view->isVisible() && view->geometry() == box())
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!box().isEmpty(), PATIENCE_MS);
        auto* inspector = m_window->findChild<QScrollArea*>(QStringLiteral("task-inspector"));
        QVERIFY(inspector);
        QVERIFY2(box().bottom() > inspector->viewport()->mapTo(m_window, QPoint(0, inspector->viewport()->height())).y(),
            "the box starts out of sight");
        QVERIFY(!shown_over_box());

        // Scrolled into sight: the page covers the box.
        inspector->verticalScrollBar()->setValue(inspector->verticalScrollBar()->maximum());
        QTRY_VERIFY_WITH_TIMEOUT(we::task_page(w()) && we::task_page(w())->ready && shown_over_box(), PATIENCE_MS);
        // Half out again: it hides.
        inspector->verticalScrollBar()->setValue(inspector->verticalScrollBar()->maximum() - 150);
        QTRY_VERIFY_WITH_TIMEOUT(!we::task_page(w())->visible, PATIENCE_MS);
        QVERIFY(!shown_over_box());
    }

    void a_link_paragraph_shows_the_fetched_preview_and_a_refused_one_only_its_address()
    {
        using tavrik_sync::testing::ScriptedReply;
        auto server = tavrik_sync::testing::Server::start();
        auto typed = [](std::string body, std::string type) {
            ScriptedReply reply = ScriptedReply::answer(200, std::move(body));
            reply.headers = { { "Content-Type", std::move(type) } };
            return reply;
        };
        server->script("GET", "article",
            typed("<html><head><title>Plain title</title>"
                  "<meta property=\"og:title\" content=\"Planting a balcony garden\">"
                  "<meta property=\"og:description\" content=\"Which herbs take the sun and which the shade.\">"
                  "<meta property=\"og:site_name\" content=\"Garden Notes\">"
                  "<meta property=\"og:image\" content=\"/cover.png\"></head><body></body></html>",
                "text/html; charset=utf-8"));
        server->script("GET", "cover.png", typed(png_picture(), "image/png"));
        tavrik_sync::link_preview::Seams seams = tavrik_sync::link_preview::production_seams();
        seams.resolve = [](const std::string& host, std::uint16_t port) {
            if (host == "garden.test")
                return std::optional<std::vector<std::string>>(std::vector<std::string> { "11.22.33.44" });
            return tavrik_sync::link_preview::production_seams().resolve(host, port);
        };
        seams.connect_to = "127.0.0.1:" + std::to_string(server->port());
        w().wiring().page_message_ports = std::make_shared<const LoopbackPreviews>(std::move(seams));

        std::ofstream(m_root / "Links.md", std::ios::binary)
            << "# Links\n\nhttp://garden.test/article\n\nhttp://127.0.0.1/private\n";
        workspace::navigation::navigate(w(), document("Links.md"));
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        const auto card = [view](int index) {
            return run_script(view, QStringLiteral(
                "(() => { const card = document.querySelectorAll('#editor .tavrik-link-card')[%1]; if (!card) return '';"
                " const image = card.querySelector('.tavrik-link-media img');"
                " return [card.querySelector('.tavrik-link-site')?.textContent, card.querySelector('strong')?.textContent,"
                " card.querySelector('.tavrik-link-description')?.textContent,"
                " image ? image.src.slice(0, 22) : 'no picture'].join(' | '); })()").arg(index)).toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(card(0),
            QStringLiteral("Garden Notes | Planting a balcony garden | Which herbs take the sun and which the shade. | "
                           "data:image/png;base64,"),
            PATIENCE_MS);
        // The loopback address was refused before any connection: the page
        // got nothing and shows the address alone.
        QTRY_VERIFY_WITH_TIMEOUT(card(1).startsWith(QStringLiteral("127.0.0.1 | 127.0.0.1 | ")), PATIENCE_MS);
        QVERIFY(card(1).endsWith(QStringLiteral(" | no picture")));
        QVERIFY(!card(1).contains(QStringLiteral("Wczytywanie")) && !card(1).contains(QStringLiteral("Loading")));
        std::vector<std::string> asked;
        for (const auto& request : server->requests())
            asked.push_back(request.target);
        QCOMPARE(asked, (std::vector<std::string> { "/article", "/cover.png" }));
    }

    // A long note typed into in the page, then in the page's Markdown mode,
    // then shown in the visual mode again: the page goes on answering, so
    // that the switch to another note gets its text at once rather than
    // giving up on it (and on the visual editor), and the file holds
    // exactly what was typed.
    void a_long_note_typed_in_both_modes_answers_back_in_the_visual_mode()
    {
        const std::string text = long_note();
        QWebEngineView* view = open_long_note(text);
        QVERIFY(view);

        // Few keys: each costs the page most of a second at 1 MB on a busy
        // machine.
        type_in_first_paragraph(view, QStringLiteral(" Page."));
        std::string typed = text;
        typed.replace(typed.find("The first paragraph."), 20, "The first paragraph. Page.");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == typed, PATIENCE_MS);

        auto mode_button = [&](preferences::EditorMode mode) {
            auto* header = m_window->findChild<QWidget*>(QStringLiteral("header-bar"));
            return header ? header->findChild<QAbstractButton*>(QString::number(static_cast<int>(mode))) : nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(mode_button(preferences::EditorMode::Markdown), PATIENCE_MS);
        QTest::mouseClick(mode_button(preferences::EditorMode::Markdown), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("!document.getElementById('markdown-source').hidden")).toBool(), PATIENCE_MS);
        // The caret at the end of the pane's third line, the first paragraph.
        pane_caret_at_line_end(view, 3);
        QTest::keyClicks(view->focusProxy(), QStringLiteral(" Typed in the source."));
        typed.replace(typed.find("The first paragraph. Page."), 26, "The first paragraph. Page. Typed in the source.");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == typed, PATIENCE_MS);

        // Back to the visual mode and straight on to another note, whose
        // switch asks the page for its text first.
        QTest::mouseClick(mode_button(preferences::EditorMode::Visual), Qt::LeftButton);
        workspace::with_web_snapshot(w(), [](workspace::Workspace& inner) { workspace::navigation::navigate(inner, document("Plan.md")); });
        QTRY_VERIFY_WITH_TIMEOUT(!w().pages.markdown_fallback && page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QVERIFY(!w().pages.markdown_fallback);
        QCOMPARE(file_text(m_root / "Long.md"), typed);
    }

    // Keys typed fast into a long note, letters of two UTF-8 bytes among
    // them, removed and typed on a new line: the page reports them as edits
    // of the text the window holds, and the window's text, the file saved
    // from it, is the note as typed.
    void keys_typed_fast_into_a_long_note_reach_the_file_as_typed()
    {
        const std::string text = long_note();
        QWebEngineView* view = open_long_note(text);
        QVERIFY(view);
        run_script(view, QStringLiteral(
            "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
            " const range = document.createRange(); range.selectNodeContents(editor.querySelector('p')); range.collapse(false);"
            " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range); })()"));
        type_keys(view->focusProxy(), QString::fromUtf8(" Quick caf\xc3\xa9 d\xc3\xb6ner \xc3\xa0 la carte"));
        QTest::keyClick(view->focusProxy(), Qt::Key_Backspace);
        QTest::keyClick(view->focusProxy(), Qt::Key_Backspace);
        QTest::keyClick(view->focusProxy(), Qt::Key_Return);
        QTest::keyClicks(view->focusProxy(), QStringLiteral("Next line"));
        std::string typed = text;
        typed.replace(typed.find("The first paragraph."), 20, "The first paragraph. Quick caf\xc3\xa9 d\xc3\xb6ner \xc3\xa0 la car\n\nNext line");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == typed, PATIENCE_MS);
        QVERIFY(we::note_page(w())->held_report.has_value());

        // More keys on the window's text made of edits.
        QTest::keyClicks(view->focusProxy(), QStringLiteral(" and more"));
        typed.replace(typed.find("Next line"), 9, "Next line and more");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == typed, PATIENCE_MS);
        QCOMPARE(we::note_page(w())->text, typed);
        QCOMPARE(w().error.value_or(std::string()), std::string());
    }

    // A long note selected and copied whole with the keys while its rest is
    // still being shown: the clipboard gets all of it, the Markdown text and
    // the HTML, and the page goes on answering, so that a switch to another
    // note right after gets its text rather than giving up on the visual
    // editor. The note itself stays as it was.
    void a_long_note_copied_whole_reaches_the_clipboard_and_the_page_answers()
    {
        const std::string text = long_note() + "The last paragraph.\n";
        QWebEngineView* view = open_long_note(text);
        QVERIFY(view);
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror').focus()"));
        QTest::keyClick(view->focusProxy(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view->focusProxy(), Qt::Key_C, Qt::ControlModifier);
        // The copy waits for the rest of the note to be shown, which on a busy
        // machine takes minutes: the bound only names a copy that never comes.
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->text().endsWith(QStringLiteral("The last paragraph.\n")), 5 * PATIENCE_MS);
        const QString copied = clipboard->text();
        QVERIFY(copied.startsWith(QStringLiteral("# Long\n\nThe first paragraph.\n\n## Section\n")));
        std::size_t sections = 0;
        for (auto at = text.find("## Section\n"); at != std::string::npos; at = text.find("## Section\n", at + 1))
            ++sections;
        QCOMPARE(std::size_t(copied.count(QStringLiteral("## Section\n"))), sections);
        const QMimeData* data = clipboard->mimeData();
        QVERIFY(data && data->hasHtml());
        const QString html = data->html();
        QVERIFY(html.startsWith(QStringLiteral("<h1 id=\"long\" data-pm-slice=\"0 0 []\">Long</h1>")));
        QVERIFY(html.endsWith(QStringLiteral("<p>The last paragraph.</p>")));
        QCOMPARE(std::size_t(html.count(QStringLiteral("<blockquote>"))), sections);

        workspace::with_web_snapshot(w(), [](workspace::Workspace& inner) { workspace::navigation::navigate(inner, document("Plan.md")); });
        QTRY_VERIFY_WITH_TIMEOUT(!w().pages.markdown_fallback && page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        QVERIFY(!w().pages.markdown_fallback);
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QCOMPARE(file_text(m_root / "Long.md"), text);
    }

    // A long note copied whole: a paste while the page is still making the
    // copy waits for it and gets all of it, not the clipboard's old content
    // nor an empty one. The page's later turns are held until the paste
    // asks, so that the copy is surely not made before.
    void a_long_note_copied_whole_is_on_the_clipboard_from_the_keys()
    {
        const std::string text = long_note() + "The last paragraph.\n";
        QWebEngineView* view = open_long_note(text);
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("[...document.querySelectorAll('#editor .ProseMirror > p')].at(-1)"
                                                                 "?.textContent === 'The last paragraph.'"))
                                     .toBool(),
            5 * PATIENCE_MS);
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        run_script(view, QStringLiteral("(() => { const later = window.setTimeout; const held = [];"
                                        " window.setTimeout = (...call) => { held.push(call); return 0; };"
                                        " window.__letTimeoutsRun = () => { window.setTimeout = later; for (const call of held) later(...call); };"
                                        " document.querySelector('#editor .ProseMirror').focus(); return true; })()"));
        QTest::keyClick(view->focusProxy(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view->focusProxy(), Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->mimeData()->hasHtml(), PATIENCE_MS);
        QTimer::singleShot(200, view, [view] { view->page()->runJavaScript(QStringLiteral("window.__letTimeoutsRun()")); });
        const QString pasted = clipboard->text();
        QVERIFY2(pasted.endsWith(QStringLiteral("The last paragraph.\n")), qPrintable(pasted.left(80)));
        QVERIFY(pasted.startsWith(QStringLiteral("# Long\n\nThe first paragraph.\n\n## Section\n")));
        QVERIFY(clipboard->mimeData()->html().endsWith(QStringLiteral("<p>The last paragraph.</p>")));
        QCOMPARE(file_text(m_root / "Long.md"), text);
    }

    // A long note cut whole with the keys, then Ctrl+Z: the clipboard gets
    // all of it and the file is emptied, and the undo brings all of it back
    // at once, the file holding it again byte for byte (the selection the
    // page set into the blocks brought back had the engine lay out every one
    // of them first: minutes of a page that answered nothing).
    void a_long_note_cut_whole_comes_back_whole_by_an_undo()
    {
        const std::string text = long_note() + "The last paragraph.\n";
        QWebEngineView* view = open_long_note(text);
        QVERIFY(view);
        // All of it shown: a cut while the rest is still coming is the editor's own.
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("[...document.querySelectorAll('#editor .ProseMirror > p')].at(-1)"
                                                                 "?.textContent === 'The last paragraph.'"))
                                     .toBool(),
            5 * PATIENCE_MS);
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror').focus()"));
        QTest::keyClick(view->focusProxy(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view->focusProxy(), Qt::Key_X, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(clipboard->text().endsWith(QStringLiteral("The last paragraph.\n")), 5 * PATIENCE_MS);
        QVERIFY(clipboard->text().startsWith(QStringLiteral("# Long\n\nThe first paragraph.\n\n## Section\n")));
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md").size() < 16, PATIENCE_MS);

        // The engine styles every block brought back at once, which on a
        // busy machine takes most of a minute: the bound only names an undo
        // that never comes.
        QTest::keyClick(view->focusProxy(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == text, 5 * PATIENCE_MS);
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QVERIFY(!w().pages.markdown_fallback);
    }

    // A note selected whole with the keys is drawn selected by the page (its
    // own selection collapsed, which the engine would walk block by block on
    // every frame) and copied whole all the same: the clipboard holds the
    // note's Markdown and its HTML, as another program reads them, the file
    // is left as it was, and a paste of the copy into the page puts the
    // blocks in again.
    void a_note_drawn_selected_whole_is_copied_whole_and_pasted_back()
    {
        const std::string text = "# Short\n\nThe first paragraph.\n\n- one item\n- two items\n\nThe last words.\n";
        QWebEngineView* view = open_long_note(text);
        QVERIFY(view);
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror').focus()"));
        QTest::keyClick(view->focusProxy(), Qt::Key_A, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror')"
                                                                 ".classList.contains('tavrik-whole-selected') && getSelection().isCollapsed"))
                                     .toBool(),
            PATIENCE_MS);
        QTest::keyClick(view->focusProxy(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(),
            QStringLiteral("# Short\n\nThe first paragraph.\n\n* one item\n* two items\n\nThe last words.\n"), PATIENCE_MS);
        const QMimeData* data = clipboard->mimeData();
        QVERIFY(data && data->hasHtml());
        const QString html = data->html();
        for (const QString& part : { QStringLiteral("<h1"), QStringLiteral("The first paragraph."), QStringLiteral("two items</p></li>"),
                 QStringLiteral("<p>The last words.</p>") })
            QVERIFY2(html.contains(part), qPrintable(html));
        QCOMPARE(file_text(m_root / "Long.md"), text);

        QTest::keyClick(view->focusProxy(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(view->focusProxy(), Qt::Key_V, Qt::ControlModifier);
        const auto count = [](const std::string& in, const std::string& what) {
            std::size_t n = 0;
            for (auto at = in.find(what); at != std::string::npos; at = in.find(what, at + 1))
                ++n;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(count(file_text(m_root / "Long.md"), "two items") == 2, PATIENCE_MS);
        const std::string pasted = file_text(m_root / "Long.md");
        QVERIFY2(pasted.starts_with("# Short\n\nThe first paragraph.\n\n"), pasted.c_str());
        QCOMPARE(count(pasted, "The first paragraph."), std::size_t(2));
        QCOMPARE(count(pasted, "The last words."), std::size_t(2));
        QCOMPARE(w().error.value_or(std::string()), std::string());
    }

    // A note of 16 KB never opened before shows its first screen at once and
    // the rest right after: keys typed as soon as it shows, a switch away and
    // back, and the file holds the whole note with exactly the typed text.
    void a_note_opened_anew_keeps_what_is_typed_at_once_and_all_of_its_text()
    {
        const std::string section = "## Section\n\nSome **bold** text, some _emphasis_, a [link](notes/other.md) and `code`.\n\n"
                                    "- a plain item\n- another item\n\n> a quote\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                                    "```js\nconst x = 1;\n```\n\n";
        std::string text = "# Sixteen\n\nThe first paragraph.\n\n";
        while (text.size() < 16 * 1024)
            text += section;
        text += "The last paragraph.\n";
        std::ofstream(m_root / "Sixteen.md", std::ios::binary) << text;
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);

        workspace::navigation::navigate(w(), document("Sixteen.md"));
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror p')?.textContent ?? ''"))
                                     .toString() == QStringLiteral("The first paragraph."),
            PATIENCE_MS);
        // The caret at the end of the first paragraph, and keys at once.
        run_script(view, QStringLiteral(
            "(() => { const editor = document.querySelector('#editor .ProseMirror'); editor.focus();"
            " const range = document.createRange(); range.selectNodeContents(editor.querySelector('p')); range.collapse(false);"
            " const selection = window.getSelection(); selection.removeAllRanges(); selection.addRange(range); })()"));
        QTest::keyClicks(view->focusProxy(), QStringLiteral(" Typed at once."));
        std::string typed = text;
        typed.replace(typed.find("The first paragraph."), 20, "The first paragraph. Typed at once.");
        // The switch once the page has taken the keys, as a user sees them
        // before choosing another note: the engine delivers keys and the
        // host's snapshot request apart, and while the page is busy with the
        // rest of the note the request may reach it first; keys arriving in
        // the hold of a switch belong to no note.
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("document.querySelector('#editor .ProseMirror p')?.textContent ?? ''"))
                                     .toString() == QStringLiteral("The first paragraph. Typed at once."),
            PATIENCE_MS);

        workspace::with_web_snapshot(w(), [](workspace::Workspace& inner) { workspace::navigation::navigate(inner, document("Plan.md")); });
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Sixteen.md") == typed, PATIENCE_MS);

        workspace::with_web_snapshot(w(), [](workspace::Workspace& inner) { workspace::navigation::navigate(inner, document("Sixteen.md")); });
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("The last paragraph.")), PATIENCE_MS);
        QCOMPARE(page_text(view).count(QStringLiteral("Typed at once.")), 1);
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QCOMPARE(file_text(m_root / "Sixteen.md"), typed);
    }

    // A long note typed into in the page's Markdown mode while another
    // program changed its file: the save merges the two and gives the page
    // the merged text, which the page shows (in the visual editor as well)
    // and goes on answering; the typing goes on where it was, and reaches
    // the file beside both changes.
    void a_long_note_merged_on_save_in_the_markdown_mode_shows_the_merged_text()
    {
        const std::string text = long_note();
        QWebEngineView* view = open_long_note(text);
        QVERIFY(view);
        auto* header = m_window->findChild<QWidget*>(QStringLiteral("header-bar"));
        const QString markdown_mode = QString::number(static_cast<int>(preferences::EditorMode::Markdown));
        QTRY_VERIFY_WITH_TIMEOUT(header && header->findChild<QAbstractButton*>(markdown_mode), PATIENCE_MS);
        QTest::mouseClick(header->findChild<QAbstractButton*>(markdown_mode), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("!document.getElementById('markdown-source').hidden")).toBool(), PATIENCE_MS);

        std::string theirs = text;
        theirs.replace(theirs.rfind("> a quote"), 9, "> a quote from another program");
        std::ofstream(m_root / "Long.md", std::ios::binary | std::ios::trunc) << theirs;
        pane_caret_at_line_end(view, 3);
        QTest::keyClicks(view->focusProxy(), QStringLiteral(" Typed in the source."));
        std::string merged = theirs;
        merged.replace(merged.find("The first paragraph."), 20, "The first paragraph. Typed in the source.");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == merged, PATIENCE_MS);
        const QString last_quote = QStringLiteral("[...document.querySelectorAll('#editor .ProseMirror > blockquote')].at(-1)?.textContent.trim() ?? ''");
        QTRY_COMPARE_WITH_TIMEOUT(run_script(view, last_quote).toString(), QStringLiteral("a quote from another program"), PATIENCE_MS);

        // The pane's caret stayed where the typing left it.
        QTest::keyClicks(view->focusProxy(), QStringLiteral(" And more."));
        merged.replace(merged.find("Typed in the source."), 20, "Typed in the source. And more.");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == merged, PATIENCE_MS);
        // On to another note, whose switch asks the page for its text first.
        QTest::mouseClick(header->findChild<QAbstractButton*>(QString::number(static_cast<int>(preferences::EditorMode::Visual))), Qt::LeftButton);
        workspace::with_web_snapshot(w(), [](workspace::Workspace& inner) { workspace::navigation::navigate(inner, document("Plan.md")); });
        QTRY_VERIFY_WITH_TIMEOUT(!w().pages.markdown_fallback && page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QVERIFY(!w().pages.markdown_fallback);
        QCOMPARE(file_text(m_root / "Long.md"), merged);
    }

    // The same in the visual editor: the merged text the save gives the
    // page is taken in (the page reads again the blocks typed into and the
    // other program's change) and shown, and the typing goes on where it was.
    void a_long_note_merged_on_save_in_the_visual_mode_shows_the_merged_text()
    {
        const std::string text = long_note();
        QWebEngineView* view = open_long_note(text);
        QVERIFY(view);

        std::string theirs = text;
        theirs.replace(theirs.rfind("> a quote"), 9, "> a quote from another program");
        std::ofstream(m_root / "Long.md", std::ios::binary | std::ios::trunc) << theirs;
        type_in_first_paragraph(view, QStringLiteral(" Page."));
        std::string merged = theirs;
        merged.replace(merged.find("The first paragraph."), 20, "The first paragraph. Page.");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == merged, PATIENCE_MS);
        const QString last_quote = QStringLiteral("[...document.querySelectorAll('#editor .ProseMirror > blockquote')].at(-1)?.textContent.trim() ?? ''");
        QTRY_COMPARE_WITH_TIMEOUT(run_script(view, last_quote).toString(), QStringLiteral("a quote from another program"), PATIENCE_MS);

        QTest::keyClicks(view->focusProxy(), QStringLiteral(" More."));
        merged.replace(merged.find("Page."), 5, "Page. More.");
        QTRY_VERIFY_WITH_TIMEOUT(file_text(m_root / "Long.md") == merged, PATIENCE_MS);
        workspace::with_web_snapshot(w(), [](workspace::Workspace& inner) { workspace::navigation::navigate(inner, document("Plan.md")); });
        QTRY_VERIFY_WITH_TIMEOUT(!w().pages.markdown_fallback && page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        QCOMPARE(w().error.value_or(std::string()), std::string());
        QCOMPARE(file_text(m_root / "Long.md"), merged);
    }

    void typed_text_is_written_when_the_window_closes()
    {
        QTRY_VERIFY_WITH_TIMEOUT(we::note_page(w()) && we::note_page(w())->ready, PATIENCE_MS);
        QWebEngineView* view = page_view();
        QTRY_VERIFY_WITH_TIMEOUT(page_text(view).contains(QStringLiteral("Hello from the page")), PATIENCE_MS);
        type_at_end(view, QStringLiteral(" before closing"));
        // Closed at once, before the autosave: the close asks the page first.
        m_window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window || !m_window->isVisible(), PATIENCE_MS);
        QCOMPARE(file_text(m_root / "Plan.md"), std::string("# Plan\n\nHello from the page before closing\n"));
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    // Drawn as the program draws here.
    we::apply_rendering();
    we::register_schemes();
    QApplication app(argc, argv);
    // The file dialogs of every window, as the program installs them.
    workspace::files::view::install();
    PageWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "page_window_test.moc"
