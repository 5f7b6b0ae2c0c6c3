// A fresh notebook folder per test, removed afterwards.
#pragma once

#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

namespace tavrik_storage::testing {

class TempNotebook : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrik-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        root = scratch / "notebook";
        std::filesystem::create_directory(root);
        notebook.emplace(tavrik_notebook::Notebook::open(root).expect("opens"));
        root = notebook->root();
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }

    static void write(const std::filesystem::path& path, const std::string& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read(const std::filesystem::path& path)
    {
        return tavrik_platform::read_regular_file(path).expect("readable test file");
    }
    // The names in a folder, hidden ones included; none when it is missing.
    static std::set<std::string> names_in(const std::filesystem::path& folder)
    {
        std::set<std::string> names;
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
            names.insert(entry.path().filename().string());
        return names;
    }

    // A second notebook beside the first.
    tavrik_notebook::Notebook other_notebook(const std::string& name)
    {
        std::filesystem::create_directory(scratch / name);
        return tavrik_notebook::Notebook::open(scratch / name).expect("opens");
    }

    std::filesystem::path scratch;
    std::filesystem::path root;
    std::optional<tavrik_notebook::Notebook> notebook;
};

} // namespace tavrik_storage::testing
