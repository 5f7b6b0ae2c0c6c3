// A toolbar command with a real card page in the engine: a character typed
// into a sticky reaches the board before the new text card is added and
// opened.
#include "tavrik_desktop/workspace/canvas/commands.h"

#include "fixture.h"
#include "page_script.h"

#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
namespace cv = tavrik_desktop::workspace::canvas;
namespace we = tavrik_desktop::workspace::web_editor;
using tavrik_desktop::workspace::web_editor::testing::run_script;

namespace {

// Only how long a wait may last before the test gives up.
constexpr int PATIENCE_MS = 60000;

// The single sticky starts with rich set to false and the text "Note", so the later checks on a
// changed text, on rich being true and on a count of two nodes each show a real change.
const char* const BOARD = R"({
  "version": 2,
  "nodes": [
    { "id": "s1", "kind": "sticky", "x": 0, "y": 0, "width": 184, "height": 124, "text": "Note", "color": "yellow", "rich": false }
  ],
  "edges": []
}
)";

} // namespace

// Qt Test finds the private slots through the meta-object and runs init and cleanup around the
// test slot, so each run gets a fresh notebook, window and workspace.
class CanvasEngineTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> m_fakes;
    std::unique_ptr<Scratch> m_scratch;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Workspace> m_workspace;
    std::filesystem::path m_root;

private slots:
    void init()
    {
        m_fakes = std::make_shared<Fakes>();
        m_scratch = std::make_unique<Scratch>();
        m_root = m_scratch->notebook("Notes", { { "Board.canvas", BOARD } });
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_window->show();
        // The wait returns false if the window isn't exposed in time, and QVERIFY then leaves init
        // before a workspace is built.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_workspace = main_window(m_fakes, m_root);
        WindowWiring& wiring = m_workspace->wiring();
        we::setup_placing(wiring);
        we::setup_page_messages(wiring);
        cv::setup_canvas(wiring);
        we::setup_snapshot(wiring);
        navigation::navigate(*m_workspace, document("Board.canvas"));
        QVERIFY(m_workspace->session && m_workspace->session->editor());
    }

    // The workspace goes before the window, because the test places the card editor in that
    // window. Declaring m_window ahead of m_workspace gives the same order if the members are
    // destroyed without this slot.
    void cleanup()
    {
        m_workspace.reset();
        m_window.reset();
        QCoreApplication::processEvents();
    }

    void typed_text_lands_before_the_new_card()
    {
        Workspace& w = *m_workspace;
        cv::CanvasState& state = w.canvas;
        auto load = [&] {
            state.load(cv::CanvasKey { m_root, rel("Board.canvas") }, w.session->editor()->text, std::nullopt, {});
        };
        load();
        QVERIFY(!state.invalid);
        state.viewport = { 0, 0, 900, 700 };
        state.selection = { "s1" };
        cv::edit_canvas_node(w);
        QVERIFY(state.editing);

        // What the page render does every frame for the edited card.
        const we::Bounds area { 100, 100, 320, 200 };
        // The macro evaluates its expression again on each poll and runs the event loop in
        // between, so the lambda repeats the placing until the page has loaded. It tests
        // state.editing first because the edit may be empty.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                we::place_canvas_editor(w, area, *m_window);
                return state.editing && state.editing->loaded;
            }(),
            PATIENCE_MS);
        auto* view = m_window->findChild<QWebEngineView*>();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), PATIENCE_MS);
        const QString editable = QStringLiteral("document.querySelector('.ProseMirror').getAttribute('contenteditable')");
        // Loading alone isn't enough: keys sent before the element is editable would be lost.
        QTRY_COMPARE_WITH_TIMEOUT(run_script(view, editable).toString(), QStringLiteral("true"), PATIENCE_MS);
        view->setFocus();
        // The caret is collapsed to the end of the content, so the typed character follows "Note"
        // and doesn't replace a selection.
        run_script(view, QStringLiteral("(() => { const e = document.querySelector('.ProseMirror'); e.focus();"
                                        "const s = getSelection(); s.selectAllChildren(e); s.collapseToEnd(); })()"));
        // Key events have to reach the widget that takes input for the web view, which is its
        // focus proxy when it has one.
        QWidget* target = view->focusProxy() ? view->focusProxy() : view;
        QTest::keyClicks(target, QStringLiteral("!"));
        // Two waits work together: "Note" passes this one but not the next, and an empty result
        // passes the next but not this one. Only existing text with a change to it, such as
        // "Note!", passes both.
        QTRY_VERIFY_WITH_TIMEOUT(run_script(view, QStringLiteral("window.tavrikEditor.getMarkdown(false)"))
                                     .toString()
                                     .contains(QStringLiteral("Note")),
            PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(
            run_script(view, QStringLiteral("window.tavrikEditor.getMarkdown(false)")).toString() != QStringLiteral("Note"),
            PATIENCE_MS);
        // The expected text is read from the page itself, so the board is compared with exactly
        // what the editor produces.
        const std::string markdown
            = run_script(view, QStringLiteral("window.tavrikEditor.getMarkdown(false)")).toString().toStdString();

        // At once, whether or not the page has reported the key yet.
        cv::run_canvas_tool(w, *m_window, "canvas-add-text");
        // The count is polled because the new node may arrive only after the command has returned,
        // once events have run.
        QTRY_COMPARE_WITH_TIMEOUT(state.board.nodes.size(), std::size_t(2), PATIENCE_MS);
        const cv::Node& sticky = state.board.nodes[0];
        QCOMPARE(sticky.text, markdown);
        QVERIFY(sticky.rich);
        const cv::Node& text = state.board.nodes[1];
        QCOMPARE(text.kind, cv::NodeKind::Text);
        QVERIFY(state.editing);
        QCOMPARE(state.editing->id, text.id);
        // The edit has moved to the new card, whose page hasn't loaded yet; loaded was true for
        // the sticky before the command.
        QVERIFY(!state.editing->loaded);
        // The board before the new card already held the typed text.
        QVERIFY(!state.undo.empty());
        // One node holding the typed text means the newest undo entry lies between the two
        // changes. Had the card been added first, this entry would still hold "Note".
        QCOMPARE(state.undo.back().nodes.size(), std::size_t(1));
        QCOMPARE(state.undo.back().nodes[0].text, markdown);
    }
};

int main(int argc, char** argv)
{
    // Qt WebEngine needs custom URL schemes registered before the application object is created,
    // so this call must stay first.
    we::register_schemes();
    QApplication app(argc, argv);
    CanvasEngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "engine_test.moc"
