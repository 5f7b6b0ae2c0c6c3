// "feature-intros.json" on any bytes: never a crash, and what reads is
// written and read back as the same record.
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_desktop/workspace/feature_intro/completed.h"

#include "tavrik_platform/file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <unistd.h>

using tavrik_desktop::workspace::feature_intro::Completed;

namespace {

// Made once per process. The process id in the folder name keeps parallel runs from overwriting
// each other's record.
const std::filesystem::path& preferences_path()
{
    static const std::filesystem::path path = [] {
        auto folder = std::filesystem::temp_directory_path() / ("feature-intros-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        return folder / "preferences.json";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto file = Completed::file(preferences_path());
    // Without this stop a failed write would leave the previous input's file to be read.
    if (!tavrik_desktop::preferences::replace_state_file(file, input, tavrik_desktop::preferences::Permissions::Fresh))
        std::abort();
    auto read = Completed::read(preferences_path());
    // Refusing the bytes is a proper outcome; only accepted input goes on to the round trip.
    if (!read)
        return 0;
    if (!tavrik_desktop::preferences::save_json(file, read->to_json()))
        std::abort();
    auto again = Completed::read(preferences_path());
    // Records are compared, not bytes: {"calendar": true, "x": 1} is written back without "x" and
    // with "tasks" false, yet must read as equal.
    if (!again || !(*again == *read)) {
        std::fprintf(stderr, "feature intros fuzz: the written record does not read back\n");
        std::abort();
    }
    return 0;
}
