// The test server as a program, for tests in other processes and in node:
// prints its port on the first line, then serves until its standard input
// ends. Commands on standard input, one a line, each answered on one line:
//   code <email>                  the last code sent to the address
//   complete <hand-off id> <email> completes a hand-off
//   log                           the request log as a JSON array
//   notebook <email> <name>       a notebook owned by the user (the name is
//                                 the rest of the line); answers its id
//   fail-sync <pages>             after that many good pages every page of
//                                 the sync route fails with 500, until
//   fail-sync none                puts it right
// Options: --tls (HTTPS with a fresh self-signed certificate; its PEM file
// is printed on the second line).
#include "server.h"

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    tavrik_sync::testing::Server::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tls") == 0) {
            options.tls = true;
        } else {
            std::cerr << "usage: tavrik_sync_test_server [--tls]\n";
            return 2;
        }
    }
    auto server = tavrik_sync::testing::Server::start(options);
    std::cout << server->port() << std::endl;
    if (options.tls)
        std::cout << server->certificate_file() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, first, second;
        words >> command >> first >> second;
        if (command == "code") {
            std::cout << server->code_sent_to(first).value_or("") << std::endl;
        } else if (command == "complete") {
            server->complete_handoff(first, second);
            std::cout << "ok" << std::endl;
        } else if (command == "notebook") {
            std::string name;
            std::getline(words >> std::ws, name);
            name = second + (name.empty() ? "" : " " + name);
            std::cout << server->add_notebook(first, name) << std::endl;
        } else if (command == "fail-sync") {
            if (first == "none") {
                server->set_sync_fault(tavrik_sync::testing::SyncFault::None);
                std::cout << "ok" << std::endl;
            } else if (!first.empty() && first.size() < 10
                && first.find_first_not_of("0123456789") == std::string::npos) {
                server->set_sync_fault(tavrik_sync::testing::SyncFault::ServerError, std::stoul(first));
                std::cout << "ok" << std::endl;
            } else {
                std::cout << "usage: fail-sync <pages>|none" << std::endl;
            }
        } else if (command == "log") {
            tavrik_common::Json log = tavrik_common::Json::array();
            for (const auto& request : server->requests()) {
                tavrik_common::Json headers = tavrik_common::Json::array();
                for (const auto& [name, value] : request.headers)
                    headers.push_back(tavrik_common::Json::array({ name, value }));
                log.push_back(tavrik_common::Json { { "method", request.method }, { "target", request.target },
                    { "headers", headers }, { "body", request.body }, { "connection", request.connection } });
            }
            std::cout << tavrik_common::write_compact(log) << std::endl;
        } else if (!command.empty()) {
            std::cout << "unknown command" << std::endl;
        }
    }
    return 0;
}
