// Serves a temporary notebook on an ephemeral port with a stand-in window
// that answers the bridge as the real one does, runs the given command with
// the endpoint's URL and the catalogue's file appended, and exits with its
// status. ctest runs the official SDK's client through it.
#include "tavrik_core/ai/server.h"
#include "tavrik_core/ai/tools.h"

#include "../fake_window.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It is handed to the child so that the command runs
// in the caller's environment.
extern char** environ;

namespace {

using tavrik_common::Json;

// Creates missing parent folders first, as a stream does not; binary mode keeps the newlines as
// given.
void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mcp_test_host <command> [arguments...]\n");
        return 2;
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tavrik-mcp-host-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path folder = pattern;
    const std::filesystem::path root = folder / "notebook";
    write_file(root / "Welcome.md", "# Welcome\n\nThe first note, about apples.\n");
    write_file(root / "Projects/Plan.md", "---\ntags: [work]\n---\n# Plan\n\n## Steps\n\nPlant apples.\n");
    // Lies beside the notebook and not in it, so the client never meets it as one of the
    // notebook's files.
    const std::filesystem::path catalogue = folder / "catalogue.json";
    write_file(catalogue, tavrik_common::write_compact(tavrik_core::ai::tools::catalogue()));

    tavrik_core::ai::ServerOptions options;
    // Port 0 lets the system pick a free one, so parallel runs do not collide; port() gives the
    // real number for the URL below.
    options.port = 0;
    auto server = tavrik_core::ai::McpServer::start({}, options);
    if (!server) {
        std::fprintf(stderr, "server: %s\n", server.error().message.c_str());
        return 2;
    }
    auto& bridge = (*server)->bridge();
    bridge.enable();
    const Json notebooks
        = Json::array({ Json::object({ { "id", "test" }, { "name", "Test" }, { "root", root.string() } }) });
    tavrik_core::ai::testing::FakeWindow window(bridge, [&](const Json& command) -> std::optional<Json> {
        const Json& action = command["action"];
        if (action == "prepare_content")
            return Json::object({ { "notebooks", notebooks } });
        if (action == "content_changed")
            return Json::object();
        if (action == "get_state")
            return Json::object({ { "actions", Json::array({ "open_note" }) }, { "notebooks", notebooks } });
        if (action == "open_note")
            return Json::object({ { "ok", true } });
        return Json::object({ { "error", "This application action is unavailable." } });
    });

    // Owns the text that child points into: append every word before taking the pointers, since
    // growth may move the strings.
    std::vector<std::string> words(argv + 1, argv + argc);
    words.push_back("http://127.0.0.1:" + std::to_string((*server)->port()) + "/mcp");
    words.push_back(catalogue.string());
    std::vector<char*> child;
    for (auto& word : words)
        child.push_back(word.data());
    // The argument list of a spawned program has to end with a null pointer.
    child.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, child[0], nullptr, nullptr, child.data(), environ) != 0) {
        std::perror("posix_spawnp");
        // Written as a wait status, with the exit code in the second byte, so the return below
        // decodes it to 2 like the other setup failures.
        status = 2 << 8;
    } else {
        waitpid(pid, &status, 0);
    }
    server->reset();
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed cleanup cannot replace the
    // child's status.
    std::filesystem::remove_all(folder, ignored);
    // A child ended by a signal has no exit code and counts as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
