#include "tavrik_notebook/leftovers.h"

#include "tavrik_notebook/fs_ops.h"

#include "tavrik_platform/fs.h"

#include <algorithm>
#include <vector>

namespace tavrik_notebook::leftovers {

namespace fs = std::filesystem;
using tavrik_platform::FileType;

namespace {

bool alphanumeric(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The newest modification time of an entry and, for a real folder, of
// everything in it; none when something cannot be read, so that an entry
// that cannot be judged is kept.
std::optional<std::int64_t> newest_change(const fs::path& path)
{
    auto status = tavrik_platform::status_no_follow(path);
    if (!status)
        return std::nullopt;
    std::int64_t newest = status->modified_ns;
    if (!status->is_directory())
        return newest;
    auto listed = tavrik_platform::list_directory(path);
    if (!listed)
        return std::nullopt;
    for (const auto& child : *listed) {
        auto inner = newest_change(path / child.name);
        if (!inner)
            return std::nullopt;
        newest = std::max(newest, *inner);
    }
    return newest;
}

bool stale(const fs::path& path, std::int64_t now_ns)
{
    auto newest = newest_change(path);
    return newest && *newest < now_ns - fs_ops::STALE_TEMPORARY_NS;
}

void remove_entry(const fs::path& path, FileType type)
{
    if (type == FileType::Directory)
        (void)tavrik_platform::remove_tree(path);
    else if (type == FileType::Regular)
        (void)tavrik_platform::remove_file(path);
}

// The temporaries directly in `folder` whose names begin with one of
// `prefixes`; returns the folder's other real sub-folders.
std::vector<fs::path> sweep_folder(const fs::path& folder, std::initializer_list<std::string_view> prefixes,
    std::int64_t now_ns)
{
    std::vector<fs::path> folders;
    auto listed = tavrik_platform::list_directory(folder);
    if (!listed)
        return folders;
    for (const auto& entry : *listed) {
        const fs::path path = folder / entry.name;
        bool ours = std::any_of(prefixes.begin(), prefixes.end(),
            [&](std::string_view prefix) { return is_drawn_name(entry.name, prefix); });
        if (ours && (entry.type == FileType::Regular || entry.type == FileType::Directory)) {
            if (stale(path, now_ns))
                remove_entry(path, entry.type);
        } else if (entry.type == FileType::Directory) {
            folders.push_back(path);
        }
    }
    return folders;
}

// The visible tree: save temporaries beside documents and staging folders in
// destination folders. Hidden folders are someone else's (or ".tavrik").
void sweep_tree(const fs::path& root, std::int64_t now_ns)
{
    std::vector<fs::path> pending { root };
    while (!pending.empty()) {
        fs::path folder = std::move(pending.back());
        pending.pop_back();
        for (auto& child : sweep_folder(folder, { SAVE_PREFIX, STAGING_PREFIX }, now_ns))
            if (!child.filename().string().starts_with("."))
                pending.push_back(std::move(child));
    }
}

// A reserved folder of ".tavrik" and, one level down, its per-document or
// per-kind folders.
void sweep_reserved(const fs::path& folder, std::initializer_list<std::string_view> prefixes, std::int64_t now_ns)
{
    for (const auto& child : sweep_folder(folder, prefixes, now_ns))
        (void)sweep_folder(child, prefixes, now_ns);
}

// A trash entry without its item: what trash leaves before the item moved in,
// and restore and purge after it moved out. Its origin goes with it; a
// folder that holds anything else is not ours to judge and stays.
void sweep_trash(const fs::path& trash, std::int64_t now_ns)
{
    auto listed = tavrik_platform::list_directory(trash);
    if (!listed)
        return;
    for (const auto& entry : *listed) {
        if (entry.type != FileType::Directory || !is_drawn_name(entry.name, "entry-"))
            continue;
        const fs::path folder = trash / entry.name;
        auto content = tavrik_platform::exists_no_follow(folder / "content");
        if (!content || *content || !stale(folder, now_ns))
            continue;
        auto origin = tavrik_platform::status_no_follow(folder / "origin");
        if (origin && origin->is_regular())
            (void)tavrik_platform::remove_file(folder / "origin");
        (void)tavrik_platform::remove_directory(folder);
    }
}

} // namespace

bool is_drawn_name(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
        return false;
    std::string_view drawn = name.substr(prefix.size());
    return std::all_of(drawn.begin(), drawn.end(), alphanumeric);
}

void remove(const Notebook& notebook, std::int64_t now_ns)
{
    const fs::path& root = notebook.root();
    auto root_status = tavrik_platform::status_no_follow(root);
    if (!root_status || !root_status->is_directory())
        return;
    sweep_tree(root, now_ns);

    const fs::path hidden = root / managed::METADATA_FOLDER;
    auto hidden_status = tavrik_platform::status_no_follow(hidden);
    if (!hidden_status || !hidden_status->is_directory())
        return;
    auto reserved = [&](std::string_view name) -> std::optional<fs::path> {
        fs::path folder = hidden / name;
        auto status = tavrik_platform::status_no_follow(folder);
        if (!status || !status->is_directory())
            return std::nullopt;
        return folder;
    };
    if (auto tasks = reserved(managed::TASKS))
        (void)sweep_folder(*tasks, { TEMPORARY_PREFIX, LINKS_PREFIX }, now_ns);
    for (std::string_view name : { managed::IMAGES, managed::ATTACHMENTS, managed::HISTORY, managed::TASK_HISTORY,
             managed::DRAFTS, managed::PENDING })
        if (auto folder = reserved(name))
            sweep_reserved(*folder, { TEMPORARY_PREFIX }, now_ns);
    if (auto trash = reserved(managed::TRASH))
        sweep_trash(*trash, now_ns);
}

} // namespace tavrik_notebook::leftovers
