// sync_state_peak_tool read|noop STATE_FILE: reads the replica state file
// into a State (or does nothing), for peak_rss to measure in a process of its
// own. Exits 1 when the file does not read.
#include "tavrik_platform/file.h"
#include "tavrik_sync/replica.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    if (std::string_view(argv[1]) == "noop")
        return 0;
    auto state = [&]() -> tavrik_sync::Result<tavrik_sync::replica::State> {
        auto bytes = tavrik_platform::read_regular_file(argv[2]);
        if (!bytes)
            return tavrik_sync::Error::from(bytes.error());
        return tavrik_sync::replica::read_state(*bytes);
    }();
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().message.c_str());
        return 1;
    }
    return state->files.size() > 0 ? 0 : 1;
}
