/*
 * Brings the results of background runs into one open window. A finished synchronisation enters
 * through receive_sync, which drops publications for another configuration folder, adopts the
 * bindings and hands a root the window shows to refresh_after_sync. That refresh settles write
 * access first, then reloads the notebook, the tasks, the sidebar and a visible search, so unsaved
 * text is dealt with before anything is reread. Profile runs arrive through receive_profile, which
 * rereads the preferences file. Both read the latest result from a process-wide instance and write
 * to the workspace. Forgetting a notebook's bindings and connecting canvas presence are called
 * separately.
 */
#include "tavrik_desktop/workspace/sync/hooks.h"

#include "tavrik_desktop/locale/locale.h"
#include "tavrik_desktop/workspace/presence_client.h"
#include "tavrik_desktop/workspace/desktop_state/paths.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/navigation/navigation.h"
#include "tavrik_desktop/workspace/navigation/search.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sidebar.h"
#include "tavrik_desktop/workspace/sync/account.h"
#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/error_text.h"
#include "tavrik_desktop/workspace/notebook_io.h"
#include "tavrik_desktop/workspace/sync/profile.h"
#include "tavrik_desktop/workspace/web_editor/snapshot.h"
#include "tavrik_desktop/workspace/workspace.h"
#include "tavrik_sync/api.h"

#include <algorithm>

