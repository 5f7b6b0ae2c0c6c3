#include "tavrik_storage/document.h"

#include "tavrik_storage/history.h"
#include "tavrik_storage/merge.h"
#include "tavrik_storage/recovery.h"
#include "tavrik_storage/tasks.h"
#include "detail/staged.h"

#include "tavrik_common/unicode.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"

#include <algorithm>
#include <ostream>

namespace tavrik_storage {

using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_notebook::fs_ops::AtomicFile;
namespace fs_ops = tavrik_notebook::fs_ops;

namespace {

constexpr std::string_view SAVE_PREFIX = ".tavrik-save-";
constexpr int KEEP_BOTH_ATTEMPTS = 10000;

bool contains_nul(std::string_view text)
{
    return text.find('\0') != std::string_view::npos;
}

// The document's file: its folder resolved inside the notebook (links on the
// way refused), then the entry itself examined without following a link, so
// that a folder or link in the document's place gets a message of its own.
struct Located {
    std::filesystem::path absolute;
    tavrik_platform::FileStatus status;
};

Result<Located> locate(const Notebook& notebook, const NotebookPath& path)
{
    auto folder = TAVRIK_TRY(notebook.resolve_existing(path.parent_path()));
    auto name = path.name();
    if (!name)
        return make_error(ErrorKind::InvalidInput, "Document is no longer a regular file");
    std::filesystem::path absolute = folder / *name;
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(absolute));
    if (!status.is_regular())
        return make_error(ErrorKind::InvalidInput, "Document is no longer a regular file");
    return Located { std::move(absolute), status };
}

Result<std::string> read_document(const Notebook& notebook, const NotebookPath& path)
{
    auto located = TAVRIK_TRY(locate(notebook, path));
    return tavrik_platform::read_regular_file(located.absolute);
}

// The file name without its extension, with bytes that are not UTF-8
// replaced by U+FFFD.
std::string lossy_stem(std::string_view name)
{
    auto dot = name.rfind('.');
    std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    return tavrik_common::unicode::lossy_utf8(stem);
}

} // namespace

SaveError SaveError::conflict(NotebookPath path)
{
    return SaveError(Kind::Conflict, std::move(path), {}, std::nullopt);
}

SaveError SaveError::invalid_text(std::string reason)
{
    return SaveError(Kind::InvalidText, NotebookPath(), std::move(reason), std::nullopt);
}

SaveError SaveError::io(NotebookPath path, Error source)
{
    return SaveError(Kind::Io, std::move(path), {}, std::move(source));
}

SaveError SaveError::tasks_not_committed(NotebookPath path, Error source, bool written)
{
    SaveError error(Kind::TasksNotCommitted, std::move(path), {}, std::move(source));
    error.m_written = written;
    return error;
}

std::string SaveError::message() const
{
    // As the platform prints a relative path: the text form's backslashes
    // would read as part of a name here.
    const std::string shown = m_path.as_path().string();
    switch (m_kind) {
    case Kind::Conflict:
        return shown + " changed outside Tavrik. Reload it before saving.";
    case Kind::InvalidText:
        return "Cannot save this Markdown document: " + m_reason;
    case Kind::Io:
        return "Could not save " + shown + ": " + (m_source ? m_source->message : std::string());
    case Kind::TasksNotCommitted:
        return shown + (m_written ? " was saved" : " needed no saving") + ", but its tasks were not committed: "
            + (m_source ? m_source->message : std::string());
    }
    return {};
}

std::ostream& operator<<(std::ostream& out, const SaveError& error)
{
    return out << error.message();
}

Result<OpenDocument> OpenDocument::read(const Notebook& notebook, const NotebookPath& path)
{
    TAVRIK_TRY(notebook.document(path));
    auto absolute = TAVRIK_TRY(notebook.resolve_existing(path));
    auto bytes = TAVRIK_TRY(tavrik_platform::read_regular_file(absolute));
    if (auto error = tavrik_common::unicode::utf8_error(bytes))
        return make_error(ErrorKind::InvalidData, "Document must be UTF-8: " + *error);
    if (contains_nul(bytes))
        return make_error(ErrorKind::InvalidData, std::string(NUL_NOT_SUPPORTED));
    return OpenDocument(path, std::move(bytes));
}

SaveResult<SaveOutcome> OpenDocument::save(const Notebook& notebook, std::string_view text)
{
    return save_with_options(notebook, text, Merge::Allowed);
}

