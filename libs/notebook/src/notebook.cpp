/*
 * Opens notebooks and performs the operations on their entries, with a checked NotebookPath as the
 * way to name anything inside the root. Operations first turn such a path into a real one through
 * detail::resolve(), which refuses symlinks at each step, then check the kind of entry and only
 * then touch the disk. Creating and moving go through destination(), which checks the parent but
 * not the target, so the final call has to refuse a taken name itself. Listing builds on
 * children(), which scan() repeats over the whole tree by way of detail::walk_listed().
 */
#include "tavrik_notebook/notebook.h"
#include "detail/names.h"
#include "detail/resolve.h"
#include "detail/scan.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/migration.h"

#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <algorithm>
#include <iterator>

namespace tavrik_notebook {

using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_platform::FileType;

namespace detail {

Error invalid_input(std::string_view message)
{
    return tavrik_common::make_error(ErrorKind::InvalidInput, std::string(message));
}

Error not_a_directory(std::string_view message)
{
    return tavrik_common::make_error(ErrorKind::NotADirectory, std::string(message));
}

// Walks down from the root one component at a time and checks each without following links, since
// a link in the middle of the path could lead out of the notebook. The returned status is that of
// the last component, or of the root itself for the root path. A missing component ends the walk
// with the error of its status call.
Result<Resolved> resolve(const std::filesystem::path& root, const NotebookPath& path)
{
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(root));
    if (!status.is_directory())
        return invalid_input("Notebook root is no longer a regular directory");
    std::filesystem::path absolute = root;
    for (std::string_view component : path.components()) {
        absolute /= component;
        status = TAVRIK_TRY(tavrik_platform::status_no_follow(absolute));
        if (status.is_symlink())
            return invalid_input("Symlinks cannot be used for notebook operations");
    }
    return Resolved { std::move(absolute), status };
}

} // namespace detail

namespace {

using detail::invalid_input;
using detail::not_a_directory;

constexpr std::string_view NOT_A_DIRECTORY = "Notebook must be a directory";
constexpr std::string_view ROOT_CANNOT_CHANGE = "The notebook root cannot be changed";

Result<std::filesystem::path> canonical_folder(const std::filesystem::path& folder)
{
    auto canonical = TAVRIK_TRY(tavrik_platform::canonical_path(folder));
    auto status = TAVRIK_TRY(tavrik_platform::status_following(canonical));
    if (!status.is_directory())
        return not_a_directory(NOT_A_DIRECTORY);
    return canonical;
}

} // namespace

// The migration runs on the canonical root before a Notebook exists, so a failed migration means
// the notebook does not open.
Result<Notebook> Notebook::open(const std::filesystem::path& folder)
{
    auto root = TAVRIK_TRY(canonical_folder(folder));
    TAVRIK_TRY(migrate_legacy_metadata(root));
    return Notebook(std::move(root));
}

// The name is checked before the disk is touched. Opening the parent gives its canonical path and
// runs the migration there as well, and the new folder is then opened like any other.
Result<Notebook> Notebook::create_named(const std::filesystem::path& parent, std::string_view name)
{
    TAVRIK_TRY(path::validate_name(name));
    Notebook container = TAVRIK_TRY(open(parent));
    std::filesystem::path folder = container.root() / name;
    TAVRIK_TRY(tavrik_platform::make_directory(folder));
    return open(folder);
}

// Treats the folder that directly holds the file as the notebook root and checks the file as a
// document in it. It builds the Notebook directly instead of calling open(), so no migration runs
// here.
Result<std::pair<Notebook, NotebookPath>> Notebook::containing_document(const std::filesystem::path& file)
{
    // The last component as a path reader sees it: trailing separators and
    // "." components do not count, and ".." names no file.
    std::string_view text = file.native();
    // Trims in rounds, because removing one ending can expose another: "/n/a.md/./" loses its
    // slash, then "/.", and ends as "/n/a.md". A lone "/" is kept and is refused below for its
    // empty name.
    for (;;) {
        while (text.size() > 1 && text.back() == '/')
            text.remove_suffix(1);
        if (text.size() >= 2 && text.ends_with("/."))
            text.remove_suffix(2);
        else
            break;
    }
    std::size_t slash = text.rfind('/');
    std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return invalid_input("Select a Tavrik document");
    // A bare "a.md" lies in ".", and "/a.md" lies in "/", where cutting at the slash would have
    // left an empty folder.
    std::filesystem::path folder_text = slash == std::string_view::npos ? std::string_view(".")
        : slash == 0                                                    ? std::string_view("/")
                                                                        : text.substr(0, slash);

    // Only the folder is made canonical. The file name stays as given, so document() still sees a
    // link at that name and refuses it.
    auto root = TAVRIK_TRY(canonical_folder(folder_text));
    Notebook notebook(std::move(root));
    NotebookPath path = TAVRIK_TRY(NotebookPath().join_name(name));
    TAVRIK_TRY(notebook.document(path));
    return std::pair<Notebook, NotebookPath>(std::move(notebook), std::move(path));
}

