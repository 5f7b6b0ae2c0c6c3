// The AI panel's clicks over a real workspace and a real server on a port
// of the test's choosing, with a recording clipboard.
#include "fixture.h"

#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/ai_panel/panel.h"

#include "tavrik_core/ai/server.h"
#include "tavrik_core/ai/setup.h"

#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::ai_panel;

namespace {

// A listening socket on a free loopback port, taken until closed.
struct TakenPort {
    // Holds the port until free() or the destructor, so a server told to use it meanwhile fails to
    // start.
    TakenPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The braces zero the address, so sin_port is 0 and bind() lets the kernel choose a free
        // port. getsockname() below reads back which one it chose.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // The socket address keeps the port in network byte order; ServerOptions takes it in the
        // host's.
        port = ntohs(address.sin_port);
    }
    ~TakenPort() { free(); }
    void free()
    {
        if (fd >= 0)
            ::close(fd);
        // A test may call free() before the destructor does. With fd at -1 the second call closes
        // nothing, not even a descriptor that got the same number since.
        fd = -1;
    }
    int fd = -1;
    std::uint16_t port = 0;
};

class PanelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;
    std::uint16_t port = 0;
    std::vector<std::string> copies;
    Clipboard clipboard = [this](const std::string& text) { copies.push_back(text); };

private slots:
    void init()
    {
        fakes = std::make_shared<Fakes>();
        w = main_window(fakes);
        port = 0;
        copies.clear();
        // Reads `port` when a start runs, not when the lambda is made, so a test can set it after
        // init. Left at 0, it lets the system choose.
        w->wiring().ports.start_mcp_server = [this] {
            tavrik_core::ai::ServerOptions options;
            options.port = port;
            return tavrik_core::ai::McpServer::start_with_local_io({}, nullptr, options);
        };
    }
    void cleanup() { w.reset(); }

    // Three clicks on one panel: the first start fails on the taken port, the second succeeds once
    // the port is free, the third stops the server.
    void the_switch_shows_a_failed_start_until_a_start_succeeds()
    {
        TakenPort taken;
        port = taken.port;
        AiPanelState panel;
        panel.workspace = w.get();
        switch_server(panel);
        QVERIFY(!running(panel));
        QCOMPARE(panel.error, std::optional<std::string>("Address already in use"));

        taken.free();
        switch_server(panel);
        QVERIFY(running(panel));
        // The successful start cleared the failure of the first click.
        QVERIFY(!panel.error);
        QCOMPARE(w->mcp_server->port(), port);

        switch_server(panel);
        QVERIFY(!running(panel));
        QVERIFY(!w->mcp_server);
        QVERIFY(!w->ai_task);
        QVERIFY(!panel.error);
    }

    void an_unreachable_or_vanished_window_is_the_switchs_error()
    {
        AiPanelState panel;
        panel.workspace = w.get();
        // The second argument is the reason the window could not be reached. It becomes the error
        // as it stands, and no start is tried.
        switch_server(panel, std::string("window not found"));
        QCOMPARE(panel.error, std::optional<std::string>("window not found"));
        QVERIFY(!w->mcp_server);

        QVERIFY(start_ai(*w));
        QVERIFY(running(panel));
        // The state's workspace pointer goes null with the window, so running() can still be asked
        // and answers false.
        w.reset();
        QVERIFY(!running(panel));
        // Emptied first, so that the error checked below can come from the next click alone.
        panel.error.reset();
        switch_server(panel);
        QCOMPARE(panel.error, std::optional<std::string>(WINDOW_GONE));
    }

    void copies_mark_only_the_last_one()
    {
        AiPanelState panel;
        panel.workspace = w.get();
        panel.error = "an old failure";
        copy_endpoint(panel, clipboard);
        QCOMPARE(panel.copied, std::optional<std::string_view>(COPIED_ENDPOINT));
        // The endpoint row leaves the error as it was; a client copy clears it.
        QCOMPARE(panel.error, std::optional<std::string>("an old failure"));

        copy_setup_command(panel, "claude", clipboard);
        QCOMPARE(panel.copied, std::optional<std::string_view>("claude"));
        QVERIFY(!panel.error);
        QCOMPARE(copies, (std::vector<std::string> { std::string(ENDPOINT),
                             tavrik_core::ai::setup_command("claude").value() }));

        // The mark is a string_view. Kept on this caller's string it would dangle once the string
        // is gone, so copy_setup_command must point it at the CLIENTS entry. Comparing the data()
        // pointers shows that; comparing the text would not.
        const std::string caller_text = "codex";
        copy_setup_command(panel, caller_text, clipboard);
        QCOMPARE(panel.copied->data(), CLIENTS[0].id.data());

        // Ids match by exact case. The refused copy sets the error, leaves the mark on "codex" and
        // puts nothing on the clipboard: the three copies are the endpoint, "claude" and "codex".
        copy_setup_command(panel, "Claude", clipboard);
        QCOMPARE(panel.error, std::optional<std::string>("Unknown AI client"));
        QCOMPARE(panel.copied, std::optional<std::string_view>("codex"));
        QCOMPARE(copies.size(), std::size_t(3));
    }
};

} // namespace

static Registration<PanelTest> panel_test_registration;

#include "panel_test.moc"
