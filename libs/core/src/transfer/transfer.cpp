#include "tavrik_core/transfer.h"

#include "detail.h"

#include "tavrik_core/canvas/board.h"
#include "tavrik_core/links/pending.h"
#include "tavrik_core/links/rewrite.h"

#include "tavrik_common/digest.h"
#include "tavrik_common/random.h"
#include "tavrik_common/unicode.h"
#include "tavrik_markdown/tasks.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/recovery.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tavrik_core::transfer {

using namespace detail;
using tavrik_common::ErrorKind;
using tavrik_common::make_error;
using tavrik_notebook::Notebook;
using tavrik_notebook::fs_ops::AtomicFile;

namespace {

constexpr std::string_view STAGING_PREFIX = ".tavrik-transfer-";
// The prefix the task and history folders already sweep for leftovers of a crash.
constexpr std::string_view TEMPORARY_PREFIX = ".tmp";
constexpr std::size_t CHUNK = 64 * 1024;

// Deletes the staging folder on every return and, unless the move went
// through, the files written into the destination notebook, newest first.
// Failures to delete are not reported: the move's own outcome matters more.
struct Cleanup {
    std::filesystem::path staging;
    std::vector<std::filesystem::path> created;
    bool moved = false;

    Cleanup() = default;
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup()
    {
        if (!moved) {
            for (auto it = created.rbegin(); it != created.rend(); ++it)
                (void)tavrik_platform::remove_file(*it);
        }
        if (!staging.empty())
            (void)tavrik_platform::remove_tree(staging);
    }
};

Result<std::filesystem::path> make_staging_folder(const std::filesystem::path& folder)
{
    return tavrik_platform::claim_random_name(STAGING_PREFIX, {},
        [&](const std::string& name) -> Result<std::filesystem::path> {
            std::filesystem::path path = folder / name;
            TAVRIK_TRY(tavrik_platform::make_directory(path));
            return path;
        });
}

Result<std::string> read_text(const std::filesystem::path& file)
{
    auto text = TAVRIK_TRY(tavrik_platform::read_regular_file(file));
    if (!tavrik_common::unicode::valid_utf8(text))
        return make_error(ErrorKind::InvalidData, std::string(tavrik_common::unicode::NOT_UTF8_MESSAGE));
    return text;
}

bool found_following(const std::filesystem::path& path)
{
    return tavrik_platform::status_following(path).has_value();
}

// Writes a copy of `source` at `target` without replacing anything: through
// a temporary file in the target's folder, flushed before it takes its name.
VoidResult copy_new_file(const std::filesystem::path& source, const std::filesystem::path& target)
{
    auto input = TAVRIK_TRY(tavrik_platform::open_regular(source));
    auto output = TAVRIK_TRY(AtomicFile::create(target.parent_path(), TEMPORARY_PREFIX));
    std::array<char, CHUNK> buffer;
    for (;;) {
        std::size_t got = TAVRIK_TRY(input.read_some(buffer));
        if (got == 0)
            break;
        TAVRIK_TRY(output.write(std::string_view(buffer.data(), got)));
    }
    TAVRIK_TRY(output.sync());
    return std::move(output).move_no_replace(target);
}

// Writes `text` over a staged copy, which keeps its permission bits. In the
// staging folder nobody reads it before the move is made final, so no
// temporary file is needed; like the copy, its data is started on its way
// to the disk here and flushed with the others before the rename.
VoidResult write_staged(const std::filesystem::path& path, std::string_view text)
{
    auto status = TAVRIK_TRY(tavrik_platform::status_no_follow(path));
    TAVRIK_TRY(tavrik_platform::remove_file(path));
    auto file = TAVRIK_TRY(tavrik_platform::create_exclusive(path, 0600));
    TAVRIK_TRY(file.write_all(text));
    TAVRIK_TRY(file.set_permissions(status.permissions));
    TAVRIK_TRY(file.start_writeback());
    return file.close();
}

// The files whose data and the folders whose entries must reach the disk
// before the move is made final, each flushed once.
class Flush {
public:
    void add_file(std::filesystem::path file) { m_files.push_back(std::move(file)); }
    void add(std::filesystem::path folder) { m_folders.insert(std::move(folder)); }
    // A folder made here has its own name in its parent.
    void add_made(const std::vector<std::filesystem::path>& made)
    {
        for (const auto& folder : made) {
            add(folder);
            add(folder.parent_path());
        }
    }
    VoidResult run() const
    {
        for (const auto& path : m_files) {
            auto file = TAVRIK_TRY(tavrik_platform::open_regular(path));
            TAVRIK_TRY(file.sync());
        }
        for (const auto& folder : m_folders)
            TAVRIK_TRY(tavrik_platform::sync_directory(folder));
        return {};
    }

private:
    std::vector<std::filesystem::path> m_files;
    std::set<std::filesystem::path> m_folders;
};

// Where a document of the entry is below the entry: empty for the moved
// document itself.
std::filesystem::path inside_entry(const std::filesystem::path& document, const std::filesystem::path& entry)
{
    auto relative = document.lexically_relative(entry);
    return relative == "." ? std::filesystem::path() : relative;
}

std::filesystem::path below(const std::filesystem::path& base, const std::filesystem::path& inside)
{
    return inside.empty() ? base : base / inside;
}

} // namespace

