// Pictures of the sync dialog's states in the light and dark themes, and of
// the account as the loopback test server gives it after a sign-in by e-mail
// code through the dialog's own commands. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" tavrik_desktop_workspace_sync_dialog_look <folder>
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/sync/protection.h"
#include "tavrik_desktop/workspace/sync/view.h"

#include "server.h"

#include "fixture.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace tavrik_desktop;
using namespace tavrik_desktop::workspace;
using namespace tavrik_desktop::workspace::sync;

namespace {

// Grabs the pixels from the screen instead of rendering the widget, so the window must already be
// shown and exposed when this is called. The path goes to standard output after the save, one line
// for each picture.
void shoot(QWidget& window, const QString& file)
{
    // Handling one batch of events can post another, as a layout change posts a repaint, so
    // several rounds run. The wait after them leaves the display time to draw the result.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(120);
    window.screen()->grabWindow(window.winId()).toImage().save(file);
    std::printf("%s\n", qPrintable(file));
}

// Waits until the dialog's work has ended (or ten seconds went).
void settle(SyncDialog& dialog)
{
    // 1000 waits of 10 ms make the ten seconds. The storage task is checked beside idle(), and the
    // loop goes on while either is unfinished. Nothing tells the caller that the time ran out, so
    // the sign-in below checks dialog.account itself.
    for (int i = 0; i < 1000 && (!dialog.idle() || dialog.storage_task); ++i)
        QTest::qWait(10);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    testing::Scratch scratch;
    const auto root = scratch.notebook("Notatki", { { "a.md", "# A\n" } });
    const auto other = scratch.notebook("Projekty", {});
    SyncPorts ports = default_sync_ports();
    // Settings and data both go under the scratch root, which keeps the run off the user's own
    // folders. The dialogs below get the same "config" folder in their source.
    ports.settings_folder = [folder = scratch.root() / "config"] { return std::optional(folder); };
    ports.data_folder = [folder = scratch.root() / "data"] { return std::optional(folder); };
    // Takes the job and drops it, so work handed to this port never runs. The server part keeps
    // this setting, as it changes only two other fields of `ports`.
    ports.run_in_background = [](BackgroundJob) {};
    set_sync_ports(ports);
    // The id "user-1" is repeated in the bindings of the states below; change them together.
    const Account account { "http://127.0.0.1:1", "t", "user-1", std::string("ala@example.test"), "d" };

    struct State {
        // Becomes part of the file name: "busy" in the dark theme is saved as "busy-dark.png".
        const char* name;
        bool share;
        // Writes straight into the dialog's fields. The widgets follow only at the rebuild() after
        // it.
        std::function<void(SyncDialog&)> set;
    };
    // The order matters in one place: the settings page below takes states[4], which is
    // "signed-in". A state put in before it would change that picture.
    const std::vector<State> states {
        { "signed-out", false, [](SyncDialog&) {} },
        { "code-step", false, [](SyncDialog& d) { d.challenge = "c"; } },
        { "browser-pending", false,
            [](SyncDialog& d) {
                d.browser_task = std::make_unique<account::BrowserSignIn>(account::SignInProvider::Google,
                    account::SignInWindow {}, [](auto) {});
            } },
        { "busy", false, [](SyncDialog& d) { d.busy = true; } },
        { "signed-in", false,
            [&](SyncDialog& d) {
                d.account = account;
                // Two of the three notebooks listed next have a binding; "n3" has none and is held
                // as a viewer, so one picture has both kinds.
                d.config.bindings = { { root, "user-1", "n1", "owner" }, { other, "user-1", "n2", "owner" } };
                d.notebooks = { { "n1", "Notatki", "owner" }, { "n2", "Projekty", "owner" }, { "n3", "Wspólne", "viewer" } };
                StorageUsage usage;
                // The parts add up to the use: 150 + 70 + 30 = 250 million bytes, a quarter of the
                // limit.
                usage.limit_bytes = 1'000'000'000;
                usage.used_bytes = 250'000'000;
                usage.notebooks_bytes = 150'000'000;
                usage.images_bytes = 70'000'000;
                usage.files_bytes = 30'000'000;
                usage.notebooks = { { "n1", "Notatki", 120'000'000 } };
                d.storage = usage;
            } },
        { "storage-full", false,
            [&](SyncDialog& d) {
                d.account = account;
                // The dialog has its own copy of the account, so dropping the e-mail here leaves
                // it in place for the later states.
                d.account->email.reset();
                // Use above the limit: 700 + 350 + 150 = 1200 million bytes against 1000 million.
                d.storage = StorageUsage { 1'000'000'000, 1'200'000'000, 700'000'000, 350'000'000, 150'000'000, {} };
            } },
        { "storage-missing", false, [&](SyncDialog& d) { d.account = account; } },
        { "error-retry", false,
            [&](SyncDialog& d) {
                d.account = account;
                d.message = "Nie udało się połączyć z serwerem.";
                d.retry = Retry { Retry::Sync { root, false } };
            } },
        { "share-local", true, [&](SyncDialog& d) { d.account = account; } },
        { "share-owner", true,
            [&](SyncDialog& d) {
                d.account = account;
                d.config.bindings = { { root, "user-1", "n1", "owner" } };
            } },
        { "share-ready", true,
            [&](SyncDialog& d) {
                d.account = account;
                d.config.bindings = { { root, "user-1", "n1", "owner" } };
                d.invite_link = "tavrik://invite?token=x";
            } },
    };
    for (const bool dark : { false, true }) {
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        for (const State& state : states) {
            // A new owner window for each state, with the theme applied before it is shown.
            QWidget owner;
            theme::QtWindowPort port(&owner);
            theme::apply(preferences, port);
            owner.resize(900, 760);
            owner.show();
            (void)QTest::qWaitForWindowExposed(&owner);
            const SyncSettingsSource source { {}, scratch.root() / "config", root, {}, state.share };
            QPointer<QWidget> opened = open_dialog(source, &owner, std::nullopt);
            if (!opened)
                return 1;
            auto* view = opened->findChild<SyncDialogView*>();
            // The saved session is read first; the state is set over it.
            for (int i = 0; i < 200 && view->dialog().busy; ++i)
                QTest::qWait(10);
            // Must come after the wait, or the end of the session read could overwrite these
            // fields.
            state.set(view->dialog());
            view->rebuild();
            (void)QTest::qWaitForWindowExposed(opened);
            shoot(*opened, out + QStringLiteral("/%1-%2.png").arg(QLatin1String(state.name), dark ? "dark" : "light"));
            modal::close(opened);
        }
        // The settings window's page: the same view without its footer.
        QWidget frame;
        theme::QtWindowPort port(&frame);
        theme::apply(preferences, port);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(24, 24, 24, 24);
        auto view = embedded_view(SyncSettingsSource { {}, scratch.root() / "config", root, {}, false }, true, std::nullopt);
        for (int i = 0; i < 200 && view->dialog().busy; ++i)
            QTest::qWait(10);
        // Indexes the list above: 0 is "signed-out", so 4 is "signed-in".
        states[4].set(view->dialog());
        view->rebuild();
        // The layout makes `frame` the view's parent while the smart pointer still owns it. The
        // view therefore has to be destroyed before the frame, or it would be deleted twice.
        layout->addWidget(view.get());
        frame.resize(620, 1000);
        frame.show();
        (void)QTest::qWaitForWindowExposed(&frame);
        shoot(frame, out + QStringLiteral("/settings-page-%1.png").arg(dark ? "dark" : "light"));
        layout->removeWidget(view.get());
        view.reset();
    }

    // The loopback server as the default server: the account it signs in
    // is kept in the data folder, so each dialog after the first loads it.
    auto server = tavrik_sync::testing::Server::start();
    ports.default_server = server->url();
    ports.protection = std::make_shared<account::TokenProtection>(nullptr,
        account::key_file_store(scratch.root() / "data" / "key"));
    // Set again so that the dialogs opened from here on get the changed server and protection.
    set_sync_ports(ports);
    const std::string email = "ola@example.test";
    for (const bool dark : { false, true }) {
        preferences::Preferences preferences;
        preferences.theme = dark ? preferences::ThemePreference::Dark : preferences::ThemePreference::Light;
        QWidget owner;
        theme::QtWindowPort port(&owner);
        theme::apply(preferences, port);
        owner.resize(900, 760);
        owner.show();
        (void)QTest::qWaitForWindowExposed(&owner);
        QPointer<QWidget> opened = open_dialog(SyncSettingsSource { {}, scratch.root() / "config", root, {}, false },
            &owner, std::nullopt);
        if (!opened)
            return 1;
        auto* view = opened->findChild<SyncDialogView*>();
        SyncDialog& dialog = view->dialog();
        // The saved session has to be read before the account is checked. In the light pass there
        // is none and the sign-in runs; the dark pass finds the account and skips both the sign-in
        // and the creation of notebooks.
        settle(dialog);
        if (!dialog.account) {
            dialog.email->set_text(QString::fromStdString(email));
            dialog.request_code();
            settle(dialog);
            // The code exists only once the request has reached the server, hence the settle()
            // before this. With no code sent the field stays empty, and the account check below
            // ends the run.
            dialog.code->set_text(QString::fromStdString(server->code_sent_to(email).value_or("")));
            dialog.verify_code();
            settle(dialog);
            if (!dialog.account) {
                std::fprintf(stderr, "no sign-in: %s\n", dialog.message.value_or("").c_str());
                return 1;
            }
            auto api = tavrik_sync::api::Api::create(*dialog.account);
            for (const char* name : { "Notatki", "Projekty", "Wspólne plany" })
                if (!api || !api->create_notebook(name))
                    return 1;
            // The notebooks were created through a separate client, behind the dialog's back, so
            // it has to fetch the list again.
            dialog.reload();
            settle(dialog);
        }
        (void)QTest::qWaitForWindowExposed(opened);
        shoot(*opened, out + QStringLiteral("/server-signed-in-%1.png").arg(dark ? "dark" : "light"));
        modal::close(opened);
    }
    return 0;
}
