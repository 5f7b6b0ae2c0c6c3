// TempNotebook with helpers that take paths relative to the notebook root,
// for the tests of task files and saves.
#pragma once

#include "temp_notebook.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tavrik_storage::testing {

// Each path is joined to root with `/`, so an absolute argument would replace the root instead of
// landing below it.
class NotebookFolder : public TempNotebook {
protected:
    void write_at(const std::filesystem::path& relative, const std::string& bytes) const
    {
        auto path = root / relative;
        // An ofstream makes no folders, so the parents come first; folders that exist are no
        // error.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read_at(const std::filesystem::path& relative) const { return read(root / relative); }
    bool exists_at(const std::filesystem::path& relative) const
    {
        // The link itself is looked at, so a dangling one still counts as existing, and a missing
        // path gives false.
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(root / relative, ignored));
    }
    std::set<std::string> names_at(const std::filesystem::path& relative) const { return names_in(root / relative); }
    // The contents of every version file below `.tavrik/<kind>`.
    std::multiset<std::string> versions(const std::string& kind) const
    {
        // A multiset keeps equal versions apart, so archiving the same bytes twice counts as two.
        std::multiset<std::string> contents;
        std::error_code ignored;
        // A missing folder gives the end iterator and so an empty result.
        for (auto it = std::filesystem::recursive_directory_iterator(root / ".tavrik" / kind, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->path().filename().string().starts_with("version-"))
                contents.insert(read(it->path()));
        }
        return contents;
    }
};

} // namespace tavrik_storage::testing
