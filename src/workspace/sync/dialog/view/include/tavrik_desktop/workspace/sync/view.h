// The account and sync dialog's widget: a thin view over SyncDialog that
// rebuilds its blocks from describe() once per event-loop turn after the
// model, the automatic runs or the profile status changed. Element ids are
// object names. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/sync/dialog.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

namespace tavrik_desktop::workspace::sync {

struct Description;
struct NotebookList;

class SyncDialogView final : public QWidget {
    Q_OBJECT
public:
    // When the blocks are first built: as the view is made, or by
    // build_held() (a step of the opening of the window that shows it), so
    // that the window is polished, or takes the view in, while it is empty.
    enum class FirstBuild : std::uint8_t { Now, Held };
    // Takes the model; in the page variant the view is the content column
    // alone, else the modal form with its footer.
    explicit SyncDialogView(
        std::unique_ptr<SyncDialog> dialog, FirstBuild first = FirstBuild::Now, QWidget* parent = nullptr);
    ~SyncDialogView() override;

    SyncDialog& dialog() { return *m_dialog; }
    // Rebuilds now rather than on the next turn.
    void rebuild();
    // Builds the blocks of a view made held, unless rebuilt since; until
    // then a change of the model rebuilds nothing.
    void build_held();

    // Opens the sharing dialog for a notebook bound here, with the dialog's
    // bindings as they are now, from the window that shows the view; without
    // it no "Zaproś" is offered.
    std::function<void(const Binding& local, const SyncConfig& bindings)> open_share;

private:
    void schedule();
    QString notebooks_key(const NotebookList& list) const;
    // Builds the next rows of an unfinished list on the next turn, while
    // nothing rebuilt the view since `list` was described.
    void continue_notebooks(std::shared_ptr<const NotebookList> list);

    std::unique_ptr<SyncDialog> m_dialog;
    // The account's notebook list, kept (hidden while not shown) with the key
    // of what it shows, so that a job starting or ending does not build
    // hundreds of rows again; a theme change drops it.
    QPointer<QWidget> m_notebooks;
    QString m_notebooks_key;
    bool m_notebooks_stale = false;
    // Whether every row of the list is built; the rest follow turn by turn.
    bool m_notebooks_complete = true;
    QWidget* m_body = nullptr;
    QWidget* m_footer = nullptr;
    QWidget* m_column = nullptr;
    bool m_scheduled = false;
    bool m_held = false;
    // The code input asked for the keyboard focus while its field was not
    // built yet (the code is asked for behind the busy line): the rebuild
    // that shows the field gives it the focus.
    bool m_focus_code = false;
};

// Opens the dialog the source describes as the modal window of `window`'s
// window: "Udostępnij zeszyt" at 440 × 330 when sharing, else "Konto i
// synchronizacja" at 550 × 610. Closing by the user is refused while the
// model is not idle; once the model is gone it is allowed. Nothing happens (not even a raise) when that window
// already has a modal open. The window is registered at once and shows a
// few turns of the event loop later: polished with the view empty, then
// with its blocks built (a step of its own), laid out, then shown (see
// modal::Prepared::steps). Returns the new modal window, or null.
QPointer<QWidget> open_dialog(const SyncSettingsSource& source, QWidget* window, std::optional<QString> invitation);

// A view shown inside another window (`page`: the settings window's page,
// without a footer): its dialog reaches the owner workspace, the folder
// picker and the browser through the window it is shown in, and closes
// nothing. With FirstBuild::Held its blocks wait for build_held().
std::unique_ptr<SyncDialogView> embedded_view(const SyncSettingsSource& source, bool page,
    std::optional<QString> invitation, SyncDialogView::FirstBuild first = SyncDialogView::FirstBuild::Now);

// The header's picture, decoded: a background job's work, so that the
// first opening of the dialog neither decodes it nor loads the image
// plugins on the UI thread. Any thread.
QImage decode_header_picture();
// Keeps `picture` for the headers built from now on, unless one is kept
// already. UI thread.
void keep_header_picture(QImage picture);

// The invite buttons for a notebook bound here as its owner: "viewer" and
// "editor" in a wrapping row.
QWidget* invite_actions(SyncDialog& dialog, const std::string& remote);

} // namespace tavrik_desktop::workspace::sync
