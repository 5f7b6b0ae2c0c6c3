// The program: the entry point, the run callback and the start-up
// continuation that opens the main window.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_desktop/app/arguments.h"
#include "tavrik_desktop/app/modal_port.h"
#include "tavrik_desktop/app/windows.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QWidget;

namespace tavrik_desktop {

// The process entry; gives the exit status. 1 when the demo notebook cannot
// be built ("Error: " and the error on standard error), when a pending
// settings reset fails or when the main window cannot open; else 0.
int main(int argc, char** argv);

} // namespace tavrik_desktop

namespace tavrik_desktop::app {

// The editor pages' schemes and drawing, given to the engine once per
// process before the first QApplication.
void register_page_schemes();

// What every window of the program uses, set up once the QApplication
// exists: the task hub, the dialog registry, the window factory (a window a
// workspace asks for opens like the main one), Ctrl+Q in dialogs, the
// settings pages, file dialogs and task board views. Its end closes the
// windows still open, then takes the services down.
class ApplicationServices {
public:
    explicit ApplicationServices(QApplication& application);
    ~ApplicationServices();
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    // What opens the program's windows.
    const Context& context() const { return m_context; }

private:
    RegistryModals m_modals;
    Context m_context;
};

// What the run callback does before the first window: the Markdown set-up
// and a check of the key bindings.
void prepare_first_window();

// What the start-up continuation reaches, so that tests can stand in for it.
struct StartupPorts {
    std::function<std::optional<std::filesystem::path>()> preferences_path;
    std::function<tavrik_common::Result<bool>(const std::filesystem::path&)> apply_pending_reset;
    std::function<tavrik_common::Result<QWidget*, WindowError>(WindowTarget target, bool no_state_files)> open_window;
    // Brings the application's window to the front.
    std::function<void(QWidget* window)> activate;
    // Starts the page engine (web_editor::shared_profile), where it may start.
    std::function<void()> start_page_engine;
    // Ends the UI loop with the exit status.
    std::function<void(int status)> quit;
    std::function<void(std::string_view message)> write_log;
    std::function<void(std::string_view text)> write_stderr;
};

// The real ports over `context`.
StartupPorts startup_ports(const Context& context);

// Makes ctrl-q inside a dialog or popover reach its owner's Quit (through
// dispatch over `modals`) once the modal has closed.
void install_quit_dispatch(ModalPort* modals);

// Runs once the update gate lets start-up go on: applies a pending settings
// reset (not in demo mode), starts the page engine, opens the main window,
// activates it and hands it a pending invitation link. A failed reset or window quits with status 1.
void continue_startup(StartupArguments arguments, const StartupPorts& ports);

// Observers of a whole run, for tests of the program in-process.
struct RunHooks {
    // Called once the main window has opened and shows.
    std::function<void(QWidget* window)> main_window_opened;
};

// The entry point's body over `argv` (raw bytes); see tavrik_desktop::main.
// Creates the QApplication, so once per process.
int run(const std::vector<std::string>& argv, const RunHooks& hooks = {});

} // namespace tavrik_desktop::app