SaveResult<SaveOutcome> OpenDocument::save_with_options(const Notebook& notebook, std::string_view text, Merge merge,
    TaskCommit commit)
{
    const auto io = [&](Error source) { return SaveError::io(m_path, std::move(source)); };
    const auto conflict = [&] { return SaveError::conflict(m_path); };

    // The reference for every later comparison: the bytes last read, or the
    // disk's bytes once a merge has taken them in.
    std::string expected = m_content;
    std::string to_save(text);

    auto disk = read_document(notebook, m_path);
    if (!disk)
        return io(std::move(disk).error());
    bool disk_holds_expected = *disk == expected;
    if (!disk_holds_expected && merge == Merge::Allowed && m_path.is_markdown()) {
        // A disk text that is not UTF-8, or holds NUL, cannot become the
        // document's base.
        if (!tavrik_common::unicode::valid_utf8(*disk) || contains_nul(*disk))
            return conflict();
        auto merged = merge::automatic(m_content, to_save, *disk);
        if (!merged)
            return conflict();
        to_save = std::move(*merged);
        expected = std::move(*disk);
        disk_holds_expected = true;
    }

    if (contains_nul(to_save))
        return SaveError::invalid_text(std::string(NUL_NOT_SUPPORTED));
    if (!tavrik_common::unicode::valid_utf8(to_save))
        return SaveError::invalid_text(std::string(NOT_UTF8));

    auto located = locate(notebook, m_path);
    if (!located)
        return io(std::move(located).error());
    if (located->status.is_read_only())
        return io(make_error(ErrorKind::PermissionDenied, "Document is read-only"));
    const std::filesystem::path absolute = located->absolute;

    // Re-reads the document and tells whether it still holds `expected`:
    // another program may write between the steps of the save.
    const auto unchanged = [&]() -> SaveResult<bool> {
        auto again = read_document(notebook, m_path);
        if (!again)
            return io(std::move(again).error());
        return *again == expected;
    };

    SaveOutcome outcome;
    const bool writes = to_save != expected;
    // With nothing to write the read above is the check: reading the file
    // again would only look at the same moment twice (a long note left
    // unchanged was read twice on the UI thread).
    if (writes ? !TAVRIK_TRY(unchanged()) : !disk_holds_expected)
        return conflict();
    if (writes) {
        fs_ops::remove_stale_temporaries(absolute.parent_path(), SAVE_PREFIX, fs_ops::now_ns());
        auto file = AtomicFile::create(absolute.parent_path(), SAVE_PREFIX);
        if (!file)
            return io(std::move(file).error());
        // The temporary file is deleted by its destructor on every early return.
        if (auto step = file->copy_permissions_from(absolute); !step)
            return io(std::move(step).error());
        if (auto step = file->write(to_save); !step)
            return io(std::move(step).error());
        if (auto step = file->sync(); !step)
            return io(std::move(step).error());

        if (!TAVRIK_TRY(unchanged()))
            return conflict();
        // Without a usable history folder the version is skipped and the
        // save goes on: the user's text matters more than the old one. A
        // version that cannot be written into a usable folder still stops
        // the save, as the disk itself is failing then.
        if (auto folder = recovery::directory(notebook, history::Kind::History, m_path.text()); !folder) {
            outcome.history_skipped = std::move(folder).error().message;
        } else if (auto archived = recovery::archive_in(notebook, history::Kind::History, m_path.text(), expected);
                   !archived) {
            return io(std::move(archived).error());
        }
        if (!TAVRIK_TRY(unchanged()))
            return conflict();

        if (auto renamed = std::move(*file).replace(absolute); !renamed)
            return io(std::move(renamed).error());
        // From here on the disk holds the new text.
        if (!recovery::clear_draft(notebook, m_path))
            outcome.warning = true;
    }

    // The document follows the disk as soon as the disk holds the new text:
    // keeping the old bytes would make the next save take this very write
    // for a change made by someone else.
    m_content = std::move(to_save);

    if (m_path.is_markdown() && commit == TaskCommit::WithSave) {
        if (auto committed = tasks::commit_references(notebook.root(), m_content); !committed)
            return SaveError::tasks_not_committed(m_path, std::move(committed).error(), writes);
    }
    return outcome;
}

