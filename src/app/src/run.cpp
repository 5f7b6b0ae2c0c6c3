#include "tavrik_desktop/app/run.h"

#include "tavrik_desktop/app/actions.h"
#include "tavrik_desktop/app/hand_over.h"
#include "tavrik_desktop/app/modal_port.h"
#include "tavrik_desktop/app/markdown_grammars.h"
#include "tavrik_desktop/app/startup_log.h"
#include "tavrik_desktop/app/termination.h"
#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/demo/demo.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/ai_panel/ai_panel.h"
#include "tavrik_desktop/workspace/files/view/dialogs.h"
#include "tavrik_desktop/workspace/files/views.h"
#include "tavrik_desktop/workspace/ports.h"
#include "tavrik_desktop/notify/notifications.h"
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/profile/badge.h"
#include "tavrik_desktop/update/ui/gate.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/system_urls.h"
#include "tavrik_desktop/workspace/sync/open.h"
#include "tavrik_desktop/workspace/sync/view.h"
#include "tavrik_desktop/workspace/task_actions/task_actions.h"
#include "tavrik_desktop/workspace/task_board/views.h"
#include "tavrik_desktop/workspace/web_editor/web_editor.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QFileOpenEvent>
#include <QtGui/QFontMetrics>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <openssl/crypto.h>

#include <iostream>

namespace tavrik_desktop::app {

void register_page_schemes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    workspace::web_editor::apply_rendering();
    workspace::web_editor::register_schemes();
}

namespace {

// How long a second start waits for the running program to take its link
// before it opens a window of its own.
constexpr std::chrono::milliseconds HAND_OVER_PATIENCE { 5000 };

// The workspace of the main window; null once the window is gone.
workspace::Workspace* main_workspace(QWidget* window)
{
    if (!window)
        return nullptr;
    auto* port = dynamic_cast<ViewWorkspace*>(workspace_of(window));
    return port ? port->workspace() : nullptr;
}

// Runs `then` once `window` shows: at once when it does already (a window
// of the application's context shows a few turns after its build).
void when_shown(QWidget* window, std::function<void(QWidget*)> then)
{
    if (window->isVisible()) {
        then(window);
        return;
    }
    class ShowWatch final : public QObject {
    public:
        ShowWatch(QWidget* window, std::function<void(QWidget*)> then) : QObject(window), m_then(std::move(then))
        {
            window->installEventFilter(this);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && watched == parent()) {
                watched->removeEventFilter(this);
                auto then = std::move(m_then);
                deleteLater();
                then(static_cast<QWidget*>(watched));
            }
            return false;
        }

    private:
        std::function<void(QWidget*)> m_then;
    };
    new ShowWatch(window, std::move(then));
}

} // namespace

ApplicationServices::ApplicationServices(QApplication& application)
{
    // Task edits pass between the windows through the application's hub.
    new workspace::task_actions::TaskChangeHub(&application);

    // The windows a workspace asks for (a note in a new window) open like
    // the main one; the services outlive every window.
    m_context.modals = &m_modals;
    m_context.showing = Showing::AfterBuild;
    m_context.make_workspace = view_workspace_factory([this](WindowTarget target, bool no_state_files) {
        return open_workspace_window(m_context, std::move(target), no_state_files);
    });
    install_quit_dispatch(&m_modals);
    workspace::ai_panel::install_settings_page();
    workspace::sync::install_settings_page();
    // The file dialogs and confirmations of every window.
    workspace::files::view::install();
    workspace::task_board::install();
    // The settings window's avatar pictures and the sync dialog's header
    // picture, decoded on the background executor, and the English catalog
    // built there: their decode (and the image plugins' first loading) and
    // the catalog's parse were much of the first opening of either window on
    // the UI thread. The application waits for the executor's jobs when it
    // ends, an early quit included.
    workspace::qt_background([] {
        locale::prepare_catalog();
        return [pictures = profile::decode_badge_pictures(),
                   header = workspace::sync::decode_header_picture()]() mutable {
            profile::keep_badge_pictures(std::move(pictures));
            workspace::sync::keep_header_picture(std::move(header));
        };
    });
}

