/*
 * Carries a notebook over from the legacy metadata folder name to the current one and rewrites the
 * notes that refer to it. migrate_legacy_metadata() puts an empty marker file in the old folder,
 * renames the folder, walks the tree to rewrite its notes and removes the marker last. The marker
 * is the record of unfinished work: while it lies in the current folder, the next call runs the
 * walk again. Repeating the walk is harmless to notes already converted, because rewriting them
 * yields the same text and nothing is written.
 */
#include "tavrik_notebook/migration.h"
#include "detail/migration.h"
#include "detail/names.h"
#include "tavrik_notebook/fs_ops.h"

#include "tavrik_common/unicode.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <algorithm>

namespace tavrik_notebook {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_common::VoidResult;
using tavrik_platform::FileType;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view LEGACY_FOLDER = ".bexand";
constexpr std::string_view CURRENT_FOLDER = ".tavrik";
constexpr std::string_view MARKER = "rebrand-pending";
constexpr std::string_view LEGACY_PREFIX = "<!-- bexand:";
constexpr std::string_view CURRENT_PREFIX = "<!-- tavrik:";
constexpr std::string_view LEGACY_LINK = ".bexand/";
constexpr std::string_view CURRENT_LINK = ".tavrik/";

// Edits the text in place, left to right. The search resumes after the inserted text, so a
// replacement is not itself searched again. `from` must not be empty, or the loop would match at
// every position.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
}

bool is_empty_regular_file(const fs::path& path)
{
    auto status = tavrik_platform::status_no_follow(path);
    return status && status->is_regular() && status->size == 0;
}

// Succeeds both when it creates the marker and when a usable one is already there, which lets a
// migration that stopped before the folder rename start over.
VoidResult create_marker(const fs::path& marker)
{
    auto created = tavrik_platform::create_exclusive(marker);
    if (!created) {
        if (created.error().kind != ErrorKind::AlreadyExists)
            return std::move(created).error();
        // A marker left by an interrupted migration is accepted again.
        auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(marker));
        // Only an empty regular file passes, the same test that migrate_legacy_metadata() later
        // uses to decide whether to walk. Accepting anything else here would rename the folder and
        // then skip the rewriting.
        if (!status.is_regular() || status.size != 0)
            return make_error(ErrorKind::InvalidInput, "Invalid metadata migration marker");
        return {};
    }
    // Synced before the caller renames the folder, so that the pending work is on record before
    // the old name disappears.
    TAVRIK_TRY(created->sync());
    return created->close();
}

// Rewrites one note through a temporary file. A note that needs no change returns early and is not
// written, while a failure after that point stops the whole walk and leaves the marker in place
// for a retry.
VoidResult migrate_document(const fs::path& folder, const fs::path& document)
{
    // Unreadable documents and anything that is not UTF-8 are left as they are.
    auto file = tavrik_platform::open_regular(document);
    if (!file)
        return {};
    auto status = file->status();
    auto text = file->read_all();
    if (!status || !text || !tavrik_common::unicode::valid_utf8(*text))
        return {};
    // A quick test that spares most work. A hit is not yet a reason to write, since the old text
    // may stand inside a code fence, which the comparison after the rewrite finds out.
    if (text->find(LEGACY_PREFIX) == std::string::npos && text->find(LEGACY_LINK) == std::string::npos)
        return {};
    std::string rewritten = detail::rewrite_legacy_note(*text);
    if (rewritten == *text)
        return {};

    // The temporary file is made in the note's own folder and gets the note's permissions. The
    // note itself stays untouched until the new text is complete and synced.
    auto temporary = TAVRIK_TRY(fs_ops::AtomicFile::create(folder, ".tmp"));
    TAVRIK_TRY(temporary.set_permissions(status->permissions));
    TAVRIK_TRY(temporary.write(rewritten));
    TAVRIK_TRY(temporary.sync());
    // The only guard against another program writing the note meanwhile:
    // its change must not be overwritten.
    auto again = TAVRIK_TRY(tavrik_platform::read_regular_file(document));
    if (again != *text)
        return make_error(ErrorKind::WouldBlock, "A document changed during migration. Reopen the notebook to retry.");
    return std::move(temporary).replace(document);
}

