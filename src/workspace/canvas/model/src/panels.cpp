#include "tavrik_desktop/workspace/canvas/panels.h"

namespace tavrik_desktop::workspace::canvas {

bool options_drawing(const CanvasState& state) { return state.ink.has_value() || state.eraser; }

bool options_done_shown(const CanvasState& state) { return state.editing.has_value(); }

ArrangementFacts arrangement_facts(const Board& board, const Selection& selection)
{
    ArrangementFacts facts;
    if (selection.empty())
        return facts;
    facts.units = board.movable_unit_count(selection);
    for (const Node& node : board.nodes) {
        if (!selection.contains(node.id))
            continue;
        facts.grouped = facts.grouped || node.group.has_value();
        (node.locked ? facts.some_locked : facts.some_unlocked) = true;
    }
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
