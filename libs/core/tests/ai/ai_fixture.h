// A temporary notebook for the tool tests, with what they ask of it: files
// put and read, a tool called by name, and a picture of every entry below
// the root (hidden ones included) to show that a call changed nothing.
#pragma once

#include "tavrik_core/ai/tools.h"

#include "tavrik_testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tavrik_core::ai::testing {

using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_notebook::Notebook;

class AiNotebook : public tavrik_testing::TempFolder {
protected:
    Notebook notebook() const { return Notebook::open(root).expect("test notebook"); }
    void put(const std::string& relative, const std::string& text) const { write(root / relative, text); }
    std::string get(const std::string& relative) const { return read(root / relative); }
    bool exists(const std::string& relative) const
    {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(root / relative, ignored));
    }

    static Json params(std::string_view name, const Json& arguments)
    {
        return Json::object({ { "name", name }, { "arguments", arguments } });
    }
    Result<Json> call(std::string_view name, const Json& arguments) const
    {
        return tools::call(params(name, arguments), notebook());
    }

    // Every entry below the root by relative path: "<folder>", "<link to …>"
    // or a file's bytes.
    std::map<std::string, std::string> contents() const
    {
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            std::string relative = std::filesystem::relative(entry.path(), root).string();
            if (entry.is_symlink())
                out[relative] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
            else if (entry.is_directory())
                out[relative] = "<folder>";
            else
                out[relative] = read(entry.path());
        }
        return out;
    }
};

// The message of a failed call, or what it gave instead.
template<typename T>
std::string failure(const Result<T>& result)
{
    if (result)
        return "<succeeded>";
    return result.error().message;
}

inline std::string failure(const Result<Json>& result)
{
    if (result)
        return "<succeeded: " + tavrik_common::write_compact(*result) + ">";
    return result.error().message;
}

// The text of a note with the given lines, each ended by a line feed.
inline std::string lines(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (auto part : parts) {
        out.append(part);
        out.push_back('\n');
    }
    return out;
}

} // namespace tavrik_core::ai::testing
