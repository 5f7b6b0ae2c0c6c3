// The record of a note a move into another notebook carries with its
// recovery draft, and what the next opening of the source does with one that
// a kill left behind.
#include "detail.h"

#include "tavrik_common/json.h"
#include "tavrik_common/unicode.h"
#include "tavrik_notebook/fs_ops.h"
#include "tavrik_notebook/leftovers.h"
#include "tavrik_notebook/notebook.h"
#include "tavrik_platform/existing_lock.h"
#include "tavrik_platform/file.h"
#include "tavrik_platform/fs.h"
#include "tavrik_storage/recovery.h"

#include <utility>

namespace tavrik_core::transfer {

namespace {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::make_error;
using tavrik_notebook::Notebook;

constexpr std::int64_t DRAFT_RECORD_VERSION = 1;

std::optional<NotebookPath> path_member(const Json& object, const char* key)
{
    auto text = detail::string_member(object, key);
    if (!text)
        return std::nullopt;
    auto path = NotebookPath::make(std::string_view(*text));
    if (!path || path->is_root() || path->text() != *text)
        return std::nullopt;
    return std::move(path).value();
}

enum class Presence { Absent, Present, Unknown };

Presence presence(const Notebook& notebook, const NotebookPath& path)
{
    auto found = notebook.resolve_existing(path);
    if (found)
        return Presence::Present;
    return found.error().kind == ErrorKind::NotFound ? Presence::Absent : Presence::Unknown;
}

enum class Newer { Kept, Taken };

// Leaves one draft of the note, at `to`: the draft at `from` goes, after
// taking its place there when `newer` says it is the newer of the two or
// when `to` has none. False when a step failed; both drafts then stay as
// they were or with the text at both places, never with none.
bool gather_draft(const Notebook& from_notebook, const NotebookPath& from, const Notebook& to_notebook,
    const NotebookPath& to, Newer newer)
{
    auto taken = tavrik_storage::recovery::draft(from_notebook, from);
    if (!taken)
        return false;
    if (!*taken)
        return true;
    auto kept = tavrik_storage::recovery::draft(to_notebook, to);
    if (!kept)
        return false;
    if ((!*kept || newer == Newer::Taken) && *kept != *taken)
        if (!tavrik_storage::recovery::checkpoint(to_notebook, to, **taken))
            return false;
    return bool(tavrik_storage::recovery::clear_draft(from_notebook, from));
}

} // namespace

struct CarriedDraftRecord::Held : detail::HeldRecord {};

CarriedDraftRecord::CarriedDraftRecord() = default;
CarriedDraftRecord::CarriedDraftRecord(CarriedDraftRecord&&) noexcept = default;
CarriedDraftRecord& CarriedDraftRecord::operator=(CarriedDraftRecord&&) noexcept = default;
CarriedDraftRecord::~CarriedDraftRecord() = default;

Result<CarriedDraftRecord> CarriedDraftRecord::write(const Notebook& source, const NotebookPath& from,
    const std::filesystem::path& destination_root, const NotebookPath& to)
{
    if (!tavrik_common::unicode::valid_utf8(destination_root.native()))
        return make_error(ErrorKind::InvalidInput, "Path must be valid Unicode");
    Json json { { "v", DRAFT_RECORD_VERSION }, { "from", from.text() }, { "destination", destination_root.string() },
        { "to", to.text() } };
    auto held = TAVRIK_TRY(detail::publish_record(source, detail::DRAFT_RECORD_PREFIX, json));
    CarriedDraftRecord record;
    record.m_held = std::make_unique<Held>(Held { std::move(held) });
    return record;
}

void CarriedDraftRecord::end()
{
    auto held = std::exchange(m_held, nullptr);
    if (!held)
        return;
    (void)tavrik_platform::remove_file(held->path);
    // The folder goes when it holds no other record.
    (void)tavrik_platform::remove_directory(held->path.parent_path());
}

namespace detail {

void finish_draft_record(const Notebook& source, const std::filesystem::path& file)
{
    auto record = read_record(file, 2, DRAFT_RECORD_VERSION);
    if (!record)
        return;
    const Json& json = record->json;
    auto from = path_member(json, "from");
    auto to = path_member(json, "to");
    auto destination_root = string_member(json, "destination");
    if (!from || !to || !destination_root)
        return;
    // A destination that cannot be opened now (a drive not mounted) keeps
    // the record for a later opening.
    auto destination = Notebook::open(*destination_root);
    if (!destination)
        return;
    auto guard = tavrik_storage::recovery::lock_drafts();
    const Presence old_place = presence(source, *from);
    const Presence new_place = presence(*destination, *to);
    bool settled = true;
    if (new_place == Presence::Present && old_place == Presence::Absent) {
        // Moved: the draft at the new place is the newer, the old place's
        // only stands in for it when it is missing.
        settled = gather_draft(source, *from, *destination, *to, Newer::Kept);
    } else if (old_place == Presence::Present && new_place == Presence::Absent) {
        // Never moved, or undone: the typing goes back beside the note, and
        // nothing is left for a note made at the new place later.
        settled = gather_draft(*destination, *to, source, *from, Newer::Taken);
    } else if (old_place == Presence::Unknown || new_place == Presence::Unknown) {
        settled = false;
    }
    // At both places (the original changed meanwhile and stayed) each copy
    // keeps its own draft; at neither (trashed since), they stay as they are.
    if (settled)
        (void)tavrik_platform::remove_file(file);
}

} // namespace detail

} // namespace tavrik_core::transfer
