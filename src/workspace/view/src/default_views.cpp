#include "default_views.h"

#include "widgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tavrik_desktop::workspace::view::detail {

QWidget* blank()
{
    return new QWidget;
}

QWidget* simple_sidebar(Workspace&)
{
    auto* w = new Fill("sidebar");
    w->setObjectName(QStringLiteral("sidebar"));
    return w;
}

// The fixed height keeps a surrounding layout from stretching or squeezing the bar; the sidebar
// and tab strip set no size of their own here.
QWidget* simple_header(Workspace&, WorkspaceWindow&)
{
    auto* w = new Fill("background");
    w->setObjectName(QStringLiteral("header-bar"));
    w->setFixedHeight(44);
    return w;
}

QWidget* simple_tab_strip(Workspace&)
{
    auto* w = new Fill("tab_bar");
    w->setObjectName(QStringLiteral("tab-strip"));
    return w;
}

QWidget* simple_document_view(Workspace&) { auto* w = new QWidget; w->setObjectName(QStringLiteral("document-view")); return w; }
QWidget* simple_task_board(Workspace&) { auto* w = new QWidget; w->setObjectName(QStringLiteral("task-board")); return w; }
QWidget* simple_search(Workspace&) { auto* w = new QWidget; w->setObjectName(QStringLiteral("note-search")); return w; }
QWidget* simple_calendar(Workspace&) { auto* w = new QWidget; w->setObjectName(QStringLiteral("calendar")); return w; }
QWidget* simple_setup(Workspace&, WorkspaceWindow&) { auto* w = new QWidget; w->setObjectName(QStringLiteral("setup-screen")); return w; }
QWidget* simple_inspector(Workspace&) { auto* w = new QWidget; w->setObjectName(QStringLiteral("task-inspector")); return w; }
QWidget* feature_intro(Workspace&, bool) { auto* w = new QWidget; w->setObjectName(QStringLiteral("feature-introduction")); return w; }

} // namespace tavrik_desktop::workspace::view::detail
