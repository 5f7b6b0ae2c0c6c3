// The window's own simple views of the slots whose views come later.
#include "tavrik_desktop/workspace/view/slots.h"

#include "tavrik_desktop/workspace/view/workspace_window.h"

#include "tavrik_desktop/workspace/view/header/header_bar.h"

#include "default_views.h"

#include <QBoxLayout>
#include <QWidget>

namespace tavrik_desktop::workspace::view {

namespace {

// Holds a header-bar or tab-strip view and applies the workspace to it on
// every refresh.
class Refreshed final : public QWidget, public FrameView {
public:
    explicit Refreshed(QWidget* inner) : m_inner(inner)
    {
        setObjectName(inner->objectName() + QStringLiteral("-slot-view"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(inner);
    }
    void apply_frame(const Frame&) override { refresh_view(m_inner); }

private:
    QWidget* m_inner;
};

} // namespace

ContentSlots default_slots()
{
    ContentSlots s;
    s.sidebar = [](const SlotContext& c) { return detail::simple_sidebar(c.workspace); };
    s.header_bar = [](const SlotContext& c) -> QWidget* { return new Refreshed(header(c.workspace)); };
    s.tab_strip = [](const SlotContext& c) -> QWidget* { return new Refreshed(note_tabs(c.workspace)); };
    s.document_view = [](const SlotContext& c) { return detail::simple_document_view(c.workspace); };
    s.task_board = [](const SlotContext& c) { return detail::simple_task_board(c.workspace); };
    s.search_results = [](const SlotContext& c) { return detail::simple_search(c.workspace); };
    s.calendar = [](const SlotContext& c) { return detail::simple_calendar(c.workspace); };
    s.setup_screen = [](const SlotContext& c) { return detail::simple_setup(c.workspace, c.window); };
    s.feature_intro = [](const SlotContext& c) {
        return detail::feature_intro(c.workspace, c.frame.content == Content::CalendarIntro);
    };
    s.wizard = [](const SlotContext&) { return detail::blank(); };
    s.inspector = [](const SlotContext& c) { return detail::simple_inspector(c.workspace); };
    return s;
}

} // namespace tavrik_desktop::workspace::view