ApplicationServices::~ApplicationServices()
{
    // Windows still open when the loop ends go before the services they use.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows << window;
    for (const auto& window : windows)
        delete window.data();
    modal::set_quit_dispatch({});
    workspace::files::set_file_views(nullptr);
}

void prepare_first_window()
{
    configure_markdown();
    // The bindings are constants; a binding that does not parse stops here,
    // before any window.
    for (const auto& info : ACTIONS)
        (void)key_sequences(info.keystroke);
}

StartupPorts startup_ports(const Context& context)
{
    StartupPorts ports;
    ports.preferences_path = [] { return preferences::Preferences::path(); };
    ports.apply_pending_reset = [](const std::filesystem::path& path) { return preferences::apply_pending_reset(path); };
    ports.open_window = [context](WindowTarget target, bool no_state_files) {
        return open_workspace_window(context, std::move(target), no_state_files);
    };
    // Where the engine may not start, the first note's opening says why.
    ports.start_page_engine = [] { (void)workspace::web_editor::shared_profile(); };
    ports.activate = [](QWidget* window) {
        window->raise();
        window->activateWindow();
    };
    ports.quit = [](int status) { QCoreApplication::exit(status); };
    ports.write_log = [](std::string_view message) { write_windows_startup_error(message); };
    ports.write_stderr = [](std::string_view text) { std::cerr << text << std::flush; };
    return ports;
}

void install_quit_dispatch(ModalPort* modals)
{
    // ctrl-q inside a dialog closes it, then quits as the root's Quit does.
    modal::set_quit_dispatch([modals](QWidget* owner) {
        if (owner)
            dispatch(Action::Quit, owner->window(), workspace_of(owner->window()), modals);
    });
}

void continue_startup(StartupArguments arguments, const StartupPorts& ports)
{
    if (!arguments.demo) {
        if (auto path = ports.preferences_path()) {
            auto reset = ports.apply_pending_reset(*path);
            if (!reset) {
                ports.write_stderr("Cannot reset Tavrik: " + reset.error().message + "\n");
                // A start that did not happen is not a success.
                ports.quit(1);
                return;
            }
            if (*reset)
                arguments.startup_path.reset();
        }
    }

    // The page engine starts before the window and its notebook's listing
    // grow the process: it forks its helper processes from this one on the
    // UI thread, each fork copying the process's page tables, and waits for
    // them. Started later (the first note's opening, a restored note's tab)
    // the same start held the UI thread two to three times as long.
    if (ports.start_page_engine)
        ports.start_page_engine();

    auto window = ports.open_window(
        WindowTarget { WindowTarget::Main { arguments.startup_path, arguments.open_demo_note } }, arguments.demo);
    if (!window) {
        const std::string text = "Cannot open Tavrik: " + window.error().text();
        ports.write_stderr(text + "\n");
        ports.write_log(text);
        ports.quit(1);
        return;
    }
    ports.activate(*window);
    if (arguments.invitation_link) {
        if (WorkspacePort* workspace = workspace_of(*window))
            workspace->open_system_urls({ *arguments.invitation_link });
    }
}

