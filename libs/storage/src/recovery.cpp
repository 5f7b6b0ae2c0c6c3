#include "tavrik_storage/recovery.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace tavrik_storage::recovery {

using history::Kind;
using history::Missing;
using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_notebook::fs_ops::AtomicFile;
using tavrik_platform::FileType;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view ORIGIN = "origin";
constexpr std::string_view DRAFT = "draft.md";
constexpr std::string_view VERSION_PREFIX = "version-";
constexpr std::string_view VERSION_SUFFIX = ".md";
constexpr std::string_view TEMPORARY_PREFIX = ".tmp";

Error other(const char* message)
{
    return make_error(ErrorKind::Other, message);
}

bool is_temporary(std::string_view name)
{
    return name.starts_with(TEMPORARY_PREFIX);
}

bool is_not_found(const Error& error)
{
    return error.kind == ErrorKind::NotFound;
}

// The path an origin file holds, read only from a regular file of its own.
Result<std::string> read_origin(const fs::path& origin, const char* link_message)
{
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(origin));
    if (status.is_symlink())
        return other(link_message);
    return tavrik_platform::read_regular_file(origin);
}

// The origin goes in under its final name only once it is complete: an
// origin cut short by a crash would tie the folder to a wrong path and stop
// every later save of the document.
VoidResult ensure_origin(const fs::path& folder, std::string_view path_text)
{
    fs::path origin = folder / ORIGIN;
    auto status = tavrik_platform::status_no_follow(origin);
    if (!status && !is_not_found(status.error()))
        return std::move(status).error();
    if (!status) {
        auto created = tavrik_notebook::fs_ops::create_file_no_replace(origin, TEMPORARY_PREFIX, path_text);
        if (created)
            return {};
        if (created.error().kind != ErrorKind::AlreadyExists)
            return created;
    }
    std::string stored = TAVRIK_TRY(read_origin(origin, "Recovery path metadata mismatch"));
    if (stored != path_text)
        return other("Recovery path metadata mismatch");
    return {};
}

VoidResult write_origin(const fs::path& origin, std::string_view path_text)
{
    auto file = TAVRIK_TRY(tavrik_platform::create_exclusive(origin));
    TAVRIK_TRY(file.write_all(path_text));
    TAVRIK_TRY(file.sync());
    return file.close();
}

// Whether a folder holds nothing but our own temporary files: a document
// folder that a crash left before its origin was in place (or after it was
// taken away) has nothing to lose.
Result<bool> holds_only_temporaries(const fs::path& folder)
{
    auto listed = TAVRIK_TRY(tavrik_platform::list_directory(folder));
    return std::all_of(listed.begin(), listed.end(), [](const auto& entry) { return is_temporary(entry.name); });
}

// Removes a hidden folder of ours: its origin, its temporary files and then
// the folder itself, which fails when anything else is left in it.
VoidResult remove_hidden_folder(const fs::path& folder)
{
    auto listed = TAVRIK_TRY(tavrik_platform::list_directory(folder));
    for (const auto& entry : listed) {
        if (entry.type == FileType::Regular && (entry.name == ORIGIN || is_temporary(entry.name)))
            TAVRIK_TRY(tavrik_platform::remove_file(folder / entry.name));
    }
    return tavrik_platform::remove_directory(folder);
}

// Moves `folder` to a fresh hidden name beside it, without replacing anything.
Result<fs::path> hide_folder(const fs::path& folder)
{
    return tavrik_platform::claim_random_name(TEMPORARY_PREFIX, {}, [&](const std::string& name) -> Result<fs::path> {
        fs::path hidden = folder.parent_path() / name;
        TAVRIK_TRY(tavrik_platform::rename_no_replace(folder, hidden));
        return hidden;
    });
}

Result<fs::path> make_hidden_folder(const fs::path& parent)
{
    return tavrik_platform::claim_random_name(TEMPORARY_PREFIX, {}, [&](const std::string& name) -> Result<fs::path> {
        fs::path folder = parent / name;
        TAVRIK_TRY(tavrik_platform::make_directory(folder));
        return folder;
    });
}

