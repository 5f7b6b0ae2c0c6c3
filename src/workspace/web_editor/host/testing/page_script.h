// Waiting on a page's scripts in the tests that run the page in Qt WebEngine.
#pragma once

#include <QtCore/QVariant>

class QString;
class QWebEnginePage;
class QWebEngineView;

namespace tavrik_desktop::workspace::web_editor::testing {

// Runs `script` in the page's main world and waits for its value, spinning
// the event loop. A script that has not answered within a minute gives a
// warning naming it and an invalid value. UI thread.
QVariant run_script(QWebEnginePage* page, const QString& script);
QVariant run_script(QWebEngineView* view, const QString& script);

} // namespace tavrik_desktop::workspace::web_editor::testing
