// The file-tree steps of a move: fingerprints, the staged copy, the list of
// documents, safe folder creation and the guarded removal of the source.
#include "detail.h"

#include "tavrik_common/digest.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tavrik_core::transfer::detail {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_platform::FileType;

namespace {

// Files are streamed through one buffer of this size, whatever their size.
constexpr std::size_t CHUNK = 64 * 1024;

// Compares without regard to ASCII case and looks only at what follows the last dot: "Note.MD"
// counts, "a.md.txt" does not. A name that is just ".md" counts too, which path::extension() would
// treat as having no extension.
bool has_document_extension(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string extension;
    for (char c : name.substr(dot + 1))
        extension.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return extension == "md" || extension == "canvas";
}

// Counts path elements: the empty path of the root gives 0, "sub" gives 1 and "sub/b.md" gives 2.
std::size_t depth(const std::filesystem::path& relative)
{
    return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

// Copies one regular file, its permission bits included, and starts its
// data on the way to the disk.
VoidResult copy_regular_file(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    auto input = TAVRIK_TRY(tavrik_platform::open_regular(source));
    // Read from the open file, so the permission bits belong to the same file as the data.
    auto status = TAVRIK_TRY(input.status());
    // The copy must be a new file. It stays private to the user while it is being filled, and gets
    // the source's bits only once all data is written.
    auto output = TAVRIK_TRY(tavrik_platform::create_exclusive(destination, 0600));
    std::array<char, CHUNK> buffer;
    for (;;) {
        std::size_t got = TAVRIK_TRY(input.read_some(buffer));
        if (got == 0)
            break;
        TAVRIK_TRY(output.write_all(std::string_view(buffer.data(), got)));
    }
    TAVRIK_TRY(output.set_permissions(status.permissions));
    // Does not wait for the disk. The caller must still sync the file before it relies on the
    // copy, as move_entry does through Flush.
    TAVRIK_TRY(output.start_writeback());
    return output.close();
}

} // namespace

// A file is stamped with the SHA-256 of its contents and a folder with no digest. Times and
// permission bits are not part of it, so changing only those does not count as a change.
Result<CopiedEntry> entry_stamp(const std::filesystem::path& path)
{
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(path));
    // Checked before the open, so the target of a link is never hashed in its place.
    if (status.is_symlink())
        return invalid("Cannot transfer symlinks");
    if (status.is_directory())
        return CopiedEntry {};
    auto file = TAVRIK_TRY(tavrik_platform::open_regular(path));
    tavrik_common::Sha256 hasher;
    std::array<char, CHUNK> buffer;
    for (;;) {
        std::size_t got = TAVRIK_TRY(file.read_some(buffer));
        if (got == 0)
            break;
        hasher.update(std::string_view(buffer.data(), got));
    }
    return CopiedEntry { hasher.finish() };
}

// Maps each path below `root` to its stamp. A folder with a.md and sub/b.md gives "", "a.md",
// "sub" and "sub/b.md"; a single file gives just "". Two results compare equal whatever order the
// folders were listed in, and one entry that cannot be read fails the whole call.
Result<TreeFingerprint> fingerprint_tree(const std::filesystem::path& root)
{
    TreeFingerprint fingerprint;
    std::vector<std::filesystem::path> stack { std::filesystem::path() };
    while (!stack.empty()) {
        std::filesystem::path relative = std::move(stack.back());
        stack.pop_back();
        // Joining an empty path would add a trailing separator, which breaks a root that is a file
        // and can make the system follow a link.
        const std::filesystem::path absolute = relative.empty() ? root : root / relative;
        CopiedEntry stamp = TAVRIK_TRY(entry_stamp(absolute));
        if (stamp.is_folder()) {
            for (auto& child : TAVRIK_TRY(tavrik_platform::list_directory(absolute)))
                stack.push_back(relative / child.name);
        }
        fingerprint.emplace(std::move(relative), stamp);
    }
    return fingerprint;
}

// Recreates `source` at `destination` and notes in `written` what has to be flushed. On failure
// the part already copied stays, and removing it is up to the caller.
VoidResult copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
    Written& written)
{
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(source));
    if (status.is_symlink())
        return invalid("Cannot transfer a folder containing symlinks");
    if (!status.is_directory()) {
        TAVRIK_TRY(copy_regular_file(source, destination));
        written.files.push_back(destination);
        return {};
    }
    TAVRIK_TRY(tavrik_platform::make_directory(destination));
    // Noted only once it exists, and ahead of its children.
    written.folders.push_back(destination);
    for (const auto& child : TAVRIK_TRY(tavrik_platform::list_directory(source)))
        TAVRIK_TRY(copy_tree(source / child.name, destination / child.name, written));
    return {};
}

