// The document tools' backlinks: one row per note that links to the open
// one, painted by a delegate over a small model, so that a note a thousand
// others link to opens its popover without a thousand buttons. The rows
// look and act as the popover's buttons: 30 px high and 4 px apart, the
// title left-aligned at 12 px, the hover and focus colour of a secondary
// button; a click, Enter or Space opens the row's note, Up, Down, Tab and
// Backtab move between the rows (Tab past the last one leaves the list).
// The list is as tall as its rows: the popover's scroll area scrolls it,
// and only the rows in view are drawn. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/document_tools/document_tools.h"

#include <QtCore/QAbstractListModel>
#include <QtWidgets/QListView>

#include <functional>
#include <vector>

namespace tavrik_desktop::workspace::document_tools {

// The rows, in the order of the paths: the title as shown (Qt::DisplayRole)
// and the row's element id ("backlink-0", ...; ID_ROLE).
class BacklinkModel final : public QAbstractListModel {
public:
    static constexpr int ID_ROLE = Qt::UserRole + 1;

    explicit BacklinkModel(std::vector<NotebookPath> paths, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const NotebookPath& path(int row) const { return m_paths.at(static_cast<std::size_t>(row)); }

private:
    std::vector<NotebookPath> m_paths;
    std::vector<ToolRow> m_rows;
};

class BacklinkList final : public QListView {
public:
    // A row's height and the gap below it.
    static constexpr int ROW_HEIGHT = 30;
    static constexpr int ROW_GAP = 4;

    explicit BacklinkList(std::vector<NotebookPath> paths, QWidget* parent = nullptr);

    BacklinkModel& rows() { return *m_model; }
    // Called with the note of a clicked or entered row.
    std::function<void(const NotebookPath&)> open;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void open_row(const QModelIndex& index);

    BacklinkModel* m_model = nullptr;
};

} // namespace tavrik_desktop::workspace::document_tools
