/*
 * Starts a node child with pipes as its standard input and output, then trades one line of JSON
 * per request. The constructor throws nothing when the start fails: m_pid stays -1 and call()
 * answers with an ok:false object. Answers pair with requests by order alone, and m_buffer keeps
 * bytes read past one answer for the next call.
 */
#include "node_oracle.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavrik_automerge::testing {

using tavrik_common::Json;

namespace {

Json failure(std::string message)
{
    return Json { { "ok", false }, { "error", std::move(message) } };
}

} // namespace

NodeOracle::NodeOracle() : NodeOracle(TAVRIK_AUTOMERGE_ORACLE_SCRIPT) { }

NodeOracle::NodeOracle(const char* script)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies on 0 and 1 do not inherit O_CLOEXEC, so they outlive the exec while the original
    // pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* node = TAVRIK_NODE_EXECUTABLE;
    char* argv[] = { const_cast<char*>(node), const_cast<char*>(script), nullptr };
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, node, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept out[1], read() in call() would block after the child's exit instead of
    // returning 0.
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    m_pid = pid;
    m_to_child = in[1];
    m_from_child = out[0];
    signal(SIGPIPE, SIG_IGN); // a dead oracle shows as a failed write, not a killed test
}

NodeOracle::~NodeOracle()
{
    if (m_to_child >= 0)
        close(m_to_child); // end of input ends the script
    if (m_from_child >= 0)
        close(m_from_child);
    // Reaps the child; the input pipe must be closed first, or both processes would wait on each
    // other.
    if (m_pid > 0) {
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

Json NodeOracle::call(const Json& request)
{
    if (m_pid <= 0)
        return failure("node could not be started: " TAVRIK_NODE_EXECUTABLE);
    std::string line = request.dump() + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = write(m_to_child, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failure("the oracle stopped reading (is npm ci done in the test's js folder?)");
        written += static_cast<std::size_t>(n);
    }
    // Searches before reading, as an earlier read may have brought the line already. With
    // {"ok":true}, a newline and {"o buffered, end is 11 and erasing 12 bytes leaves {"o.
    for (;;) {
        auto end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string answer = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            auto parsed = Json::parse(answer, nullptr, false);
            if (parsed.is_discarded())
                return failure("unreadable oracle answer: " + answer);
            return parsed;
        }
        char chunk[65536];
        ssize_t n = read(m_from_child, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failure("the oracle ended (is npm ci done in the test's js folder?)");
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace tavrik_automerge::testing
