// Operations on a selection of cards: groups, locks, alignment, moving and
// deleting. The canvas view applies them to a copy and compares the result,
// so a command whose conditions are not met just changes nothing.
#include "tavrik_core/canvas/board.h"

#include "tavrik_common/random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace tavrik_core::canvas {

namespace arrange {

namespace {
// Translates command words to arrangements and applies them to the cards of a board. A selection
// is first widened to whole groups, then movable_units sorts it into blocks that move together,
// leaving out whatever is locked. Alignment and dragging both end in translate, which limits the
// shift so that coordinates stay within the bound. Deleting is the exception: it takes the
// selection as given, without widening it.
constexpr std::array<std::string_view, 10> WORDS = { "group", "ungroup", "lock", "unlock", "left", "center", "right",
    "top", "middle", "bottom" };
}

std::optional<Arrangement> from_command(std::string_view word)
{
    // The position in WORDS is the enum value, here and in to_string, so the enumerators of
    // Arrangement must be declared in the same order as the words.
    for (std::size_t i = 0; i < WORDS.size(); ++i)
        if (WORDS[i] == word)
            return static_cast<Arrangement>(i);
    return std::nullopt;
}

std::string_view to_string(Arrangement arrangement) { return WORDS[static_cast<std::size_t>(arrangement)]; }

// Relies on the alignment commands being declared last, from Left onward; a new command that does
// not align has to go before Left, in the enum and in WORDS.
bool is_alignment(Arrangement arrangement) { return arrangement >= Arrangement::Left; }

// Gives the coordinate that the units are brought to within the span min to max: for 0 and 260
// that is 0, 130 or 260.
float anchor(Arrangement arrangement, float min, float max)
{
    switch (arrangement) {
    case Arrangement::Left:
    case Arrangement::Top:
        return min;
    case Arrangement::Center:
    case Arrangement::Middle:
        return (min + max) * 0.5f;
    case Arrangement::Right:
    case Arrangement::Bottom:
        return max;
    default:
        std::fputs("tavrik: only alignment commands have an anchor\n", stderr);
        std::abort();
    }
}

} // namespace arrange

namespace {

using arrange::Arrangement;
using arrange::Unit;

bool horizontal(Arrangement arrangement)
{
    return arrangement == Arrangement::Left || arrangement == Arrangement::Center || arrangement == Arrangement::Right;
}

// Clamps `delta` into the range that keeps every listed coordinate within the
// bound. An empty range (cards already outside the bound on both sides) or a
// delta that is not finite moves nothing.
float allowed_delta(const std::vector<Node>& nodes, std::span<const std::size_t> positions, float Node::*axis, float delta)
{
    if (!std::isfinite(delta))
        return 0.0f;
    // Each card narrows the range, so the outermost ones decide. Cards at 10 and 40 leave low at
    // -COORDINATE_BOUND - 10 and high at COORDINATE_BOUND - 40.
    float low = -INFINITY;
    float high = INFINITY;
    for (auto position : positions) {
        float value = nodes[position].*axis;
        low = std::max(low, -COORDINATE_BOUND - value);
        high = std::min(high, COORDINATE_BOUND - value);
    }
    // Cards 5 beyond the bound on either side give low 5 and high -5, and std::clamp requires low
    // not to exceed high.
    if (!(low <= high))
        return 0.0f;
    return std::clamp(delta, low, high);
}

// Rounding of value + delta can step one unit past the bound although the
// delta was clamped to it; the bound is what validation checks.
float shifted(float value, float delta)
{
    // The early return matters for cards already outside the bound: when they are not to move, the
    // clamp below must not pull them in.
    if (delta == 0.0f)
        return value;
    return std::clamp(value + delta, -COORDINATE_BOUND, COORDINATE_BOUND);
}

} // namespace

// Takes two passes, because a group's members may stand before the selected card in the list.
// Locked cards are included, and IDs that no card has drop out.
Selection Board::expanded_selection(const Selection& selection) const
{
    std::unordered_set<std::string_view> groups;
    for (const auto& node : nodes)
        if (node.group && selection.contains(node.id))
            groups.insert(*node.group);
    Selection out;
    for (const auto& node : nodes)
        if (selection.contains(node.id) || (node.group && groups.contains(*node.group)))
            out.insert(node.id);
    return out;
}

// The ID is a card's, not a group's. An ungrouped card yields just itself, an unknown ID nothing.
Selection Board::cards_in_group(std::string_view id) const
{
    auto found = std::find_if(nodes.begin(), nodes.end(), [&](const Node& node) { return node.id == id; });
    if (found == nodes.end())
        return {};
    Selection out;
    // Without the test of found->group, two ungrouped cards would count as one group, since empty
    // optionals compare equal.
    for (const auto& node : nodes)
        if (node.id == id || (found->group && node.group == found->group))
            out.insert(node.id);
    return out;
}

// Each unit lists positions in nodes: a group forms one unit, a loose card its own. With cards 0
// and 2 grouped and 1 loose, selecting 0 and 1 gives {0, 2} and {1}. The positions hold only until
// nodes changes.
std::vector<Unit> Board::movable_units(const Selection& selection) const
{
    Selection widened = expanded_selection(selection);
    // A single locked card holds its whole group in place, even if only other members were
    // selected.
    std::unordered_set<std::string_view> locked_groups;
    for (const auto& node : nodes)
        if (node.locked && node.group)
            locked_groups.insert(*node.group);

    std::vector<Unit> units;
    std::unordered_map<std::string_view, std::size_t> unit_of_group;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        if (node.locked || !widened.contains(node.id) || (node.group && locked_groups.contains(*node.group)))
            continue;
        if (!node.group) {
            units.push_back({ i });
            continue;
        }
        // units.size() is the index the new unit is about to get; for a group met before,
        // try_emplace keeps the earlier index.
        auto [it, inserted] = unit_of_group.try_emplace(*node.group, units.size());
        if (inserted)
            units.emplace_back();
        units[it->second].push_back(i);
    }
    return units;
}

