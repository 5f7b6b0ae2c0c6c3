/*
 * Turns frames, pointer events, the wheel and keys into changes of the workspace's canvas state.
 * Each frame prepare_canvas_frame sees to it that the open document's board is loaded, on the spot
 * for a short text and through a background decode for a long one. A press starts a gesture by
 * setting drag, stroke or eraser_point; moves extend it, and the release, or a move without the
 * left button, ends it in finish_canvas_drag. Moved cards and erased strokes live in preview until
 * then, so state.board changes in one commit and dropping the preview takes the gesture back.
 */
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/canvas/loading.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/canvas/presence.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace tavrik_desktop::workspace::canvas {

namespace {

// Roots are compared with same_path rather than looked up as a key, and a matching root without
// this path does not end the search, since a later one may hold it. The stored triple is x, y and
// zoom, in that order.
std::optional<Camera> remembered_camera(const Workspace& workspace, const CanvasKey& key)
{
    for (const auto& [root, views] : workspace.desktop_state.canvas_views) {
        if (!desktop_state::same_path(root, key.root))
            continue;
        const auto found = views.find(key.path);
        if (found != views.end())
            return Camera { found->second[0], found->second[1], found->second[2] };
    }
    return std::nullopt;
}

// Whether the sweep a–b of radius `radius` is surely too far from the extent
// for the exact test to hold: beyond the radius, the widest brush's half
// width and a margin well over the rounding of either test.
bool far_from(const Rect& extent, Point a, Point b, float radius)
{
    // Marker's half width is added for each stroke, whatever its own brush. That can only widen
    // the reach, so the cost is an exact test too many, not a stroke passed over.
    const float reach = radius + ink_style(Brush::Marker).width / 2;
    // Float rounding grows with the coordinates, so the margin grows too: near 1,000,000 the last
    // term adds about 10 units, while near the origin the floor of 1 keeps it at 0.00001.
    const float scale = std::max({ std::abs(extent.x), std::abs(extent.y), std::abs(extent.x + extent.width),
        std::abs(extent.y + extent.height), std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y), 1.0f });
    const float margin = reach + 1 + scale * 1e-5f;
    // One axis that separates the two boxes is enough. With an extent from x 0 to 300 and a margin
    // of 6, a sweep from x 310 to 320 is far, as 310 > 306; one from 304 is left to the exact
    // test.
    return std::min(a.x, b.x) > extent.x + extent.width + margin || std::max(a.x, b.x) < extent.x - margin
        || std::min(a.y, b.y) > extent.y + extent.height + margin || std::max(a.y, b.y) < extent.y - margin;
}

// After a press went through the card page: the editing ends and the
// press's own step follows.
void end_editing_then(Workspace& workspace, std::function<void(Workspace&)> then)
{
    // The step is passed as a callback because the page's text may come later. It has to work on
    // the Workspace it is given and look its state up again, not keep references from the press.
    web_editor::with_canvas_editor_snapshot(workspace, true, [then = std::move(then)](Workspace& w) {
        // Editing is cleared before `then` runs, so the step meets a canvas with no card open and
        // may open another. The notice comes last to cover what the step changed as well.
        w.canvas.editing.reset();
        web_editor::hide_canvas_editor(w);
        focus_canvas(w);
        then(w);
        w.notify();
    });
}

bool gesture_running(const CanvasState& state)
{
    return state.drag || state.stroke || state.eraser_point;
}

theme::Hsla hsla_of(std::uint32_t hex, float alpha = 1)
{
    return theme::to_hsla(theme::with_alpha(theme::rgb(hex), alpha));
}

// Decodes the editor's long text on the background executor, unless that
// runs already for this canvas and revision; another canvas shows its
// loading state meanwhile, the same canvas what it showed. The answer is
// applied only while the same canvas is open with the same text and no
// later decode was started.
void decode_in_background(Workspace& workspace, const CanvasKey& key, std::optional<Camera> camera)
{
    CanvasState& state = workspace.canvas;
    const auto& editor = *workspace.session->editor();
    const std::uint64_t revision = editor.text_revision();
    CanvasDecoding& decoding = state.decoding;
    // prepare_canvas_frame comes here on each frame until the answer is in; without this return
    // every frame would start a decode of its own.
    if (decoding.running && decoding.key && decoding.key->same(key) && decoding.revision == revision)
        return;
    // After begin_loading the key already names the new canvas although its board is still empty.
    // `loading` is what tells later frames that the key alone proves nothing.
    if (!state.key || !state.key->same(key)) {
        begin_loading(state, key, camera);
        decoding.loading = true;
    }
    decoding.key = key;
    decoding.revision = revision;
    decoding.running = true;
    // Numbers only grow, so of two decodes numbered 5 and 6 the answer of 5 is dropped whichever
    // finishes first.
    const std::uint64_t number = ++decoding.number;
    QPointer<Workspace> weak(&workspace);
    workspace.ports().run_in_background(
        [weak, key, revision, number, text = editor.shared_text()]() mutable -> std::function<void()> {
            // A text that does not decode leaves `board` empty. The answer is applied all the
            // same, so that the canvas leaves its loading state and is shown as invalid.
            auto decoded = Board::decode(*text);
            std::optional<Board> board;
            if (decoded)
                board = std::move(*decoded);
            // The view's own copy of the text is made here too: a long
            // text's copy would hold up the turn that shows the board.
            std::string copy = *text;
            return [weak, key = std::move(key), revision, number, text = std::move(copy),
                       board = std::move(board)]() mutable {
                if (!weak)
                    return;
                Workspace& w = *weak;
                CanvasDecoding& decoding = w.canvas.decoding;
                // Checked before `running` is cleared: an overtaken answer must not mark the newer
                // decode as finished.
                if (!decoding.running || decoding.number != number)
                    return;
                // Cleared even when the answer is refused just below. Left set, the same key and
                // revision would count as still being decoded and no later frame would start
                // again.
                decoding.running = false;
                const auto document = canvas_document(w);
                if (!document || !key.names(w.session->notebook().root(), *document)
                    || w.session->editor()->text_revision() != revision)
                    return;
                CanvasState& shown = w.canvas;
                // While loading the shown text is empty: the load takes the decoded one.
                load_decoded(shown, key, std::move(text), std::move(board), std::nullopt, shown.mouse.value_or(Point {}));
                shown.text_revision = revision;
                decoding.forget();
                w.notify();
            };
        });
}

} // namespace