// Whether `file` is a regular file holding exactly `bytes`.
bool holds_bytes(const fs::path& file, std::string_view bytes)
{
    auto status = tavrik_platform::status_no_follow(file);
    if (!status || !status->is_regular() || status->size != bytes.size())
        return false;
    auto content = tavrik_platform::read_regular_file(file);
    return content && *content == bytes;
}

// Our hidden files and folders in a kind folder that a crash left behind.
// Housekeeping: failures are not reported.
void remove_stale_hidden_folders(const fs::path& kind_folder)
{
    const std::int64_t now = tavrik_notebook::fs_ops::now_ns();
    tavrik_notebook::fs_ops::remove_stale_temporaries(kind_folder, TEMPORARY_PREFIX, now);
    if (!tavrik_notebook::fs_ops::sweep_due(kind_folder, "hidden folders"))
        return;
    auto listed = tavrik_platform::list_directory(kind_folder);
    if (!listed)
        return;
    for (const auto& entry : *listed) {
        if (entry.type != FileType::Directory || !is_temporary(entry.name))
            continue;
        auto status = tavrik_platform::status_no_follow(kind_folder / entry.name);
        if (status && status->is_directory() && status->modified_ns < now - tavrik_notebook::fs_ops::STALE_TEMPORARY_NS)
            (void)remove_hidden_folder(kind_folder / entry.name);
    }
}

// A new document folder is made with its origin under a hidden name and moved
// into place whole, so that no crash leaves it without its origin (which
// would stop the document's drafts and every relocation). Already-exists
// when the folder appeared meanwhile; invalid input when the file system
// cannot move a folder without replacing.
VoidResult make_folder_with_origin(const fs::path& folder, std::string_view path_text)
{
    fs::path hidden = TAVRIK_TRY(make_hidden_folder(folder.parent_path()));
    auto made = write_origin(hidden / ORIGIN, path_text);
    if (made)
        made = tavrik_platform::rename_no_replace(hidden, folder);
    if (!made)
        (void)remove_hidden_folder(hidden);
    return made;
}

Result<std::int64_t> now_ns()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (ns < 0)
        return other("System clock is set before 1970-01-01 00:00 UTC");
    return static_cast<std::int64_t>(ns);
}

std::string version_prefix(std::int64_t time_ns)
{
    std::array<char, 32> digits {};
    std::snprintf(digits.data(), digits.size(), "%020" PRId64, time_ns);
    return std::string(VERSION_PREFIX) + digits.data() + "-";
}

// The origin's path with `from` replaced by `to`, or none when the origin
// does not lie at or below `from`.
Result<std::optional<NotebookPath>> moved_path(const NotebookPath& origin, const NotebookPath& from, const NotebookPath& to)
{
    if (!origin.starts_with(from))
        return std::optional<NotebookPath>();
    auto components = origin.components();
    NotebookPath moved = to;
    for (std::size_t i = from.components().size(); i < components.size(); ++i)
        moved = TAVRIK_TRY(moved.join_name(components[i]));
    return std::optional<NotebookPath>(std::move(moved));
}

