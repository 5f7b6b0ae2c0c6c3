// What the collaborators' pointer loop asks of the sync server: one request
// that sends this user's pointer on a canvas and answers the others' and the
// notebook's change cursor. The sync client provides it; the loop only
// talks to this interface, so that its timing is tested with a fake.
#pragma once

#include "tavrik_desktop/workspace/canvas/state.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace::canvas {

// The server's answer: the notebook's change cursor (compared, never read)
// and the other users' pointers.
struct PresenceReply {
    std::string cursor;
    std::vector<CanvasPointer> peers;
    friend bool operator==(const PresenceReply&, const PresenceReply&) = default;
};

// The answer, or the failure's text.
using PresenceResult = std::variant<PresenceReply, std::string>;

// One account's client. Blocks up to the request's time-out: background
// threads only, one call at a time.
class PresenceClient {
public:
    virtual ~PresenceClient() = default;
    // `path` has "/" separators; `point` is in world coordinates, none when
    // the pointer is not over the canvas.
    virtual PresenceResult canvas_presence(
        std::string_view notebook_id, std::string_view path, std::optional<Point> point) = 0;
};

} // namespace tavrik_desktop::workspace::canvas