SaveResult<SaveOutcome> OpenDocument::save_against_expected(const Notebook& notebook, std::string_view text,
    std::string_view expected)
{
    auto fresh = read(notebook, m_path);
    if (!fresh)
        return SaveError::io(m_path, std::move(fresh).error());
    if (fresh->text() != expected)
        return SaveError::conflict(m_path);
    auto saved = fresh->save_with_options(notebook, text, Merge::NotAllowed);
    if (saved || saved.error().kind() == SaveError::Kind::TasksNotCommitted)
        *this = std::move(*fresh);
    return saved;
}

VoidResult OpenDocument::reload(const Notebook& notebook)
{
    *this = TAVRIK_TRY(read(notebook, m_path));
    return {};
}

void OpenDocument::relocate(NotebookPath path)
{
    m_path = std::move(path);
}

SavedTogether save_together(const Notebook& notebook, std::vector<StagedSave>& saves,
    const std::function<bool()>& between)
{
    SavedTogether outcome;
    // A note on its way: its new text and the replaced one's version under
    // hidden names (none when the text is the disk's, or no version when
    // its history folder cannot be had).
    struct Staged {
        std::filesystem::path absolute;
        std::filesystem::path temporary;
        std::optional<recovery::StagedVersion> version;
    };
    std::vector<Staged> staged;
    staged.reserve(saves.size());
    const auto discard_from = [&staged](std::size_t first) { detail::discard_staged_from(staged, first); };
    // What ended the staging; the placing may end sooner.
    SavedTogether ended;
    for (std::size_t i = 0; i < saves.size(); ++i) {
        if (i > 0 && between && !between()) {
            ended.stopped = true;
            break;
        }
        const OpenDocument& document = saves[i].document;
        const std::string& text = saves[i].text;
        const std::string& expected = document.m_content;
        const auto io = [&](Error source) { return SaveError::io(document.path(), std::move(source)); };
        auto step = [&]() -> SaveResult<std::optional<Staged>> {
            auto located = locate(notebook, document.path());
            if (!located)
                return io(std::move(located).error());
            auto disk = tavrik_platform::read_regular_file(located->absolute);
            if (!disk)
                return io(std::move(disk).error());
            if (*disk != expected)
                return std::optional<Staged>();
            if (contains_nul(text))
                return SaveError::invalid_text(std::string(NUL_NOT_SUPPORTED));
            if (!tavrik_common::unicode::valid_utf8(text))
                return SaveError::invalid_text(std::string(NOT_UTF8));
            if (located->status.is_read_only())
                return io(make_error(ErrorKind::PermissionDenied, "Document is read-only"));
            Staged next { located->absolute, {}, std::nullopt };
            if (text == expected)
                return std::optional<Staged>(std::move(next));

            const std::filesystem::path folder = located->absolute.parent_path();
            fs_ops::remove_stale_temporaries(folder, SAVE_PREFIX, fs_ops::now_ns());
            auto temporary = tavrik_platform::create_temporary(folder, SAVE_PREFIX);
            if (!temporary)
                return io(std::move(temporary).error());
            next.temporary = temporary->path;
            VoidResult written = temporary->file.set_permissions(located->status.permissions);
            if (written)
                written = temporary->file.write_all(text);
            // The disk starts on it while the others are written, so the
            // one flush finds most of them on their way.
            if (written)
                (void)temporary->file.start_writeback();
            if (written)
                written = temporary->file.close();
            if (written) {
                if (auto version = recovery::stage_version(notebook, history::Kind::History, document.path().text(),
                        expected))
                    next.version = std::move(*version);
                // Without a usable history folder the note is written
                // without its version, as alone; a version that cannot be
                // written into a usable one fails the save.
                else if (recovery::directory(notebook, history::Kind::History, document.path().text()))
                    written = std::move(version).error();
            }
            if (!written) {
                (void)tavrik_platform::remove_file(next.temporary);
                return io(std::move(written).error());
            }
            return std::optional<Staged>(std::move(next));
        }();
        if (!step) {
            ended.failure = std::move(step).error();
            break;
        }
        if (!*step) {
            ended.changed = true;
            break;
        }
        staged.push_back(std::move(**step));
    }

    const bool writes = std::any_of(staged.begin(), staged.end(), [](const Staged& s) { return !s.temporary.empty(); });
    if (writes) {
        if (auto flushed = tavrik_platform::sync_file_system(notebook.root()); !flushed) {
            discard_from(0);
            outcome.failure = SaveError::io(saves.front().document.path(), std::move(flushed).error());
            return outcome;
        }
    }
    // The tasks folder listed once for the commits of all the notes.
    tasks::FolderListing listing;
    for (std::size_t k = 0; k < staged.size(); ++k) {
        Staged& next = staged[k];
        OpenDocument& document = saves[k].document;
        const auto io = [&](Error source) { return SaveError::io(document.path(), std::move(source)); };
        // The others get their turn here too; a stop now still puts in
        // place what was written.
        if (k > 0 && between)
            (void)between();
        const bool writes_note = !next.temporary.empty();
        if (writes_note) {
            // Others may have written the note between two turns: it is
            // saved over only as it was read.
            auto again = tavrik_platform::read_regular_file(next.absolute);
            if (!again || *again != document.m_content) {
                discard_from(k);
                outcome.changed = true;
                return outcome;
            }
            VoidResult placed;
            if (next.version) {
                placed = recovery::publish_staged(notebook, *next.version, document.m_content);
                next.version.reset();
            }
            if (placed)
                placed = tavrik_platform::rename_replace(next.temporary, next.absolute);
            if (!placed) {
                discard_from(k);
                outcome.failure = io(std::move(placed).error());
                return outcome;
            }
            next.temporary.clear();
            if (!recovery::clear_draft(notebook, document.path()))
                outcome.warning = true;
        }
        // The disk holds the new text: the document follows it.
        document.m_content = std::move(saves[k].text);
        saves[k].text.clear();
        if (document.path().is_markdown()) {
            if (auto committed = tasks::commit_references(notebook.root(), document.m_content, {}, listing); !committed) {
                discard_from(k + 1);
                outcome.failure
                    = SaveError::tasks_not_committed(document.path(), std::move(committed).error(), writes_note);
                return outcome;
            }
        }
        ++outcome.done;
    }
    outcome.failure = std::move(ended.failure);
    outcome.changed = ended.changed;
    outcome.stopped = ended.stopped;
    return outcome;
}

