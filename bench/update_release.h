// The benchmark's release folder, shared by update_bench and its peak tool:
// a 256 MiB executable-like entry (bytes of a 32-symbol alphabet, about
// 5 bits each once deflated) as "stored/" and "deflated/" releases, each a
// signed manifest beside its "release.zip"; the key, a dummy executable to
// install onto, and the data folder with the cache.
#pragma once

#include "tavrik_desktop/update/update.h"

#include "feed.h"

#include "tavrik_common/digest.h"
#include "tavrik_platform/file.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace update_bench {

namespace fs = std::filesystem;
using namespace tavrik_desktop;

inline constexpr std::uint64_t ENTRY_SIZE = 256ull << 20;
inline constexpr std::size_t BUFFER = 64 * 1024;

inline std::string sha256_of(const fs::path& path)
{
    auto file = tavrik_platform::open_regular(path).expect("readable release");
    tavrik_common::Sha256 hasher;
    std::vector<char> buffer(BUFFER);
    while (std::size_t n = file.read_some(buffer).expect("read")) {
        hasher.update(std::string_view(buffer.data(), n));
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : hasher.finish()) {
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 15];
    }
    return hex;
}

inline update::FeedSettings settings(const fs::path& folder)
{
    update::FeedSettings made;
    made.feed = "https://feed.bench";
    made.public_key = tavrik_update_testing::read_file(folder / "key.pem");
    made.version = "0.1.1";
    made.executable = folder / "bin" / "tavrik-desktop";
    made.data_home = folder / "data";
    return made;
}

inline fs::path cache_of(const fs::path& folder)
{
    return folder / "data" / "app.tavrik.Tavrik" / "updates"
        / tavrik_common::sha256_hex((folder / "bin" / "tavrik-desktop").native());
}

// Puts `kind`'s release into "ready" as fetch leaves it; the archive is
// linked, not copied.
inline void stage(const fs::path& folder, const std::string& kind)
{
    const fs::path ready = cache_of(folder) / "ready";
    fs::remove_all(ready);
    fs::create_directories(ready);
    fs::create_hard_link(folder / kind / "release.zip", ready / "release.zip");
    fs::copy_file(folder / kind / "latest.json", ready / "latest.json");
    fs::copy_file(folder / kind / "latest.sig", ready / "latest.sig");
}

} // namespace update_bench
