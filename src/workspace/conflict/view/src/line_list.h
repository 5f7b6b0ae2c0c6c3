// The comparison's lines as one list view: a model over the conflict's
// lines and a delegate that paints each row's check box, label chip and text.
// Internal to the dialog. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/conflict/conflict.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <vector>

namespace tavrik_desktop::workspace::conflict::view::detail {

// Row height without the gap before a new run.
inline constexpr int ROW_HEIGHT = 26;
inline constexpr int RUN_GAP = 6;

// The rows' extra role: the row's element id "conflict-line-<index>".
inline constexpr int ELEMENT_ID_ROLE = Qt::UserRole + 1;

class LineModel final : public QAbstractListModel {
public:
    // `toggle` is asked to change a row's choice (the dialog applies it).
    LineModel(Conflict& conflict, std::function<void(int row, bool selected)> toggle, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The line as shown (trailing "\r" and "\n" cut) and as the result
    // input holds it (a "\r\n" break as "\n"), and where a run starts.
    const QString& shown(int row) const { return m_rows[std::size_t(row)].shown; }
    const QString& in_result(int row) const { return m_rows[std::size_t(row)].in_result; }
    bool starts_run(int row) const { return m_rows[std::size_t(row)].starts_run; }
    const ComparisonLine& line(int row) const;
    // Tells the view that a row's choice changed.
    void row_changed(int row);

private:
    struct Row {
        QString shown;
        QString in_result;
        bool starts_run = false;
    };
    QPointer<Conflict> m_conflict;
    std::function<void(int, bool)> m_toggle;
    std::vector<Row> m_rows;
};

// The result input's text of a line: "\r\n" as "\n" (the input's own break).
QString result_text(std::string_view text);

class LineDelegate final : public QStyledItemDelegate {
public:
    LineDelegate(const LineModel& model, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

private:
    const LineModel& m_model;
};

} // namespace tavrik_desktop::workspace::conflict::view::detail