SaveResult<NotebookPath> keep_both(const Notebook& notebook, const NotebookPath& path, std::string_view expected,
    std::string_view text)
{
    const auto io = [&](Error source) { return SaveError::io(path, std::move(source)); };
    if (contains_nul(text))
        return SaveError::invalid_text(std::string(NUL_NOT_SUPPORTED));
    if (!tavrik_common::unicode::valid_utf8(text))
        return SaveError::invalid_text(std::string(NOT_UTF8));

    const auto unchanged = [&]() -> SaveResult<bool> {
        auto current = read_document(notebook, path);
        if (!current)
            return io(std::move(current).error());
        return *current == expected;
    };
    if (!TAVRIK_TRY(unchanged()))
        return SaveError::conflict(path);

    const NotebookPath folder = path.parent_path();
    auto absolute_folder = notebook.resolve_existing(folder);
    if (!absolute_folder)
        return io(std::move(absolute_folder).error());

    fs_ops::remove_stale_temporaries(*absolute_folder, SAVE_PREFIX, fs_ops::now_ns());
    const std::string stem = lossy_stem(path.name().value_or(""));
    const std::string_view extension = path.is_canvas() ? "canvas" : "md";

    for (int n = 1; n <= KEEP_BOTH_ATTEMPTS; ++n) {
        std::string name = stem + (n == 1 ? " (my version)" : " (my version " + std::to_string(n) + ")") + "."
            + std::string(extension);
        auto candidate = folder.join_name(name);
        if (!candidate)
            return io(std::move(candidate).error());
        const std::filesystem::path target = *absolute_folder / name;
        // A cheap look first; the move below still refuses a name taken meanwhile.
        auto taken = tavrik_platform::exists_no_follow(target);
        if (!taken)
            return io(std::move(taken).error());
        if (*taken)
            continue;

        auto file = AtomicFile::create(*absolute_folder, SAVE_PREFIX);
        if (!file)
            return io(std::move(file).error());
        if (auto step = file->write(text); !step)
            return io(std::move(step).error());
        if (auto step = file->sync(); !step)
            return io(std::move(step).error());
        if (!TAVRIK_TRY(unchanged()))
            return SaveError::conflict(path);
        auto moved = std::move(*file).move_no_replace(target);
        if (moved)
            return std::move(*candidate);
        if (moved.error().kind != ErrorKind::AlreadyExists)
            return io(std::move(moved).error());
    }
    return io(make_error(ErrorKind::Other, "Could not find an unused note name"));
}

} // namespace tavrik_storage