std::size_t Board::movable_unit_count(const Selection& selection) const { return movable_units(selection).size(); }

void Board::arrange(const Selection& selection, Arrangement arrangement)
{
    Selection widened = expanded_selection(selection);
    switch (arrangement) {
    case Arrangement::Lock:
    case Arrangement::Unlock:
        for (auto& node : nodes)
            if (widened.contains(node.id))
                node.locked = arrangement == Arrangement::Lock;
        return;
    case Arrangement::Ungroup: {
        // Holds copies and not views, because the loop below resets the very strings that views
        // would point to.
        std::set<std::string, std::less<>> groups;
        for (const auto& node : nodes)
            if (node.group && widened.contains(node.id))
                groups.insert(*node.group);
        for (auto& node : nodes)
            if (node.group && groups.contains(*node.group))
                node.group.reset();
        return;
    }
    case Arrangement::Group: {
        // Counts units, not cards, so cards that already form one group are not grouped again.
        if (movable_unit_count(selection) < 2)
            return;
        // A locked card anywhere in the widened selection stops the grouping; movable_units alone
        // would merely have skipped it.
        for (const auto& node : nodes)
            if (node.locked && widened.contains(node.id))
                return;
        // The widened selection contains whole groups, so giving every card the new ID merges old
        // groups and never splits one.
        std::string group = tavrik_common::uuid_v4();
        for (auto& node : nodes)
            if (widened.contains(node.id))
                node.group = group;
        return;
    }
    default:
        break;
    }

    // Alignment: each unit moves as a block to the common target.
    auto units = movable_units(selection);
    if (units.size() < 2)
        return;
    bool across = horizontal(arrangement);
    std::vector<std::pair<float, float>> extents;
    extents.reserve(units.size());
    float min = INFINITY;
    float max = -INFINITY;
    // All extents are measured before anything moves, so the target does not depend on the order
    // in which units are shifted.
    for (const auto& unit : units) {
        float start = INFINITY;
        float end = -INFINITY;
        for (auto position : unit) {
            const Node& node = nodes[position];
            float low = across ? node.x : node.y;
            float high = across ? node.x + node.width : node.y + node.height;
            start = std::min(start, low);
            end = std::max(end, high);
        }
        extents.emplace_back(start, end);
        min = std::min(min, start);
        max = std::max(max, end);
    }
    // For units spanning 0 to 100 and 200 to 260, Left shifts them by 0 and -200, Center by 80 and
    // -100 towards 130, and Right by 160 and 0. The center is that of the whole span, not an
    // average of the units.
    float target = arrange::anchor(arrangement, min, max);
    for (std::size_t i = 0; i < units.size(); ++i) {
        auto [start, end] = extents[i];
        float shift;
        switch (arrangement) {
        case Arrangement::Left:
        case Arrangement::Top:
            shift = target - start;
            break;
        case Arrangement::Center:
        case Arrangement::Middle:
            shift = target - (start + end) * 0.5f;
            break;
        default:
            shift = target - end;
            break;
        }
        if (across)
            translate(units[i], shift, 0.0f);
        else
            translate(units[i], 0.0f, shift);
    }
}

// All units go into one translate call, so the card nearest the bound limits the shift for all and
// the layout between them is kept. Alignment calls it per unit, where each is limited on its own.
void Board::move_cards(const Selection& selection, float dx, float dy)
{
    std::vector<std::size_t> positions;
    for (const auto& unit : movable_units(selection))
        positions.insert(positions.end(), unit.begin(), unit.end());
    translate(positions, dx, dy);
}

// Removes just the selected cards; the rest of their group stays, and a locked card spares only
// itself.
void Board::remove_cards(const Selection& selection)
{
    std::unordered_set<std::string_view> doomed;
    for (const auto& node : nodes)
        if (!node.locked && selection.contains(node.id))
            doomed.insert(node.id);
    if (doomed.empty())
        return;
    // Arrows first: their ends point into the card list that is about to change.
    std::erase_if(edges, [&](const Edge& edge) { return doomed.contains(edge.from) || doomed.contains(edge.to); });
    // The doomed set holds views of IDs inside nodes. Moving only the kept cards to a new list
    // leaves those strings in place while they are still being looked up, which shifting cards
    // within nodes would not.
    std::vector<Node> kept;
    kept.reserve(nodes.size() - doomed.size());
    for (auto& node : nodes)
        if (!doomed.contains(node.id))
            kept.push_back(std::move(node));
    nodes = std::move(kept);
}

void Board::translate(std::span<const std::size_t> positions, float dx, float dy)
{
    if (positions.empty())
        return;
    // Both shifts are worked out before any card moves. The axes are limited separately, so cards
    // stopped at the bound in x can still move in y.
    float sx = allowed_delta(nodes, positions, &Node::x, dx);
    float sy = allowed_delta(nodes, positions, &Node::y, dy);
    for (auto position : positions) {
        Node& node = nodes[position];
        node.x = shifted(node.x, sx);
        node.y = shifted(node.y, sy);
    }
}

} // namespace tavrik_core::canvas
