// The whole program in a child process, for tests that end it from outside:
// this test binary started again with a case's arguments, on a scratch
// folder of its own. The child runs the program, drives its window and
// writes a report; the parent waits for the report, ends the child and
// reads the disk.
#pragma once

#include <sys/types.h>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::app::testing {

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes a file, making its folders first.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The child's report to the parent: "key value" lines, written aside and
// renamed so that the parent never reads half of it.
void write_report(const std::filesystem::path& file, const std::string& lines);
// A report's values by key (a key alone has an empty value); a later line
// of a key wins.
std::map<std::string, std::string> parse_report(const std::string& text);

// The workspace a program window shows; null for any other window.
workspace::Workspace* workspace_of(QWidget* window);

// One child run. The scratch folder holds the notebook folder "Notes" (not
// made) and the report file; HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and
// TMPDIR point below it, for this process and the child it starts.
class ChildProgram {
public:
    ChildProgram();
    // A child still running is killed and reaped.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    const std::filesystem::path& notebook() const { return m_notebook; }
    const std::filesystem::path& report_file() const { return m_report; }

    // Starts `self` as "self flag name notebook report-file"; false when it
    // cannot start.
    bool start(const char* self, std::string_view flag, std::string_view name);
    // The child's report once it is written, waiting up to `limit`; empty
    // when none came.
    std::string wait_for_report(std::chrono::steady_clock::duration limit) const;
    // Sends `signal` to the child.
    void send(int signal) const;
    // The child's process id; 0 before it starts and once it is reaped.
    pid_t pid() const { return m_child; }
    // Waits up to `limit` for the child to end: its wait status, or none
    // when it did not (it is then killed and reaped).
    std::optional<int> wait_for_end(std::chrono::steady_clock::duration limit);

private:
    QTemporaryDir m_scratch;
    std::filesystem::path m_root;
    std::filesystem::path m_notebook;
    std::filesystem::path m_report;
    pid_t m_child = 0;
};

// A wait status of a child that exited with `code`.
bool exited_with(const std::optional<int>& status, int code);

} // namespace tavrik_desktop::app::testing
