// The task board as Qt views: a list model over the board's rows that
// follows a new evaluation by a keyed diff, the view that lays the rows out
// by arithmetic and paints the visible ones, and the board widget of a
// window (the view, then the filter panel and the inspector, each after a
// divider). Element ids are object names and the model's id role. UI thread
// only.
#pragma once

#include "tavrik_desktop/workspace/view/task_list/evaluator.h"
#include "tavrik_desktop/workspace/view/task_list/rows.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QPixmap>
#include <QtWidgets/QAbstractItemView>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

class QLineEdit;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::task_list {

// "Lista", "Tabela", "Karty" (translated) and the layout's icon path.
std::string_view layout_label(TaskListLayout layout);
std::string_view layout_icon(TaskListLayout layout);

class BoardModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // The row's element id (row_id) as a QString.
    static constexpr int ID_ROLE = Qt::UserRole + 1;

    explicit BoardModel(QObject* parent = nullptr);
    ~BoardModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The key the diff follows a row by, and an evaluation with each row's
    // key and digest (rows.h): made on any thread, so that taking it costs
    // the UI thread the diff alone.
    using Key = RowKey;
    using Keyed = KeyedRows;
    static Keyed keyed(BoardRows rows) { return keyed_rows(std::move(rows)); }

    // Takes a new evaluation: rows that stay keep their index identity;
    // removed, inserted and moved rows are announced as such and rows whose
    // drawn content changed get dataChanged. Only a change of most of the
    // list resets the model. The rows let go of are freed on the thread
    // pool when there are many.
    void set_rows(BoardRows rows) { set_rows(keyed(std::move(rows))); }
    void set_rows(Keyed rows);
    const BoardRows& rows() const { return m_rows; }
    const BoardRow& row(int index) const { return m_rows.rows[std::size_t(index)]; }

    // Raised by every set_rows.
    std::uint64_t version() const { return m_version; }
    // Where a view laid these rows out last, so that a view shown again over
    // the same rows, layout, width and font need not measure them again.
    struct Placement {
        std::uint64_t version = 0;
        TaskListLayout layout = TaskListLayout::List;
        int width = -1;
        QString font;
        std::vector<QRect> rects;
        int content_width = 0;
        int content_height = 0;
        // Each row's height as laid out last (in `layout`, at
        // `content_width`, in `font`), carried by set_rows through the
        // rows' moves, removals and insertions; -1 where a row is new, its
        // drawn content changed or it fades. A change of one task then
        // measures that row alone.
        std::vector<int> heights;
    };
    Placement& placement() const { return m_placement; }

private:
    BoardRows m_rows;
    std::uint64_t m_version = 0;
    mutable Placement m_placement;
    std::vector<Key> m_keys;
    std::vector<std::uint64_t> m_content;
};

// What the board's rows do, as ports: the window's operations by default.
struct BoardActions {
    std::function<void(const TaskReference&)> toggle;
    std::function<void(const TaskReference&)> select;
    std::function<void(std::size_t group)> toggle_group;
    // The section menu of a group, to hang from `corner` (global: the
    // button's bottom-right corner).
    std::function<void(std::size_t group, QPoint corner)> section_menu;
    // A right click on a row.
    std::function<void(const TaskReference&, QPoint global)> context_menu;
};

class BoardView final : public QAbstractItemView {
    Q_OBJECT
public:
    explicit BoardView(QWidget* parent = nullptr);
    ~BoardView() override;

    void set_board_model(BoardModel* model);
    // Another model and layout at once: the rows are laid out once.
    void set_board(BoardModel* model, TaskListLayout layout);
    BoardModel* board_model() const { return m_model; }
    void set_actions(BoardActions actions) { m_actions = std::move(actions); }
    // What the rows draw beside the model: the layout, the selected task,
    // the running inks (and the instant they are drawn at), whether writing
    // is allowed (the quick add line's icon).
    void set_layout(TaskListLayout layout);
    TaskListLayout board_layout() const { return m_layout; }
    void set_selected(std::optional<task_fields::TaskKey> selected);
    void set_ink(const task_ink::CompletionInk* ink, task_ink::Instant now);
    void set_writable(bool writable);
    // The quick add line while its row is listed.
    void set_quick_add(QLineEdit* edit);
    // Runs first in every paint: the board evaluates again there when the
    // rows point into a list that was replaced since.
    void set_before_paint(std::function<void()> check) { m_before_paint = std::move(check); }
    // A sideways scroll to come back to, taken once the content is that wide.
    void restore_horizontal(int position);

