// The steps of a move between notebooks, internal to the module (its tests
// include this header too). Every path here is absolute unless it says
// notebook-relative; every function gives an error value on failure.
#pragma once

#include "tavrik_core/transfer.h"

#include "tavrik_common/error.h"
#include "tavrik_common/json.h"
#include "tavrik_common/result.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"

#include <array>
#include <cstdint>
#include <optional>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::transfer::detail {

using tavrik_common::Error;
using tavrik_common::Result;
using tavrik_common::VoidResult;

// Notebook-relative paths of files to copy into the destination notebook at
// the same relative place.
using CarriedFiles = std::set<std::filesystem::path>;

// An invalid-input error with `message`.
Error invalid(std::string message);

// Whether `path` is `start` or lies inside it, component by component.
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& start);

// The fingerprint of one entry, read without following links: a link fails
// with "Cannot transfer symlinks"; a file is hashed through a 64 KiB buffer.
Result<CopiedEntry> entry_stamp(const std::filesystem::path& path);
// The root and everything under it, depth first, each entry stamped.
Result<TreeFingerprint> fingerprint_tree(const std::filesystem::path& root);

// What copy_tree made, in the order it made it.
struct Written {
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
};

// Copies a file or a folder tree to `destination`, which must not exist; a
// link fails with "Cannot transfer a folder containing symlinks". Files keep
// their permission bits. Their data is started on its way to the disk but
// not flushed: the caller flushes everything in `written` before relying on
// the copy, which for many files takes a fraction of flushing each in turn.
VoidResult copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
    Written& written);

// The notebook-relative paths of the ".md" and ".canvas" files (any case) at
// or under `path`, hidden names included, in listing order.
Result<std::vector<std::filesystem::path>> documents(const std::filesystem::path& path,
    const std::filesystem::path& relative);

// Makes the missing folders from `root` down to `folder`, one level at a
// time, and gives the folders made, outermost first. "Destination escapes
// notebook" when `folder` is not under `root`; "Destination contains a
// symlink or non-folder" when a component is a file or a link.
Result<std::vector<std::filesystem::path>> create_safe_parents(const std::filesystem::path& root,
    const std::filesystem::path& folder);

// Deletes the source after the move: nothing when it no longer matches
// `initial` (other SOURCE_RETAINED); then deepest entries first, each file
// only while its digest is unchanged (other FILE_RETAINED), each folder only
// when empty. The first failure stops it; what was deleted stays deleted.
VoidResult remove_copied_tree(const std::filesystem::path& source, const TreeFingerprint& initial);
// As remove_copied_tree, for a removal a kill cut short: entries already
// gone are passed over, and the rest goes while every entry still there
// matches `initial`.
VoidResult remove_rest_of_copied_tree(const std::filesystem::path& source, const TreeFingerprint& initial);

// Where one text lives: read from `source` in the source notebook, finally
// at `final` in the destination notebook.
struct TextPaths {
    std::filesystem::path source;
    std::filesystem::path final;
};

// The roots of both notebooks and where the moved entry was and will be.
struct Move {
    std::filesystem::path source_root;
    std::filesystem::path destination_root;
    std::filesystem::path entry_source;
    std::filesystem::path entry_final;
};

// The text with every link to a file that is not a note recomputed for the
// text's final place: a file inside the moved entry is followed there, any
// other is added to `carried` and found at the same relative path in the
// destination notebook. Notes, anchors, absolute paths and URLs are left as
// written. A referenced file that is missing, a folder or reached through a
// link fails the rewrite; members added before a failure stay in `carried`.
Result<std::string> rewrite_images(std::string_view text, const Move& move, const TextPaths& paths,
    CarriedFiles& carried);

// The link text from `folder` to `target`: ".." for each component of the
// folder after the shared start, then the rest of the target, joined with
// "/", not yet percent-encoded. "Non-UTF-8 image path" for a component that
// is not UTF-8.
Result<std::string> relative_path(const std::filesystem::path& folder, const std::filesystem::path& target);

// The absolute path of the regular file at `relative` in the notebook at
// `root`, reached without a link and without leaving the notebook.
Result<std::filesystem::path> resolve_image(const std::filesystem::path& root, const std::filesystem::path& relative);

// The path of a task's file in the notebook at `root` (nothing is made):
// "Invalid task ID", "Task directory is not a regular folder".
Result<std::filesystem::path> task_path(const std::filesystem::path& root, std::string_view id);

struct LoadedTask {
    tavrik_markdown::task_file::TaskFile task;
    std::string text;
};
// The task's file, parsed, and its text: not found when it is missing, "Task
// file is a symlink", "Invalid task file" when it does not parse or names
// another id.
Result<LoadedTask> load_task(const std::filesystem::path& root, std::string_view id);

// A file the commit phase writes into the destination notebook, with the
// digest of what it writes.
struct PlannedFile {
    std::filesystem::path path;
    std::array<std::uint8_t, 32> digest;
};

// The names of the records in the source notebook's pending folder: a
// prefix, six random characters and the suffix.
inline constexpr std::string_view TRANSFER_RECORD_PREFIX = "transfer-";
inline constexpr std::string_view DRAFT_RECORD_PREFIX = "draft-";
inline constexpr std::string_view RECORD_SUFFIX = ".json";

// A record just written whole into the source notebook's pending folder,
// named by `prefix`, and its lock. When it cannot be written or locked,
// nothing of it is left and the error is returned: a record an opening in
// another process took meanwhile would leave its operation unprotected.
struct HeldRecord {
    std::filesystem::path path;
    tavrik_platform::File lock;
};
Result<HeldRecord> publish_record(const tavrik_notebook::Notebook& source, std::string_view prefix,
    const tavrik_common::Json& json);

// A record of the pending folder, held locked while it is read: none when
// another process holds it (its operation is still running), or it cannot be
// read, is not a JSON object or has another version "v" than `version`
// (kept for a later opening).
struct LockedRecord {
    tavrik_platform::File lock;
    tavrik_common::Json json;
};
std::optional<LockedRecord> read_record(const std::filesystem::path& file, std::size_t max_depth, std::int64_t version);
// The string member `key` of a record's object; none when absent or not a
// string.
std::optional<std::string> string_member(const tavrik_common::Json& object, const char* key);

// Settles the drafts of a note that a move carried, from its record (see
// CarriedDraftRecord), once the move's own record was finished: the record goes
// when the drafts are settled, and stays when it is locked, cannot be read
// or its destination cannot be opened.
void finish_draft_record(const tavrik_notebook::Notebook& source, const std::filesystem::path& file);

// The record of one move in the source notebook while it writes into the
// destination notebook (see finish_pending). Removed when it goes away; the
// file stays locked while it lives.
class TransferRecord {
public:
    TransferRecord() = default;
    TransferRecord(TransferRecord&&) noexcept;
    TransferRecord& operator=(TransferRecord&&) = delete;
    ~TransferRecord();

    static Result<TransferRecord> write(const tavrik_notebook::Notebook& source,
        const std::filesystem::path& entry_source, const std::filesystem::path& entry_final,
        const std::filesystem::path& staging, const std::vector<PlannedFile>& created,
        const TreeFingerprint& initial);

private:
    std::filesystem::path m_path;
    tavrik_platform::File m_lock;
};

} // namespace tavrik_core::transfer::detail
