// The version history's preview on a real editor page in the web engine,
// under a real X server: it becomes ready, shows the chosen version
// read-only, and a killed render process leaves the native view.
#include "tavrik_desktop/workspace/history/view/history_panel.h"

#include "fixture.h"
#include "page_script.h"

#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/saving.h"

#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>

#include <csignal>
#include <sys/types.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using tavrik_desktop::workspace::web_editor::testing::run_script;

namespace {

// Only how long a wait may last before the test gives up.
constexpr int PATIENCE_MS = 60000;

} // namespace

// One long test, because each stage needs the live page the stage before it left behind.
class HistoryEngineTest : public QObject {
    Q_OBJECT

private slots:
    void the_preview_page_shows_a_version_read_only_until_its_process_dies()
    {
        Scratch scratch;
        auto fakes = std::make_shared<Fakes>();
        // This text is on disk first, so saving the second one below turns it into the only
        // earlier version, at index 0.
        const auto root = scratch.notebook("Notes", { { "Plan.md", "# Plan\n\nfirst version\n" } });
        auto w = main_window(fakes, root);
        navigation::navigate(*w, document("Plan.md"));
        w->session->update_editor_text("# Plan\n\nsecond version\n");
        QVERIFY(save(*w));

        QWidget window;
        // The panel is added through window.layout() later, which needs a layout to be there.
        new QVBoxLayout(&window);
        window.resize(500, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        history::view::open_note_history(*w, window);
        // Opening only starts the reading of versions; the history appears once that is done.
        QTRY_VERIFY_WITH_TIMEOUT(w->history != nullptr, PATIENCE_MS);
        auto* h = qobject_cast<history::History*>(w->history.get());
        // Must come before the waits for the page, since it is the panel's preview area that hands
        // over the bounds.
        window.layout()->addWidget(history::view::history_panel(*w, &window));

        // The null check is repeated in each round, as the page may not have been made yet.
        QTRY_VERIFY_WITH_TIMEOUT(h->page() && h->page()->ready() && h->page()->loaded_any(), PATIENCE_MS);
        QVERIFY(h->page()->shows("# Plan\n\nfirst version\n"));
        QWebEngineView* view = window.findChildren<QWebEngineView*>().value(0);
        QVERIFY(view);
        // The text is loaded before the editor has drawn it, so the page is asked until it
        // appears.
        QTRY_VERIFY_WITH_TIMEOUT(
            run_script(view, QStringLiteral("document.body.innerText.includes('first version')")).toBool(),
            PATIENCE_MS);
        // Without an editor element the script gives undefined, which becomes an empty string and
        // fails the comparison too.
        QCOMPARE(run_script(view, QStringLiteral("document.querySelector('.ProseMirror')?.getAttribute('contenteditable')"))
                     .toString(),
            QStringLiteral("false"));
        QVERIFY(!h->native_preview());

        const qint64 pid = view->page()->renderProcessPid();
        // Also guards the kill below: a pid of 0 would signal the test's own process group.
        QVERIFY(pid > 0);
        // SIGKILL cannot be caught, so the page has no chance to report its end itself.
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(h->native_preview(), PATIENCE_MS);
        QVERIFY(!h->page());
        // The panel refreshes a turn after the history changes, so the native view is waited for
        // as well.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget*>("history-markdown-0")
                && window.findChild<QWidget*>("history-markdown-0")->isVisible(),
            PATIENCE_MS);
    }
};

QTEST_MAIN(HistoryEngineTest)
#include "engine_test.moc"