// Moves every file of one document folder (but its origin) to the
// destination folder, then removes the origin and the emptied folder. Each
// file keeps its modification time: versions are listed by it, so a rename
// must not reorder a document's history.
//
// A crash part way leaves every file in one of the two folders, or in both:
// a file already at the destination with the same bytes counts as moved, so
// the next relocation finishes the work. The emptied folder is hidden before
// its origin goes, so that no crash leaves it without one.
VoidResult move_folder(const fs::path& source, const fs::path& destination)
{
    auto listed = TAVRIK_TRY(tavrik_platform::list_directory(source));
    for (const auto& entry : listed) {
        if (entry.name == ORIGIN || is_temporary(entry.name))
            continue;
        if (entry.type == FileType::Directory || entry.type == FileType::Symlink)
            return other("Invalid recovery entry");
        auto file = TAVRIK_TRY(tavrik_platform::open_regular(source / entry.name));
        auto status = TAVRIK_TRY(file.status());
        std::string bytes = TAVRIK_TRY(file.read_all());
        auto copy = TAVRIK_TRY(AtomicFile::create(destination, TEMPORARY_PREFIX));
        TAVRIK_TRY(copy.write(bytes));
        TAVRIK_TRY(copy.set_modification_time(status.modified_ns));
        TAVRIK_TRY(copy.sync());
        if (auto moved = std::move(copy).move_no_replace(destination / entry.name); !moved) {
            if (moved.error().kind != ErrorKind::AlreadyExists)
                return moved;
            if (!holds_bytes(destination / entry.name, bytes))
                return moved;
        }
        TAVRIK_TRY(tavrik_platform::remove_file(source / entry.name));
    }
    auto hidden = hide_folder(source);
    if (!hidden) {
        // A file system that cannot move a folder without replacing: the
        // origin goes first, then the folder.
        if (hidden.error().kind != ErrorKind::InvalidInput)
            return std::move(hidden).error();
        TAVRIK_TRY(tavrik_platform::remove_file(source / ORIGIN));
        return remove_hidden_folder(source);
    }
    return remove_hidden_folder(*hidden);
}

VoidResult relocate_kind(const Notebook& notebook, Kind kind, const NotebookPath& from, const NotebookPath& to)
{
    fs::path kind_folder = *TAVRIK_TRY(history::root(notebook, kind, Missing::Create));
    auto listed = TAVRIK_TRY(tavrik_platform::list_directory(kind_folder));
    for (const auto& entry : listed) {
        // Hidden folders are ours, on their way in or out.
        if (entry.type != FileType::Directory || is_temporary(entry.name))
            continue;
        fs::path folder = kind_folder / entry.name;
        auto read = read_origin(folder / ORIGIN, "Invalid recovery origin");
        if (!read) {
            // A folder without origin and without anything to move cannot
            // belong to the documents being moved.
            if (is_not_found(read.error()) && TAVRIK_TRY(holds_only_temporaries(folder)))
                continue;
            return std::move(read).error();
        }
        std::string stored = std::move(read).value();
        NotebookPath origin = TAVRIK_TRY(NotebookPath::from_origin(stored));
        auto moved = TAVRIK_TRY(moved_path(origin, from, to));
        if (!moved || *moved == origin)
            continue;
        fs::path destination = TAVRIK_TRY(directory(notebook, kind, moved->text()));
        TAVRIK_TRY(move_folder(folder, destination));
    }
    return {};
}

} // namespace

std::string key(std::string_view path_text)
{
    return tavrik_common::sha256_hex(path_text);
}

Result<fs::path> directory(const Notebook& notebook, Kind kind, std::string_view path_text)
{
    fs::path kind_folder = *TAVRIK_TRY(history::root(notebook, kind, Missing::Create));
    fs::path folder = kind_folder / key(path_text);
    auto found = tavrik_platform::status_no_follow(folder);
    if (!found) {
        if (!is_not_found(found.error()))
            return std::move(found).error();
        remove_stale_hidden_folders(kind_folder);
        auto made = make_folder_with_origin(folder, path_text);
        if (made)
            return folder;
        if (made.error().kind == ErrorKind::InvalidInput) {
            // No way to move a folder in whole here: make it in place, the
            // origin following at once.
            if (auto plain = tavrik_platform::make_directory(folder);
                !plain && plain.error().kind != ErrorKind::AlreadyExists)
                return std::move(plain).error();
        } else if (made.error().kind != ErrorKind::AlreadyExists) {
            return std::move(made).error();
        }
        found = tavrik_platform::status_no_follow(folder);
    }
    auto status = TAVRIK_TRY(std::move(found));
    if (!status.is_directory())
        return other("Invalid recovery directory");
    // An older folder may have lost its origin; it is written again.
    TAVRIK_TRY(ensure_origin(folder, path_text));
    return folder;
}

