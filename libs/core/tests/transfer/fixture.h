// Two notebooks side by side in a fresh folder, with helpers to fill them
// and to see everything on disk, hidden files included.
#pragma once

#include "tavrik_core/transfer.h"

#include "tavrik_markdown/task_file.h"
#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace tavrik_core::transfer::testing {

namespace fs = std::filesystem;

// Every entry below a folder by its relative path: a file's content, "<dir>"
// for a folder, "-> target" for a link.
using Tree = std::map<std::string, std::string>;

inline Tree tree_of(const fs::path& folder)
{
    Tree tree;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        std::string key = it->path().lexically_relative(folder).generic_string();
        if (it->is_symlink(ignored))
            tree[key] = "-> " + fs::read_symlink(it->path(), ignored).string();
        else if (it->is_directory(ignored))
            tree[key] = "<dir>";
        else
            tree[key] = tavrik_platform::read_regular_file(it->path()).value();
    }
    return tree;
}

// The tree without its folders: what a rollback must restore, since the
// folders made for carried files may stay.
inline Tree files_of(const Tree& tree)
{
    Tree files;
    for (const auto& [path, content] : tree) {
        if (content != "<dir>")
            files.emplace(path, content);
    }
    return files;
}

inline std::string image(std::string_view alt, std::string_view destination)
{
    return "![" + std::string(alt) + "](" + std::string(destination) + ")";
}

inline std::string task_line(std::string_view title, std::string_view id)
{
    return "- [ ] " + std::string(title) + R"( <!-- tavrik:task {"v":3,"id":")" + std::string(id) + R"("} -->)" + "\n";
}

// Public helpers, so that tables of cases can set up through a reference.
class TwoNotebooks : public tavrik_testing::TempFolder {
public:
    void SetUp() override
    {
        TempFolder::SetUp();
        use(root);
    }

    // Makes the two notebooks in `base` and points the helpers at them.
    void use(const fs::path& base)
    {
        fs::create_directories(base / "source");
        fs::create_directories(base / "destination");
        source = fs::canonical(base / "source");
        destination = fs::canonical(base / "destination");
    }

    void put(const fs::path& file, const std::string& bytes) const { write(file, bytes); }

    // A task file in the notebook at `notebook`.
    void put_task(const fs::path& notebook, std::string_view id, std::string_view title, std::string_view body = {},
        std::string_view header_id = {}) const
    {
        auto task = tavrik_markdown::task_file::TaskFile::make(std::string(header_id.empty() ? id : header_id), title, false);
        task.body = std::string(body);
        write(notebook / ".tavrik" / "tasks" / (std::string(id) + ".md"),
            tavrik_markdown::task_file::serialize_task_file(task).value());
    }

    Result<TransferReport> move(std::string_view entry, std::string_view folder = {}) const
    {
        return move_entry(source, NotebookPath::make(entry).expect("a valid entry"), destination,
            NotebookPath::make(folder).expect("a valid folder"));
    }

    static bool exists(const fs::path& path)
    {
        std::error_code ignored;
        return fs::exists(fs::symlink_status(path, ignored));
    }

    fs::path source;
    fs::path destination;
};

} // namespace tavrik_core::transfer::testing