Result<std::filesystem::path> Notebook::resolve_existing(const NotebookPath& path) const
{
    auto resolved = TAVRIK_TRY(detail::resolve(m_root, path));
    return std::move(resolved.absolute);
}

Result<NotebookPath> Notebook::document(const NotebookPath& path) const
{
    auto resolved = TAVRIK_TRY(detail::resolve(m_root, path));
    // Only a regular file is a document: a FIFO or device named "x.md" would
    // block or misbehave when read.
    if (!path.is_document() || !resolved.status.is_regular())
        return invalid_input("Select a regular document (.md or .canvas)");
    return path;
}

Result<NotebookPath> Notebook::folder(const NotebookPath& path) const
{
    auto resolved = TAVRIK_TRY(detail::resolve(m_root, path));
    if (!resolved.status.is_directory())
        return not_a_directory("Select a folder");
    return path;
}

// Tells what a path names before it is renamed or moved. Folders are tested first, so a directory
// called "x.md" counts as a folder and not as a document.
Result<MutableEntry> Notebook::mutable_entry(const NotebookPath& path) const
{
    if (path.is_root())
        return invalid_input(ROOT_CANNOT_CHANGE);
    auto resolved = TAVRIK_TRY(detail::resolve(m_root, path));
    if (resolved.status.is_directory())
        return MutableEntry { std::move(resolved.absolute), EntryKind::Folder };
    if (path.is_document() && resolved.status.is_regular())
        return MutableEntry { std::move(resolved.absolute), EntryKind::Document };
    return invalid_input("Only documents and folders can be changed");
}

// Gives the real path for an entry that need not exist yet. Only the parent is resolved and must
// be a folder; whether the target name is free is left to the caller's create or rename step, so
// that no gap opens between a check and its use.
Result<std::filesystem::path> Notebook::destination(const NotebookPath& path) const
{
    if (path.is_root())
        return invalid_input(ROOT_CANNOT_CHANGE);
    auto parent = TAVRIK_TRY(detail::resolve(m_root, path.parent_path()));
    if (!parent.status.is_directory())
        return not_a_directory("Parent must be a folder");
    return parent.absolute / *path.name();
}

Result<NotebookPath> Notebook::create_document(const NotebookPath& path) const
{
    if (!path.is_markdown())
        return invalid_input("Document names must end with .md");
    auto target = TAVRIK_TRY(destination(path));
    // Exclusive creation fails when the name is taken, and that error returns before the cleanup
    // below, which therefore concerns a file created by this call.
    auto file = TAVRIK_TRY(tavrik_platform::create_exclusive(target));
    auto flushed = file.sync();
    if (flushed)
        flushed = file.close();
    if (!flushed) {
        // Leave no half-made note behind; the name was free a moment ago.
        (void)tavrik_platform::remove_file(target);
        return std::move(flushed).error();
    }
    return path;
}

Result<NotebookPath> Notebook::create_canvas(const NotebookPath& path, std::string_view content) const
{
    if (!path.is_canvas())
        return invalid_input("Canvas names must end with .canvas");
    auto target = TAVRIK_TRY(destination(path));
    TAVRIK_TRY(fs_ops::create_file_no_replace(target, ".tavrik-save-", content));
    return path;
}

Result<NotebookPath> Notebook::create_folder(const NotebookPath& path) const
{
    auto target = TAVRIK_TRY(destination(path));
    TAVRIK_TRY(tavrik_platform::make_directory(target));
    return path;
}

// The root needs no test here: its parent is again the root, and relocate() refuses it through
// mutable_entry().
Result<NotebookPath> Notebook::rename(const NotebookPath& path, std::string_view new_name) const
{
    TAVRIK_TRY(path::validate_name(new_name));
    NotebookPath renamed = TAVRIK_TRY(path.parent_path().join_name(new_name));
    return relocate(path, renamed);
}

