// The note view, its drop areas and the document view around it.
#include "widgets.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/theme/theme.h"
#include "tavrik_desktop/workspace/view/drag/sidebar_drag.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

namespace tavrik_desktop::workspace::view::note::detail {

namespace {

// Handed to keep_styled as a function, not as a finished string, so each call resolves the @
// colour names afresh. The selectors match object names: a widget whose setObjectName differs from
// the name here silently loses its style.
QString note_sheet()
{
    return with_colours(QStringLiteral(R"(
#note-footer { border-top: 1px solid @border; background-color: @background; }
#note-footer-text { color: @muted_foreground; font-size: 14px; }
#note-drop-hint { color: @muted_foreground; font-size: 15px; }
#note-fallback-banner { background-color: @secondary; }
#note-fallback-text { font-size: 14px; color: @foreground; }
#note-visual { background-color: @background; }
#note-source { background-color: @sidebar; }
#note-source[split="true"] { border-left: 1px solid @border; }
#markdown-preview, #note-source-input { background-color: transparent; border: none; color: @foreground; }
#note-source-input { selection-background-color: @selection; }
#note-view QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 1px 2px 1px; }
#note-view QScrollBar::handle:vertical { background: @scrollbar_thumb; border-radius: 4px; min-height: 28px; }
#note-view QScrollBar::handle:vertical:hover { background: @scrollbar_thumb_hover; }
#note-view QScrollBar:horizontal { background: transparent; height: 10px; margin: 1px 2px 1px 2px; }
#note-view QScrollBar::handle:horizontal { background: @scrollbar_thumb; border-radius: 4px; min-width: 28px; }
#note-view QScrollBar::add-line, #note-view QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
#note-view QScrollBar::add-page, #note-view QScrollBar::sub-page { background: none; }
)"));
}

// Worked out anew on every call and not stored, because the selection, the writable flag and a
// running sync can all change while a drag is under way. Without a workspace or session the result
// is empty, and NoteView::refresh then turns both areas off as targets.
std::optional<std::filesystem::path> drop_target_of(const Workspace* workspace)
{
    if (!workspace || !workspace->session)
        return std::nullopt;
    return drop_target(workspace->notebook_root(), workspace->session->selection().document(),
        workspace->session->writable(), workspace->sync_running);
}

// The primary-coloured frame of a drop target under an acceptable drag.
class DropBorder final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QPen(theme::to_qcolor(theme::kit().colours.primary), 1));
        painter.setBrush(Qt::NoBrush);
        // A one pixel pen is centred on its path, so half a pixel of inset keeps the stroke inside
        // the widget. At 100 by 40 the path runs from 0.5 to 99.5 across and from 0.5 to 39.5
        // down, which covers exactly the outermost pixels.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

} // namespace

// One class serves both bodies. The note area gets a layout and a hint here; the plain area gets
// neither, so m_hint stays null there and NoteView adds its layout.
DropArea::DropArea(Workspace& workspace, NotePage* page, bool note_area, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_page(page), m_note_area(note_area)
{
    setObjectName(note_area ? QStringLiteral("note-area") : QStringLiteral("note-plain"));
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The frame is kept out of any layout, since it has to lie over the content; set_hovering and
    // resizeEvent size it by hand.
    m_border = new DropBorder(this);
    m_border->setObjectName(QStringLiteral("note-drop-border"));
    // The frame spans the whole area, so without this it would take the mouse input meant for the
    // widgets under it.
    m_border->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_border->hide();
    if (note_area) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_hint = new QLabel(QString::fromUtf8(locale::tr("Upuść, aby wstawić link").data()), this);
        m_hint->setObjectName(QStringLiteral("note-drop-hint"));
        m_hint->setAlignment(Qt::AlignCenter);
        m_hint->setTextFormat(Qt::PlainText);
        m_hint->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_hint->hide();
        layout->addWidget(m_hint, 1, Qt::AlignCenter);
    }
}

// Called at the end of set_state, after m_drop_target has its new value, because hint_shown reads
// that field.
void DropArea::refresh_hint()
{
    if (m_hint)
        m_hint->setVisible(hint_shown());
}

void DropArea::set_state(bool drop_target, bool measuring)
{
    m_drop_target = drop_target;
    setAcceptDrops(drop_target);
    // An area that stops being a target in the middle of a drag takes its frame down here and
    // doesn't wait for a leave event.
    if (!drop_target)
        set_hovering(false);
    // Stored before the call below, which returns at once while m_measuring is false.
    m_measuring = measuring;
    if (measuring)
        schedule_placement();
    refresh_hint();
}

void DropArea::set_hovering(bool hovering)
{
    m_hovering = hovering;
    m_border->setGeometry(rect());
    m_border->setVisible(hovering);
    // Children added after the constructor, such as the plain editor that NoteView makes late,
    // stack above the frame until it is raised again.
    m_border->raise();
}

// Judges the drag that an event carries, through its mime data. The cheap flag is tested first, so
// an area that is no target never reads the record.
bool DropArea::acceptable(const QMimeData* data) const
{
    if (!m_drop_target)
        return false;
    const auto drag = drag::DragRecord::global().read(data);
    return drag && accepts_drop(drop_target_of(m_workspace), *drag);
}

// The hint has to appear before the pointer reaches the area, when there is no event to read, so
// this asks the record for its current drag and not for mime data.
bool DropArea::hint_shown() const
{
    if (!m_note_area || !m_drop_target)
        return false;
    const auto& current = drag::DragRecord::global().current();
    return current && accepts_drop(drop_target_of(m_workspace), *current);
}

void DropArea::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptable(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    set_hovering(true);
}

// Asked again on every move, so a sync that starts during the drag can turn an accepted drag into
// a refused one.
void DropArea::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptable(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropArea::dragLeaveEvent(QDragLeaveEvent*) { set_hovering(false); }

void DropArea::dropEvent(QDropEvent* event)
{
    // Comes before the checks, so the frame goes away on the refused path as well.
    set_hovering(false);
    const auto drag = m_drop_target ? drag::DragRecord::global().read(event->mimeData()) : std::nullopt;
    // The target is worked out once more at the moment of the drop; an earlier accepted enter or
    // move isn't relied on. Without a page there is nothing to insert into, so the drop is
    // ignored.
    if (!drag || !accepts_drop(drop_target_of(m_workspace), *drag) || !m_page) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const QPoint local = event->position().toPoint();
    // The page gets the point in window coordinates, the same space that place() uses for the
    // editor's bounds.
    const QPoint point = mapTo(window(), local);
    // The plain editor's character under the pointer, for a drop into it.
    std::optional<int> source_position;
    for (SourceEditor* source : findChildren<SourceEditor*>()) {
        if (!source->isVisible())
            continue;
        // Mapped to the viewport and not to the editor, so a drop on a scroll bar or margin
        // doesn't count as a place in the text. mapFrom needs this area to be an ancestor of the
        // viewport, which findChildren ensures.
        const QPoint inside = source->viewport()->mapFrom(this, local);
        if (source->viewport()->rect().contains(inside)) {
            source_position = source->note_position_at(inside);
            break;
        }
    }
    // The source position is empty when no visible plain editor lies under the pointer, which
    // leaves the page only the window point to go by.
    m_page->insert_dropped_document_link(drag->entry()->root, drag->entry()->path, point, source_position);
}

void DropArea::resizeEvent(QResizeEvent*)
{
    m_border->setGeometry(rect());
    schedule_placement();
}
void DropArea::moveEvent(QMoveEvent*) { schedule_placement(); }

void DropArea::showEvent(QShowEvent*)
{
    // Done at each show, since the area may have been given a new parent chain while hidden. A new
    // placement is also due, because place() does nothing for a hidden area.
    watch_ancestors();
    schedule_placement();
}

bool DropArea::eventFilter(QObject*, QEvent* event)
{
    // A move or resize of any widget around the area moves it in the window.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        schedule_placement();
    // The filter only observes: returning true would keep the ancestor from handling its own move
    // or resize.
    return false;
}

// Drops the old filters before installing new ones, so a widget that has left the chain no longer
// triggers placements.
void DropArea::watch_ancestors()
{
    for (const auto& watched : m_watched)
        if (watched)
            watched->removeEventFilter(this);
    m_watched.clear();
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_watched.emplace_back(ancestor);
        // Placement is measured relative to the window, so nothing above it can change the result.
        if (ancestor->isWindow())
            break;
    }
}

void DropArea::schedule_placement()
{
    // Many requests fold into one: if a resize, a move and an ancestor's resize arrive in the same
    // turn, the first posts the call and the other two return here.
    if (!m_note_area || !m_measuring || m_placement_posted)
        return;
    m_placement_posted = true;
    // At the end of this loop turn, with the bounds the layout settled on;
    // a view or workspace gone by then makes it a no-op.
    QPointer<DropArea> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self)
            self->place();
    }, Qt::QueuedConnection);
}

