// The 10,000-note notebook of the search benchmarks: notes of about 5 KB
// each (some 50 MB, in 100 folders, one note in ten with a task that has a
// task file), of which one in HIT_EVERY holds QUERY. Generated once per
// process in a temporary folder, every file read once to warm the cache,
// and removed at exit.
#pragma once

#include "tavrik_markdown/task_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace search_corpus {

namespace fs = std::filesystem;

constexpr int NOTES = 10000;
constexpr int FOLDERS = 100;
// Notes that hold the query, one in this many.
constexpr int HIT_EVERY = 167;
constexpr const char* QUERY = "yak";

inline std::string task_id(int n)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "tsk_%032x", static_cast<unsigned>(n));
    return buffer;
}

// A note of about 5 KB: metadata, headings, prose with emphasis and links,
// a list, a table, a fenced block and a few task lines.
inline std::string note_text(int n)
{
    std::string number = std::to_string(n);
    std::string text = "<!-- tavrik:doc {\"v\":1,\"id\":\"doc_" + task_id(n).substr(4) + "\"} -->\n# Note " + number
        + "\n\n";
    for (int section = 0; section < 8; ++section) {
        text += "## Section " + std::to_string(section) + "\n\n";
        text += "A paragraph of **ordinary** notes about the project, written over several days, with a "
                "[link to another note](../Folder%20" + std::to_string((n + section) % FOLDERS) + "/Note%20"
            + std::to_string((n * 7 + section) % NOTES) + ".md) and some `inline code` in it.\n";
        text += "More prose follows on the next line, since people wrap their paragraphs by hand, and "
                "_emphasis_ here and there keeps the parser honest.\n\n";
        text += "- a first point about the plan\n- a second point, a little longer than the first one\n"
                "  1. a numbered detail\n\n";
        text += "> A quoted remark from a meeting, kept for later.\n\n";
        text += "| Column | Value |\n|---|---:|\n| alpha | 1 |\n| beta | 2 |\n\n";
        text += "```\nsome code block line\nanother code block line\n```\n\n";
        text += "- [ ] an open task without a task file\n- [x] a finished task\n\n";
    }
    if (n % 10 == 0)
        text += "- [ ] Managed task " + number + R"( <!-- tavrik:task {"v":3,"id":")" + task_id(n) + R"("} -->)" "\n";
    if (n % HIT_EVERY == 0)
        text += "The yak shaving went on for a while.\n";
    text += "A closing line.\n";
    return text;
}

struct Tree {
    fs::path root;
    ~Tree()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

inline const fs::path& notebook_tree()
{
    static std::unique_ptr<Tree> tree;
    if (!tree) {
        std::string pattern = (fs::temp_directory_path() / "tavrik-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        tree = std::make_unique<Tree>();
        tree->root = pattern;
        fs::create_directories(tree->root / ".tavrik" / "tasks");
        for (int i = 0; i < FOLDERS; ++i)
            fs::create_directory(tree->root / ("Folder " + std::to_string(i)));
        std::uintmax_t bytes = 0;
        for (int n = 0; n < NOTES; ++n) {
            std::string text = note_text(n);
            bytes += text.size();
            std::ofstream(tree->root / ("Folder " + std::to_string(n % FOLDERS)) / ("Note " + std::to_string(n) + ".md"))
                << text;
            if (n % 10 == 0) {
                auto record = tavrik_markdown::task_file::TaskFile::make(task_id(n), "Managed task " + std::to_string(n),
                    false);
                record.body = "A description of the task.\n";
                std::ofstream(tree->root / ".tavrik" / "tasks" / (task_id(n) + ".md"))
                    << *tavrik_markdown::task_file::serialize_task_file(record);
            }
        }
        std::fprintf(stderr, "notebook: %d notes, %.1f MB\n", NOTES, double(bytes) / 1e6);
        // Warm the cache: every file read once.
        std::string all = "find '" + tree->root.string() + "' -type f -print0 | xargs -0 cat > /dev/null";
        if (std::system(all.c_str()) != 0)
            std::fprintf(stderr, "warming the cache failed\n");
    }
    return tree->root;
}

} // namespace search_corpus
