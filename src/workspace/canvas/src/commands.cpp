/*
 * Runs the canvas tools by name: a constant table pairs each identifier with a function and a flag
 * saying whether card editing has to end first. A flagged tool waits for the page's snapshot, ends
 * editing and only then runs, so it works on a board that already holds the card's last words. The
 * tool functions either change the view state in workspace.canvas or build a new board and commit
 * it, which also records the undo step. Text formatting goes to the page itself, or waits in the
 * editing state until the page has loaded the card.
 */
#include "tavrik_desktop/workspace/canvas/commands.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/canvas/canvas.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/setup/path_picker.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace tavrik_desktop::workspace::canvas {

namespace {

constexpr float ZOOM_STEP = 1.2f;
// How far a new branch sits right of its parent, and the gap between the
// children below one another.
constexpr float BRANCH_GAP_X = 60;
constexpr float BRANCH_GAP_Y = 24;
// Caps both coordinates of a new branch, so a child of a card near the limit is placed at the
// limit and not past it.
constexpr float COORDINATE_LIMIT = 1000000;

// One observer for the whole process, made on first use. The reference lets set_tool_observer
// replace it in place.
ToolObserver& tool_observer()
{
    static ToolObserver observer;
    return observer;
}

// Inserts a card and opens it; nothing is opened when the insert wrote
// nothing (the card selected before stays closed).
void insert_and_edit(Workspace& workspace, NodeKind kind)
{
    // The insert leaves the new card as the selection, which is how edit_canvas_node knows which
    // card to open.
    if (insert_canvas_block(workspace, kind, std::nullopt, std::nullopt))
        edit_canvas_node(workspace);
}

void add_sticky(Workspace& workspace, QWidget*) { insert_and_edit(workspace, NodeKind::Sticky); }
void add_text(Workspace& workspace, QWidget*) { insert_and_edit(workspace, NodeKind::Text); }
void add_shape(Workspace& workspace, QWidget*)
{
    insert_canvas_block(workspace, NodeKind::Rectangle, std::nullopt, std::nullopt);
}
void pen(Workspace& workspace, QWidget*) { toggle_canvas_drawing(workspace); }
void image(Workspace& workspace, QWidget* window)
{
    // The window may be gone by the time the page has answered, so null is an expected value here.
    if (window)
        choose_canvas_image(workspace, *window);
}
void task(Workspace& workspace, QWidget*) { add_canvas_task(workspace); }
void topic(Workspace& workspace, QWidget*) { add_canvas_branch(workspace); }
void select_area(Workspace& workspace, QWidget*) { set_canvas_marquee(workspace, !workspace.canvas.marquee); }
void arrange(Workspace& workspace, QWidget*) { toggle_canvas_arrange(workspace); }
void edit(Workspace& workspace, QWidget*) { edit_canvas_node(workspace); }
void connect(Workspace& workspace, QWidget*) { toggle_canvas_connect(workspace); }
void remove(Workspace& workspace, QWidget*) { delete_canvas_node(workspace); }
void undo(Workspace& workspace, QWidget*) { canvas_history(workspace, false); }
void redo(Workspace& workspace, QWidget*) { canvas_history(workspace, true); }
void zoom_out(Workspace& workspace, QWidget*) { zoom_canvas(workspace, 1.0f / ZOOM_STEP); }
void zoom_in(Workspace& workspace, QWidget*) { zoom_canvas(workspace, ZOOM_STEP); }
void fit(Workspace& workspace, QWidget*)
{
    workspace.canvas.fit();
    workspace.notify();
}

// Undo and redo end editing themselves; the camera commands leave the page
// over its card.
constexpr std::array<CanvasTool, 17> TOOLS { {
    { "canvas-add-sticky", true, add_sticky },
    { "canvas-add-text", true, add_text },
    { "canvas-add-shape", true, add_shape },
    { "canvas-pen", true, pen },
    { "canvas-image", true, image },
    { "canvas-task", true, task },
    { "canvas-topic", true, topic },
    { "canvas-select-area", true, select_area },
    { "canvas-arrange", true, arrange },
    { "canvas-edit", false, edit },
    { "canvas-connect", true, connect },
    { "canvas-delete", true, remove },
    { "canvas-undo", false, undo },
    { "canvas-redo", false, redo },
    { "canvas-zoom-out", false, zoom_out },
    { "canvas-zoom-in", false, zoom_in },
    { "canvas-fit", false, fit },
} };

} // namespace

// The span views a constant table with static storage, so callers may keep it.
std::span<const CanvasTool> canvas_tools()
{
    return TOOLS;
}

void run_canvas_tool(Workspace& workspace, QWidget& window, std::string_view id)
{
    const auto tool = std::find_if(TOOLS.begin(), TOOLS.end(), [id](const CanvasTool& t) { return t.id == id; });
    if (tool == TOOLS.end())
        return;
    // Told before the tool runs, so a tool that then waits for the page or changes nothing is
    // reported too.
    if (tool_observer())
        tool_observer()(tool->id);
    if (!tool->ends_editing) {
        tool->run(workspace, &window);
        return;
    }
    // The page's answer may come after the window is gone.
    const setup::WindowHandle owner(window);
    auto run = tool->run;
    web_editor::with_canvas_editor_snapshot(workspace, true, [owner, run](Workspace& w) {
        // Capturing owner by reference holds because after_canvas_text calls the command before it
        // returns.
        after_canvas_text(w, [&owner, run](Workspace& w) { run(w, owner.get()); });
    });
}

