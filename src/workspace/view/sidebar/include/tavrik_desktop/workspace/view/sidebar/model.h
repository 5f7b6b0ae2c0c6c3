// The list model of the sidebar's tree rows and the delegate that paints
// them. Rows are replaced as a whole when build_sidebar_rows gives another
// list; a fading row's size changes from frame to frame without a rebuild.
// UI thread only.
#pragma once

#include "tavrik_desktop/workspace/view/sidebar/rows.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <memory>
#include <optional>
#include <vector>

namespace tavrik_desktop::workspace::view::sidebar {

class SidebarModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        // The row's element id (QString).
        IdRole = Qt::UserRole + 1,
        // RowKind as int.
        KindRole,
        ActiveRole,
        CollapsedRole,
        DraggableRole,
        DepthRole,
        IconRole,
    };

    explicit SidebarModel(const paper_dust::MonotonicClock& clock, QObject* parent = nullptr);
    // Large rows are freed on the thread pool, as replaced rows are.
    ~SidebarModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    using Rows = std::shared_ptr<const std::vector<SidebarRow>>;

    // Replaces the rows when they differ (a model reset); true when they did.
    // Large replaced rows, and large rows not taken, are freed on the thread
    // pool.
    bool set_rows(std::vector<SidebarRow> rows);
    // The same for rows already compared off the UI thread with `compared`
    // (`same` says how that went): while the model still holds `compared`,
    // the comparison is not made again. The handle is let go first, so the
    // replaced rows are not left to the caller to free.
    bool set_rows(std::vector<SidebarRow> rows, Rows compared, bool same);
    const std::vector<SidebarRow>& rows() const { return *m_rows; }
    // The rows held now, never changed in place: a worker may compare them.
    Rows shared_rows() const { return m_rows; }
    const SidebarRow* row(const QModelIndex& index) const;
    // A frame of the fading rows: their sizes change, nothing is rebuilt.
    // Only the first frame of a list of rows looks at every row.
    void advance_dust();
    const paper_dust::MonotonicClock& clock() const { return m_clock; }

private:
    void replace(std::vector<SidebarRow> rows);

    Rows m_rows;
    // The rows of m_rows with dust, found at its first frame: a frame comes
    // sixty times a second, and the rows may be 100,000.
    std::optional<std::vector<int>> m_dusty;
    const paper_dust::MonotonicClock& m_clock;
};

// Whether two row lists show the same (rows of the same root text are of
// the same root). Any thread.
bool same_rows(const std::vector<SidebarRow>& a, const std::vector<SidebarRow>& b);

// Paints the rows with the sidebar's sizes and colours.
class SidebarDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The box of the row's body (the part that highlights), within `rect`.
    static QRect body(const SidebarRow& row, const QRect& rect);
    // The chevron's hit box of a folder, task list or disclosure row; empty
    // for rows without one.
    static QRect chevron(const SidebarRow& row, const QRect& rect);
    // The restore button's hit box of a trash item (28 × 28 at the right,
    // 4 px in); empty for other rows.
    static QRect restore_button(const SidebarRow& row, const QRect& rect);
    // Paints `row` in `rect` as it looks without any fade.
    static void paint_row(QPainter& painter, const SidebarRow& row, const QRect& rect, bool hovered, bool focused);
};

} // namespace tavrik_desktop::workspace::view::sidebar
