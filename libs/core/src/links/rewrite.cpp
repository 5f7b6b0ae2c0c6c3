/*
 * Keeps relative links right when a note or folder moves from one path to another. prepare and
 * prepare_remaining scan the notebook and its task files and return patches without writing;
 * commit writes those patches and gathers the failures into one warning. record stores paths and
 * digests of the planned patches in a locked file that lives as long as its PendingPatches.
 * finish_pending later picks up records whose lock can be taken and repeats the rewriting where
 * the digest still matches. The different ways in share rewrite_selected, which does the text
 * work.
 */
#include "tavrik_core/links/rewrite.h"
#include "tavrik_core/links/pending.h"

#include "paths.h"
#include "scanner.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"
#include "tavrik_core/links/links.h"
#include "tavrik_markdown/task_file.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_platform/existing_lock.h"
#include "tavrik_platform/file.h"
#include "tavrik_notebook/leftovers.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/recovery.h"

namespace tavrik_core::links {

using tavrik_common::Error;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_common::VoidResult;

namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".tavrik-links-";
constexpr std::string_view INVALID_TASK_DIRECTORY = "Invalid task directory";

// Looks at the last three bytes only, with ASCII case ignored, so "a.MD" counts and "a.mdx" does
// not.
bool ends_with_md(std::string_view path)
{
    if (path.size() < 3)
        return false;
    std::string_view tail = path.substr(path.size() - 3);
    return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

Error not_utf8(const std::filesystem::path& path)
{
    return make_error(ErrorKind::InvalidData, path.string() + ": " + std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
}

// Where the moved entry's folder structure is checked: ".tavrik" or its
// "tasks" folder. False when it does not exist.
Result<bool> task_directory(const std::filesystem::path& folder)
{
    // The status is taken without following links, so a symbolic link in this place is reported as
    // an invalid task directory and not entered.
    auto status = tavrik_platform::status_no_follow(folder);
    if (!status) {
        if (status.error().kind == ErrorKind::NotFound)
            return false;
        return status.error();
    }
    if (!status->is_directory())
        return make_error(ErrorKind::Other, std::string(INVALID_TASK_DIRECTORY));
    return true;
}

Error task_changed() { return make_error(ErrorKind::AlreadyExists, std::string(TASK_CHANGED)); }

// Replaces a task file only while it still holds patch.expected. The new text is completed in a
// temporary file in the same folder, with the old permissions and synced, before the old text is
// archived and the file replaced. A failure at an earlier step returns with patch.path itself not
// yet replaced.
VoidResult write_task_file(const Notebook& notebook, const Patch::TaskFile& patch)
{
    // A path that is no longer a regular file counts as changed, so a link or folder put there
    // meanwhile is not replaced.
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(patch.path));
    if (!status.is_regular())
        return make_error(ErrorKind::Other, std::string(TASK_CHANGED));
    auto current = TAVRIK_TRY(tavrik_platform::read_regular_file(patch.path));
    if (current != patch.expected)
        return task_changed();
    auto file = TAVRIK_TRY(tavrik_notebook::fs_ops::AtomicFile::create(patch.path.parent_path(), TEMPORARY_PREFIX));
    TAVRIK_TRY(file.write(patch.text));
    TAVRIK_TRY(file.copy_permissions_from(patch.path));
    TAVRIK_TRY(file.sync());
    // Archiving comes before the replacement, so a failed archive stops the update while the old
    // text is still in place.
    TAVRIK_TRY(tavrik_storage::recovery::archive_task(notebook, patch.id, patch.expected));
    // Another program may have written the file while the new text was on
    // its way; its change wins over the link update.
    auto again = TAVRIK_TRY(tavrik_platform::read_regular_file(patch.path));
    if (again != patch.expected)
        return task_changed();
    TAVRIK_TRY(std::move(file).replace(patch.path));
    return {};
}

} // namespace

// Rewrites the destinations that the move affects, as seen from a note that goes from old_path to
// new_path while the entry `from` becomes `to`. With the note staying at "/n/a.md" and "/n/b.md"
// moving to "/n/x/b.md", the destination "b.md" resolves to "/n/b.md", lies inside `from` and
// becomes "x/b.md". Destinations that are not local, do not resolve or cannot be written as a link
// keep their text.
std::string rewrite_selected(std::string_view text, const std::filesystem::path& old_path,
    const std::filesystem::path& new_path, const std::filesystem::path& from, const std::filesystem::path& to,
    Targets targets)
{
    std::string out(text);
    auto found = destinations(text);
    if (found.empty())
        return out;
    detail::Resolver resolver(old_path);
    // base, moved, arrived and the other lists are views into the path arguments, which therefore
    // have to outlive the loop.
    detail::Parts base;
    bool has_base = detail::parent_parts(new_path.native(), base);
    detail::Parts moved;
    detail::split_into(from.native(), moved);
    detail::Parts arrived;
    detail::split_into(to.native(), arrived);
    detail::Parts old_parts;
    detail::split_into(old_path.native(), old_parts);
    detail::Parts new_parts;
    detail::split_into(new_path.native(), new_parts);
    // When the note itself stays, only links into the moved entry can change. When it moves, its
    // other relative links need a new route to the same target too.
    bool stays = old_parts == new_parts;
    detail::Parts target;
    // Going from the last destination to the first keeps the earlier byte ranges valid, since a
    // replacement may change the length of what follows it. This relies on `found` being in
    // ascending order of position.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const Destination& destination = *it;
        auto parts = split(destination.text);
        if (targets == Targets::NotesOnly && !ends_with_md(parts.path))
            continue;
        const detail::Parts* resolved = resolver.resolve(destination.text);
        if (!resolved)
            continue;
        // The comparison is by whole components, so with "/n/a" moved, "/n/a/x.md" is inside and
        // "/n/ab.md" is not.
        bool inside = detail::starts_with(*resolved, moved);
        if (stays && !inside)
            continue;
        if (!has_base)
            continue;
        // A target inside the moved entry keeps its tail under the new place: with "/n/a" moved to
        // "/n/b", "/n/a/c/d.md" becomes "/n/b/c/d.md". If the entry itself is the target, the tail
        // is empty.
        target = inside ? arrived : *resolved;
        if (inside)
            target.insert(target.end(), resolved->begin() + std::ptrdiff_t(moved.size()), resolved->end());
        auto link = detail::link_between(base, target);
        if (!link)
            continue;
        // The suffix stays exactly as written: its escapes and references
        // keep their meaning only in their written form (an escaped ")"
        // written bare would end the link).
        std::string_view written = text.substr(destination.range.start, destination.range.size());
        link->append(written.substr(detail::raw_suffix_start(written)));
        out.replace(destination.range.start, destination.range.size(), *link);
    }
    return out;
}

