// "latest.json" on any bytes under a valid signature: the manifest never
// crashes the updater, whatever the signed text holds.
#include "tavrik_desktop/update/update.h"

#include "feed.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("update-manifest-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    tavrik_update_testing::write_signed(folder, std::string(reinterpret_cast<const char*>(data), size));
    (void)tavrik_desktop::update::manifest(folder, tavrik_update_testing::Signer::shared().public_key(), "0.1.0");
    return 0;
}
