/*
 * Keeps the state of an open settings window and carries it into the workspace and the preferences
 * file. Controls change a draft, while a second copy holds the values the draft started from;
 * comparing the two tells what the user touched. Saving merges the draft with the file as it is
 * now, writes it, and only then changes the running workspace. Changes made elsewhere come in
 * through follow_owner(), which updates fields without losing the user's edits. Cancelling puts
 * back the appearance the window opened with.
 */
#include "tavrik_desktop/workspace/view/settings/settings.h"

#include "tavrik_desktop/locale/language.h"
#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/locale/qt_text.h"
#include "tavrik_desktop/toast/toast.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/workspace/workspace.h"

#include "tavrik_common/unicode.h"

#include <mutex>

namespace tavrik_desktop::workspace::view::settings {

using preferences::Preferences;

namespace {

// Indexed by the numeric value of Page, so the entries must stand in the order of that
// enumeration. Titles are untranslated keys. The profile entry has a null icon name, which users
// of the table must allow for.
constexpr std::array<PageInfo, PAGE_COUNT> PAGES = { {
    { "Twój profil", nullptr, 0 },
    { "Wygląd", "palette", 0x8D58CE },
    { "Język", "globe", 0x327BCF },
    { "Edytor", "text-cursor", 0xC37529 },
    { "Zadania", "list-checks", 0x38814E },
    { "Zeszyty", "book", 0x956545 },
    { "Synchronizacja", "refresh-cw", 0x327BCF },
    { "Powiadomienia", "bell", 0xBE4F58 },
    { "MCP", "code", 0x497D95 },
    { "O aplikacji", "info", 0x737680 },
    { "Strefa niebezpieczna", "triangle-alert", 0xBE4F58 },
} };

// The process's environment name, worked out once.
const std::string& environment_name()
{
    // Built on the first call and kept, so later changes to the environment aren't seen. A missing
    // variable is turned into an empty string, because a std::string must not be made from a null
    // pointer.
    static const std::string name = fallback_profile_name([](const char* variable) {
        const char* value = std::getenv(variable);
        return std::string(value ? value : "");
    });
    return name;
}

// Fields a save takes from the file when the user left them as they were:
// a window built before another one saved holds stale values of them.
template<typename... Members>
void keep_stored(Preferences& copy, const Preferences& saved, const Preferences& stored, Members... members)
{
    ((copy.*members == saved.*members ? void(copy.*members = stored.*members) : void()), ...);
}

// Fields the user left alone come from the file; the profile's fields and
// its pending changes are the profile job's to prepare.
tavrik_common::VoidResult prepare_save(Preferences& copy, const Preferences& saved, const Preferences& stored)
{
    // Example for the text size: opened at 14, the file now says 16. A draft still at 14 saves 16;
    // a draft at 18 saves 18. A new preference has to be listed here, or an untouched stale value
    // overwrites the file's.
    keep_stored(copy, saved, stored, &Preferences::theme, &Preferences::liquid_glass, &Preferences::editor_mode,
        &Preferences::show_editor_modes, &Preferences::note_font_size, &Preferences::note_font, &Preferences::page_size,
        &Preferences::image_compression, &Preferences::note_header, &Preferences::task_mode,
        &Preferences::task_add_hint, &Preferences::notifications, &Preferences::toast_position,
        &Preferences::language, &Preferences::show_sidebar, &Preferences::auto_merge);
    return sync::profile::prepare_save(copy, saved, stored);
}

} // namespace

// One shared instance for the process, returned by reference so that it can be filled in.
// select_page() calls its functions without a check, so they must be set before the sync or MCP
// page is shown.
EmbeddedSources& embedded_sources()
{
    static EmbeddedSources sources;
    return sources;
}

const PageInfo& page_info(Page page)
{
    return PAGES[static_cast<std::size_t>(page)];
}

// No value without a session or when a single document is open; otherwise the notebook's root,
// which the sync view is pointed at.
std::optional<std::filesystem::path> notebook_target(const Workspace& workspace)
{
    if (!workspace.session || workspace.session->single_document())
        return std::nullopt;
    return workspace.session->notebook().root();
}

// Both copies start out equal, so at first no field counts as changed by the user.
Settings::Settings(Workspace& workspace, Page shown, std::optional<theme::ActivePalette> opened)
    : owner(&workspace), saved(workspace.preferences), draft(workspace.preferences),
      default_name(environment_name()), page(shown), m_opened(opened)
{
}

Settings::~Settings() = default;

bool Settings::busy() const
{
    return sync_dialog && sync_dialog->busy();
}

void Settings::select_page(Page shown)
{
    page = shown;
    // The MCP panel, as the sync view, is made when its page first shows:
    // every opening built and styled it for a page seldom shown.
    if (shown == Page::Mcp && owner && !ai_panel) {
        // The signal is connected only if a view was made. With none the pointer stays null, and
        // the next visit to the page tries again.
        if ((ai_panel = embedded_sources().ai_panel(*owner)))
            connect(ai_panel.get(), &EmbeddedView::changed, this, &Settings::notify);
    }
    if (shown == Page::Sync && owner) {
        if (sync_dialog) {
            // The view is kept between visits, and the workspace may have moved to another
            // notebook since.
            sync_dialog->retarget(notebook_target(*owner));
        } else if ((sync_dialog = embedded_sources().sync_view(*owner))) {
            connect(sync_dialog.get(), &EmbeddedView::changed, this, &Settings::notify);
        }
    }
    if (shown == Page::Profile && !name_input) {
        name_input = std::make_unique<TextInput>(qt(locale::tr("Imię")));
        // Set before the signal is connected, so that the initial text doesn't count as a change.
        name_input->set_text(qt(draft.profile_name.value_or(default_name)));
        connect(name_input.get(), &TextInput::text_changed, this, &Settings::notify);
    }
    notify();
}

std::string Settings::draft_profile_name() const
{
    if (name_input)
        return name_input->text().toStdString();
    return draft.profile_name.value_or(default_name);
}

SaveOutcome Settings::save()
{
    if (busy())
        return SaveOutcome::Busy;
    Preferences copy = draft;
    const std::string typed(tavrik_common::unicode::trim(draft_profile_name()));
    // An untouched default isn't stored as a chosen name: with no profile name and the default
    // "PC", typing " PC " trims to "PC" and the field stays unset.
    if (typed != draft.profile_name.value_or(default_name))
        copy.profile_name = typed;
    if (!owner)
        return SaveOutcome::OwnerGone;
    auto applied = apply_settings(*owner, std::move(copy), saved);
    if (applied)
        return SaveOutcome::Saved;
    // The draft was only copied, so after a failure it still holds the user's changes for another
    // try.
    error = "Nie udało się zapisać ustawień: " + applied.error().message;
    notify();
    return SaveOutcome::Failed;
}

void Settings::preview_theme(const Preferences& preferences)
{
    // Applies the look without touching the owner's preferences or the file, which is why
    // cancel_preview() can undo it.
    if (owner)
        owner->ports().apply_theme(preferences);
    notify();
}

bool Settings::cancel_preview()
{
    // False tells the dismiss guard set up in open.cpp that the preview wasn't cancelled because
    // sync is running.
    if (busy())
        return false;
    Preferences back = saved;
    // The palette active at opening goes before the saved values, as the two may differ.
    if (m_opened) {
        back.theme = m_opened->theme;
        back.accent = m_opened->accent;
        back.liquid_glass = m_opened->liquid_glass;
    }
    preview_theme(back);
    return true;
}

void Settings::refresh_profile(const Preferences& current)
{
    if (current.profile_name != saved.profile_name) {
        // Must be worked out before the two assignments below, which replace the name it compares
        // with. Typed text that differs stays in the input.
        const bool untouched = draft_profile_name() == draft.profile_name.value_or(default_name);
        saved.profile_name = current.profile_name;
        draft.profile_name = current.profile_name;
        if (untouched && name_input)
            name_input->set_text(qt(draft.profile_name.value_or(default_name)));
    }
    // With Blue saved and Red arriving, a draft at Blue becomes Red and one at Green stays. The
    // draft is compared first, as the saved value is overwritten next.
    if (draft.accent == saved.accent)
        draft.accent = current.accent;
    saved.accent = current.accent;
    if (draft.avatar == saved.avatar)
        draft.avatar = current.avatar;
    saved.avatar = current.avatar;
}

void Settings::follow_owner()
{
    if (!owner)
        return;
    refresh_profile(owner->preferences);
    if (sync_dialog)
        sync_dialog->retarget(notebook_target(*owner));
    notify();
}

tavrik_common::VoidResult apply_settings(Workspace& w, Preferences copy, const Preferences& saved)
{
    // The file comes first: a failed load, merge or write returns before the workspace is changed.
    // Without a path the settings apply to this run only.
    if (w.preferences_path) {
        auto stored = Preferences::load(*w.preferences_path);
        if (!stored)
            return stored.error();
        // No file yet: no other window has saved anything, and the file's
        // defaults are not what this window runs on (the first run's
        // appearance and the system's language), so nothing is taken over.
        std::error_code absent;
        const bool exists = std::filesystem::exists(*w.preferences_path, absent);
        if (auto prepared = prepare_save(copy, saved, exists ? *stored : saved); !prepared)
            return prepared;
        if (auto written = copy.save(*w.preferences_path); !written)
            return written;
        w.ports().queue_profile_sync(*w.preferences_path);
    }
    // Only a changed default switches the open pages, so saving something else keeps the mode in
    // use there.
    if (copy.editor_mode != w.preferences.editor_mode)
        w.pages.mode = copy.editor_mode;
    if (w.session)
        w.session->set_merge_on_save(copy.auto_merge);
    if (copy.language != w.preferences.language) {
        locale::set(copy.language == preferences::Language::English);
        // Pages keep the language they were built in: the window builds
        // new ones when it next needs them.
        w.pages.note.reset();
        w.pages.task.reset();
    }
    toast::set_position(copy.toast_position);
    // Compared before the next line moves the copy into the workspace, after which the old value
    // is gone.
    const bool notifications_changed = copy.notifications != w.preferences.notifications;
    w.preferences = std::move(copy);
    w.ports().apply_theme(w.preferences);
    toast::push(toast::SettingsSaved {});
    if (notifications_changed)
        configure_reminders(w, true);
    w.notify();
    return {};
}

} // namespace tavrik_desktop::workspace::view::settings

#include "tavrik_desktop/workspace/view/settings/moc_settings.cpp"