std::string rewrite(std::string_view text, const std::filesystem::path& old_path,
    const std::filesystem::path& new_path, const std::filesystem::path& from, const std::filesystem::path& to)
{
    return rewrite_selected(text, old_path, new_path, from, to, Targets::All);
}

std::string rewrite_notes(std::string_view text, const std::filesystem::path& old_path,
    const std::filesystem::path& new_path, const std::filesystem::path& from, const std::filesystem::path& to)
{
    return rewrite_selected(text, old_path, new_path, from, to, Targets::NotesOnly);
}

// Collects the changes for the whole notebook without writing. Notes are read at their present
// path and rewritten as if they already stood at their path after the move. The first scan, read
// or path error ends the call, so the caller gets a complete list of patches or none.
Result<std::vector<Patch>> prepare_inner(const Notebook& notebook, const std::filesystem::path& from,
    const std::filesystem::path& to, MovedNotes moved)
{
    std::vector<Patch> patches;
    detail::Parts moved_parts;
    detail::split_into(from.native(), moved_parts);
    detail::Parts to_parts;
    detail::split_into(to.native(), to_parts);
    // A move onto itself changes no link, so the notebook is not even scanned.
    if (moved_parts == to_parts)
        return patches;
    auto snapshot = TAVRIK_TRY(notebook.scan());
    const std::filesystem::path& root = notebook.root();
    detail::Parts root_parts;
    detail::split_into(root.native(), root_parts);
    detail::Parts parts;
    for (const auto& entry : snapshot.entries) {
        if (entry.is_folder || !entry.path.is_markdown())
            continue;
        std::filesystem::path absolute = root / entry.path.as_path();
        parts.clear();
        detail::split_into(absolute.native(), parts);
        bool inside = detail::starts_with(parts, moved_parts);
        if (moved == MovedNotes::Skip && inside)
            continue;
        auto document = TAVRIK_TRY(tavrik_storage::OpenDocument::read(notebook, entry.path));
        std::filesystem::path after = absolute;
        if (inside) {
            // With "/n/a" moved to "/n/b", the note "/n/a/x.md" gets the path "/n/b/x.md". When a
            // single note moves, nothing is left after moved_parts and the result is `to` itself.
            detail::Parts arrived = to_parts;
            arrived.insert(arrived.end(), parts.begin() + std::ptrdiff_t(moved_parts.size()), parts.end());
            after = detail::to_path(arrived);
        }
        std::string text = rewrite_selected(document.text(), absolute, after, from, to, Targets::All);
        // Only texts that really change become patches, so commit leaves the other notes
        // untouched.
        if (text == document.text())
            continue;
        detail::Parts after_parts;
        detail::split_into(after.native(), after_parts);
        // A NotebookPath is relative to the root. The root has to be a prefix here, or erasing its
        // components below would cut off parts of some other folder.
        if (!detail::starts_with(after_parts, root_parts))
            return make_error(ErrorKind::Other, after.string() + " is outside the notebook");
        after_parts.erase(after_parts.begin(), after_parts.begin() + std::ptrdiff_t(root_parts.size()));
        auto path = TAVRIK_TRY(NotebookPath::make(detail::to_path(after_parts)));
        patches.push_back(Patch { Patch::Document { std::move(document), std::move(path), std::move(text) } });
    }

    std::filesystem::path hidden = root / tavrik_notebook::managed::METADATA_FOLDER;
    // No metadata folder, or no tasks folder in it, means there are no task files; the note
    // patches found so far are still the full answer.
    if (!TAVRIK_TRY(task_directory(hidden)))
        return patches;
    std::filesystem::path tasks = hidden / tavrik_notebook::managed::TASKS;
    if (!TAVRIK_TRY(task_directory(tasks)))
        return patches;
    auto listed = TAVRIK_TRY(tavrik_platform::list_directory(tasks));
    for (const auto& entry : listed) {
        if (entry.type == tavrik_platform::FileType::Directory || entry.type == tavrik_platform::FileType::Symlink)
            continue;
        std::filesystem::path path = tasks / entry.name;
        auto text = TAVRIK_TRY(tavrik_platform::read_regular_file(path));
        if (!tavrik_common::unicode::valid_utf8(text))
            return not_utf8(path);
        auto task = tavrik_markdown::task_file::parse_task_file(text);
        // A file counts as a task only if it parses and its name without the extension equals the
        // id inside it; other files in the folder are passed over.
        if (!task || std::filesystem::path(entry.name).stem().native() != task->id)
            continue;
        // Task files stay where they are; their links are read from the tasks folder.
        std::string rewritten = rewrite_selected(text, path, path, from, to, Targets::All);
        if (rewritten == text)
            continue;
        patches.push_back(Patch { Patch::TaskFile { path, task->id, std::move(text), std::move(rewritten) } });
    }
    return patches;
}

