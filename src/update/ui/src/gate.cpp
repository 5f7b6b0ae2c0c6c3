/*
 * Decides at start-up between installing a staged release, fetching one in the background and
 * simply going on. launch() asks the prepare port for an updater; without one it runs the
 * continuation at once, with one it goes to install() or check() depending on has_staged(). Both
 * move the updater into a pool task and receive a plain outcome through a QFutureWatcher on the UI
 * thread, where toasts, errors and the relaunch are handled. The updater holds the update lock, so
 * the tasks end it before they hand over their outcome.
 */
#include "tavrik_desktop/update/ui/gate.h"

#include "tavrik_desktop/background/pool.h"
#include "tavrik_desktop/update/ui/install_window.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <iostream>
#include <memory>

namespace tavrik_desktop::update::ui {

namespace {

// Plain values: what crosses from the background task to the UI thread.
struct FetchOutcome {
    // Empty together with an empty error means the fetch found nothing newer, and the user is told
    // nothing.
    std::optional<std::string> version;
    std::optional<Error> error;
};
struct ApplyOutcome {
    // False without an error means nothing was installed: start-up goes on with no toast.
    bool installed = false;
    std::optional<Error> error;
};

// Runs the continuation once, however many roads reach it.
class Continuation {
public:
    explicit Continuation(std::function<void()> action) : m_action(std::move(action)) {}
    void operator()()
    {
        if (!m_action)
            return;
        // The action is taken out and the member cleared before the call, so a call made from
        // inside the action returns above. The explicit nullptr is needed because a moved-from
        // std::function is left in an unspecified state.
        auto action = std::move(m_action);
        m_action = nullptr;
        action();
    }

private:
    std::function<void()> m_action;
};

// Once per application object: a process that runs the UI loop again (the
// tests do) starts with transfers allowed.
void abort_transfers_on_quit()
{
    // The QPointer turns null when the application object is destroyed, so a later one is
    // connected afresh even if it gets the same address.
    static QPointer<QCoreApplication> connected;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || connected == application)
        return;
    connected = application;
    allow_transfers();
    QObject::connect(application, &QCoreApplication::aboutToQuit, [] { abort_transfers(); });
}

std::string failure(std::string_view prefix, const Error& error)
{
    return std::string(prefix) + error.message + "\n";
}

void check(Updater updater, const GatePorts& ports)
{
    // The watcher lives on the UI thread, so its finished slot runs there and result() does not
    // block. It is connected before setFuture(), or a task that ends quickly could be missed.
    auto* watcher = new QFutureWatcher<FetchOutcome>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, ports] {
        const FetchOutcome outcome = watcher->result();
        // Not a plain delete: the slot is still running and its captures belong to this watcher's
        // connection.
        watcher->deleteLater();
        if (outcome.error)
            ports.write_stderr(failure("Desktop update: ", *outcome.error));
        else if (outcome.version)
            ports.push_toast(toast::UpdateReady { *outcome.version });
    });
    // The updater is moved out of the capture, which would otherwise keep it, and the lock, for as
    // long as the task object exists.
    watcher->setFuture(QtConcurrent::run(&background::pool(), [fetch = ports.fetch, held = std::optional<Updater>(std::move(updater))]() mutable {
        // The updater, and its lock, end here on the worker.
        std::optional<Updater> owned = std::move(held);
        auto fetched = fetch(std::move(*owned));
        owned.reset();
        if (!fetched)
            return FetchOutcome { {}, fetched.error() };
        return FetchOutcome { *fetched, {} };
    }));
}

