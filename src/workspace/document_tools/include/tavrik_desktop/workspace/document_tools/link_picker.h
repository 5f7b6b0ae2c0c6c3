// The link picker's view: a search field over a list of the notebook's other
// documents ("note-link-results", uniform 48 px rows painted by a delegate
// over a small model of the matches, so a large notebook costs one model
// reset per keystroke). Up and Down move the highlight round the matches,
// Enter or a click inserts a link to a document, Escape closes. Built inside
// the modal window by pick_web_note_link; UI thread only.
#pragma once

#include "tavrik_desktop/workspace/types.h"
#include "tavrik_notebook/path.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <cstddef>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::document_tools {

class MatchModel;

class LinkPicker final : public QWidget {
    Q_OBJECT
public:
    // `candidates` in tree order; each is lowered once here.
    LinkPicker(Workspace& workspace, NotebookPath document, std::vector<NotebookPath> candidates,
        QWidget* parent = nullptr);
    ~LinkPicker() override;

    // Indices into `candidates` of the documents the search text matches.
    const std::vector<std::size_t>& matches() const { return m_matches; }
    // Moves the highlight by `delta` (wrapping) and scrolls it into view.
    void step(int delta);
    // Inserts a link to `chosen` after closing the picker; false (the picker
    // stays open) when no link can be formed.
    bool insert(const NotebookPath& chosen);

    QPointer<Workspace> workspace;
    NotebookPath document;
    std::vector<NotebookPath> candidates;
    QLineEdit* query = nullptr;
    std::size_t selected = 0;
    QListView* scroll = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void search_changed();
    void insert_selected();
    void show_state();

    std::vector<std::string> m_texts;
    std::vector<std::size_t> m_matches;
    MatchModel* m_model = nullptr;
    QLabel* m_empty = nullptr;
};

} // namespace tavrik_desktop::workspace::document_tools
