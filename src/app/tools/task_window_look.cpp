// Opens the single-task window of the first task of a notebook, to look at
// the inspector there under Xvfb (run by hand; not built with everything):
// task_window_look <notebook> <out.png>. The picture is taken once the
// window has settled.
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include "tavrik_core/task_service.h"

#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

#include <cstdio>

using namespace tavrik_desktop;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <notebook> <out.png>\n", argv[0]);
        return 2;
    }
    workspace::web_editor::apply_rendering();
    workspace::web_editor::register_schemes();
    QApplication application(argc, argv);
    auto session = tavrik_core::NotebookSession::open(argv[1]);
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().message.c_str());
        return 1;
    }
    auto tasks = tavrik_core::task_service::list(*session);
    if (!tasks || tasks->empty()) {
        std::fprintf(stderr, "no task in the notebook\n");
        return 1;
    }
    const auto task = tasks->front();
    app::Context context;
    context.make_workspace = app::view_workspace_factory({});
    auto opened = open_workspace_window(context,
        app::WindowTarget { app::WindowTarget::Task { std::move(*session), task, QString::fromStdString(task.title),
            std::nullopt } },
        true);
    if (!opened)
        return 1;
    const QString out = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(4000, &application, [out] {
        QScreen* screen = QGuiApplication::primaryScreen();
        const bool saved = screen && screen->grabWindow(0).save(out);
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return application.exec();
}