// Does not ask the page for its text: ending editing only drops the state and hides the page. A
// caller that needs the last words takes the snapshot first, as run_canvas_tool does.
void after_canvas_text(Workspace& workspace, const std::function<void(Workspace&)>& command)
{
    if (workspace.canvas.editing)
        end_canvas_text(workspace);
    command(workspace);
}

void add_canvas_branch(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    const auto id = state.single();
    const Node* parent = id ? find_card(state.board, *id) : nullptr;
    if (!parent || parent->kind != NodeKind::Topic) {
        insert_and_edit(workspace, NodeKind::Topic);
        return;
    }
    // Each arrow leaving the parent counts as one taken row. With the parent at y 100, 72 high and
    // with two arrows, the child goes to 100 + (72 + 24) * 2 = 292; the first child sits level
    // with its parent.
    const auto children = std::count_if(
        state.board.edges.begin(), state.board.edges.end(), [&](const auto& edge) { return edge.from == parent->id; });
    Node child = Node::make(NodeKind::Topic, std::min(parent->x + parent->width + BRANCH_GAP_X, COORDINATE_LIMIT),
        std::min(parent->y + (parent->height + BRANCH_GAP_Y) * float(children), COORDINATE_LIMIT));
    child.height = 72;

    // Card and arrow go into one commit, so a single undo removes both. The commit replaces
    // state.board, so parent must not be used after it.
    Board next = state.board;
    next.edges.push_back({ parent->id, child.id });
    next.nodes.push_back(child);
    if (!commit_canvas(workspace, std::move(next)))
        return;
    // Selected before edit_canvas_node, which opens the single selected card.
    state.selection = { child.id };
    state.fit();
    edit_canvas_node(workspace);
    workspace.notify();
}

void toggle_canvas_drawing(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    // Read before the eraser is cleared below: the eraser counts as drawing, so toggling from it
    // leaves drawing instead of picking the pen.
    const bool drawing = state.ink || state.eraser;
    state.marquee = false;
    state.arrange_panel = false;
    state.eraser = false;
    state.eraser_point.reset();
    if (drawing)
        state.ink.reset();
    else
        state.ink = Brush::Pen;
    focus_canvas(workspace);
    workspace.notify();
}

void toggle_canvas_connect(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    // A second call cancels the arrow being started.
    if (state.connect_from)
        state.connect_from.reset();
    else
        state.connect_from = state.single();
    workspace.notify();
}

void toggle_canvas_arrange(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    state.arrange_panel = !state.arrange_panel;
    // Opening the panel ends the marquee, pen, eraser and any drag. Passing false matters, since
    // true would close the panel again.
    if (state.arrange_panel)
        set_canvas_marquee(workspace, false);
    workspace.notify();
}

void add_canvas_task(Workspace& workspace)
{
    // Checked before the task is created, and it also guarantees the session used below.
    if (!canvas_editable(workspace))
        return;
    // The lambda bounds the lock, which is released before the card is inserted and the board
    // saved.
    auto created = [&] {
        auto guard = sync::lock_notebook_io();
        return workspace.session->create_canvas_task(locale::tr("Nowe zadanie"));
    }();
    if (!created) {
        workspace.error = created.error().message();
        workspace.notify();
        return;
    }
    // A new task card is saved at once (a saved board clears the error
    // line, a failed save puts its reason there), which lists the tasks again.
    if (!insert_canvas_block(workspace, NodeKind::Task, *created, std::nullopt))
        return;
    const auto card = workspace.canvas.single();
    // edit_canvas_node looks a task card up in workspace.tasks and opens nothing if the task is
    // not there yet.
    after_tasks_listed(workspace, [card](Workspace& w) {
        // Shown once the list holds it, unless another card was chosen since.
        if (w.canvas.single() == card)
            edit_canvas_node(w);
    });
}

void format_canvas_text(Workspace& workspace, std::string_view command)
{
    CanvasState& state = workspace.canvas;
    // Opens the selected card when none is being edited; a task, image or locked card starts no
    // editing, so the command is dropped.
    if (!state.editing) {
        edit_canvas_node(workspace);
        if (!state.editing)
            return;
    }
    if (!state.editing->loaded) {
        // There is one slot, so a later command replaces one still waiting.
        state.editing->pending_format = std::string(command);
        return;
    }
    web_editor::WebEditor* page = web_editor::canvas_page(workspace);
    if (!page || !page->ready || page->pending_snapshot)
        return;
    if (page->webview)
        (void)page->webview->focus();
    // Dumping as JSON quotes and escapes the command, so a quote inside it cannot end the script's
    // string early.
    page->evaluate("window.tavrikEditor.runCommand(" + nlohmann::json(std::string(command)).dump() + ");");
}

// An empty observer turns reporting off, as run_canvas_tool tests it before the call.
void set_tool_observer(ToolObserver observer)
{
    tool_observer() = std::move(observer);
}

} // namespace tavrik_desktop::workspace::canvas
