// The AI panel and its "MCP" dialog on the offscreen platform: names,
// texts and icons, what a click copies or switches, over a real workspace
// whose server starts on a port of the test's choosing.
#include "tavrik_desktop/workspace/ai_panel/ai_panel.h"

#include "fixture.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/ai_panel/app_bridge.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"

#include "tavrik_core/ai/server.h"
#include "tavrik_core/ai/setup.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtWidgets/QLayout>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::testing;
using namespace tavrik_desktop::workspace::ai_panel;

namespace {

// Several rounds, because handling one event can post another. processEvents() does not deliver
// deleteLater() deletions outside a running event loop, so the last line sends them itself.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The expected text goes through the same catalog as the panel's, so the tests don't depend on the
// language in use.
QString catalog(const char* text) { return QString::fromStdString(std::string(locale::tr(text))); }

// Returns "no holder" when the row is missing and an empty string when the holder has no icon, so
// a failed comparison tells the two apart.
QString icon_of(QWidget* panel, const char* holder)
{
    QWidget* box = panel->findChild<QWidget*>(QString::fromUtf8(holder));
    if (!box)
        return "no holder";
    QWidget* icon = box->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    return icon ? icon->property("assetPath").toString() : QString();
}

// "on" or "off" as the frame and the switch it draws both show it;
// "mixed" when they disagree.
QString shown(QAbstractButton* toggle)
{
    // The frame and the switch inside it each keep a checked state. Reading one alone would miss a
    // redraw that reached just the other.
    auto* drawn = toggle->findChild<QAbstractButton*>("switch");
    if (!drawn || drawn->isChecked() != toggle->isChecked())
        return QStringLiteral("mixed");
    return toggle->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
}

QString label(QWidget* panel, const char* name)
{
    auto* button = panel->findChild<QPushButton*>(QString::fromUtf8(name));
    return button ? button->text() : QStringLiteral("missing");
}

// The dialog is a window of its own and is recognised by the scroll area inside it. A hidden one
// is passed over, so a dialog that was closed but not yet deleted doesn't count.
QWidget* dialog_of(QWidget* owner)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != owner && top->isVisible() && top->findChild<QScrollArea*>(QStringLiteral("mcp-settings-scroll")))
            return top;
    return nullptr;
}

class AiPanelViewTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Fakes> fakes;
    std::unique_ptr<Workspace> w;
    std::unique_ptr<QWidget> owner;
    std::uint16_t port = 0;
    std::vector<std::string> copies;

    // A panel with no parent, owned by the test, whose copies go to `copies` and leave the system
    // clipboard alone.
    std::unique_ptr<AiPanel> panel()
    {
        auto made = std::make_unique<AiPanel>(*w);
        made->clipboard = [this](const std::string& text) { copies.push_back(text); };
        // Wide enough to show the whole address, which the ellipsis test relies on before it
        // narrows the panel.
        made->resize(440, 320);
        return made;
    }

