// The window's own simple views of the slots whose views come later.
#include "tavrik_desktop/workspace/view/slots.h"

#include "tavrik_desktop/workspace/view/workspace_window.h"

#include "tavrik_desktop/workspace/feature_intro/feature_intro_view.h"
#include "tavrik_desktop/workspace/onboarding/view/wizard_view.h"
#include "tavrik_desktop/workspace/view/header/header_bar.h"
#include "tavrik_desktop/workspace/view/navigation/navigation_view.h"
#include "tavrik_desktop/workspace/view/root_actions.h"
#include "tavrik_desktop/workspace/view/setup/setup_screen.h"
#include "tavrik_desktop/workspace/view/sidebar/sidebar.h"

#include "tavrik_desktop/workspace/workspace.h"

#include <QBoxLayout>
#include <QWidget>

namespace tavrik_desktop::workspace::view {

namespace {

// Holds a header-bar or tab-strip view and applies the workspace to it on
// every refresh.
class Refreshed final : public QWidget, public FrameView {
public:
    // The inner view must not be null, since its name is read here: one named "calendar" gives
    // "calendar-slot-view". Adding it to the layout makes this widget its parent, so it lives as
    // long as the wrapper and the raw pointer needs no delete. Views that are not refreshed by
    // refresh_view pass their own function.
    explicit Refreshed(QWidget* inner, void (*refresh)(QWidget*) = refresh_view) : m_inner(inner), m_refresh(refresh)
    {
        setObjectName(inner->objectName() + QStringLiteral("-slot-view"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(inner);
    }
    // The frame is ignored, so the refresh function gets nothing but the inner view to work from.
    void apply_frame(const Frame&) override { m_refresh(m_inner); }

private:
    QWidget* m_inner;
    void (*m_refresh)(QWidget*);
};

// Holds the sidebar and applies the workspace and the frame's placing to it
// on every refresh.
class SidebarSlot final : public QWidget, public FrameView {
public:
    // Unlike Refreshed, the wrapper takes a fixed name that does not depend on the inner view's.
    explicit SidebarSlot(QWidget* inner) : m_inner(inner)
    {
        setObjectName(QStringLiteral("sidebar"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(inner);
    }
    // Only the placing is handed on. derive_frame sets floating when the sidebar is shown in a
    // viewport narrower than DOCK_WIDTH.
    void apply_frame(const Frame& frame) override { sidebar::refresh_sidebar(m_inner, frame.floating); }

private:
    QWidget* m_inner;
};

// The root commands reach the operations the title row and footer share
// with the window's key actions.
class SidebarCommands final : public sidebar::SidebarActions {
public:
    void new_note(Workspace& w, QWidget& window) const override { m_commands.new_note(w, window); }
    void choose_folder(Workspace& w, QWidget& window) const override { m_commands.choose_folder(w, window); }
    void open_settings_page(Workspace& w, int page, QWidget& window) const override
    {
        m_commands.open_settings_page(w, page, window);
    }
    void refresh_notebook(Workspace& w) const override { m_commands.refresh_notebook(w); }

private:
    // Filled once when the object is made, so each sidebar holds its own set of commands and every
    // override above forwards to it.
    RootCommands m_commands = default_root_commands();
};

// The sidebar receives its actions through a shared pointer, and the wrapper is returned without a
// parent, so whoever places it takes ownership.
QWidget* sidebar_view(Workspace& workspace)
{
    return new SidebarSlot(sidebar::sidebar(workspace, std::make_shared<SidebarCommands>()));
}

} // namespace

// No view is built here. The lambdas capture nothing and take the workspace, window and frame from
// the context they are called with, so one set of slots can serve several windows.
ContentSlots default_slots()
{
    ContentSlots s;
    s.sidebar = [](const SlotContext& c) { return sidebar_view(c.workspace); };
    s.header_bar = [](const SlotContext& c) -> QWidget* { return new Refreshed(header(c.workspace)); };
    s.tab_strip = [](const SlotContext& c) -> QWidget* { return new Refreshed(note_tabs(c.workspace)); };
    s.search_results = [](const SlotContext& c) -> QWidget* {
        return new Refreshed(navigation::note_search_view(c.workspace), navigation::refresh_navigation_view);
    };
    s.calendar = [](const SlotContext& c) -> QWidget* {
        return new Refreshed(navigation::calendar_view(c.workspace, c.window), navigation::refresh_navigation_view);
    };
    s.setup_screen = [](const SlotContext& c) -> QWidget* {
        return new Refreshed(setup::onboarding(c.workspace, c.window), setup::refresh_onboarding);
    };
    // The flag chooses between the two introductions: Content::CalendarIntro gives true, and any
    // other content, such as Content::TasksIntro, gives false.
    s.feature_intro = [](const SlotContext& c) {
        return feature_intro::feature_intro_view(c.workspace, c.frame.content == Content::CalendarIntro);
    };
    s.wizard = [](const SlotContext& c) -> QWidget* {
        // The wizard pointer is dereferenced below, so a workspace without one gets an empty
        // widget instead, and the caller still receives something it can place.
        if (!c.workspace.wizard)
            return new QWidget;
        return onboarding::view::wizard_view(*c.workspace.wizard);
    };
    return s;
}

} // namespace tavrik_desktop::workspace::view