Result<TransferReport> move_entry(const std::filesystem::path& source_notebook, const NotebookPath& entry,
    const std::filesystem::path& destination_notebook, const NotebookPath& destination_folder)
{
    // Validation: nothing is written.
    const Notebook source = TAVRIK_TRY(Notebook::open(source_notebook));
    const Notebook destination = TAVRIK_TRY(Notebook::open(destination_notebook));
    if (starts_with(source.root(), destination.root()) || starts_with(destination.root(), source.root()))
        return invalid("Choose a separate destination notebook");
    TAVRIK_TRY(destination.folder(destination_folder));

    auto resolved = source.resolve_existing(entry);
    if (!resolved) {
        // The notebook refuses a link anywhere on the way; a link as the
        // entry itself is simply not something that can be moved.
        if (!entry.is_root()) {
            auto parent = source.resolve_existing(entry.parent_path());
            if (parent) {
                auto status = tavrik_platform::status_no_follow(*parent / *entry.name());
                if (status && status->is_symlink())
                    return invalid("Select a document or folder");
            }
        }
        return std::move(resolved).error();
    }
    const std::filesystem::path entry_source = std::move(resolved).value();
    auto entry_status = TAVRIK_TRY(tavrik_platform::status_no_follow(entry_source));
    bool is_document = false;
    if (entry_status.is_symlink())
        return invalid("Select a document or folder");
    if (!entry_status.is_directory()) {
        if (!entry.is_document())
            return invalid("Select a document or folder");
        is_document = true;
    }
    auto name = entry.name();
    if (!name)
        return invalid("Cannot move notebook root");
    const NotebookPath target = TAVRIK_TRY(destination_folder.join_name(*name));
    const std::filesystem::path destination_parent
        = destination_folder.is_root() ? destination.root() : destination.root() / destination_folder.as_path();
    const std::filesystem::path entry_final = destination.root() / target.as_path();
    if (found_following(entry_final))
        return make_error(ErrorKind::AlreadyExists, "Destination already exists");

    auto source_patches = TAVRIK_TRY(links::prepare_inner(source, entry_source, entry_final, links::MovedNotes::Skip));
    auto destination_patches
        = TAVRIK_TRY(links::prepare_inner(destination, entry_source, entry_final, links::MovedNotes::Patch));

    // The records of the move outlive the clean-up below: a kill before they
    // go leaves nothing that the next opening could not finish or undo.
    std::optional<links::PendingPatches> source_pending;
    std::optional<links::PendingPatches> destination_pending;
    std::optional<TransferRecord> record;

    // Staging: writes only inside the staging folder.
    Cleanup cleanup;
    cleanup.staging = TAVRIK_TRY(make_staging_folder(destination_parent));
    const std::filesystem::path staged = cleanup.staging / std::string(*name);
    Flush flush;
    flush.add(destination_parent);
    flush.add(cleanup.staging);

    const TreeFingerprint initial = TAVRIK_TRY(fingerprint_tree(entry_source));
    Written copied;
    TAVRIK_TRY(copy_tree(entry_source, staged, copied));
    for (auto& file : copied.files)
        flush.add_file(std::move(file));
    for (auto& folder : copied.folders)
        flush.add(std::move(folder));

    const std::filesystem::path entry_relative = entry.as_path();
    const auto listed = TAVRIK_TRY(documents(entry_source, entry_relative));
    const Move move { source.root(), destination.root(), entry_source, entry_final };
    std::vector<std::string> work;
    CarriedFiles carried;
    std::vector<NotebookPath> moved_documents;
    moved_documents.reserve(listed.size());

    for (const auto& relative : listed) {
        const std::filesystem::path document_source = source.root() / relative;
        const std::string text = TAVRIK_TRY(read_text(document_source));
        NotebookPath document = TAVRIK_TRY(NotebookPath::make(relative));
        const std::filesystem::path inside = inside_entry(relative, entry_relative);
        if (document.is_canvas()) {
            auto board = TAVRIK_TRY(canvas::Board::decode(text));
            for (const auto& node : board.nodes) {
                if (node.task_id)
                    work.push_back(*node.task_id);
                if (node.image) {
                    if (!canvas::valid_image(*node.image))
                        return invalid("Invalid Canvas image path");
                    carried.insert(std::filesystem::path(*node.image));
                }
            }
        } else {
            for (auto& record : tavrik_markdown::tasks::parse_tasks(text)) {
                if (record.id)
                    work.push_back(std::move(*record.id));
            }
            const std::filesystem::path document_staged = below(staged, inside);
            const std::filesystem::path document_final = below(entry_final, inside);
            std::string rewritten
                = TAVRIK_TRY(rewrite_images(text, move, TextPaths { document_source, document_final }, carried));
            rewritten = links::rewrite_selected(rewritten, document_source, document_final, entry_source, entry_final,
                links::Targets::NotesOnly);
            if (rewritten != text)
                TAVRIK_TRY(write_staged(document_staged, rewritten));
        }
        moved_documents.push_back(std::move(document));
    }

    std::map<std::string, std::string> carried_tasks;
    while (!work.empty()) {
        std::string id = std::move(work.back());
        work.pop_back();
        if (carried_tasks.contains(id))
            continue;
        auto loaded = load_task(source.root(), id);
        if (!loaded) {
            if (loaded.error().kind == ErrorKind::NotFound)
                continue;
            return std::move(loaded).error();
        }
        for (auto& record : tavrik_markdown::tasks::parse_tasks(loaded->task.body)) {
            if (record.id)
                work.push_back(std::move(*record.id));
        }
        const std::filesystem::path task_source = TAVRIK_TRY(task_path(source.root(), id));
        const std::filesystem::path task_final = TAVRIK_TRY(task_path(destination.root(), id));
        std::string text
            = TAVRIK_TRY(rewrite_images(loaded->text, move, TextPaths { task_source, task_final }, carried));
        text = links::rewrite_selected(text, task_source, task_final, entry_source, entry_final,
            links::Targets::NotesOnly);
        carried_tasks.emplace(std::move(id), std::move(text));
    }

    // Before anything goes into the destination, what the next opening needs
    // to finish or undo the move is recorded.
    // A file already there is not the move's to remove.
    std::vector<PlannedFile> planned;
    for (const auto& [id, text] : carried_tasks) {
        std::filesystem::path task_final = TAVRIK_TRY(task_path(destination.root(), id));
        if (!tavrik_platform::status_no_follow(task_final))
            planned.push_back(PlannedFile { std::move(task_final), tavrik_common::sha256(text) });
    }
    for (const auto& relative : carried) {
        const std::filesystem::path image_final = destination.root() / relative;
        auto image_source = resolve_image(source.root(), relative);
        if (!image_source || tavrik_platform::status_no_follow(image_final))
            continue;
        auto stamp = entry_stamp(*image_source);
        if (stamp && stamp->digest)
            planned.push_back(PlannedFile { image_final, *stamp->digest });
    }
    source_pending.emplace(TAVRIK_TRY(links::record(source, entry_source, entry_final, source_patches)));
    destination_pending.emplace(TAVRIK_TRY(links::record(destination, entry_source, entry_final, destination_patches)));
    record.emplace(
        TAVRIK_TRY(TransferRecord::write(source, entry_source, entry_final, cleanup.staging, planned, initial)));

    // Commit: the carried files go into the destination notebook; a failure
    // removes them again.
    if (TAVRIK_TRY(fingerprint_tree(entry_source)) != initial)
        return make_error(ErrorKind::Other, "Source changed during transfer");

    for (const auto& [id, text] : carried_tasks) {
        const std::filesystem::path task_final = TAVRIK_TRY(task_path(destination.root(), id));
        if (found_following(task_final))
            return make_error(ErrorKind::AlreadyExists, "Task " + id + " already exists in destination");
        flush.add_made(TAVRIK_TRY(create_safe_parents(destination.root(), task_final.parent_path())));
        TAVRIK_TRY(tavrik_notebook::fs_ops::create_file_no_replace(task_final, TEMPORARY_PREFIX, text));
        cleanup.created.push_back(task_final);
        flush.add(task_final.parent_path());
    }

    for (const auto& relative : carried) {
        const std::filesystem::path image_source = TAVRIK_TRY(resolve_image(source.root(), relative));
        const std::filesystem::path image_final = destination.root() / relative;
        flush.add_made(TAVRIK_TRY(create_safe_parents(destination.root(), image_final.parent_path())));
        auto present = tavrik_platform::status_no_follow(image_final);
        if (present) {
            if (present->is_directory() || present->is_symlink())
                return invalid("Destination image is not a regular file");
            const std::string there = TAVRIK_TRY(tavrik_platform::read_regular_file(image_final));
            const std::string ours = TAVRIK_TRY(tavrik_platform::read_regular_file(image_source));
            if (there == ours)
                continue;
            return make_error(ErrorKind::AlreadyExists,
                "Image " + relative.generic_string() + " already exists in destination");
        }
        TAVRIK_TRY(copy_new_file(image_source, image_final));
        cleanup.created.push_back(image_final);
        flush.add(image_final.parent_path());
    }

    // Nothing of the source may go before its copy is safely on disk. The
    // carried files were flushed as they were written; the staged copies,
    // whose data has been on its way since, and the names of everything in
    // their folders are flushed here.
    TAVRIK_TRY(flush.run());

    if (TAVRIK_TRY(fingerprint_tree(entry_source)) != initial)
        return make_error(ErrorKind::Other, "Source changed during transfer");

    TAVRIK_TRY(tavrik_notebook::fs_ops::rename_no_replace(staged, entry_final));
    cleanup.moved = true;

    // Done: what fails from here on is reported, and both copies stay where
    // the source could not be removed.
    std::vector<std::string> warnings;
    auto renamed = tavrik_platform::sync_directory(destination_parent);
    if (!renamed) {
        // The new name may not have reached the disk: the original must stay.
        warnings.push_back(std::string(NOT_REMOVED) + renamed.error().message);
    } else if (auto removed = remove_copied_tree(entry_source, initial); !removed) {
        warnings.push_back(std::string(NOT_REMOVED) + removed.error().message);
    }
    if (auto message = links::commit(source, std::move(source_patches)))
        warnings.push_back(std::move(*message));
    if (auto message = links::commit(destination, std::move(destination_patches)))
        warnings.push_back(std::move(*message));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::filesystem::path inside = inside_entry(listed[i], entry_relative);
        auto new_path = NotebookPath::make(below(target.as_path(), inside));
        VoidResult copied = new_path ? tavrik_storage::recovery::copy_versions(source, moved_documents[i], destination, *new_path)
                                     : VoidResult(std::move(new_path).error());
        if (!copied)
            warnings.push_back(std::string(HISTORY_LEFT) + copied.error().message);
    }

    TransferReport report { target, is_document, std::nullopt };
    if (!warnings.empty()) {
        std::string joined;
        for (const auto& warning : warnings) {
            if (!joined.empty())
                joined.push_back('\n');
            joined += warning;
        }
        report.warning = std::move(joined);
    }
    return report;
}

} // namespace tavrik_core::transfer