private slots:
    void init()
    {
        fakes = std::make_shared<Fakes>();
        w = main_window(fakes);
        owner = std::make_unique<QWidget>();
        owner->resize(900, 700);
        owner->show();
        port = 0;
        copies.clear();
        w->wiring().ports.start_mcp_server = [this] {
            tavrik_core::ai::ServerOptions options;
            // The lambda reads the member at each start, so a test can set the port after init and
            // before its first click.
            options.port = port;
            return tavrik_core::ai::McpServer::start_with_local_io({}, nullptr, options);
        };
    }
    void cleanup()
    {
        // The dialog closes while its owner still exists. settle() then carries out the pending
        // deletions before the owner and the workspace are destroyed.
        modal::close(owner.get());
        settle();
        owner.reset();
        w.reset();
        settle();
    }

    void a_new_panel_shows_its_rows()
    {
        auto p = panel();
        auto* toggle = p->findChild<QAbstractButton*>("toggle-mcp");
        QVERIFY(toggle);
        QVERIFY(!toggle->isChecked());
        QVERIFY(p->findChild<QPushButton*>("copy-mcp-address"));
        QCOMPARE(icon_of(p.get(), "mcp-server-icon"), QString("icons/code.svg"));
        QCOMPARE(icon_of(p.get(), "copy-mcp-address-icon"), QString("icons/copy.svg"));
        QCOMPARE(icon_of(p.get(), "codex-icon"), QString("icons/code.svg"));
        QCOMPARE(icon_of(p.get(), "claude-icon"), QString("icons/sparkles.svg"));
        QCOMPARE(p->findChild<QLabel*>("codex-label")->text(), QString("Codex"));
        QCOMPARE(p->findChild<QLabel*>("claude-label")->text(), QString("Claude Code"));
        QCOMPARE(label(p.get(), "codex"), catalog("Kopiuj polecenie"));
        QCOMPARE(label(p.get(), "claude"), catalog("Kopiuj polecenie"));
        QCOMPARE(p->findChild<QLabel*>("mcp-server-title")->text(), catalog("Serwer lokalny"));
        QCOMPARE(p->findChild<QLabel*>("mcp-clients-heading")->text(), catalog("Konfiguracja klientów"));
        QCOMPARE(p->findChild<QLabel*>("mcp-clients-hint")->text(),
            catalog("Wklej polecenie wybranego klienta w terminalu."));
        auto* error = p->findChild<QLabel*>("mcp-error");
        // This panel is never shown, so isVisible() would be false for every child. isHidden() is
        // true only for a widget that was hidden itself.
        QVERIFY(error->isHidden());
        QCOMPARE(error->textFormat(), Qt::PlainText);
    }

    void the_address_is_cut_with_an_ellipsis()
    {
        auto p = panel();
        // A hidden widget gets its resize events late, and the label cuts its text in
        // resizeEvent(), so the panel has to be on show.
        p->show();
        auto* address = p->findChild<QLabel*>("mcp-address");
        QVERIFY(address);
        QTRY_COMPARE(address->text(), QString("http://127.0.0.1:47831/mcp"));
        p->resize(150, 320);
        // 0x2026 is the ellipsis character. The start of the address must survive the cut, and the
        // tooltip still gives all of it.
        QTRY_VERIFY(address->text().endsWith(QChar(0x2026)));
        QVERIFY(address->text().startsWith("http"));
        QCOMPARE(address->toolTip(), QString("http://127.0.0.1:47831/mcp"));
    }

    void copies_mark_the_last_one_only()
    {
        auto p = panel();
        QTest::mouseClick(p->findChild<QPushButton*>("copy-mcp-address"), Qt::LeftButton);
        QCOMPARE(icon_of(p.get(), "copy-mcp-address-icon"), QString("icons/check.svg"));
        QCOMPARE(copies, std::vector<std::string> { "http://127.0.0.1:47831/mcp" });

        // The second copy takes the mark from the first: the address row goes back to "copy" and
        // one client button changes its text.
        QTest::mouseClick(p->findChild<QPushButton*>("claude"), Qt::LeftButton);
        QCOMPARE(icon_of(p.get(), "copy-mcp-address-icon"), QString("icons/copy.svg"));
        QCOMPARE(label(p.get(), "claude"), catalog("Skopiowano"));
        QCOMPARE(label(p.get(), "codex"), catalog("Kopiuj polecenie"));
        QCOMPARE(copies.back(), tavrik_core::ai::setup_command("claude").value());
    }

    void the_switch_starts_and_stops_and_shows_a_failed_start()
    {
        // Holds a port chosen by the kernel, as sin_port is 0, so that the panel's first start is
        // bound to fail.
        const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(blocker, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);

        auto p = panel();
        p->show();
        auto* toggle = p->findChild<QAbstractButton*>("toggle-mcp");
        auto* error = p->findChild<QLabel*>("mcp-error");
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The click flipped the toggle, the start failed, and the redraw must have set both the
        // frame and the drawn switch back.
        QCOMPARE(shown(toggle), QString("off"));
        QVERIFY(!w->mcp_server);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QString("Address already in use"));

        ::close(blocker);
        // With the port free again the same click succeeds, and the error from the first one
        // disappears.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(shown(toggle), QString("on"));
        QVERIFY(w->mcp_server);
        QVERIFY(!error->isVisible());

        // Stopped elsewhere (the other place the panel shows): the redraw
        // follows the workspace.
        stop_ai(*w);
        // No refresh() is called here: the workspace's changed signal has to bring the redraw.
        QCOMPARE(shown(toggle), QString("off"));
    }

    // Clicks in quick succession on the program's one port: each start
    // finds the port the stop before it gave back, and the switch ends as
    // last clicked, with a server that answers there.
    void quick_clicks_end_in_the_state_last_chosen()
    {
        {
            // Starts a server on port 0 just to learn a free port number. The probe is destroyed
            // at the end of this block, which frees the port for the panel's own starts; the
            // number stays in `port`.
            auto probe = tavrik_core::ai::McpServer::start({}, [] {
                tavrik_core::ai::ServerOptions options;
                options.port = 0;
                return options;
            }());
            QVERIFY(probe);
            port = (*probe)->port();
        }
        auto p = panel();
        p->show();
        auto* toggle = p->findChild<QAbstractButton*>("toggle-mcp");
        // Five clicks from off end at on. The test doesn't wait between them, so each stop must
        // have released the port by the time its click returns, or the next start would fail and
        // show "off".
        for (const QString state : { "on", "off", "on", "off", "on" }) {
            QTest::mouseClick(toggle, Qt::LeftButton);
            QCOMPARE(shown(toggle), state);
        }
        QVERIFY(w->mcp_server);
        // The last start got the same port again and not another free one.
        QCOMPARE(w->mcp_server->port(), port);
        QVERIFY(!p->findChild<QLabel*>("mcp-error")->isVisible());
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // A connection from outside shows that something listens there, which the switch alone
        // could not prove.
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(client);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(shown(toggle), QString("off"));
        QVERIFY(!w->mcp_server);
    }

    void a_panel_whose_window_is_gone_counts_as_off()
    {
        // Started before the panel exists, so the "on" below comes from the constructor's own
        // refresh.
        QVERIFY(start_ai(*w));
        auto p = panel();
        p->show();
        auto* toggle = p->findChild<QAbstractButton*>("toggle-mcp");
        QCOMPARE(shown(toggle), QString("on"));
        w.reset();
        // Redraws by hand after the workspace is destroyed; the panel must cope with its pointer
        // being null.
        p->refresh();
        QCOMPARE(shown(toggle), QString("off"));
        // A click can't start anything now. The toggle it flipped returns to off, and the error
        // says that the window is gone.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(shown(toggle), QString("off"));
        QCOMPARE(p->findChild<QLabel*>("mcp-error")->text(), QString::fromUtf8(WINDOW_GONE.data()));
    }

    void the_dialog_opens_once_and_fresh()
    {
        open_ai_panel(*w, *owner);
        settle();
        QWidget* dialog = dialog_of(owner.get());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("MCP"));
        QVERIFY(modal::is_open(owner.get()));
        auto* scroll = dialog->findChild<QScrollArea*>("mcp-settings-scroll");
        QCOMPARE(scroll->widget()->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
        auto* p = dialog->findChild<AiPanel*>();
        QVERIFY(p);
        // The dialog made this panel itself, so its clipboard is replaced here, before the first
        // click.
        p->clipboard = [this](const std::string& text) { copies.push_back(text); };
        QTest::mouseClick(p->findChild<QPushButton*>("codex"), Qt::LeftButton);
        QCOMPARE(label(p, "codex"), catalog("Skopiowano"));

        // Another opening while it shows does nothing.
        open_ai_panel(*w, *owner);
        settle();
        // The same dialog with still one panel inside: the second call neither replaced it nor
        // added to it.
        QCOMPARE(dialog_of(owner.get()), dialog);
        QCOMPARE(dialog->findChildren<AiPanel*>().size(), 1);

        modal::close(owner.get());
        // Lets the closed dialog be deleted, so that the next lookup can't find it.
        settle();
        QVERIFY(!modal::is_open(owner.get()));
        open_ai_panel(*w, *owner);
        settle();
        QWidget* again = dialog_of(owner.get());
        QVERIFY(again);
        auto* fresh = again->findChild<AiPanel*>();
        // The "copied" mark belonged to the closed dialog's panel. The new one starts without it.
        QCOMPARE(label(fresh, "codex"), catalog("Kopiuj polecenie"));
        QCOMPARE(icon_of(fresh, "copy-mcp-address-icon"), QString("icons/copy.svg"));
    }

    void the_settings_page_gets_a_panel_of_its_owner()
    {
        install_settings_page();
        // Calls the installed factory directly, as the settings window would, without building
        // that window.
        auto view = view::settings::embedded_sources().ai_panel(*w);
        QVERIFY(view);
        auto* p = qobject_cast<AiPanel*>(view->widget());
        QVERIFY(p);
        QCOMPARE(p->state().workspace.data(), w.get());
        QVERIFY(!view->busy());
        // Goes null when the panel is deleted, which shows that destroying the view deletes its
        // widget too.
        QPointer<QWidget> widget = view->widget();
        view.reset();
        QVERIFY(!widget);
        // The sources are shared by the whole program, so the entry installed above is removed for
        // whatever runs next.
        view::settings::embedded_sources() = view::settings::EmbeddedSources();
    }
};

} // namespace

// Supplies main() with a QApplication, which widgets need, and runs the private slots in the order
// they are declared, with init() and cleanup() around each test.
QTEST_MAIN(AiPanelViewTest)
#include "ai_panel_test.moc"
