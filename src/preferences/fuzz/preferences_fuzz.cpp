// "preferences.json" on any bytes: never a crash, and a record that reads is
// saved and read back as the same record.
#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/preferences/state_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

using tavrik_desktop::preferences::Preferences;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path path = [] {
        auto folder = std::filesystem::temp_directory_path() / ("preferences-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        return folder / "preferences.json";
    }();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!tavrik_desktop::preferences::replace_state_file(path, input, tavrik_desktop::preferences::Permissions::Fresh))
        std::abort();
    auto read = Preferences::load(path);
    if (!read)
        return 0;
    // Values are written unclamped; a read clamps them once.
    if (!read->save(path))
        return 0; // texts that have no JSON form are refused, as they must be
    auto again = Preferences::load(path);
    if (!again || !(*again == *read)) {
        std::fprintf(stderr, "preferences fuzz: the saved record does not read back\n");
        std::abort();
    }
    return 0;
}
