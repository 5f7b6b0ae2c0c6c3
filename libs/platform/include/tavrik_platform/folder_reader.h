// Reads many regular files below one folder, refusing a link at every
// component, through open folder handles: each folder on the way is opened
// relative to its parent without following a link, and kept while the next
// files lie in it. A file then costs an open, a status, its reads and a
// close, where resolving its path took a status of every component first.
#pragma once

#include "tavrik_platform/file.h"

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_platform {

class FolderReader {
public:
    // No limit on a file's size short of the memory's.
    static constexpr std::size_t ANY_SIZE = std::numeric_limits<std::size_t>::max() / 2;

    explicit FolderReader(const std::filesystem::path& root);

    // The bytes of the regular file reached by `components` (its folders,
    // then its name) if it holds at most `most` bytes; none for anything
    // else and for any failure, which a caller that must name it meets again
    // on its own way. A file that grows past `most` meanwhile is not taken
    // in part.
    std::optional<std::string> read(std::span<const std::string_view> components, std::size_t most);

private:
    struct Folder {
        std::string name;
        File file;
    };

    int folder_fd() const { return m_chain.empty() ? m_root.fd() : m_chain.back().file.fd(); }

    File m_root;
    std::vector<Folder> m_chain;
};

} // namespace tavrik_platform
