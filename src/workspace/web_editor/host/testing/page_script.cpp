#include "page_script.h"

#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>

namespace tavrik_desktop::workspace::web_editor::testing {

namespace {

// Only how long a wait may last before the test gives up on an answer that
// never comes; every wait ends as soon as the answer is there.
constexpr int PATIENCE_MS = 60000;

} // namespace

QVariant run_script(QWebEnginePage* page, const QString& script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, PATIENCE_MS))
        qWarning("script did not finish: %s", qPrintable(script));
    return result;
}

QVariant run_script(QWebEngineView* view, const QString& script)
{
    return run_script(view->page(), script);
}

} // namespace tavrik_desktop::workspace::web_editor::testing
