// Opens a note in the main window with its link previews fetched from the
// loopback test server behind the host "garden.test", to look at the cards
// under Xvfb (run by hand; not built with everything):
// link_preview_look <notebook> <note path> <out.png>. The note's paragraph
// "http://garden.test/article" gets a page with a title, a description, a
// site name and a picture. The picture is taken once the page has settled.
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "link_preview/link_preview_seams.h"
#include "server.h"

#include <QtCore/QBuffer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <filesystem>

using namespace tavrik_desktop;
namespace preview = tavrik_sync::link_preview;

namespace {

// Shows a note with link previews in a real main window and saves a screenshot of the result.
// main() starts a scripted local server, points the preview seams at it, opens the notebook and
// puts LoopbackPreviews in place of the window's own page message ports. The page's preview
// requests then run the normal fetch code with those seams. The ports must be swapped before the
// note is opened, and a timer ends the program with the picture.
class LoopbackPreviews final : public workspace::web_editor::PageMessagePorts {
public:
    explicit LoopbackPreviews(preview::Seams seams) : m_seams(std::move(seams)) {}
    // Keeps only the message of a failed fetch: each failure becomes ErrorKind::Other, so the
    // caller cannot tell one cause from another.
    tavrik_common::Result<std::string> fetch_link_preview(const std::string& href, bool image) const override
    {
        auto fetched = preview::fetch_with(href, image, m_seams);
        if (!fetched)
            return tavrik_common::make_error(tavrik_common::ErrorKind::Other, fetched.error().message);
        return std::move(fetched).value();
    }

private:
    preview::Seams m_seams;
};

std::string picture()
{
    QImage image(480, 270, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 480, 270);
    gradient.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    gradient.setColorAt(1, QColor(0x10, 0xb9, 0x81));
    painter.fillRect(image.rect(), gradient);
    // Painting has to end before the image is saved, so that the painter no longer holds it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name whose ending could tell it.
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    // Three arguments and the program's own name make four. Wrong usage exits with 2, while a
    // failed run exits with 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <notebook> <note path> <out.png>\n", argv[0]);
        return 2;
    }
    // Rendering and schemes are set for the whole process, so both calls stay ahead of the
    // QApplication.
    workspace::web_editor::apply_rendering();
    workspace::web_editor::register_schemes();
    QApplication application(argc, argv);

    using tavrik_sync::testing::ScriptedReply;
    auto server = tavrik_sync::testing::Server::start();
    ScriptedReply page = ScriptedReply::answer(200,
        "<html><head><meta property=\"og:title\" content=\"Planting a balcony garden\">"
        "<meta property=\"og:description\" content=\"Which herbs take the sun, which the shade, and how often to "
        "water them through a dry summer.\"><meta property=\"og:site_name\" content=\"Garden Notes\">"
        "<meta property=\"og:image\" content=\"/cover.png\"></head></html>");
    page.headers = { { "Content-Type", "text/html" } };
    // The page names its picture as "/cover.png", which resolves against the page's own host, so
    // the second request comes to this server too and needs a reply of its own.
    server->script("GET", "article", page);
    ScriptedReply cover = ScriptedReply::answer(200, picture());
    cover.headers = { { "Content-Type", "image/png" } };
    server->script("GET", "cover.png", cover);

    preview::Seams seams = preview::production_seams();
    // Only the test host gets a fixed answer; other names go to the normal resolver. The address
    // given is not the server's: connect_to below decides where the connection really goes.
    seams.resolve = [](const std::string& host, std::uint16_t port) {
        if (host == "garden.test")
            return std::optional<std::vector<std::string>>(std::vector<std::string> { "11.22.33.44" });
        return preview::production_seams().resolve(host, port);
    };
    // The port is asked from the running server, so it must already be started here.
    seams.connect_to = "127.0.0.1:" + std::to_string(server->port());

    app::Context context;
    context.make_workspace = app::view_workspace_factory({});
    auto opened = open_workspace_window(context, app::WindowTarget { app::WindowTarget::Main { std::filesystem::path(argv[1]), false } }, false);
    if (!opened)
        return 1;
    // workspace_of() gives the general interface, and the cast reaches the ViewWorkspace that the
    // factory above made.
    auto* port = dynamic_cast<app::ViewWorkspace*>(app::workspace_of(*opened));
    workspace::Workspace& w = *port->workspace();
    // Set before navigate(), so that the note's first preview request already finds these ports.
    w.wiring().page_message_ports = std::make_shared<const LoopbackPreviews>(std::move(seams));
    workspace::navigation::navigate(w,
        workspace::Selection::Document { tavrik_notebook::NotebookPath::make(argv[2]).value() });

    const QString out = QString::fromLocal8Bit(argv[3]);
    // A fixed wait of eight seconds, as nothing here signals that the cards are ready. The path is
    // copied into the lambda.
    QTimer::singleShot(8000, &application, [out] {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Window 0 stands for the whole screen, so anything else on it is in the picture too. With
        // no screen the save is skipped and the exit code is 1.
        const bool saved = screen && screen->grabWindow(0).save(out);
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return application.exec();
}
