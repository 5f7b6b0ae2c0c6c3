// Real pages of the bundle in the web engine: start-up while hidden, the
// channel's order, long messages in parts, a render process killed under the
// note, two pages kept apart, and the window's shortcuts while a page has the
// focus.
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include "captured_stderr.h"
#include "fixture.h"
#include "page_script.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"

#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <csignal>
#include <sys/types.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::web_editor;
using namespace tavrik_desktop::workspace::testing;

namespace {

// Only how long a wait may last before the test gives up on a state that
// never comes; every wait ends as soon as its state is there.
constexpr int PATIENCE_MS = 60000;

// The position in the recorded list stands for the order of arrival, and the scope tells which of
// the three handler methods took the message.
struct Delivery {
    EditorScope scope;
    PageMessage message;
};

// Takes the place of the workspace's page handler and keeps messages instead of acting on them.
// The three overrides differ only in the page they look up and the scope they note down; the work
// is done in record().
class RecordingHandler : public PageMessageHandler {
public:
    // Cases clear this before a step so that indexes count from zero again. Clearing it or adding
    // to it can leave pointers into it dangling, so a case may hold one only while no events are
    // processed.
    std::vector<Delivery> deliveries;

    // The page is looked up by the method's own scope, so a Ready from the task page cannot mark
    // the note page as ready.
    void web_message(Workspace& w, PageMessage m, QWidget&) override { record(w, note_page(w), EditorScope::Document, std::move(m)); }
    void task_web_message(Workspace& w, PageMessage m, QWidget&) override { record(w, task_page(w), EditorScope::Task, std::move(m)); }
    void canvas_web_message(Workspace& w, PageMessage m, QWidget&) override { record(w, canvas_page(w), EditorScope::Canvas, std::move(m)); }