bool canvas_loading(const Workspace& workspace)
{
    return workspace.canvas.decoding.loading;
}

void prepare_canvas_frame(Workspace& workspace, bool uncovered, std::optional<Point> pointer)
{
    const auto document = canvas_document(workspace);
    if (!document)
        return;
    CanvasState& state = workspace.canvas;
    const CanvasKey key { workspace.session->notebook().root(), *document };
    const bool same = state.key && state.key->same(key);
    // Has to come before the load, which replaces the key and the camera that are remembered here.
    if (!same)
        state.remember_camera(workspace.desktop_state);
    // Only a newly shown canvas gets its stored camera; on the one already shown it would undo the
    // panning and zooming done since.
    const std::optional<Camera> camera = same ? std::nullopt : remembered_camera(workspace, key);
    const auto& editor = *workspace.session->editor();
    CanvasDecoding& decoding = state.decoding;
    if (editor.text.size() < CANVAS_DECODE_IN_BACKGROUND_FROM) {
        if (decoding.loading) {
            // The shown key's empty text must not pass for this one.
            state.key.reset();
            // The stored camera is looked up again because `camera` is empty when the loading
            // state has already taken this key.
            state.load(key, editor.text, remembered_camera(workspace, key), pointer.value_or(Point {}));
        } else {
            state.load(key, editor.text, camera, pointer.value_or(Point {}));
        }
        decoding.forget();
    } else if (!same || decoding.loading || !state.holds_text(editor.text, editor.text_revision())) {
        decode_in_background(workspace, key, camera);
    }
    keep_canvas_presence(workspace);
    if (!uncovered || !state.editing)
        web_editor::hide_canvas_editor(workspace);
}

