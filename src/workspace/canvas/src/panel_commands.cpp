/*
 * Applies the choices made in the canvas panel: brush and eraser exclude each other in the shared
 * state, while a card colour or an arrangement is made on a clone of the board and handed to
 * commit_canvas.
 */
#include "tavrik_desktop/workspace/canvas/panel_commands.h"

#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/view_rules.h"
#include "tavrik_desktop/workspace/workspace.h"

namespace tavrik_desktop::workspace::canvas {

void choose_canvas_brush(Workspace& workspace, Brush brush)
{
    CanvasState& state = workspace.canvas;
    state.ink = brush;
    state.eraser = false;
    // A brush chosen in the middle of a sweep ends it; later moves erase nothing.
    state.eraser_point.reset();
    workspace.notify();
}

void choose_canvas_eraser(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    state.eraser = true;
    state.ink.reset();
    workspace.notify();
}

void choose_canvas_swatch(Workspace& workspace, std::size_t index)
{
    if (index >= SWATCHES.size())
        return;
    CanvasState& state = workspace.canvas;
    // With a brush chosen the swatch colours the strokes to come, not the selected card.
    if (state.ink) {
        state.ink_color = card_colour(SWATCHES[index].color);
        workspace.notify();
        return;
    }
    const auto id = state.single();
    if (!id)
        return;
    Board board = state.board.clone();
    for (Node& node : board.nodes) {
        if (node.id != *id)
            continue;
        // Returning here drops the clone, so a locked card causes no commit.
        if (node.locked)
            return;
        node.color = SWATCHES[index].color;
        commit_canvas(workspace, std::move(board));
        return;
    }
}

void arrange_canvas(Workspace& workspace, Arrangement arrangement)
{
    CanvasState& state = workspace.canvas;
    Board board = state.board.clone();
    board.arrange(state.selection, arrangement);
    commit_canvas(workspace, std::move(board));
    focus_canvas(workspace);
    workspace.notify();
}

} // namespace tavrik_desktop::workspace::canvas
