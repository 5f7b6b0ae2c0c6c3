#include "tavrik_desktop/workspace/canvas/canvas.h"

#include "tavrik_desktop/theme/colour.h"
#include "tavrik_desktop/workspace/canvas/input.h"
#include "tavrik_desktop/workspace/canvas/write.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/web_editor/messages.h"
#include "tavrik_desktop/workspace/web_editor/placing.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QPointer>

#include <optional>
#include <utility>
#include <vector>

namespace tavrik_desktop::workspace::canvas {

namespace {

// The view's key names the session's open document.
bool shows_open_document(const Workspace& workspace)
{
    const auto& key = workspace.canvas.key;
    if (!key || !workspace.session || !workspace.session->editor())
        return false;
    return key->names(workspace.session->notebook().root(), workspace.session->editor()->document.path());
}

// The session's take of the write: the text encoded, which the view's text
// becomes too while the write is the view's; none when the board did not
// encode (which cannot happen once it validated), the error line then
// telling why and the view going back to the session's text.
std::optional<std::string> take_write(const QPointer<Workspace>& weak, const std::shared_ptr<CanvasWrite>& write)
{
    if (!write->run_here_or_wait())
        return std::nullopt;
    Workspace* workspace = weak.data();
    const bool current = workspace && workspace->canvas.write == write;
    if (current)
        workspace->canvas.write.reset();
    if (write->failure) {
        if (current) {
            workspace->error = *write->failure;
            // Unlike any text, so that the next frame loads the session's.
            workspace->canvas.text.clear();
            workspace->canvas.text_revision = 0;
        }
        return std::nullopt;
    }
    if (current) {
        workspace->canvas.text = write->text;
        workspace->canvas.text_revision = 0;
    }
    return std::move(write->text);
}

// Hands a long board's text to the session as a write off the UI thread,
// replacing the one on its way.
void write_in_background(Workspace& workspace, const Board& board)
{
    CanvasState& state = workspace.canvas;
    if (state.write)
        state.write->take_back();
    auto write = std::make_shared<CanvasWrite>(board);
    state.write = write;
    QPointer<Workspace> weak(&workspace);
    workspace.session->hand_over_canvas_text([weak, write] { return take_write(weak, write); });
    workspace.ports().run_in_background([weak, write]() -> std::function<void()> {
        write->run_if_waiting();
        return [weak, write] {
            if (!weak || weak->canvas.write != write)
                return;
            Workspace& w = *weak;
            if (w.session && w.session->canvas_text_pending())
                w.session->take_canvas_text();
            // A session that dropped it (another canvas open) has nothing to take.
            if (w.canvas.write == write)
                w.canvas.write.reset();
            w.notify();
        };
    });
}

// What a write may have changed of the shown board.
enum class BoardChange {
    Any,
    // The places and sizes of cards alone (commit_canvas_geometry).
    CardGeometry,
};

// The positions of the cards whose place or size differs between the two
// boards, when they differ in nothing else that these fields could not
// tell apart cheaply: the same cards (by identifier, in order), as many
// arrows and strokes. None otherwise, for the full comparison and check.
std::optional<std::vector<std::size_t>> geometry_changes(const Board& shown, const Board& next)
{
    if (shown.version != next.version || shown.nodes.size() != next.nodes.size()
        || shown.edges.size() != next.edges.size() || shown.strokes.size() != next.strokes.size())
        return std::nullopt;
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < next.nodes.size(); ++i) {
        const Node& a = shown.nodes[i];
        const Node& b = next.nodes[i];
        if (a.id != b.id)
            return std::nullopt;
        // Compared as values: a coordinate that is not a number counts as
        // changed and meets the check.
        if (!(a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height))
            changed.push_back(i);
    }
    return changed;
}

// write_canvas, handing the board it replaced to `replaced` when it wrote,
// so that a commit or a history step need not copy the shown board first.
bool write_board(Workspace& workspace, Board board, Board* replaced, BoardChange change = BoardChange::Any)
{
    CanvasState& state = workspace.canvas;
    if (!canvas_editable(workspace))
        return false;
    // A drag's board differs from the shown one in the cards it moved: only
    // they are compared and checked, whatever the board's length.
    std::optional<std::vector<std::size_t>> moved;
    if (change == BoardChange::CardGeometry)
        moved = geometry_changes(state.board, board);
    if (moved ? moved->empty() : board == state.board)
        return false;
    // A task card created, deleted or undone is seen by the task views at
    // once, so its text is made here; so is a short board's, which takes
    // less than a frame.
    const bool tasks_changed = !moved && task_cards_differ(state.board, board);
    const bool in_background = !tasks_changed && state.text.size() >= CANVAS_ENCODE_IN_BACKGROUND_FROM;
    if (!in_background) {
        // canvas_editable has just found the session's text equal to the one
        // the view decoded; a write on its way is taken in first.
        if (state.write)
            workspace.session->take_canvas_text();
        auto written = workspace.session->update_canvas(board, state.text);
        if (!written) {
            workspace.error = written.error().message();
            workspace.notify();
            return false;
        }
        state.text = std::move(*written);
        state.text_revision = workspace.session->editor()->text_revision();
    } else {
        // A board that would not encode is refused now, as a short one is.
        if (auto valid = moved ? board.validate_cards(*moved) : board.validate(); !valid) {
            workspace.error = valid.error().message;
            workspace.notify();
            return false;
        }
    }
    Board before = std::exchange(state.board, std::move(board));
    if (in_background)
        write_in_background(workspace, state.board);
    if (tasks_changed && save(workspace)) {
        if (workspace.session && workspace.session->editor()) {
            // The canvas, and the files of the tasks its cards name, before
            // and after (a card made writes its task's file).
            tavrik_core::task_service::NamedChanges changed;
            changed.documents.push_back(workspace.session->editor()->document.path());
            for (const Board* cards : { &before, &state.board })
                for (const auto& node : cards->nodes)
                    if (node.task_id)
                        changed.task_files.push_back(*node.task_id);
            refresh_tasks(workspace, workspace.session->notebook().root(), changed);
        } else {
            refresh_tasks(workspace);
        }
    }
    prune_selection(state);
    schedule_autosave(workspace);
    if (replaced)
        *replaced = std::move(before);
    workspace.notify();
    return true;
}

// The page's ports with the canvas's answers in place of their defaults.
class CanvasPlacing : public web_editor::PlacingPorts {
public:
    explicit CanvasPlacing(std::shared_ptr<const web_editor::PlacingPorts> inner) : m_inner(std::move(inner)) {}
    tavrik_common::Result<std::unique_ptr<web_editor::WebEditor>> create_page(QWidget& window, Workspace& workspace,
        web_editor::PageLanguage language, web_editor::EditorScope scope) const override
    {
        return m_inner->create_page(window, workspace, language, scope);
    }
    bool blocks_owner(const QWidget& window) const override { return m_inner->blocks_owner(window); }
    bool canvas_editable(const Workspace& workspace) const override { return canvas::canvas_editable(workspace); }
    std::optional<web_editor::CanvasCard> canvas_card(
        const Workspace& workspace, const std::string& id, const theme::KitTheme& theme) const override
    {
        const Node* card = find_card(workspace.canvas.board, id);
        if (!card)
            return std::nullopt;
        const NodeColours colours = node_colors(*card, theme.colours);
        auto page_colour = [](const theme::Hsla& hsla) {
            const theme::Rgb rgb = theme::to_rgb(hsla);
            return web_editor::WebEditor::Colour { rgb.r, rgb.g, rgb.b };
        };
        return web_editor::CanvasCard { page_colour(colours.fill), page_colour(colours.text), canvas_markdown(*card) };
    }

private:
    std::shared_ptr<const web_editor::PlacingPorts> m_inner;
};

class CanvasMessages : public web_editor::PageMessagePorts {
public:
    explicit CanvasMessages(std::shared_ptr<const web_editor::PageMessagePorts> inner) : m_inner(std::move(inner)) {}
    tavrik_common::Result<std::string> fetch_link_preview(const std::string& href, bool image) const override
    {
        return m_inner->fetch_link_preview(href, image);
    }
    void open_url(const QUrl& url) const override { m_inner->open_url(url); }
    void show_web_commands(Workspace& workspace, QPointF anchor, QWidget& window) const override
    {
        m_inner->show_web_commands(workspace, anchor, window);
    }
    void show_editor_commands(Workspace& workspace, bool task_page, QPointF anchor, QWidget& window) const override
    {
        m_inner->show_editor_commands(workspace, task_page, anchor, window);
    }
    void open_web_task(Workspace& workspace, const std::optional<std::string>& id,
        const std::optional<std::string>& title, QWidget& window) const override
    {
        m_inner->open_web_task(workspace, id, title, window);
    }
    void choose_web_cover(Workspace& workspace, QWidget& window) const override
    {
        m_inner->choose_web_cover(workspace, window);
    }
    void change_web_cover(Workspace& workspace, const std::optional<std::string>& image, QWidget& window) const override
    {
        m_inner->change_web_cover(workspace, image, window);
    }
    void open_linked_notebook_document(Workspace& workspace, const QUrl& url, QWidget& window) const override
    {
        m_inner->open_linked_notebook_document(workspace, url, window);
    }
    void open_task_menu(
        Workspace& workspace, const web_editor::TaskMenuRequest& request, QWidget& window) const override
    {
        m_inner->open_task_menu(workspace, request, window);
    }
    void new_note(Workspace& workspace, QWidget& window) const override { m_inner->new_note(workspace, window); }
    void open_settings_page(Workspace& workspace, int page, QWidget& window) const override
    {
        m_inner->open_settings_page(workspace, page, window);
    }
    void finish_canvas_text(Workspace& workspace, QWidget&) const override { canvas::finish_canvas_text(workspace); }

private:
    std::shared_ptr<const web_editor::PageMessagePorts> m_inner;
};

} // namespace