void DropArea::place()
{
    // Cleared before the early return. If it stayed set when the area is hidden,
    // schedule_placement would refuse every later request.
    m_placement_posted = false;
    if (!m_workspace || !m_page || !m_measuring || !isVisible())
        return;
    // An area of 800 by 600 whose corner sits at 240, 92 in the window is passed on as the
    // rectangle 240, 92, 800, 600.
    m_page->place_editor(QRect(mapTo(window(), QPoint(0, 0)), size()));
}

// Builds the page body and the plain body one above the other in a single column; refresh shows
// exactly one of them. The follows flag decides whether the view tracks the workspace itself or
// relies on its owner calling apply.
NoteView::NoteView(Workspace& workspace, NotePage* page, const NoteFacts& facts, bool follows, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_page(page), m_facts(facts)
{
    setObjectName(QStringLiteral("note-view"));
    setMinimumSize(0, 0);
    // The sheet before the children: each takes it as it is made, where a
    // sheet set over them all would restyle the whole tree once more.
    keep_styled(this, note_sheet);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_page_body = new QWidget(this);
    m_page_body->setObjectName(QStringLiteral("note-page-body"));
    auto* page_layout = new QVBoxLayout(m_page_body);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(0);
    m_toolbar = new NoteToolbar(page, m_page_body);
    page_layout->addWidget(m_toolbar);
    m_note_area = new DropArea(workspace, page, true, m_page_body);
    page_layout->addWidget(m_note_area, 1);
    m_page_footer = new NoteFooter(workspace, m_page_body);
    page_layout->addWidget(m_page_footer);
    layout->addWidget(m_page_body, 1);

    // The plain body is made when it first shows (see refresh): behind the
    // page it would only add to every note switch's work on the UI thread.
    m_plain_column = new DropArea(workspace, page, false, this);
    auto* plain_layout = new QVBoxLayout(m_plain_column);
    plain_layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_plain_column, 1);

    if (follows)
        follow_workspace(this, workspace, [this] { refresh(); });
    // Only the drag fact is renewed here; the other facts stay as last applied. With this view as
    // the context object, the connection ends when the view is destroyed.
    connect(&drag::DragRecord::global(), &drag::DragRecord::changed, this, [this] {
        m_facts.dragging_entry = dragging_document();
        refresh();
    });
    refresh();
}

