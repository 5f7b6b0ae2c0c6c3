// The hidden ".tavrik" folder and the notebook trash.
#include "tavrik_notebook/notebook.h"
#include "detail/resolve.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/leftovers.h"

#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <set>

namespace tavrik_notebook {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_platform::FileType;
namespace fs = std::filesystem;

namespace {

using detail::invalid_input;

constexpr std::string_view ENTRY_PREFIX = "entry-";
constexpr std::string_view ORIGIN = "origin";
constexpr std::string_view CONTENT = "content";

// One level of the hidden folder: made when missing, and then it must be a
// real folder, so nothing reserved is ever written through a link.
VoidResult ensure_real_folder(const fs::path& folder)
{
    if (auto made = tavrik_platform::make_directory(folder); !made && made.error().kind != ErrorKind::AlreadyExists)
        return made;
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(folder));
    if (!status.is_directory())
        return invalid_input("Reserved directory must not be a symlink");
    return {};
}

Result<fs::path> make_entry_folder(const fs::path& trash)
{
    return tavrik_platform::claim_random_name(ENTRY_PREFIX, {}, [&](const std::string& name) -> Result<fs::path> {
        fs::path folder = trash / name;
        TAVRIK_TRY(tavrik_platform::make_directory(folder));
        return folder;
    });
}

VoidResult write_origin(const fs::path& origin, const NotebookPath& path)
{
    auto file = TAVRIK_TRY(tavrik_platform::create_exclusive(origin));
    TAVRIK_TRY(file.write_all(path.text()));
    TAVRIK_TRY(file.sync());
    return file.close();
}

Result<fs::path> entry_folder(const Notebook& notebook, std::string_view id)
{
    TAVRIK_TRY(path::validate_name(id));
    if (!id.starts_with(ENTRY_PREFIX))
        return invalid_input("Invalid trash entry");
    fs::path trash = TAVRIK_TRY(notebook.managed_directory(managed::TRASH));
    fs::path folder = trash / id;
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(folder));
    if (!status.is_directory())
        return invalid_input("Invalid trash entry");
    return folder;
}

Result<NotebookPath> read_origin(const fs::path& origin)
{
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(origin));
    // Only a regular file is read: a link could point anywhere and a FIFO
    // would block the listing.
    if (!status.is_regular())
        return invalid_input("Invalid trash metadata");
    std::string text = TAVRIK_TRY(tavrik_platform::read_regular_file(origin));
    return NotebookPath::from_origin(text);
}

// Standard error hears of each unreadable entry once per process, not at
// every listing.
void name_unreadable_once(const fs::path& folder, const std::string& reason)
{
    static std::mutex guard;
    static std::set<fs::path> named;
    std::lock_guard lock(guard);
    if (named.insert(folder).second)
        std::cerr << "Trash entry " << folder.string() << " is left out of the trash: " << reason << '\n';
}

} // namespace

Result<fs::path> Notebook::managed_directory(std::string_view name) const
{
    TAVRIK_TRY(path::validate_name(name));
    fs::path root = TAVRIK_TRY(resolve_existing(NotebookPath()));
    fs::path metadata = root / managed::METADATA_FOLDER;
    TAVRIK_TRY(ensure_real_folder(metadata));
    fs::path folder = metadata / name;
    TAVRIK_TRY(ensure_real_folder(folder));
    return folder;
}

Result<managed::TrashOutcome> Notebook::trash(const NotebookPath& path) const
{
    auto entry = TAVRIK_TRY(mutable_entry(path));
    if (entry.kind == EntryKind::Folder) {
        auto listed = TAVRIK_TRY(tavrik_platform::list_directory(entry.absolute));
        if (!listed.empty())
            return invalid_input("Only empty folders can be moved to trash");
    }
    fs::path trash_folder = TAVRIK_TRY(managed_directory(managed::TRASH));
    fs::path folder = TAVRIK_TRY(make_entry_folder(trash_folder));
    auto stored = write_origin(folder / ORIGIN, path);
    if (stored)
        stored = fs_ops::rename_no_replace(entry.absolute, folder / CONTENT);
    if (!stored) {
        // The item is still where it was; only the half-made entry goes.
        (void)tavrik_platform::remove_tree(folder);
        return std::move(stored).error();
    }
    return managed::TrashOutcome { false, tavrik_common::unicode::lossy_utf8(folder.filename().string()) };
}