std::optional<NotebookPath> canvas_document(const Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return std::nullopt;
    const NotebookPath& path = workspace.session->editor()->document.path();
    if (!path.is_canvas())
        return std::nullopt;
    return path;
}

bool canvas_editable(const Workspace& workspace)
{
    const CanvasState& state = workspace.canvas;
    if (state.invalid || canvas_loading(workspace) || workspace.sync_running)
        return false;
    if (!workspace.session || !workspace.session->writable() || !workspace.session->editor())
        return false;
    if (!shows_open_document(workspace))
        return false;
    // An edit waits until the view has loaded the text the notebook holds now.
    const auto& editor = *workspace.session->editor();
    return state.holds_text(editor.text, editor.text_revision());
}

bool write_canvas(Workspace& workspace, Board board)
{
    return write_board(workspace, std::move(board), nullptr);
}

bool commit_canvas(Workspace& workspace, Board board)
{
    Board before;
    if (!write_board(workspace, std::move(board), &before))
        return false;
    record_commit(workspace.canvas, std::move(before));
    return true;
}

bool commit_canvas_geometry(Workspace& workspace, Board board)
{
    Board before;
    if (!write_board(workspace, std::move(board), &before, BoardChange::CardGeometry))
        return false;
    record_commit(workspace.canvas, std::move(before));
    return true;
}

