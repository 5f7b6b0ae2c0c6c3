#include "tavrik_desktop/app/startup_log.h"

#include "tavrik_platform/xdg.h"

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tavrik_desktop::app {

namespace {

constexpr std::string_view LOG_FOLDER = "Tavrik Desktop";
constexpr std::string_view LOG_FILE = "startup-error.log";

// ----- State of the hook, set up once before any fatal error can use it:
// the handlers below may only read fixed buffers and call signal-safe code.

constexpr std::size_t PATH_CAPACITY = 4096;
char g_log_folder[PATH_CAPACITY];
char g_log_path[PATH_CAPACITY];
bool g_have_log = false;
// Set once a report has been written, so the abort that follows a fatal Qt
// message or an uncaught exception does not write a second one.
std::atomic<bool> g_reported { false };

constexpr int SIGNALS[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
struct sigaction g_previous_actions[std::size(SIGNALS)];
std::terminate_handler g_previous_terminate = nullptr;
QtMessageHandler g_previous_qt_handler = nullptr;

void write_all(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t written = ::write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void write_text(int fd, const char* text)
{
    write_all(fd, text, std::strlen(text));
}

// mkdir of every missing folder on the way to the log, with signal-safe calls.
void make_log_folder()
{
    char path[PATH_CAPACITY];
    std::size_t length = std::strlen(g_log_folder);
    std::memcpy(path, g_log_folder, length + 1);
    for (std::size_t i = 1; i <= length; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            char kept = path[i];
            path[i] = '\0';
            ::mkdir(path, 0777);
            path[i] = kept;
        }
    }
}

// The report, a line feed and the backtrace, to the log and standard error.
void report_fatal(const char* first, const char* second)
{
    void* frames[64];
    int count = ::backtrace(frames, static_cast<int>(std::size(frames)));
    int log = -1;
    if (g_have_log) {
        make_log_folder();
        log = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    for (int fd : { log, static_cast<int>(STDERR_FILENO) }) {
        if (fd < 0)
            continue;
        write_text(fd, first);
        if (second)
            write_text(fd, second);
        write_text(fd, "\n");
        ::backtrace_symbols_fd(frames, count, fd);
    }
    if (log >= 0)
        ::close(log);
    g_reported.store(true);
}

const char* signal_name(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGABRT: return "SIGABRT (aborted)";
    }
    return "unknown signal";
}

void on_signal(int signal)
{
    if (!g_reported.load())
        report_fatal("Tavrik stopped on a fatal signal: ", signal_name(signal));
    // Hand on: the previous disposition takes the signal raised again once
    // this handler returns (a fault simply happens again).
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i)
        if (SIGNALS[i] == signal)
            ::sigaction(signal, &g_previous_actions[i], nullptr);
    ::raise(signal);
}

void on_terminate()
{
    std::string report = "Tavrik stopped on an uncaught exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            report += ": ";
            report += error.what();
        } catch (...) {
        }
    }
    report_fatal(report.c_str(), nullptr);
    if (g_previous_terminate)
        g_previous_terminate();
    std::abort();
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        std::string report = "Tavrik stopped on a fatal error";
        if (context.file) {
            report += " at ";
            report += context.file;
            report += ":" + std::to_string(context.line);
        }
        report += ": " + message.toStdString();
        report_fatal(report.c_str(), nullptr);
    }
    if (g_previous_qt_handler) {
        g_previous_qt_handler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        if (type == QtFatalMsg)
            std::abort();
    }
}

} // namespace

std::optional<std::filesystem::path> startup_log_path()
{
    auto data = tavrik_platform::xdg::data_home();
    if (!data)
        return std::nullopt;
    return *data / LOG_FOLDER / LOG_FILE;
}

void empty_startup_log()
{
    auto path = startup_log_path();
    if (!path)
        return;
    // O_CREAT without making the folder: no folder, no log.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0)
        ::close(fd);
}

std::string detailed_form(const tavrik_common::Error& error)
{
    std::ostringstream out;
    out << error;
    return out.str();
}

void install_fatal_error_hook()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    if (auto path = startup_log_path()) {
        const std::string folder = path->parent_path().native();
        const std::string file = path->native();
        if (file.size() < PATH_CAPACITY) {
            std::memcpy(g_log_folder, folder.c_str(), folder.size() + 1);
            std::memcpy(g_log_path, file.c_str(), file.size() + 1);
            g_have_log = true;
        }
    }
    // The first backtrace loads the unwinder; a crash must not be the first.
    void* warm[1];
    (void)::backtrace(warm, 1);

    // A stack of its own for the handler, so a stack overflow is reported too.
    static char alternate_stack[64 * 1024];
    stack_t stack {};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    ::sigaltstack(&stack, nullptr);

    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction(SIGNALS[i], &action, &g_previous_actions[i]);
    }
    g_previous_terminate = std::set_terminate(on_terminate);
    g_previous_qt_handler = qInstallMessageHandler(on_qt_message);
}

} // namespace tavrik_desktop::app

namespace tavrik_desktop {

void write_windows_startup_error(std::string_view message)
{
    auto path = app::startup_log_path();
    if (!path)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    std::string entry(message);
    entry.push_back('\n');
    app::write_all(fd, entry.data(), entry.size());
    ::close(fd);
}

} // namespace tavrik_desktop