// Includes the notes inside `from`, whose own outgoing links have to follow their new place.
Result<std::vector<Patch>> prepare(const Notebook& notebook, const std::filesystem::path& from,
    const std::filesystem::path& to)
{
    return prepare_inner(notebook, from, to, MovedNotes::Patch);
}

// Leaves out the notes inside `from` and patches the remaining notes and the task files.
Result<std::vector<Patch>> prepare_remaining(const Notebook& notebook, const std::filesystem::path& from,
    const std::filesystem::path& to)
{
    return prepare_inner(notebook, from, to, MovedNotes::Skip);
}

// Applies the patches one by one and goes on after a failure, so that one unwritable file does not
// hold back the others. Returns none when everything was written, otherwise one warning with the
// messages joined in patch order.
std::optional<std::string> commit(const Notebook& notebook, std::vector<Patch> patches)
{
    std::vector<std::string> failures;
    for (auto& patch : patches) {
        if (auto* note = std::get_if<Patch::Document>(&patch.change)) {
            // The document was read at its path before the move, so it is pointed at its new path
            // before it is saved.
            note->document.relocate(note->path);
            auto saved = note->document.save(notebook, note->text);
            if (!saved)
                failures.push_back(saved.error().message());
        } else {
            auto& task = std::get<Patch::TaskFile>(patch.change);
            auto written = write_task_file(notebook, task);
            if (!written)
                failures.push_back(task.path.string() + ": " + written.error().message);
        }
    }
    if (failures.empty())
        return std::nullopt;
    std::string warning(WARNING_PREFIX);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0)
            warning.append(WARNING_SEPARATOR);
        warning.append(failures[i]);
    }
    return warning;
}

// ----- Records of moves under way.

