// The program's first run (an empty configuration folder, no notebook),
// ending at the main window's first expose, which shows the wizard's
// Welcome page.
#include "tavrik_desktop/app/run.h"

#include "startup_expose.h"

int main(int argc, char** argv)
{
    tavrik_desktop::app::RunHooks hooks;
    hooks.main_window_opened = [](QWidget* window) { FirstExpose::watch(window); };
    return tavrik_desktop::app::run({ argc > 0 ? argv[0] : "startup_bench_first_run" }, hooks);
}
