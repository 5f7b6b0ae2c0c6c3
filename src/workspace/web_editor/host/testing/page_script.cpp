#include "page_script.h"

#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>

#include <memory>

namespace tavrik_desktop::workspace::web_editor::testing {

namespace {

// Only how long a wait may last before the test gives up on an answer that
// never comes; every wait ends as soon as the answer is there.
constexpr int PATIENCE_MS = 60000;

} // namespace

QVariant run_script(QWebEnginePage* page, const QString& script)
{
    // Shared with the callback: a script not answered in time is answered
    // when the page goes, long after this call returned.
    struct Answer {
        QVariant value;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    if (!QTest::qWaitFor([&] { return answer->done; }, PATIENCE_MS))
        qWarning("script did not finish: %s", qPrintable(script));
    return answer->value;
}

QVariant run_script(QWebEngineView* view, const QString& script)
{
    return run_script(view->page(), script);
}

} // namespace tavrik_desktop::workspace::web_editor::testing
