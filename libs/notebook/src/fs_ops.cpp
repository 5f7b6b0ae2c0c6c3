/*
 * Gives a target its new content in one rename, so a reader finds the old file or the complete new
 * one. AtomicFile owns a temporary in the destination folder: it is created, written, synced, then
 * closed and renamed or kept by one of the finishing methods, and it is deleted if none of them
 * succeeds. The free functions run that sequence for the common cases. The rest deletes
 * temporaries that interrupted writers left behind, at most once per folder and prefix while a
 * SweepOnce lives on the thread.
 */
#include "tavrik_notebook/fs_ops.h"

#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <chrono>
#include <string>
#include <unordered_set>

namespace tavrik_notebook::fs_ops {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;


VoidResult rename_no_replace(const std::filesystem::path& source, const std::filesystem::path& target)
{
    // Both names are checked before the disk is touched, so a refused rename leaves the source
    // where it was.
    if (!tavrik_common::unicode::valid_utf8(source.native()) || !tavrik_common::unicode::valid_utf8(target.native()))
        return make_error(ErrorKind::InvalidInput, "Path must be valid Unicode");
    return tavrik_platform::rename_no_replace(source, target);
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& folder, std::string_view prefix,
    std::string_view suffix)
{
    auto temporary = TAVRIK_TRY(tavrik_platform::create_temporary(folder, prefix, suffix));
    return AtomicFile(std::move(temporary.path), std::move(temporary.file));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_file(std::move(other.m_file)), m_done(other.m_done)
{
    // The file now belongs to the new object; without this the destructor of the moved-from one
    // would delete it by path.
    other.m_done = true;
}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::discard()
{
    // Makes a second call harmless: a finishing method that fails discards at once, and the
    // destructor then comes here again.
    if (m_done)
        return;
    m_done = true;
    (void)m_file.close();
    // A failed deletion is not reported: the caller's own error matters more.
    (void)tavrik_platform::remove_file(m_path);
}

VoidResult AtomicFile::write(std::string_view bytes)
{
    return m_file.write_all(bytes);
}

VoidResult AtomicFile::copy_permissions_from(const std::filesystem::path& source)
{
    auto status = tavrik_platform::status_no_follow(source);
    if (!status) {
        // With no source there is no mode to copy, which counts as success: a file saved for the
        // first time keeps the mode it was created with.
        if (status.error().kind == ErrorKind::NotFound)
            return {};
        return std::move(status).error();
    }
    // The mode of a link says nothing about the file it stands for.
    if (!status->is_regular())
        return {};
    return m_file.set_permissions(status->permissions);
}

VoidResult AtomicFile::set_permissions(std::uint32_t permissions)
{
    return m_file.set_permissions(permissions);
}

VoidResult AtomicFile::set_modification_time(std::int64_t modified_ns)
{
    return m_file.set_modification_time(modified_ns);
}

VoidResult AtomicFile::sync()
{
    return m_file.sync();
}

VoidResult AtomicFile::replace(const std::filesystem::path& target) &&
{
    // Closing can still report a failed write, so it comes before the rename: on an error the
    // target keeps its old content.
    if (auto closed = m_file.close(); !closed) {
        discard();
        return closed;
    }
    if (auto renamed = tavrik_platform::rename_replace(m_path, target); !renamed) {
        discard();
        return renamed;
    }
    // Set only after the rename. From here on the temporary name is no longer ours, and the
    // destructor must not delete whatever may stand there.
    m_done = true;
    return {};
}

VoidResult AtomicFile::move_no_replace(const std::filesystem::path& target) &&
{
    if (auto closed = m_file.close(); !closed) {
        discard();
        return closed;
    }
    if (auto moved = fs_ops::rename_no_replace(m_path, target); !moved) {
        discard();
        return moved;
    }
    m_done = true;
    return {};
}

Result<std::filesystem::path> AtomicFile::keep() &&
{
    if (auto closed = m_file.close(); !closed) {
        discard();
        return std::move(closed).error();
    }
    m_done = true;
    return m_path;
}

Result<std::filesystem::path> AtomicFile::move_to_new_name(std::string_view prefix, std::string_view suffix) &&
{
    if (auto closed = m_file.close(); !closed) {
        discard();
        return std::move(closed).error();
    }
    const std::filesystem::path folder = m_path.parent_path();
    // Each drawn name is claimed by the rename itself, so a file that already has that name makes
    // the attempt fail and is not overwritten.
    auto moved = tavrik_platform::claim_random_name(prefix, suffix,
        [&](const std::string& name) -> Result<std::filesystem::path> {
            std::filesystem::path target = folder / name;
            TAVRIK_TRY(fs_ops::rename_no_replace(m_path, target));
            return target;
        });
    if (!moved) {
        discard();
        return moved;
    }
    m_done = true;
    return moved;
}

VoidResult replace_file(const std::filesystem::path& target, std::string_view prefix, std::string_view content)
{
    auto file = TAVRIK_TRY(AtomicFile::create(target.parent_path(), prefix));
    TAVRIK_TRY(file.copy_permissions_from(target));
    TAVRIK_TRY(file.write(content));
    // Synced before the rename; otherwise a crash could leave the target's name on a file whose
    // data never reached the disk. An early return from any step destroys `file`, which removes
    // the temporary.
    TAVRIK_TRY(file.sync());
    return std::move(file).replace(target);
}

VoidResult create_file_no_replace(const std::filesystem::path& target, std::string_view prefix, std::string_view content)
{
    auto file = TAVRIK_TRY(AtomicFile::create(target.parent_path(), prefix));
    TAVRIK_TRY(file.write(content));
    TAVRIK_TRY(file.sync());
    return std::move(file).move_no_replace(target);
}

Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view prefix,
    std::string_view suffix, std::string_view content)
{
    auto file = TAVRIK_TRY(AtomicFile::create(folder, prefix, suffix));
    TAVRIK_TRY(file.write(content));
    TAVRIK_TRY(file.sync());
    return std::move(file).keep();
}

Result<std::filesystem::path> publish_new_file(const std::filesystem::path& folder, std::string_view temporary_prefix,
    std::string_view prefix, std::string_view suffix, std::string_view content)
{
    // Written under the temporary prefix, so a name with the final prefix appears only once the
    // content is complete.
    auto file = TAVRIK_TRY(AtomicFile::create(folder, temporary_prefix));
    TAVRIK_TRY(file.write(content));
    TAVRIK_TRY(file.sync());
    return std::move(file).move_to_new_name(prefix, suffix);
}

namespace {

// The sweeps done under this thread's outermost SweepOnce; none outside one.
thread_local std::unordered_set<std::string>* swept = nullptr;
thread_local int sweep_scopes = 0;

} // namespace

SweepOnce::SweepOnce()
{
    // Nested scopes share the outermost one's set, so a sweep done in an inner scope still counts
    // after that scope ends.
    if (sweep_scopes++ == 0)
        swept = new std::unordered_set<std::string>();
}

SweepOnce::~SweepOnce()
{
    if (--sweep_scopes == 0) {
        delete swept;
        swept = nullptr;
    }
}

// Asking also records: inside a scope the first call for a pair returns true and later ones false.
// Outside a scope the answer is always true.
bool sweep_due(const std::filesystem::path& folder, std::string_view what)
{
    if (!swept)
        return true;
    // One folder written two ways ("a/b", "a//b/") is one folder.
    std::string normal = folder.lexically_normal().native();
    // "a//b/" normalises to "a/b/" and loses its last slash here, giving "a/b"; the size test
    // keeps the root "/" whole.
    if (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    std::string key(what);
    // A NUL cannot occur in a path, so it keeps "ab" with "c" apart from "a" with "bc".
    key += '\0';
    key += normal;
    return swept->insert(std::move(key)).second;
}

void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix, std::int64_t now_ns)
{
    // An empty prefix would match every file in the folder, so it sweeps nothing.
    if (prefix.empty() || !sweep_due(folder, prefix))
        return;
    auto listed = tavrik_platform::list_directory(folder);
    if (!listed)
        return;
    for (const auto& entry : *listed) {
        if (entry.type != tavrik_platform::FileType::Regular || !entry.name.starts_with(prefix))
            continue;
        const std::filesystem::path file = folder / entry.name;
        auto status = tavrik_platform::status_no_follow(file);
        // A recent file may belong to a writer still at work, so only files older than the limit
        // go.
        if (status && status->is_regular() && status->modified_ns < now_ns - STALE_TEMPORARY_NS)
            (void)tavrik_platform::remove_file(file);
    }
}

std::int64_t now_ns()
{
    // The wall clock, since the result is compared with file modification times.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace tavrik_notebook::fs_ops
