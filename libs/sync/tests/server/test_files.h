// Reading and writing the files of a test notebook, shared by the sync
// suites.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace tavrik_sync::testing {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file and folder below `root` (private history and trash aside) with
// its bytes; folders as "<dir>".
inline std::map<std::string, std::string> tree(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (relative == ".tavrik/history" || relative == ".tavrik/trash" || relative == ".tavrik/task-history") {
            it.disable_recursion_pending();
            continue;
        }
        // The private folder itself is made by the first archived version.
        if (relative == ".tavrik")
            continue;
        found[relative] = it->is_directory() ? std::string("<dir>") : read_file(it->path());
    }
    return found;
}

} // namespace tavrik_sync::testing
