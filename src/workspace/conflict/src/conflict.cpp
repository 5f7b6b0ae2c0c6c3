/*
 * Turns the user's text and the disk's text into a list of selectable lines, and carries the
 * chosen resolution out on the workspace's session. open_conflict() reads both texts into a
 * Conflict; compare() fills its optional comparison, which toggle() and edit_result() then change.
 * resolve() first checks that the document and the editor's text are still the ones it holds, then
 * calls the session under the notebook lock and brings the workspace up to date. A failure lands
 * in `error` and leaves the object usable for another try.
 */
#include "tavrik_desktop/workspace/conflict/conflict.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_storage/merge.h"

#include <utility>

namespace tavrik_desktop::workspace::conflict {

namespace {

// An error that holds no save error gives a null pointer here and counts as no conflict.
bool is_conflict(const tavrik_core::CoreError& error)
{
    const auto* save_error = error.save();
    return save_error && save_error->kind() == tavrik_storage::SaveError::Kind::Conflict;
}

// Each piece is copied, because the comparison may outlive the texts it is built from; the label
// stays a view of one of the header's constants.
void append(std::vector<ComparisonLine>& lines, std::string_view text, std::string_view label, bool selected)
{
    for (std::string_view piece : split_lines(text))
        lines.push_back({ std::string(piece), label, selected });
}

} // namespace

// The pieces are views into `text`, whose buffer must outlive them. "a\nb" is cut at 2 into "a\n"
// and "b"; a "\r" stays with its line, so "y\r\n" is one piece.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        pieces.push_back(text.substr(start, next - start));
        start = next;
    }
    return pieces;
}

// For mine "a\nb\n" and disk "a\nc\n" the list is "a\n" unchanged and on, "b\n" mine and on, "c\n"
// disk and off, so joined() starts out equal to mine.
Comparison Comparison::build(std::string_view mine, std::string_view disk)
{
    Comparison comparison;
    for (const auto& row : tavrik_storage::merge::comparison(mine, disk)) {
        if (row.unchanged) {
            append(comparison.lines, row.old_text, UNCHANGED, true);
            continue;
        }
        append(comparison.lines, row.old_text, MINE, true);
        append(comparison.lines, row.new_text, DISK, false);
    }
    comparison.result = std::string(mine);
    return comparison;
}

std::string Comparison::joined() const
{
    std::size_t size = 0;
    for (const auto& line : lines)
        if (line.selected)
            size += line.text.size();
    std::string text;
    text.reserve(size);
    for (const auto& line : lines)
        if (line.selected)
            text += line.text;
    return text;
}

// The workspace is held by a QPointer, which turns null when it is destroyed, so this object may
// outlive it.
Conflict::Conflict(Workspace& owner, std::filesystem::path root_path, tavrik_notebook::NotebookPath document,
    std::string my_text, std::string disk_text)
    : root(std::move(root_path))
    , path(std::move(document))
    , mine(std::move(my_text))
    , disk(std::move(disk_text))
    , workspace(&owner)
{
}

bool Conflict::comparable() const
{
    return path.is_markdown();
}

void Conflict::compare()
{
    comparison = Comparison::build(mine, disk);
    emit changed();
}

bool Conflict::toggle(std::size_t index, bool selected)
{
    if (!comparison || index >= comparison->lines.size())
        return false;
    comparison->lines[index].selected = selected;
    comparison->result = comparison->joined();
    comparison->result_edited = false;
    emit changed();
    return true;
}

// Emits no changed(), unlike toggle(), and drops the text when there is no comparison.
void Conflict::edit_result(std::string text)
{
    if (!comparison)
        return;
    comparison->result = std::move(text);
    comparison->result_edited = true;
}

Outcome Conflict::resolve(ConflictChoice choice)
{
    if (!workspace)
        return Outcome::Gone;
    Workspace& w = *workspace;
    auto fail = [this](std::string text) {
        error = std::move(text);
        emit changed();
        return Outcome::Failed;
    };

    // The guards run before the lock: the same notebook and document, and
    // the editor still holding the text the dialog showed as the user's.
    const bool same_document = w.session && same_path(w.session->notebook().root(), root) && w.session->editor()
        && w.session->editor()->document.path() == path;
    if (!same_document)
        return fail(std::string(locale::tr("Otwarto inny dokument.")));
    // The comparison was built from the old `mine`, so it goes as well. With the new text taken
    // over, the next call passes this check if the editor is left alone.
    if (w.session->editor()->text != mine) {
        mine = w.session->editor()->text;
        comparison.reset();
        return fail(std::string(locale::tr("Treść w edytorze uległa zmianie. Porównaj wersje ponownie.")));
    }

    NotebookSession& session = *w.session;
    std::optional<tavrik_core::CoreError> failure;
    {
        auto guard = sync::lock_notebook_io();
        switch (choice) {
        case ConflictChoice::KeepMine:
            // The first argument is the disk text the dialog showed: if the file no longer holds
            // it, the call fails with a conflict and the file is not overwritten.
            if (auto done = session.resolve_conflict(disk, mine); !done)
                failure = std::move(done).error();
            break;
        case ConflictChoice::KeepDisk:
            if (auto done = session.resolve_conflict(disk, disk); !done)
                failure = std::move(done).error();
            break;
        case ConflictChoice::KeepBoth:
            // No text of the user's is passed: the copy gets the editor's text, which the check
            // above found equal to `mine`.
            if (auto done = session.keep_both_conflict(disk); !done)
                failure = std::move(done).error();
            break;
        case ConflictChoice::KeepSelected:
            // Without a comparison there is no selection to save: doing
            // nothing, and keeping the conflict and the dialog, is the only
            // answer that does not report a resolution that never happened.
            if (!comparison)
                return Outcome::Nothing;
            // Saves `result` and not joined(), so edits made by hand count.
            if (auto done = session.resolve_conflict(disk, comparison->result); !done)
                failure = std::move(done).error();
            break;
        }
    }

    if (!failure) {
        navigation::load_current_note(w);
        refresh_tasks(w);
        w.error.reset();
        w.save_conflict = false;
        queue_notebook_sync(w, root);
        // Comes last, so listeners find the error and the conflict flag already cleared.
        w.notify();
        return Outcome::Resolved;
    }
    if (is_conflict(*failure)) {
        // The file changed again: nothing was written; show both texts anew.
        if (auto versions = session.conflict_versions()) {
            comparison.reset();
            mine = std::move(versions->first);
            disk = std::move(versions->second);
            return fail(std::string(CHANGED_AGAIN));
        }
    }
    return fail(failure->message());
}

// The pair from the session holds the editor's text first and the disk's second.
std::unique_ptr<Conflict> open_conflict(Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return nullptr;
    auto versions = workspace.session->conflict_versions();
    if (!versions) {
        workspace.error = versions.error().message;
        workspace.notify();
        return nullptr;
    }
    return std::make_unique<Conflict>(workspace, workspace.session->notebook().root(),
        workspace.session->editor()->document.path(), std::move(versions->first), std::move(versions->second));
}

} // namespace tavrik_desktop::workspace::conflict

#include "tavrik_desktop/workspace/conflict/moc_conflict.cpp"