    // Where hits land, in viewport coordinates.
    enum class Hit : std::uint8_t { None, Completion, Select, GroupToggle, SectionMenu };
    struct HitResult {
        Hit hit = Hit::None;
        int row = -1;
    };
    HitResult hit_at(QPoint viewport_point) const;
    // A row's rect in content coordinates (before scrolling).
    QRect content_rect(int row) const;
    QRect completion_rect(int row) const;
    QSize content_size() const { return { m_content_width, m_content_height }; }

    // QAbstractItemView.
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void place_quick_add();
    int row_height(int row, int content_width) const;
    // The badge widths of a row's task, measured once per task content.
    const std::vector<float>& badge_widths(int row) const;

    BoardModel* m_model = nullptr;
    BoardActions m_actions;
    TaskListLayout m_layout = TaskListLayout::List;
    std::optional<task_fields::TaskKey> m_selected;
    const task_ink::CompletionInk* m_ink = nullptr;
    task_ink::Instant m_now {};
    bool m_writable = false;
    // The current row's ring shows once keys are used.
    bool m_keyboard = false;
    std::optional<int> m_restore_x;
    bool m_has_dust = false;
    int m_hover_button = -1;
    std::function<void()> m_before_paint;
    const QPixmap& dust_picture(const BoardRow& row) const;
    mutable std::map<std::string, QPixmap> m_dust_pictures;
    QLineEdit* m_quick_add = nullptr;
    std::vector<QRect> m_rects;
    int m_content_width = 0;
    int m_content_height = 0;
    HitResult m_pressed;
    mutable std::unordered_map<std::uint64_t, std::vector<float>> m_badge_widths;
    // Each row's entry of m_badge_widths, for the rows of one version of the
    // model in one font: a width change (the filter panel opening beside the
    // board) lays out tens of thousands of rows without hashing each task.
    mutable std::vector<const std::vector<float>*> m_row_badges;
    mutable std::uint64_t m_row_badges_version = 0;
    mutable QString m_badges_font;
    // The badges painted last, in viewport coordinates, for their tooltips.
    std::vector<std::pair<QRect, QString>> m_badges;
};

// The ports of a window's board.
struct BoardPorts {
    // The snapshot gate every row action passes first.
    std::function<void(Workspace&, std::function<void(Workspace&)>)> gate;
    // Takes the keyboard away from the editor pages before the quick add line
    // takes it.
    std::function<void(Workspace&)> focus_native_task_input;
    // The inspector of the selected task and the filter panel, built when
    // shown; none leaves the place empty.
    std::function<QWidget*()> inspector;
    std::function<QWidget*()> filter_panel;
    // The clock the inks run on.
    const task_ink::MonotonicClock* clock = nullptr;
    // Overrides of the row actions (tests).
    std::optional<BoardActions> actions;
    // A list of this many tasks or more is evaluated off the UI thread, on
    // `run_evaluation` (none: the window's background executor); a shorter
    // one costs less than a frame and is evaluated in place.
    std::size_t background_from = 2000;
    // (The job is a BackgroundJob of the workspace's ports.)
    std::function<void(std::function<std::function<void()>()> job)> run_evaluation;
};

// The board of a window: the open task-list document's (`document`) or the
// tasks section's. It follows the workspace on every frame, evaluating again
// only when the tasks, the view, the inks' phases, the collapse flags or the
// layout changed; a large list off the UI thread, showing the rows it had
// until the new ones come.
QWidget* board_view(Workspace& workspace, bool document, bool show_task_page, BoardPorts ports);

// The board widget's view (for tests and the look tool).
BoardView* board_view_of(QWidget* board);

// How the last evaluation off the UI thread of a window's board (the
// task-list document's, or the tasks section's) went: its road and the tasks
// it compared field by field (BoardEvaluator); none before one, or once the
// board's list became short enough to be evaluated in place. For tests.
struct BoardEvaluationRoad {
    BoardEvaluator::Road road = BoardEvaluator::Road::Whole;
    std::size_t compared = 0;
};
std::optional<BoardEvaluationRoad> last_board_evaluation(Workspace& workspace, bool document);

} // namespace tavrik_desktop::workspace::view::task_list
