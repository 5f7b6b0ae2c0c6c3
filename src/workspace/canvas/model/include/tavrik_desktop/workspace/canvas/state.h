// The canvas page's view state: the shown canvas's text and board, the
// camera, the selection, the tool modes, the pointer gesture, the ink being
// drawn, the undo history and the card being edited. Plain values and free
// functions: no I/O, no Qt, no window. The workspace owns one per window and
// its canvas operations (canvas.h) change it on the UI thread.
#pragma once

#include "tavrik_core/canvas/board.h"
#include "tavrik_desktop/workspace/pending_task.h"
#include "tavrik_notebook/path.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace::desktop_state {
struct DesktopState;
}

namespace tavrik_desktop::workspace::canvas {

using tavrik_core::canvas::Board;
using tavrik_core::canvas::Brush;
using tavrik_core::canvas::Node;
using tavrik_core::canvas::NodeKind;
using tavrik_core::canvas::Point;
using tavrik_core::canvas::Selection;
using tavrik_notebook::NotebookPath;

// Every zoom set by an operation lies within these; fit stays at or below
// FIT_ZOOM.
inline constexpr float MIN_ZOOM = 0.15f;
inline constexpr float MAX_ZOOM = 3.0f;
inline constexpr float FIT_ZOOM = 1.5f;
// Boards held by the undo and redo stacks together.
inline constexpr std::size_t HISTORY_LIMIT = 32;
// The smallest card a resize leaves.
inline constexpr float MIN_CARD_WIDTH = 56.0f;
inline constexpr float MIN_CARD_HEIGHT = 36.0f;

// A rectangle in window or surface pixels.
struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Maps board ("world") points to surface points: p · zoom + (x, y).
struct Camera {
    float x = 0;
    float y = 0;
    float zoom = 1;

    Point screen(Point world) const { return { world.x * zoom + x, world.y * zoom + y }; }
    // Sets the zoom (held within MIN_ZOOM..MAX_ZOOM), keeping the surface
    // point (sx, sy) over the same world point.
    void zoom_to(float zoom, float sx, float sy);

    friend bool operator==(const Camera&, const Camera&) = default;
};

// The pointer gesture in progress; window coordinates throughout.
struct CanvasDrag {
    // A plain press on empty surface: `offset` is the camera's x, y then.
    struct Pan {
        Point start;
        Point offset;
        friend bool operator==(const Pan&, const Pan&) = default;
    };
    // A press on an unlocked card of an editable canvas.
    struct Move {
        Point start;
        friend bool operator==(const Move&, const Move&) = default;
    };
    // A press on a card's resize handle.
    struct Resize {
        std::string id;
        Point start;
        friend bool operator==(const Resize&, const Resize&) = default;
    };
    // A press on empty surface with shift (`additive`) or the marquee tool.
    struct Marquee {
        Point start;
        Point current;
        bool additive = false;
        friend bool operator==(const Marquee&, const Marquee&) = default;
    };
    std::variant<Pan, Move, Resize, Marquee> value;

    friend bool operator==(const CanvasDrag&, const CanvasDrag&) = default;
};

// The canvas whose text is loaded: the notebook root (compared as
// desktop_state::same_path does) and the canvas's notebook path.
struct CanvasKey {
    std::filesystem::path root;
    NotebookPath path;

    bool names(const std::filesystem::path& other_root, const NotebookPath& other_path) const;
    bool same(const CanvasKey& other) const { return names(other.root, other.path); }
};

// The card whose text is open in the card editor page.
struct CanvasEditing {
    std::string id;
    // A formatting command id to send once the page holds the card.
    std::optional<std::string> pending_format;
    // The page holds this card's text.
    bool loaded = false;
    friend bool operator==(const CanvasEditing&, const CanvasEditing&) = default;
};

// The ink stroke being drawn.
struct CanvasStroke {
    std::vector<Point> points;
    std::uint32_t color = 0; // 0xRRGGBB
    Brush brush = Brush::Pen;
    friend bool operator==(const CanvasStroke&, const CanvasStroke&) = default;
};

// Another user's pointer on a synchronised canvas, in world coordinates.
struct CanvasPointer {
    std::string id;
    std::string user_id;
    std::string name;
    Point point;
    friend bool operator==(const CanvasPointer&, const CanvasPointer&) = default;
};

// Collaborators' pointers on the shown synchronised canvas and the request
// loop that fetches them (dropping `poll` stops it).
struct CanvasPresence {
    std::filesystem::path root;
    NotebookPath path;
    std::string notebook_id;
    std::vector<CanvasPointer> pointers;
    PendingTask poll;
};

// The long canvas text being decoded off the UI thread (loading.h).
struct CanvasDecoding {
    // The canvas shown has no text yet (begin_loading).
    bool loading = false;
    // The decode on its way: its canvas and editor text revision, and a
    // number no other decode had, which its answer must find here.
    std::optional<CanvasKey> key;
    std::uint64_t revision = 0;
    std::uint64_t number = 0;
    bool running = false;

