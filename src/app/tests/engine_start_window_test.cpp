// The page engine's start in the program's main window: it comes before the
// window shows where a note page will follow (a notebook being listed),
// and not in a window without a notebook, nor where the engine may not
// start. The engine is the process's one, started once, so the windows
// that must not start it come first.
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

using namespace tavrik_desktop;
namespace we = tavrik_desktop::workspace::web_editor;

namespace {

constexpr int PATIENCE_MS = 60000;

// Whether the engine had started when the window received its show.
class ShowRecorder final : public QObject {
public:
    std::optional<bool> engine_at_show;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !engine_at_show)
            engine_at_show = we::engine_started();
        return false;
    }
};

// A main window opened as the program opens it (shown a few turns after its
// build) on `root`, or on no notebook; whether the engine had started at
// its show, and whether it had a few turns later, the window then closed.
struct Started {
    bool at_show = false;
    bool after = false;
};
std::optional<Started> open_main_window(const std::optional<std::filesystem::path>& root)
{
    app::Context context;
    context.make_workspace = app::view_workspace_factory({});
    context.showing = app::Showing::AfterBuild;
    auto opened = open_workspace_window(context, app::WindowTarget { app::WindowTarget::Main { root, false } }, true);
    if (!opened)
        return std::nullopt;
    QPointer<QWidget> window = *opened;
    ShowRecorder recorder;
    window->installEventFilter(&recorder);
    const bool exposed = QTest::qWaitFor([&] { return window && window->isVisible(); }, PATIENCE_MS)
        && QTest::qWaitForWindowExposed(window, PATIENCE_MS);
    // Well inside the quiet second after which the window starts its page.
    QTest::qWait(100);
    const Started started { recorder.engine_at_show.value_or(false), we::engine_started() };
    if (window)
        window->removeEventFilter(&recorder);
    delete window.data();
    QCoreApplication::processEvents();
    if (!exposed || !recorder.engine_at_show)
        return std::nullopt;
    return started;
}

} // namespace

class EngineStartWindowTest : public QObject {
    Q_OBJECT

private slots:
    void the_engine_starts_before_the_show_only_where_a_note_page_follows()
    {
        QTemporaryDir dir;
        const std::filesystem::path root = std::filesystem::canonical(dir.path().toStdString());
        std::ofstream(root / "Plan.md", std::ios::binary) << "# Plan\n";

        // No notebook: no note to open, nothing started.
        auto none = open_main_window(std::nullopt);
        QVERIFY(none);
        QVERIFY(!none->at_show);
        QVERIFY(!none->after);

        // As the root user with the sandbox on the engine may not start (its
        // notes open in the plain editor): nothing is tried before the show.
        if (::geteuid() == 0) {
            const QByteArray sandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
            const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
            qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
            qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
            auto refused = open_main_window(root);
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandbox);
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
            QVERIFY(refused);
            QVERIFY(!refused->at_show);
            QVERIFY(!refused->after);
        }

        // A notebook: started in a turn before the window shows.
        auto notebook = open_main_window(root);
        QVERIFY(notebook);
        QVERIFY(notebook->at_show);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    we::apply_rendering();
    we::register_schemes();
    QApplication app(argc, argv);
    EngineStartWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "engine_start_window_test.moc"
