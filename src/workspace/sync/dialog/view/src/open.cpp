/*
 * Opens the sync view either as a modal dialog or embedded in another window, such as the settings
 * page. Both ways start from sync_settings_source, which gives nothing when the workspace has no
 * settings folder. The dialog opens only after the workspace's task can be left and its work is
 * saved; the embedded forms skip those steps.
 */
#include "tavrik_desktop/workspace/sync/open.h"

#include "tavrik_desktop/modal/modal.h"
#include "tavrik_desktop/workspace/features.h"
#include "tavrik_desktop/workspace/inspector.h"
#include "tavrik_desktop/workspace/saving.h"
#include "tavrik_desktop/workspace/sync/view.h"
#include "tavrik_desktop/workspace/view/settings/settings.h"
#include "tavrik_desktop/workspace/workspace.h"

#include <QPointer>
#include <QWidget>

namespace tavrik_desktop::workspace::sync {

namespace {

// The settings window's Sync page over the page view.
class SyncPage final : public view::settings::EmbeddedView {
public:
    // Takes over the view, but holds it by QPointer because a Qt parent may delete it first.
    explicit SyncPage(std::unique_ptr<SyncDialogView> view) : m_view(view.release())
    {
        connect(&m_view->dialog(), &SyncDialog::changed, this, &EmbeddedView::changed);
    }
    // The pointer is null once a parent has deleted the view, so it isn't deleted twice.
    ~SyncPage() override { delete m_view.data(); }
    QWidget* widget() override { return m_view; }
    bool busy() const override { return m_view && !m_view->dialog().idle(); }
    void retarget(const std::optional<std::filesystem::path>& target) override
    {
        if (m_view)
            m_view->dialog().retarget(target);
    }
    // The view made by install_settings_page stays empty until this call; repeated calls do
    // nothing, as the view clears its held flag when built.
    void build_held() override
    {
        if (m_view)
            m_view->build_held();
    }

private:
    QPointer<SyncDialogView> m_view;
};

} // namespace

std::optional<std::filesystem::path> sync_settings_root(const Workspace& workspace)
{
    if (!workspace.session || workspace.session->single_document())
        return std::nullopt;
    return workspace.session->notebook().root();
}

std::optional<SyncSettingsSource> sync_settings_source(Workspace& workspace)
{
    if (!workspace.preferences_path)
        return std::nullopt;
    // A bare file name has an empty parent path, and then there is no source.
    std::filesystem::path settings = workspace.preferences_path->parent_path();
    if (settings.empty())
        return std::nullopt;
    SyncSettingsSource source;
    source.workspace = &workspace;
    source.settings = std::move(settings);
    source.root = sync_settings_root(workspace);
    source.config = workspace.sync_config;
    source.share = false;
    return source;
}

void open_sync_dialog(Workspace& workspace, std::optional<QString> invitation,
    std::optional<std::filesystem::path> share, QWidget& window)
{
    if (!workspace.preferences_path || modal::is_open(window.window()))
        return;
    // The step may run after the window is gone, so it is tracked and tested again before use.
    QPointer<QWidget> target(&window);
    with_web_snapshot(workspace, [target, invitation, share](Workspace& w) {
        // Saving is tried only when the task can be left; if either fails, no dialog opens.
        if (!can_leave_task(w) || !save(w))
            return;
        // Read after the save, so the dialog starts from the workspace as it is then.
        std::optional<SyncSettingsSource> source = sync_settings_source(w);
        if (!source || !target)
            return;
        // A share replaces the workspace's own root, so the notebook shared need not be the open
        // one.
        if (share) {
            source->root = *share;
            source->share = true;
        }
        open_dialog(*source, target, invitation);
    });
}

// Without a root this opens the ordinary account dialog, since only a given root turns sharing on.
void share_notebook(Workspace& workspace, std::optional<std::filesystem::path> root, QWidget& window)
{
    open_sync_dialog(workspace, std::nullopt, std::move(root), window);
}

std::unique_ptr<SyncDialogView> sync_settings_panel(Workspace& workspace, bool page, std::optional<QString> invitation)
{
    std::optional<SyncSettingsSource> source = sync_settings_source(workspace);
    if (!source)
        return nullptr;
    return embedded_view(*source, page, std::move(invitation));
}

void install_settings_page()
{
    // Runs each time a page is asked for, so every page reads the workspace afresh; null means
    // there is no page to show.
    view::settings::embedded_sources().sync_view = [](Workspace& owner) -> std::unique_ptr<view::settings::EmbeddedView> {
        std::optional<SyncSettingsSource> source = sync_settings_source(owner);
        if (!source)
            return nullptr;
        // Empty until the page has taken it in: filled, it would be styled
        // again whole as it joins the settings window.
        auto view = embedded_view(*source, true, std::nullopt, SyncDialogView::FirstBuild::Held);
        return std::make_unique<SyncPage>(std::move(view));
    };
}

} // namespace tavrik_desktop::workspace::sync