void canvas_history(Workspace& workspace, bool redo)
{
    CanvasState& state = workspace.canvas;
    if (state.editing) {
        // The page's last words reach the card first; the step follows them.
        if (web_editor::canvas_page_live(workspace)) {
            web_editor::with_canvas_editor_snapshot(workspace, true, [redo](Workspace& w) {
                end_canvas_text(w);
                canvas_history(w, redo);
            });
            return;
        }
        end_canvas_text(workspace);
    }
    std::vector<Board>& from = redo ? state.redo : state.undo;
    std::vector<Board>& to = redo ? state.undo : state.redo;
    if (from.empty())
        return;
    Board replaced;
    if (!write_board(workspace, from.back(), &replaced))
        return;
    from.pop_back();
    to.push_back(std::move(replaced));
    state.connect_from.reset();
    state.editing.reset();
    web_editor::hide_canvas_editor(workspace);
    focus_canvas(workspace);
}

bool insert_canvas_block(Workspace& workspace, NodeKind kind, std::optional<std::string> task_id,
    std::optional<std::string> image)
{
    CanvasState& state = workspace.canvas;
    if (!canvas_editable(workspace))
        return false;
    const Point centre = surface_centre(state);
    Node node = Node::make(kind, centre.x, centre.y);
    node.task_id = std::move(task_id);
    node.image = std::move(image);
    if (kind == NodeKind::Topic)
        node.height = 72;
    node.x -= node.width / 2;
    node.y -= node.height / 2;
    place_clear_of(state.board, node);

    Board next = state.board;
    next.nodes.push_back(node);
    if (!commit_canvas(workspace, std::move(next)))
        return false;
    state.selection = { node.id };
    state.marquee = false;
    state.connect_from.reset();
    if (node.x * state.camera.zoom + state.camera.x > state.viewport.width - 56)
        state.fit();
    focus_canvas(workspace);
    workspace.notify();
    return true;
}