int run(const std::vector<std::string>& argv, const RunHooks& hooks)
{
    // OpenSSL frees its state from exit() unless told not to, and that
    // crashes any thread still inside it: Qt's pool threads run their
    // thread-exit code (a thread's cached digest context, OpenSSL's own
    // per-thread state) after the pool's wait has returned. The process is
    // ending; the system takes the memory back. Only the first
    // initialisation decides, so this comes before any other use.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    empty_startup_log();
    install_fatal_error_hook();
    if (auto identity = tavrik_desktop::notify::set_process_identity(); !identity)
        std::cerr << "Tavrik notification identity: " << identity.error().message << "\n";

    StartupArguments arguments = parse_arguments(argv);
    // The desktop entry carries the invitation scheme: browsers and mail
    // programs start this program with the links they open. A demo run
    // leaves the user's files alone.
    if (!arguments.demo)
        if (auto registered = tavrik_desktop::notify::register_desktop_entry(); !registered)
            std::cerr << "Tavrik desktop entry: " << registered.error().message << "\n";
    // Held before the demo folder exists, so that no signal leaves it behind.
    hold_termination_signals();
    // Held here, not by the UI: removed once the UI loop has returned.
    std::optional<demo::DemoFolder> demo_folder;

    int status = 0;
    {
        // The command line is the application's: Qt reads none of it, so no
        // path is ever taken for one of Qt's own options.
        std::string program = argv.empty() ? std::string("tavrik-desktop") : argv[0];
        int qt_argc = 1;
        char* qt_argv[] = { program.data(), nullptr };
        register_page_schemes();
        QApplication application(qt_argc, qt_argv);
        end_on_termination_signals(&application);

        // A link brought by a second start opens in the program already
        // running on this configuration folder; this start then ends.
        std::optional<QString> hand_over_socket_name;
        if (!arguments.demo)
            if (auto path = preferences::Preferences::path())
                hand_over_socket_name = hand_over_socket(path->parent_path());
        if (hand_over_socket_name)
            if (auto text = hand_over_text(argv); text && hand_over(*hand_over_socket_name, *text, HAND_OVER_PATIENCE))
                return 0;

        // Made once Qt is up: Qt ends the process when it finds no display,
        // and the folder would stay behind.
        if (arguments.demo) {
            auto made = demo::notebook();
            if (!made) {
                const std::string detailed = detailed_form(made.error());
                write_windows_startup_error(detailed);
                std::cerr << "Error: " << detailed << "\n";
                return 1;
            }
            arguments.startup_path = made->notebook_root();
            demo_folder.emplace(std::move(*made));
        }

        {
            ApplicationServices services(application);
            StartupPorts ports = startup_ports(services.context());
            if (hooks.main_window_opened) {
                ports.open_window = [context = services.context(), hooks](WindowTarget target, bool no_state_files) {
                    auto opened = open_workspace_window(context, std::move(target), no_state_files);
                    if (opened)
                        when_shown(*opened, [hooks](QWidget* window) { hooks.main_window_opened(window); });
                    return opened;
                };
            }

            // URLs handed to the running program reach the main window: the
            // system's file-open events, and the links of later starts.
            workspace::SystemUrlFilter system_urls;
            application.installEventFilter(&system_urls);
            HandOverServer hand_overs;
            QPointer<QWidget> main_window;
            ports.open_window = [open = ports.open_window, &system_urls, &hand_overs, &main_window,
                                    hand_over_socket_name](WindowTarget target, bool no_state_files) {
                auto opened = open(std::move(target), no_state_files);
                if (!opened)
                    return opened;
                main_window = *opened;
                system_urls.set_target(main_workspace(main_window));
                if (hand_over_socket_name)
                    (void)hand_overs.listen(*hand_over_socket_name, [&system_urls, &main_window](const QString& text) {
                        // Found again each time: the window may be gone.
                        workspace::Workspace* target = main_workspace(main_window);
                        if (!target)
                            return false;
                        system_urls.set_target(target);
                        QFileOpenEvent event { QUrl(text) };
                        QCoreApplication::sendEvent(qApp, &event);
                        main_window->raise();
                        main_window->activateWindow();
                        return true;
                    });
                return opened;
            };

            // The run callback, once the UI loop runs.
            QTimer::singleShot(0, &application, [&] {
                prepare_first_window();
                // The font database's first filling (fontconfig's setup and
                // the list of fonts) and the default face's engine, in a turn
                // of their own instead of inside the window's build.
                (void)QFontMetrics(QApplication::font()).height();
                QTimer::singleShot(0, &application, [&] {
                    // A staged release is installed before any window opens;
                    // the relaunched program gets the command line's own bytes.
                    update::ui::launch(argv, [arguments = std::move(arguments), &ports]() mutable {
                        continue_startup(std::move(arguments), ports);
                    });
                });
            });
            status = application.exec();
            application.removeEventFilter(&system_urls);
        }

        // A restart asked from the UI starts the program again with the same
        // command line once every window has been saved and closed.
        QStringList restart_arguments;
        for (std::size_t i = 1; i < argv.size(); ++i)
            restart_arguments << QString::fromStdString(argv[i]);
        if (workspace::restart_requested() && !workspace::start_again_if_requested(restart_arguments))
            std::cerr << "Cannot restart Tavrik\n";
    }
    return status;
}

} // namespace tavrik_desktop::app

namespace tavrik_desktop {

int main(int argc, char** argv)
{
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return app::run(arguments);
}

} // namespace tavrik_desktop