void install(Updater updater, QWidget* window, std::vector<std::string> argv, std::shared_ptr<Continuation> next,
             const GatePorts& ports)
{
    // Read now, because the updater is moved into the task below while the slot still needs the
    // path for the relaunch.
    const std::filesystem::path executable = updater.executable();
    // If the window is destroyed before the install ends, this reads as null and the delete at the
    // end is skipped.
    QPointer<QWidget> shown(window);
    auto* watcher = new QFutureWatcher<ApplyOutcome>(QCoreApplication::instance());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, shown, executable, argv = std::move(argv), next, ports] {
        ApplyOutcome outcome = watcher->result();
        watcher->deleteLater();
        if (outcome.installed) {
            // Leaves out the program name: { "tavrik-desktop", "a.md", "--demo" } gives two
            // arguments from "a.md" on. An empty argv gives an empty span, where size() - 1 would
            // wrap round.
            const std::span<const std::string> arguments(argv.empty() ? argv.data() : argv.data() + 1,
                                                         argv.empty() ? 0 : argv.size() - 1);
            // A failed relaunch is stored as the outcome's error and falls through, so the running
            // program reports it and carries on with start-up.
            if (auto started = ports.relaunch(executable, arguments); !started)
                outcome.error = started.error();
            else {
                // The new program takes over; this one opens no window.
                ports.quit();
                return;
            }
        }
        if (outcome.error) {
            ports.write_stderr(failure("Desktop update: ", *outcome.error));
            ports.push_toast(toast::UpdateFailed {});
        }
        (*next)();
        // The install window goes after the continuation has returned, so that the screen is not
        // left empty while start-up goes on. It is deleted, not closed, because it ignores close
        // events.
        if (shown)
            delete shown.data();
    });
    watcher->setFuture(QtConcurrent::run(&background::pool(), [apply = ports.apply, held = std::optional<Updater>(std::move(updater))]() mutable {
        std::optional<Updater> owned = std::move(held);
        auto applied = apply(*owned);
        // Released before the UI thread acts, so that a relaunched program
        // finds the lock free.
        owned.reset();
        if (!applied)
            return ApplyOutcome { false, applied.error() };
        return ApplyOutcome { *applied, {} };
    }));
}

} // namespace

GatePorts gate_ports()
{
    GatePorts ports;
    ports.prepare = [] { return update::prepare(); };
    ports.fetch = [](Updater updater) { return std::move(updater).fetch(); };
    ports.apply = [](Updater& updater) { return updater.apply(); };
    ports.relaunch = [](const std::filesystem::path& executable, std::span<const std::string> arguments) {
        return update::relaunch(executable, arguments);
    };
    ports.open_install_window = [] { return open_install_window(); };
    ports.write_stderr = [](std::string_view text) { std::cerr << text << std::flush; };
    ports.push_toast = [](toast::Message message) { toast::push(std::move(message)); };
    // exit() only tells the event loop to stop and then returns, so the install slot has to return
    // by itself afterwards.
    ports.quit = [] { QCoreApplication::exit(0); };
    return ports;
}

void launch(std::vector<std::string> argv, std::function<void()> continuation, GatePorts ports)
{
    abort_transfers_on_quit();
    // Shared because install() keeps it in a slot that runs after launch() has returned.
    auto next = std::make_shared<Continuation>(std::move(continuation));
    auto prepared = ports.prepare();
    if (!prepared) {
        ports.write_stderr(failure("Desktop update: ", prepared.error()));
        (*next)();
        return;
    }
    // An empty optional is no failure, for instance when another process holds the lock, so
    // nothing is reported.
    if (!*prepared) {
        (*next)();
        return;
    }
    Updater updater = std::move(**prepared);
    if (!updater.has_staged()) {
        // Returns as soon as the task is queued, so start-up does not wait for the download.
        check(std::move(updater), ports);
        (*next)();
        return;
    }
    auto window = ports.open_install_window();
    if (!window) {
        ports.write_stderr(failure("Cannot open update window: ", window.error()));
        ports.push_toast(toast::UpdateFailed {});
        (*next)();
        // The updater goes here: the lock is free and "ready" stays for the
        // next start.
        return;
    }
    install(std::move(updater), *window, std::move(argv), next, ports);
}

} // namespace tavrik_desktop::update::ui