void delete_canvas_node(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    if (state.selection.empty() || !canvas_editable(workspace))
        return;
    Board next = state.board;
    next.remove_cards(state.selection);
    if (!commit_canvas(workspace, std::move(next)))
        return;
    state.connect_from.reset();
    state.editing.reset();
    web_editor::hide_canvas_editor(workspace);
    focus_canvas(workspace);
    workspace.notify();
}

void select_all_canvas(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    state.selection.clear();
    for (const Node& node : state.board.nodes)
        state.selection.insert(node.id);
    state.marquee = false;
    state.connect_from.reset();
    focus_canvas(workspace);
    workspace.notify();
}

void set_canvas_marquee(Workspace& workspace, bool on)
{
    CanvasState& state = workspace.canvas;
    state.marquee = on;
    state.connect_from.reset();
    state.drag.reset();
    state.preview.reset();
    state.stroke.reset();
    state.eraser_point.reset();
    state.eraser = false;
    state.ink.reset();
    if (on)
        state.arrange_panel = false;
    focus_canvas(workspace);
    workspace.notify();
}

void zoom_canvas(Workspace& workspace, float factor)
{
    zoom_about_centre(workspace.canvas, factor);
    workspace.notify();
}

void focus_canvas(Workspace& workspace)
{
    ++workspace.canvas_focus;
}

void edit_canvas_node(Workspace& workspace)
{
    CanvasState& state = workspace.canvas;
    const auto id = state.single();
    if (!id)
        return;
    const Node* card = find_card(state.board, *id);
    if (!card)
        return;
    if (card->task_id) {
        // The task itself is edited in the inspector, whatever the canvas allows.
        if (!state.key)
            return;
        for (const TaskReference& task : workspace.tasks) {
            if (task.id == *card->task_id && task.document == state.key->path
                && desktop_state::same_path(task.root, state.key->root)) {
                const TaskReference chosen = task;
                select_task(workspace, chosen);
                return;
            }
        }
        return;
    }
    if (!canvas_editable(workspace) || card->locked || card->kind == NodeKind::Image)
        return;
    if (state.editing && state.editing->id == *id)
        return;
    stop_canvas_text(workspace);
    state.editing = CanvasEditing { *id, std::nullopt, false };
    state.connect_from.reset();
    state.eraser = false;
    state.ink.reset();
    state.marquee = false;
    workspace.notify();
}

void stop_canvas_text(Workspace& workspace)
{
    workspace.canvas.editing.reset();
    web_editor::hide_canvas_editor(workspace);
}

void end_canvas_text(Workspace& workspace)
{
    workspace.canvas.editing.reset();
    web_editor::hide_canvas_editor(workspace);
    focus_canvas(workspace);
    workspace.notify();
}

void finish_canvas_text(Workspace& workspace)
{
    if (!workspace.canvas.editing)
        return;
    // The gate asks the page when it holds the card and ends editing after
    // the answer; otherwise editing ends at once, without a text.
    web_editor::with_canvas_editor_snapshot(workspace, true, [](Workspace& w) { end_canvas_text(w); });
}

void apply_canvas_editor_text(Workspace& workspace, const std::string& markdown)
{
    CanvasState& state = workspace.canvas;
    if (!state.editing || !state.editing->loaded || !shows_open_document(workspace))
        return;
    const Node* card = find_card(state.board, state.editing->id);
    if (!card || card->locked || canvas_markdown(*card) == markdown)
        return;
    const std::ptrdiff_t position = card - state.board.nodes.data();
    Board next = state.board;
    Node& changed = next.nodes[static_cast<std::size_t>(position)];
    changed.text = markdown;
    changed.rich = true;
    commit_canvas(workspace, std::move(next));
}

void setup_canvas(WindowWiring& wiring)
{
    auto placing = wiring.placing ? wiring.placing : std::make_shared<const web_editor::PlacingPorts>();
    wiring.placing = std::make_shared<const CanvasPlacing>(std::move(placing));
    auto messages = wiring.page_message_ports ? wiring.page_message_ports
                                              : std::make_shared<const web_editor::PageMessagePorts>();
    wiring.page_message_ports = std::make_shared<const CanvasMessages>(std::move(messages));
    wiring.canvas_text_store = [](Workspace& workspace, const std::string& text) {
        apply_canvas_editor_text(workspace, text);
    };
}

} // namespace tavrik_desktop::workspace::canvas
