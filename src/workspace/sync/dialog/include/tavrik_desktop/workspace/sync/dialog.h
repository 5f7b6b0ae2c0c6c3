// The account and sync dialog's model: the sign-in, the account's server
// notebooks and storage, the bindings it works on and the one status line.
// Every command runs its blocking part on the background executor and
// applies the result on the UI thread in one update; changed() asks the view
// to redraw. It never touches a widget: what it needs of its window comes
// through DialogPort. UI thread only.
#pragma once

#include "tavrik_desktop/workspace/sync/auto_sync.h"
#include "tavrik_desktop/workspace/sync/config.h"
#include "tavrik_desktop/workspace/sync/ports.h"
#include "tavrik_desktop/workspace/sync/sign_in.h"
#include "tavrik_desktop/workspace/text_input.h"
#include "tavrik_sync/api.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavrik_desktop::workspace {
class Workspace;
}
namespace tavrik_desktop::workspace::setup {
struct PathAnswer;
}

namespace tavrik_desktop::workspace::sync {

using tavrik_sync::api::Account;
using tavrik_sync::api::RemoteNotebook;
using tavrik_sync::api::StorageUsage;

// What the retry button repeats.
struct Retry {
    struct Sync {
        std::filesystem::path root;
        bool open = false;
        friend bool operator==(const Sync&, const Sync&) = default;
    };
    struct Browser {
        account::SignInProvider provider = account::SignInProvider::Apple;
        friend bool operator==(const Browser&, const Browser&) = default;
    };
    std::variant<Sync, Browser> value;
    friend bool operator==(const Retry&, const Retry&) = default;
};

// The window side of a dialog; the window (or the settings page) fills it,
// tests fake it. Empty with_owner: the step runs on the dialog's weak
// workspace handle; empty pick_folder: answers as cancelled; empty close or
// browser_sign_in: nothing happens.
struct DialogPort {
    // The background executor: QtConcurrent on the program's background
    // pool, the answer queued back to the UI thread.
    std::function<void(BackgroundJob job)> run_in_background = pool_background;
    // Runs the step on the owner window's workspace, when it still exists
    // (the modal kit's with_owner).
    std::function<void(const std::function<void(Workspace&)>& step)> with_owner;
    // Closes the dialog window.
    std::function<void()> close;
    // The folder picker (setup::PathPicker: folders only, one choice) with
    // this prompt; answers once, later.
    std::function<void(const QString& prompt, std::function<void(setup::PathAnswer)> answer)> pick_folder;
    // What a browser sign-in needs of the window.
    account::SignInWindow sign_in_window;
    // Starts a browser sign-in; account::browser_sign_in unless replaced.
    std::function<std::unique_ptr<account::BrowserSignIn>(
        account::SignInProvider, account::SignInWindow, account::BrowserSignIn::Done)>
        browser_sign_in = account::browser_sign_in;
};

class SyncDialog;

// What a dialog is made from; the workspace builds it for its window.
struct SyncSettingsSource {
    QPointer<Workspace> workspace;
    // The folder of the workspace's preferences file ("sync.json" lives there).
    std::filesystem::path settings;
    // The open notebook's root; none when nothing or a single file is open.
    std::optional<std::filesystem::path> root;
    SyncConfig config;
    // Opened to share one notebook.
    bool share = false;

    // The dialog's model: its inputs, its observers of the profile status
    // and of published bindings, then the saved account is read (the dialog
    // starts busy). `page`: the
    // settings window's page rather than a window of its own.
    std::unique_ptr<SyncDialog> build(bool page, std::optional<QString> invitation, DialogPort port) const;
};

class SyncDialog final : public QObject {
    Q_OBJECT
public:
    // A background result: the value, or the text to show (already the
    // user's sentence).
    template<typename T>
    using Outcome = tavrik_sync::Result<T>;

    ~SyncDialog() override;

    // ----- State.
    QPointer<Workspace> workspace;
    std::filesystem::path settings;
    std::optional<std::filesystem::path> root;
    SyncConfig config;
    std::unique_ptr<TextInput> email;
    std::unique_ptr<TextInput> code;
    std::unique_ptr<TextInput> invitation;
    std::unique_ptr<TextInput> invitee;
    std::optional<Account> account;
    std::optional<std::string> challenge;
    std::vector<RemoteNotebook> notebooks;
    std::optional<StorageUsage> storage;
    // Cancel-on-drop handles: a result that finds its handle gone is dropped.
    std::shared_ptr<void> storage_task;
    std::unique_ptr<account::BrowserSignIn> browser_task;
    std::optional<Retry> retry;
    std::optional<std::string> message;
    std::optional<std::string> invite_link;
    bool share = false;
    bool busy = false;
    bool page = false;

    DialogPort& port() { return m_port; }

    // Neither a command's background work nor a browser sign-in is running.
    bool idle() const { return !busy && !browser_task; }
    // The dialog window's close guard.
    bool may_close() const { return idle(); }
    void notify() { emit changed(); }

    // The command runner: refuses unless idle; else sets busy, clears retry
    // and message, notifies and hands `work` (which must not touch the
    // dialog) to the executor. Its result comes back on the UI thread:
    // busy cleared, an error text as the message, a value to `then`, a
    // notification. A dialog deleted meanwhile never sees it.
    template<typename T>
    void run(std::function<Outcome<T>()> work, std::function<void(SyncDialog&, T)> then);

    // Writes config as "sync.json", hands the bindings to the owner
    // workspace and publishes them (SyncFinished, no root); the error text,
    // or none.
    std::optional<std::string> persist();
    // Points an idle dialog at another notebook.
    void retarget(std::optional<std::filesystem::path> root);

    // ----- Account.
    void load_account();
    void request_code();
    void verify_code();
    void sign_in_with_browser(account::SignInProvider provider);
    // "Anuluj logowanie": drops the running browser sign-in.
    void cancel_browser_sign_in();
    void signed_in(Account account);
    void reload();
    void request_profile_sync();
    void logout();

    // ----- Notebooks.
    // Creates a server notebook for the dialog's root, binds it and runs the
    // first sync.
    void enable();
    // Syncs the folder the notebook is bound to, or downloads it into a new
    // folder in one the user picks; then shows it in the owner window.
    void download(RemoteNotebook notebook);
    // One sync of a bound folder with the window's cooperation; `open`: show
    // that notebook in the owner window afterwards.
    void sync_root(std::filesystem::path root, bool open);
    // The outcome of sync_root's run.
    void finish_sync(const std::filesystem::path& root, bool open, SyncResult result);

    // ----- Invitations and storage.
    // Creates an invitation link to a notebook bound here as its owner.
    void invite(std::string remote, std::string role);
    void accept();
    void refresh_storage();

signals:
    void changed();

private:
    friend struct SyncSettingsSource;
    SyncDialog() = default;
    void run_erased(std::function<std::function<void(SyncDialog&)>()> work);
    void picked(const RemoteNotebook& notebook, const std::string& user, setup::PathAnswer answer);
    void published();

    DialogPort m_port;
};

template<typename T>
void SyncDialog::run(std::function<Outcome<T>()> work, std::function<void(SyncDialog&, T)> then)
{
    run_erased([work = std::move(work), then = std::move(then)]() -> std::function<void(SyncDialog&)> {
        auto result = std::make_shared<Outcome<T>>(work());
        return [result, then](SyncDialog& dialog) {
            if (!*result) {
                dialog.message = std::move(*result).error().message;
                return;
            }
            then(dialog, std::move(**result));
        };
    });
}

} // namespace tavrik_desktop::workspace::sync