// Finds documents by extension at any depth. The results start with `relative`, so passing the
// entry's path in the notebook gives paths from the notebook root; an entry that is itself a
// document gives just `relative`.
Result<std::vector<std::filesystem::path>> documents(const std::filesystem::path& path,
    const std::filesystem::path& relative)
{
    std::vector<std::filesystem::path> found;
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(path));
    if (status.is_directory()) {
        for (const auto& child : TAVRIK_TRY(tavrik_platform::list_directory(path))) {
            auto below = TAVRIK_TRY(documents(path / child.name, relative / child.name));
            found.insert(found.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
        }
    } else if (has_document_extension(path.filename().native())) {
        found.push_back(relative);
    }
    return found;
}

// Makes the missing folders between `root` and `folder`, one level at a time, and returns only
// those it made, so that the caller can flush their names.
Result<std::vector<std::filesystem::path>> create_safe_parents(const std::filesystem::path& root,
    const std::filesystem::path& folder)
{
    // Must come before the iterator is advanced below, which relies on `folder` having at least as
    // many elements as `root`.
    if (!starts_with(folder, root))
        return invalid("Destination escapes notebook");
    std::vector<std::filesystem::path> made;
    std::filesystem::path current = root;
    auto it = folder.begin();
    // Skips the elements of the root: with /n and /n/a/b, the first two, "/" and "n", are passed
    // and the loop sees "a" and "b".
    std::advance(it, std::distance(root.begin(), root.end()));
    for (; it != folder.end(); ++it) {
        // A trailing separator shows up as an empty last element.
        if (it->empty())
            continue;
        // The prefix check alone compares only elements: /n/../x starts with /n and yet leads out
        // of it.
        if (*it == "." || *it == "..")
            return invalid("Destination escapes notebook");
        current /= *it;
        auto status = tavrik_platform::status_no_follow(current);
        if (!status) {
            // Only a name that is surely absent may be created; any other failure ends the call.
            if (status.error().kind != ErrorKind::NotFound)
                return std::move(status).error();
            TAVRIK_TRY(tavrik_platform::make_directory(current));
            made.push_back(current);
            continue;
        }
        if (!status->is_directory())
            return invalid("Destination contains a symlink or non-folder");
    }
    return made;
}

namespace {

// Deletes what is left of `initial` at `source`, deepest entries first: a
// file only while its digest is unchanged, a folder only when empty. An
// entry already gone is passed over when `missing_gone`, else it fails.
VoidResult remove_fingerprinted(const std::filesystem::path& source, const TreeFingerprint& initial,
    bool missing_gone)
{
    std::vector<const TreeFingerprint::value_type*> order;
    order.reserve(initial.size());
    for (const auto& entry : initial)
        order.push_back(&entry);
    // Contents must go before their folder: "sub/b.md" (2) comes before "sub" (1), and the root
    // (0) is last. So a removal cut short still leaves the root for remove_rest_of_copied_tree to
    // find.
    std::stable_sort(order.begin(), order.end(),
        [](const auto* a, const auto* b) { return depth(a->first) > depth(b->first); });

    for (const auto* entry : order) {
        const std::filesystem::path path = entry->first.empty() ? source : source / entry->first;
        if (missing_gone) {
            auto present = tavrik_platform::exists_no_follow(path);
            if (!present)
                return std::move(present).error();
            if (!*present)
                continue;
        }
        if (entry->second.is_folder()) {
            // Fails when something was added to the folder since the fingerprint, which stops the
            // removal there and keeps the addition.
            TAVRIK_TRY(tavrik_platform::remove_directory(path));
            continue;
        }
        // Hashed again just before its own removal, since the file may have been edited after the
        // caller checked the tree. A stamp that cannot be taken counts as a change.
        auto stamp = entry_stamp(path);
        if (!stamp || *stamp != entry->second)
            return make_error(ErrorKind::Other, std::string(FILE_RETAINED));
        TAVRIK_TRY(tavrik_platform::remove_file(path));
    }
    return {};
}

} // namespace

// Needs an exact match before the first deletion: an added, missing or edited entry leaves the
// whole source in place.
VoidResult remove_copied_tree(const std::filesystem::path& source, const TreeFingerprint& initial)
{
    if (TAVRIK_TRY(fingerprint_tree(source)) != initial)
        return make_error(ErrorKind::Other, std::string(SOURCE_RETAINED));
    return remove_fingerprinted(source, initial, false);
}

VoidResult remove_rest_of_copied_tree(const std::filesystem::path& source, const TreeFingerprint& initial)
{
    // Whatever is still there must be as it was taken: a file added or
    // edited since means the user has worked on the original, so it stays.
    for (const auto& [path, stamp] : TAVRIK_TRY(fingerprint_tree(source))) {
        auto taken = initial.find(path);
        if (taken == initial.end() || taken->second != stamp)
            return make_error(ErrorKind::Other, std::string(SOURCE_RETAINED));
    }
    // Entries removed before the kill are still in `initial`, so missing ones must be passed over
    // here.
    return remove_fingerprinted(source, initial, true);
}

} // namespace tavrik_core::transfer::detail
