// Showing a canvas whose text is decoded elsewhere: a long text takes longer
// than a frame to decode, so the workspace decodes it off the UI thread and
// shows the canvas's loading state meanwhile. Plain functions over the view
// state (state.h); UI thread only, like the state.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_desktop::workspace::canvas {

// From this many bytes a canvas text is decoded off the UI thread. A shorter
// one is decoded at once, so that a small canvas never shows its loading
// state.
inline constexpr std::size_t CANVAS_DECODE_IN_BACKGROUND_FROM = 256 * 1024;

// CanvasState::load with the text decoded already by Board::decode (none:
// it does not decode); the same rules, the same state after.
void load_decoded(CanvasState& state, const CanvasKey& key, std::string text, std::optional<Board> decoded,
    std::optional<Camera> remembered, Point pointer);

// Shows the canvas `key` while its text is decoded: what a load of another
// canvas does (the `remembered` camera, no selection, editing, gesture,
// modes or history), with no text and an empty board. Nothing changes when
// `key` is shown already.
void begin_loading(CanvasState& state, const CanvasKey& key, std::optional<Camera> remembered);

} // namespace tavrik_desktop::workspace::canvas