namespace tavrik_desktop::workspace::sync {

using desktop_state::same_path;

namespace {

// Handed to locale::tr, with the save error's own message appended after a space. The hooks test
// repeats the sentence literally, so a new wording has to change in both places.
constexpr std::string_view FORGET_FAILED
    = "Przeniesiono zeszyt do Kosza, ale nie udało się zapisać konfiguracji synchronizacji.";

// Empty without a preferences path and also for a bare file name, which has no parent.
// receive_sync then ignores the publication.
std::optional<std::filesystem::path> settings_folder(const Workspace& workspace)
{
    if (!workspace.preferences_path || !workspace.preferences_path->has_parent_path())
        return std::nullopt;
    return workspace.preferences_path->parent_path();
}

bool editor_dirty(const Workspace& workspace)
{
    return workspace.session && workspace.session->editor() && workspace.session->editor()->dirty();
}

// No editor gives an empty optional, which differs from an open but empty note. The text is
// copied, so it can be compared after session.refresh().
std::optional<std::string> editor_text(const Workspace& workspace)
{
    if (!workspace.session || !workspace.session->editor())
        return std::nullopt;
    return workspace.session->editor()->text;
}

// The role of the first binding of the root decides; false when the
// refresh must stop (the recovery copy could not be written).
bool follow_role(Workspace& workspace, const std::filesystem::path& root)
{
    auto& session = *workspace.session;
    if (workspace.sync_config.writable(root)) {
        session.set_writable(true);
        return true;
    }
    // Only the step from writable to read-only needs a copy. A session that is already read-only
    // is not checkpointed again at the next refresh.
    if (session.writable() && editor_dirty(workspace)) {
        // The unsaved text is kept as a recovery copy before it can no
        // longer be saved.
        auto kept = [&] {
            auto guard = lock_notebook_io();
            return session.checkpoint_editor();
        }();
        if (!kept) {
            workspace.error = kept.error().message;
            workspace.notify();
            // Leaving before set_writable(false) keeps the session writable, so text without a
            // recovery copy can still be saved.
            return false;
        }
    }
    session.set_writable(false);
    return true;
}

// False when the refresh failed (the error line tells why).
bool reload_notebook(Workspace& workspace)
{
    auto& session = *workspace.session;
    const std::optional<std::string> before = editor_text(workspace);
    auto refreshed = [&] {
        // The lambda limits the notebook lock to the refresh itself; it is released before
        // notify() or the page reload runs.
        auto guard = lock_notebook_io();
        return session.refresh();
    }();
    if (!refreshed) {
        workspace.error = refreshed.error().message();
        workspace.notify();
        return false;
    }
    const std::optional<std::string> after = editor_text(workspace);
    // An editor that appeared or vanished counts as a change too, since an empty optional differs
    // from any text. Equal texts leave the page untouched.
    if ((before || after) && before != after)
        navigation::load_current_note(workspace);
    const auto& entries = session.snapshot().entries;
    // Tabs whose note is gone from the fresh snapshot are closed; tabs without a path are kept.
    std::erase_if(workspace.tab_strip.tabs, [&](const Tab& tab) {
        const NotebookPath* path = tab.path();
        return path && std::none_of(entries.begin(), entries.end(),
                           [&](const tavrik_notebook::Entry& entry) { return entry.path == *path; });
    });
    return true;
}

// Matches the selection by root and id in the newly listed tasks. Unsaved inspector edits keep the
// old selection, a vanished id clears it, and an identical task is not selected again.
void reselect_task(Workspace& workspace, const std::filesystem::path& root)
{
    if (!workspace.inspector.selected_task || !same_path(workspace.inspector.selected_task->root, root) || task_is_dirty(workspace))
        return;
    const std::string id = workspace.inspector.selected_task->id;
    auto fresh = std::find_if(workspace.tasks.begin(), workspace.tasks.end(),
        [&](const TaskReference& task) { return same_path(task.root, root) && task.id == id; });
    if (fresh == workspace.tasks.end()) {
        workspace.inspector.selected_task.reset();
        return;
    }
    if (*fresh == *workspace.inspector.selected_task)
        return;
    // A copy, so the choice does not depend on an element of workspace.tasks while select_task
    // changes the workspace.
    const TaskReference chosen = *fresh;
    workspace.inspector.selected_task.reset();
    select_task(workspace, chosen);
}

} // namespace

void receive_sync(Workspace& workspace)
{
    const auto settings = settings_folder(workspace);
    const SyncFinished& finished = SyncFinished::instance();
    if (!settings || !same_path(*settings, finished.settings))
        return;
    // Most publications hold the bindings the window has: comparing them
    // costs less than copying a thousand of them.
    if (finished.config && workspace.sync_config != *finished.config)
        workspace.sync_config = *finished.config;
    if (finished.root) {
        const std::filesystem::path root = *finished.root;
        const bool open = workspace.session && same_path(workspace.session->notebook().root(), root);
        const bool selected = workspace.inspector.selected_task && same_path(workspace.inspector.selected_task->root, root);
        if (open || selected) {
            // The callback owns its copy of root, because the next publication replaces the one in
            // SyncFinished. The refresh goes through the snapshot mode here since this window may
            // hold editor or inspector state of that root.
            web_editor::with_web_snapshot_mode(
                workspace, false, [root](Workspace& w) { refresh_after_sync(w, root); });
        } else {
            // A root shown only in the sidebar has no editor or selected task here, so it is
            // refreshed directly.
            const auto roots = sidebar_roots(workspace);
            if (std::any_of(roots.begin(), roots.end(), [&](const auto& shown) { return same_path(shown, root); }))
                refresh_after_sync(workspace, root);
        }
    }
    workspace.notify();
}

void refresh_after_sync(Workspace& workspace, const std::filesystem::path& root)
{
    if (workspace.session && same_path(workspace.session->notebook().root(), root)) {
        if (!follow_role(workspace, root))
            return;
        // From here session.writable() reflects the new role: an unsaved canvas that just became
        // read-only is not saved below.
        auto& session = *workspace.session;
        // A synchronised canvas is saved first, so the run's changes are
        // merged into it instead of waiting behind the unsaved text.
        if (session.writable() && editor_dirty(workspace) && session.editor()->document.path().is_canvas()
            && !workspace.save_conflict) {
            // The conflict view opens only when the save failed because of a conflict. After any
            // failure that leaves the canvas dirty, the reload below is skipped.
            if (!save(workspace) && workspace.save_conflict)
                workspace.ports().open_conflict();
        }
        // A note with unsaved text is left alone; its next save merges with
        // the disk.
        if (!editor_dirty(workspace) && !reload_notebook(workspace))
            return;
    }
    refresh_tasks(workspace);
    // The selection is compared only once the new task list is in place; against the old list a
    // changed task would look unchanged.
    after_tasks_listed(workspace, [root](Workspace& w) { reselect_task(w, root); });
    refresh_sidebar_notebooks(workspace);
    if (workspace.tab_strip.section == Section::Search)
        navigation::update_note_search(workspace);
    workspace.notify();
}

void forget_notebook_sync(Workspace& workspace, const std::filesystem::path& root)
{
    // Removes the bindings of this root for all accounts. They stay removed in memory even if the
    // save below fails, and with nothing removed the file is not rewritten.
    const std::size_t removed = std::erase_if(
        workspace.sync_config.bindings, [&](const Binding& binding) { return same_path(binding.root, root); });
    const auto path = workspace.state_file(SyncConfig::FILE_NAME);
    if (removed == 0 || !path)
        return;
    if (auto saved = workspace.sync_config.save(*path); !saved)
        workspace.error = std::string(locale::tr(FORGET_FAILED)) + " " + saved.error().message;
}

void receive_profile(Workspace& workspace)
{
    const auto& status = profile::Globals::instance().status();
    // The paths must be equal as written here, unlike the same_path comparison used for
    // synchronisation. A status carrying an error is ignored even if the file is readable.
    if (!workspace.preferences_path || !status || status->path != *workspace.preferences_path || status->error)
        return;
    auto loaded = preferences::Preferences::load(status->path);
    if (!loaded)
        return;
    auto& preferences = workspace.preferences;
    // Compared before the assignments below, after which both accents would be equal and the theme
    // would not be applied. Fields not copied, such as the theme preference, keep this window's
    // values.
    const bool accent_changed = loaded->accent != preferences.accent;
    preferences.profile_name = std::move(loaded->profile_name);
    preferences.profile_account = std::move(loaded->profile_account);
    preferences.pending_profiles = std::move(loaded->pending_profiles);
    preferences.accent = loaded->accent;
    preferences.avatar = loaded->avatar;
    if (accent_changed)
        workspace.ports().apply_theme(preferences);
    workspace.notify();
}

namespace {

// Adapts the synchronisation API to the canvas's own presence types, so points and peers are
// converted in both directions.
class ServerPresence final : public canvas::PresenceClient {
public:
    explicit ServerPresence(tavrik_sync::api::Api api) : m_api(std::move(api)) {}

