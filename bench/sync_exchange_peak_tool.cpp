// sync_exchange_peak_tool open|notes ROOT STATE_FILE NOTEBOOK_ID: opens the
// replica of ROOT (or only reads every note's bytes into memory and keeps
// them), for peak_rss to measure in a process of its own. Exits 1 on
// failure.
#include "tavrik_platform/file.h"
#include "tavrik_sync/api.h"
#include "tavrik_sync/replica.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const std::string_view operation = argv[1];
    if (operation == "notes") {
        std::vector<std::string> held;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2]))
            if (entry.is_regular_file() && entry.path().extension() == ".md") {
                auto bytes = tavrik_platform::read_regular_file(entry.path());
                if (!bytes)
                    return 1;
                held.push_back(std::move(*bytes));
            }
        return held.empty() ? 1 : 0;
    }
    // The account the state was made with; opening contacts no server.
    auto state = tavrik_platform::read_regular_file(argv[3]);
    if (!state)
        return 1;
    auto read = tavrik_sync::replica::read_state(*state);
    if (!read)
        return 1;
    tavrik_sync::api::Account account { read->binding.server, "token", read->binding.user_id, std::nullopt,
        read->device_id };
    state = std::string();
    read = tavrik_sync::replica::State();
    auto api = tavrik_sync::api::Api::create(account);
    if (!api)
        return 1;
    auto replica = tavrik_sync::replica::Replica::open(argv[2], argv[3], *api, argv[4], "owner");
    if (!replica) {
        std::fprintf(stderr, "%s\n", replica.error().message.c_str());
        return 1;
    }
    return replica->state.files.size() > 0 ? 0 : 1;
}