Result<std::optional<fs::path>> existing_directory(const Notebook& notebook, Kind kind, std::string_view path_text)
{
    TAVRIK_TRY(notebook.resolve_existing(NotebookPath()));
    auto kind_folder = TAVRIK_TRY(history::root(notebook, kind, Missing::Leave));
    if (!kind_folder)
        return std::optional<fs::path>();
    fs::path folder = *kind_folder / key(path_text);
    auto status = tavrik_platform::status_no_follow(folder);
    if (!status) {
        if (is_not_found(status.error()))
            return std::optional<fs::path>();
        return std::move(status).error();
    }
    if (!status->is_directory())
        return other("Invalid recovery directory");
    auto stored = read_origin(folder / ORIGIN, "Invalid recovery origin");
    if (!stored) {
        // Left by a crash before its origin was written: nothing to read yet;
        // the next write into it gives it its origin.
        if (is_not_found(stored.error()) && TAVRIK_TRY(holds_only_temporaries(folder)))
            return std::optional<fs::path>();
        return std::move(stored).error();
    }
    if (*stored != path_text)
        return other("Invalid recovery origin");
    return std::optional<fs::path>(std::move(folder));
}

VoidResult archive_in(const Notebook& notebook, Kind kind, std::string_view path_text, std::string_view bytes)
{
    fs::path folder = TAVRIK_TRY(directory(notebook, kind, path_text));
    std::int64_t time = TAVRIK_TRY(now_ns());
    tavrik_notebook::fs_ops::remove_stale_temporaries(folder, TEMPORARY_PREFIX, time);
    // Under a hidden name until complete: a version cut short by a crash
    // would be offered, and restored, as the document's text.
    TAVRIK_TRY(tavrik_notebook::fs_ops::publish_new_file(folder, TEMPORARY_PREFIX, version_prefix(time),
        VERSION_SUFFIX, bytes));
    return {};
}

VoidResult archive(const Notebook& notebook, const NotebookPath& path, std::string_view bytes)
{
    return archive_in(notebook, Kind::History, path.text(), bytes);
}

VoidResult archive_task(const Notebook& notebook, std::string_view task_id, std::string_view bytes)
{
    return archive_in(notebook, Kind::TaskHistory, std::string(task_id) + ".md", bytes);
}

namespace {

// write_origin without its flush, for a folder whose flush is the caller's.
VoidResult write_origin_unflushed(const fs::path& origin, std::string_view path_text)
{
    auto file = TAVRIK_TRY(tavrik_platform::create_exclusive(origin));
    TAVRIK_TRY(file.write_all(path_text));
    return file.close();
}

} // namespace

Result<StagedVersion> stage_version(const Notebook& notebook, Kind kind, std::string_view path_text,
    std::string_view bytes)
{
    StagedVersion staged;
    staged.kind = kind;
    staged.path_text = std::string(path_text);
    fs::path kind_folder = *TAVRIK_TRY(history::root(notebook, kind, Missing::Create));
    staged.folder = kind_folder / key(path_text);
    auto found = tavrik_platform::status_no_follow(staged.folder);
    if (found) {
        // The checks of directory(), the folder being there.
        TAVRIK_TRY(directory(notebook, kind, path_text));
        tavrik_notebook::fs_ops::remove_stale_temporaries(staged.folder, TEMPORARY_PREFIX, tavrik_notebook::fs_ops::now_ns());
    } else if (is_not_found(found.error())) {
        remove_stale_hidden_folders(kind_folder);
        staged.hidden_folder = TAVRIK_TRY(make_hidden_folder(kind_folder));
        if (auto made = write_origin_unflushed(staged.hidden_folder / ORIGIN, path_text); !made) {
            (void)remove_hidden_folder(staged.hidden_folder);
            return std::move(made).error();
        }
    } else {
        return std::move(found).error();
    }
    const fs::path& into = staged.hidden_folder.empty() ? staged.folder : staged.hidden_folder;
    auto temporary = tavrik_platform::create_temporary(into, TEMPORARY_PREFIX);
    if (!temporary) {
        if (!staged.hidden_folder.empty())
            (void)remove_hidden_folder(staged.hidden_folder);
        return std::move(temporary).error();
    }
    staged.temporary = temporary->path;
    VoidResult written = temporary->file.write_all(bytes);
    // The disk starts on it while the others are written.
    if (written)
        (void)temporary->file.start_writeback();
    if (written)
        written = temporary->file.close();
    if (!written) {
        discard_staged(staged);
        return std::move(written).error();
    }
    return staged;
}

