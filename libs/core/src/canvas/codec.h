// The JSON values of cards, arrows and strokes, shared by the file form and
// the field map: both read and write exactly the same members.
#pragma once

#include "tavrik_core/canvas/board.h"

#include <string_view>

namespace tavrik_core::canvas::detail {

// A float as a JSON number, widened to double; null when not finite.
Json widen(float value);

// Members in file order, optional ones only when set. InvalidData when a text
// is not valid UTF-8, which no reader would take back.
Result<Json> node_json(const Node& node);
Result<Json> edge_json(const Edge& edge);
Result<Json> stroke_json(const Stroke& stroke);

// Strict reading: unknown members, wrong types and unknown words are refused.
// `where` names the value in the message ("nodes[3]").
Result<Node> node_from_json(const Json& value, std::string_view where);
Result<Edge> edge_from_json(const Json& value, std::string_view where);
Result<Stroke> stroke_from_json(const Json& value, std::string_view where);

// Reads an unsigned 32-bit integer written without fraction or exponent.
Result<std::uint32_t> u32_from_json(const Json& value, std::string_view where);

// Error text for a value that is wrong at `where`.
Error unreadable(std::string_view where, std::string_view problem);

} // namespace tavrik_core::canvas::detail