// Goes through the folder depth first and stops at the first error. Notes rewritten before that
// stay rewritten, and the next run passes over them.
VoidResult walk(const fs::path& folder)
{
    auto entries = TAVRIK_TRY(tavrik_platform::list_directory(folder));
    // The order is observable when a walk stops at an error, so it does not
    // follow the file system's.
    std::sort(entries.begin(), entries.end(),
        [](const tavrik_platform::DirectoryEntry& a, const tavrik_platform::DirectoryEntry& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        fs::path child = folder / entry.name;
        if (entry.type == FileType::Directory) {
            // Hidden folders belong to other tools and are skipped, except the current metadata
            // folder, whose own notes can hold old references too.
            if (entry.name.starts_with('.') && entry.name != CURRENT_FOLDER)
                continue;
            TAVRIK_TRY(walk(child));
        } else if (entry.type == FileType::Regular) {
            // Links, FIFOs, sockets and devices are never documents.
            auto extension = detail::extension(entry.name);
            if (extension && *extension == "md")
                TAVRIK_TRY(migrate_document(folder, child));
        }
    }
    return {};
}

} // namespace

namespace detail {

// Works line by line and copies fenced code blocks unchanged, so that examples quoted in a note
// keep their text. A fence that is never closed protects the rest of the note.
std::string rewrite_legacy_note(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::string_view open_fence;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        // The line keeps its newline, so joining the lines again reproduces the original endings.
        // A last line without one ends at the end of the text.
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(position, end - position);
        position = end;

        std::string_view body = tavrik_common::unicode::trim_start(line);
        bool fence_line = body.size() >= 3 && (body.starts_with("```") || body.starts_with("~~~"));
        if (fence_line) {
            // The first three characters of the opening line decide what closes the block: after
            // "```cpp" a line starting with "~~~" is plain content, and the next line starting
            // with "```" ends it.
            if (open_fence.empty())
                open_fence = body.substr(0, 3);
            else if (body.starts_with(open_fence))
                open_fence = {};
            out.append(line);
            continue;
        }
        if (!open_fence.empty()) {
            out.append(line);
            continue;
        }
        std::string rewritten(line);
        replace_all(rewritten, LEGACY_PREFIX, CURRENT_PREFIX);
        // The folder name is replaced only on lines that look like a link, a reference, a metadata
        // comment or a src attribute. "![a](.bexand/x.png)" becomes "![a](.tavrik/x.png)", while a
        // sentence that merely mentions .bexand/ stays as written. The prefix was replaced just
        // above, so testing for the current one also covers converted comments.
        bool points_somewhere = rewritten.find("](") != std::string::npos || rewritten.find("]: ") != std::string::npos
            || rewritten.find(CURRENT_PREFIX) != std::string::npos || rewritten.find("src=\"") != std::string::npos;
        if (points_somewhere)
            replace_all(rewritten, LEGACY_LINK, CURRENT_LINK);
        out.append(rewritten);
    }
    return out;
}

} // namespace detail

VoidResult migrate_legacy_metadata(const fs::path& notebook_folder)
{
    fs::path legacy = notebook_folder / LEGACY_FOLDER;
    fs::path current = notebook_folder / CURRENT_FOLDER;

    auto legacy_status = tavrik_platform::status_no_follow(legacy);
    if (legacy_status && legacy_status->is_directory()) {
        // Anything at all under the current name, a dangling link included,
        // keeps both folders as they are for the user to reconcile.
        if (TAVRIK_TRY(tavrik_platform::exists_no_follow(current)))
            return make_error(ErrorKind::AlreadyExists,
                "Both legacy and current metadata folders exist; preserve and reconcile them before opening this notebook");
        // The marker must go in before the rename. In the other order, an interruption between the
        // two would leave a current folder without a marker, and the notes would never be
        // rewritten.
        TAVRIK_TRY(create_marker(legacy / MARKER));
        TAVRIK_TRY(tavrik_platform::rename_replace(legacy, current));
    }

    auto current_status = tavrik_platform::status_no_follow(current);
    // This also picks up a walk that an earlier call left unfinished. Without the marker there is
    // nothing to do, which is the usual case for a notebook already migrated or never in need of
    // it.
    if (!current_status || !current_status->is_directory() || !is_empty_regular_file(current / MARKER))
        return {};
    TAVRIK_TRY(walk(notebook_folder));
    // Reached only when the whole walk succeeded.
    return tavrik_platform::remove_file(current / MARKER);
}

} // namespace tavrik_notebook