Result<NotebookPath> Notebook::move_entry(const NotebookPath& path, const NotebookPath& target_folder) const
{
    TAVRIK_TRY(folder(target_folder));
    auto name = path.name();
    if (!name)
        return invalid_input("The notebook root cannot be moved");
    NotebookPath moved = TAVRIK_TRY(target_folder.join_name(*name));
    return relocate(path, moved);
}

// The shared end of rename() and move_entry(), with `to` already a valid path. The source is
// checked first, so a missing entry is reported even when both paths are equal.
Result<NotebookPath> Notebook::relocate(const NotebookPath& from, const NotebookPath& to) const
{
    auto entry = TAVRIK_TRY(mutable_entry(from));
    // Must come before the rename, which does not replace an existing target and would find the
    // entry's own name taken.
    if (from == to)
        return to;
    if (entry.kind == EntryKind::Document) {
        // "a.md" may become "b.MD", since extensions are compared without regard to case, but not
        // "a.canvas".
        if (from.is_markdown() != to.is_markdown() || from.is_canvas() != to.is_canvas())
            return invalid_input("Renaming must preserve the document type");
    } else if (to.starts_with(from)) {
        return invalid_input("A folder cannot be moved inside itself");
    }
    auto target = TAVRIK_TRY(destination(to));
    TAVRIK_TRY(fs_ops::rename_no_replace(entry.absolute, target));
    return to;
}

namespace detail {

// Decides what a listing shows. Names with a leading dot are hidden, the metadata folder among
// them, and links are left out because they are neither directories nor regular files.
bool listed_kind(std::string_view name, FileType type)
{
    if (name.starts_with('.'))
        return false;
    return type == FileType::Directory || (type == FileType::Regular && detail::has_document_extension(name));
}

// Folders come before documents, then names go by byte order. Both paths must have a name, so
// neither may be the root.
bool listed_before(const Entry& a, const Entry& b)
{
    if (a.is_folder != b.is_folder)
        return a.is_folder;
    return *a.path.name() < *b.path.name();
}

// Lists the given entries and all below them, each folder directly before its contents. The last
// element of `stack` is handled first, so callers pass siblings in reverse order.
VoidResult walk_listed(const Notebook& notebook, std::vector<Entry> stack, Snapshot& into)
{
    while (!stack.empty()) {
        Entry entry = std::move(stack.back());
        stack.pop_back();
        if (entry.is_folder) {
            auto below = notebook.children(entry.path);
            if (below) {
                // Pushed in reverse so that the first child is popped next. With folder "a"
                // holding "x.md" beside "b.md", the result is "a", "a\x.md", "b.md".
                std::move(below->rbegin(), below->rend(), std::back_inserter(stack));
            } else if (below.error().kind == tavrik_common::ErrorKind::PermissionDenied) {
                // A folder that may not be read stays in the listing and is noted as unreadable,
                // while any other error ends the walk.
                into.unreadable.push_back(entry.path);
            } else {
                return std::move(below).error();
            }
        }
        into.entries.push_back(std::move(entry));
    }
    return {};
}

} // namespace detail

Result<std::vector<Entry>> Notebook::children(const NotebookPath& folder) const
{
    auto absolute = TAVRIK_TRY(resolve_existing(folder));
    auto listed = tavrik_platform::list_directory(absolute);
    if (!listed) {
        Error cause = std::move(listed).error();
        // The kind is kept when the path is added to the message, because walk_listed() depends on
        // it to recognise a denied folder.
        return tavrik_common::make_error(cause.kind, absolute.string() + ": " + cause.message);
    }
    std::vector<Entry> entries;
    entries.reserve(listed->size());
    for (auto& child : *listed) {
        if (!detail::listed_kind(child.name, child.type))
            continue;
        const bool is_folder = child.type == FileType::Directory;
        // A name the notebook cannot address (a backslash in it, blanks only)
        // is left alone rather than making the whole notebook unreadable.
        auto path = folder.join_name(child.name);
        if (!path)
            continue;
        entries.push_back(Entry { is_folder, std::move(path).value() });
    }
    std::stable_sort(entries.begin(), entries.end(), detail::listed_before);
    return entries;
}

// The root is listed here and not by the walk, so it gets no entry of its own, and a root that
// cannot be read fails the whole scan.
Result<Snapshot> Notebook::scan() const
{
    Snapshot snapshot { m_root, {}, {} };
    std::vector<Entry> stack = TAVRIK_TRY(children(NotebookPath()));
    std::reverse(stack.begin(), stack.end());
    TAVRIK_TRY(detail::walk_listed(*this, std::move(stack), snapshot));
    return snapshot;
}

} // namespace tavrik_notebook
