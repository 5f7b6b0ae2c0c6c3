// The settings window's entity: a working copy of the owner window's
// preferences that the pages edit, the operations that save it through the
// owner workspace and preview its appearance, and the embedded views of
// other features (the account-and-sync view, the AI panel). QtCore only: the
// window (settings_window.h) draws it and sends it the user's clicks.
// UI thread only.
#pragma once

#include "tavrik_desktop/preferences/preferences.h"
#include "tavrik_desktop/theme/palette.h"
#include "tavrik_desktop/workspace/text_input.h"

#include "tavrik_common/result.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace tavrik_desktop::workspace {
class Workspace;
}

namespace tavrik_desktop::workspace::view::settings {

enum class Page : std::uint8_t {
    Profile,
    Appearance,
    Language,
    Editor,
    Tasks,
    Notebooks,
    Sync,
    Notifications,
    Mcp,
    About,
    DangerZone,
};
inline constexpr std::size_t PAGE_COUNT = 11;

// A view of another feature that a page shows (the account-and-sync view,
// the AI panel). It draws and handles itself; the window asks whether it is
// busy and hands it the owner's notebook.
class EmbeddedView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The view's widget, which the page shows as its child; the view deletes
    // it (before the window's other widgets go).
    virtual QWidget* widget() = 0;
    // An operation or a sign-in is running: the window refuses to close.
    virtual bool busy() const = 0;
    // The root of the owner's open notebook; ignored while busy.
    virtual void retarget(const std::optional<std::filesystem::path>& target) = 0;
    // Builds what the view leaves for later (a view made empty, so that
    // it joins the window cheaply), once its widget is in its place: the
    // settings window calls it once the page holding the widget is in the
    // window, or in a step of its opening of its own. Nothing by default.
    virtual void build_held() {}

signals:
    void changed();
};

// Where the embedded views come from. Each answers none until its feature
// installs a factory; without a sync view the Sync page shows none and the
// window is never busy.
struct EmbeddedSources {
    std::function<std::unique_ptr<EmbeddedView>(Workspace& owner)> sync_view
        = [](Workspace&) { return std::unique_ptr<EmbeddedView>(); };
    std::function<std::unique_ptr<EmbeddedView>(Workspace& owner)> ai_panel
        = [](Workspace&) { return std::unique_ptr<EmbeddedView>(); };
};
EmbeddedSources& embedded_sources();

// The root of `workspace`'s open notebook when a whole notebook is open;
// none without a notebook or for a single document.
std::optional<std::filesystem::path> notebook_target(const Workspace& workspace);

// What a save came to.
enum class SaveOutcome : std::uint8_t { Busy, Saved, Failed, OwnerGone };

class Settings : public QObject {
    Q_OBJECT
public:
    // Copies the owner's preferences into `saved` and `draft`; `page` is the
    // page shown first (select_page makes its embedded parts). `opened`: the
    // palette active when the window opens, which a cancel brings back.
    Settings(Workspace& owner, Page page, std::optional<theme::ActivePalette> opened);
    ~Settings() override;

    // ----- Fields, in order.
    QPointer<Workspace> owner;
    preferences::Preferences saved;
    preferences::Preferences draft;
    std::string default_name;
    std::unique_ptr<TextInput> name_input;
    std::unique_ptr<EmbeddedView> ai_panel;
    std::unique_ptr<EmbeddedView> sync_dialog;
    std::optional<std::string> error;
    Page page = Page::Editor;

    // Notifies the window (its refreshes are coalesced).
    void notify() { emit changed(); }

    // The sync view is present and busy.
    bool busy() const;
    // Shows `page`: builds the sync view or retargets it, makes the name
    // input on the first visit of the Profile page.
    void select_page(Page page);
    // The name the window shows: the input's text as typed, else the draft's
    // name, else default_name.
    std::string draft_profile_name() const;

    // Writes and applies the draft through the owner (see apply_settings).
    // Failed: `error` is set and the draft is kept.
    SaveOutcome save();
    // Applies the appearance of `preferences` on the owner (ignored when the
    // owner is gone), then notifies.
    void preview_theme(const preferences::Preferences& preferences);
    // False while busy. Otherwise brings back the palette active when the
    // window opened and answers true.
    bool cancel_preview();
    // Takes the profile fields of the owner's current preferences into
    // `saved` and, where the user changed nothing, into `draft` and the name
    // input.
    void refresh_profile(const preferences::Preferences& current);
    // The owner changed: its profile and notebook reach the window.
    void follow_owner();

signals:
    void changed();

private:
    std::optional<theme::ActivePalette> m_opened;
};

// The owner step of a save: reads the stored preferences (when the window
// has a path), takes every field the user left as it was in `saved` from
// them (profile account and pending changes always), checks a changed
// profile name, writes the result, queues the profile sync, then applies
// it: editor mode, merge flag, language, toast corner, preferences, theme,
// the saved toast and, when `notifications` changed, the reminders. Errors:
// the reader's, the name check's sentence, the writer's; nothing is applied
// then.
tavrik_common::VoidResult apply_settings(Workspace& workspace, preferences::Preferences copy,
    const preferences::Preferences& saved);

// The reset of the application, on the owner window: refused during a sync
// run (the error line says so); otherwise every workspace window is saved
// in turn as at Quit, the "reset-pending" marker is written beside the
// preferences and the application restarts without its old command line.
// A refusing window, a missing settings folder or a failed write leaves the
// application running, with the reason in the owner's error line.
void reset_and_restart(Workspace& workspace);

// The page list: six groups, each an optional title and its pages.
struct Group {
    const char* title; // null: no title
    std::array<Page, 4> pages;
    std::size_t count;
};
inline constexpr std::array<Group, 6> GROUPS = { {
    { nullptr, { Page::Profile }, 1 },
    { "Personalizacja", { Page::Appearance, Page::Language }, 2 },
    { "Pisanie", { Page::Editor, Page::Tasks }, 2 },
    { "Dane i urządzenia", { Page::Notebooks, Page::Sync, Page::Notifications, Page::Mcp }, 4 },
    { nullptr, { Page::About }, 1 },
    { nullptr, { Page::DangerZone }, 1 },
} };

struct PageInfo {
    const char* title; // Polish
    const char* icon;  // none for the Profile page (its avatar)
    std::uint32_t tile; // 0xRRGGBB
};
const PageInfo& page_info(Page page);

} // namespace tavrik_desktop::workspace::view::settings
