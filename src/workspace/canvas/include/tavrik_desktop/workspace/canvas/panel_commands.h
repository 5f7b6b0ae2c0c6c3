// The clicks of the options bar and the arrangement panel: the brush and
// eraser choices, the colour swatches and the arrangement commands. The
// formatting buttons, "Gotowe" and "Zaznacz wszystko" call
// format_canvas_text, finish_canvas_text and select_all_canvas directly.
//
// UI thread only. No click reports an error.
#pragma once

#include "tavrik_desktop/workspace/canvas/panels.h"

#include <cstddef>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::canvas {

// The brush becomes the drawing tool's and the eraser goes off.
void choose_canvas_brush(Workspace& workspace, Brush brush);
// The eraser goes on (also when it already is) and the brush off.
void choose_canvas_eraser(Workspace& workspace);
// While a brush is on, the colour of the strokes drawn next; otherwise the
// colour of the one selected card, as one undo step, unless it is locked.
// Nothing with no or several cards selected; an index past the six is ignored.
void choose_canvas_swatch(Workspace& workspace, std::size_t index);
// Applies the command to the selection and commits the result (no undo
// step when nothing changed); the surface takes the focus back.
void arrange_canvas(Workspace& workspace, Arrangement arrangement);

} // namespace tavrik_desktop::workspace::canvas
