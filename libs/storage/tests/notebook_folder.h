// A fresh notebook in a real temporary folder per test, removed afterwards,
// with small helpers to put files in place and look at them.
#pragma once

#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tavrik_storage::testing {

class NotebookFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrik-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = std::filesystem::canonical(pattern);
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Give write bits back so that read-only fixtures can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                    std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(root, ignored);
    }

    tavrik_notebook::Notebook notebook() const
    {
        return tavrik_notebook::Notebook::open(root).expect("the test notebook opens");
    }

    void write(const std::filesystem::path& relative, const std::string& bytes) const
    {
        auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string read(const std::filesystem::path& relative) const
    {
        return tavrik_platform::read_regular_file(root / relative).expect("readable test file");
    }
    bool exists(const std::filesystem::path& relative) const
    {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(root / relative, ignored));
    }
    // The names in a folder of the notebook, hidden ones included; empty when
    // there is no such folder.
    std::set<std::string> names_in(const std::filesystem::path& relative) const
    {
        std::set<std::string> names;
        std::error_code ignored;
        for (auto it = std::filesystem::directory_iterator(root / relative, ignored);
             it != std::filesystem::directory_iterator(); it.increment(ignored))
            names.insert(it->path().filename().string());
        return names;
    }
    // The contents of every version file below `.tavrik/<kind>`, in no
    // particular order.
    std::multiset<std::string> versions(const std::string& kind) const
    {
        std::multiset<std::string> contents;
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(root / ".tavrik" / kind, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->path().filename().string().starts_with("version-"))
                contents.insert(tavrik_platform::read_regular_file(it->path()).expect("readable version"));
        }
        return contents;
    }

    std::filesystem::path root;
};

} // namespace tavrik_storage::testing
