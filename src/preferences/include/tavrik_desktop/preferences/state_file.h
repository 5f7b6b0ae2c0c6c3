// The configuration folder's state files: one atomic writer for all of them,
// a strict reader whose errors say where, and the settings reset.
//
// Every state file is a sibling of "preferences.json" (Preferences::path):
// callers replace the file name of that path.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_common/json_read.h"
#include "tavrik_common/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::preferences {

using tavrik_common::Json;
using tavrik_common::Result;
using tavrik_common::VoidResult;

// The error text of a target path without a parent folder (kind other).
inline constexpr std::string_view NO_SETTINGS_FOLDER = "Brak folderu ustawień";

// Writes `record` to `target` as pretty JSON (two-blank indentation, {} and
// [] for empty containers, non-ASCII text as it is, no final line break)
// through a new ".tmp" + six random characters file in the target's folder,
// flushed to disk and renamed over the target; the folder (and its parents)
// is made when missing. A reader finds the old or the new file, never a part.
// Errors: NO_SETTINGS_FOLDER; invalid data when a text (or key) is not UTF-8,
// before anything is touched; permission denied when the target has no write
// bits (a read-only state file stays as it is); the system's error
// otherwise, with the temporary file removed and the target unchanged.
// Any thread; takes no lock (the later of two writers wins).
VoidResult save_json(const std::filesystem::path& target, const Json& record);

// The permissions of a state file once replaced: the new file's own (as the
// temporary file is made), or carried over from the file it replaces.
enum class Permissions { Fresh, Kept };

// The atomic write behind save_json, for bytes already laid out: the same
// folder, read-only and temporary-file steps and the same errors, but no
// check of the bytes. Any thread; takes no lock.
VoidResult replace_state_file(const std::filesystem::path& target, std::string_view bytes, Permissions permissions);

// ----- A state file a window keeps: read once when the window is made,
// written whole. A file that is there but does not read as a record is not
// lost: its bytes are kept until the first write sets them aside.

// The name of the kept copy: the file's name + this.
inline constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable";

// The file's bytes; none without a path or when it cannot be read (silently).
std::optional<std::string> read_kept_file(const std::optional<std::filesystem::path>& path);

// Before the first write after an unreadable read: copies `unreadable` to the
// file's name + UNREADABLE_SUFFIX (atomically, replacing an older copy), but
// only while the file still holds exactly those bytes (when another window
// has written since, there is nothing of ours left to keep), then forgets
// them. A failed copy is the error and keeps them.
VoidResult set_aside_unreadable(const std::filesystem::path& path, std::optional<std::string>& unreadable);

// The record `Record::parse` reads from the file; the empty record without a
// path, for a missing file and whenever reading fails; the bytes of a file
// that does not parse go to `unreadable`.
template <class Record>
Record read_kept_record(const std::optional<std::filesystem::path>& path, std::optional<std::string>& unreadable)
{
    unreadable.reset();
    auto bytes = read_kept_file(path);
    if (!bytes)
        return {};
    auto record = Record::parse(*bytes);
    if (!record) {
        unreadable = std::move(*bytes);
        return {};
    }
    return std::move(record).value();
}

// Strict JSON of a state file: one value, no byte-order mark, comments or
// trailing commas, nothing but white space after it. Errors are invalid data
// with the reader's message and the line and column: "duplicate field `k`"
// for a repeated key, "unexpected end of file" for a truncated document.
Result<Json> parse_state_json(std::string_view text);
// The invalid-data error of a value that a record refuses: `message` with
// the line and column where the value at `pointer` stands in `text`.
struct JsonSource {
    std::string_view text;
    tavrik_common::Error refuse(const tavrik_common::JsonPointer& pointer, std::string message) const;
};

// The settings reset. The marker "reset-pending" beside "preferences.json"
// asks for it; the next start applies it before any window opens.
//
// request_reset writes the marker (the four bytes "true") through the same
// steps as save_json.
VoidResult request_reset(const std::filesystem::path& preferences_path);
// Without a marker: false, nothing touched. With it: deletes, in this order,
// "preferences.json", "workspace.json", "onboarding.json",
// "feature-intros.json", "task-views.json" and "pinned-notes.json" (missing
// ones skipped), then the marker, and gives true. The first other failure
// stops the reset and is returned; what was not deleted yet, the marker
// included, stays for the next start. Everything else of the folder
// ("sync.json", "replicas", the lock files, ...) is kept.
Result<bool> apply_pending_reset(const std::filesystem::path& preferences_path);

} // namespace tavrik_desktop::preferences