NodeColours node_colors(const Node& card, const theme::Colours& colours)
{
    const std::uint32_t palette = card_colour(card.color);
    switch (card.kind) {
    case NodeKind::Sticky:
        // The text colour is fixed, as the fill is the card's own colour in a light and in a dark
        // theme alike, where the theme's foreground might not stand out.
        return { hsla_of(palette), hsla_of(0x27232D), hsla_of(palette) };
    case NodeKind::Rectangle:
    case NodeKind::Topic:
        return { hsla_of(palette, 0.18f), colours.foreground, hsla_of(palette) };
    case NodeKind::Text:
    case NodeKind::Image:
        return { colours.background, colours.foreground, colours.border };
    case NodeKind::Task:
        return { colours.secondary, colours.foreground, colours.border };
    }
    return { colours.background, colours.foreground, colours.border };
}

// False means that no drawing tool takes the press, and the caller goes on to selecting and
// dragging. A read-only canvas gives false even with a tool chosen.
bool begin_canvas_drawing(Workspace& workspace, Point window)
{
    CanvasState& state = workspace.canvas;
    if (state.eraser && canvas_editable(workspace)) {
        // The sweep starts with length zero: the call below gets the same point as its start and
        // end, so a click alone erases what lies under it.
        state.eraser_point = world_point(state, window);
        extend_canvas_drawing(workspace, window);
        return true;
    }
    if (state.ink && canvas_editable(workspace)) {
        const std::uint32_t colour = state.ink_color.value_or(theme::kit().is_dark() ? INK_DARK : INK_LIGHT);
        // The points start empty and the call below adds the first, so a click without a move
        // still leaves a stroke of one point.
        state.stroke = CanvasStroke { {}, colour, *state.ink };
        extend_canvas_drawing(workspace, window);
        return true;
    }
    return false;
}

void extend_canvas_drawing(Workspace& workspace, Point window)
{
    CanvasState& state = workspace.canvas;
    const Point q = world_point(state, window);
    if (state.eraser_point) {
        // Takes the previous point and stores the new one in one step. Sweeps thus join end to
        // end, and a quick move leaves no gap between two events.
        const Point a = std::exchange(*state.eraser_point, q);
        // The radius is 8 on the screen whatever the zoom: 4 world units at zoom 2, 16 at zoom
        // 0.5.
        const float radius = 8 / state.camera.zoom;
        // A sweep goes on from its own preview; starting from the board again would bring back
        // strokes it has already erased.
        const Board& shown = state.preview ? *state.preview : state.board;
        const std::uint64_t fingerprint = strokes_fingerprint(shown.strokes);
        // The count alone would miss a stroke replaced by another during the sweep, so the
        // fingerprint is compared as well.
        if (state.eraser_extents.size() != shown.strokes.size() || state.eraser_extents_of != fingerprint) {
            state.eraser_extents.clear();
            state.eraser_extents.reserve(shown.strokes.size());
            for (const Stroke& stroke : shown.strokes)
                state.eraser_extents.push_back(stroke_extent(stroke));
            state.eraser_extents_of = fingerprint;
        }
        const auto hit = [&](std::size_t i) {
            return !far_from(state.eraser_extents[i], a, q, radius) && shown.strokes[i].hit_by_eraser(a, q, radius);
        };
        std::vector<bool> erased(shown.strokes.size(), false);
        bool any = false;
        // `|=` evaluates its right side each time, so every stroke gets its mark even after the
        // first hit. Nothing is copied until a hit is known.
        for (std::size_t i = 0; i < shown.strokes.size(); ++i)
            any |= (erased[i] = hit(i));
        if (!any)
            return;
        Board next = shown;
        std::vector<Stroke> kept;
        std::vector<Rect> extents;
        for (std::size_t i = 0; i < next.strokes.size(); ++i)
            if (!erased[i]) {
                // Strokes and extents are filtered together, because `hit` reads both with one
                // index: with 0, 1 and 2 there and 1 erased, old 2 becomes 1 in both.
                kept.push_back(std::move(next.strokes[i]));
                extents.push_back(state.eraser_extents[i]);
            }
        next.strokes = std::move(kept);
        state.eraser_extents = std::move(extents);
        // Without the new fingerprint the next move would see a mismatch and measure all strokes
        // again.
        state.eraser_extents_of = strokes_fingerprint(next.strokes);
        state.preview = std::move(next);
        workspace.notify();
        return;
    }
    if (state.stroke) {
        auto& points = state.stroke->points;
        if (!points.empty() && points.back().x == q.x && points.back().y == q.y)
            return;
        points.push_back(q);
        workspace.notify();
    }
}

