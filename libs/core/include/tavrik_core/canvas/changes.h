// Concurrent edits of one canvas, reconciled value by value over field maps.
//
// Field map keys: a card at position i with identifier id has the prefix
// "node/" + base64url(id) and one key per member of its JSON object
// ("/id", "/kind", "/x", ... "/locked", the optional ones only when set) plus
// "/order" = i. An arrow or a stroke at position j has the prefix "edge/" or
// "stroke/" + the SHA-256 (hex) of its compact JSON + "-" + the occurrence of
// that digest, with the keys "/value" (its JSON object) and "/order" = j.
#pragma once

#include "tavrik_core/canvas/board.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_core::canvas::changes {

// Three-way rebase of canvas texts: the text last read (base), the unsaved
// text (local) and the text found now (remote). An unchanged side gives the
// other side's text byte for byte; otherwise the merged board's encoded text.
// No result (and no error) when the edits conflict; InvalidData when a text
// does not decode or the merge does not make a valid board.
Result<std::optional<std::string>> rebase(std::string_view base, std::string_view local, std::string_view remote);

// A card, the arrow list or the stroke list as JSON values: the members of
// the file form, floats widened to double. InvalidData when a text is not
// valid UTF-8.
Result<Json> serialize(const Node& node);
Result<Json> serialize(const std::vector<Edge>& edges);
Result<Json> serialize(const std::vector<Stroke>& strokes);

} // namespace tavrik_core::canvas::changes
