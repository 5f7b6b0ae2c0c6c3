// Installs the fatal-error hook and then fails the way argv[1] says:
// "segv", "abort", "throw", "qfatal", or "thread-segv" (on another thread).
#include "tavrik_desktop/app/startup_log.h"

#include <QtCore/QtGlobal>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

[[gnu::noinline]] void crash_now(const char* how)
{
    if (std::strcmp(how, "segv") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (std::strcmp(how, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(how, "throw") == 0) {
        throw std::runtime_error("the list is broken");
    } else if (std::strcmp(how, "qfatal") == 0) {
        qFatal("the window system went away");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    tavrik_desktop::app::install_fatal_error_hook();
    if (std::strcmp(argv[1], "thread-segv") == 0) {
        std::thread worker([] { crash_now("segv"); });
        worker.join();
    } else {
        crash_now(argv[1]);
    }
    return 0;
}
