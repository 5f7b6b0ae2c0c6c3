// Pictures of the "MCP" dialog over a sample workspace window, opened by the
// window's OpenAiPanel action, in the light and dark themes: switched off,
// on, after a copy, and with the port taken by another program. Run under
// Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" tavrik_desktop_workspace_ai_panel_look <folder>
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/ai_panel/ai_panel.h"
#include "tavrik_desktop/workspace/view/root_actions.h"
#include "tavrik_desktop/workspace/view/workspace_window.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "fixture.h"

#include "tavrik_core/ai/server.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;

namespace {

// The picture is grabbed from the screen, not rendered from the widget, so the window must be
// shown and painted by the time of the grab.
void shoot(QWidget& window, const QString& file)
{
    // Handling events can queue more of them, such as a repaint after a layout change, hence
    // several rounds; the wait below then gives timers time to fire.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(150);
    window.screen()->grabWindow(window.winId()).toImage().save(file);
    std::printf("%s\n", qPrintable(file));
}

// Picks the visible top-level widget that has an AiPanel among its descendants at any depth; null
// when there is none, which main turns into exit code 1.
QWidget* dialog()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<ai_panel::AiPanel*>())
            return top;
    return nullptr;
}

// A listening socket on a free loopback port; its number.
std::uint16_t take_port(int& fd)
{
    // The descriptor goes out through `fd` because the port stays taken only while the socket is
    // open; the caller closes it.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port field is still zero from the initialisation, so bind lets the system choose a free
    // port, and getsockname then reads the chosen number back into `address`.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    testing::Scratch scratch;
    const auto root = scratch.notebook("Notatki", { { "Plan tygodnia.md", "# Plan tygodnia\n\nPrzegląd projektu.\n" } });
    // Each pass builds its own fakes, workspace and window; only the scratch notebook and the
    // output folder are shared. The light pass comes first.
    for (const bool dark : { false, true }) {
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        auto fakes = std::make_shared<testing::Fakes>();
        fakes->system_locale = QStringLiteral("pl_PL");
        auto w = testing::main_window(fakes, root, true);
        w->preferences = preferences;
        std::uint16_t port = 0;
        // `port` is captured by reference, so a start uses the value it has at that moment: 0 at
        // first, the blocker's number once it is assigned below.
        w->wiring().ports.start_mcp_server = [&port] {
            tavrik_core::ai::ServerOptions options;
            options.port = port;
            return tavrik_core::ai::McpServer::start_with_local_io({}, nullptr, options);
        };
        view::WorkspaceWindow window(*w);
        theme::QtWindowPort theme_port(&window);
        theme::apply(preferences, theme_port);
        window.resize(1100, 720);
        window.show();
        QTest::qWaitForWindowExposed(&window);
        const QString scheme = dark ? "dark" : "light";

        window.root_action(view::RootAction::OpenAiPanel)->trigger();
        // Gives the dialog time to appear before dialog() searches the visible windows.
        QTest::qWait(100);
        QWidget* d = dialog();
        if (!d) {
            std::fprintf(stderr, "no dialog\n");
            return 1;
        }
        shoot(*d, out + "/mcp-off-" + scheme + ".png");
        auto* toggle = d->findChild<QAbstractButton*>("toggle-mcp");
        QTest::mouseClick(toggle, Qt::LeftButton);
        shoot(*d, out + "/mcp-on-" + scheme + ".png");
        QTest::mouseClick(d->findChild<QPushButton*>("claude"), Qt::LeftButton);
        shoot(*d, out + "/mcp-copied-" + scheme + ".png");
        // Switches off again, so that the next click is a fresh start, which reads the new `port`.
        QTest::mouseClick(toggle, Qt::LeftButton);

        int blocker = -1;
        // The blocker must listen before the click below and stay open until the picture is taken.
        port = take_port(blocker);
        QTest::mouseClick(toggle, Qt::LeftButton);
        shoot(*d, out + "/mcp-busy-" + scheme + ".png");
        ::close(blocker);
        modal::close(&window);
        QTest::qWait(50);
    }
    return 0;
}
