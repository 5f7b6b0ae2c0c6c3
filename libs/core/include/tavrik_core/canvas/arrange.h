// Commands of the canvas arrangement panel. The operations themselves are
// members of `Board` (board.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrik_core::canvas::arrange {

// The first four change groups and locks; the last six align the selection:
// left, center and right on x, top, middle and bottom on y.
enum class Arrangement : std::uint8_t {
    Group,
    Ungroup,
    Lock,
    Unlock,
    Left,
    Center,
    Right,
    Top,
    Middle,
    Bottom,
};

// Positions (indices into the board's card list, in board order) of cards
// that move together: one ungrouped card, or the movable cards of one group.
using Unit = std::vector<std::size_t>;

// "group", "ungroup", "lock", ... "bottom", case-sensitive; nothing otherwise.
std::optional<Arrangement> from_command(std::string_view word);
std::string_view to_string(Arrangement arrangement);

bool is_alignment(Arrangement arrangement);
// The alignment target of the extents [min, max]: min for left and top, the
// middle for center and middle, max for right and bottom. Calling it with a
// command that is not an alignment is a programming error and aborts.
float anchor(Arrangement arrangement, float min, float max);

} // namespace tavrik_core::canvas::arrange