    canvas::PresenceResult canvas_presence(
        std::string_view notebook_id, std::string_view path, std::optional<canvas::Point> point) override
    {
        std::optional<std::array<float, 2>> at;
        if (point)
            at = std::array<float, 2> { point->x, point->y };
        auto reply = m_api.canvas_presence(notebook_id, path, at);
        if (!reply)
            return sync::string(std::move(reply).error());
        canvas::PresenceReply out;
        out.cursor = std::move(reply->cursor);
        for (auto& peer : reply->peers)
            out.peers.push_back(canvas::CanvasPointer { std::move(peer.id), std::move(peer.user_id),
                std::move(peer.name), canvas::Point { peer.point[0], peer.point[1] } });
        return out;
    }

private:
    tavrik_sync::api::Api m_api;
};

} // namespace

std::unique_ptr<canvas::PresenceClient> connect_presence(const std::string& user)
{
    auto signed_in = account::load_account();
    // The checks go from outside in: loading failed, nobody signed in, another user. The account
    // is moved into the API only after its user id has been compared.
    if (!signed_in || !*signed_in || (*signed_in)->user_id != user)
        return nullptr;
    auto api = tavrik_sync::api::Api::create(std::move(**signed_in));
    if (!api)
        return nullptr;
    return std::make_unique<ServerPresence>(std::move(api).value());
}

} // namespace tavrik_desktop::workspace::sync