    // Gives the message types of one scope in order of arrival. The strings are copies, so the
    // result stays usable after deliveries is cleared.
    std::vector<std::string> types(EditorScope scope) const
    {
        std::vector<std::string> out;
        for (const Delivery& d : deliveries) {
            if (d.scope == scope)
                out.push_back(std::string(message_type(d.message)));
        }
        return out;
    }

private:
    // Sets the flag that the cases wait on through page->ready, then stores the message. The page
    // may be null, and then the message is recorded all the same.
    void record(Workspace&, WebEditor* page, EditorScope scope, PageMessage m)
    {
        // The body has to be looked at here, before the push below moves the message away.
        if (page && std::holds_alternative<posted::Ready>(m.body))
            page->ready = true;
        deliveries.push_back({ scope, std::move(m) });
    }
};

// The engine's view among the window's children that belongs to `page`: the
// one most recently created when `index` is -1.
QWebEngineView* view_of(QWidget& window, int index)
{
    // A search through the whole tree below the window, so a view is found however deeply it is
    // nested.
    auto views = window.findChildren<QWebEngineView*>();
    // value() gives a null pointer when the index is out of range. With no views at all, an index
    // of -1 becomes 0 - 1 = -1 and also ends in null.
    return views.value(index < 0 ? views.size() - 1 : index);
}

bool contains(const std::vector<std::string>& types, const char* type)
{
    return std::find(types.begin(), types.end(), std::string(type)) != types.end();
}

using tavrik_desktop::workspace::web_editor::testing::run_script;

// Qt Test runs each private slot as a case, with init() before it and cleanup() after it, so every
// case starts with its own notebook, window and workspace. Waiting macros spin the event loop, and
// it is during those waits that page messages reach the handler.
class EngineTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> m_fakes;
    std::unique_ptr<Scratch> m_scratch;
    // Parent of the engine views: pages are opened into this window, and view_of() finds them by
    // searching it.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Workspace> m_workspace;
    // Shared with the workspace's wiring, so the case can read what was recorded while the
    // workspace delivers into the same object.
    std::shared_ptr<RecordingHandler> m_handler;
    std::filesystem::path m_root;

private slots:
    void init()
    {
        // Kept by the test as well as handed to the workspace, because a case runs the pending
        // timers by hand through it.
        m_fakes = std::make_shared<Fakes>();
        m_scratch = std::make_unique<Scratch>();
        m_root = m_scratch->notebook("Notes", { { "Plan.md", "# Plan\n" } });
        std::filesystem::create_directories(m_root / ".tavrik" / "images");
        // The width of 3 is what the picture case later expects to read back as naturalWidth. A
        // picture that fails to load gives -1 there, so the two outcomes cannot be confused.
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(QString::fromStdString((m_root / ".tavrik/images/a.png").string())));
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_window->show();
        // A child widget never counts as visible while its window is hidden. With the window up, a
        // view that reports itself hidden is hidden on its own account.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_workspace = main_window(m_fakes, m_root);
        // Opening the note gives the session an editor, which the check below requires before a
        // case goes on to open a page.
        navigation::navigate(*m_workspace, document("Plan.md"));
        QVERIFY(m_workspace->session && m_workspace->session->editor());
        m_handler = std::make_shared<RecordingHandler>();
        // Installed before the cases open their pages, so the first Ready of each page is recorded
        // too.
        m_workspace->wiring().page_handler = m_handler;
    }

    void cleanup()
    {
        // The workspace goes first, while the window that holds its pages' views still exists.
        m_workspace.reset();
        m_window.reset();
        // Lets events queued by the teardown run before the next case builds its fixture.
        QCoreApplication::processEvents();
    }

    void a_hidden_page_starts_and_its_messages_keep_their_order()
    {
        QVERIFY(open_note_page(*m_workspace, *m_window, PageLanguage::English));
        WebEditor* page = note_page(*m_workspace);
        // Before the page has loaded, scripts are refused: no generation.
        QVERIFY(!page->load_text(m_root, "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt));
        // The refused load has not used up a number. Loads that are accepted count up from here:
        // the first session is 1, the second 2.
        QCOMPARE(page->generation, std::uint64_t(0));
        // Loading goes on inside this wait; record() sets the flag when the page's Ready comes in.
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        // Being ready and being shown are separate states. Both the page's own flag and the real
        // widget are checked, since one could change without the other.
        QVERIFY(!page->visible);
        QVERIFY(!view_of(*m_window, -1)->isVisible());
        QVERIFY(contains(m_handler->types(EditorScope::Document), "ready"));
        // Its watch finds it ready.
        m_fakes->run_timers();
        // Runs the watch's timer by hand instead of waiting for it. A watch that took the page for
        // dead would have dropped it or switched to the Markdown fallback.
        QVERIFY(note_page(*m_workspace));
        QVERIFY(!m_workspace->pages.markdown_fallback);

        m_handler->deliveries.clear();
        // Eight posts, six deliveries: five changes and the outline arrive, while 'hello' is not
        // JSON and the object with only a generation has no type, so both are dropped.
        page->evaluate("for (let i = 0; i < 5; i++) window.ipc.postMessage(JSON.stringify({type: 'change', generation: i}));"
                       "window.ipc.postMessage('hello');window.ipc.postMessage('{\"generation\":1}');"
                       "window.ipc.postMessage(JSON.stringify({type: 'outline', headings: []}));");
        QTRY_COMPARE_WITH_TIMEOUT(m_handler->deliveries.size(), std::size_t(6), PATIENCE_MS);
        for (std::uint64_t i = 0; i < 5; ++i)
            QCOMPARE(m_handler->deliveries[i].message.generation, std::optional<std::uint64_t>(i));
        // The outline was posted last, after the two bad messages. Finding it at index 5 shows
        // that they left no gap and no entry behind.
        QCOMPARE(message_type(m_handler->deliveries[5].message), std::string_view("outline"));

        // Long messages are read off the UI thread; those posted after one
        // still wait for it, and an unreadable long one is dropped alone.
        m_handler->deliveries.clear();
        // The text is 3 characters repeated 100000 times, so 300000 in all. Five messages are
        // posted and four are expected: the third is put together without JSON.stringify, so the
        // bare quote after the first x ends its string early and the rest is not valid JSON.
        page->evaluate("const long = 'x\"\\n'.repeat(100000);"
                       "window.ipc.postMessage(JSON.stringify({type: 'change', generation: 10, text: long}));"
                       "window.ipc.postMessage(JSON.stringify({type: 'outline', generation: 11, headings: []}));"
                       "window.ipc.postMessage('{\"type\": \"change\", \"text\": \"' + long);"
                       "window.ipc.postMessage(JSON.stringify({type: 'save', generation: 12, text: long + 'y'}));"
                       "window.ipc.postMessage(JSON.stringify({type: 'outline', generation: 13, headings: []}));");
        QTRY_COMPARE_WITH_TIMEOUT(m_handler->deliveries.size(), std::size_t(4), PATIENCE_MS);
        std::string long_text;
        for (int i = 0; i < 100000; ++i)
            long_text += "x\"\n";
        // Generations 10, 11, 12 and 13 must come in that order, although the short outline 11
        // could be read much faster than the long change 10 before it.
        for (std::uint64_t i = 0; i < 4; ++i)
            QCOMPARE(m_handler->deliveries[i].message.generation, std::optional<std::uint64_t>(10 + i));
        // A change and a save both arrive as TextChange and are told apart by the save flag.
        // get_if gives null for another kind of body, so the pointer is tested first.
        const auto* first = std::get_if<posted::TextChange>(&m_handler->deliveries[0].message.body);
        QVERIFY(first && first->text == long_text && !first->save);
        // The extra 'y' sets this text apart from the first one, so a mix-up of the two long
        // messages would show.
        const auto* saved = std::get_if<posted::TextChange>(&m_handler->deliveries[2].message.body);
        QVERIFY(saved && saved->text == long_text + "y" && saved->save);
        QCOMPARE(message_type(m_handler->deliveries[3].message), std::string_view("outline"));

        // A session, styled and placed: the page shows.
        QVERIFY(page->load_text(m_root, "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt));
        // The visible flag is set by the time place() returns, whereas the widget itself may be
        // shown later, which is why only the widget is waited for.
        QVERIFY(page->place({ 0, 0, 600, 400 }, *m_window));
        QVERIFY(page->visible);
        QTRY_VERIFY_WITH_TIMEOUT(view_of(*m_window, -1)->isVisible(), PATIENCE_MS);
    }

    // The page's long messages come in parts and are delivered whole, each
    // in its place among the others; parts that cannot make a message (one
    // missing, two messages' parts interleaved) are dropped with a line in
    // the log, and what follows comes as it is.
    void long_messages_come_whole_from_their_parts()
    {
        QVERIFY(open_note_page(*m_workspace, *m_window, PageLanguage::English));
        WebEditor* page = note_page(*m_workspace);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        QVERIFY(page->load_text(m_root, "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt));
        // The second load makes the current session generation 2. Generation 1, used further down,
        // then belongs to a session the page has already left.
        QVERIFY(page->load_text(m_root, "Plan.md", "# Plan again\n", "Plan", std::nullopt, std::nullopt));
        // What the page posts of its own after a session is in before the case begins.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_handler->deliveries.begin(), m_handler->deliveries.end(), [](const Delivery& d) {
            return message_type(d.message) == "rendered" && d.message.generation == std::optional<std::uint64_t>(2);
        }), PATIENCE_MS);
        m_handler->deliveries.clear();
        // The case's own messages, by their generations.
        const std::vector<std::uint64_t> generations = { 20, 21, 22, 1, 24 };
        // Picks out the case's own messages, because the page may post others in between. The
        // pointers refer into deliveries and hold only until it changes; the checks that use them
        // run without a wait in between.
        auto delivered = [&] {
            std::vector<const PageMessage*> out;
            for (const Delivery& d : m_handler->deliveries)
                if (d.message.generation && std::count(generations.begin(), generations.end(), *d.message.generation))
                    out.push_back(&d.message);
            return out;
        };
        // Capturing starts before the script is sent, so the lines about dropped parts cannot be
        // missed.
        auto log = std::make_unique<CapturedStderr>();
        // About 1.5 million characters, pairs of surrogates among them.
        page->evaluate("{ const long = '\\u00e9\"\\n\\u{1F600}'.repeat(300000);"
                       "const post = (m) => window.tavrikHost.postMessage(JSON.stringify(m));"
                       "const part = (id, i, n, s) => window.ipc.postMessage('tavrik-part ' + id + ' ' + i + ' ' + n + '\\n' + s);"
                       "post({type: 'outline', generation: 20, headings: []});"
                       "post({type: 'change', generation: 21, text: long});"
                       "post({type: 'outline', generation: 22, headings: []});"
                       "const lost = JSON.stringify({type: 'save', generation: 23, text: 'lost'});"
                       "part(900, 0, 3, lost.slice(0, 10)); part(900, 2, 3, lost.slice(20));"
                       "part(901, 0, 2, lost.slice(0, 10)); part(902, 0, 2, lost.slice(0, 10));"
                       "part(901, 1, 2, lost.slice(10)); part(902, 1, 2, lost.slice(10));"
                       // A session left since: its message is the handlers' to judge.
                       "post({type: 'change', generation: 1, text: long + 'old', keys: 5});"
                       "post({type: 'outline', generation: 24, headings: []}); }");
        // Generation 24 is posted last, so once all five are in, the broken parts sent before it
        // have been dealt with as well.
        QTRY_COMPARE_WITH_TIMEOUT(delivered().size(), generations.size(), PATIENCE_MS);
        const std::vector<const PageMessage*> messages = delivered();
        std::string long_text;
        for (int i = 0; i < 300000; ++i)
            long_text += "\u00e9\"\n\U0001F600";
        // Generation 1 must stand between 22 and 24: messages are delivered in the order they were
        // posted, not sorted by session.
        for (std::size_t i = 0; i < generations.size(); ++i)
            QCOMPARE(messages[i]->generation, std::optional<std::uint64_t>(generations[i]));
        const auto* change = std::get_if<posted::TextChange>(&messages[1]->body);
        QVERIFY(change && change->text == long_text);
        const auto* old = std::get_if<posted::TextChange>(&messages[3]->body);
        QVERIFY(old && old->text == long_text + "old");
        // The key count has to survive the splitting and joining along with the text.
        QCOMPARE(messages[3]->keys, std::optional<std::uint64_t>(5));

        // The text is copied out first, since the capturing object is gone after the reset.
        const std::string text = log->text();
        log.reset();
        // Message 900 sends parts 0 and 2 of 3, so only one part counts before the gap. For 901
        // and 902 the second parts come after the other message has cut in, which leaves each with
        // one part of two.
        for (const char* line : { "message 900 after 1 of its 3 parts", "message 901 after 1 of its 2 parts",
                 "message 902 after 1 of its 2 parts" })
            QVERIFY2(text.find(line) != std::string::npos, line);
        // All the broken parts were cut from a save with generation 23. delivered() leaves that
        // number out, so the whole list is searched for it here.
        for (const Delivery& delivery : m_handler->deliveries)
            QVERIFY(delivery.message.generation != std::optional<std::uint64_t>(23));
    }

    // A long note goes to the page in parts, in turns of their own, and a
    // script handed over meanwhile runs once the page has the whole text.
    void a_long_text_reaches_the_page_whole_before_later_scripts()
    {
        QVERIFY(open_note_page(*m_workspace, *m_window, PageLanguage::English));
        WebEditor* page = note_page(*m_workspace);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        // The size is counted in UTF-8 bytes and the loop stops at or just past 1048576. Each
        // paragraph holds a 2-byte and a 4-byte character, so damage to characters where the text
        // is divided would show in the comparison.
        std::string text = "# Long\n\n";
        while (text.size() < 1024 * 1024)
            text += "A paragraph of a long note, \u017c\U0001F600 among its words.\n\n";
        QVERIFY(page->load_text(m_root, "Plan.md", text, "Plan", std::nullopt, std::nullopt));
        // Sent straight after the load, with no wait between them. If it overtook the text,
        // getMarkdown would return less than the whole note.
        page->evaluate("window.ipc.postMessage(JSON.stringify({type: 'change', generation: 77,"
                       " text: window.tavrikEditor.getMarkdown(false)}));");
        // any_of stops at the first match, so after a successful wait this points at the message
        // with generation 77. It stays valid below because no more events are processed.
        const PageMessage* change = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_handler->deliveries.begin(), m_handler->deliveries.end(), [&](const Delivery& d) {
            change = &d.message;
            return d.message.generation == std::optional<std::uint64_t>(77);
        }), PATIENCE_MS);
        const auto* body = std::get_if<posted::TextChange>(&change->body);
        QVERIFY(body && body->text);
        // Comparing the lengths first makes a failure report two numbers instead of a bare false
        // for a megabyte of text.
        QCOMPARE(body->text->size(), text.size());
        QVERIFY(*body->text == text);
    }

    void the_profile_is_shared_and_on_disk()
    {
        auto profile = shared_profile();
        QVERIFY(profile);
        // The profile is handed out as a plain handle; the cast confirms that it really is the
        // engine's profile before its settings are read.
        auto* engine = qobject_cast<QWebEngineProfile*>(profile.value());
        QVERIFY(engine);
        QVERIFY(!engine->isOffTheRecord());
        // The expected folder is built from XDG_DATA_HOME, so this holds only if the variable is
        // set and has not changed since the profile was made.
        QCOMPARE(engine->persistentStoragePath(),
            QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Tavrik Desktop/WebView2"));
        // A second call must give the very same object, not another profile on the same folder.
        QCOMPARE(shared_profile().value(), profile.value());
    }

    void messages_posted_before_the_channel_connects_come_first()
    {
        QVERIFY(open_note_page(*m_workspace, *m_window, PageLanguage::English));
        WebEditor* page = note_page(*m_workspace);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        QWebEngineView* view = view_of(*m_window, -1);
        QWebEngineScript early;
        // At document creation the script runs ahead of the page's own scripts, and in the main
        // world it sees the same window.ipc as they do.
        early.setInjectionPoint(QWebEngineScript::DocumentCreation);
        early.setWorldId(QWebEngineScript::MainWorld);
        early.setSourceCode(QStringLiteral("window.ipc.postMessage(JSON.stringify({type: 'early', generation: 1}));"
                                           "window.ipc.postMessage(JSON.stringify({type: 'early', generation: 2}));"));
        // An added script takes effect from the next load on, hence the reload below.
        view->page()->scripts().insert(early);
        m_handler->deliveries.clear();
        // Still true from the first load. Without clearing it, the wait after the reload would end
        // at once.
        page->ready = false;
        view->page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        auto types = m_handler->types(EditorScope::Document);
        // Two early messages and the Ready that ended the wait make three. The check also guards
        // the indexes used below.
        QVERIFY(types.size() >= 3);
        QCOMPARE(types[0], std::string("early"));
        QCOMPARE(types[1], std::string("early"));
        QCOMPARE(m_handler->deliveries[0].message.generation, std::optional<std::uint64_t>(1));
        QCOMPARE(m_handler->deliveries[1].message.generation, std::optional<std::uint64_t>(2));
    }

    void the_page_never_navigates_away()
    {
        QVERIFY(open_note_page(*m_workspace, *m_window, PageLanguage::English));
        WebEditor* page = note_page(*m_workspace);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        QWebEngineView* view = view_of(*m_window, -1);
        // The address carries the page's own host label, so it is built from the page and not
        // written out in full.
        const QString start = QStringLiteral("tavrik-editor://%1/index.html").arg(QString::fromStdString(page->host_label()));
        QCOMPARE(run_script(view, QStringLiteral("location.href")).toString(), start);
        // window.open returns null when no window was opened.
        QCOMPARE(run_script(view, QStringLiteral("window.open('tavrik-editor://%1/index.html') === null")
                               .arg(QString::fromStdString(page->host_label())))
                     .toBool(),
            true);
        m_handler->deliveries.clear();
        // The first target differs from the page's address only by its query, the second is
        // another site; neither may replace the document.
        for (const QString& target : { start + QStringLiteral("?x=1"), QStringLiteral("https://example.com/") }) {
            run_script(view, QStringLiteral("location.href = '%1'; true").arg(target));
            // The page is the same document: a global set now survives.
            run_script(view, QStringLiteral("window.__still = true"));
            // Shows that messages still get through after the attempt, and gives the page another
            // turn before its address is read.
            page->evaluate("window.ipc.postMessage(JSON.stringify({type: 'marker'}));");
            QTRY_VERIFY_WITH_TIMEOUT(!m_handler->types(EditorScope::Document).empty(), PATIENCE_MS);
            m_handler->deliveries.clear();
            // One comparison covers two things: if the global were lost, the expression would give
            // false, whose text is not the start address.
            QCOMPARE(run_script(view, QStringLiteral("window.__still === true && location.href")).toString(), start);
        }
        QCOMPARE(view->url().toString(), start);
    }

    void a_killed_render_process_falls_back_to_markdown()
    {
        QVERIFY(open_note_page(*m_workspace, *m_window, PageLanguage::Polish));
        WebEditor* page = note_page(*m_workspace);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        QVERIFY(page->load_text(m_root, "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt));
        // The page was loaded without this line. Finding it in the fallback shows that the text
        // comes from the session and not from what the page was first given.
        m_workspace->session->update_editor_text("# Plan\ntyped\n");
        const qint64 pid = view_of(*m_window, -1)->page()->renderProcessPid();
        // Needed before the kill: a pid of 0 would send the signal to the test's own process
        // group.
        QVERIFY(pid > 0);
        // SIGKILL cannot be caught, so the page has no chance to post anything before it goes.
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_workspace->pages.markdown_fallback, PATIENCE_MS);
        QVERIFY(!m_workspace->pages.note);
        QCOMPARE(m_workspace->pages.markdown->text(), QStringLiteral("# Plan\ntyped\n"));
    }

    void a_killed_task_page_is_given_up()
    {
        QVERIFY(open_task_page(*m_workspace, *m_window, PageLanguage::Polish));
        QTRY_VERIFY_WITH_TIMEOUT(task_page(*m_workspace)->ready, PATIENCE_MS);
        // The task page's messages must come through task_web_message alone; a Ready under the
        // Document scope would mean they were routed to the note.
        QVERIFY(m_handler->types(EditorScope::Document).empty());
        QVERIFY(contains(m_handler->types(EditorScope::Task), "ready"));
        const qint64 pid = view_of(*m_window, -1)->page()->renderProcessPid();
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_workspace->pages.task_failed, PATIENCE_MS);
        QVERIFY(!m_workspace->pages.task);
        // The description stays editable after the page is lost, as plain Markdown.
        QCOMPARE(m_workspace->inspector.description_mode, tavrik_desktop::preferences::EditorMode::Markdown);
    }

    void a_killed_canvas_page_is_dropped_with_an_error_line()
    {
        QVERIFY(open_canvas_page(*m_workspace, *m_window, PageLanguage::Polish));
        QTRY_VERIFY_WITH_TIMEOUT(canvas_page(*m_workspace)->ready, PATIENCE_MS);
        // Set by hand, so that there is an edit in progress for the loss of the page to end.
        m_workspace->canvas.editing = tavrik_desktop::workspace::canvas::CanvasEditing { "c1", std::nullopt, true };
        const qint64 pid = view_of(*m_window, -1)->page()->renderProcessPid();
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_workspace->pages.canvas, PATIENCE_MS);
        QVERIFY(m_workspace->error);
        // The Markdown fallback belongs to the note and must not be set off by the canvas page.
        QVERIFY(!m_workspace->pages.markdown_fallback);
        // The card's editing ends with its page.
        QVERIFY(!m_workspace->canvas.editing);
    }

    void two_pages_see_only_their_own_page_and_pictures()
    {
        // The order matters: the note page is opened first, so its view is the one at index 0
        // below.
        QVERIFY(open_note_page(*m_workspace, *m_window, PageLanguage::Polish));
        QVERIFY(open_canvas_page(*m_workspace, *m_window, PageLanguage::Polish));
        WebEditor* note = note_page(*m_workspace);
        WebEditor* canvas = canvas_page(*m_workspace);
        QTRY_VERIFY_WITH_TIMEOUT(note->ready && canvas->ready, PATIENCE_MS);
        QVERIFY(note->host_label() != canvas->host_label());
        QVERIFY(note->load_text(m_root, "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt));
        QVERIFY(canvas->load_text(m_root, "Board.canvas", "card", "", std::nullopt, std::string("c1")));
        QWebEngineView* note_view = view_of(*m_window, 0);

        // %2E is an encoded dot, so this names .tavrik/images/a.png as written in init(), behind
        // the notebook's label.
        const std::string picture = "/" + asset_host(m_root) + "/%2Etavrik/images/a%2Epng";
        // Loads the picture inside the note page and returns its width, or -1 when the load is
        // refused. runJavaScript does not wait for a promise, so the result is left in window.__w
        // and polled from there.
        auto width_of = [&](const std::string& url) {
            // The address contains %2E, which arg() would take for place marker 2. That works
            // because each string built here gets a single arg() call; a second one chained on
            // would overwrite part of the address.
            const QString script = QStringLiteral(
                "new Promise(function (done) { var i = new Image(); i.onload = function () { done(i.naturalWidth); };"
                "i.onerror = function () { done(-1); }; i.src = '%1'; })")
                                       .arg(QString::fromStdString(url));
            // Clearing the global first keeps the poll from picking up the width left by an
            // earlier call.
            run_script(note_view, QStringLiteral("window.__w = undefined; (%1).then(function (w) { window.__w = w; });").arg(script));
            QVariant width;
            (void)QTest::qWaitFor([&] { width = run_script(note_view, QStringLiteral("window.__w")); return width.isValid() && !width.isNull(); }, PATIENCE_MS);
            return width.toInt();
        };
        QCOMPARE(width_of("tavrik-asset://" + note->host_label() + picture), 3);
        // Another page's host, or another notebook's label, is refused.
        QCOMPARE(width_of("tavrik-asset://" + canvas->host_label() + picture), -1);
        QCOMPARE(width_of("tavrik-asset://" + note->host_label() + "/notebook-0000000000000000/%2Etavrik/images/a%2Epng"), -1);
    }

    void window_shortcuts_go_to_the_focused_page()
    {
        int fired = 0;
        auto* action = new QAction(m_window.get());
        action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        // Such a shortcut fires only while its window is the active one, so the window is
        // activated and waited for before a key is sent.
        action->setShortcutContext(Qt::WindowShortcut);
        m_window->addAction(action);
        connect(action, &QAction::triggered, this, [&fired] { ++fired; });

        QVERIFY(open_note_page(*m_workspace, *m_window, PageLanguage::Polish));
        WebEditor* page = note_page(*m_workspace);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        QVERIFY(page->load_text(m_root, "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt));
        // The page takes the left 600 pixels. The plain widget added below starts at 700, so the
        // two do not overlap in the 900-pixel window.
        QVERIFY(page->place({ 0, 0, 600, 400 }, *m_window));
        QWebEngineView* view = view_of(*m_window, -1);
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window.get());
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == m_window.get(), PATIENCE_MS);
        // The window's own action does fire from a widget beside the page.
        auto* other = new QWidget(m_window.get());
        other->setFocusPolicy(Qt::StrongFocus);
        other->setGeometry(700, 0, 100, 100);
        other->show();
        other->setFocus();
        // This proves that the shortcut works in this window. Without it, a count of 0 at the end
        // could simply mean that the action never fires.
        QTest::keyClick(other, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(fired, 1);
        fired = 0;
        // The view hands its focus to an inner widget of the engine, which may not exist yet. Keys
        // have to be sent to that widget to reach the page.
        QTRY_VERIFY_WITH_TIMEOUT(view->focusProxy() != nullptr, PATIENCE_MS);
        view->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(view->focusProxy()->hasFocus(), PATIENCE_MS);
        m_handler->deliveries.clear();

        QTest::keyClick(view->focusProxy(), Qt::Key_W, Qt::ControlModifier);
        auto has = [this](const char* type) {
            auto types = m_handler->types(EditorScope::Document);
            return std::find(types.begin(), types.end(), std::string(type)) != types.end();
        };
        QTRY_VERIFY_WITH_TIMEOUT(has("close-tab"), PATIENCE_MS);
        // Everything the page posted after the key has arrived once this
        // marker has.
        page->evaluate("window.ipc.postMessage(JSON.stringify({type: 'marker'}));");
        QTRY_VERIFY_WITH_TIMEOUT(has("marker"), PATIENCE_MS);
        auto types = m_handler->types(EditorScope::Document);
        // Exactly one message for one key press: the key must be neither lost nor reported twice.
        QCOMPARE(std::count(types.begin(), types.end(), std::string("close-tab")), 1);
        // The page took the key, so the window's action must not have run as well.
        QCOMPARE(fired, 0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Custom URL schemes have to be registered before the application object is created; the
    // engine does not accept them later.
    register_schemes();
    QApplication app(argc, argv);
    EngineTest test;
    // Returns the number of failed cases, so the process exits with 0 only when all have passed.
    return QTest::qExec(&test, argc, argv);
}

#include "engine_test.moc"
