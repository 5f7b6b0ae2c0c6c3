// The snapshot exchange with a real note page in the engine: typed text
// reaches a gated action, the page is read-only while it answers and
// editable afterwards; a composition in progress gives the blocked reply.
#include "tavrik_desktop/workspace/web_editor/snapshot.h"

#include "fixture.h"
#include "page_script.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"

#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace we = tavrik_desktop::workspace::web_editor;

namespace {

// Only how long a wait may last before the test gives up.
constexpr int PATIENCE_MS = 60000;

using tavrik_desktop::workspace::web_editor::testing::run_script;

const QString EDITABLE = QStringLiteral("document.querySelector('.ProseMirror').getAttribute('contenteditable')");

} // namespace

class SnapshotEngineTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> m_fakes;
    std::unique_ptr<Scratch> m_scratch;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Workspace> m_workspace;
    std::filesystem::path m_root;
    QWebEngineView* m_view = nullptr;

private slots:
    void init()
    {
        m_fakes = std::make_shared<Fakes>();
        m_scratch = std::make_unique<Scratch>();
        m_root = m_scratch->notebook("Notes", { { "Plan.md", "# Plan\n" }, { "Other.md", "# Other\n" } });
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_workspace = main_window(m_fakes, m_root);
        navigation::navigate(*m_workspace, document("Plan.md"));
        we::setup_snapshot(m_workspace->wiring());
        QVERIFY(we::open_note_page(*m_workspace, *m_window, we::PageLanguage::English));
        we::WebEditor* page = we::note_page(*m_workspace);
        QTRY_VERIFY_WITH_TIMEOUT(page->ready, PATIENCE_MS);
        QVERIFY(page->load_text(m_root, "Plan.md", "# Plan\n", "Plan", std::nullopt, std::nullopt));
        page->document = { m_root, "Plan.md" };
        QVERIFY(page->place({ 0, 0, 800, 600 }, *m_window));
        m_view = m_window->findChildren<QWebEngineView*>().value(0);
        QVERIFY(m_view);
        QTRY_VERIFY_WITH_TIMEOUT(m_view->isVisible(), PATIENCE_MS);
        QTRY_COMPARE_WITH_TIMEOUT(run_script(m_view, EDITABLE).toString(), QStringLiteral("true"), PATIENCE_MS);
        // The caret at the end of the heading, the keyboard in the page.
        m_view->setFocus();
        run_script(m_view, QStringLiteral("(() => { const e = document.querySelector('.ProseMirror'); e.focus();"
                                   "const s = getSelection(); s.selectAllChildren(e); s.collapseToEnd(); })()"));
    }

    void cleanup()
    {
        m_workspace.reset();
        m_window.reset();
        QCoreApplication::processEvents();
    }

    void typed_text_reaches_the_gated_action()
    {
        QWidget* target = m_view->focusProxy() ? m_view->focusProxy() : m_view;
        QTest::keyClicks(target, QStringLiteral(" typed"));
        QTRY_VERIFY_WITH_TIMEOUT(
            run_script(m_view, QStringLiteral("window.tavrikEditor.getMarkdown(false)")).toString().contains(QStringLiteral("typed")),
            PATIENCE_MS);

        std::optional<std::string> seen;
        we::with_web_snapshot(*m_workspace, [&seen](Workspace& w) { seen = w.session->editor()->text; });
        QVERIFY(!seen);
        // Queued behind the request in the page, which holds its input then
        // without making the editor non-editable (that restyles the note).
        QCOMPARE(run_script(m_view, EDITABLE).toString(), QStringLiteral("true"));
        QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), PATIENCE_MS);
        QVERIFY2(seen->find("typed") != std::string::npos, seen->c_str());
        QCOMPARE(m_workspace->session->editor()->text, *seen);
        QTRY_COMPARE_WITH_TIMEOUT(run_script(m_view, EDITABLE).toString(), QStringLiteral("true"), PATIENCE_MS);
    }

    void typing_then_switching_at_once_keeps_every_character()
    {
        QWidget* target = m_view->focusProxy() ? m_view->focusProxy() : m_view;
        QTest::keyClicks(target, QStringLiteral(" typed at once"));
        // The keys travel to the page's process apart from the host's
        // messages; once its document holds them, the click on another note
        // comes at once: the page has not reported them yet.
        QTRY_VERIFY_WITH_TIMEOUT(run_script(m_view, QStringLiteral("window.tavrikEditor.getMarkdown(false)"))
                                     .toString()
                                     .contains(QStringLiteral("typed at once")),
            PATIENCE_MS);
        navigation::navigate_from_ui(*m_workspace, document("Other.md"));
        QTRY_COMPARE_WITH_TIMEOUT(m_workspace->session->editor()->document.path(), rel("Other.md"), PATIENCE_MS);
        // Leaving saved the note with everything typed.
        QFile saved(QString::fromStdString((m_root / "Plan.md").string()));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        QVERIFY2(text.contains("# Plan typed at once"), text.constData());
    }

    void an_untouched_page_leaves_the_session_text_as_it_is()
    {
        // The session's text changed after the page's load, as a task ticked
        // on the board changes it: the page's older copy does not come back
        // over it.
        m_workspace->session->update_editor_text("# Plan\n\n- [x] ticked elsewhere\n");
        std::optional<std::string> seen;
        we::with_web_snapshot(*m_workspace, [&seen](Workspace& w) { seen = w.session->editor()->text; });
        QTRY_VERIFY_WITH_TIMEOUT(seen.has_value(), PATIENCE_MS);
        QCOMPARE(*seen, std::string("# Plan\n\n- [x] ticked elsewhere\n"));
        QCOMPARE(we::note_page(*m_workspace)->text, std::string("# Plan\n"));
        QTRY_COMPARE_WITH_TIMEOUT(run_script(m_view, EDITABLE).toString(), QStringLiteral("true"), PATIENCE_MS);
    }

    void a_composition_in_progress_gives_the_blocked_reply()
    {
        // Qt's preedit on the focus proxy does not reach the page under a
        // bare X server (no input method); the page sees the same events
        // from a composition started in its document.
        run_script(m_view, QStringLiteral("document.querySelector('.ProseMirror').dispatchEvent("
                                   "new CompositionEvent('compositionstart', { bubbles: true, data: 'ą' }))"));

        bool ran = false;
        we::with_web_snapshot(*m_workspace, [&ran](Workspace&) { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(m_workspace->error.has_value(), PATIENCE_MS);
        QVERIFY(!ran);
        QCOMPARE(*m_workspace->error, std::string(tavrik_desktop::locale::tr(we::NOTE_BLOCKED)));
        QVERIFY(!we::note_page(*m_workspace)->pending_snapshot);
        // A blocked page stays editable.
        QCOMPARE(run_script(m_view, EDITABLE).toString(), QStringLiteral("true"));
    }
};

int main(int argc, char** argv)
{
    we::register_schemes();
    QApplication app(argc, argv);
    SnapshotEngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "engine_test.moc"