void NoteView::apply(const NoteFacts& facts)
{
    m_facts = facts;
    refresh();
}

// Brings every part in line with m_facts and the workspace. It runs from the constructor, from
// apply, on drag changes and, if the view follows, on workspace changes, so it must bear being
// repeated with nothing changed.
void NoteView::refresh()
{
    Workspace* w = m_workspace;
    if (!w)
        return;
    const bool page_body = m_facts.note_page_shown;
    const bool target = drop_target_of(w).has_value();
    // The plain body takes its mode before it shows, so a pane it hides is
    // never shown on the way.
    if (!page_body) {
        // Made once and then kept, so later switches back to the plain body only refresh it.
        if (!m_native) {
            m_native = new NativeNote(*w, m_plain_column);
            m_plain_column->layout()->addWidget(m_native);
        }
        m_native->refresh();
    }
    m_page_body->setVisible(page_body);
    m_plain_column->setVisible(!page_body);
    m_toolbar->setVisible(page_body && w->pages.mode != EditorMode::Markdown && !m_facts.dragging_entry);
    m_toolbar->refresh();
    m_page_footer->setVisible(page_body && !w->note_window);
    m_page_footer->refresh();
    // Measuring stops while a document is dragged and resumes after it, and the resuming call
    // posts a fresh placement. For a writable note page the arguments go from true, true to true,
    // false during the drag and back again.
    m_note_area->set_state(page_body && target, page_body && !m_facts.dragging_entry);
    m_plain_column->set_state(!page_body && target, false);
}

