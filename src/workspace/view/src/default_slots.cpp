// The window's own simple views of the slots whose views come later.
#include "tavrik_desktop/workspace/view/slots.h"

#include "tavrik_desktop/workspace/view/workspace_window.h"

#include "default_views.h"

namespace tavrik_desktop::workspace::view {

ContentSlots default_slots()
{
    ContentSlots s;
    s.sidebar = [](const SlotContext& c) { return detail::simple_sidebar(c.workspace); };
    s.header_bar = [](const SlotContext& c) { return detail::simple_header(c.workspace, c.window); };
    s.tab_strip = [](const SlotContext& c) { return detail::simple_tab_strip(c.workspace); };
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