namespace {

constexpr std::string_view RECORD_PREFIX = "links-";
constexpr std::string_view RECORD_SUFFIX = ".json";
constexpr std::int64_t RECORD_VERSION = 1;

// The suffix is taken off first, because the check for a drawn name covers just the prefix and the
// part that follows it.
bool is_record_name(std::string_view name)
{
    if (!name.ends_with(RECORD_SUFFIX))
        return false;
    return tavrik_notebook::leftovers::is_drawn_name(name.substr(0, name.size() - RECORD_SUFFIX.size()), RECORD_PREFIX);
}

// A missing member and one of another type give the same answer, so callers need a single check
// for a malformed record.
std::optional<std::string> string_member(const tavrik_common::Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// One recorded note: rewritten again from its current text when that is
// still the text read before the move.
void finish_note(const Notebook& notebook, const tavrik_common::Json& note, const std::filesystem::path& from,
    const std::filesystem::path& to)
{
    auto before_text = string_member(note, "before");
    auto after_text = string_member(note, "after");
    auto digest = string_member(note, "sha256");
    if (!before_text || !after_text || !digest)
        return;
    auto before = NotebookPath::from_origin(*before_text);
    auto after = NotebookPath::from_origin(*after_text);
    if (!before || !after)
        return;
    // The note is looked up at its path after the move. If it cannot be read there or its bytes
    // differ from the recorded digest, it was changed or already rewritten, and it is left as it
    // is.
    auto document = tavrik_storage::OpenDocument::read(notebook, *after);
    if (!document || tavrik_common::sha256_hex(document->bytes()) != *digest)
        return;
    const std::filesystem::path& root = notebook.root();
    std::string text = rewrite_selected(document->text(), root / before->as_path(), root / after->as_path(), from, to,
        Targets::All);
    // The save result is dropped: this runs without a caller that could show a warning.
    if (text != document->text())
        (void)document->save(notebook, text);
}

// The counterpart of finish_note for a task file. The file does not move, so it is looked up by
// its recorded name in the tasks folder, and its links are resolved from the same path before and
// after.
void finish_task(const Notebook& notebook, const tavrik_common::Json& task, const std::filesystem::path& from,
    const std::filesystem::path& to)
{
    auto name = string_member(task, "name");
    auto id = string_member(task, "id");
    auto digest = string_member(task, "sha256");
    // The name is joined to the tasks folder below, so it has to pass validate_name as a single
    // entry name first.
    if (!name || !id || !digest || !tavrik_notebook::path::validate_name(*name))
        return;
    const std::filesystem::path path = notebook.root() / tavrik_notebook::managed::METADATA_FOLDER
        / tavrik_notebook::managed::TASKS / *name;
    auto text = tavrik_platform::read_regular_file(path);
    if (!text || tavrik_common::sha256_hex(*text) != *digest)
        return;
    std::string rewritten = rewrite_selected(*text, path, path, from, to, Targets::All);
    // write_task_file compares the file with this same text twice more, so a change made after the
    // digest check still wins.
    if (rewritten != *text)
        (void)write_task_file(notebook, Patch::TaskFile { path, *id, *text, std::move(rewritten) });
}

// Completes one recorded move and then deletes the record. Returning early leaves the file in
// place, which happens when it is locked, unreadable, malformed or of another version, or when the
// destination cannot be checked.
void finish_record(const Notebook& notebook, const std::filesystem::path& file)
{
    // record keeps this lock for as long as its PendingPatches lives, so a lock that cannot be
    // taken at once may mean the move is still under way. `lock` is held until the function
    // returns, after the record is removed.
    auto lock = tavrik_platform::lock_existing_file(file, tavrik_platform::LockWait::DontBlock);
    if (!lock)
        return;
    auto bytes = tavrik_platform::read_regular_file(file);
    if (!bytes)
        return;
    tavrik_common::ParseOptions options;
    // A record nests three containers, the outer object, a list and the object of one note or
    // task, with plain strings inside.
    options.max_depth = 4;
    auto json = tavrik_common::parse_json(*bytes, options);
    if (!json || !json->is_object())
        return;
    auto version = json->find("v");
    auto from = string_member(*json, "from");
    auto to = string_member(*json, "to");
    if (version == json->end() || !version->is_number_integer() || *version != RECORD_VERSION || !from || !to)
        return;
    auto arrived = tavrik_platform::exists_no_follow(*to);
    if (!arrived)
        return;
    // If nothing stands at `to`, the move did not take place and the links are still right, so the
    // record is only deleted.
    if (*arrived) {
        const std::filesystem::path from_path(*from);
        const std::filesystem::path to_path(*to);
        if (auto notes = json->find("notes"); notes != json->end() && notes->is_array())
            for (const auto& note : *notes)
                if (note.is_object())
                    finish_note(notebook, note, from_path, to_path);
        if (auto tasks = json->find("tasks"); tasks != json->end() && tasks->is_array())
            for (const auto& task : *tasks)
                if (task.is_object())
                    finish_task(notebook, task, from_path, to_path);
    }
    (void)tavrik_platform::remove_file(file);
}

} // namespace

// The path is exchanged for an empty one because an empty path is what tells the destructor that
// there is nothing to remove; otherwise the moved-from object would delete the record of the new
// owner.
PendingPatches::PendingPatches(PendingPatches&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock))
{
}