Result<std::vector<managed::TrashEntry>> Notebook::trash_entries() const
{
    fs::path trash_folder = TAVRIK_TRY(managed_directory(managed::TRASH));
    auto listed = TAVRIK_TRY(tavrik_platform::list_directory(trash_folder));
    std::vector<managed::TrashEntry> entries;
    for (const auto& child : listed) {
        if (child.type != FileType::Directory)
            continue;
        fs::path folder = trash_folder / child.name;
        // An entry whose item is gone is what an interrupted restore or purge
        // leaves: nothing to list.
        if (!TAVRIK_TRY(tavrik_platform::exists_following(folder / CONTENT)))
            continue;
        auto path = read_origin(folder / ORIGIN);
        if (!path) {
            // One entry that cannot be read must not hide all the others.
            name_unreadable_once(folder, path.error().message);
            continue;
        }
        entries.push_back(managed::TrashEntry { tavrik_common::unicode::lossy_utf8(child.name), std::move(*path) });
    }
    std::stable_sort(entries.begin(), entries.end(),
        [](const managed::TrashEntry& a, const managed::TrashEntry& b) { return a.id < b.id; });
    return entries;
}

Result<fs::path> Notebook::trash_content(std::string_view id) const
{
    fs::path folder = TAVRIK_TRY(entry_folder(*this, id));
    fs::path content = folder / CONTENT;
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(content));
    if (status.is_symlink())
        return invalid_input("Invalid trash content");
    return content;
}

Result<std::optional<std::string>> Notebook::trash_preview(std::string_view id) const
{
    fs::path content = TAVRIK_TRY(trash_content(id));
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(content));
    if (status.is_directory())
        return std::optional<std::string>();
    if (!status.is_regular())
        return invalid_input("Invalid trash content");
    std::string text = TAVRIK_TRY(tavrik_platform::read_regular_file(content));
    if (!tavrik_common::unicode::valid_utf8(text))
        return make_error(ErrorKind::InvalidData, std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    return std::optional<std::string>(std::move(text));
}

Result<NotebookPath> Notebook::restore_trash(std::string_view id) const
{
    TAVRIK_TRY(path::validate_name(id));
    fs::path trash_folder = TAVRIK_TRY(managed_directory(managed::TRASH));
    // Only this entry is read, by the rules the listing reads each entry
    // with, so that a restore takes no longer in a trash of thousands.
    fs::path folder = trash_folder / id;
    auto entry = tavrik_platform::status_no_follow(folder);
    if (!entry && entry.error().kind != ErrorKind::NotFound)
        return std::move(entry).error();
    if (!entry || !entry->is_directory())
        return invalid_input("Trash entry not found");
    fs::path content = folder / CONTENT;
    if (!TAVRIK_TRY(tavrik_platform::exists_following(content)))
        return invalid_input("Trash entry not found");
    auto origin = read_origin(folder / ORIGIN);
    if (!origin)
        return invalid_input("Trash entry not found");
    NotebookPath path = std::move(*origin);

    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(content));
    if (status.is_symlink())
        return invalid_input("Invalid trash content");
    fs::path target = TAVRIK_TRY(destination(path));
    TAVRIK_TRY(fs_ops::rename_no_replace(content, target));
    // An entry folder left without its content is no longer listed, so these
    // failures lose nothing.
    (void)tavrik_platform::remove_file(folder / ORIGIN);
    (void)tavrik_platform::remove_directory(folder);
    return path;
}

VoidResult Notebook::rewrite_trashed(std::string_view id, std::string_view text) const
{
    fs::path content = TAVRIK_TRY(trash_content(id));
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(content));
    if (!status.is_regular())
        return invalid_input("Invalid trash content");
    // Beside the entries rather than in one: the listing passes over a file
    // there, and an entry folder keeps only its two names for the purge.
    const fs::path trash_folder = content.parent_path().parent_path();
    auto temporary = TAVRIK_TRY(tavrik_platform::create_temporary(trash_folder, leftovers::TEMPORARY_PREFIX));
    auto written = temporary.file.write_all(text);
    if (written)
        written = temporary.file.sync();
    if (written)
        written = temporary.file.close();
    if (written)
        written = tavrik_platform::rename_replace(temporary.path, content);
    if (!written)
        (void)tavrik_platform::remove_file(temporary.path);
    return written;
}

VoidResult Notebook::purge_trash(std::string_view id) const
{
    fs::path content = TAVRIK_TRY(trash_content(id));
    fs::path folder = content.parent_path();
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(content));
    if (status.is_directory())
        TAVRIK_TRY(tavrik_platform::remove_directory(content));
    else
        TAVRIK_TRY(tavrik_platform::remove_file(content));
    TAVRIK_TRY(tavrik_platform::remove_file(folder / ORIGIN));
    return tavrik_platform::remove_directory(folder);
}

} // namespace tavrik_notebook
