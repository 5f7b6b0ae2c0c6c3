#include "tavrik_desktop/workspace/canvas/panels.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrik_desktop::workspace::canvas {

bool options_drawing(const CanvasState& state) { return state.ink.has_value() || state.eraser; }

bool options_done_shown(const CanvasState& state) { return state.editing.has_value(); }

ArrangementFacts arrangement_facts(const Board& board, const Selection& selection)
{
    ArrangementFacts facts;
    if (selection.empty())
        return facts;
    // Board::movable_unit_count's count in two passes over the cards, each
    // id and group looked up once: a refresh with thousands of cards
    // selected stays well inside a frame.
    constexpr std::size_t NO_GROUP = std::size_t(-1);
    struct Group {
        bool selected = false;
        bool locked = false;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> group_index;
    std::vector<std::size_t> group_of(board.nodes.size(), NO_GROUP);
    std::vector<char> selected(board.nodes.size(), 0);
    // A large selection is looked up by hash: the ordered set's string
    // comparisons cost more than hashing each id once.
    std::unordered_set<std::string_view> hashed;
    if (selection.size() > 32)
        hashed.insert(selection.begin(), selection.end());
    const auto chosen = [&](const std::string& id) {
        return hashed.empty() ? selection.contains(id) : hashed.contains(id);
    };
    for (std::size_t i = 0; i < board.nodes.size(); ++i) {
        const Node& node = board.nodes[i];
        if (node.group) {
            const auto [it, added] = group_index.try_emplace(*node.group, groups.size());
            if (added)
                groups.emplace_back();
            group_of[i] = it->second;
            groups[it->second].locked = groups[it->second].locked || node.locked;
        }
        if (!chosen(node.id))
            continue;
        selected[i] = 1;
        if (node.group) {
            facts.grouped = true;
            groups[group_of[i]].selected = true;
        }
        (node.locked ? facts.some_locked : facts.some_unlocked) = true;
    }
    // A loose card is a unit of its own; a group with a selected card and
    // none locked is one unit.
    for (std::size_t i = 0; i < board.nodes.size(); ++i)
        if (group_of[i] == NO_GROUP && selected[i] && !board.nodes[i].locked)
            ++facts.units;
    for (const Group& group : groups)
        facts.units += group.selected && !group.locked;
    return facts;
}

std::array<bool, 10> arrangement_enabled(const ArrangementFacts& facts, bool editable)
{
    std::array<bool, 10> enabled {};
    if (!editable)
        return enabled;
    const bool several = facts.units >= 2;
    enabled[0] = several && !facts.some_locked;
    enabled[1] = facts.grouped;
    enabled[2] = facts.some_unlocked;
    enabled[3] = facts.some_locked;
    for (std::size_t i = 4; i < enabled.size(); ++i)
        enabled[i] = several;
    return enabled;
}

} // namespace tavrik_desktop::workspace::canvas