// The file is removed in the body, while m_lock is still held; members are destroyed only
// afterwards. No other holder of the lock can therefore take up the record in between.
PendingPatches::~PendingPatches()
{
    if (m_path.empty())
        return;
    (void)tavrik_platform::remove_file(m_path);
    // The folder goes when it holds no other record, so that a notebook
    // keeps no trace of operations that ended.
    (void)tavrik_platform::remove_directory(m_path.parent_path());
}

// Writes down what commit is about to do, as paths and digests and not as texts. The caller keeps
// the result alive until the patches are written, since destroying it deletes the record.
Result<PendingPatches> record(const Notebook& notebook, const std::filesystem::path& from,
    const std::filesystem::path& to, const std::vector<Patch>& patches)
{
    PendingPatches pending;
    // With no patches there is nothing to finish later, and the returned object has an empty path
    // and touches no file.
    if (patches.empty())
        return pending;
    tavrik_common::Json notes = tavrik_common::Json::array();
    tavrik_common::Json tasks = tavrik_common::Json::array();
    for (const auto& patch : patches) {
        if (const auto* note = std::get_if<Patch::Document>(&patch.change)) {
            notes.push_back(tavrik_common::Json { { "before", note->document.path().text() },
                { "after", note->path.text() }, { "sha256", tavrik_common::sha256_hex(note->document.bytes()) } });
        } else {
            const auto& task = std::get<Patch::TaskFile>(patch.change);
            tasks.push_back(tavrik_common::Json { { "name", task.path.filename().string() }, { "id", task.id },
                { "sha256", tavrik_common::sha256_hex(task.expected) } });
        }
    }
    // The paths go into JSON, whose text is Unicode, and have to read back as the same bytes.
    if (!tavrik_common::unicode::valid_utf8(from.native()) || !tavrik_common::unicode::valid_utf8(to.native()))
        return make_error(ErrorKind::InvalidInput, "Path must be valid Unicode");
    tavrik_common::Json json { { "v", RECORD_VERSION }, { "from", from.string() }, { "to", to.string() },
        { "notes", std::move(notes) }, { "tasks", std::move(tasks) } };
    const std::filesystem::path folder = TAVRIK_TRY(notebook.managed_directory(tavrik_notebook::managed::PENDING));
    auto published = tavrik_notebook::fs_ops::publish_new_file(folder, tavrik_notebook::leftovers::TEMPORARY_PREFIX,
        RECORD_PREFIX, RECORD_SUFFIX, tavrik_common::write_pretty(json));
    // The lock is taken on the published file, so for a moment the record exists unlocked; the
    // failure branch below covers a lock lost in that gap.
    auto lock = published ? tavrik_platform::lock_existing_file(*published, tavrik_platform::LockWait::DontBlock)
                          : Result<tavrik_platform::File>(published.error());
    if (!lock) {
        // Nothing has moved: the operation is refused and leaves no trace.
        // A record taken meanwhile by an opening in another process leaves
        // the move unprotected, so it is refused too.
        if (published)
            (void)tavrik_platform::remove_file(*published);
        (void)tavrik_platform::remove_directory(folder);
        return std::move(lock).error();
    }
    const std::filesystem::path file = *published;
    pending.m_path = file;
    pending.m_lock = std::move(*lock);
    return pending;
}

// Goes through the records in the pending folder and finishes those it can lock. Errors are
// swallowed, and a record that was not finished stays for a later call.
void finish_pending(const Notebook& notebook)
{
    const std::filesystem::path folder
        = notebook.root() / tavrik_notebook::managed::METADATA_FOLDER / tavrik_notebook::managed::PENDING;
    auto status = tavrik_platform::status_no_follow(folder);
    if (!status || !status->is_directory())
        return;
    auto listed = tavrik_platform::list_directory(folder);
    if (!listed)
        return;
    // Only regular files with a record name are opened, so temporary files of a record being
    // published are left alone.
    for (const auto& entry : *listed)
        if (entry.type == tavrik_platform::FileType::Regular && is_record_name(entry.name))
            finish_record(notebook, folder / entry.name);
    (void)tavrik_platform::remove_directory(folder);
}

} // namespace tavrik_core::links