VoidResult publish_staged(const Notebook& notebook, const StagedVersion& staged, std::string_view bytes)
{
    fs::path temporary = staged.temporary;
    if (!staged.hidden_folder.empty()) {
        auto moved = tavrik_platform::rename_no_replace(staged.hidden_folder, staged.folder);
        if (!moved) {
            (void)remove_hidden_folder(staged.hidden_folder);
            // The folder appeared meanwhile, or cannot be moved in whole
            // here: the one-version road makes or checks it.
            const ErrorKind kind = moved.error().kind;
            if (kind == ErrorKind::AlreadyExists || kind == ErrorKind::InvalidInput)
                return archive_in(notebook, staged.kind, staged.path_text, bytes);
            return std::move(moved).error();
        }
        temporary = staged.folder / staged.temporary.filename();
    }
    const std::int64_t time = TAVRIK_TRY(now_ns());
    auto named = tavrik_platform::claim_random_name(version_prefix(time), VERSION_SUFFIX,
        [&](const std::string& name) -> Result<fs::path> {
            fs::path target = staged.folder / name;
            TAVRIK_TRY(tavrik_notebook::fs_ops::rename_no_replace(temporary, target));
            return target;
        });
    if (!named) {
        (void)tavrik_platform::remove_file(temporary);
        return std::move(named).error();
    }
    return {};
}

void discard_staged(const StagedVersion& staged)
{
    if (!staged.hidden_folder.empty())
        (void)remove_hidden_folder(staged.hidden_folder);
    else if (!staged.temporary.empty())
        (void)tavrik_platform::remove_file(staged.temporary);
}

Result<std::vector<fs::path>> versions(const Notebook& notebook, const NotebookPath& path)
{
    auto folder = TAVRIK_TRY(existing_directory(notebook, Kind::History, path.text()));
    if (!folder)
        return std::vector<fs::path>();
    auto listed = TAVRIK_TRY(tavrik_platform::list_directory(*folder));

    struct Version {
        fs::path path;
        std::optional<std::int64_t> modified_ns;
    };
    std::vector<Version> found;
    for (const auto& entry : listed) {
        if (entry.type != FileType::Regular || !entry.name.starts_with(VERSION_PREFIX))
            continue;
        fs::path file = *folder / entry.name;
        auto status = tavrik_platform::status_following(file);
        found.push_back(Version { file, status ? std::optional<std::int64_t>(status->modified_ns) : std::nullopt });
    }
    std::stable_sort(found.begin(), found.end(), [](const Version& a, const Version& b) {
        if (!a.modified_ns || !b.modified_ns)
            return a.modified_ns.has_value() && !b.modified_ns.has_value();
        return *a.modified_ns > *b.modified_ns;
    });
    std::vector<fs::path> paths;
    paths.reserve(found.size());
    for (auto& version : found)
        paths.push_back(std::move(version.path));
    return paths;
}