void finish_canvas_drag(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    if (state.stroke) {
        CanvasStroke stroke = std::move(*state.stroke);
        // Taken out of the state before the commit, so a refused commit leaves no stroke running.
        state.stroke.reset();
        Board next = state.board;
        next.strokes.push_back(Stroke { stroke.brush, stroke.color, std::move(stroke.points) });
        commit_canvas(workspace, std::move(next));
        workspace.notify();
        return;
    }
    if (state.eraser_point) {
        state.eraser_point.reset();
        if (state.preview) {
            Board erased = std::move(*state.preview);
            state.preview.reset();
            commit_canvas(workspace, std::move(erased));
        }
        workspace.notify();
        return;
    }
    // Runs while the drag is still set, as the marquee's corners are kept in it.
    state.select_in_marquee();
    if (!state.drag)
        return;
    // A move or a resize changes the places and sizes of cards alone.
    const bool geometry = std::holds_alternative<CanvasDrag::Move>(state.drag->value)
        || std::holds_alternative<CanvasDrag::Resize>(state.drag->value);
    state.drag.reset();
    if (state.preview) {
        Board moved = std::move(*state.preview);
        state.preview.reset();
        if (geometry)
            commit_canvas_geometry(workspace, std::move(moved));
        else
            commit_canvas(workspace, std::move(moved));
    }
    workspace.notify();
}

void canvas_surface_press(Workspace& workspace, Point window, Modifiers modifiers)
{
    CanvasState& state = workspace.canvas;
    // Such a press only ends the editing and clears the selection. It starts no drag, since the
    // button may be up again before the page has answered.
    if (state.editing) {
        end_editing_then(workspace, [](Workspace& w) { w.canvas.selection.clear(); });
        return;
    }
    focus_canvas(workspace);
    if (begin_canvas_drawing(workspace, window))
        return;
    state.editing.reset();
    state.connect_from.reset();
    if (modifiers.shift || state.marquee) {
        state.drag = CanvasDrag { CanvasDrag::Marquee { window, window, modifiers.shift } };
    } else {
        state.selection.clear();
        state.drag = CanvasDrag { CanvasDrag::Pan { window, { state.camera.x, state.camera.y } } };
    }
    workspace.notify();
}

void canvas_surface_move(Workspace& workspace, Point window, bool left)
{
    CanvasState& state = workspace.canvas;
    // A move without the button means the release was not seen here. The gesture ends with the
    // points it has, and this position is not added.
    if (state.stroke || state.eraser_point) {
        if (left)
            extend_canvas_drawing(workspace, window);
        else
            finish_canvas_drag(workspace);
        return;
    }
    if (!state.drag)
        return;
    if (!left) {
        finish_canvas_drag(workspace);
        return;
    }
    state.move_pointer(window);
    workspace.notify();
}

void canvas_surface_release(Workspace& workspace, Point window, bool inside)
{
    if (inside) {
        extend_canvas_drawing(workspace, window);
        workspace.canvas.move_pointer(window);
    }
    finish_canvas_drag(workspace);
}

