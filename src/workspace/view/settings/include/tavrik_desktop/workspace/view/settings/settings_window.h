// The settings window: a 238 px page list beside the shown page, the error
// line and the footer, drawn over a Settings entity it owns, inside a modal
// dialog of the workspace window that opened it. Its parts are made when it
// is first polished, in its place; page bodies are built on their first
// showing and refreshed in place afterwards (once per coalesced change), so
// that a click's button and an open menu outlive a refresh.
// Element ids are object names. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/view/settings/settings.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QScrollArea;

namespace tavrik_desktop::workspace::view::settings {

class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(std::unique_ptr<Settings> settings, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    Settings& settings() { return *m_settings; }
    // Refreshes so far (one per coalesced change).
    int refresh_count() const { return m_refreshes; }
    // Applies the entity now (a pending refresh is folded into it).
    void refresh_now();

    // The footer's buttons and the page list's rows.
    void select_page(Page page);
    void cancel();
    void save();
    // The Danger zone's button: unless busy, asks to reset; "Resetuj" hands
    // the reset to the owner window (after this update) and closes the
    // window. An owner window that is gone leaves its failure in `error`.
    void confirm_reset();

    // Registers what a page body refreshes in place (the builders' part).
    void on_refresh(std::function<void()> refresh);

    // Called before the window is polished: it is built without the body of
    // the page it opens at, which build_held_page() makes (a step of its
    // opening, in a turn of the event loop of its own), and the embedded
    // views its pages take in are built by finish_held_page() (the next
    // step). A page selected meanwhile is made as it is selected.
    void hold_page();
    void build_held_page();
    void finish_held_page();

protected:
    bool event(QEvent* event) override;

private:
    void schedule_refresh();
    void build();
    void build_page(Page page);
    // The embedded view `page` shows, if it shows one and it is made.
    EmbeddedView* embedded_view(Page page) const;
    void apply_style();
    struct Parts;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<Parts> m_parts;
    int m_refreshes = 0;
    bool m_pending = false;
    bool m_page_held = false;
    bool m_views_held = false;
};

// A settings row: the translated label (and description, muted, below it)
// beside `control`.
QWidget* row(const char* label, const char* description, QWidget* control);

// The page bodies this window draws; an empty body for the rest.
QWidget* content(SettingsWindow& window, Page page);
QWidget* profile_page(SettingsWindow& window);
QWidget* appearance(SettingsWindow& window);
QWidget* editor(SettingsWindow& window);
QWidget* notebooks(SettingsWindow& window);

// Opens the settings window of `window`'s workspace at `page`, unless a
// sync run is in progress, the editor pages' text cannot be taken first or
// a modal window is already open there.
void open_settings_page(Workspace& workspace, Page page, QWidget& window);
// The opening after the gate: builds the entity, then, once the owner's
// update is over, the modal window.
void open_settings_now(Workspace& workspace, Page page, QWidget& window);

// Opens the desktop's notification settings (the Notifications page's
// button); its result is ignored. Tests install a recording one.
using NotificationSettingsOpener = std::function<void()>;
NotificationSettingsOpener& notification_settings_opener();
// Whether the Notifications page offers that button; tests install their own.
using NotificationSettingsAvailable = std::function<bool()>;
NotificationSettingsAvailable& notification_settings_available();
// The desktop's settings program at its notifications: GNOME's or KDE's, by
// XDG_CURRENT_DESKTOP, when it is installed; none elsewhere.
struct SystemSettingsProgram {
    QString program;
    QStringList arguments;
};
std::optional<SystemSettingsProgram> notification_settings_program();
// Starts that program; nothing without one.
void open_system_notification_settings();

} // namespace tavrik_desktop::workspace::view::settings