VoidResult copy_versions(const Notebook& source, const NotebookPath& source_path, const Notebook& target,
    const NotebookPath& target_path)
{
    auto listed = TAVRIK_TRY(versions(source, source_path));
    for (const fs::path& version : listed) {
        fs::path folder = TAVRIK_TRY(directory(target, Kind::History, target_path.text()));
        auto file = TAVRIK_TRY(tavrik_platform::open_regular(version));
        auto status = TAVRIK_TRY(file.status());
        std::string bytes = TAVRIK_TRY(file.read_all());
        auto copy = TAVRIK_TRY(AtomicFile::create(folder, TEMPORARY_PREFIX));
        TAVRIK_TRY(copy.write(bytes));
        TAVRIK_TRY(copy.set_modification_time(status.modified_ns));
        TAVRIK_TRY(copy.sync());
        TAVRIK_TRY(std::move(copy).move_to_new_name(VERSION_PREFIX, VERSION_SUFFIX));
    }
    return {};
}

std::unique_lock<std::recursive_mutex> lock_drafts()
{
    static std::recursive_mutex drafts;
    return std::unique_lock<std::recursive_mutex>(drafts);
}

VoidResult checkpoint(const Notebook& notebook, const NotebookPath& path, std::string_view text, DraftSync sync)
{
    auto guard = lock_drafts();
    fs::path folder = TAVRIK_TRY(directory(notebook, Kind::Drafts, path.text()));
    tavrik_notebook::fs_ops::remove_stale_temporaries(folder, TEMPORARY_PREFIX, tavrik_notebook::fs_ops::now_ns());
    if (sync == DraftSync::Now)
        return tavrik_notebook::fs_ops::replace_file(folder / DRAFT, TEMPORARY_PREFIX, text);
    // Still written whole under a hidden name first: the name only ever
    // stands for a whole draft, the older or the new one.
    auto file = TAVRIK_TRY(AtomicFile::create(folder, TEMPORARY_PREFIX));
    TAVRIK_TRY(file.copy_permissions_from(folder / DRAFT));
    TAVRIK_TRY(file.write(text));
    return std::move(file).replace(folder / DRAFT);
}

VoidResult sync_draft(const Notebook& notebook, const NotebookPath& path)
{
    auto folder = TAVRIK_TRY(existing_directory(notebook, Kind::Drafts, path.text()));
    if (!folder)
        return {};
    auto file = tavrik_platform::open_regular(*folder / DRAFT);
    if (!file) {
        if (is_not_found(file.error()))
            return {};
        return std::move(file).error();
    }
    TAVRIK_TRY(file->sync());
    return tavrik_platform::sync_directory(*folder);
}

Result<std::optional<std::string>> draft(const Notebook& notebook, const NotebookPath& path)
{
    auto folder = TAVRIK_TRY(existing_directory(notebook, Kind::Drafts, path.text()));
    if (!folder)
        return std::optional<std::string>();
    fs::path file = *folder / DRAFT;
    auto status = tavrik_platform::status_no_follow(file);
    if (!status) {
        if (is_not_found(status.error()))
            return std::optional<std::string>();
        return std::move(status).error();
    }
    if (status->is_directory() || status->is_symlink())
        return other("Invalid draft file");
    std::string text = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
    if (!tavrik_common::unicode::valid_utf8(text))
        return make_error(ErrorKind::InvalidData, std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    return std::optional<std::string>(std::move(text));
}

VoidResult clear_draft(const Notebook& notebook, const NotebookPath& path)
{
    auto guard = lock_drafts();
    auto folder = TAVRIK_TRY(existing_directory(notebook, Kind::Drafts, path.text()));
    if (!folder)
        return {};
    auto removed = tavrik_platform::remove_file(*folder / DRAFT);
    if (!removed && !is_not_found(removed.error()))
        return removed;
    return {};
}

VoidResult relocate(const Notebook& notebook, const NotebookPath& from, const NotebookPath& to)
{
    {
        auto guard = lock_drafts();
        TAVRIK_TRY(relocate_kind(notebook, Kind::Drafts, from, to));
    }
    return relocate_kind(notebook, Kind::History, from, to);
}

} // namespace tavrik_storage::recovery
