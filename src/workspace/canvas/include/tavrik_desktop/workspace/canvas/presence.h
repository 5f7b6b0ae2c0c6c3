// Collaborators' pointers on a synchronised canvas: while such a canvas is
// shown, a loop tells the sync server where this user's pointer is and
// shows where the others' are, queues a sync of the notebook when the
// server's change cursor moves, and saves unsaved canvas edits at most once
// a second so that they reach the sync soon.
//
// The loop is a chain of single-shot timers (WorkspacePorts::after): each
// wait starts only after the answer was applied, so one request at most is
// in flight. The client is made and the request sent on the background
// executor; everything else runs on the UI thread. Dropping the workspace's
// `canvas.presence` (or replacing it) stops the loop: an answer still on its
// way finds the loop gone and is dropped.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::canvas {

// The loop's waits: before the first request and after each success, while
// the window is not active, and after a failure or without a usable account.
inline constexpr std::chrono::milliseconds PRESENCE_INTERVAL { 350 };
inline constexpr std::chrono::milliseconds PRESENCE_INACTIVE_INTERVAL { 1000 };
inline constexpr std::chrono::milliseconds PRESENCE_RETRY_INTERVAL { 4000 };
// The least time between two saves of the loop.
inline constexpr std::chrono::milliseconds PRESENCE_SAVE_INTERVAL { 1000 };

// What a loop is started with: the canvas, the binding's user id and the
// server's id of the notebook.
struct PresenceStart {
    std::filesystem::path root;
    NotebookPath path;
    std::string user;
    std::string notebook_id;
};

// Starts the loop for `start`; dropping the result stops it.
PendingTask poll_canvas_presence(Workspace& workspace, PresenceStart start);

// Keeps the loop running for the shown canvas (part of the frame
// preparation, after the canvas was loaded): the first sync binding of the
// canvas's notebook root decides. No binding: `presence` is dropped. The
// same root, path and remote notebook id: the running loop stays.
// Otherwise a new `presence` with no pointers and a new loop replace the old.
void keep_canvas_presence(Workspace& workspace);

// The path the server is told: the components joined with "/", bytes that
// are not UTF-8 replaced by U+FFFD.
std::string presence_path(const NotebookPath& path);

// The world point under the pointer (`mouse`, window coordinates) when it
// lies inside the surface (`viewport`, edges included); none otherwise.
std::optional<Point> presence_point(const CanvasState& state);

} // namespace tavrik_desktop::workspace::canvas
