/*
 * Decides what a window shows, as plain values and without touching a widget. frame_input copies
 * the facts out of the workspace, and derive_frame combines them with the viewport width and the
 * current drag into a Frame. floating_top and history_rule then work from that finished frame.
 */
#include "tavrik_desktop/workspace/view/frame.h"

#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/workspace.h"

namespace tavrik_desktop::workspace::view {

// The order matters: the visibility flags come first, since the page actions and the content
// choice build on them, and the early returns for the wizard and the single-task window leave
// later fields at their defaults.
Frame derive_frame(const FrameInput& in, double viewport_width, ActiveDrag active_drag)
{
    Frame f;
    f.has_notebook = in.has_notebook;
    f.has_document = in.has_notebook && in.document.has_value();
    f.sidebar_shown = in.has_notebook && in.sidebar_visible && !in.note_window;
    // A viewport exactly DOCK_WIDTH wide still docks. A shown sidebar is either docked or
    // floating, and a hidden one is neither.
    f.wide = viewport_width >= DOCK_WIDTH;
    f.docked = f.sidebar_shown && f.wide;
    f.floating = f.sidebar_shown && !f.wide;
    f.tabs_shown = !in.note_window && (in.has_tabs || in.has_fading_tabs);
    f.dialog_blocks = in.dialog_blocks;
    // Only a sync run covers the pages. The web engine draws the page inside
    // the window like any other widget, so a dialog's backdrop dims it where
    // it is: it stays in place behind dialogs, as it was, at its scroll
    // position, instead of a stand-in drawn otherwise.
    f.covered = in.sync_running;
    // has_document is tested first because it guarantees that the optional document holds a value.
    if (f.has_document && is_task_list_document(*in.document, in.document_text))
        f.task_list_document = in.document;
    f.canvas_document = f.has_document && in.document->is_canvas();
    f.dragging_document = active_drag == ActiveDrag::Document;
    // A floating sidebar takes the pages away. A document drag is left out of this flag, unlike
    // the canvas one below, and is weighed when the note page's action is chosen.
    f.note_page_shown = f.has_document && !f.canvas_document && !f.floating && !f.covered && !in.markdown_fallback
        && !f.task_list_document;
    f.canvas_page_shown = f.canvas_document && !f.floating && !f.covered && !f.dragging_document;
    f.task_page_shown = in.task_selected && (f.has_document || in.section == Section::Tasks)
        && !in.task_description_fallback && !f.covered && !f.floating;

    if (in.wizard) {
        f.mode = Mode::Wizard;
        return f;
    }
    f.mode = in.task_window ? Mode::SingleTask : Mode::Normal;

    f.hide_canvas_page = !f.canvas_page_shown;
    f.hide_task_page = !f.task_page_shown;
    // With an ordinary note open under a floating sidebar, note_page_shown is false and the
    // document is neither canvas nor task list, so the action is Hide. A canvas gives
    // LeaveDocument instead.
    if (f.note_page_shown && !f.dragging_document)
        f.note_page = NotePageAction::Keep;
    else if (f.canvas_document || f.task_list_document)
        f.note_page = NotePageAction::LeaveDocument;
    else
        f.note_page = NotePageAction::Hide;

    if (f.mode != Mode::Normal)
        return f;
    f.header_shown = !in.note_window;
    if (!f.has_notebook)
        f.content = Content::Setup;
    else if (f.has_document)
        f.content = Content::Document;
    else {
        // Introductions give way to anything the user is already doing: a selected task rules out
        // both, and an open filter form, a saved view or a single active filter also skips the one
        // for tasks.
        const bool intro_allowed = !in.note_window && !in.task_selected;
        switch (in.section) {
        case Section::Tasks:
            f.content = intro_allowed && !in.task_intro_done && !in.filter_form_open && !in.saved_view_active
                    && in.active_filter_count == 0
                ? Content::TasksIntro
                : Content::Tasks;
            break;
        case Section::Search: f.content = Content::Search; break;
        case Section::Calendar:
            f.content = intro_allowed && !in.calendar_intro_done ? Content::CalendarIntro : Content::Calendar;
            break;
        }
    }
    return f;
}

int floating_top(const Frame& frame)
{
    return frame.tabs_shown ? TAB_STRIP_HEIGHT + HEADER_HEIGHT : HEADER_HEIGHT;
}

HistoryVerdict history_rule(const Frame& frame, const HistoryFacts& facts)
{
    HistoryVerdict verdict;
    if (frame.canvas_document || frame.task_list_document)
        return verdict;
    // The optional root and document are checked before they are dereferenced. History survives
    // only while both still match what is open.
    verdict.keep = facts.open_root && same_path(facts.history_root, *facts.open_root) && facts.open_document
        && facts.history_document == *facts.open_document;
    if (!verdict.keep)
        return verdict;
    // Equality means the two are out of step. If the page has gone while hidden is still false,
    // both fields become true; if the page is shown and hidden is false, nothing is changed.
    if (facts.hidden == frame.note_page_shown) {
        verdict.set_hidden = !frame.note_page_shown;
        verdict.hide_preview = !frame.note_page_shown;
    }
    return verdict;
}

FrameInput frame_input(const Workspace& w)
{
    // Fading tabs, blocking dialogs, the saved view and the filter count are not filled in here
    // and keep FrameInput's defaults unless the caller sets them.
    FrameInput in;
    in.wizard = w.wizard != nullptr;
    in.has_notebook = w.session.has_value();
    if (w.session && w.session->editor()) {
        in.document = w.session->editor()->document.path();
        in.document_text = w.session->editor()->text;
    }
    in.note_window = w.note_window;
    in.task_window = w.task_window;
    in.sidebar_visible = w.sidebar.visible;
    in.section = w.tab_strip.section;
    in.sync_running = w.sync_running;
    in.markdown_fallback = w.pages.markdown_fallback;
    in.task_description_fallback = w.pages.task_failed;
    in.has_tabs = !w.tab_strip.tabs.empty();
    in.task_selected = w.inspector.selected_task.has_value();
    in.task_intro_done = w.feature_intros.tasks;
    in.calendar_intro_done = w.feature_intros.calendar;
    in.filter_form_open = w.filter_form != nullptr;
    return in;
}

} // namespace tavrik_desktop::workspace::view
