// "sync.json" on any bytes: never a crash, and bindings that read are saved
// and read back as the same bindings.
#include "tavrik_desktop/workspace/sync/config.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

using tavrik_desktop::workspace::sync::SyncConfig;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path path = [] {
        auto folder = std::filesystem::temp_directory_path() / ("sync-config-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        return folder / "sync.json";
    }();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto read = SyncConfig::parse(input);
    if (!read)
        return 0;
    if (!read->save(path))
        return 0; // a root that is not UTF-8 is refused, as it must be
    auto again = SyncConfig::load(path);
    if (!again || !(*again == *read)) {
        std::fprintf(stderr, "sync config fuzz: the saved bindings do not read back\n");
        std::abort();
    }
    return 0;
}