    // No decode on its way nor loading shown; the numbers go on.
    void forget()
    {
        loading = false;
        running = false;
        key.reset();
    }
};

// A board on its way to the session's text off the UI thread (write.h).
struct CanvasWrite;

// The view state, created empty with its window.
struct CanvasState {
    std::optional<CanvasKey> key;
    std::string text;
    // The editor text revision `text` was last found equal to (see
    // holds_text); 0 for none. Whoever changes `text` sets it again.
    mutable std::uint64_t text_revision = 0;
    Board board;
    bool invalid = false;
    // The surface and the tool column in window coordinates, as the page
    // last laid them out; zero until then.
    Rect viewport;
    Rect toolbar_bounds;
    Selection selection;
    std::optional<std::string> connect_from;
    std::optional<CanvasDrag> drag;
    // The board as it will be when the gesture ends; drawn instead of `board`.
    std::optional<Board> preview;
    // Earlier and undone boards, oldest first; together at most HISTORY_LIMIT.
    std::vector<Board> undo;
    std::vector<Board> redo;
    std::optional<CanvasEditing> editing;
    std::optional<CanvasStroke> stroke;
    std::optional<CanvasPresence> presence;
    // None: the theme's ink colour.
    std::optional<std::uint32_t> ink_color;
    std::optional<Point> eraser_point;
    // The pointer in window coordinates as the surface last saw it; none
    // once it left the surface.
    std::optional<Point> mouse;
    // While the eraser sweeps: each shown stroke's extent in world units, in
    // stroke order, and a fingerprint of the strokes they were made from, so
    // that a move skips the strokes far from it without reading their points.
    std::vector<Rect> eraser_extents;
    std::uint64_t eraser_extents_of = 0;
    Camera camera;
    bool marquee = false;
    bool arrange_panel = false;
    bool eraser = false;
    // The drawing tool's brush; none when the tool is off.
    std::optional<Brush> ink;
    // See CanvasDecoding.
    CanvasDecoding decoding;
    // The shown board while its text is made off the UI thread and not yet
    // taken in by the session; `text` is still the session's text then.
    std::shared_ptr<CanvasWrite> write;

    // Shows `text` as the canvas `key`. Called on every frame: the same key
    // and text change nothing. Another canvas takes the `remembered` camera
    // when it is usable (finite offset, zoom within MIN_ZOOM..MAX_ZOOM), else
    // (0, 0, 1), and starts with no selection, arrow source, editing,
    // gesture or modes; another text of the same canvas keeps the camera and
    // what still exists, and re-applies a running gesture at `pointer`
    // (window coordinates). A text that does not decode shows an empty board
    // (version 2), sets `invalid` and ends any gesture. Every load empties
    // the history.
    void load(const CanvasKey& key, std::string_view text, std::optional<Camera> remembered, Point pointer);
    // Whether `text` is `editor_text`, the editor's text of `revision` (a
    // number no other text has had): compared byte for byte once for a
    // revision, then known, so that a long canvas's frames and edits do
    // not compare its whole text again.
    bool holds_text(std::string_view editor_text, std::uint64_t revision) const;
    // Places the camera so that every card and ink point is visible on the
    // surface (`viewport`'s size).
    void fit();
    // Selects the card with its group, or toggles the group.
    void select_group(std::string_view id, bool toggle);
    // Applies a finished marquee gesture to the selection.
    void select_in_marquee();
    // Advances the gesture in progress to `pointer` (window coordinates).
    void move_pointer(Point pointer);
    // Stores the camera under the loaded canvas in the state's canvas views.
    void remember_camera(desktop_state::DesktopState& state) const;
    // The only selected card, when exactly one is selected.
    std::optional<std::string> single() const;
    // The marquee rectangle in surface coordinates and its additive flag,
    // while a Marquee gesture runs.
    std::optional<std::pair<Rect, bool>> marquee_rect() const;
};

// The surface's centre in world coordinates.
Point surface_centre(const CanvasState& state);

// Zooms by `factor` about the surface's centre (held within
// MIN_ZOOM..MAX_ZOOM).
void zoom_about_centre(CanvasState& state, float factor);

// ----- History rules.

// Pushes `before` onto the undo stack after a commit, dropping the oldest
// board when the stacks are full, and empties the redo stack.
void record_commit(CanvasState& state, Board before);

// Whether the task cards of two boards differ (their task ids in card order,
// cards without one skipped): such an edit is saved at once.
bool task_cards_differ(const Board& before, const Board& after);

// Drops selected ids that name no card of `state.board`.
void prune_selection(CanvasState& state);

// ----- New cards.

// The card `node` (centred where the caller wants it) moved right by its
// width + 24 until it keeps 16 world units clear of every card of `board`,
// landing where scanning the board again after every step would.
void place_clear_of(const Board& board, Node& node);

// ----- Card text.

// A card's text as Markdown: a rich card's text unchanged; a plain card's
// with every ASCII punctuation character escaped by a backslash.
std::string canvas_markdown(const Node& node);

// The card with this id in `board` (the first in board order), or null.
const Node* find_card(const Board& board, std::string_view id);

// A fingerprint of the strokes' count, and of each one's size, brush, colour
// and ends: what an edit, an undo or a reload changes, cheap enough for every
// frame since it reads no other point.
std::uint64_t strokes_fingerprint(const std::vector<tavrik_core::canvas::Stroke>& strokes);
// The smallest rectangle holding the stroke's points; empty for none.
Rect stroke_extent(const tavrik_core::canvas::Stroke& stroke);

} // namespace tavrik_desktop::workspace::canvas