bool canvas_wheel(Workspace& workspace, Point delta, Point window, Modifiers modifiers)
{
    CanvasState& state = workspace.canvas;
    // A changed camera would give a resting pointer another world position, so a stroke or sweep
    // would jump.
    if (gesture_running(state))
        return false;
    apply_wheel(state, delta, window, modifiers.control || modifiers.meta);
    workspace.notify();
    return true;
}

bool canvas_key(Workspace& workspace, std::string_view key, Modifiers modifiers)
{
    CanvasState& state = workspace.canvas;
    switch (key_action(key, modifiers, state.editing.has_value())) {
    case KeyAction::None:
        return false;
    case KeyAction::FinishText:
        finish_canvas_text(workspace);
        return true;
    case KeyAction::Undo:
        canvas_history(workspace, false);
        return true;
    case KeyAction::Redo:
        canvas_history(workspace, true);
        return true;
    case KeyAction::SelectAll:
        select_all_canvas(workspace);
        return true;
    case KeyAction::Edit:
        edit_canvas_node(workspace);
        return true;
    case KeyAction::Delete:
        delete_canvas_node(workspace);
        return true;
    case KeyAction::Cancel:
        // The board itself was not touched by a move, so dropping drag and preview puts the cards
        // back. A running stroke and the chosen ink are left as they are.
        state.selection.clear();
        state.marquee = false;
        state.eraser = false;
        state.arrange_panel = false;
        state.connect_from.reset();
        state.drag.reset();
        state.preview.reset();
        state.eraser_point.reset();
        workspace.notify();
        return true;
    }
    return false;
}

bool canvas_card_press(Workspace& workspace, const std::string& id, Point window, Modifiers modifiers, int clicks)
{
    CanvasState& state = workspace.canvas;
    if (state.marquee)
        return false;
    if (begin_canvas_drawing(workspace, window))
        return true;
    if (state.editing && state.editing->id == id)
        return true;
    const Node* card = find_card(state.board, id);
    if (!card)
        return true;
    const bool editable = canvas_editable(workspace);
    const bool task = card->kind == NodeKind::Task;
    if (state.editing) {
        // Decided now, because `card` points into a board that storing the page's text may replace
        // before the callback runs. For the same reason the callback keeps the id.
        const bool open = clicks >= 2 && (editable || task);
        end_editing_then(workspace, [id, open](Workspace& w) {
            if (open) {
                w.canvas.selection = { id };
                edit_canvas_node(w);
            } else {
                w.canvas.select_group(id, false);
            }
        });
        return true;
    }
    // card_press reads the state, so it is asked before connect_from is cleared; a press on a card
    // ends connecting whatever its outcome.
    const CardPress press = card_press(state, *card, modifiers, clicks, editable);
    focus_canvas(workspace);
    const std::optional<std::string> source = std::exchange(state.connect_from, std::nullopt);
    switch (press) {
    case CardPress::Ignore:
        return false;
    case CardPress::Toggle:
        state.select_group(id, true);
        break;
    case CardPress::Open:
        state.selection = { id };
        edit_canvas_node(workspace);
        break;
    case CardPress::Select:
        state.select_group(id, false);
        break;
    case CardPress::SelectMove:
        state.select_group(id, false);
        state.drag = CanvasDrag { CanvasDrag::Move { window } };
        break;
    case CardPress::Connect:
        commit_canvas(workspace, toggle_arrow(state.board, *source, id));
        state.select_group(id, false);
        break;
    }
    workspace.notify();
    return true;
}

bool canvas_resize_press(Workspace& workspace, const std::string& id, Point window, Modifiers modifiers)
{
    CanvasState& state = workspace.canvas;
    if (state.marquee || modifiers.toggles())
        return false;
    focus_canvas(workspace);
    state.drag = CanvasDrag { CanvasDrag::Resize { id, window } };
    workspace.notify();
    return true;
}

} // namespace tavrik_desktop::workspace::canvas
