/*
 * Starts a child process and follows it through to its end, with a report file as the only data
 * passed back. The constructor sets the environment that start() hands on, so it has to run first.
 * wait_for_report() polls for the file that write_report() renames into place, and parse_report()
 * splits its text. The child's id is set only by a successful spawn and returns to 0 once
 * wait_for_end() has reaped it.
 */
#include "child_program.h"

#include "tavrik_desktop/app/view_workspace.h"
#include "tavrik_desktop/app/windows.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace tavrik_desktop::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The ".part" file lies beside the target, so the rename stays within one file system and the
// final name appears with its content complete.
void write_report(const fs::path& file, const std::string& lines)
{
    write_file(file.string() + ".part", lines);
    fs::rename(file.string() + ".part", file);
}

std::map<std::string, std::string> parse_report(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first space splits: "title My note" gives "title" the value "My note".
        const auto space = line.find(' ');
        values[line.substr(0, space)] = space == std::string::npos ? std::string() : line.substr(space + 1);
    }
    return values;
}

workspace::Workspace* workspace_of(QWidget* window)
{
    auto* port = dynamic_cast<ViewWorkspace*>(app::workspace_of(window));
    return port ? port->workspace() : nullptr;
}

ChildProgram::ChildProgram()
    : m_root(m_scratch.path().toStdString())
    , m_notebook(m_root / "Notes")
    , m_report(m_root / "ready")
{
    const std::string home = (m_root / "home").string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("TMPDIR", m_root.c_str(), 1);
}

ChildProgram::~ChildProgram()
{
    if (m_child > 0) {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
}

bool ChildProgram::start(const char* self, std::string_view flag, std::string_view name)
{
    std::vector<std::string> arguments { self, std::string(flag), std::string(name), m_notebook.string(),
        m_report.string() };
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn returns.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    m_child = child;
    return true;
}

std::string ChildProgram::wait_for_report(std::chrono::steady_clock::duration limit) const
{
    const auto started = std::chrono::steady_clock::now();
    while (!fs::exists(m_report) && std::chrono::steady_clock::now() - started < limit)
        std::this_thread::sleep_for(20ms);
    return read_file(m_report);
}

void ChildProgram::send(int signal) const
{
    if (m_child > 0)
        ::kill(m_child, signal);
}

std::optional<int> ChildProgram::wait_for_end(std::chrono::steady_clock::duration limit)
{
    if (m_child <= 0)
        return std::nullopt;
    const auto since = std::chrono::steady_clock::now();
    int status = 0;
    while (std::chrono::steady_clock::now() - since < limit) {
        // With WNOHANG, waitpid returns 0 while the child still runs, so only its own id means
        // that `status` is filled.
        if (::waitpid(m_child, &status, WNOHANG) == m_child) {
            // A reaped id can be reused by the system; 0 keeps send() and the destructor from
            // signalling another process.
            m_child = 0;
            return status;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(m_child, SIGKILL);
    ::waitpid(m_child, nullptr, 0);
    m_child = 0;
    return std::nullopt;
}

// A child ended by a signal matches no code, not even 0, and neither does an empty status after a
// timeout.
bool exited_with(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

} // namespace tavrik_desktop::app::testing
