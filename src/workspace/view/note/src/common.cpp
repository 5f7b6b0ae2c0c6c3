/*
 * Gathers the workspace's state into the facts the document view is refreshed with, and keeps the
 * note widgets current. document_facts() reads the session, sync and page flags in one pass and
 * asks dragging_document() for the sidebar drag. follow_workspace() folds bursts of changes into
 * one refresh per turn of the event loop; keep_styled() sets a view's sheet again after a theme
 * change, and with_colours() fills colour names into a sheet.
 */
#include "widgets.h"

#include "tavrik_desktop/theme/style_sheet.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QTimer>

#include <algorithm>

namespace tavrik_desktop::workspace::view::note {

DocumentFacts document_facts(const Workspace& workspace, bool dialog_blocks, bool sidebar_floating)
{
    DocumentFacts facts;
    const auto& session = workspace.session;
    const tavrik_notebook::NotebookPath* document = session ? session->selection().document() : nullptr;
    // With no document selected every fact stays false, the drag and the task page included.
    if (!document)
        return facts;
    facts.canvas_document = document->is_canvas();
    const std::string_view text = session->editor() ? std::string_view(session->editor()->text) : std::string_view();
    if (!facts.canvas_document && is_task_list_document(*document, text))
        facts.task_list_document = *document;
    // A dialog does not cover the pages (see derive_frame).
    (void)dialog_blocks;
    const bool covered = sidebar_floating || workspace.sync_running;
    facts.canvas_page_shown = facts.canvas_document && !covered;
    // Not tied to an open task list: a canvas can show a selected task's inspector too.
    facts.task_page_shown = !covered && !workspace.pages.task_failed;
    facts.note.note_page_shown = !facts.canvas_document && !facts.task_list_document && !covered
        && !workspace.pages.markdown_fallback;
    facts.note.dragging_entry = dragging_document();
    return facts;
}

bool dragging_document()
{
    const auto& current = drag::DragRecord::global().current();
    return current && current->entry() && current->entry()->is_document;
}

} // namespace tavrik_desktop::workspace::view::note

namespace tavrik_desktop::workspace::view::note::detail {

void follow_workspace(QWidget* view, Workspace& workspace, std::function<void()> refresh)
{
    // Shared by both lambdas: three changes in one turn find it set after the first and post one
    // refresh.
    auto posted = std::make_shared<bool>(false);
    QObject::connect(&workspace, &Workspace::changed, view, [view, posted, refresh] {
        if (*posted)
            return;
        *posted = true;
        QTimer::singleShot(0, view, [posted, refresh] {
            *posted = false;
            // The flag is already down, so a change made by the refresh itself posts another one
            // rather than being lost.
            refresh();
        });
    });
}

QString with_colours(QString sheet)
{
    const theme::Colours& colours = theme::kit().colours;
    std::vector<std::string_view> names = theme::Colours::slot_names();
    // Longest first, so that "@primary" does not eat "@primary_hover".
    std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (std::string_view name : names) {
        const QString key = QLatin1Char('@') + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (sheet.contains(key))
            sheet.replace(key, theme::style::css_colour(*colours.slot(name)));
    }
    return sheet;
}

void keep_styled(QWidget* view, std::function<QString()> sheet)
{
    // `sheet` is called anew on each theme change, so it has to read the theme when called, not
    // capture colours.
    view->setStyleSheet(sheet());
    QObject::connect(&theme::Theme::global(), &theme::Theme::changed, view, [view, sheet] { view->setStyleSheet(sheet()); });
}

} // namespace tavrik_desktop::workspace::view::note::detail
