// File operations of the notebook storage: the move that never replaces, and
// atomic file replacement. A file written here is never seen half-written:
// the content goes to a fresh temporary file in the target's own folder, is
// flushed to stable storage, and only then takes its final name in one rename.
#pragma once

#include "tavrik_common/result.h"
#include "tavrik_platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrik_notebook::fs_ops {

using tavrik_common::Result;
using tavrik_common::VoidResult;

// Moves a file or a whole folder to `target`, failing with the platform's
// already-exists error when anything holds that name; nothing is ever
// replaced. Both paths must be valid UTF-8, else invalid input "Path must be
// valid Unicode". Other errors of the platform come through unchanged.
VoidResult rename_no_replace(const std::filesystem::path& source, const std::filesystem::path& target);

// A temporary file on its way to a final name. It is deleted when the object
// goes away unless one of the endings (replace, move_no_replace, keep)
// succeeded, so every failure before the rename leaves nothing behind.
//
//     auto file = TAVRIK_TRY(AtomicFile::create(folder, ".tavrik-save-"));
//     TAVRIK_TRY(file.copy_permissions_from(document));
//     TAVRIK_TRY(file.write(text));
//     TAVRIK_TRY(file.sync());
//     ... re-check the document ...
//     TAVRIK_TRY(std::move(file).replace(document));
class AtomicFile {
public:
    // Creates `prefix` + six random [A-Za-z0-9] + `suffix` in `folder`,
    // exclusively; a name in use is skipped and another drawn. Mode 0666
    // under the umask.
    static Result<AtomicFile> create(const std::filesystem::path& folder, std::string_view prefix,
        std::string_view suffix = {});

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    const std::filesystem::path& path() const { return m_path; }

    VoidResult write(std::string_view bytes);
    // Gives the temporary file the permission bits of `source` (a read-only
    // document stays read-only once replaced). A missing source, or one that
    // is not a regular file, leaves the default mode; other errors are returned.
    VoidResult copy_permissions_from(const std::filesystem::path& source);
    VoidResult set_permissions(std::uint32_t permissions);
    VoidResult set_modification_time(std::int64_t modified_ns);
    // Flushes data and metadata to stable storage.
    VoidResult sync();

    // Closes the file and renames it over `target`, replacing what is there.
    VoidResult replace(const std::filesystem::path& target) &&;
    // Closes the file and moves it to `target` without replacing anything:
    // an existing target fails with already-exists (and the file is deleted).
    VoidResult move_no_replace(const std::filesystem::path& target) &&;
    // Closes the file and keeps it under its temporary name, which is returned.
    Result<std::filesystem::path> keep() &&;
    // Closes the file and moves it, without replacing anything, to `prefix` +
    // six random [A-Za-z0-9] + `suffix` in its own folder; a name in use is
    // skipped and another drawn. Returns the new path. Written under a hidden
    // name first, a file so named is never seen cut short.
    Result<std::filesystem::path> move_to_new_name(std::string_view prefix, std::string_view suffix) &&;

private:
    AtomicFile(std::filesystem::path path, tavrik_platform::File file)
        : m_path(std::move(path)), m_file(std::move(file)) {}
    void discard();

    std::filesystem::path m_path;
    tavrik_platform::File m_file;
    bool m_done = false;
};

// The whole procedure in one call: write `content` into a temporary file
// named from `prefix` in the target's folder, carry the target's permissions
// over (when the target exists), flush, and rename it over `target`.
VoidResult replace_file(const std::filesystem::path& target, std::string_view prefix, std::string_view content);
// Write, flush and move to `target` without replacing anything.
VoidResult create_file_no_replace(const std::filesystem::path& target, std::string_view prefix, std::string_view content);
// Write and flush a file named `prefix` + six random characters + `suffix` in
// `folder` and keep it there; returns its path. The file has that name while
// it is written, so a crash can leave it cut short: for files that readers
// list, use publish_new_file.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view prefix,
    std::string_view suffix, std::string_view content);
// Write and flush a hidden temporary file named from `temporary_prefix` in
// `folder`, then move it to `prefix` + six random characters + `suffix` there
// without replacing anything; returns the new path. A crash leaves at most
// the hidden temporary file.
Result<std::filesystem::path> publish_new_file(const std::filesystem::path& folder, std::string_view temporary_prefix,
    std::string_view prefix, std::string_view suffix, std::string_view content);

// How old a temporary file must be before remove_stale_temporaries takes it
// for a crash's leftover rather than the work of a writer still running.
inline constexpr std::int64_t STALE_TEMPORARY_NS = 3600LL * 1'000'000'000;

// Removes the regular files in `folder` whose names begin with `prefix` and
// that were last modified more than STALE_TEMPORARY_NS before `now_ns`: our
// own temporary files left by a crash. Links, folders and other names stay.
// Housekeeping only: failures are not reported.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix, std::int64_t now_ns);

// While one lives, remove_stale_temporaries on its thread sweeps each folder
// (for each prefix) once: a command that writes thousands of files into one
// folder, as a section of tasks does, lists it once instead of once per
// file. What it leaves was a crash's leftover before the command began, or
// is the command's own and not stale; the next sweep removes it as before.
// Nested ones share the outermost's memory.
class SweepOnce {
public:
    SweepOnce();
    ~SweepOnce();
    SweepOnce(const SweepOnce&) = delete;
    SweepOnce& operator=(const SweepOnce&) = delete;
};
// Whether a sweep of `folder` named `what` is due: always outside a
// SweepOnce, the first time only inside one. Housekeeping that lists a folder
// for leftovers of its own asks it too.
bool sweep_due(const std::filesystem::path& folder, std::string_view what);
// The current time in nanoseconds since 1970-01-01 00:00 UTC.
std::int64_t now_ns();

} // namespace tavrik_notebook::fs_ops
