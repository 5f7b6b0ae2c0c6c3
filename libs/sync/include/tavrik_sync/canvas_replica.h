// Canvas boards inside an entity's CRDT document: a baseline board written
// once plus one root entry per field that differs from it, so that two
// devices editing different cards, or different fields of one card, merge
// field by field. Texts of cards added after the baseline are Text objects
// and merge character by character. "text" holds a placeholder board for
// readers that know nothing of this form.
#pragma once

#include "tavrik_common/json.h"
#include "tavrik_sync/error.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_automerge {
class Document;
}

namespace tavrik_core::canvas {
struct Board;
}

namespace tavrik_sync::texts {
inline constexpr std::string_view MISSING_CANVAS_BASELINE = "Missing Canvas baseline";
inline constexpr std::string_view INVALID_CANVAS_FIELD = "Invalid Canvas field";
inline constexpr std::string_view CANVAS_UPDATE_TEXT = "Update Tavrik to open this synchronized Canvas.";
} // namespace tavrik_sync::texts

namespace tavrik_sync::canvas_replica {

inline constexpr std::string_view BASE_KEY = "canvas:base";
inline constexpr std::string_view FIELD_PREFIX = "canvas:field:";
inline constexpr std::string_view ORGANIZATION_PREFIX = "canvas:organization:";
inline constexpr std::string_view PLACEHOLDER_ID = "tavrik-canvas-update";

// Outside ".tavrik/", with the extension "canvas" in any letter case.
bool path_is_canvas(std::string_view path);
// The string scalar at a root key; nothing when absent or anything else.
Result<std::optional<std::string>> read(const tavrik_automerge::Document& document, std::string_view key);
// Whether the document already holds a board in this form.
Result<bool> supported(const tavrik_automerge::Document& document);
// A card's "node/<id>/group" or "node/<id>/locked" field key.
bool is_organization_key(std::string_view key);
// The board's flat field map (the canvas model's FieldMap).
using FieldMap = std::map<std::string, tavrik_common::Json, std::less<>>;
// The board's current field map: the baseline with every entry applied.
Result<FieldMap> fields(const tavrik_automerge::Document& document);
// Writes the differences of `board` into the document; the first call also
// writes the baseline (from `base` without groups and locks, else an empty
// board) and the placeholder. The caller collects the changes.
Result<void> capture(tavrik_automerge::Document& document, const tavrik_core::canvas::Board& board,
    const tavrik_core::canvas::Board* base);
// The `.canvas` text of the board the document holds.
Result<std::string> render(const tavrik_automerge::Document& document);

} // namespace tavrik_sync::canvas_replica
