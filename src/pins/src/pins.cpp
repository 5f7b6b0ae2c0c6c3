/*
 * Stores pin lists as JSON and edits them in memory or on disk with the same code. set() and
 * relocate() each wrap their edit in a callable taking a list, and run it on the caller's list or
 * hand it to locked_update, which runs it on a list just read from disk. Reading goes from load
 * through read_pin to read_key, each passing down the position of its value so that a refusal can
 * name line and column; writing goes through list_json and key_json. Lookups and the sidebar
 * sequence compare whole PathKeys, so a notebook root spelled differently counts as another
 * notebook.
 */
#include "tavrik_desktop/pins/pins.h"

#include "tavrik_common/json_read.h"
#include "tavrik_common/unicode.h"
#include "tavrik_desktop/preferences/state_file.h"
#include "tavrik_platform/file.h"

#include <unordered_set>
#include <algorithm>
#include <ostream>

namespace tavrik_desktop::pins {

using tavrik_common::ErrorKind;
using tavrik_common::Json;
using tavrik_common::make_error;
using tavrik_desktop::preferences::JsonSource;

namespace {

PathKey key_of(std::string bytes)
{
    // For example "a.md" becomes text, while "caf\xE9.md" becomes bytes: 0xE9 opens a three-byte
    // sequence and the dot after it cannot continue one.
    if (tavrik_common::unicode::valid_utf8(bytes))
        return PathKey::text(std::move(bytes));
    return PathKey::bytes(std::move(bytes));
}

Json key_json(const PathKey& key)
{
    if (key.form() == PathKey::Form::Text)
        return key.value();
    Json bytes = Json::array();
    // Going through unsigned char keeps the numbers within 0 to 255. Where char is signed, the
    // byte 0xE9 would otherwise be written as -23, which read_key refuses, instead of 233.
    for (unsigned char c : key.value())
        bytes.push_back(static_cast<int>(c));
    return bytes;
}

Result<PathKey> read_key(const Json& value, const tavrik_common::JsonPointer& at, const JsonSource& source)
{
    if (value.is_string())
        return PathKey::text(value.get<std::string>());
    if (value.is_array()) {
        std::string bytes;
        // An empty array passes and gives an empty bytes key. The first unfit element stops the
        // scan, and the bytes gathered so far are dropped.
        bool all_bytes = std::all_of(value.begin(), value.end(), [&](const Json& element) {
            if (!element.is_number_integer())
                return false;
            // The range is checked at 64 bits before the narrowing to int below; 4294967301 would
            // otherwise shrink to 5 and pass as a byte.
            bool in_range = element.is_number_unsigned() ? element.get<std::uint64_t>() <= 255
                                                         : element.get<std::int64_t>() >= 0 && element.get<std::int64_t>() <= 255;
            if (in_range)
                bytes.push_back(static_cast<char>(element.get<int>()));
            return in_range;
        });
        if (all_bytes)
            return PathKey::bytes(std::move(bytes));
    }
    return source.refuse(at, "data did not match any variant of untagged enum PathKey");
}

// Accepts a pin either as an array, by position, or as an object, by member name. Other members of
// an object are ignored, so they are gone once the list is written again.
Result<Pin> read_pin(const Json& value, std::size_t index, const JsonSource& source)
{
    if (value.is_array()) {
        if (value.size() != 2)
            return source.refuse({ index }, "invalid length " + std::to_string(value.size())
                    + ", expected struct Pin with 2 elements");
        auto notebook = TAVRIK_TRY(read_key(value[0], { index, std::size_t(0) }, source));
        auto note = TAVRIK_TRY(read_key(value[1], { index, std::size_t(1) }, source));
        return Pin { std::move(notebook), std::move(note) };
    }
    if (!value.is_object())
        return source.refuse({ index }, "invalid type: " + tavrik_common::describe_json(value) + ", expected struct Pin");
    // Both names are checked before either value is read, because indexing a const object with an
    // absent key is not allowed. A missing note is therefore reported even when the notebook value
    // is malformed too.
    for (const char* member : { "notebook", "note" })
        if (!value.contains(member))
            return source.refuse({ index }, std::string("missing field `") + member + "`");
    auto notebook = TAVRIK_TRY(read_key(value["notebook"], { index, std::string("notebook") }, source));
    auto note = TAVRIK_TRY(read_key(value["note"], { index, std::string("note") }, source));
    return Pin { std::move(notebook), std::move(note) };
}

Json list_json(const PinnedNotes& list)
{
    // Starting from an explicit array makes an empty list come out as [] rather than null, which
    // load would refuse.
    Json out = Json::array();
    for (const auto& pin : list.pins) {
        Json element = Json::object();
        element["notebook"] = key_json(pin.notebook);
        element["note"] = key_json(pin.note);
        out.push_back(std::move(element));
    }
    return out;
}

// Keeps the order of the remaining pins when removing. Pinning a note that is already in the list
// leaves it at its old place.
void set_pin(PinnedNotes& list, Pin pin, PinState state)
{
    auto& pins = list.pins;
    if (state == PinState::Unpinned) {
        pins.erase(std::remove(pins.begin(), pins.end(), pin), pins.end());
        return;
    }
    if (std::find(pins.begin(), pins.end(), pin) == pins.end())
        pins.push_back(std::move(pin));
}

// Whether locked_update writes a list its change left as it was.
enum class Unchanged { Written, Skipped };

// The read-modify-write of the pins file under its lock.
template<typename Change>
VoidResult locked_update(PinnedNotes& list, const std::filesystem::path& pins_file, Change change,
    Unchanged unchanged = Unchanged::Written)
{
    auto folder = pins_file.parent_path();
    // A bare file name has an empty parent path and is refused here, before any folder or lock
    // file is created.
    if (folder.empty())
        return make_error(ErrorKind::Other, std::string(preferences::NO_SETTINGS_FOLDER));
    std::error_code error;
    // The lock file lives in this folder, so the folder must exist before the lock is taken. One
    // that exists already is no error.
    std::filesystem::create_directories(folder, error);
    if (error)
        return tavrik_common::Error::from_errno(error.value());
    auto lock_path = pins_file;
    // A file of its own is locked because saving replaces the pins file by rename: a lock on the
    // pins file itself would stay with the replaced one.
    lock_path.replace_extension("lock");
    // Held until the end of this function, on every path.
    auto lock = TAVRIK_TRY(tavrik_platform::FileLock::acquire(lock_path, tavrik_platform::LockWait::Block));
    // Must come after the lock: a list read earlier could miss another process's change and then
    // overwrite it. A malformed file returns here, so it is not replaced by a list that lacks its
    // pins.
    auto fresh = TAVRIK_TRY(load(pins_file));
    const PinnedNotes before = unchanged == Unchanged::Skipped ? fresh : PinnedNotes {};
    change(fresh);
    if (unchanged == Unchanged::Written || fresh != before)
        TAVRIK_TRY(preferences::save_json(pins_file, list_json(fresh)));
    // Reached only once any needed write has succeeded. When the write was skipped, the caller's
    // list still catches up with the file.
    list = std::move(fresh);
    return {};
}

} // namespace

PathKey PathKey::from(const std::filesystem::path& path)
{
    return key_of(path.native());
}

PathKey PathKey::from(const NotebookPath& path)
{
    return key_of(path.text());
}

std::ostream& operator<<(std::ostream& out, const PathKey& key)
{
    return out << (key.form() == PathKey::Form::Text ? "text " : "bytes ") << tavrik_common::json_string(key.value());
}

std::ostream& operator<<(std::ostream& out, const Pin& pin)
{
    return out << "{" << pin.notebook << ", " << pin.note << "}";
}

Result<PinnedNotes> load(const std::filesystem::path& pins_file)
{
    auto bytes = tavrik_platform::read_regular_file(pins_file);
    if (!bytes) {
        // Only a missing file counts as an empty list. Any other read error is passed on, since
        // treating it as empty would let the next change wipe the stored pins.
        if (bytes.error().kind == ErrorKind::NotFound)
            return PinnedNotes {};
        return std::move(bytes).error();
    }
    auto document = TAVRIK_TRY(preferences::parse_state_json(*bytes));
    JsonSource source { *bytes };
    if (!document.is_array())
        return source.refuse({}, "invalid type: " + tavrik_common::describe_json(document) + ", expected a sequence");
    PinnedNotes list;
    // One bad element fails the whole load; no shortened list is returned.
    for (std::size_t i = 0; i < document.size(); ++i)
        list.pins.push_back(TAVRIK_TRY(read_pin(document[i], i, source)));
    return list;
}

VoidResult set(PinnedNotes& list, const std::optional<std::filesystem::path>& pins_file,
    const std::filesystem::path& notebook_root, const NotebookPath& note, PinState state)
{
    Pin pin { PathKey::from(notebook_root), PathKey::from(note) };
    auto change = [&](PinnedNotes& target) { set_pin(target, pin, state); };
    if (!pins_file) {
        change(list);
        return {};
    }
    return locked_update(list, *pins_file, change);
}

VoidResult relocate(PinnedNotes& list, const std::optional<std::filesystem::path>& pins_file,
    const std::filesystem::path& old_root, const std::filesystem::path& new_root,
    std::span<const std::pair<NotebookPath, NotebookPath>> moves)
{
    if (moves.empty())
        return {};
    auto old_notebook = PathKey::from(old_root);
    auto new_notebook = PathKey::from(new_root);
    // A folder's move names every note inside it: the old notebook's pinned
    // notes are looked up in a hash set rather than the list.
    auto key_of = [](const PathKey& key) {
        // The prefix keeps the two forms apart in the set: text "a.md" becomes "ta.md" and bytes
        // "a.md" becomes "ba.md".
        return std::string(1, key.form() == PathKey::Form::Text ? 't' : 'b') + key.value();
    };
    auto change = [&](PinnedNotes& target) {
        // Built from the list being changed, not from the caller's copy, because with a pins file
        // the two can differ.
        std::unordered_set<std::string> pinned;
        for (const auto& pin : target.pins)
            if (pin.notebook == old_notebook)
                pinned.insert(key_of(pin.note));
        for (const auto& [from, to] : moves) {
            Pin old_pin { old_notebook, PathKey::from(from) };
            const std::string from_key = key_of(old_pin.note);
            if (!pinned.contains(from_key))
                continue;
            set_pin(target, old_pin, PinState::Unpinned);
            pinned.erase(from_key);
            Pin new_pin { new_notebook, PathKey::from(to) };
            // The set has to follow the list for chained moves: with a → b, b → c and only a
            // pinned, it goes from {a} to {b} to {c}. A destination in another notebook stays out,
            // since later moves start from the old notebook and must not pick it up.
            if (new_pin.notebook == old_notebook)
                pinned.insert(key_of(new_pin.note));
            // If the destination is pinned already, that pin keeps its place and the two become
            // one.
            set_pin(target, std::move(new_pin), PinState::Pinned);
        }
    };
    if (!pins_file) {
        change(list);
        return {};
    }
    // Most moves carry no pin: the file is not written again for them.
    return locked_update(list, *pins_file, change, Unchanged::Skipped);
}

bool contains(const PinnedNotes& list, const std::filesystem::path& notebook_root, const NotebookPath& note)
{
    Pin pin { PathKey::from(notebook_root), PathKey::from(note) };
    return std::find(list.pins.begin(), list.pins.end(), pin) != list.pins.end();
}

VisiblePins visible(const PinnedNotes& list, const tavrik_notebook::Snapshot& snapshot)
{
    auto root = PathKey::from(snapshot.root);
    // The pointers lead into the list's own vector, so adding or removing pins while the sequence
    // is in use can leave them dangling.
    std::vector<const PathKey*> notes;
    for (const auto& pin : list.pins)
        if (pin.notebook == root)
            notes.push_back(&pin.note);
    return VisiblePins(snapshot, std::move(notes));
}

bool VisiblePins::shows(const tavrik_notebook::Entry& entry) const
{
    // With no pins for this notebook, the early return saves building a key for each entry.
    if (entry.is_folder || m_notes.empty())
        return false;
    auto key = PathKey::from(entry.path);
    return std::any_of(m_notes.begin(), m_notes.end(), [&](const PathKey* note) { return *note == key; });
}

// Stops at the first shown entry at or after the current index, or at the entry count, which is
// the index end() has. The constructor calls it too, so begin() already stands on a shown note or
// equals end().
void VisiblePins::iterator::settle()
{
    const auto& entries = m_owner->m_snapshot->entries;
    while (m_index < entries.size() && !m_owner->shows(entries[m_index]))
        ++m_index;
}

VisiblePins::iterator& VisiblePins::iterator::operator++()
{
    // Step first: settle() alone would stay on the current entry, which is shown.
    ++m_index;
    settle();
    return *this;
}

} // namespace tavrik_desktop::pins