DocumentView::DocumentView(Workspace& workspace, DocumentPorts ports, QWidget* parent)
    : QWidget(parent), m_workspace(&workspace), m_ports(std::move(ports))
{
    setObjectName(QStringLiteral("document-view"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window hands it the facts on each of its refreshes: a turn of its
    // own after every change would draw the same state once more.
}

// Decides between rebuilding the row and updating it in place. The new facts are compared with the
// stored ones first, so m_layout and m_facts may only be overwritten after that.
void DocumentView::apply(const DocumentFacts& facts)
{
    Workspace* w = m_workspace;
    if (!w)
        return;
    const DocumentLayout layout = document_layout(facts.canvas_document, facts.task_list_document.has_value(),
        w->inspector.selected_task.has_value(), w->history != nullptr);
    // A popover over the canvas must not drop its gesture, mouse grab or caches.
    const bool canvas_rebuild = !m_ports.apply_canvas || !m_canvas;
    // The first call has no stored layout and always rebuilds. Later, if only canvas_page_shown
    // flips while a canvas and its apply port exist, canvas_rebuild is false and the canvas is
    // told in place; without that port the same flip rebuilds the row.
    const bool rebuild_needed = !m_layout || *m_layout != layout
        || (m_facts && ((canvas_rebuild && m_facts->canvas_page_shown != facts.canvas_page_shown)
            || m_facts->task_page_shown != facts.task_page_shown
            || m_facts->task_list_document != facts.task_list_document));
    if (rebuild_needed)
        rebuild(layout, facts);
    else if (m_canvas && m_ports.apply_canvas && m_facts && m_facts->canvas_page_shown != facts.canvas_page_shown)
        m_ports.apply_canvas(m_canvas, facts.canvas_page_shown);
    m_layout = layout;
    m_facts = facts;
    if (m_note)
        m_note->apply(facts.note);
    if (m_history_panel) {
        // Keeps the row width at one or more, for a view that has not been laid out yet and
        // reports zero.
        const int row = std::max(width(), 1);
        m_history_panel->setFixedWidth(inspector_panel_width(w->details_width, row));
    }
}

// Needs a live workspace, which apply has checked. The cast below relies on the constructor having
// installed a QHBoxLayout.
void DocumentView::rebuild(const DocumentLayout& layout, const DocumentFacts& facts)
{
    Workspace& w = *m_workspace;
    auto* row = static_cast<QHBoxLayout*>(this->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        // Deleting a layout item doesn't delete its widget, so the two are released separately.
        // The widget goes later, from the event loop, so that a call that started inside it can
        // still return.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The old widgets await deletion, and apply uses these pointers to choose whom to update, so
    // they are cleared before the new body is made.
    m_note = nullptr;
    m_canvas = nullptr;
    m_history_panel = nullptr;
    auto place = [&](QWidget* widget, int stretch) {
        // A port that is unset or returns null still gets an empty widget, so the row keeps its
        // stretch and callers can use the result without a check.
        if (!widget)
            widget = new QWidget;
        widget->setParent(this);
        row->addWidget(widget, stretch);
        return widget;
    };
    auto divider = [&] {
        if (m_ports.divider)
            return place(m_ports.divider(w), 0);
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("panel-divider"));
        line->setFixedWidth(1);
        line->setAttribute(Qt::WA_StyledBackground, true);
        line->setStyleSheet(with_colours(QStringLiteral("background-color: @border;")));
        return place(line, 0);
    };
    switch (layout.body) {
    case DocumentBody::Canvas:
        // Stays null without a port, even though place puts a filler in the row; apply then treats
        // a canvas page change as a reason to rebuild.
        m_canvas = m_ports.canvas_view ? m_ports.canvas_view(w, facts.canvas_page_shown) : nullptr;
        place(m_canvas, 1);
        break;
    case DocumentBody::TaskBoard:
        // The dereference requires that document_layout picks this body only when a task list
        // document is present.
        place(m_ports.board ? m_ports.board(w, *facts.task_list_document, facts.task_page_shown) : nullptr, 1);
        break;
    case DocumentBody::Note:
        // Doesn't follow the workspace itself, since apply passes it the facts right after the
        // rebuild and on each later call.
        m_note = new NoteView(w, m_ports.page, facts.note, false, this);
        place(m_note, 1);
        break;
    }
    if (layout.task_inspector) {
        divider();
        QWidget* inspector = place(m_ports.inspector ? m_ports.inspector(w, facts.task_page_shown) : nullptr, 0);
        // A name chosen by the port wins; the default is set only when the widget came without
        // one.
        inspector->setObjectName(inspector->objectName().isEmpty() ? QStringLiteral("task-inspector") : inspector->objectName());
    }
    if (layout.history_inspector) {
        divider();
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("history-inspector"));
        auto* panel_layout = new QVBoxLayout(panel);
        panel_layout->setContentsMargins(0, 0, 0, 0);
        if (m_ports.history)
            if (QWidget* content = m_ports.history(w))
                panel_layout->addWidget(content);
        // Takes no stretch; apply fixes its width straight after this rebuild, because the pointer
        // is then set.
        m_history_panel = place(panel, 0);
    }
}

} // namespace tavrik_desktop::workspace::view::note::detail

namespace tavrik_desktop::workspace::view::note {

QWidget* document_view(Workspace& workspace, DocumentPorts ports, QWidget* parent)
{
    return new detail::DocumentView(workspace, std::move(ports), parent);
}

// A null view or a widget of another type makes the cast yield null, and the call does nothing.
void apply_document_facts(QWidget* view, const DocumentFacts& facts)
{
    if (auto* document = dynamic_cast<detail::DocumentView*>(view))
        document->apply(facts);
}

// Starts from default facts and follows the workspace, unlike the note view inside a document
// view. With a null parent, the caller has to delete it.
QWidget* note_view(Workspace& workspace, NotePage* page, QWidget* parent)
{
    return new detail::NoteView(workspace, page, NoteFacts {}, true, parent);
}

void apply_note_facts(QWidget* view, const NoteFacts& facts)
{
    if (auto* note = dynamic_cast<detail::NoteView*>(view))
        note->apply(facts);
}

} // namespace tavrik_desktop::workspace::view::note
