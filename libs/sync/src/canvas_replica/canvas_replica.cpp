// Boards in entity documents. Entries are written only where the new board
// differs from what the document gives now, so an unchanged board writes
// nothing and two devices touching different fields never write the same key.
#include "tavrik_sync/canvas_replica.h"

#include "tavrik_automerge/automerge.h"
#include "tavrik_core/canvas/board.h"

namespace tavrik_sync::canvas_replica {

using tavrik_common::Json;
using tavrik_core::canvas::Board;
using tavrik_core::canvas::Node;
using tavrik_core::canvas::NodeKind;

namespace {

// Carries errors from the board, JSON and document layers into this library's Error, so they can
// be returned from any Result here.
Error failed(const tavrik_common::Error& error) { return Error::from(error); }

// Folds A-Z in `text` alone, so `lower` must already be in lower case. Other bytes have to match
// exactly.
bool lowercase_equal(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// What readers without this form open: one card asking for an update.
Result<std::string> placeholder()
{
    Board board;
    Node card = Node::make(NodeKind::Text, 0, 0);
    // The constant id replaces whatever make() set, so the placeholder card is the same one in
    // every document.
    card.id = std::string(PLACEHOLDER_ID);
    card.width = 360;
    card.rich = false;
    card.text = std::string(texts::CANVAS_UPDATE_TEXT);
    board.nodes.push_back(std::move(card));
    auto encoded = board.encode();
    if (!encoded)
        return failed(encoded.error());
    return std::move(*encoded);
}

// Without a base the baseline is an empty board. Groups and locks are cleared in the copy, so what
// the new board says about them differs from the baseline and capture() stores it in entries of
// its own.
Result<std::string> baseline(const Board* base)
{
    Board board;
    if (base) {
        board = base->clone();
        for (Node& card : board.nodes) {
            card.group.reset();
            card.locked = false;
        }
    }
    auto encoded = board.encode();
    if (!encoded)
        return failed(encoded.error());
    return std::move(*encoded);
}

// Compact texts compare what the JSON reader would make of either side,
// whatever number form each one arrived in.
bool same(const Json& a, const Json& b) { return tavrik_common::write_compact(a) == tavrik_common::write_compact(b); }

// A missing key counts as no text object, so callers need not look for it first.
bool is_text_object(const tavrik_automerge::Document& document, std::string_view key)
{
    auto value = document.get(key);
    return value && value->kind == tavrik_automerge::ValueKind::Text;
}

} // namespace

// The folder test looks at the start of the path only. For "plans/Week.CANVAS" the name is
// "Week.CANVAS", its last dot is at 4 and "CANVAS" matches whatever its case; "old.canvas/notes"
// fails, because the dot is sought in the last part alone.
bool path_is_canvas(std::string_view path)
{
    if (path.starts_with(".tavrik/"))
        return false;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && lowercase_equal(name.substr(dot + 1), "canvas");
}

// A missing key and a value of another kind both give an empty optional, not an error. Each caller
// decides what that means: supported() answers false, fields() fails and capture() starts a new
// baseline.
Result<std::optional<std::string>> read(const tavrik_automerge::Document& document, std::string_view key)
{
    auto value = document.get(key);
    if (!value || value->kind != tavrik_automerge::ValueKind::String)
        return std::optional<std::string>();
    return std::optional<std::string>(value->string);
}

Result<bool> supported(const tavrik_automerge::Document& document)
{
    auto base = read(document, BASE_KEY);
    if (!base)
        return base.error();
    return base->has_value();
}

// fields() and capture() both ask this, so an entry is read back under the prefix it was written
// with. "node/a/locked" and "node/a/group" belong here, "node/a/text" does not.
bool is_organization_key(std::string_view key)
{
    return key.size() > 5 && key.starts_with("node/")
        && (key.ends_with("/group") || (key.size() >= 7 && key.ends_with("/locked")));
}

// Starts from the decoded baseline and lays the document's entries over it, so an entry wins over
// the baseline's value for the same field. A document without a baseline is an error.
Result<FieldMap> fields(const tavrik_automerge::Document& document)
{
    auto base = read(document, BASE_KEY);
    if (!base)
        return base.error();
    if (!*base)
        return Error(texts::MISSING_CANVAS_BASELINE);
    auto board = Board::decode(**base);
    if (!board)
        return failed(board.error());
    auto map = board->fields();
    if (!map)
        return failed(map.error());
    for (const std::string& root_key : document.keys()) {
        std::string_view field;
        if (root_key.starts_with(FIELD_PREFIX)) {
            field = std::string_view(root_key).substr(FIELD_PREFIX.size());
        } else if (root_key.starts_with(ORGANIZATION_PREFIX)
            && is_organization_key(std::string_view(root_key).substr(ORGANIZATION_PREFIX.size()))) {
            field = std::string_view(root_key).substr(ORGANIZATION_PREFIX.size());
        } else {
            // Roots with neither prefix are passed over, and so are organization entries for
            // anything but a group or lock.
            continue;
        }
        Json value;
        // The two forms hold different things: a text object has the bare text, while a string
        // entry has JSON. The text hi is stored as hi in the first and as "hi", quotes included,
        // in the second.
        if (is_text_object(document, root_key)) {
            auto text = document.text(root_key);
            if (!text)
                return failed(text.error());
            value = std::move(*text);
        } else {
            auto stored = read(document, root_key);
            if (!stored)
                return stored.error();
            // A field entry that is neither text object nor string fails the whole read instead of
            // being skipped.
            if (!*stored)
                return Error(texts::INVALID_CANVAS_FIELD);
            auto parsed = tavrik_common::parse_json(**stored);
            if (!parsed)
                return failed(parsed.error());
            value = std::move(*parsed);
        }
        // A stored null marks a removed field: it hides the baseline's value. Erasing a field the
        // map lacks does nothing.
        if (value.is_null())
            map->erase(std::string(field));
        else
            (*map)[std::string(field)] = std::move(value);
    }
    return std::move(*map);
}

// `base` matters only while the document has no baseline; later calls ignore it. The first error
// ends the call, and entries put before it are not undone here.
Result<void> capture(tavrik_automerge::Document& document, const Board& board, const Board* base)
{
    auto stored_base = read(document, BASE_KEY);
    if (!stored_base)
        return stored_base.error();
    if (!*stored_base) {
        // Both texts are encoded before the first put, so a board that cannot be encoded leaves
        // the document untouched.
        auto base_text = baseline(base);
        if (!base_text)
            return base_text.error();
        auto shown = placeholder();
        if (!shown)
            return shown.error();
        if (auto put = document.put_str(BASE_KEY, *base_text); !put)
            return failed(put.error());
        if (auto put = document.put_str("kind", "text"); !put)
            return failed(put.error());
        if (auto made = document.put_text_object("text"); !made)
            return failed(made.error());
        if (auto updated = document.update_text("text", *shown); !updated)
            return failed(updated.error());
    }
    // Has to follow the set-up above, since fields() needs the baseline. The map is a snapshot:
    // the writes below do not change it.
    auto current = fields(document);
    if (!current)
        return current.error();
    auto wanted = board.fields();
    if (!wanted)
        return failed(wanted.error());

    // Brings one field to its wanted state. The key must come from one of the two maps; if it is
    // in `current` only, the field was removed.
    const auto write = [&](const std::string& key) -> Result<void> {
        auto now = current->find(key);
        auto next = wanted->find(key);
        if (now != current->end() && next != wanted->end() && same(now->second, next->second))
            return {};
        const std::string root_key
            = std::string(is_organization_key(key) ? ORGANIZATION_PREFIX : FIELD_PREFIX) + key;
        if (key.starts_with("node/") && key.ends_with("/text") && next != wanted->end() && next->second.is_string()) {
            const std::string& text = next->second.get_ref<const std::string&>();
            // An existing text object is edited in place and never replaced by a JSON string, so
            // edits from other devices can still merge.
            if (is_text_object(document, root_key)) {
                if (auto updated = document.update_text(root_key, text); !updated)
                    return failed(updated.error());
                return {};
            }
            // Only cards the baseline lacks get a mergeable text.
            if (!document.get(root_key) && now == current->end()) {
                if (auto made = document.put_text_object(root_key); !made)
                    return failed(made.error());
                if (auto updated = document.update_text(root_key, text); !updated)
                    return failed(updated.error());
                return {};
            }
        }
        // Removal writes null instead of dropping the entry, because the baseline's value would
        // show again without it. Node texts get here too when the baseline has them or their root
        // already holds a string: a text removed and later added again finds "null" there and
        // stays a JSON string.
        const std::string json = next == wanted->end() ? std::string("null") : tavrik_common::write_compact(next->second);
        if (auto put = document.put_str(root_key, json); !put)
            return failed(put.error());
        return {};
    };
    // This pass handles changed and removed fields, the next one fields that are new, so no key is
    // written twice.
    for (const auto& [key, value] : *current)
        if (auto written = write(key); !written)
            return written;
    for (const auto& [key, value] : *wanted)
        if (!current->contains(key))
            if (auto written = write(key); !written)
                return written;
    return {};
}

// The board comes from the baseline and entries, not from the placeholder in "text". Without a
// baseline this fails, which supported() can tell beforehand.
Result<std::string> render(const tavrik_automerge::Document& document)
{
    auto map = fields(document);
    if (!map)
        return map.error();
    auto board = Board::from_fields(std::move(*map));
    if (!board)
        return failed(board.error());
    auto encoded = board->encode();
    if (!encoded)
        return failed(encoded.error());
    return std::move(*encoded);
}

} // namespace tavrik_sync::canvas_replica
